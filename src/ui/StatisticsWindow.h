#pragma once
// Production at a glance over this stand's journal (the rows the journal
// window holds, or a file opened there) or, with the plant's record, over
// one stand's or all stands' lines in it: counts and first-pass yield per
// hour, shift or day, the passed boards' current as a histogram and over
// time, and the boards to look at. The figures come from core/stats; a big
// journal is counted on a thread of its own over a copy of the rows, and the
// record is read and counted on another, so the poll on this thread goes on.
#include "core/stats/ProductionStats.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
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
    // Lines of the record counted at most; a longer period is refused.
    static constexpr size_t kMaxRecordLines = 2000000;
    // The record is asked again this often while it is the source.
    static constexpr int kRecordRefreshSeconds = 10;

    // recordConnInfo: the plant's record, "" for none.
    StatisticsWindow(const JournalGrid& grid, ShiftStarts shifts, std::string recordConnInfo = {},
                     QWidget* parent = nullptr);
    ~StatisticsWindow() override;  // waits for a count under way

    // The window of owner over grid, made on first use, raised after.
    static StatisticsWindow* open(QWidget* owner, const JournalGrid& grid, const ShiftStarts& shifts,
                                  const std::string& recordConnInfo = {});

    // The sources: this stand's journal first, then, with a record, all
    // stands and each stand it knows (added once the record answered).
    QComboBox* sourceBox() const { return sourceBox_; }
    // "" for all stands of the record; nothing for this stand's journal.
    std::optional<QString> recordStand() const;
    QLabel* sourceState() const { return sourceState_; }
    void setPeriod(Period period);
    void setGrouping(StatsGrouping grouping);
    void setRange(const QDate& first, const QDate& last);
    // Counts again now (inline or started on the thread).
    void refresh();
    // What the timer calls: counts again when the rows changed, or now and
    // then from the record.
    void checkForNewEntries();
    bool isCounting() const { return counting_; }
    const ProductionFigures& figures() const { return figures_; }
    StatsQuery currentQuery() const;

    QChartView* countsView() const { return countsView_; }
    QChartView* histogramView() const { return histogramView_; }
    QChartView* currentView() const { return currentView_; }
    QTableWidget* neverPassedTable() const { return neverPassedTable_; }
    QTableWidget* testedAgainTable() const { return testedAgainTable_; }
    QLabel* summaryLabel() const { return summary_; }

    bool saveChartPng(QChartView* view, const QString& fileName) const;
    void copyChart(QChartView* view) const;

signals:
    void figuresShown();

private:
    QWidget* chartBox(QChartView* view);
    void showFigures(ProductionFigures figures);
    void showCounts();
    void showHistogram();
    void showCurrent();
    void showTables();
    void styleChart(QChart* chart) const;
    void joinThread();
    void refreshFromRecord(const QString& stand, const StatsQuery& query);
    void loadRecordStands();
    void counted(ProductionFigures figures, const StatsQuery& query);

    const JournalGrid& grid_;
    ShiftStarts shifts_;
    std::string recordConnInfo_;
    int ticksSinceRecord_ = 0;
    ProductionFigures figures_;
    StatsQuery shownQuery_;
    int seenEntries_ = -1;
    bool counting_ = false;
    bool again_ = false;  // rows changed while counting
    std::thread thread_;

    QComboBox* sourceBox_ = nullptr;
    QLabel* sourceState_ = nullptr;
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
