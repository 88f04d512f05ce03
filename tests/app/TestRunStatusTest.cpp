// The main window and the board's test runs: a board that did not pass is
// named in the status bar until the next board's test begins; the window's
// session writes the runs beside the journal.
#include "app/AppFixture.h"
#include "core/testrun/TestRun.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

TestRun runOf(const char* serial, TestOutcome outcome, int stage, const QString& stageText)
{
    TestRun run;
    run.serial = QString::fromLatin1(serial);
    run.outcome = outcome;
    run.lastStage = stage;
    run.lastStageText = stageText;
    return run;
}

}  // namespace

TEST(TestRunStatus, ABoardThatDidNotPassIsNamedUntilTheNextBoardsTestBegins)
{
    AppFixture app;
    app.NoPort();
    MainWindow& w = app.Open();
    QLabel* warning = w.testRunWarning();
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isHidden());

    StandSession& session = w.session();
    emit session.testRunFinished(runOf("17-00023", TestOutcome::NotPassed, 7, QStringLiteral("Контроль клапана...")));
    EXPECT_FALSE(warning->isHidden());
    EXPECT_EQ(warning->text(), QStringLiteral("17-00023: тест не пройден, этап 7 «Контроль клапана...»"));

    // A run without a verdict says nothing about the board: the message stays.
    emit session.testRunFinished(runOf("17-00023", TestOutcome::Interrupted, 9, QStringLiteral("Кнопка")));
    EXPECT_EQ(warning->text(), QStringLiteral("17-00023: тест не пройден, этап 7 «Контроль клапана...»"));

    emit session.testRunStarted(QStringLiteral("17-00024"));
    EXPECT_TRUE(warning->isHidden());

    // A stage the display has no text for is named by its number alone.
    emit session.testRunFinished(runOf("17-00024", TestOutcome::NotPassed, 23, QString()));
    EXPECT_EQ(warning->text(), QStringLiteral("17-00024: тест не пройден, этап 23"));
    emit session.testRunFinished(runOf("17-00025", TestOutcome::Passed, 19, QStringLiteral("Тест пройден")));
    EXPECT_TRUE(warning->isHidden());
}

TEST(TestRunStatus, TheWindowWritesEveryPassedBoardsRun)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "600"}));
    MainWindow& w = app.Open();
    int finished = 0;
    QObject::connect(&w.session(), &StandSession::testRunFinished, [&finished](const TestRun&) { ++finished; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < 2 && std::chrono::steady_clock::now() < deadline)
        app.Ticks(1);
    ASSERT_EQ(finished, 2);
    EXPECT_TRUE(w.testRunWarning()->isHidden());
    int lines = 0;
    for (const std::string& line : {app.data.read(kTestsFileName)}) {
        for (size_t at = 0, end; (end = line.find('\n', at)) != std::string::npos; at = end + 1) {
            TestRun run;
            ASSERT_TRUE(parseTestRunLine(line.substr(at, end + 1 - at), run));
            EXPECT_EQ(run.outcome, TestOutcome::Passed);
            ++lines;
        }
    }
    EXPECT_EQ(lines, 2);
}
