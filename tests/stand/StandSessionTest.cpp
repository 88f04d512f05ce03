// The stand session without any window: its tick, what it reports, the
// journal it writes and the labels it starts, against stand-sim on a
// pseudo-terminal.
#include "core/journal/JournalGrid.h"
#include "core/stand/EpromMap.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "journal/LockHolder.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"
#include "SimProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// A session on COM1 of a temporary data folder.
class SessionOnSim : public ::testing::Test {
protected:
    // Holds the COM1 link the session opens and, in some tests, the journal file and the label
    // program.
    TempDir data;
    // Passed to the simulator as its --state-dir, where it keeps eprom.bin and events.log.
    TempDir state;
    SimProcess sim;
    std::unique_ptr<StandSession> session;
    // Every label start the session asks for, in order. The launcher always reports success.
    std::vector<LabelLaunch> labels;

    // The state folder comes first, then the test's own options. A failed start aborts only this
    // helper, not the test, so Open is then skipped.
    void Start(const std::vector<std::string>& simArgs)
    {
        std::vector<std::string> args{"--state-dir", state.path()};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        ASSERT_TRUE(sim.Start(data.file("COM1"), args));
        Open();
    }
    // Builds a new session on each call, dropping any earlier one, and opens port 0, which the
    // port text shows as COM1.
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
    // Ends the session explicitly while the simulator and the folders still exist.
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
    // A link to a missing file makes the port fail to open, which gives the unavailable state
    // checked below.
    Open();
    EXPECT_EQ(session->portText(), QStringLiteral("COM1: Не открыт"));
    QSignalSpy polled(session.get(), &StandSession::polled);
    // Even with no port, the tick still emits polled once.
    session->poll();
    EXPECT_EQ(polled.count(), 1);
    EXPECT_EQ(session->view().poll, StandView::Poll::StandUnavailable);
    EXPECT_EQ(session->view().pollText(), QStringLiteral("Стенд недоступен..."));
    EXPECT_EQ(session->view().current.value, QStringLiteral("-"));
    EXPECT_EQ(session->view().stateText, QStringLiteral("----")) << "the rest keeps what it showed";

    // An idle stand: identity first, then the status; the write button follows the tick before.
    std::filesystem::remove(data.file("COM1"));
    // No --state-dir here, since this test reads nothing from the stand's state.
    ASSERT_TRUE(sim.Start(data.file("COM1"), {"--stand", "4", "--fw-version", "2"}));
    // The same session reopens port 0, now that the link leads to the simulator.
    session->openPort(0);
    EXPECT_EQ(session->portText(), QStringLiteral("COM1: OK"));
    QSignalSpy identity(session.get(), &StandSession::standInfoChanged);
    // The first tick asks for the identity and reports it once. The write button stays off on this
    // tick because it follows the tick before.
    session->poll();
    EXPECT_EQ(identity.count(), 1);
    EXPECT_EQ(session->info().standNumber, 4);
    EXPECT_EQ(session->view().poll, StandView::Poll::Ok);
    EXPECT_EQ(session->view().pollText(), QString());
    EXPECT_EQ(session->view().stateText, QStringLiteral("Нет действий"));
    EXPECT_FALSE(session->view().writeSerialEnabled);
    session->poll();
    EXPECT_EQ(identity.count(), 1) << "the identity is asked once";
    EXPECT_TRUE(session->view().writeSerialEnabled);

    // A stand that stops answering: "Error" while the identity is known.
    sim.Kill();
    // With the simulator killed, the tick fails and every lamp goes out.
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
    // Each case sets whether the first reply is late (late=1) or the second (after=1 added). The
    // first case loses the identity; the second knows it but loses the status.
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
        // The session and the simulator are ended so that the next case starts from scratch.
        session.reset();
        sim.Stop();
    }
}

