// A run's line in the tests file: what is written reads back the same, and
// anything else is refused rather than taken as a run.
#include "core/testrun/TestRun.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

TestRun sampleRun()
{
    TestRun run;
    run.standNumber = 5;
    // The name holds double quotes, a backslash, a tab and Cyrillic text, so the round trip below
    // only passes if the line writer escapes each of them and reads them back unchanged.
    run.standName = QStringLiteral("Участок 2, \"стенд\" 5\\\t");
    run.serial = QStringLiteral("17-00023");
    // A fixed offset of three hours with a millisecond part: the round trip must keep both the
    // offset and the milliseconds, not just the UTC instant.
    run.start = QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3, 456), Qt::OffsetFromUTC, 3 * 3600);
    // End is 41250 ms after start, so the last stage seen (13, at 30000) lasts 41250 - 30000 =
    // 11250 ms.
    run.end = run.start.addMSecs(41250);
    run.outcome = TestOutcome::NotPassed;
    run.lastStage = 13;
    run.lastStageText = QStringLiteral("Контроль тока отключения клапана...");
    // Each stage is its number, its ms since the start, the current and the unit; stage 0 lasts
    // until stage 2 (3000 ms), and stage 2 lasts until stage 13 (30000 - 3000 = 27000 ms).
    run.stages = {{0, 0, QStringLiteral("2100"), QStringLiteral("[mkA]")},
                  {2, 3000, QStringLiteral("2100"), QStringLiteral("[mkA]")},
                  {13, 30000, QStringLiteral("45"), QStringLiteral("[mA]")}};
    run.lamps.fill(LampState::Passed);
    run.lamps[13] = LampState::Failed;
    run.lamps[0] = LampState::Unlit;
    run.failedFunctions = {QStringLiteral("Клапан")};
    run.pollsSeen = 40;
    run.pollsMissed = 2;
    run.firmwareVersion = 2;
    run.programVersion = QStringLiteral("1.0.5");
    return run;
}

}  // namespace

TEST(TestRunLine, WrittenRunReadsBackTheSameAsOneLine)
{
    // Each outcome is written and read back in turn, so each one's text in the line must map back
    // to the same value.
    for (TestOutcome outcome : {TestOutcome::Passed, TestOutcome::NotPassed, TestOutcome::Interrupted}) {
        TestRun run = sampleRun();
        run.outcome = outcome;
        const std::string line = testRunLine(run);
        ASSERT_EQ(line.back(), '\n');
        // The only newline is the terminator, whatever tabs or quotes the texts hold.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the texts hold";
        TestRun back;
        ASSERT_TRUE(parseTestRunLine(line, back)) << line;
        EXPECT_EQ(back, run) << line;
        EXPECT_EQ(back.start.offsetFromUtc(), 3 * 3600) << "the stand's clock hour survives";
    }
}

TEST(TestRunLine, StageTimesRunToTheNextStageSeenAndTheLastToTheEnd)
{
    const TestRun run = sampleRun();
    EXPECT_EQ(run.stageMs(0), 3000);
    EXPECT_EQ(run.stageMs(2), 27000);
    EXPECT_EQ(run.stageMs(13), 11250);
    // Stage 5 was never seen, so it has no time.
    EXPECT_EQ(run.stageMs(5), -1);
}

TEST(TestRunLine, WhatIsNoRunIsRefused)
{
    const std::string good = testRunLine(sampleRun());
    // Refused cases: nothing at all, an unclosed object, a good line cut in half, an array instead
    // of an object, an unknown outcome, a start that is no date, and a stage entry with only two
    // values.
    const std::string cases[] = {
        "",
        "{",
        good.substr(0, good.size() / 2),                  // a line cut by a kill
        "[1,2,3]",
        R"({"outcome":"maybe","start":"2026-12-13T01:02:03.456Z","end":"2026-12-13T01:02:03.456Z"})",
        R"({"outcome":"passed","start":"yesterday","end":"2026-12-13T01:02:03.456Z"})",
        R"({"outcome":"passed","start":"2026-12-13T01:02:03.456Z","end":"2026-12-13T01:02:03.456Z","stages":[[1,2]]})",
    };
    for (const std::string& line : cases) {
        TestRun run;
        EXPECT_FALSE(parseTestRunLine(line, run)) << line;
    }
}
