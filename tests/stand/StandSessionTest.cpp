// The stand session without any window: its tick, what it reports, the
// journal it writes and the labels it starts, against stand-sim on a
// pseudo-terminal.
#include "core/journal/JournalGrid.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "journal/LockHolder.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"
#include "SimProcess.h"

#include <QDir>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// A session on COM1 of a temporary data folder.
class SessionOnSim : public ::testing::Test {
protected:
    TempDir data;
    TempDir state;
    SimProcess sim;
    std::unique_ptr<StandSession> session;
    std::vector<LabelLaunch> labels;

    void Start(const std::vector<std::string>& simArgs)
    {
        std::vector<std::string> args{"--state-dir", state.path()};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        ASSERT_TRUE(sim.Start(data.file("COM1"), args));
        Open();
    }
    void Open()
    {
        session = std::make_unique<StandSession>();
        session->setDataFolder(DataFolder(data.dir()));
        session->setLabelLauncher([this](const LabelLaunch& l) {
            labels.push_back(l);
            return true;
        });
        session->openPort(0);
    }
    void TearDown() override
    {
        session.reset();
    }
};

}  // namespace

TEST_F(SessionOnSim, PollOutcomesAndTheViewTheyLeave)
{
    // No port at all: the stand is unavailable, the current is a dash.
    std::filesystem::create_symlink(data.file("nowhere"), data.file("COM1"));
    Open();
    EXPECT_EQ(session->portText(), QStringLiteral("COM1: Не открыт"));
    QSignalSpy polled(session.get(), &StandSession::polled);
    session->poll();
    EXPECT_EQ(polled.count(), 1);
    EXPECT_EQ(session->view().poll, StandView::Poll::StandUnavailable);
    EXPECT_EQ(session->view().PollText(), QStringLiteral("Стенд недоступен..."));
    EXPECT_EQ(session->view().current.value, QStringLiteral("-"));
    EXPECT_EQ(session->view().stateText, QStringLiteral("----")) << "the rest keeps what it showed";

    // An idle stand: identity first, then the status; the write button follows the tick before.
    std::filesystem::remove(data.file("COM1"));
    ASSERT_TRUE(sim.Start(data.file("COM1"), {"--stand", "4", "--fw-version", "2"}));
    session->openPort(0);
    EXPECT_EQ(session->portText(), QStringLiteral("COM1: OK"));
    QSignalSpy identity(session.get(), &StandSession::standInfoChanged);
    session->poll();
    EXPECT_EQ(identity.count(), 1);
    EXPECT_EQ(session->info().StandNumber, 4);
    EXPECT_EQ(session->view().poll, StandView::Poll::Ok);
    EXPECT_EQ(session->view().PollText(), QString());
    EXPECT_EQ(session->view().stateText, QStringLiteral("Нет действий"));
    EXPECT_FALSE(session->view().writeSerialEnabled);
    session->poll();
    EXPECT_EQ(identity.count(), 1) << "the identity is asked once";
    EXPECT_TRUE(session->view().writeSerialEnabled);

    // A stand that stops answering: "Error" while the identity is known.
    sim.Kill();
    session->poll();
    EXPECT_NE(session->view().poll, StandView::Poll::Ok);
    for (LampState lamp : session->view().lamps)
        EXPECT_EQ(lamp, LampState::Unlit);
}

