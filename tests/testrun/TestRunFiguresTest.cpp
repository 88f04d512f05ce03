// The figures of a tests file: a small fixed file counted by hand, the
// scanner agreeing with the parser on every line it takes, and a file read
// in parts on threads giving what one pass gives.
#include "core/testrun/TestRunFigures.h"
#include "core/testrun/TestRunScanner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kRadio = QStringLiteral("Радио");
const QString kValve = QStringLiteral("Клапан");
const QString kSensor = QStringLiteral("Датчик");

TestRun Run(const QString& start, TestOutcome outcome, std::vector<std::pair<int, qint64>> stages, qint64 endMs,
            int lastStage, const QString& lastText, QStringList failed = {})
{
    TestRun run;
    run.standNumber = 5;
    run.standName = QStringLiteral("Стенд 5");
    run.serial = QStringLiteral("26-00001");
    run.start = QDateTime::fromString(start, Qt::ISODateWithMs);
    run.end = run.start.addMSecs(endMs);
    run.outcome = outcome;
    run.lastStage = lastStage;
    run.lastStageText = lastText;
    for (const auto& [stage, at] : stages)
        run.stages.push_back({stage, at, QStringLiteral("2100"), QStringLiteral("[mkA]")});
    run.failedFunctions = failed;
    run.pollsSeen = static_cast<int>(endMs / 1000);
    run.firmwareVersion = 2;
    run.programVersion = QStringLiteral("1.1.0");
    return run;
}

const QString kStage2 = QStringLiteral("Ток покоя");
const QString kStage5 = QStringLiteral("Проверка радио");
const QString kStage9 = QStringLiteral("Клапан закрыт");

// The fixed file. Runs started on 10.12.2026 by the stand's clock, whatever
// their offset; R12 is on the 11th by the stand's clock though the 10th in UTC.
std::vector<TestRun> FixedRuns()
{
    const auto P = TestOutcome::Passed;
    const auto F = TestOutcome::NotPassed;
    return {
        Run("2026-12-10T00:10:00.000+05:00", P, {{0, 0}, {2, 3000}, {5, 10000}, {9, 20000}}, 30000, 9, kStage9),  // R1
        Run("2026-12-10T08:00:00.000+03:00", P, {{0, 0}, {2, 2000}, {5, 12000}, {9, 15000}}, 25000, 9, kStage9),  // R2
        Run("2026-12-10T09:00:00.250+03:00", P, {{0, 0}, {2, 4000}, {5, 9000}, {9, 21000}}, 22000, 9, kStage9),   // R3
        Run("2026-12-10T10:00:00.000+03:00", P, {{0, 0}, {2, 1000}, {9, 11000}}, 19000, 9, kStage9),              // R4
        Run("2026-12-10T23:59:59.999Z", P, {{0, 0}, {2, 5000}, {5, 6000}, {9, 7000}}, 40000, 9, kStage9),         // R5
        Run("2026-12-10T11:00:00.000+03:00", F, {{0, 0}, {2, 1000}, {5, 4000}}, 9000, 5, kStage5, {kRadio, kSensor}),  // R6
        Run("2026-12-10T12:00:00.000+03:00", F, {{0, 0}, {5, 4000}}, 9000, 5, kStage5, {kRadio, kValve}),        // R7
        Run("2026-12-10T13:00:00.000+03:00", F, {{0, 0}, {9, 4000}}, 9000, 9, kStage9, {kValve}),                // R8
        Run("2026-12-10T14:00:00.000+03:00", F, {{0, 0}, {5, 4000}}, 9000, 5, kStage5, {kRadio}),                // R9
        Run("2026-12-10T15:00:00.000+03:00", F, {{0, 0}, {2, 4000}}, 9000, 2, kStage2),                          // R10
        Run("2026-12-10T16:00:00.000+03:00", TestOutcome::Interrupted, {{0, 0}, {9, 4000}}, 9000, 9, kStage9, {kSensor}),  // R11
        Run("2026-12-11T00:30:00.000+03:00", P, {{0, 0}, {2, 999000}}, 1999000, 2, kStage2),                     // R12
    };
}

