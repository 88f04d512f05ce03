// The statistics window's failures and stage-times tabs over this stand's
// tests file: the Pareto drawn is the file's counts, the file is read off
// the window's thread and read again when it grows, and the tabs' texts fit.
#include "core/journal/JournalGrid.h"
#include "core/testrun/TestRun.h"
#include "support/TempDir.h"
#include "ui/StatisticsWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Builds a run on stand 3 that starts at 08:00 plus minute minutes on 2026-12-10, at UTC+3, with
// the serial "26-" plus minute as five digits. Stage s starts at s * 2000 ms. The run ends
// lastStage * 2000 + 1000 + minute ms after its start, so the last stage lasts 1000 + minute ms;
// for example, minute 3 with lastStage 4 ends at 9003 ms, and stage 4 takes 1003 ms.
TestRun BoardRun(int minute, TestOutcome outcome, int lastStage, QStringList failed)
{
    TestRun run;
    run.standNumber = 3;
    run.serial = QStringLiteral("26-%1").arg(minute, 5, 10, QLatin1Char('0'));
    run.start = QDateTime(QDate(2026, 12, 10), QTime(8, 0).addSecs(minute * 60), Qt::OffsetFromUTC, 3 * 3600);
    run.outcome = outcome;
    run.lastStage = lastStage;
    run.lastStageText = QStringLiteral("Этап %1").arg(lastStage);
    // Stages 0, 1, 2 ... up to the last, 2 s each, and 1 s more for the last.
    for (int s = 0; s <= lastStage; ++s)
        run.stages.push_back({s, s * 2000, QStringLiteral("2100"), QStringLiteral("[mkA]")});
    run.end = run.start.addMSecs(lastStage * 2000 + 1000 + minute);
    run.failedFunctions = failed;
    return run;
}

// Passed: 6 runs (stages 0..4); not passed: 3 at stage 2, 1 at stage 4;
// interrupted: 1 at stage 3.
std::string File()
{
    // The file holds eleven runs. The failed function names are split as follows: radio in three
    // not-passed runs and the interrupted one, and valve in two not-passed runs.
    const QString radio = QStringLiteral("Приемопередатчик радио");
    const QString valve = QStringLiteral("Клапан");
    std::string bytes;
    for (int i = 0; i < 6; ++i)
        bytes += testRunLine(BoardRun(i, TestOutcome::Passed, 4, {}));
    bytes += testRunLine(BoardRun(10, TestOutcome::NotPassed, 2, {radio}));
    bytes += testRunLine(BoardRun(11, TestOutcome::NotPassed, 2, {radio, valve}));
    bytes += testRunLine(BoardRun(12, TestOutcome::NotPassed, 2, {radio}));
    bytes += testRunLine(BoardRun(13, TestOutcome::NotPassed, 4, {valve}));
    bytes += testRunLine(BoardRun(14, TestOutcome::Interrupted, 3, {radio}));
    return bytes;
}

// Until the window has shown the file's figures, with a deadline.
bool WaitForTests(StatisticsWindow& window)
{
    // Pumps events in slices of up to 50 ms until the window is no longer reading. After 10 s it
    // gives up and returns false, so a stuck read fails the test instead of hanging it.
    QDeadlineTimer deadline(10000);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window.isReadingTests())
            return true;
    } while (!deadline.hasExpired());
    return false;
}

// Returns the chart's first series of type T, or nullptr if the chart has none of that type.
template <typename T>
T* SeriesOf(QChartView* view)
{
    for (QAbstractSeries* s : view->chart()->series())
        if (auto* found = qobject_cast<T*>(s))
            return found;
    return nullptr;
}

// Reads each row's item text in the given column; every row must have an item there.
QStringList Column(QTableWidget* table, int column)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, column)->text();
    return out;
}

}  // namespace

