// The statistics window over a journal grid: what it draws is the figures,
// a big journal is counted off the window's thread, new rows show.
#include "core/journal/JournalGrid.h"
#include "core/platform/Cp1251.h"
#include "ui/StatisticsWindow.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QBarSet>
#include <QChartView>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

std::string Line(const QString& text) { return toCp1251(text) + "\r\n"; }

// Boards two a minute from 08:00 of 05.03.2017, every tenth failing once first.
void AddBoards(JournalGrid& grid, int from, int count)
{
    for (int b = from; b < from + count; ++b) {
        // The first ten characters of the time text become the date field and the clock starts at
        // index 11, so the character between them is dropped; board b is stamped b * 30 seconds
        // after 08:00, so board 3 reads 08:01:30.
        const QString t = journalTimeText(journalTimeOf(2017, 3, 5, 8) + b * 30, TimeText::Seconds);
        // The serial is 17- followed by the board number padded with zeros to five digits, so
        // board 7 gets 17-00007.
        const QString when = QStringLiteral("%1;%2;17-%3;").arg(t.left(10), t.mid(11)).arg(b, 5, 10, QLatin1Char('0'));
        // Boards 0, 10, 20 and so on first log a failed programming line and then program as a
        // repeat; every other board programs once.
        if (b % 10 == 0)
            grid.appendLine(Line(when + QStringLiteral("Программирование;3000;Ошибка 4;3;")));
        grid.appendLine(Line(when + (b % 10 == 0 ? QStringLiteral("Повтор програм.") : QStringLiteral("Программирование")) + QStringLiteral(";3000;OK;3;")));
        // The test value 1200 + b % 50 keeps every point between 1200 and 1249.
        grid.appendLine(Line(when + QStringLiteral("Тестирование;%1;OK;3;").arg(1200 + b % 50)));
    }
}

// Sums one bar set of the first stacked bar series in the view's chart; with no such series it
// gives -1, which no check here expects, so the test fails.
double BarSum(QChartView* view, int set)
{
    for (QAbstractSeries* s : view->chart()->series())
        if (auto* bars = qobject_cast<QStackedBarSeries*>(s))
            return bars->barSets().at(set)->sum();
    return -1;
}

}  // namespace

TEST(StatisticsWindow, DrawsTheFiguresAndFollowsNewRows)
{
    JournalGrid grid;
    AddBoards(grid, 0, 30);
    // A board that is programmed but never tested, which the never-passed table must list.
    grid.appendLine(Line(QStringLiteral("05.03.2017;09:30:00;17-00777;Программирование;3000;OK;3;")));
    StatisticsWindow window(grid, defaultShiftStarts());
    window.setPeriod(StatisticsWindow::WholeJournal);
    window.setGrouping(StatsGrouping::Hour);
    const ProductionFigures& f = window.figures();
    // With 30 boards, boards 0, 10 and 20 fail programming once: 30 passed tests and 3 failures.
    EXPECT_EQ(f.passed, 30);
    EXPECT_EQ(f.failedProgramming, 3);
    // 27 plain programming lines, the 3 repeats and the lone 17-00777 line make 31.
    EXPECT_EQ(BarSum(window.countsView(), 0), 31 + 0.0);  // programmed, again included
    EXPECT_EQ(BarSum(window.countsView(), 1), 3);
    EXPECT_EQ(BarSum(window.countsView(), 2), 30);
    EXPECT_EQ(window.neverPassedTable()->rowCount(), 1);
    EXPECT_EQ(window.neverPassedTable()->item(0, 0)->text(), QStringLiteral("17-00777"));
    EXPECT_TRUE(window.summaryLabel()->text().contains(QStringLiteral("90.0 %")));
    // One point per test line, summed over all scatter series of the current chart: 30.
    int points = 0;
    for (QAbstractSeries* s : window.currentView()->chart()->series())
        if (auto* scatter = qobject_cast<QScatterSeries*>(s))
            points += static_cast<int>(scatter->count());
    EXPECT_EQ(points, 30);

    // New rows are seen by the watch; nothing changes while the count stays.
    QSignalSpy shown(&window, &StatisticsWindow::figuresShown);
    window.checkForNewEntries();
    EXPECT_EQ(shown.count(), 0);
    // Board 1 is tested a second time, so passed grows to 31 and the tested-again table shows 2 in
    // column 1.
    grid.appendLine(Line(QStringLiteral("05.03.2017;09:40:00;17-00001;Тестирование;1250;OK;3;")));
    window.checkForNewEntries();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(window.figures().passed, 31);
    ASSERT_EQ(window.testedAgainTable()->rowCount(), 1);
    EXPECT_EQ(window.testedAgainTable()->item(0, 1)->text(), QStringLiteral("2"));

    // A date range without the day shows nothing, and says so without failing.
    window.setPeriod(StatisticsWindow::RangePeriod);
    // Every row lies on 5 March, so 6 to 7 March leaves lines at 0 and the tested bar set at 0.
    window.setRange(QDate(2017, 3, 6), QDate(2017, 3, 7));
    EXPECT_EQ(window.figures().lines, 0);
    EXPECT_EQ(BarSum(window.countsView(), 2), 0);
    window.setRange(QDate(2017, 3, 5), QDate(2017, 3, 5));
    EXPECT_EQ(window.figures().passed, 31);
}

TEST(StatisticsWindow, ChartsSaveAsPngAndCopy)
{
    TempDir dir;
    JournalGrid grid;
    AddBoards(grid, 0, 20);
    StatisticsWindow window(grid, defaultShiftStarts());
    window.setPeriod(StatisticsWindow::WholeJournal);
    window.resize(1200, 700);
    // Each chart view is saved as PNG and copied, and both images must match the view's own size
    // after the resize to 1200 by 700.
    for (QChartView* view : {window.countsView(), window.histogramView(), window.currentView()}) {
        const QString file = QString::fromStdString(dir.file(view->objectName().toStdString() + ".png"));
        ASSERT_TRUE(window.saveChartPng(view, file));
        const QImage image(file);
        EXPECT_EQ(image.size(), view->size()) << view->objectName().toStdString();
        window.copyChart(view);
        EXPECT_EQ(QApplication::clipboard()->image().size(), view->size());
    }
}

TEST(StatisticsWindow, BigJournalIsCountedOffTheWindowThread)
{
    JournalGrid grid;
    // Each board adds two lines and every tenth adds three, so these boards give more than
    // kInlineRows lines.
    AddBoards(grid, 0, StatisticsWindow::kInlineRows / 2 + 100);
    ASSERT_GT(grid.entryCount(), StatisticsWindow::kInlineRows);
    StatisticsWindow window(grid, defaultShiftStarts());
    QSignalSpy shown(&window, &StatisticsWindow::figuresShown);
    window.setPeriod(StatisticsWindow::WholeJournal);
    // The count was handed to the thread; the window returned at once.
    EXPECT_TRUE(window.isCounting());
    // Rows added meanwhile are counted by a second run after the first.
    AddBoards(grid, 90000, 1);
    window.checkForNewEntries();
    // The loop ends only when no count runs and figuresShown has come twice; any wait longer than
    // 30 seconds fails the test.
    while (window.isCounting() || shown.count() < 2)
        ASSERT_TRUE(shown.wait(30000));
    EXPECT_FALSE(window.isCounting());
    EXPECT_EQ(window.figures().passed, StatisticsWindow::kInlineRows / 2 + 101);
    EXPECT_EQ(window.figures().lines, grid.entryCount());
}