// The file: R1..R12, R9 written with a space a parser takes and the scanner
// does not, a damaged line, and a blank line.
std::string FixedFile()
{
    std::string bytes;
    const std::vector<TestRun> runs = FixedRuns();
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string line = testRunLine(runs[i]);
        if (i == 8)
            line.insert(1, " ");
        bytes += line;
        if (i == 3)
            bytes += "{\"stand\":5,\"serial\":\"26-0\n";
        if (i == 6)
            bytes += "\n";
    }
    return bytes;
}

StatsPeriod TenthOfDecember()
{
    return {journalTimeOf(2026, 12, 10), journalTimeOf(2026, 12, 11)};
}

void ExpectHandCount(const TestRunFigures& f)
{
    // By hand, R1..R11 (R12 is on the 11th):
    //   passed R1..R5 = 5; not passed R6..R10 = 5; interrupted R11 = 1 (its
    //   stage 9 and "Датчик" count nowhere); the damaged line = 1 bad line.
    EXPECT_EQ(f.passed, 5);
    EXPECT_EQ(f.notPassed, 5);
    EXPECT_EQ(f.interrupted, 1);
    EXPECT_EQ(f.badLines, 1);
    EXPECT_EQ(f.runs(), 11);
    EXPECT_EQ(f.first, journalTimeOf(2026, 12, 10, 0, 10));
    EXPECT_EQ(f.last, journalTimeOf(2026, 12, 10, 23, 59, 59));
    //   by last stage: 5 <- R6 R7 R9 = 3 (60 %, 60 %); 2 <- R10 = 1 (20 %, 80 %);
    //   9 <- R8 = 1 (20 %, 100 %); 2 before 9 on a tie.
    EXPECT_EQ(f.byStage, (std::vector<ParetoBar>{{5, kStage5, 3, 0.6, 0.6}, {2, kStage2, 1, 0.2, 0.8}, {9, kStage9, 1, 0.2, 1.0}}));
    //   by function: Радио <- R6 R7 R9 = 3 (60 %), covering R6 R7 R9 (60 %);
    //   Клапан <- R7 R8 = 2 (40 %), adding R8 (80 %); Датчик <- R6 = 1 (20 %),
    //   adding nobody (80 %). Shares 120 % in all; R10 has no function red.
    ASSERT_EQ(f.byFunction.size(), 3u);
    EXPECT_EQ(f.byFunction[0], (ParetoBar{-1, kRadio, 3, 0.6, 0.6}));
    EXPECT_EQ(f.byFunction[1], (ParetoBar{-1, kValve, 2, 0.4, 0.8}));
    EXPECT_EQ(f.byFunction[2], (ParetoBar{-1, kSensor, 1, 0.2, 0.8}));
    EXPECT_EQ(f.failedWithoutFunction, 1);
    //   stage times, passed R1..R5, ms (nearest rank: ceil(p * n)-th smallest):
    //   0: 3000 2000 4000 1000 5000  -> sorted 1000 2000 3000 4000 5000, n 5: 3rd 3000, 5th 5000
    //   2: 7000 10000 5000 10000 1000 -> 1000 5000 7000 10000 10000: 3rd 7000, 5th 10000
    //   5: 10000 3000 12000 - 1000    -> 1000 3000 10000 12000, n 4: 2nd 3000, 4th 12000
    //   9: 10000 10000 1000 8000 33000 -> 1000 8000 10000 10000 33000: 3rd 10000, 5th 33000
    const QString text0 = stageText(0).value_or(QString());
    EXPECT_EQ(f.stageTimes, (std::vector<StageTime>{{0, text0, 5, 3000, 5000},
                                                     {2, kStage2, 5, 7000, 10000},
                                                     {5, kStage5, 4, 3000, 12000},
                                                     {9, kStage9, 5, 10000, 33000}}));
}

}  // namespace

