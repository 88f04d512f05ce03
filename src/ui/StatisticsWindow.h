#pragma once
// Production at a glance over this stand's journal (the rows the journal
// window holds, or a file opened there): counts and first-pass yield per
// hour, shift or day, the passed boards' current as a histogram and over
// time, and the boards to look at. The figures come from core/stats; a big
// journal is counted on a thread of its own over a copy of the rows, so the
// poll on this thread goes on.
#include "core/stats/ProductionStats.h"

#include <QWidget>
#include <memory>
#include <thread>

class JournalGrid;
class QComboBox;
class QDateEdit;
class QLabel;
class QTableWidget;
class QTimer;
class QChart;
class QChartView;

class StatisticsWindow : public QWidget {
    Q_OBJECT
public:
    enum Period { ThisShiftPeriod, TodayPeriod, RangePeriod, WholeJournal };
    // Rows above this are counted off this thread.
    static constexpr int kInlineRows = 50000;
    // Bars drawn at most: the latest groups of the period.
    static constexpr int kMaxBars = 48;

    StatisticsWindow(const JournalGrid& grid, ShiftStarts shifts, QWidget* parent = nullptr);
    ~StatisticsWindow() override;  // waits for a count under way

    // The window of owner over grid, made on first use, raised after.
    static StatisticsWindow* Open(QWidget* owner, const JournalGrid& grid, const ShiftStarts& shifts);

    void SetPeriod(Period period);
    void SetGrouping(StatsGrouping grouping);
    void SetRange(const QDate& first, const QDate& last);
    // Counts again now (inline or started on the thread).
    void Refresh();
    // What the timer calls: counts again when the rows changed.
    void CheckForNewEntries();
    bool IsCounting() const { return counting_; }
    const ProductionFigures& Figures() const { return figures_; }
    StatsQuery Query() const;

    QChartView* CountsView() const { return countsView_; }
    QChartView* HistogramView() const { return histogramView_; }
    QChartView* CurrentView() const { return currentView_; }
    QTableWidget* NeverPassedTable() const { return neverPassedTable_; }
    QTableWidget* TestedAgainTable() const { return testedAgainTable_; }
    QLabel* SummaryLabel() const { return summary_; }

    bool SaveChartPng(QChartView* view, const QString& fileName) const;
    void CopyChart(QChartView* view) const;

signals:
    void FiguresShown();

private:
    QWidget* ChartBox(QChartView* view);
    void Show(ProductionFigures figures);
    void ShowCounts();
    void ShowHistogram();
    void ShowCurrent();
    void ShowTables();
    void StyleChart(QChart* chart) const;
    void JoinThread();

    const JournalGrid& grid_;
    ShiftStarts shifts_;
    ProductionFigures figures_;
    StatsQuery shownQuery_;
    int seenEntries_ = -1;
    bool counting_ = false;
    bool again_ = false;  // rows changed while counting
    std::thread thread_;

    QComboBox* periodBox_ = nullptr;
    QComboBox* groupingBox_ = nullptr;
    QDateEdit* fromEdit_ = nullptr;
    QDateEdit* toEdit_ = nullptr;
    QLabel* summary_ = nullptr;
    QChartView* countsView_ = nullptr;
    QChartView* histogramView_ = nullptr;
    QChartView* currentView_ = nullptr;
    QTableWidget* neverPassedTable_ = nullptr;
    QTableWidget* testedAgainTable_ = nullptr;
    QTimer* watch_ = nullptr;
};
