#pragma once
// Production at a glance over this stand's journal (the rows the journal
// window holds, or a file opened there) or, with the plant's record, over
// one stand's or all stands' lines in it: counts and first-pass yield per
// hour, shift or day, the passed boards' current as a histogram and over
// time, and the boards to look at. The figures come from core/stats; a big
// journal is counted on a thread of its own over a copy of the rows, and the
// record is read and counted on another, so the poll on this thread goes on.
// Two more tabs take this stand's test runs (StendZorva.tests) over the same
// period: why boards failed (a Pareto by last stage and by function not
// passed) and how long each stage takes a passed board; the file is read on
// a thread of its own as well.
#include "core/stats/ProductionStats.h"
#include "core/testrun/TestRunFigures.h"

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
class QTabWidget;

class StatisticsWindow : public QWidget {
    Q_OBJECT
public:
    enum Period { ThisShiftPeriod, TodayPeriod, RangePeriod, WholeJournal };
    enum Tab { ProductionTab, FailuresTab, StageTimesTab };
    // Bars of a Pareto drawn at most; its table lists them all.
    static constexpr int kMaxParetoBars = 20;
    // Rows above this are counted off this thread.
    static constexpr int kInlineRows = 50000;
    // Bars drawn at most: the latest groups of the period.
    static constexpr int kMaxBars = 48;
    // The record is asked again this often while it is the source.
    static constexpr int kRecordRefreshSeconds = 10;

    // recordConnInfo: the plant's record, "" for none.
    StatisticsWindow(const JournalGrid& grid, ShiftStarts shifts, std::string recordConnInfo = {},
                     QWidget* parent = nullptr);
    ~StatisticsWindow() override;  // waits for a count under way

    // The window of owner over grid, made on first use, raised after.
    // testsPath: this stand's tests file, "" for none.
    static StatisticsWindow* open(QWidget* owner, const JournalGrid& grid, const ShiftStarts& shifts,
                                  const std::string& recordConnInfo = {}, const std::string& testsPath = {});

    // The file the failures and stage times are read from; read again now.
    void setTestsPath(const std::string& path);
    const std::string& testsPath() const { return testsPath_; }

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
    bool isReadingTests() const { return testsReading_; }
    const TestRunFigures& testFigures() const { return testFigures_; }
    const ProductionFigures& figures() const { return figures_; }
    StatsQuery currentQuery() const;

    QChartView* countsView() const { return countsView_; }
    QChartView* histogramView() const { return histogramView_; }
    QChartView* currentView() const { return currentView_; }
    QTableWidget* neverPassedTable() const { return neverPassedTable_; }
    QTableWidget* testedAgainTable() const { return testedAgainTable_; }
    QLabel* summaryLabel() const { return summary_; }
    QTabWidget* tabs() const { return tabs_; }
    QChartView* stageParetoView() const { return stageParetoView_; }
    QChartView* functionParetoView() const { return functionParetoView_; }
    QChartView* stageTimesView() const { return stageTimesView_; }
    QTableWidget* stageParetoTable() const { return stageParetoTable_; }
    QTableWidget* functionParetoTable() const { return functionParetoTable_; }
    QTableWidget* stageTimesTable() const { return stageTimesTable_; }
    QLabel* failuresSummary() const { return failuresSummary_; }
    QLabel* stageTimesSummary() const { return stageTimesSummary_; }

    bool saveChartPng(QChartView* view, const QString& fileName) const;
    void copyChart(QChartView* view) const;

signals:
    void figuresShown();
    void testFiguresShown();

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
    QWidget* makeFailuresTab();
    QWidget* makeStageTimesTab();
    void refreshTests(const StatsPeriod& period);
    bool testsFileChanged() const;
    void showTestFigures(TestRunFigures figures, const QString& state);
    void showPareto(QChartView* view, QTableWidget* table, const std::vector<ParetoBar>& bars, bool byStage);
    void showStageTimes();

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

    std::string testsPath_;
    TestRunFigures testFigures_;
    bool testsReading_ = false;
    bool testsAgain_ = false;  // the period changed while reading
    qint64 testsSeenSize_ = -1;
    qint64 testsSeenTime_ = -1;
    std::thread testsThread_;
    QTabWidget* tabs_ = nullptr;
    QLabel* failuresSummary_ = nullptr;
    QLabel* stageTimesSummary_ = nullptr;
    QChartView* stageParetoView_ = nullptr;
    QChartView* functionParetoView_ = nullptr;
    QChartView* stageTimesView_ = nullptr;
    QTableWidget* stageParetoTable_ = nullptr;
    QTableWidget* functionParetoTable_ = nullptr;
    QTableWidget* stageTimesTable_ = nullptr;
};
