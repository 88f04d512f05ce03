// stendzorva-cli tests FILE as a process over a small tests file counted by
// hand: the Paretos, the stage times, the period, and its refusals.
#include "core/testrun/TestRun.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct TestsRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the CLI binary at STENDZORVA_CLI_PATH with the given arguments and waits at most 60 s; a
// run that does not finish is killed and returned with status -1 and empty output, so every status
// assertion on it fails.
TestsRun Cli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), args);
    TestsRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash by signal also maps to -1, so it can never match the expected 0, 1 or 2.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Builds one run on stand 2 that starts at the given hour of the given day, at a +3 h offset.
// stageStarts holds millisecond offsets from the start, and endMs is the offset of the end.
TestRun BoardRun(int day, int hour, TestOutcome outcome, std::vector<qint64> stageStarts, qint64 endMs, QStringList failed = {})
{
    TestRun run;
    run.standNumber = 2;
    // The serial is "26-", then the day, then the hour padded to two digits: day 10, hour 8 gives
    // "26-1008", so every run in the file has a distinct serial.
    run.serial = QStringLiteral("26-%1%2").arg(day).arg(hour, 2, 10, QLatin1Char('0'));
    run.start = QDateTime(QDate(2026, 12, day), QTime(hour, 0), Qt::OffsetFromUTC, 3 * 3600);
    run.end = run.start.addMSecs(endMs);
    run.outcome = outcome;
    // Each stage keeps its index and start offset; a stage lasts until the next one starts, or
    // until the end for the last. For {0, 1000, 5000} with end 7000 that gives 1 s, 4 s and 2 s.
    for (size_t s = 0; s < stageStarts.size(); ++s)
        run.stages.push_back({static_cast<int>(s), stageStarts[s], QStringLiteral("2100"), QStringLiteral("[mkA]")});
    // The last stage is the index of the final start, so two starts mean the run stopped at stage
    // 1; the stage Pareto files the run under that stage.
    run.lastStage = static_cast<int>(stageStarts.size()) - 1;
    run.lastStageText = QStringLiteral("Этап %1").arg(run.lastStage);
    run.failedFunctions = failed;
    return run;
}

// On the 10th: passed A (stages 0 1 2: 1 s, 4 s, 2 s), B (3 s, 1 s, 5 s),
// C (2 s, 2 s, 1 s); not passed at stage 1 with Радио, at stage 1 with Радио
// and Клапан, at stage 2 with Клапан; interrupted at stage 2. On the 11th:
// one not passed at stage 0, no function red. A damaged line.
std::string File()
{
    const auto P = TestOutcome::Passed, F = TestOutcome::NotPassed;
    const QString radio = QStringLiteral("Радио"), valve = QStringLiteral("Клапан");
    std::string bytes;
    bytes += testRunLine(BoardRun(10, 8, P, {0, 1000, 5000}, 7000));
    bytes += testRunLine(BoardRun(10, 9, P, {0, 3000, 4000}, 9000));
    bytes += testRunLine(BoardRun(10, 10, P, {0, 2000, 4000}, 5000));
    bytes += testRunLine(BoardRun(10, 11, F, {0, 1000}, 3000, {radio}));
    // A truncated JSON line sits between good lines, so the reader must count it as bad and keep
    // reading what follows it.
    bytes += "{\"stand\":2,\"standName\n";
    bytes += testRunLine(BoardRun(10, 12, F, {0, 1000}, 3000, {radio, valve}));
    bytes += testRunLine(BoardRun(10, 13, F, {0, 1000, 2000}, 3000, {valve}));
    bytes += testRunLine(BoardRun(10, 14, TestOutcome::Interrupted, {0, 1000, 2000}, 3000, {radio}));
    // This run fails with an empty function list, which gives the "(no function red)" line when
    // only the 11th is selected.
    bytes += testRunLine(BoardRun(11, 8, F, {0}, 3000));
    return bytes;
}

// Output that is not a JSON object yields an empty object, so the field checks fail instead of
// crashing.
QJsonObject Json(const TestsRun& r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

}  // namespace