TEST_F(SessionOnSim, ProductionEventsAreJournaledOnceInOrderWithALabelPerPassedBoard)
{
    // An 800 ms cycle lets three boards pass within the 60 s deadline below.
    Start({"--scenario", "production", "--cycle-ms", "800", "--stand", "3"});
    const JournalGrid& rows = session->journalRows();
    session->openJournal(data.file("StendZorva.log"));
    // autoPrint with rightSide false should launch the left-side program, which the path check at
    // the end confirms.
    session->settings().autoPrint = true;
    session->settings().rightSide = false;
    QSignalSpy entries(session.get(), &StandSession::journalEntry);
    // Makes the data folder the current directory for the rest of the test.
    production::CurrentDir inData(QString::fromStdString(data.path()));
    data.write("LblPrint.exe", "");  // the label programs print only where this is
    std::filesystem::permissions(data.file("LblPrint.exe"), std::filesystem::perms::owner_all);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the simulator reports three passed boards or a minute runs out.
    while (production::PassedBoards(state) < 3 && std::chrono::steady_clock::now() < deadline)
        session->poll();
    // A few more ticks collect events the stand raised after the third pass.
    for (int i = 0; i < 3; ++i)
        session->poll();
    ASSERT_GE(production::PassedBoards(state), 3);

    const auto events = production::ReadSimEvents(state.read("events.log"));
    // The file, the journalEntry signal and the rows must each carry exactly the expected events,
    // once each and in order.
    const auto expected = production::ExpectedJournal(events, 3);
    EXPECT_EQ(production::JournalWithoutDateTime(data.read("StendZorva.log")), expected);
    EXPECT_EQ(entries.count(), static_cast<int>(expected.size()));
    EXPECT_EQ(rows.entryCount(), static_cast<int>(expected.size()));

    std::vector<QString> passed;
    // Events with bit 0x08 set are counted as passed boards. Each must have produced one label, in
    // the same order.
    for (const auto& e : events)
        if (e.events & 0x08)
            passed.push_back(QString::fromStdString(e.serial));
    ASSERT_EQ(labels.size(), passed.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(labels[i].program.endsWith(QStringLiteral("/LblPrint.exe"))) << "left side";
        // The label program gets a single argument: SN= followed by the board's serial.
        EXPECT_EQ(labels[i].arguments, QStringList{QStringLiteral("SN=") + passed[i]});
    }
    EXPECT_EQ(session->view().lastPassedSerial, passed.back());
}

TEST_F(SessionOnSim, EntriesBeforeTheJournalFileIsOpenReachTheRowsAlone)
{
    // The rows take entries before the journal file is opened at start.
    Start({"--scenario", "production", "--cycle-ms", "600"});
    const JournalGrid& rows = session->journalRows();
    QSignalSpy entries(session.get(), &StandSession::journalEntry);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (entries.count() < 2 && std::chrono::steady_clock::now() < deadline)
        session->poll();
    ASSERT_GE(entries.count(), 2);
    // Without openJournal the entries still reach the rows, nothing is left waiting, and no
    // journal file is created.
    EXPECT_EQ(rows.entryCount(), entries.count());
    EXPECT_EQ(session->journalPending(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data.file("StendZorva.log"))));
}

