// The runs the tracker makes of a sequence of ticks: when a run begins and
// ends, its outcome, and what it keeps. Each case is the stand's replies (or
// missed polls) at given times and the runs that must come out.
#include "core/stand/StatusDisplay.h"
#include "core/testrun/TestRunTracker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// State values the helpers put in replies, beside kStateTestMode from the stand header.
constexpr uint8_t kIdle = 255;
constexpr uint8_t kProgrammed = 3;
// Goes into every status; each finished run's serial is expected as "17-" and the board number
// padded to five digits.
constexpr uint8_t kYear = 17;
// Every tick's ms is added to this, so the expected start and end times in the cases stay small.
constexpr qint64 kBase = 1'797'000'000'000;  // a UTC instant in 2026

// One step fed to the tracker: a Reply builds a status from the fields, while Missed and Interrupt
// use only ms.
struct Tick {
    enum Kind { Reply, Missed, Interrupt } kind = Reply;
    qint64 ms = 0;  // since kBase
    uint8_t state = kIdle;
    uint8_t stage = 0;
    uint16_t number = 0;
    uint8_t events = 0;
};

Tick test(qint64 ms, int stage, uint16_t number)
{
    // A test-mode reply at the given stage, with no events.
    return {Tick::Reply, ms, kStateTestMode, static_cast<uint8_t>(stage), number, 0};
}
Tick idle(qint64 ms, uint16_t number) { return {Tick::Reply, ms, kIdle, 0, number, 0}; }
Tick programmed(qint64 ms, uint16_t number) { return {Tick::Reply, ms, kProgrammed, 0, number, 0x05}; }
// Stage 19 with events 0x08: the cases expect such a reply to end the open run as Passed, under
// the number this reply carries.
Tick passed(qint64 ms, uint16_t number) { return {Tick::Reply, ms, kStateTestMode, 19, number, 0x08}; }
Tick missed(qint64 ms) { return {Tick::Missed, ms}; }
Tick interrupt(qint64 ms) { return {Tick::Interrupt, ms}; }

// An expected stage record; atMs counts from the run's start, not from kBase, so the "passed"
// case's stage 1 seen at 3000 in a run started at 2000 is at 1000.
struct Stage {
    int stage;
    qint64 atMs;
};

// pollsSeen counts the replies inside the run and pollsMissed its missed polls; startMs and endMs
// count from kBase.
struct Expected {
    size_t tick;  // the tick that ends it
    uint16_t number;
    TestOutcome outcome;
    qint64 startMs;
    qint64 endMs;
    int lastStage;
    std::vector<Stage> stages;
    int pollsSeen;
    int pollsMissed;
};

struct Case {
    const char* name;
    std::vector<Tick> ticks;
    std::vector<Expected> runs;
    // Ticks whose change reports started, which is not always the tick the run's start time comes
    // from.
    std::vector<size_t> startedAt;  // ticks that report a run beginning
};

StandStatus statusOf(const Tick& t)
{
    StandStatus s;
    s.state = t.state;
    s.stage = t.stage;
    s.number = t.number;
    s.year = kYear;
    s.events = t.events;
    // The current follows the stage, so each stage record can be checked as the text of 100 plus
    // its stage, in microamps.
    s.currentMicroamps = static_cast<uint16_t>(100 + t.stage);
    // All check bits are set, so no lamp is red unless a test clears bits itself.
    s.checks1 = 0xFF;
    s.checks2 = 0xFF;
    return s;
}

