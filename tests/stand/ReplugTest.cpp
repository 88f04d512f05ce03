// A USB adapter pulled out and plugged in again, played by stand-sim on a
// pseudo-terminal: the session closes the dead port, opens the same one again
// on a later tick, and the journal neither loses nor repeats an event.
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "SimProcess.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace production;
using Clock = std::chrono::steady_clock;

namespace {

// The longest a tick may take today with the stand silent: one status reply's
// total time-out at 115200 baud (13 bytes at 1 ms each plus 500 ms).
constexpr auto kTickBound = std::chrono::milliseconds(13 + 500);

struct Ticker {
    StandSession& session;
    Clock::duration longest{};

    void Tick()
    {
        const auto t0 = Clock::now();
        session.poll();
        longest = std::max(longest, Clock::now() - t0);
    }
    // Ticks a tenth of the stand's cycle apart until the stand has sent `boards`
    // passed tests, or the deadline.
    bool UntilPassed(const TempDir& state, int boards)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (PassedBoards(state) < boards) {
            if (Clock::now() > deadline)
                return false;
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return true;
    }
};

}  // namespace

TEST(Replug, PollingResumesByItselfAndTheJournalMatchesWhatTheStandSent)
{
    struct Case {
        const char* name;
        // Where the simulator puts its link; COM1 leads there when it differs
        // (as a by-id name or a udev link does).
        const char* simLink;
    };
    const Case cases[] = {
        {"the port's own link", "COM1"},
        {"a link to the adapter's stable name", "by-id/usb-FTDI_FT232R_USB_UART_A12345BC-if00-port0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, state;
        const std::string simLink = data.file(c.simLink);
        std::filesystem::create_directories(std::filesystem::path(simLink).parent_path());
        if (simLink != data.file("COM1"))
            std::filesystem::create_symlink(simLink, data.file("COM1"));
        SimProcess sim;
        ASSERT_TRUE(sim.Start(simLink, {"--scenario", "production", "--cycle-ms", "400", "--seed", "3", "--state-dir",
                                        state.path()}));

        StandSession session;
        session.setDataFolder(DataFolder(data.dir()));
        int portChanges = 0;
        QObject::connect(&session, &StandSession::portChanged, [&portChanges] { ++portChanges; });
        session.openJournal(data.file("StendZorva.log"));
        session.openPort(0);
        ASSERT_TRUE(session.portOpen());
        portChanges = 0;
        Ticker ticker{session};
        ASSERT_TRUE(ticker.UntilPassed(state, 1));

        ASSERT_TRUE(sim.Unplug());
        ticker.Tick();
        EXPECT_FALSE(session.portOpen()) << "the first tick after the adapter went finds it gone";
        EXPECT_EQ(session.portText(), QStringLiteral("COM1: Не открыт"));
        EXPECT_NE(session.view().poll, StandView::Poll::Ok);
        EXPECT_EQ(portChanges, 1);

        // Away for more than two boards' time: the stand goes on, and keeps its events.
        ticker.longest = {};
        const auto awayUntil = Clock::now() + std::chrono::milliseconds(900);
        while (Clock::now() < awayUntil) {
            ticker.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        EXPECT_FALSE(session.portOpen());
        EXPECT_EQ(session.view().poll, StandView::Poll::StandUnavailable);
        EXPECT_LT(ticker.longest, kTickBound) << "a tick while the device is away";
        EXPECT_EQ(portChanges, 1);

        ASSERT_TRUE(sim.Replug());
        int ticks = 0;
        while (ticks < 2 && session.view().poll != StandView::Poll::Ok) {
            ticker.Tick();
            ++ticks;
        }
        EXPECT_EQ(session.view().poll, StandView::Poll::Ok) << "within two ticks of the adapter's return";
        EXPECT_TRUE(session.portOpen());
        EXPECT_EQ(session.portText(), QStringLiteral("COM1: OK"));
        EXPECT_EQ(portChanges, 2);

        const int before = PassedBoards(state);
        ASSERT_TRUE(ticker.UntilPassed(state, before + 2));
        // The queue of events held while away drains one per status reply.
        for (int i = 0; i < 8; ++i)
            ticker.Tick();
        sim.Stop();
        session.flushJournal();

        const std::vector<SimEvent> events = ReadSimEvents(state.read("events.log"));
        const std::vector<std::string> expected = ExpectedJournal(events, 1);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(JournalWithoutDateTime(data.read("StendZorva.log")), expected);
    }
}

TEST(Replug, APortWhoseAdapterIsPluggedInAfterTheStartOpensOnTheNextTick)
{
    TempDir data;
    // The port's entry leads to the adapter's stable name, which only exists while it is plugged in.
    const std::string adapter = data.file("ttyUSB-stand");
    std::filesystem::create_symlink(adapter, data.file("COM1"));
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    session.openPort(0);
    ASSERT_FALSE(session.portOpen());
    session.poll();
    EXPECT_EQ(session.view().poll, StandView::Poll::StandUnavailable);

    SimProcess sim;
    ASSERT_TRUE(sim.Start(adapter));
    session.poll();
    EXPECT_TRUE(session.portOpen());
    EXPECT_EQ(session.view().poll, StandView::Poll::Ok);
}

TEST(Replug, APortHeldByAnotherProgramIsNotTakenBehindTheOperatorsBack)
{
    TempDir data;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(data.file("COM1")));
    SerialPort other;
    ASSERT_TRUE(other.open(data.file("COM1")));
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    session.openPort(0);
    ASSERT_FALSE(session.portOpen());
    const int why = session.portOpenError();
    EXPECT_TRUE(why != 0 && why != ENOENT && why != ENODEV && why != ENXIO) << "busy, not away: " << why;
    other.close();
    session.poll();
    EXPECT_FALSE(session.portOpen()) << "a busy port is the operator's to choose again";
}