TEST_F(SessionOnSim, AHeldJournalKeepsEntriesWaitingAndWritesThemOnALaterTick)
{
    Start({"--scenario", "production", "--cycle-ms", "600"});
    session->openJournal(data.file("StendZorva.log"));
    QSignalSpy pending(session.get(), &StandSession::journalPendingChanged);
    // While the lock is held the session cannot write the journal, so entries collect as pending.
    auto holder = std::make_unique<LockHolder>(data.file("StendZorva.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session->journalPending() < 2 && std::chrono::steady_clock::now() < deadline)
        session->poll();
    ASSERT_GE(session->journalPending(), 2);
    // The file stays empty for as long as the lock is held.
    EXPECT_EQ(data.read("StendZorva.log"), "");
    // Releasing the lock lets one tick write every waiting entry, and the last
    // journalPendingChanged carries 0.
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
    // The typed text has a stray letter and leading zeros. writeSerialNumber is expected to reduce
    // it to 18 and 42 and write those back into the fields.
    session->settings().serialYear = QStringLiteral("18x");
    session->settings().serialNumber = QStringLiteral("00042");
    session->writeSerialNumber();
    // The lamp turns Waiting at once, and a later tick settles it.
    EXPECT_EQ(session->serialLamp(), SerialLamp::Waiting);
    // The fields take the values as the stand was given them.
    EXPECT_EQ(session->settings().serialYear, QStringLiteral("18"));
    EXPECT_EQ(session->settings().serialNumber, QStringLiteral("42"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to five seconds for the stand to confirm the write.
    while (session->serialLamp() == SerialLamp::Waiting && std::chrono::steady_clock::now() < deadline)
        session->poll();
    EXPECT_EQ(session->serialLamp(), SerialLamp::Written);
    // There must be at least two lamp changes: to Waiting, then to Written.
    EXPECT_GE(lamps.count(), 2);
}

TEST_F(SessionOnSim, AFirmwareCommandOwnsTheLineWhileItRuns)
{
    Start({});
    // A cleared image is uploaded and then compared back against the stand.
    auto image = std::make_unique<FirmwareImage>();
    clearFirmwareImage(*image);
    QSignalSpy running(session.get(), &StandSession::firmwareCommandChanged);
    QSignalSpy polled(session.get(), &StandSession::polled);
    int blocks = 0;
    TransferProgress progress;
    // Called after each block while the upload still owns the line, so the poll inside must not
    // emit polled.
    progress.blockDone = [&](int) {
        ++blocks;
        EXPECT_TRUE(session->firmwareCommandRunning());
        session->poll();  // a tick that comes meanwhile does nothing
    };
    // With 128 here, the upload runs in four blocks, as the count shows.
    EXPECT_EQ(session->uploadFirmware(*image, 128, progress), UploadResult::Ok);
    EXPECT_EQ(blocks, 4);
    EXPECT_EQ(polled.count(), 0);
    // firmwareCommandChanged fires once with true when the upload starts and once with false when
    // it ends.
    ASSERT_EQ(running.count(), 2);
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
    EXPECT_FALSE(session->firmwareCommandRunning());
    EXPECT_EQ(session->compareFirmware(*image, 128), CompareResult::Match);
}

// Each service command on a stand that answers, one that never does, one
// whose replies are lost (it still takes the writes) and one busy programming
// (it refuses the board record).
TEST_F(SessionOnSim, ServiceCommandsGiveTypedResults)
{
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        bool answers;
        BoardInfoResult boardInfo;
        StandNumberResult standNumber;
    };
    // The programming case uses a day-long cycle so the stand stays busy for the whole test.
    const std::vector<Case> cases = {
        {"answering", {}, true, BoardInfoResult::Ok, StandNumberResult::Written},
        {"silent", {"--scenario", "silent"}, false, BoardInfoResult::NoAnswer, StandNumberResult::WriteFailed},
        {"replies lost", {"--faults", "drop=1"}, false, BoardInfoResult::NoAnswer, StandNumberResult::WriteFailed},
        {"programming", {"--scenario", "production", "--cycle-ms", "86400000"}, true, BoardInfoResult::NotReady,
         StandNumberResult::Written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.simArgs);
        QSignalSpy polled(session.get(), &StandSession::polled);

        // Service commands do not emit polled, as the count at the end of each case confirms.
        const SerialRangeRead range = session->readSerialRange();
        EXPECT_EQ(range.read, c.answers);
        if (c.answers) {
            EXPECT_EQ(range.range.startYear, 17);
            EXPECT_EQ(range.range.startNumber, 1);
            EXPECT_EQ(range.range.lastNumber, 65535);
        }
        const BoardVersionRead version = session->readBoardVersion();
        EXPECT_EQ(version.read, c.answers);
        // A fresh stand reports board version 1; a stand that never answers leaves 0.
        EXPECT_EQ(version.version, c.answers ? 1 : 0);
        const BoardVersionWrite written = session->writeBoardVersion(7);
        EXPECT_EQ(written, c.answers ? BoardVersionWrite::Written : BoardVersionWrite::WriteFailed);
        if (c.answers) {
            // Reading back 7 shows the write reached the stand.
            EXPECT_EQ(session->readBoardVersion().version, 7);
        }

        const BoardInfoRead info = session->readBoardInfo();
        EXPECT_EQ(info.status, c.boardInfo);
        EXPECT_FALSE(info.hasRecord) << "no board was given a number";

        const MemoryDump eprom = session->dumpEprom();
        EXPECT_EQ(eprom.complete, c.answers);
        EXPECT_EQ(eprom.lines.size(), c.answers ? 16 : 0);
        FlashView view;
        view.address = 0x8000;
        // Three blocks from 0x8000 give six lines and move the address by 0x60 to 0x8060, which is
        // two lines and 0x20 bytes per block. A failed dump leaves the address where it was.
        const MemoryDump flash = session->dumpFlash(view, 3);
        EXPECT_EQ(flash.complete, c.answers);
        EXPECT_EQ(flash.lines.size(), c.answers ? 6 : 0);
        EXPECT_EQ(view.address, c.answers ? 0x8060 : 0x8000);

        EXPECT_EQ(session->writeStandNumber(9), c.standNumber);
        EXPECT_EQ(polled.count(), 0);
        session.reset();
        sim.Stop();
        std::filesystem::remove(state.file("eprom.bin"));  // the next stand starts as new
    }
}

TEST_F(SessionOnSim, ABoardRecordAsTheStandGivesIt)
{
    // Stand number 5 should come back inside the board record.
    Start({"--stand", "5"});
    session->settings().serialYear = QStringLiteral("17");
    session->settings().serialNumber = QStringLiteral("42");
    session->writeSerialNumber();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session->serialLamp() == SerialLamp::Waiting && std::chrono::steady_clock::now() < deadline)
        session->poll();
    ASSERT_EQ(session->serialLamp(), SerialLamp::Written);
    // Once the serial write is confirmed, the board record holds year 17, number 42 and this
    // stand's number.
    const BoardInfoRead info = session->readBoardInfo();
    EXPECT_EQ(info.status, BoardInfoResult::Ok);
    EXPECT_TRUE(info.hasRecord);
    EXPECT_EQ(info.year, 17);
    EXPECT_EQ(info.number, 42);
    EXPECT_EQ(info.standNumber, 5);

    // With the port closed, the read ends with NoAnswer.
    session->closePort();
    EXPECT_EQ(session->readBoardInfo().status, BoardInfoResult::NoAnswer);
}

// The window goes on past a refused write of the range, the command line
// stops there; replies lost, the stand still takes each write it is sent.
TEST_F(SessionOnSim, SerialRangeWritesWhatChangedAndStopsOnlyWhenAsked)
{
    SerialRange read;  // what the stand holds at start
    read.startYear = 17;
    read.startNumber = 1;
    read.lastYear = 17;
    read.lastNumber = 65535;
    // Only the current number is edited, so only the bytes that changed should be written.
    SerialRangeTexts edited = serialRangeToTexts(read);
    edited.curNum = QStringLiteral("515");  // 96h, 97h and 98h: 03 02 11

    Start({});
    // On an answering stand the write succeeds, and the read-back shows 515 with the last number
    // untouched.
    const SerialRangeWrite done = session->writeSerialRange(read, edited, OnRefusal::Stop);
    EXPECT_TRUE(done.written);
    const SerialRangeRead back = session->readSerialRange();
    ASSERT_TRUE(back.read);
    EXPECT_EQ(back.range.startNumber, 515);
    EXPECT_EQ(back.range.lastNumber, 65535);
    session.reset();
    sim.Stop();

    struct Case {
        OnRefusal onRefusal;
        uint8_t byte97;  // the second write reached the stand or not
    };
    // With replies lost, each write still reaches the stand. Byte 0x96 takes 03 in both cases, but
    // 0x97 gets 02 only when GoOn lets the second write be sent; Stop leaves it at 00.
    for (const Case& c : {Case{OnRefusal::GoOn, 0x02}, Case{OnRefusal::Stop, 0x00}}) {
        SCOPED_TRACE(static_cast<int>(c.onRefusal));
        // Each case begins from a new eprom.bin.
        std::filesystem::remove(state.file("eprom.bin"));
        Start({"--faults", "drop=1"});
        const SerialRangeWrite refused = session->writeSerialRange(read, edited, c.onRefusal);
        EXPECT_FALSE(refused.written);
        // The first refused write is reported by its address, the start of the serial range.
        EXPECT_EQ(refused.refusedAddress, kSerialStartEpromAddress);
        session.reset();
        // The simulator is stopped before eprom.bin is read.
        sim.Stop();
        const std::string eprom = state.read("eprom.bin");
        ASSERT_EQ(eprom.size(), 256u);
        EXPECT_EQ(static_cast<uint8_t>(eprom[0x96]), 0x03);
        EXPECT_EQ(static_cast<uint8_t>(eprom[0x97]), c.byte97);
    }
}

TEST_F(SessionOnSim, ATickDuringAServiceCommandDoesNothing)
{
    Start({});
    QSignalSpy polled(session.get(), &StandSession::polled);
    FlashView view;
    int blocks = 0;
    // The callback ticks during each of four blocks, and none of those ticks may emit polled.
    const MemoryDump dump = session->dumpFlash(view, 4, [&](int done) {
        blocks = done;
        session->poll();
    });
    EXPECT_TRUE(dump.complete);
    EXPECT_EQ(blocks, 4);
    EXPECT_EQ(polled.count(), 0);
    // Once dumpFlash has returned, a tick polls again.
    session->poll();
    EXPECT_EQ(polled.count(), 1) << "the poll is back once the command returned";
}
