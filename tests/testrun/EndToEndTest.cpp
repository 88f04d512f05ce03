// Test runs against what the stand did: stand-sim fails a share of the boards
// and says in its events.log how each board's test ended; the window and
// `stendzorva-cli watch --journal` must have exactly one run per board, with
// the same outcome and, for a failed board, the stage it stopped at, while the
// journal stays what the event replies always gave.
#include "app/AppFixture.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "core/testrun/TestRun.h"
#include "support/SimEvents.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <cstdio>
#include <set>

using namespace production;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBoards = 100;  // test outcomes, at least
// Short for a quick run (no loss seen down to 20 ms); a failed board is still held 200 ms.
constexpr const char* kCycleMs = "50";
constexpr int kStand = 6;

std::vector<std::string> SimArgs(const TempDir& state, const char* seed)
{
    return {"--scenario", "production", "--cycle-ms",  kCycleMs, "--test-fail-rate", "0.3", "--seed", seed,
            "--stand",    std::to_string(kStand), "--state-dir", state.path()};
}

int Outcomes(const TempDir& state) { return static_cast<int>(ReadSimTestOutcomes(state.read("events.log")).size()); }

std::vector<TestRun> ReadRuns(const std::string& bytes)
{
    std::vector<TestRun> runs;
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "a half line at the end";
    for (const std::string& line : Lines(bytes, "\n")) {
        TestRun run;
        EXPECT_TRUE(parseTestRunLine(line, run)) << line;
        runs.push_back(run);
    }
    return runs;
}

std::string Describe(const TestRun& run)
{
    return run.serial.toStdString() + " " + testOutcomeName(run.outcome) + " stage " + std::to_string(run.lastStage);
}

std::string Describe(const SimTestOutcome& o)
{
    return o.serial + (o.passed ? " passed stage 19" : " not_passed stage " + std::to_string(o.stage));
}

// The runs against events.log. A board the stand finished before the program
// first asked it anything (its outcome line comes before the first event
// reply's) was never seen: a passed one still has its run through its queued
// event, a failed one has none. Every other board has exactly one run, in order.
// At most one more run, the last, for the board in test when the program lost the stand.
void ExpectOneRunPerBoard(const std::vector<TestRun>& runs, const std::string& eventsLog, int* unseen,
                          const std::string& note = {})
{
    std::vector<SimTestOutcome> expected;
    std::set<std::string> outcomeSerials;
    bool contact = false;
    *unseen = 0;
    int afterContact = 0;
    for (const std::string& line : Lines(eventsLog, "\n")) {
        contact = contact || IsEventReplyLine(line);
        const auto o = ReadSimTestOutcomes(line);
        if (o.empty())
            continue;
        outcomeSerials.insert(o[0].serial);
        if (!contact && !o[0].passed) {
            ++*unseen;
            continue;
        }
        afterContact += contact;
        expected.push_back(o[0]);
    }
    EXPECT_GE(afterContact, kBoards);

    std::vector<std::string> want, got;
    for (const SimTestOutcome& o : expected)
        want.push_back(Describe(o));
    for (size_t i = 0; i < runs.size(); ++i) {
        const TestRun& run = runs[i];
        if (run.outcome == TestOutcome::Interrupted) {
            EXPECT_EQ(i, runs.size() - 1) << "interrupted in the middle: " << Describe(run);
            EXPECT_EQ(outcomeSerials.count(run.serial.toStdString()), 0u) << "the stand ended this test: " << Describe(run);
            continue;
        }
        got.push_back(Describe(run));
        EXPECT_EQ(run.standNumber, kStand) << Describe(run);
        EXPECT_EQ(run.failedFunctions.isEmpty(), run.outcome == TestOutcome::Passed) << Describe(run);
    }
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string g = i < got.size() ? got[i] : "(none)", x = i < want.size() ? want[i] : "(none)";
        if (g != x) {
            std::string around;
            for (size_t j = i > 2 ? i - 2 : 0; j < i + 3; ++j)
                around += "\n  " + (j < got.size() ? got[j] : "(none)") + "  |  " + (j < want.size() ? want[j] : "(none)");
            std::string detail;
            for (const std::string& serial : {g.substr(0, 8), x.substr(0, 8)}) {
                for (const TestRun& run : runs)
                    if (run.serial.toStdString() == serial)
                        detail += "\n  run: " + testRunLine(run);
                for (const std::string& line : Lines(eventsLog, "\n"))
                    if (line.find(serial) != std::string::npos)
                        detail += "\n  events.log: " + line;
            }
            ADD_FAILURE() << "board " << i << ": run " << g << ", the stand: " << x << "; runs | the stand:" << around
                          << detail << "\n" << note;
            break;  // the rest is shifted
        }
    }
}