const std::vector<Case>& cases()
{
    // In "passed" the run starts at 2000, the first test-mode reply, but is reported started at
    // tick 3, where a stage other than 0 first shows; a run of only stage 0 never starts. With
    // missed polls, three in a row are survived, and the fourth (at 8000) ends the run Interrupted
    // at that time: 3 + 4 = 7 missed in all.
    static const std::vector<Case> all = {
        {"passed",
         {idle(0, 22), programmed(1000, 22), test(2000, 0, 22), test(3000, 1, 22), test(4000, 1, 22),
          test(5000, 4, 22), passed(6000, 23), idle(7000, 23)},
         {{6, 23, TestOutcome::Passed, 2000, 6000, 19, {{0, 0}, {1, 1000}, {4, 3000}, {19, 4000}}, 5, 0}},
         {3}},
        {"the test mode ends without a pass",
         {test(0, 0, 22), test(1000, 2, 22), test(2000, 7, 22), idle(3000, 22), test(4000, 0, 22)},
         {{3, 22, TestOutcome::NotPassed, 0, 3000, 7, {{0, 0}, {2, 1000}, {7, 2000}}, 3, 0}},
         {1}},
        {"the stage goes back to 0, and the next board is tested",
         {test(0, 3, 22), test(1000, 5, 22), test(2000, 0, 22), test(3000, 0, 22), test(4000, 2, 22),
          passed(5000, 23)},
         {{2, 22, TestOutcome::NotPassed, 0, 2000, 5, {{3, 0}, {5, 1000}}, 2, 0},
          {5, 23, TestOutcome::Passed, 2000, 5000, 19, {{0, 0}, {2, 2000}, {19, 3000}}, 4, 0}},
         {0, 4}},
        {"the serial changes in test mode",
         {test(0, 4, 22), test(1000, 6, 30), test(2000, 8, 30), idle(3000, 30)},
         {{1, 22, TestOutcome::NotPassed, 0, 1000, 4, {{4, 0}}, 1, 0},
          {3, 30, TestOutcome::NotPassed, 1000, 3000, 8, {{6, 0}, {8, 1000}}, 2, 0}},
         {0, 1}},
        {"the whole test fell between two ticks",
         {programmed(0, 22), passed(1000, 23), idle(2000, 23)},
         {{1, 23, TestOutcome::Passed, 1000, 1000, 19, {{19, 0}}, 1, 0}},
         {1}},
        {"the finished test still shown after the pass is no new run",
         {test(0, 5, 22), passed(1000, 23), test(2000, 19, 23), test(3000, 19, 23), idle(4000, 23),
          test(5000, 0, 23), test(6000, 3, 23), idle(7000, 23)},
         {{1, 23, TestOutcome::Passed, 0, 1000, 19, {{5, 0}, {19, 1000}}, 2, 0},
          {7, 23, TestOutcome::NotPassed, 5000, 7000, 3, {{0, 0}, {3, 1000}}, 2, 0}},
         {0, 6}},
        {"only stage 0 seen is no run",
         {test(0, 0, 22), test(1000, 0, 22), idle(2000, 22), test(3000, 0, 22), missed(4000), missed(5000),
          missed(6000), missed(7000), test(8000, 0, 22), interrupt(9000)},
         {},
         {}},
        {"three missed polls in a row are survived, the fourth interrupts",
         {test(0, 1, 22), missed(1000), missed(2000), missed(3000), test(4000, 2, 22), missed(5000),
          missed(6000), missed(7000), missed(8000), missed(9000)},
         {{8, 22, TestOutcome::Interrupted, 0, 8000, 2, {{1, 0}, {2, 4000}}, 2, 7}},
         {0}},
        {"missed polls without a run change nothing",
         {missed(0), missed(1000), missed(2000), missed(3000), missed(4000), idle(5000, 22)},
         {},
         {}},
        {"the port lost in the middle of a run",
         {test(0, 2, 22), test(1000, 3, 22), interrupt(1500), test(3000, 3, 22), idle(4000, 22)},
         {{2, 22, TestOutcome::Interrupted, 0, 1500, 3, {{2, 0}, {3, 1000}}, 2, 0},
          {4, 22, TestOutcome::NotPassed, 3000, 4000, 3, {{3, 0}}, 1, 0}},
         {0, 3}},
        {"a stage seen again keeps its first time",
         {test(0, 1, 22), test(1000, 2, 22), test(2000, 1, 22), test(3000, 2, 22), test(4000, 3, 22),
          passed(5000, 23)},
         {{5, 23, TestOutcome::Passed, 0, 5000, 19, {{1, 0}, {2, 1000}, {3, 4000}, {19, 5000}}, 6, 0}},
         {0}},
    };
    return all;
}

}  // namespace

