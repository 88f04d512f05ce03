/*
 * Counts production from the shown JournalGrid or from a PostgreSQL record and draws the figures
 * as charts and tables; a second pair of tabs shows failure Paretos and stage times from a
 * test-runs file or from the record. refresh builds a StatsQuery from the period, grouping and
 * source controls. It then counts inline, counts on thread_ over a copy of the grid, or asks the
 * record through offThread; every path ends in counted and showFigures, which rebuild the
 * production views. refreshTests reads the test-runs file on testsThread_ and ends in
 * showTestFigures. The pairs counting_/again_ and testsReading_/testsAgain_ fold requests that
 * arrive during work into one rerun, and a one-second timer watches the grid's row count, the
 * tests file and the record's refresh interval.
 */
#include "ui/StatisticsWindow.h"

#include "core/journal/JournalGrid.h"
#include "record/PgConnection.h"
#include "record/RecordFigures.h"
#include "record/RecordQueries.h"
#include "record/TestRunQueries.h"
#include "core/stats/FiguresReport.h"
#include "ui/OffThread.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QFileInfo>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace {

// Points drawn at most over time; more only blacken the plot and slow it.
// The record sends no more than these (every n-th current, the same points).
constexpr size_t kMaxPoints = 4000;
// showCurrent thins points to kMaxPoints, and the record samples to kRecordMaxCurrents; if one
// limit changes without the other, this fails to compile.
static_assert(kMaxPoints == kRecordMaxCurrents);

QDateTime localTime(JournalTime t)
{
    // Days are rounded toward minus infinity, so secs always lies in 0 to kSecondsPerDay-1.
    // Example: t = -1 gives days = -1 and secs = kSecondsPerDay - 1, the last second of the day
    // before.
    const JournalTime days = t >= 0 ? t / kSecondsPerDay : (t - kSecondsPerDay + 1) / kSecondsPerDay;
    const int secs = static_cast<int>(t - days * kSecondsPerDay);
    // The constant offset turns the day count into the Julian day number fromJulianDay takes. The
    // QDateTime is built as local time with no zone shift applied.
    return QDateTime(QDate::fromJulianDay(days + 2440588), QTime(0, 0).addSecs(secs));
}

QDate dateOf(JournalTime t) { return localTime(t).date(); }

JournalTime journalTimeOfDate(const QDate& d) { return journalTimeOf(d.year(), d.month(), d.day()); }