TEST(TestRunFigures, FixedFileEqualsTheHandCount)
{
    const std::string bytes = FixedFile();
    ExpectHandCount(testRunFigures(bytes, TenthOfDecember()));
    TempDir dir;
    dir.write(kTestsFileName, bytes);
    for (int threads : {1, 2, 5}) {
        for (size_t block : {size_t(7), size_t(64), size_t(1) << 20}) {
            const auto read = readTestRunFigures(dir.file(kTestsFileName), TenthOfDecember(), nullptr, {threads, block});
            ASSERT_TRUE(read);
            SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
            ExpectHandCount(*read);
        }
    }
    // The runs themselves, as the record would hand them over: the same but the bad line.
    TestRunFigures fromRuns = testRunFigures(FixedRuns(), TenthOfDecember());
    fromRuns.badLines = 1;
    ExpectHandCount(fromRuns);
}

TEST(TestRunFigures, PeriodIsTheStandsClockAndUnboundedTakesAll)
{
    const std::string bytes = FixedFile();
    const TestRunFigures all = testRunFigures(bytes, {});
    EXPECT_EQ(all.passed, 6) << "R12 too";
    EXPECT_EQ(all.stageTimes[1].runs, 6);
    EXPECT_EQ(all.stageTimes[1].p90Ms, 1000000);  // 999000 to 1999000
    // From 11.12 00:00 by the stand's clock: R12 alone (00:30+03:00), not R5 (23:59:59Z).
    const TestRunFigures eleventh = testRunFigures(bytes, {journalTimeOf(2026, 12, 11), {}});
    EXPECT_EQ(eleventh.runs(), 1);
    EXPECT_EQ(eleventh.passed, 1);
    // Until 10.12 09:00: R1, R2 (R3 at 09:00:00.250 is at 09:00 by the second).
    const TestRunFigures morning = testRunFigures(bytes, {{}, journalTimeOf(2026, 12, 10, 9)});
    EXPECT_EQ(morning.runs(), 2);
}

TEST(TestRunFigures, NearestRankIsPercentileDisc)
{
    // percentile_disc(p) over n values: the ceil(p * n)-th smallest.
    struct Case {
        std::vector<qint64> values;
        double fraction;
        qint64 expected;
    };
    const std::vector<Case> cases = {
        {{}, 0.5, 0},         {{7}, 0.5, 7},          {{7}, 0.9, 7},           {{1, 2}, 0.5, 1},
        {{1, 2, 3, 4}, 0.5, 2}, {{1, 2, 3, 4}, 0.9, 4}, {{1, 2, 3}, 0.5, 2},     {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0.9, 90},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 0.9, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestRank(c.values, c.fraction), c.expected) << c.values.size() << " values, " << c.fraction;
    // 0.9 * n is never taken a hair above a whole number: 90 of 100, 27 of 30.
    std::vector<qint64> hundred, thirty;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(i);
    for (int i = 1; i <= 30; ++i)
        thirty.push_back(i);
    EXPECT_EQ(nearestRank(hundred, 0.9), 90);
    EXPECT_EQ(nearestRank(thirty, 0.9), 27);
}

