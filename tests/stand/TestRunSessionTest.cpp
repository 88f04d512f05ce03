// The session's test runs against stand-sim on a pseudo-terminal: every
// board the stand tested gives one run, in the tests file beside the journal;
// a stand lost or a program stopping in the middle of a test gives a run
// without a verdict, never a failed one.
#include "core/stand/SerialNumber.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "core/testrun/TestRun.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"
#include "SimProcess.h"

#include <QSignalSpy>

#include <chrono>
#include <gtest/gtest.h>

using Clock = std::chrono::steady_clock;

namespace {

// Every line of the tests file must parse; a line that fails is still pushed as a default run, so
// the counts compared later notice it.
std::vector<TestRun> runsIn(const std::string& bytes)
{
    std::vector<TestRun> runs;
    for (const std::string& line : production::Lines(bytes, "\n")) {
        TestRun run;
        EXPECT_TRUE(parseTestRunLine(line, run)) << line;
        runs.push_back(run);
    }
    return runs;
}

// Runs stand-sim on a pseudo-terminal named as the data folder's COM1 and records the session's
// started serials and finished runs through its signals.
class TestRunsOnSim : public ::testing::Test {
protected:
    TempDir data;
    // The simulator writes events.log and its pass counter here, which the production helpers read
    // as the truth.
    TempDir state;
    SimProcess sim;
    std::unique_ptr<StandSession> session;
    std::vector<TestRun> finished;
    std::vector<QString> started;

    void Start(std::vector<std::string> simArgs)
    {
        // Appended last so every test's simulator writes its events into this fixture's state
        // folder.
        simArgs.insert(simArgs.end(), {"--state-dir", state.path()});
        ASSERT_TRUE(sim.Start(data.file("COM1"), simArgs));
        session = std::make_unique<StandSession>();
        session->setDataFolder(DataFolder(data.dir()));
        // The label launcher is stubbed to report success, so no external program runs when a
        // board passes.
        session->setLabelLauncher([](const LabelLaunch&) { return true; });
        session->openJournal(data.file("StendZorva.log"));
        session->setTestStandName(QStringLiteral("Участок 1"));
        QObject::connect(session.get(), &StandSession::testRunFinished,
                         [this](const TestRun& run) { finished.push_back(run); });
        QObject::connect(session.get(), &StandSession::testRunStarted,
                         [this](const QString& serial) { started.push_back(serial); });
        // The port is opened last, after both signals are connected, so no run's start or finish
        // goes unrecorded.
        session->openPort(0);
    }
    // Ticks until the stand is in the middle of a board's test (a run began
    // and is past its first stage), or the deadline.
    bool UntilInTheMiddleOfATest()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        const size_t before = started.size();
        while (Clock::now() < deadline) {
            session->poll();
            // A run must have started since entry, and the stand must be in test mode at stage 3
            // or later, so the run has recorded stages to lose.
            if (started.size() > before && session->view().testMode && session->status().stage >= 3)
                return true;
        }
        return false;
    }
    std::string Tests() const { return data.read(kTestsFileName); }
};

}  // namespace