// oneDay: every group of the chart starts on the same date, so the date is
// left out and the labels stay short enough to show whole.
QString groupLabel(JournalTime start, StatsGrouping grouping, bool oneDay)
{
    const QDateTime t = localTime(start);
    // Day groups, and any value the switch does not list, fall out of the switch. They get the
    // date with a two-digit year whether or not oneDay is set.
    switch (grouping) {
    case StatsGrouping::Hour:
        return t.toString(oneDay ? QStringLiteral("HH:00") : QStringLiteral("dd.MM HH:00"));
    case StatsGrouping::Shift:
        return t.toString(oneDay ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM HH:mm"));
    case StatsGrouping::Day:
        break;
    }
    return t.toString(QStringLiteral("dd.MM.yy"));
}

// An axis of whole numbers over [lo, hi]: ticks a round step apart (1, 2 or
// 5 times a power of ten), so no two labels read the same.
QValueAxis* wholeNumberAxis(long long lo, long long hi)
{
    // Widening an empty span keeps the step search and the range meaningful: lo = hi = 0 gives an
    // axis from 0 to 1 with step 1.
    hi = std::max(hi, lo + 1);
    long long step = 1;
    // The search stops at the first step whose 6 intervals cover the span. Example: lo 0, hi 37
    // tries 1, 2 and 5 (6·5 = 30 < 37), then 10 (60 ≥ 37), which ends both loops.
    for (long long power = 1; step * 6 < hi - lo; power *= 10)
        for (long long m : {1, 2, 5})
            if ((step = m * power) * 6 >= hi - lo)
                break;
    auto* axis = new QValueAxis;
    // Both ends are rounded outward to multiples of step. For 0..37 with step 10 the range becomes
    // 0..40, with ticks at 0, 10, 20, 30 and 40.
    const long long first = lo / step * step;
    axis->setRange(static_cast<qreal>(first), static_cast<qreal>((hi + step - 1) / step * step));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(static_cast<qreal>(first));
    axis->setTickInterval(static_cast<qreal>(step));
    // Every tick value is a whole multiple of step, so "%d" loses nothing.
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// A marker line of a histogram: x in bins (bin i spans i-0.5..i+0.5).
QLineSeries* verticalLine(const QString& name, double x, double height, const QColor& color, Qt::PenStyle style)
{
    // The line runs from the axis floor up to height at x, which is a fractional bin position from
    // showHistogram's at().
    auto* line = new QLineSeries;
    line->setName(name);
    line->append(x, 0);
    line->append(x, height);
    QPen pen(color);
    pen.setWidth(2);
    pen.setStyle(style);
    line->setPen(pen);
    return line;
}

}  // namespace

StatisticsWindow::StatisticsWindow(const JournalGrid& grid, ShiftStarts shifts, std::string recordConnInfo,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window),
      grid_(grid),
      shifts_(shifts.empty() ? defaultShiftStarts() : std::move(shifts)),
      recordConnInfo_(std::move(recordConnInfo))
{
    setObjectName(QStringLiteral("statisticsWindow"));
    setWindowTitle(QStringLiteral("Статистика"));
    resize(1240, 760);

    periodBox_ = new QComboBox;
    periodBox_->addItems({QStringLiteral("Эта смена"), QStringLiteral("Сегодня"), QStringLiteral("Даты"),
                          QStringLiteral("Весь журнал")});
    groupingBox_ = new QComboBox;
    groupingBox_->addItems({QStringLiteral("по часам"), QStringLiteral("по сменам"), QStringLiteral("по дням")});
    fromEdit_ = new QDateEdit(QDate::currentDate());
    toEdit_ = new QDateEdit(QDate::currentDate());
    for (QDateEdit* e : {fromEdit_, toEdit_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setEnabled(false);
    }
    sourceBox_ = new QComboBox;
    sourceBox_->setObjectName(QStringLiteral("statisticsSource"));
    sourceBox_->addItem(QStringLiteral("Журнал этого стенда"));
    // The database item carries a null QString as data, which recordStand reads as "all stands".
    // The local item has no data at all; that absence is what marks the local source.
    if (!recordConnInfo_.empty())
        sourceBox_->addItem(QStringLiteral("Все стенды (база)"), QString());
    sourceBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // In local mode this label shows the shift starts; record reads replace it with the database
    // state and put any error text in its tooltip.
    sourceState_ = new QLabel(QStringLiteral("смены с %1").arg(shiftStartsText(shifts_)));
    sourceState_->setObjectName(QStringLiteral("statisticsSourceState"));
    auto* refreshButton = new QPushButton(QStringLiteral("Обновить"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Период:")));
    bar->addWidget(periodBox_);
    bar->addWidget(fromEdit_);
    bar->addWidget(new QLabel(QStringLiteral("—")));
    bar->addWidget(toEdit_);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Счёт:")));
    bar->addWidget(groupingBox_);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Источник:")));
    bar->addWidget(sourceBox_);
    bar->addWidget(sourceState_, 1);
    bar->addWidget(refreshButton);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("statisticsSummary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setWordWrap(true);

    auto makeView = [this](const QString& name) {
        auto* view = new QChartView(new QChart);
        view->setObjectName(name);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(420, 250);
        return view;
    };
    countsView_ = makeView(QStringLiteral("countsChart"));
    histogramView_ = makeView(QStringLiteral("histogramChart"));
    currentView_ = makeView(QStringLiteral("currentChart"));

    auto makeTable = [](const QStringList& headers) {
        auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
        table->setHorizontalHeaderLabels(headers);
        table->verticalHeader()->setVisible(false);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        return table;
    };
    neverPassedTable_ = makeTable({QStringLiteral("Не прошли тест")});
    testedAgainTable_ = makeTable({QStringLiteral("Тест повторён"), QStringLiteral("Тестов")});
    testedAgainTable_->setColumnWidth(0, 150);
    auto* tables = new QWidget;
    auto* tablesLayout = new QHBoxLayout(tables);
    tablesLayout->setContentsMargins(0, 0, 0, 0);
    tablesLayout->addWidget(neverPassedTable_);
    tablesLayout->addWidget(testedAgainTable_);

    auto* charts = new QGridLayout;
    charts->addWidget(chartBox(countsView_), 0, 0);
    charts->addWidget(chartBox(histogramView_), 0, 1);
    charts->addWidget(chartBox(currentView_), 1, 0);
    charts->addWidget(tables, 1, 1);
    charts->setColumnStretch(0, 1);
    charts->setColumnStretch(1, 1);

    auto* production = new QWidget;
    auto* productionLayout = new QVBoxLayout(production);
    productionLayout->addWidget(summary_);
    productionLayout->addLayout(charts, 1);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("statisticsTabs"));
    tabs_->addTab(production, QStringLiteral("Производство"));
    tabs_->addTab(makeFailuresTab(), QStringLiteral("Причины отказов"));
    tabs_->addTab(makeStageTimesTab(), QStringLiteral("Время этапов"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(tabs_, 1);

    // The date edits are usable only for RangePeriod. Every control change, including a date
    // change, rebuilds the figures at once.
    connect(periodBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        fromEdit_->setEnabled(index == RangePeriod);
        toEdit_->setEnabled(index == RangePeriod);
        refresh();
    });
    connect(groupingBox_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(sourceBox_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(fromEdit_, &QDateEdit::dateChanged, this, [this] { refresh(); });
    connect(toEdit_, &QDateEdit::dateChanged, this, [this] { refresh(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });

    // New entries and a file opened in the journal window both change the
    // row count; looking once a second is cheap and needs no hook in either.
    watch_ = new QTimer(this);
    // Each tick also checks the tests file and counts the seconds toward the next record refresh;
    // see checkForNewEntries.
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, &StatisticsWindow::checkForNewEntries);
    watch_->start();
    // The stand names arrive later from a worker, and sourceBox_ starts on the local journal, so
    // the first refresh counts the grid.
    loadRecordStands();
    refresh();
}

StatisticsWindow::~StatisticsWindow()
{
    // Both workers capture this, and destroying a std::thread that is still joinable terminates
    // the program; both threads are therefore joined here.
    joinThread();
    if (testsThread_.joinable())
        testsThread_.join();
}

StatisticsWindow* StatisticsWindow::open(QWidget* owner, const JournalGrid& grid, const ShiftStarts& shifts,
                                         const std::string& recordConnInfo, const std::string& testsPath)
{
    // Only a direct child of owner is reused. A second call just raises the existing window, and
    // its grid, shifts, connection string and tests path are ignored.
    auto* window = owner->findChild<StatisticsWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new StatisticsWindow(grid, shifts, recordConnInfo, owner);
        // With WA_DeleteOnClose, closing the window destroys it, so the next open builds a fresh
        // one with the arguments given then.
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (!testsPath.empty())
            window->setTestsPath(testsPath);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Wraps a chart view with Save and Copy buttons. Their object names are formed from the view's
// name, e.g. "countsChartSave".
QWidget* StatisticsWindow::chartBox(QChartView* view)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(view, 1);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Сохранить как PNG..."));
    auto* copy = new QPushButton(QStringLiteral("Копировать"));
    save->setObjectName(view->objectName() + QStringLiteral("Save"));
    copy->setObjectName(view->objectName() + QStringLiteral("Copy"));
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(copy);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this, view] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить как PNG"),
                                                          view->objectName() + QStringLiteral(".png"),
                                                          QStringLiteral("PNG (*.png)"));
        if (!name.isEmpty())
            saveChartPng(view, name);
    });
    connect(copy, &QPushButton::clicked, this, [this, view] { copyChart(view); });
    return box;
}

bool StatisticsWindow::saveChartPng(QChartView* view, const QString& fileName) const
{
    // grab() renders the view at its on-screen size. The result is false when the PNG cannot be
    // written.
    return view->grab().save(fileName, "PNG");
}

void StatisticsWindow::copyChart(QChartView* view) const
{
    QApplication::clipboard()->setPixmap(view->grab());
}

// The Period value is used directly as the combo index, so the enum's order must match the item
// order set in the constructor. A change of index fires refresh through the signal; the same index
// fires nothing.
void StatisticsWindow::setPeriod(Period period) { periodBox_->setCurrentIndex(period); }
void StatisticsWindow::setGrouping(StatsGrouping grouping) { groupingBox_->setCurrentIndex(static_cast<int>(grouping)); }

void StatisticsWindow::setRange(const QDate& first, const QDate& last)
{
    // With signals blocked, setting the two dates makes one refresh instead of one per date.
    const QSignalBlocker a(fromEdit_), b(toEdit_);
    fromEdit_->setDate(first);
    toEdit_->setDate(last);
    refresh();
}

StatsQuery StatisticsWindow::currentQuery() const
{
    StatsQuery q;
    q.shifts = shifts_;
    // The index is clamped, so a box with no current item (-1) still yields a valid StatsGrouping.
    q.grouping = static_cast<StatsGrouping>(std::clamp(groupingBox_->currentIndex(), 0, 2));
    const JournalTime now = nowAsJournalTime();
    switch (periodBox_->currentIndex()) {
    case ThisShiftPeriod:
        q.period = thisShift(now, shifts_);
        break;
    case TodayPeriod:
        q.period = today(now);
        break;
    case RangePeriod:
        // A "to" date earlier than "from" is raised to "from", so a reversed range still counts
        // one day.
        q.period = dateRange(journalTimeOfDate(fromEdit_->date()), journalTimeOfDate(std::max(fromEdit_->date(), toEdit_->date())));
        break;
    // "Весь журнал" leaves the period as StatsQuery makes it; showCurrent checks bounded() to tell
    // this case apart.
    default:
        break;
    }
    return q;
}

std::optional<QString> StatisticsWindow::recordStand() const
{
    // The local item has no data and gives an invalid QVariant, hence nullopt. The "all stands"
    // item holds a valid but empty string, which reaches the record as an empty stand name.
    const QVariant stand = sourceBox_->currentData();
    if (!stand.isValid())
        return std::nullopt;
    return stand.toString();
}

void StatisticsWindow::loadRecordStands()
{
    // Without a connection string there is no database item, and nothing to load.
    if (recordConnInfo_.empty())
        return;
    struct Answer {
        std::optional<QStringList> stands;
        std::string error;
    };
    offThread<Answer>(
        this,
        [connInfo = recordConnInfo_](PgConnection& db) {
            Answer a;
            // The statement timeout is set before the query runs; a failure in either step ends up
            // as db.error() in the tooltip.
            if (db.connect(connInfo, 5000) && db.setStatementTimeout(15000))
                a.stands = recordStandNames(db, &a.error);
            else
                a.error = db.error();
            return a;
        },
        [this](const Answer& a) {
            if (!a.stands) {
                sourceState_->setText(QStringLiteral("База: нет связи"));
                sourceState_->setToolTip(QString::fromStdString(a.error));
                return;
            }
            // Each stand's plain name becomes its item's data, and recordStand hands that name on
            // to the record queries.
            for (const QString& name : *a.stands)
                sourceBox_->addItem(QStringLiteral("Стенд «%1»").arg(name), name);
        });
}

void StatisticsWindow::checkForNewEntries()
{
    // The tests file is only watched in local mode; with the record as source the test runs come
    // with the record's answer.
    if (!recordStand() && testsFileChanged())
        refreshTests(currentQuery().period);
    if (recordStand()) {
        // ticksSinceRecord_ grows by one per one-second tick, so the record is reread every
        // kRecordRefreshSeconds. refreshFromRecord resets it to zero.
        if (++ticksSinceRecord_ >= kRecordRefreshSeconds)
            refresh();
        return;
    }
    // seenEntries_ holds the row count of the last local count, so a grid that does not change
    // costs nothing per tick.
    if (grid_.entryCount() != seenEntries_)
        refresh();
}

void StatisticsWindow::refresh()
{
    // Tests are refreshed before the counting_ check, so a period change reaches the failures tabs
    // even while a production count is running.
    refreshTests(currentQuery().period);
    if (counting_) {
        // Requests that arrive during a count collapse into one: counted reruns refresh once, with
        // the controls as they are then.
        again_ = true;
        return;
    }
    const StatsQuery query = currentQuery();
    if (const std::optional<QString> stand = recordStand()) {
        refreshFromRecord(*stand, query);
        return;
    }
    // The count is taken before counting, so rows added while the count runs make the next tick
    // refresh again.
    seenEntries_ = grid_.entryCount();
    sourceState_->setText(QStringLiteral("смены с %1").arg(shiftStartsText(shifts_)));
    sourceState_->setToolTip(QString());
    // Small grids, and grids still loading, are counted on this thread. Copying a grid that is
    // still growing would give a count that is out of date at once.
    if (seenEntries_ <= kInlineRows || grid_.isLoading()) {
        shownQuery_ = query;
        showFigures(computeFigures(grid_, query));
        return;
    }
    // The grid grows on this thread; the count runs over a copy of its rows.
    counting_ = true;
    // counting_ was false, so any earlier worker has already handed back its result. The join only
    // waits for it to exit, and reassigning a joinable std::thread would terminate the program.
    joinThread();
    // The copy is what lets the worker read rows while the GUI thread keeps appending to grid_.
    auto rows = std::make_shared<JournalGrid>(grid_);
    thread_ = std::thread([this, rows, query] {
        auto figures = std::make_shared<ProductionFigures>(computeFigures(*rows, query));
        // The result goes back through the window's event loop. The shared_ptr keeps the lambda
        // copyable and lets the figures be moved into counted.
        QMetaObject::invokeMethod(this, [this, figures, query] { counted(std::move(*figures), query); },
                                  Qt::QueuedConnection);
    });
}

void StatisticsWindow::counted(ProductionFigures figures, const StatsQuery& query)
{
    // shownQuery_ is stored with the figures, so the chart labels use the grouping and period that
    // were counted, not whatever the boxes show now.
    counting_ = false;
    shownQuery_ = query;
    showFigures(std::move(figures));
    // A refresh that was folded in during the count runs now, once.
    if (again_) {
        again_ = false;
        refresh();
    }
}

void StatisticsWindow::refreshFromRecord(const QString& stand, const StatsQuery& query)
{
    struct Answer {
        std::optional<ProductionFigures> figures;
        long long lines = 0;
        std::string error;
        std::optional<TestRunFigures> tests;
        std::string testsError;
    };
    // counting_ makes refresh defer while the record is read. Zeroing ticksSinceRecord_ keeps the
    // timer from starting a second read meanwhile.
    counting_ = true;
    ticksSinceRecord_ = 0;
    sourceState_->setText(QStringLiteral("База: чтение..."));
    offThread<Answer>(
        this,
        [connInfo = recordConnInfo_, stand, query](PgConnection& db) {
            Answer a;
            // This read allows a longer statement timeout than the stand list does (60000 against
            // 15000), because the server counts the whole period.
            if (!db.connect(connInfo, 5000) || !db.setStatementTimeout(60000)) {
                a.error = db.error();
                return a;
            }
            // The figures, counted by the server over the period.
            a.figures = recordProductionFigures(db, stand, query, &a.error);
            // Test runs are read only after the figures succeed; with no figures, tests stays
            // empty and the answer carries only error.
            if (!a.figures)
                return a;
            a.lines = a.figures->lines;
            // The run filter gets the same period and stand as the figures. An empty stand is
            // labelled "все стенды" below.
            RecordRunFilter runs = recordRunFilter(query.period);
            runs.standName = stand;
            a.tests = recordTestRunFigures(db, runs, &a.testsError);
            return a;
        },
        [this, query, stand](const Answer& a) {
            // The refresh interval counts from the answer, not from the request, so a slow read is
            // not followed at once by another.
            ticksSinceRecord_ = 0;
            if (!a.figures) {
                // The figures shown stay; the state says they are not the source's.
                counting_ = false;
                // libpq's message may run over lines; the whole of it is in the tip.
                const QString why = QString::fromStdString(a.error).section(QLatin1Char('\n'), 0, 0);
                // Only the first line of the error is shown, cut to 70 characters: a line of 100
                // characters becomes its first 69 plus "…".
                sourceState_->setText(QStringLiteral("База: %1").arg(why.size() > 70 ? why.left(69) + QChar(0x2026) : why));
                sourceState_->setToolTip(QString::fromStdString(a.error));
                if (again_) {
                    again_ = false;
                    refresh();
                }
                return;
            }
            sourceState_->setText(QStringLiteral("База: %1 строк, смены с %2").arg(a.lines).arg(shiftStartsText(shifts_)));
            sourceState_->setToolTip(QString());
            // A failed test-run query still clears the failures tabs, showing the first line of
            // its error, so no file figures from local mode linger there.
            if (a.tests)
                showTestFigures(*a.tests, QStringLiteral("База: %1.").arg(stand.isEmpty() ? QStringLiteral("все стенды") : stand));
            else
                showTestFigures({}, QStringLiteral("База: %1").arg(QString::fromStdString(a.testsError).section(QLatin1Char('\n'), 0, 0)));
            // counted clears counting_, shows the figures and runs any refresh folded in during
            // the read.
            counted(*a.figures, query);
        });
}

void StatisticsWindow::joinThread()
{
    if (thread_.joinable())
        thread_.join();
}

void StatisticsWindow::showFigures(ProductionFigures figures)
{
    // The figures are kept in figures_ because showCounts, showHistogram, showCurrent and
    // showTables read them from there rather than taking them as arguments.
    figures_ = std::move(figures);
    const ProductionFigures& f = figures_;
    // "Запрограммировано" adds reprogrammed boards to the first programmings, and the bracket
    // shows the reprogrammed part alone.
    QString text = QStringLiteral("Запрограммировано: <b>%1</b> (повторно %2) &nbsp; Ошибок программирования: <b>%3</b> &nbsp; "
                                  "Прошли тест: <b>%4</b> (%5 плат) &nbsp; Выход с первого раза: <b>%6</b> (%7 из %8)")
                       .arg(f.programmed + f.reprogrammed).arg(f.reprogrammed).arg(f.failedProgramming).arg(f.passed)
                       .arg(f.distinctPassed).arg(yieldText(f.firstPass, f.boards)).arg(f.firstPass).arg(f.boards);
    // The current line appears only when at least one passed board has a current.
    if (f.current.count > 0)
        text += QStringLiteral("<br>Ток прошедших, мкА: медиана <b>%1</b>, 5%: %2, 95%: %3 (от %4 до %5)")
                    .arg(f.current.median).arg(f.current.p5).arg(f.current.p95).arg(f.current.min).arg(f.current.max);
    if (f.other > 0)
        text += QStringLiteral(" &nbsp; Прочих строк: %1").arg(f.other);
    summary_->setText(text);
    showCounts();
    showHistogram();
    showCurrent();
    showTables();
    // figuresShown is emitted only after the summary and all four production views are rebuilt.
    emit figuresShown();
}

void StatisticsWindow::styleChart(QChart* chart) const
{
    // The skin decides: a dark window gets the dark chart theme.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->setBackgroundBrush(palette().color(QPalette::Base));
    chart->setBackgroundRoundness(0);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
}

void StatisticsWindow::showCounts()
{
    auto* chart = new QChart;
    styleChart(chart);
    const auto& groups = figures_.groups;
    // When groups exceed kMaxBars only the newest kMaxBars are drawn, and the title says so. first
    // is the index of the oldest one shown.
    const size_t first = groups.size() > kMaxBars ? groups.size() - kMaxBars : 0;
    chart->setTitle(first ? QStringLiteral("Платы: последние %1 из %2").arg(kMaxBars).arg(groups.size())
                          : QStringLiteral("Платы и выход с первого раза"));
    auto* programmed = new QBarSet(QStringLiteral("Запрограммировано"));
    // Short names: the legend is one line under a chart half the window wide.
    auto* failed = new QBarSet(QStringLiteral("Ошибки програм."));
    auto* passed = new QBarSet(QStringLiteral("Прошли тест"));
    programmed->setColor(QColor(0x42, 0x85, 0xf4));
    failed->setColor(QColor(0xe5, 0x39, 0x35));
    passed->setColor(QColor(0x43, 0xa0, 0x47));
    auto* yield = new QLineSeries;
    yield->setName(QStringLiteral("С первого раза, %"));
    QPen pen(QColor(0xff, 0xc1, 0x07));
    pen.setWidth(3);
    yield->setPen(pen);
    yield->setPointsVisible(true);
    QStringList labels;
    long long top = 1;
    // oneDay compares only the first and last drawn groups; if they share a date, every drawn
    // group does.
    const bool oneDay = !groups.empty() && dateOf(groups[first].start) == dateOf(groups.back().start);
    for (size_t i = first; i < groups.size(); ++i) {
        const StatsGroup& g = groups[i];
        *programmed << g.programmed;
        *failed << g.failed;
        *passed << g.passed;
        top = std::max(top, g.programmed + g.failed + g.passed);
        // Groups without boards get no yield point, rather than a false 0 %. Points sit at i -
        // first, the position of their bar category.
        if (g.boards > 0)
            yield->append(static_cast<qreal>(i - first), 100.0 * g.firstPassYield());
        labels << groupLabel(g.start, shownQuery_.grouping, oneDay);
    }
    auto* bars = new QStackedBarSeries;
    bars->append({programmed, failed, passed});
    chart->addSeries(bars);
    chart->addSeries(yield);
    auto* x = new QBarCategoryAxis;
    // An axis with no categories is replaced by a single "нет данных" label.
    x->append(labels.isEmpty() ? QStringList{QStringLiteral("нет данных")} : labels);
    // More than 8 labels are turned vertical, so they do not overlap.
    x->setLabelsAngle(labels.size() > 8 ? -90 : 0);
    auto* count = wholeNumberAxis(0, top);
    auto* percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(count, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    bars->attachAxis(x);
    bars->attachAxis(count);
    yield->attachAxis(x);
    yield->attachAxis(percent);
    // setChart does not delete the chart it replaces. The old one is deleted after the swap, so
    // the view never holds a deleted chart.
    QChart* old = countsView_->chart();
    countsView_->setChart(chart);
    delete old;
}

void StatisticsWindow::showHistogram()
{
    auto* chart = new QChart;
    styleChart(chart);
    chart->setTitle(QStringLiteral("Ток прошедших плат, мкА (%1)").arg(figures_.current.count));
    // Few boards in many bins read as noise: about two a bin, 5 to 20 bins.
    // The record sends the bins of all its currents with a sample of them.
    const auto bins = figures_.histogram.empty() ? makeHistogram(figures_.currents, histogramBinCount(figures_.current.count))
                                                 : figures_.histogram;
    auto* set = new QBarSet(QStringLiteral("Плат"));
    set->setColor(QColor(0x26, 0xa6, 0x9a));
    QStringList labels;
    long long top = 1;
    for (const HistogramBin& b : bins) {
        *set << b.count;
        top = std::max(top, b.count);
        // Bins hold [from, to); a bin one unit wide shows its single value, others an inclusive
        // range. Example: from 100, to 105 reads "100–104".
        labels << (b.to - b.from == 1 ? QString::number(b.from) : QStringLiteral("%1–%2").arg(b.from).arg(b.to - 1));
    }
    auto* series = new QBarSeries;
    // Bars almost fill their category, so neighbouring bins read as one continuous histogram.
    series->setBarWidth(0.95);
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels.isEmpty() ? QStringList{QStringLiteral("нет данных")} : labels);
    x->setLabelsAngle(-90);
    QFont small = x->labelsFont();
    // Bin labels, always vertical, are drawn at 80 % size so ranges fit under narrow bars.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    x->setLabelsFont(small);
    auto* y = wholeNumberAxis(0, top);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    // Marker lines need the first bin's start and width, so an empty histogram has none.
    if (!bins.empty()) {
        const double lo = bins.front().from;
        const double width = bins.front().to - bins.front().from;
        // A value v sits in bin (v - lo) / width; bars are centred on whole numbers.
        auto at = [&](double v) { return (v + 0.5 - lo) / width - 0.5; };
        const CurrentSummary& c = figures_.current;
        // Each line reaches y->max(), the rounded top of the axis, so it spans the full plot
        // height.
        for (QLineSeries* line : {verticalLine(QStringLiteral("медиана %1").arg(c.median), at(c.median), y->max(), QColor(0xff, 0xc1, 0x07), Qt::SolidLine),
                                  verticalLine(QStringLiteral("5% %1").arg(c.p5), at(c.p5), y->max(), QColor(0xff, 0x70, 0x43), Qt::DashLine),
                                  verticalLine(QStringLiteral("95% %1").arg(c.p95), at(c.p95), y->max(), QColor(0xff, 0x70, 0x43), Qt::DashLine)}) {
            chart->addSeries(line);
            line->attachAxis(x);
            line->attachAxis(y);
        }
    }
    QChart* old = histogramView_->chart();
    histogramView_->setChart(chart);
    delete old;
}

void StatisticsWindow::showCurrent()
{
    auto* chart = new QChart;
    styleChart(chart);
    const auto& points = figures_.currents;
    // Thinning keeps every step-th point. Example: 10000 points give step (10000 + 3999) / 4000 =
    // 3, so about 3334 are drawn.
    const size_t step = points.size() > kMaxPoints ? (points.size() + kMaxPoints - 1) / kMaxPoints : 1;
    // The record may already send only every currentsEvery-th board, so the title multiplies both
    // factors to state the real spacing.
    const long long every = static_cast<long long>(step) * std::max(1LL, figures_.currentsEvery);
    chart->setTitle(every > 1 ? QStringLiteral("Ток по времени, мкА (каждая %1-я плата)").arg(every)
                             : QStringLiteral("Ток по времени, мкА (точка на плату)"));
    auto* series = new QScatterSeries;
    series->setName(QStringLiteral("Прошли тест"));
    series->setMarkerSize(6);
    series->setColor(QColor(0x4f, 0xc3, 0xf7));
    series->setBorderColor(Qt::transparent);
    int lo = 0, hi = 1;
    for (size_t i = 0; i < points.size(); i += step) {
        series->append(static_cast<qreal>(localTime(points[i].when).toMSecsSinceEpoch()), points[i].microamps);
        // lo starts from the first point drawn, while hi starts at 1, so the axis spans at least
        // 0..1.
        lo = i == 0 ? points[i].microamps : std::min(lo, points[i].microamps);
        hi = std::max(hi, points[i].microamps);
    }
    chart->addSeries(series);
    auto* x = new QDateTimeAxis;
    // "HH:mm" is chosen only for a bounded period whose first and last entries share a date. A
    // span of less than an hour switches to seconds right after.
    x->setFormat(shownQuery_.period.bounded() && figures_.first && figures_.last && dateOf(*figures_.first) == dateOf(*figures_.last)
                     ? QStringLiteral("HH:mm")
                     : QStringLiteral("dd.MM HH:mm"));
    if (!points.empty() && points.back().when - points.front().when < 3600)
        x->setFormat(QStringLiteral("HH:mm:ss"));
    if (!points.empty()) {
        QDateTime from = localTime(points.front().when), to = localTime(points.back().when);
        // A single time gets one minute of width, so the axis range is not empty.
        if (from == to)
            to = to.addSecs(60);
        // A little room at both ends, so the first and last boards show whole.
        const qint64 pad = std::max<qint64>(1000, from.msecsTo(to) / 80);
        x->setRange(from.addMSecs(-pad), to.addMSecs(pad));
    }
    x->setTickCount(6);
    x->setLabelsVisible(!points.empty());  // no time to show, rather than 00:00 six times
    // A tenth of the spread is added above and below, at least 1: lo 40, hi 90 gives 35..95 before
    // wholeNumberAxis rounds it. The lower end never goes below 0.
    const int margin = std::max(1, (hi - lo) / 10);
    auto* y = wholeNumberAxis(std::max(0, lo - margin), hi + margin);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    QChart* old = currentView_->chart();
    currentView_->setChart(chart);
    delete old;
}

void StatisticsWindow::showTables()
{
    // setRowCount drops the rows beyond the new count, so a shorter list leaves no stale names.
    neverPassedTable_->setRowCount(static_cast<int>(figures_.neverPassed.size()));
    for (int i = 0; i < figures_.neverPassed.size(); ++i)
        neverPassedTable_->setItem(i, 0, new QTableWidgetItem(figures_.neverPassed[i]));
    testedAgainTable_->setRowCount(static_cast<int>(figures_.testedAgain.size()));
    for (size_t i = 0; i < figures_.testedAgain.size(); ++i) {
        const int row = static_cast<int>(i);
        testedAgainTable_->setItem(row, 0, new QTableWidgetItem(figures_.testedAgain[i].serial));
        testedAgainTable_->setItem(row, 1, new QTableWidgetItem(QString::number(figures_.testedAgain[i].tests)));
    }
}

namespace {

// The same table setup as the constructor's makeTable, plus whole-row selection for the Pareto and
// stage-time tables.
QTableWidget* figuresTable(const QStringList& headers)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    return table;
}

QTableWidgetItem* numberItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Takes a fraction: 0.125 gives "12.5 %".
QString percentText(double fraction)
{
    return QStringLiteral("%1 %").arg(100.0 * fraction, 0, 'f', 1);
}

// Milliseconds to seconds with one decimal: 12345 gives "12.3".
QString secondsText(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

}  // namespace

// Creates failuresSummary_, the Pareto views and their tables. The constructor calls this before
// its first refresh, because showTestFigures writes into all of them.
QWidget* StatisticsWindow::makeFailuresTab()
{
    auto* tab = new QWidget;
    failuresSummary_ = new QLabel;
    failuresSummary_->setObjectName(QStringLiteral("failuresSummary"));
    failuresSummary_->setWordWrap(true);
    failuresSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto makeView = [](const QString& name) {
        auto* view = new QChartView(new QChart);
        view->setObjectName(name);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(420, 250);
        return view;
    };
    stageParetoView_ = makeView(QStringLiteral("stageParetoChart"));
    functionParetoView_ = makeView(QStringLiteral("functionParetoChart"));
    stageParetoTable_ = figuresTable({QStringLiteral("Этап"), QStringLiteral("Плат"), QStringLiteral("Доля"),
                                      QStringLiteral("Накоплено"), QStringLiteral("Последнее сообщение стенда")});
    functionParetoTable_ = figuresTable({QStringLiteral("№"), QStringLiteral("Плат"), QStringLiteral("Доля"),
                                         QStringLiteral("Накоплено"), QStringLiteral("Функция")});
    // Narrow number columns leave the stretched last column, the name or message, most of the
    // width.
    for (QTableWidget* table : {stageParetoTable_, functionParetoTable_}) {
        table->setColumnWidth(0, 50);
        for (int c = 1; c < 4; ++c)
            table->setColumnWidth(c, 86);
    }
    auto* note = new QLabel(QStringLiteral("У платы может не пройти несколько функций: доли в сумме могут быть больше "
                                           "100 %. Накоплено: платы хотя бы с одной из функций до этой строки."));
    note->setObjectName(QStringLiteral("functionShareNote"));
    note->setWordWrap(true);
    auto* functionBox = new QWidget;
    auto* functionLayout = new QVBoxLayout(functionBox);
    functionLayout->setContentsMargins(0, 0, 0, 0);
    functionLayout->addWidget(chartBox(functionParetoView_), 3);
    functionLayout->addWidget(note);
    functionLayout->addWidget(functionParetoTable_, 2);
    auto* stageBox = new QWidget;
    auto* stageLayout = new QVBoxLayout(stageBox);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->addWidget(chartBox(stageParetoView_), 3);
    stageLayout->addWidget(stageParetoTable_, 2);
    auto* columns = new QHBoxLayout;
    columns->addWidget(stageBox, 1);
    columns->addWidget(functionBox, 1);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(failuresSummary_);
    layout->addLayout(columns, 1);
    return tab;
}

// Creates stageTimesSummary_, stageTimesView_ and stageTimesTable_, which showTestFigures and
// showStageTimes fill.
QWidget* StatisticsWindow::makeStageTimesTab()
{
    auto* tab = new QWidget;
    stageTimesSummary_ = new QLabel;
    stageTimesSummary_->setObjectName(QStringLiteral("stageTimesSummary"));
    stageTimesSummary_->setWordWrap(true);
    stageTimesSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stageTimesView_ = new QChartView(new QChart);
    stageTimesView_->setObjectName(QStringLiteral("stageTimesChart"));
    stageTimesView_->setRenderHint(QPainter::Antialiasing);
    stageTimesView_->setMinimumSize(420, 250);
    stageTimesTable_ = figuresTable({QStringLiteral("Этап"), QStringLiteral("Плат"), QStringLiteral("Медиана, с"),
                                     QStringLiteral("90 %, с"), QStringLiteral("Сообщение стенда")});
    stageTimesTable_->setColumnWidth(0, 50);
    for (int c = 1; c < 4; ++c)
        stageTimesTable_->setColumnWidth(c, 96);
    auto* columns = new QHBoxLayout;
    columns->addWidget(chartBox(stageTimesView_), 3);
    columns->addWidget(stageTimesTable_, 2);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(stageTimesSummary_);
    layout->addLayout(columns, 1);
    return tab;
}

void StatisticsWindow::setTestsPath(const std::string& path)
{
    testsPath_ = path;
    // Setting a path reads it at once for the current period; an empty path makes refreshTests do
    // nothing.
    refreshTests(currentQuery().period);
}

// Compares the file's size and modification time with those noted at the last read. A missing file
// counts as -1, so its later appearance is seen as a change.
bool StatisticsWindow::testsFileChanged() const
{
    if (testsPath_.empty())
        return false;
    const QFileInfo file(QString::fromStdString(testsPath_));
    const qint64 size = file.exists() ? file.size() : -1;
    const qint64 time = file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1;
    return size != testsSeenSize_ || time != testsSeenTime_;
}

void StatisticsWindow::refreshTests(const StatsPeriod& period)
{
    // With the record as the source, its runs come with its journal lines.
    if (testsPath_.empty() || recordStand())
        return;
    // A read already running makes this request a single pending rerun, done when that read
    // reports back.
    if (testsReading_) {
        testsAgain_ = true;
        return;
    }
    const QFileInfo file(QString::fromStdString(testsPath_));
    // The size and time are noted before the read, so a write during the read shows up as a change
    // on a later tick.
    testsSeenSize_ = file.exists() ? file.size() : -1;
    testsSeenTime_ = file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1;
    // A missing file is not an error: the tabs are cleared and say no runs have happened yet.
    if (!file.exists()) {
        showTestFigures({}, QStringLiteral("Файла %1 ещё нет: испытаний не было.").arg(file.fileName()));
        return;
    }
    testsReading_ = true;
    // testsReading_ was false, so the last worker has already reported; the join only waits for it
    // to exit before the thread object is reused.
    if (testsThread_.joinable())
        testsThread_.join();
    // A million runs take about a second: never on this thread.
    testsThread_ = std::thread([this, path = testsPath_, period, name = file.fileName()] {
        QString why;
        auto read = std::make_shared<std::optional<TestRunFigures>>(readTestRunFigures(path, period, &why));
        QMetaObject::invokeMethod(
            this,
            [this, read, why, name] {
                // Cleared before showing, so a rerun started from testsAgain_ below is not turned
                // away.
                testsReading_ = false;
                if (*read)
                    showTestFigures(std::move(**read), QStringLiteral("Файл %1.").arg(name));
                else
                    showTestFigures({}, QStringLiteral("Не прочитать: %1").arg(why));
                if (testsAgain_) {
                    testsAgain_ = false;
                    refreshTests(currentQuery().period);
                }
            },
            Qt::QueuedConnection);
    });
}

void StatisticsWindow::showTestFigures(TestRunFigures figures, const QString& state)
{
    // testFigures_ is stored first, because showPareto and showStageTimes read it rather than
    // their arguments.
    testFigures_ = std::move(figures);
    const TestRunFigures& f = testFigures_;
    // The failure share is notPassed over passed + notPassed. Interrupted runs are left out of it,
    // as the text explains.
    QString text = QStringLiteral("Испытаний: <b>%1</b> &nbsp; Прошли: <b>%2</b> &nbsp; Не прошли: <b>%3</b> (%4) &nbsp; "
                                  "Прерваны: <b>%5</b> (не отказ: стенд потерян или программа закрыта)")
                       .arg(f.runs()).arg(f.passed).arg(f.notPassed).arg(yieldText(f.notPassed, f.passed + f.notPassed))
                       .arg(f.interrupted);
    if (f.badLines > 0)
        text += QStringLiteral(" &nbsp; Повреждённых строк: %1").arg(f.badLines);
    // The state text can carry a file name or an error message, so it is escaped before it goes
    // into the rich-text labels.
    text += QStringLiteral("<br>%1").arg(state.toHtmlEscaped());
    failuresSummary_->setText(text);
    stageTimesSummary_->setText(QStringLiteral("Прошедшие тест платы: <b>%1</b>. Время этапа: от первого ответа стенда с ним "
                                               "до первого со следующим (стенд спрашивается раз в секунду). %2")
                                    .arg(f.passed).arg(state.toHtmlEscaped()));
    showPareto(stageParetoView_, stageParetoTable_, f.byStage, true);
    showPareto(functionParetoView_, functionParetoTable_, f.byFunction, false);
    showStageTimes();
    emit testFiguresShown();
}

void StatisticsWindow::showPareto(QChartView* view, QTableWidget* table, const std::vector<ParetoBar>& bars, bool byStage)
{
    auto* chart = new QChart;
    styleChart(chart);
    // The count in the title is the number of boards that did not pass, not the sum of the bars;
    // for functions the two can differ.
    const long long failed = testFigures_.notPassed;
    // The chart draws at most kMaxParetoBars bars, while the table below lists every bar.
    const size_t shown = std::min<size_t>(bars.size(), kMaxParetoBars);
    QString title = byStage ? QStringLiteral("Не прошли тест по последнему этапу (%1)").arg(failed)
                            : QStringLiteral("Не прошли тест по функциям (%1 плат)").arg(failed);
    if (shown < bars.size())
        title += QStringLiteral(", первые %1 из %2").arg(shown).arg(bars.size());
    chart->setTitle(title);
    auto* set = new QBarSet(QStringLiteral("Плат"));
    set->setColor(byStage ? QColor(0xe5, 0x39, 0x35) : QColor(0xfb, 0x8c, 0x00));
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("Накоплено, %"));
    QPen pen(QColor(0x1e, 0x88, 0xe5));
    pen.setWidth(3);
    line->setPen(pen);
    line->setPointsVisible(true);
    QStringList labels;
    long long top = 1;
    for (size_t i = 0; i < shown; ++i) {
        *set << bars[i].count;
        top = std::max(top, bars[i].count);
        // The cumulative line uses the right-hand 0–100 % axis, one point per drawn bar.
        line->append(static_cast<qreal>(i), 100.0 * bars[i].cumulative);
        // The stage's number, or the function's row in the table: the names are there.
        labels << (byStage ? QString::number(bars[i].stage) : QString::number(i + 1));
    }
    auto* series = new QBarSeries;
    series->setBarWidth(0.7);
    series->append(set);
    chart->addSeries(series);
    chart->addSeries(line);
    auto* x = new QBarCategoryAxis;
    x->append(labels.isEmpty() ? QStringList{QStringLiteral("нет отказов")} : labels);
    x->setTitleText(byStage ? QStringLiteral("этап") : QStringLiteral("функция (№ в таблице)"));
    auto* count = wholeNumberAxis(0, top);
    auto* percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setTickCount(6);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(count, Qt::AlignLeft);
    chart->addAxis(percent, Qt::AlignRight);
    series->attachAxis(x);
    series->attachAxis(count);
    line->attachAxis(x);
    line->attachAxis(percent);
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;

    // The table has one row per bar, with function rows numbered from 1, matching the chart's
    // category labels.
    table->setRowCount(static_cast<int>(bars.size()));
    for (size_t i = 0; i < bars.size(); ++i) {
        const ParetoBar& b = bars[i];
        const int row = static_cast<int>(i);
        table->setItem(row, 0, numberItem(byStage ? QString::number(b.stage) : QString::number(i + 1)));
        table->setItem(row, 1, numberItem(QString::number(b.count)));
        table->setItem(row, 2, numberItem(percentText(b.share)));
        table->setItem(row, 3, numberItem(percentText(b.cumulative)));
        table->setItem(row, 4, new QTableWidgetItem(b.name));
        // The tooltip holds the full name, since the stretched column can cut long texts.
        table->item(row, 4)->setToolTip(b.name);
    }
}

void StatisticsWindow::showStageTimes()
{
    const auto& times = testFigures_.stageTimes;
    auto* chart = new QChart;
    styleChart(chart);
    chart->setTitle(QStringLiteral("Время этапов прошедших плат, с (%1 плат)").arg(testFigures_.passed));
    auto* median = new QBarSet(QStringLiteral("Медиана"));
    auto* p90 = new QBarSet(QStringLiteral("90 % плат не дольше"));
    median->setColor(QColor(0x43, 0xa0, 0x47));
    p90->setColor(QColor(0xff, 0xb3, 0x00));
    QStringList labels;
    // top starts at 1000 ms, so with no stage times the axis still runs from 0 to about one
    // second.
    qint64 top = 1000;
    for (const StageTime& t : times) {
        *median << static_cast<double>(t.medianMs) / 1000.0;
        *p90 << static_cast<double>(t.p90Ms) / 1000.0;
        top = std::max(top, t.p90Ms);
        labels << QString::number(t.stage);
    }
    auto* series = new QBarSeries;
    series->append({median, p90});
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(labels.isEmpty() ? QStringList{QStringLiteral("нет данных")} : labels);
    x->setTitleText(QStringLiteral("этап"));
    auto* y = new QValueAxis;
    // The top is the longest 90 % time plus 5 % headroom, before applyNiceNumbers rounds it.
    // Example: 12400 ms gives 13.02 s.
    y->setRange(0, static_cast<double>(top) / 1000.0 * 1.05);
    y->applyNiceNumbers();
    // "%g" shows seconds without trailing zeros, since the rounded ticks may be fractional.
    y->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    QChart* old = stageTimesView_->chart();
    stageTimesView_->setChart(chart);
    delete old;

    stageTimesTable_->setRowCount(static_cast<int>(times.size()));
    for (size_t i = 0; i < times.size(); ++i) {
        const StageTime& t = times[i];
        const int row = static_cast<int>(i);
        stageTimesTable_->setItem(row, 0, numberItem(QString::number(t.stage)));
        stageTimesTable_->setItem(row, 1, numberItem(QString::number(t.runs)));
        stageTimesTable_->setItem(row, 2, numberItem(secondsText(t.medianMs)));
        stageTimesTable_->setItem(row, 3, numberItem(secondsText(t.p90Ms)));
        stageTimesTable_->setItem(row, 4, new QTableWidgetItem(t.text));
        stageTimesTable_->item(row, 4)->setToolTip(t.text);
    }
}