// The journal, byte for byte, is what the event replies gave before test runs
// existed: each intact event reply's lines in order, in the journal's own
// date and time (the one thing the stand does not decide), CRLF, nothing more.
void ExpectJournalOfTheEvents(const std::string& journal, const std::string& eventsLog)
{
    const std::vector<std::string> fields = ExpectedJournal(ReadSimEvents(eventsLog), kStand);
    const std::vector<std::string> lines = Lines(journal, "\r\n");
    ASSERT_EQ(lines.size(), fields.size());
    static const QRegularExpression dateTime(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d{4};\\d\\d\\D\\d\\d\\D\\d\\d;"));
    std::string rebuilt;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto m = dateTime.match(QString::fromLatin1(lines[i].c_str()));
        ASSERT_TRUE(m.hasMatch()) << lines[i];
        rebuilt += lines[i].substr(0, static_cast<size_t>(m.capturedLength())) + fields[i] + "\r\n";
    }
    EXPECT_EQ(journal, rebuilt);
}

// The folders of a test on RAM when the machine has it (/dev/shm). Each
// journal line and run is flushed to disk in the tick; under other disk load
// that flush has held a tick for over a second, far longer than this short
// cycle holds a failed board (200 ms), and such a board goes unseen. The disk
// is not what these tests are about.
class RamTempDirs {
public:
    RamTempDirs()
    {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        if (std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
    }
    ~RamTempDirs()
    {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

TEST(TestRunsEndToEnd, TheWindowHasOneRunPerBoardTheStandTested)
{
    RamTempDirs ram;
    AppFixture app;
    TempDir state;
    // The window first, its port not there yet: it opens the stand's terminal on
    // the first tick after the simulator makes it, so no board goes unseen.
    app.NoPort();
    MainWindow& w = app.Open();
    std::vector<TestRun> finished;
    QObject::connect(&w.session(), &StandSession::testRunFinished, [&](const TestRun& run) { finished.push_back(run); });
    const auto t0 = Clock::now();
    ASSERT_TRUE(app.StartSim(SimArgs(state, "5")));

    long ticks = 0;
    Clock::duration longest{};
    auto tick = [&] {
        const auto before = Clock::now();
        app.Ticks(1);
        longest = std::max(longest, Clock::now() - before);
        ++ticks;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    while (Outcomes(state) < kBoards + 2 && Clock::now() < deadline)
        for (int i = 0; i < 20; ++i)
            tick();
    ASSERT_GE(Outcomes(state), kBoards + 2);
    // The next board in test when the stand goes: its run is interrupted, not failed.
    const std::set<std::string> decided = [&] {
        std::set<std::string> s;
        for (const auto& o : ReadSimTestOutcomes(state.read("events.log")))
            s.insert(o.serial);
        return s;
    }();
    auto nextBoardInTest = [&] {
        const StandStatus& s = w.session().status();
        return s.state == kStateTestMode && s.stage > 0 && !decided.count(w.session().view().serialText.toStdString());
    };
    while (Clock::now() < deadline && !nextBoardInTest())
        tick();
    ASSERT_TRUE(nextBoardInTest());
    EXPECT_EQ(app.sim.Stop(), 0);
    app.Ticks(10);
    app.Close();
    std::printf("[ window: %d outcomes, %ld ticks, the longest %.0f ms, %.1f s ]\n", Outcomes(state), ticks,
                std::chrono::duration<double, std::milli>(longest).count(), SecondsSince(t0));

    const std::string eventsLog = state.read("events.log");
    const std::vector<TestRun> runs = ReadRuns(app.data.read(kTestsFileName));
    int unseen = 0;
    // A tick held longer than a failed board's 200 ms can miss that board: then the machine, not the runs.
    ExpectOneRunPerBoard(runs, eventsLog, &unseen,
                         "the longest tick: " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + " ms");
    EXPECT_EQ(unseen, 0);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().outcome, TestOutcome::Interrupted);
    // What the window was told is what the file holds.
    ASSERT_EQ(finished.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(testRunLine(finished[i]), testRunLine(runs[i]));
    ExpectJournalOfTheEvents(app.data.read("StendZorva.log"), eventsLog);
}

TEST(TestRunsEndToEnd, WatchJournalHasOneRunPerBoardTheStandTested)
{
    RamTempDirs ram;
    TempDir data, state;
    SimProcess sim;
    const auto t0 = Clock::now();
    ASSERT_TRUE(sim.Start(data.file("COM1"), SimArgs(state, "9")));
    QProcess watch;
    watch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watch.start(QStringLiteral(STENDZORVA_CLI_PATH),
                {"watch", "--journal", "--interval-ms", "10", "--data-dir", QString::fromStdString(data.path())});
    ASSERT_TRUE(watch.waitForStarted());
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    while (Outcomes(state) < kBoards + 2 && Clock::now() < deadline && watch.state() == QProcess::Running) {
        watch.waitForFinished(100);
        watch.readAllStandardOutput();
    }
    ASSERT_GE(Outcomes(state), kBoards + 2);
    // Interrupted as Ctrl+C does: the poll under way ends first, a run under way is interrupted.
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
    EXPECT_EQ(sim.Stop(), 0);
    std::printf("[ watch: %d outcomes, %.1f s ]\n", Outcomes(state), SecondsSince(t0));

    const std::string eventsLog = state.read("events.log");
    int unseen = 0;
    ExpectOneRunPerBoard(ReadRuns(data.read(kTestsFileName)), eventsLog, &unseen);
    std::printf("[ watch: %d failed boards before the program's first poll ]\n", unseen);
    ExpectJournalOfTheEvents(data.read("StendZorva.log"), eventsLog);
}