TEST_F(TestRunsOnSim, EveryPassedBoardOfAProductionRunIsOnePassedRun)
{
    // An 800 ms cycle keeps four boards within the 60 second deadline.
    Start({"--scenario", "production", "--cycle-ms", "800", "--stand", "3", "--fw-version", "2"});
    const std::string journalBefore = data.read("StendZorva.log");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (production::PassedBoards(state) < 4 && Clock::now() < deadline)
        session->poll();
    // Three more polls let the session read the last board's closing replies and finish its run.
    for (int i = 0; i < 3; ++i)
        session->poll();
    ASSERT_GE(production::PassedBoards(state), 4);

    std::vector<std::string> passedSerials;
    // The simulator's events with bit 0x08 are the passed boards, in the order they were sent.
    for (const production::SimEvent& e : production::ReadSimEvents(state.read("events.log")))
        if (e.events & 0x08)
            passedSerials.push_back(e.serial);

    const std::vector<TestRun> runs = runsIn(Tests());
    // The file and the signals must agree in both order and content.
    EXPECT_EQ(runs, finished) << "the file holds what the session reported";
    ASSERT_EQ(runs.size(), passedSerials.size());
    EXPECT_EQ(started.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const TestRun& run = runs[i];
        EXPECT_EQ(run.outcome, TestOutcome::Passed);
        EXPECT_EQ(run.serial.toStdString(), passedSerials[i]);
        EXPECT_EQ(run.standNumber, 3);
        EXPECT_EQ(run.firmwareVersion, 2);
        EXPECT_EQ(run.standName, QStringLiteral("Участок 1"));
        EXPECT_FALSE(run.programVersion.isEmpty());
        EXPECT_TRUE(run.failedFunctions.isEmpty());
        // Each passed run ends at stage 19, the last stage with a text.
        EXPECT_EQ(run.lastStage, 19);
        // Unpaced ticks see every stage of the simulated test, in order.
        ASSERT_GE(run.stages.size(), 10u);
        for (size_t s = 1; s < run.stages.size(); ++s) {
            EXPECT_GT(run.stages[s].stage, run.stages[s - 1].stage);
            EXPECT_GE(run.stages[s].atMs, run.stages[s - 1].atMs);
        }
        // More polls than stage changes, since each stage change needs at least one reply that
        // shows it.
        EXPECT_GT(run.pollsSeen, static_cast<int>(run.stages.size()) - 1);
        EXPECT_EQ(run.pollsMissed, 0);
        EXPECT_LE(run.start, run.end);
    }
    EXPECT_EQ(session->testRunsPending(), 0);
    // The journal is empty before any reply and afterwards matches what the events give for stand
    // 3, so test runs add no journal lines.
    EXPECT_TRUE(journalBefore.empty());
    EXPECT_EQ(production::JournalWithoutDateTime(data.read("StendZorva.log")),
              production::ExpectedJournal(production::ReadSimEvents(state.read("events.log")), 3))
        << "the journal is as it was without the runs";
}

TEST_F(TestRunsOnSim, AStandLostOrStoppedInTheMiddleOfATestGivesAnInterruptedRun)
{
    // Five ways to lose a test in progress, each run in a fresh simulator and session.
    enum class Way { Unplugged, Stopped, PortClosed, Reopened, SessionGone };
    for (Way way : {Way::Unplugged, Way::Stopped, Way::PortClosed, Way::Reopened, Way::SessionGone}) {
        SCOPED_TRACE(static_cast<int>(way));
        finished.clear();
        started.clear();
        // The tests file is emptied each round, so only this round's run is counted.
        data.write(kTestsFileName, "");
        // A 4000 ms cycle keeps a board under test long enough to catch it mid-test.
        Start({"--scenario", "production", "--cycle-ms", "4000"});
        ASSERT_TRUE(UntilInTheMiddleOfATest());
        // Taken while the board is mid-test, to match against the serial of the interrupted run.
        const QString serial = formatSerialNumber(session->status().year, session->status().number);
        switch (way) {
        case Way::Unplugged:
            ASSERT_TRUE(sim.Unplug());
            session->poll();
            EXPECT_FALSE(session->portOpen());
            break;
        case Way::Stopped: session->stop(); break;
        case Way::PortClosed: session->closePort(); break;
        case Way::Reopened: session->openPort(0); break;
        // Destroying the session must still write the run, but no signal can reach the recorder.
        case Way::SessionGone: session.reset(); break;
        }
        // Read with no further polls, so each of the five actions must itself write the
        // interrupted run.
        const std::vector<TestRun> runs = runsIn(Tests());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].outcome, TestOutcome::Interrupted);
        EXPECT_EQ(runs[0].serial, serial);
        EXPECT_GE(runs[0].lastStage, 3);
        if (way == Way::SessionGone)
            EXPECT_TRUE(finished.empty()) << "nobody left to tell";
        else
            EXPECT_EQ(finished, runs);

        if (way == Way::Unplugged) {
            // Back again: whatever the stand shows next is followed, never as a failed test.
            ASSERT_TRUE(sim.Replug());
            // After a replug the session must keep following the stand until at least one more
            // board passes.
            const int passedBefore = production::PassedBoards(state);
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (production::PassedBoards(state) < passedBefore + 1 && Clock::now() < deadline)
                session->poll();
            session->poll();
            for (const TestRun& run : runsIn(Tests()))
                EXPECT_NE(run.outcome, TestOutcome::NotPassed);
            // The last run, after the replug, is a full pass and not another interruption.
            EXPECT_EQ(runsIn(Tests()).back().outcome, TestOutcome::Passed);
        }
        // Both are torn down each round, so the next Start begins from a new simulator and
        // session.
        session.reset();
        sim.Stop();
    }
}