TEST(TestRunTracker, RunsOfEachSequence)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A fresh tracker for each case, so no open run carries over from the one before.
        TestRunTracker tracker;
        // Checked below as standNumber 5 and firmwareVersion 2 in every finished run.
        tracker.setStandInfo(5, 2);
        tracker.setStandName(QStringLiteral("Участок 2"));
        tracker.setProgramVersion(QStringLiteral("1.2.3"));
        std::vector<std::pair<size_t, TestRun>> runs;
        std::vector<size_t> started;
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            const Tick& t = c.ticks[i];
            TestRunChange change;
            switch (t.kind) {
            case Tick::Reply: change = tracker.reply(statusOf(t), kBase + t.ms); break;
            case Tick::Missed: change = tracker.missedPoll(kBase + t.ms); break;
            // interrupt gives only a possibly finished run, so no tick of this kind reports
            // started.
            case Tick::Interrupt: change.finished = tracker.interrupt(kBase + t.ms); break;
            }
            if (change.finished)
                runs.emplace_back(i, *change.finished);
            if (change.started) {
                started.push_back(i);
                // A run just started must still be open, unless the same tick also finished it, as
                // in "the whole test fell between two ticks", where tick 1 both starts and ends
                // the run.
                EXPECT_TRUE(tracker.runOpen() || change.finished) << "tick " << i;
            }
        }
        EXPECT_EQ(started, c.startedAt);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE("run " + std::to_string(k));
            const Expected& e = c.runs[k];
            const TestRun& run = runs[k].second;
            EXPECT_EQ(runs[k].first, e.tick);
            // For example, number 22 gives "17-00022".
            EXPECT_EQ(run.serial, QStringLiteral("17-%1").arg(e.number, 5, 10, QLatin1Char('0')));
            EXPECT_EQ(run.outcome, e.outcome);
            EXPECT_EQ(run.start.toMSecsSinceEpoch(), kBase + e.startMs);
            EXPECT_EQ(run.end.toMSecsSinceEpoch(), kBase + e.endMs);
            EXPECT_EQ(run.lastStage, e.lastStage);
            // The last stage's text, or an empty string when the stage has none.
            EXPECT_EQ(run.lastStageText, stageText(static_cast<uint8_t>(e.lastStage)).value_or(QString()));
            ASSERT_EQ(run.stages.size(), e.stages.size());
            for (size_t s = 0; s < e.stages.size(); ++s) {
                EXPECT_EQ(run.stages[s].stage, e.stages[s].stage) << s;
                EXPECT_EQ(run.stages[s].atMs, e.stages[s].atMs) << s;
                // Each record keeps the current of the reply that first showed its stage; statusOf
                // makes that 100 plus the stage.
                EXPECT_EQ(run.stages[s].current, QString::number(100 + e.stages[s].stage)) << s;
                EXPECT_EQ(run.stages[s].unit, QStringLiteral("[mkA]")) << s;
            }
            EXPECT_EQ(run.pollsSeen, e.pollsSeen);
            EXPECT_EQ(run.pollsMissed, e.pollsMissed);
            EXPECT_EQ(run.standNumber, 5);
            EXPECT_EQ(run.firmwareVersion, 2);
            EXPECT_EQ(run.standName, QStringLiteral("Участок 2"));
            EXPECT_EQ(run.programVersion, QStringLiteral("1.2.3"));
            // The tracker gives local time, unlike the fixed offset in the line test.
            EXPECT_EQ(run.start.timeSpec(), Qt::LocalTime);
        }
    }
}