// A reply later than the exchange's time-out is no answer: the simulator's
// late fault holds it 700 ms, past the 500 ms (and the bytes' own time) the
// session allows. The stand's identity, or after it the status, goes missing.
TEST_F(SessionOnSim, AReplyAfterTheTimeOutIsNoAnswer)
{
    const struct {
        const char* faults;
        StandView::Poll poll;
        bool identityKnown;
    } cases[] = {
        {"late=1", StandView::Poll::StandUnavailable, false},
        {"late=1,after=1", StandView::Poll::ReplyRejected, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        Start({"--faults", c.faults});
        session->poll();
        EXPECT_EQ(session->view().poll, c.poll);
        EXPECT_EQ(session->standInfoKnown(), c.identityKnown);
        session.reset();
        sim.Stop();
    }
}

TEST_F(SessionOnSim, ProductionEventsAreJournaledOnceInOrderWithALabelPerPassedBoard)
{
    Start({"--scenario", "production", "--cycle-ms", "800", "--stand", "3"});
    JournalGrid rows;
    session->setJournalRows(&rows);
    session->openJournal(data.file("StendZorva.log"));
    session->settings().autoPrint = true;
    session->settings().rightSide = false;
    QSignalSpy entries(session.get(), &StandSession::journalEntry);
    production::CurrentDir inData(QString::fromStdString(data.path()));
    data.write("LblPrint.exe", "");  // the label programs print only where this is
    std::filesystem::permissions(data.file("LblPrint.exe"), std::filesystem::perms::owner_all);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (production::PassedBoards(state) < 3 && std::chrono::steady_clock::now() < deadline)
        session->poll();
    for (int i = 0; i < 3; ++i)
        session->poll();
    ASSERT_GE(production::PassedBoards(state), 3);

    const auto events = production::ReadSimEvents(state.read("events.log"));
    const auto expected = production::ExpectedJournal(events, 3);
    EXPECT_EQ(production::JournalWithoutDateTime(data.read("StendZorva.log")), expected);
    EXPECT_EQ(entries.count(), static_cast<int>(expected.size()));
    EXPECT_EQ(rows.EntryCount(), static_cast<int>(expected.size()));

    std::vector<QString> passed;
    for (const auto& e : events)
        if (e.events & 0x08)
            passed.push_back(QString::fromStdString(e.serial));
    ASSERT_EQ(labels.size(), passed.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(labels[i].program.endsWith(QStringLiteral("/LblPrint.exe"))) << "left side";
        EXPECT_EQ(labels[i].arguments, QStringList{QStringLiteral("SN=") + passed[i]});
    }
    EXPECT_EQ(session->view().lastPassedSerial, passed.back());
}

TEST_F(SessionOnSim, AHeldJournalKeepsEntriesWaitingAndWritesThemOnALaterTick)
{
    Start({"--scenario", "production", "--cycle-ms", "600"});
    session->openJournal(data.file("StendZorva.log"));
    QSignalSpy pending(session.get(), &StandSession::journalPendingChanged);
    auto holder = std::make_unique<LockHolder>(data.file("StendZorva.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session->journalPending() < 2 && std::chrono::steady_clock::now() < deadline)
        session->poll();
    ASSERT_GE(session->journalPending(), 2);
    EXPECT_EQ(data.read("StendZorva.log"), "");
    holder.reset();
    session->poll();
    EXPECT_EQ(session->journalPending(), 0);
    EXPECT_EQ(pending.last().at(0).toInt(), 0);
    // Every event, in order, none twice.
    EXPECT_EQ(production::JournalWithoutDateTime(data.read("StendZorva.log")),
              production::ExpectedJournal(production::ReadSimEvents(state.read("events.log")), 1));
}

TEST_F(SessionOnSim, SerialWriteLampAndFieldsFollowTheStand)
{
    Start({});
    QSignalSpy lamps(session.get(), &StandSession::serialLampChanged);
    session->settings().serialYear = QStringLiteral("18x");
    session->settings().serialNumber = QStringLiteral("00042");
    session->writeSerialNumber();
    EXPECT_EQ(session->serialLamp(), SerialLamp::Waiting);
    // The fields take the values as the stand was given them.
    EXPECT_EQ(session->settings().serialYear, QStringLiteral("18"));
    EXPECT_EQ(session->settings().serialNumber, QStringLiteral("42"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session->serialLamp() == SerialLamp::Waiting && std::chrono::steady_clock::now() < deadline)
        session->poll();
    EXPECT_EQ(session->serialLamp(), SerialLamp::Written);
    EXPECT_GE(lamps.count(), 2);
}

TEST_F(SessionOnSim, AFirmwareCommandOwnsTheLineWhileItRuns)
{
    Start({});
    auto image = std::make_unique<FirmwareImage>();
    ClearFirmwareImage(*image);
    QSignalSpy running(session.get(), &StandSession::firmwareCommandChanged);
    QSignalSpy polled(session.get(), &StandSession::polled);
    int blocks = 0;
    TransferProgress progress;
    progress.blockDone = [&](int) {
        ++blocks;
        EXPECT_TRUE(session->firmwareCommandRunning());
        session->poll();  // a tick that comes meanwhile does nothing
    };
    EXPECT_EQ(session->uploadFirmware(*image, 128, progress), UploadResult::Ok);
    EXPECT_EQ(blocks, 4);
    EXPECT_EQ(polled.count(), 0);
    ASSERT_EQ(running.count(), 2);
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
    EXPECT_FALSE(session->firmwareCommandRunning());
    EXPECT_EQ(session->compareFirmware(*image, 128), CompareResult::Match);
}