TEST(StatisticsTabs, ParetoAndStageTimesAreTheFilesCounts)
{
    TempDir dir;
    dir.write(kTestsFileName, File());
    JournalGrid grid;
    StatisticsWindow window(grid, defaultShiftStarts());
    window.setPeriod(StatisticsWindow::WholeJournal);
    window.setTestsPath(dir.file(kTestsFileName));
    ASSERT_TRUE(WaitForTests(window));
    EXPECT_EQ(window.testFigures().passed, 6);
    EXPECT_EQ(window.testFigures().notPassed, 4);
    EXPECT_EQ(window.testFigures().interrupted, 1);
    EXPECT_TRUE(window.failuresSummary()->text().contains(QStringLiteral("Прерваны: <b>1</b>")));

    // By stage: 2 (3 runs, 75 %), 4 (1 run, 100 %); the interrupted run nowhere.
    auto* bars = SeriesOf<QBarSeries>(window.stageParetoView());
    // Bars count the not-passed runs per last stage: stage 2 has 3 and stage 4 has 1. The line is
    // their running share: 3 / 4 = 75 and 4 / 4 = 100.
    auto* line = SeriesOf<QLineSeries>(window.stageParetoView());
    ASSERT_TRUE(bars && line);
    ASSERT_EQ(bars->barSets().size(), 1);
    EXPECT_EQ(bars->barSets()[0]->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->at(0), 3);
    EXPECT_EQ(bars->barSets()[0]->at(1), 1);
    ASSERT_EQ(line->count(), 2);
    EXPECT_DOUBLE_EQ(line->at(0).y(), 75.0);
    EXPECT_DOUBLE_EQ(line->at(1).y(), 100.0);
    auto* x = qobject_cast<QBarCategoryAxis*>(window.stageParetoView()->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->categories(), (QStringList{QStringLiteral("2"), QStringLiteral("4")}));
    // The percentage axis is the line's second attached axis, fixed from 0 to 100.
    auto* percent = qobject_cast<QValueAxis*>(line->attachedAxes().value(1));
    ASSERT_TRUE(percent);
    EXPECT_EQ(percent->min(), 0);
    EXPECT_EQ(percent->max(), 100);
    EXPECT_EQ(Column(window.stageParetoTable(), 4), (QStringList{QStringLiteral("Этап 2"), QStringLiteral("Этап 4")}));
    // Column 2 is each stage's own share of the four not-passed runs.
    EXPECT_EQ(Column(window.stageParetoTable(), 2), (QStringList{QStringLiteral("75.0 %"), QStringLiteral("25.0 %")}));

    // By function: radio 3 of 4 (75 %), valve 2 of 4 (50 %, and all 4 covered: 100 %).
    EXPECT_EQ(Column(window.functionParetoTable(), 4), (QStringList{QStringLiteral("Приемопередатчик радио"), QStringLiteral("Клапан")}));
    EXPECT_EQ(Column(window.functionParetoTable(), 2), (QStringList{QStringLiteral("75.0 %"), QStringLiteral("50.0 %")}));
    // Column 3 is the running coverage of failed runs, not the sum of shares: 75 % and 50 %
    // together give 100 %, not 125 %.
    EXPECT_EQ(Column(window.functionParetoTable(), 3), (QStringList{QStringLiteral("75.0 %"), QStringLiteral("100.0 %")}));

    // Stage times of the six passed runs: stages 0..3 take 2 s, stage 4 1 s
    // and the run's minute number in ms (1.000 .. 1.005 s: median 1.002, 90 % 1.005).
    EXPECT_EQ(Column(window.stageTimesTable(), 0), (QStringList{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(Column(window.stageTimesTable(), 2), (QStringList{"2.0", "2.0", "2.0", "2.0", "1.0"}));
    ASSERT_EQ(window.testFigures().stageTimes.size(), 5u);
    EXPECT_EQ(window.testFigures().stageTimes[4].medianMs, 1002);
    EXPECT_EQ(window.testFigures().stageTimes[4].p90Ms, 1005);
    auto* times = SeriesOf<QBarSeries>(window.stageTimesView());
    ASSERT_TRUE(times);
    ASSERT_EQ(times->barSets().size(), 2);
    // The second bar set holds each stage's 90 % figure in seconds; for stage 4 that is 1005 ms,
    // shown as 1.005.
    EXPECT_DOUBLE_EQ(times->barSets()[1]->at(4), 1.005);

    // A run more in the file is seen by the watch.
    {
        // Appends in binary mode so the line's bytes are written unchanged. The inner scope closes
        // the stream, so the file is complete before checkForNewEntries looks at it.
        std::ofstream out(dir.file(kTestsFileName), std::ios::app | std::ios::binary);
        out << testRunLine(BoardRun(20, TestOutcome::NotPassed, 4, {QStringLiteral("Клапан")}));
    }
    window.checkForNewEntries();
    ASSERT_TRUE(WaitForTests(window));
    EXPECT_EQ(window.testFigures().notPassed, 5);
    // The appended run stopped at stage 4, so stage 4's count goes from 1 to 2 while stage 2 stays
    // at 3.
    EXPECT_EQ(Column(window.stageParetoTable(), 1), (QStringList{QStringLiteral("3"), QStringLiteral("2")}));

    // The period is the window's: a day without runs has none.
    window.setPeriod(StatisticsWindow::RangePeriod);
    // Every run starts on 2026-12-10 at 08:xx, so a range of the next day holds none.
    window.setRange(QDate(2026, 12, 11), QDate(2026, 12, 11));
    ASSERT_TRUE(WaitForTests(window));
    EXPECT_EQ(window.testFigures().runs(), 0);
    EXPECT_EQ(window.stageParetoTable()->rowCount(), 0);
    window.setRange(QDate(2026, 12, 10), QDate(2026, 12, 10));
    ASSERT_TRUE(WaitForTests(window));
    // 12 runs: the eleven from File plus the one appended.
    EXPECT_EQ(window.testFigures().runs(), 12);
}

TEST(StatisticsTabs, NoFileYetIsSaidAndDamageIsCounted)
{
    TempDir dir;
    JournalGrid grid;
    StatisticsWindow window(grid, defaultShiftStarts());
    window.setPeriod(StatisticsWindow::WholeJournal);
    window.setTestsPath(dir.file(kTestsFileName));
    ASSERT_TRUE(WaitForTests(window));
    EXPECT_EQ(window.testFigures().runs(), 0);
    EXPECT_TRUE(window.failuresSummary()->text().contains(QStringLiteral("ещё нет"))) << window.failuresSummary()->text().toStdString();

    // After the eleven good lines come a cut-off JSON line and a line of raw bytes. Both are
    // counted as damaged, and the good runs are still read.
    dir.write(kTestsFileName, File() + "{\"stand\":3,\"ser\n\xff\xfe\n");
    window.checkForNewEntries();
    ASSERT_TRUE(WaitForTests(window));
    EXPECT_EQ(window.testFigures().runs(), 11);
    EXPECT_EQ(window.testFigures().badLines, 2);
    EXPECT_TRUE(window.failuresSummary()->text().contains(QStringLiteral("Повреждённых строк: 2")));
}

TEST(StatisticsTabs, TextsFitTheirControls)
{
    TempDir dir;
    dir.write(kTestsFileName, File());
    JournalGrid grid;
    StatisticsWindow window(grid, defaultShiftStarts());
    window.setPeriod(StatisticsWindow::WholeJournal);
    window.setTestsPath(dir.file(kTestsFileName));
    ASSERT_TRUE(WaitForTests(window));
    window.resize(1240, 760);
    window.show();
    // The window's minimum size must fit into 1240 x 760.
    EXPECT_LE(window.minimumSizeHint().width(), 1240);
    EXPECT_LE(window.minimumSizeHint().height(), 760);
    QTabBar* bar = window.tabs()->tabBar();
    ASSERT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->tabText(StatisticsWindow::FailuresTab), QStringLiteral("Причины отказов"));
    EXPECT_EQ(bar->tabText(StatisticsWindow::StageTimesTab), QStringLiteral("Время этапов"));
    for (int tab : {StatisticsWindow::FailuresTab, StatisticsWindow::StageTimesTab}) {
        window.tabs()->setCurrentIndex(tab);
        // Lets the newly shown tab lay itself out before its geometry is measured.
        QCoreApplication::processEvents();
        EXPECT_GE(bar->tabRect(tab).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(tab)));
        QWidget* page = window.tabs()->widget(tab);
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            // Wrapped labels need the height their width calls for; other labels need their full
            // hinted width.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            }
        }
        for (QTableWidget* table : page->findChildren<QTableWidget*>()) {
            QHeaderView* header = table->horizontalHeader();
            // Every column except the last is checked. Its section must exceed each header text
            // and each cell text by at least 8 px.
            for (int c = 0; c + 1 < table->columnCount(); ++c) {
                const QString text = table->horizontalHeaderItem(c)->text();
                EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(text) + 8) << text.toStdString();
                for (int r = 0; r < table->rowCount(); ++r)
                    EXPECT_GE(header->sectionSize(c), table->fontMetrics().horizontalAdvance(table->item(r, c)->text()) + 8);
            }
        }
    }
}