TEST(TestRunTracker, StageDurationsFromTheTicksSeen)
{
    TestRunTracker tracker;
    // Stages 0 to 3 arrive at 0, 900, 4100 and 11100, and the idle reply at 20000 closes the run:
    // 900, 4100 - 900 = 3200, 11100 - 4100 = 7000, and 20000 - 11100 = 8900.
    const qint64 at[] = {0, 900, 4100, 4100 + 7000, 20000};
    const int stages[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        tracker.reply(statusOf(test(at[i], stages[i], 22)), kBase + at[i]);
    StandStatus left = statusOf(idle(at[4], 22));
    // Leaving test mode without a pass closes the run, and this reply returns it.
    const std::optional<TestRun> run = tracker.reply(left, kBase + at[4]).finished;
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stageMs(0), 900);
    EXPECT_EQ(run->stageMs(1), 3200);
    EXPECT_EQ(run->stageMs(2), 7000);
    EXPECT_EQ(run->stageMs(3), 20000 - 11100) << "the last stage lasts until the run's end";
    EXPECT_EQ(run->stageMs(4), -1);
}

TEST(TestRunTracker, FunctionsNotPassedAreTheRedLampsAtTheEndInDisplayOrder)
{
    const auto& layout = lampLayout();
    // Lamps taken out of the passed bits, given in an order other than the display's.
    const std::vector<std::vector<size_t>> reds = {{}, {13}, {10, 2}, {4, 0, 12}};
    for (const auto& red : reds) {
        StandStatus s = statusOf(test(0, 12, 22));
        for (size_t k : red)
            (layout[k].checksByte == 1 ? s.checks1 : s.checks2) &= static_cast<uint8_t>(~layout[k].mask);
        TestRunTracker tracker;
        // Stage 3 with all bits set: only the status at the end decides the red lamps.
        tracker.reply(statusOf(test(0, 3, 22)), kBase);  // all green earlier: only the end counts
        tracker.reply(s, kBase + 1000);
        const std::optional<TestRun> run = tracker.reply(statusOf(idle(2000, 22)), kBase + 2000).finished;
        ASSERT_TRUE(run);
        QStringList expected;
        // Walks the layout, not the red list, so the expected order is the display's, whatever
        // order the reds were given in.
        for (size_t k = 0; k < layout.size(); ++k) {
            // Lamps 5 and 6 share a bit: taking one out reddens both.
            const bool isRed = std::any_of(red.begin(), red.end(), [&](size_t r) {
                return layout[r].checksByte == layout[k].checksByte && layout[r].mask == layout[k].mask;
            });
            if (isRed)
                expected.append(layout[k].caption);
        }
        EXPECT_EQ(run->failedFunctions, expected);
        EXPECT_EQ(run->lamps, lampStates(s));
        // The run ended by going idle without a pass, so it did not pass, whatever the lamps show.
        EXPECT_EQ(run->outcome, TestOutcome::NotPassed);
    }
}

TEST(TestRunTracker, CurrentInMilliampsKeepsItsUnit)
{
    TestRunTracker tracker;
    StandStatus s = statusOf(test(0, 14, 22));
    // With a milliamp value set, the stage keeps it and the mA unit instead of the microamps
    // statusOf puts in (114 for stage 14).
    s.currentMilliamps = 45;
    tracker.reply(s, kBase);
    // An interrupt 10 ms later closes the run, which saw one stage.
    const std::optional<TestRun> run = tracker.interrupt(kBase + 10);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->stages.size(), 1u);
    EXPECT_EQ(run->stages[0].current, QStringLiteral("45"));
    EXPECT_EQ(run->stages[0].unit, QStringLiteral("[mA]"));
    EXPECT_EQ(run->outcome, TestOutcome::Interrupted);
}