TEST(CliTests, ParetoAndStageTimesOfAHandCountedFile)
{
    TempDir dir;
    dir.write("StendZorva.tests", File());
    const QString file = QString::fromStdString(dir.file("StendZorva.tests"));
    const QString d = QString::fromStdString(dir.path());

    // All: passed 3, not passed 4, interrupted 1, bad 1. By stage: 1 <- 2 runs
    // (50 %, 50 %), 0 <- 1 (25 %, 75 %), 2 <- 1 (25 %, 100 %).
    TestsRun all = Cli({"tests", file, "--json", "--data-dir", d});
    ASSERT_EQ(all.status, 0) << all.err.toStdString();
    QJsonObject o = Json(all);
    // runs counts the 8 parsed lines; the damaged line only adds to badLines.
    EXPECT_EQ(o["runs"].toInt(), 8);
    EXPECT_EQ(o["passed"].toInt(), 3);
    EXPECT_EQ(o["notPassed"].toInt(), 4);
    EXPECT_EQ(o["interrupted"].toInt(), 1);
    EXPECT_EQ(o["badLines"].toInt(), 1);
    EXPECT_EQ(o["by"].toString(), QStringLiteral("stage"));
    const QJsonArray stages = o["failures"].toArray();
    // Only the 4 not-passed runs enter the Pareto; the interrupted one is left out. Stage 1 comes
    // first with 2 runs; stages 0 and 2 tie at 1 run each and come in stage order.
    ASSERT_EQ(stages.size(), 3);
    const int stageOrder[] = {1, 0, 2};
    const int stageRuns[] = {2, 1, 1};
    const double stageCumulative[] = {0.5, 0.75, 1.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stages[i]["stage"].toInt(), stageOrder[i]);
        EXPECT_EQ(stages[i]["runs"].toInt(), stageRuns[i]);
        EXPECT_DOUBLE_EQ(stages[i]["cumulative"].toDouble(), stageCumulative[i]);
        EXPECT_EQ(stages[i]["text"].toString(), QStringLiteral("Этап %1").arg(stageOrder[i]));
    }
    // Stage times of A, B, C (nearest rank of three: median the 2nd, 90 % the 3rd):
    // 0: 1 3 2 s -> 2000, 3000; 1: 4 1 2 s -> 2000, 4000; 2: 2 5 1 s -> 2000, 5000.
    const QJsonArray times = o["stageTimes"].toArray();
    ASSERT_EQ(times.size(), 3);
    const int p90[] = {3000, 4000, 5000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(times[i]["stage"].toInt(), i);
        // Stage times come only from the 3 passed runs, A, B and C.
        EXPECT_EQ(times[i]["runs"].toInt(), 3);
        EXPECT_EQ(times[i]["medianMs"].toInt(), 2000);
        EXPECT_EQ(times[i]["p90Ms"].toInt(), p90[i]);
    }

    // By function, the 10th only: Радио 2 of 3 (67 %), Клапан 2 of 3 (67 %,
    // every failed run covered); shares 133 % in all, and the text says why.
    TestsRun byFunction = Cli({"tests", file, "--by", "function", "--since", "10.12.2026", "--until", "2026-12-11",
                               "--json", "--data-dir", d});
    ASSERT_EQ(byFunction.status, 0) << byFunction.err.toStdString();
    o = Json(byFunction);
    EXPECT_EQ(o["notPassed"].toInt(), 3);
    EXPECT_EQ(o["interrupted"].toInt(), 1);
    EXPECT_EQ(o["withoutFunction"].toInt(), 0);
    EXPECT_TRUE(o["sharesMaySumPast1"].toBool());
    const QJsonArray functions = o["failures"].toArray();
    ASSERT_EQ(functions.size(), 2);
    EXPECT_EQ(functions[0]["function"].toString(), QStringLiteral("Клапан"));  // a tie: by name
    EXPECT_EQ(functions[1]["function"].toString(), QStringLiteral("Радио"));
    // Each share is taken over the 3 failed runs rather than over the function mentions, so Радио
    // 2/3 plus Клапан 2/3 sum to 4/3.
    EXPECT_NEAR(functions[0]["share"].toDouble() + functions[1]["share"].toDouble(), 4.0 / 3, 1e-9);
    EXPECT_NEAR(functions[0]["cumulative"].toDouble(), 2.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(functions[1]["cumulative"].toDouble(), 1.0);
    EXPECT_EQ(o["since"].toString(), QStringLiteral("10.12.2026 00:00:00"));
    EXPECT_EQ(o["until"].toString(), QStringLiteral("11.12.2026 00:00:00"));

    TestsRun text = Cli({"tests", file, "--by", "function", "--since", "2026-12-11", "--data-dir", d});
    ASSERT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.contains(QStringLiteral("runs:          1\n"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("the shares may sum past 100 %")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("(no function red)")));
    TestsRun stageText = Cli({"tests", file, "--data-dir", d});
    EXPECT_TRUE(stageText.out.contains(QStringLiteral("interrupted:   1 (no verdict, not a failure)"))) << stageText.out.toStdString();
    // The stage table row is right-aligned in fixed columns: stage, run count, share, then
    // cumulative share.
    EXPECT_TRUE(stageText.out.contains(QStringLiteral("    1         2    50.0 %    50.0 %  Этап 1"))) << stageText.out.toStdString();
}

// Usage errors must exit with 2 and file errors with 1. Every refusal writes only to stderr, and
// the message must name the problem.
TEST(CliTests, RefusalsAndAMissingFile)
{
    TempDir dir;
    const QString d = QString::fromStdString(dir.path());
    dir.write("StendZorva.tests", File());
    const QString file = QString::fromStdString(dir.file("StendZorva.tests"));
    struct Case {
        QStringList args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"tests"}, 2, "use: tests FILE"},
        {{"tests", file, file}, 2, "use: tests FILE"},
        {{"tests", file, "--by", "lamp"}, 2, "--by takes stage or function"},
        {{"tests", file, "--since", "yesterday"}, 2, "--since takes"},
        {{"tests", file, "--until", "32.13.2026"}, 2, "--until takes"},
        {{"tests", file, "--until"}, 2, "needs a value"},
        {{"tests", QString::fromStdString(dir.file("none.tests"))}, 1, "none.tests"},
        {{"tests", d}, 1, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // --data-dir is put before the subcommand for every case, so it is parsed as a global
        // option and is not counted as a second FILE.
        TestsRun r = Cli(QStringList{"--data-dir", d} + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // --help runs without --data-dir, and its usage line must list every option of tests.
    TestsRun help = Cli({"--help"});
    EXPECT_TRUE(help.out.contains(QStringLiteral("tests FILE [--since TIME] [--until TIME] [--by stage|function]")));
}