TEST(TestRunScanner, TakesOnlyWhatTheParserReadsTheSame)
{
    TestRun run = FixedRuns()[6];
    run.standName = QStringLiteral("Участок \"2\"");  // an escape: not the scanner's
    const std::string escaped = testRunLine(run);
    const std::string plain = testRunLine(FixedRuns()[6]);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = plain;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case {
        std::string line;
        bool scanned;  // the scanner is sure
        bool parsed;   // the parser takes it
    };
    const std::vector<Case> cases = {
        {plain, true, true},
        {plain.substr(0, plain.size() - 1) + "\r\n", true, true},
        {escaped, false, true},
        {replaced("{\"stand\"", "{ \"stand\""), false, true},
        {replaced("\"lastStage\":5", "\"lastStage\":5.0"), false, true},
        {replaced("\"lastStage\":5", "\"lastStage\":05"), false, false},
        {replaced("[5,4000,", "[5,4e3,"), false, true},
        {replaced("\"program\":\"1.1.0\"}", "\"program\":\"1.1.0\",\"more\":1}"), false, true},
        {replaced("12:00:00.000+03:00", "12:00:00+03:00"), false, true},
        {replaced("2026-12-10T12", "2026-02-30T12"), false, false},
        {replaced("\"outcome\":\"not_passed\"", "\"outcome\":\"failed\""), false, false},
        {replaced("\"Радио\"", "\"\xd0\""), false, false},
        {replaced("\"Радио\"", "\"\xed\xa0\x80\""), false, false},
        {replaced("\"Радио\"", "\"a\tb\""), false, true},  // Qt takes a raw tab
        {plain.substr(0, plain.size() / 2), false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        TestRunGist gist;
        TestRun parsed;
        const bool scanned = scanTestRunLine(c.line, gist);
        EXPECT_EQ(scanned, c.scanned) << c.line;
        EXPECT_EQ(parseTestRunLine(c.line, parsed), c.parsed) << c.line;
        if (scanned && c.parsed) {
            std::vector<std::string> storage;
            EXPECT_EQ(gist, testRunGist(parsed, storage)) << c.line;
        }
    }
}

TEST(TestRunFigures, FileReadInPartsEqualsOnePass)
{
    // Many runs of every kind, lines of different lengths, the last without its '\n'.
    std::string bytes;
    const std::vector<TestRun> fixed = FixedRuns();
    for (int i = 0; i < 3000; ++i) {
        TestRun run = fixed[static_cast<size_t>(i * 7 % 12)];
        run.start = run.start.addSecs(i * 37);
        run.serial = QStringLiteral("26-%1").arg(i, 5, 10, QLatin1Char('0'));
        if (i % 11 == 0)
            run.failedFunctions << QStringLiteral("Функция %1").arg(i % 5);
        if (i % 13 == 0)
            run.stages.push_back({12, 20000 + i, QStringLiteral("1"), QStringLiteral("[mA]")});
        bytes += i % 97 == 5 ? std::string("not a run\n") : testRunLine(run);
    }
    bytes.pop_back();
    TempDir dir;
    dir.write(kTestsFileName, bytes);
    const TestRunFigures expected = testRunFigures(bytes, {});
    EXPECT_GT(expected.notPassed, 0);
    EXPECT_EQ(expected.badLines, 31);
    for (int threads : {1, 2, 3, 8}) {
        for (size_t block : {size_t(100), size_t(4096), size_t(1) << 20}) {
            const auto read = readTestRunFigures(dir.file(kTestsFileName), {}, nullptr, {threads, block});
            ASSERT_TRUE(read);
            EXPECT_EQ(read->passed, expected.passed) << threads << " " << block;
            EXPECT_EQ(read->notPassed, expected.notPassed);
            EXPECT_EQ(read->interrupted, expected.interrupted);
            EXPECT_EQ(read->badLines, expected.badLines);
            EXPECT_EQ(read->byStage, expected.byStage);
            EXPECT_EQ(read->byFunction, expected.byFunction);
            EXPECT_EQ(read->stageTimes, expected.stageTimes);
        }
    }
    QString why;
    EXPECT_FALSE(readTestRunFigures(dir.file("missing.tests"), {}, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("missing.tests"))) << why.toStdString();
}

TEST(TestRunScanner, BrokenUtf8AnywhereInALongTextIsRefused)
{
    // The texts are checked sixteen bytes at a time: a bad byte at every place
    // of a long Russian text, whichever block and place in it, is found.
    TestRun run = FixedRuns()[6];
    run.lastStageText = QStringLiteral("Выполняется контроль скорости разряда ионистора, клапан закрыт, радио молчит");
    const std::string line = testRunLine(run);
    TestRunGist gist;
    ASSERT_TRUE(scanTestRunLine(line, gist));
    const std::string text = run.lastStageText.toStdString();
    const size_t at = line.find(text);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < text.size(); ++i) {
        for (const char bad : {'\xff', '\x80', '\xc0', '\x01'}) {
            std::string broken = line;
            broken[at + i] = bad;
            TestRun parsed;
            if (!parseTestRunLine(broken, parsed)) {
                EXPECT_FALSE(scanTestRunLine(broken, gist)) << "byte " << i << " " << int(static_cast<unsigned char>(bad));
            } else if (scanTestRunLine(broken, gist)) {
                std::vector<std::string> storage;
                EXPECT_EQ(gist, testRunGist(parsed, storage)) << "byte " << i;
            }
        }
    }
}
