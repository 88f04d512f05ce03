// The record in the windows: the status bar's "База: ...", the journal
// window's search on all stands, the serial range window's warning; and
// nothing of it without a configured database.
#include "RecordTestSupport.h"
#include "TestRunRows.h"

#include "../app/AppFixture.h"
#include "core/platform/Cp1251.h"
#include "record/JournalShipping.h"
#include "record/RecordSchema.h"
#include "ui/JournalWindow.h"
#include "ui/RecordViews.h"
#include "ui/SerialRangeDialog.h"
#include "ui/StatisticsWindow.h"
#include "core/journal/JournalGrid.h"

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QStatusBar>

using namespace record_test;

TEST(RecordWindows, WithoutDatabaseNothingShows)
{
    AppFixture app;
    app.data.write("StendZorva.ini", "[SETUP]\r\nComPort=0\r\n");
    app.data.write("StendZorva.log", JournalLines(0, 3));
    MainWindow& w = app.Open();
    EXPECT_EQ(w.record(), nullptr);
    EXPECT_EQ(w.recordState(), nullptr);
    EXPECT_EQ(w.statusBar()->findChild<QLabel*>(QStringLiteral("RecordState")), nullptr);
    EXPECT_EQ(w.journalWindow()->recordFindAction, nullptr);
    EXPECT_EQ(w.journalWindow()->popupMenu->actions().size(), 7);
    app.Close();
    EXPECT_TRUE(app.data.read(kRecordCursorFileName).empty());
}

TEST(RecordWindows, StatusBarFindOnAllStandsAndRangeWarning)
{
    TestDatabase t;
    AppFixture app;
    app.data.write("StendZorva.ini", "[SETUP]\r\nComPort=0\r\n[Record]\r\nConnection=" + t.connInfo() +
                                         "\r\nStandName=" + toCp1251(QStringLiteral("окно")) + "\r\n");
    app.data.write("StendZorva.log", JournalLines(0, 40));
    MainWindow& w = app.Open();
    ASSERT_NE(w.recordState(), nullptr);
    std::vector<QString> menu;
    for (QAction* a : w.journalWindow()->popupMenu->actions())
        menu.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (std::vector<QString>{"Открыть файл журнала...", "Найти...", "Найти номер на всех стендах...", "-",
                                          "Напечатать этикетку", "Статистика", "-", "Экспорт в Microsoft Excel"}));
    ASSERT_TRUE(WaitUntil([&] { return w.recordState()->text() == QStringLiteral("База: OK"); }, 30000))
        << w.recordState()->text().toStdString();
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = 'окно'"), 40);

    // Another stand recorded 24-00100..24-00109.
    JournalLineBatch other;
    other.bytes = JournalLines(100, 10);
    for (size_t at = 0, nl; (nl = other.bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        other.ends.push_back(static_cast<uint32_t>(nl + 1));
    ASSERT_EQ(shipBatch(t.db(), {"другой", "pc-2", "j"}, 0, other).outcome, ShipResult::Shipped);

    RecordFindDialog* found = w.journalWindow()->findOnAllStands(QStringLiteral("24-00105"));
    QSignalSpy answered(found, &RecordFindDialog::answered);
    ASSERT_TRUE(WaitUntil([&] { return answered.count() == 1; }, 30000));
    ASSERT_EQ(found->table->rowCount(), 1);
    EXPECT_EQ(found->table->item(0, 0)->text(), QStringLiteral("другой"));
    EXPECT_EQ(found->table->item(0, 1)->text(), QStringLiteral("01.03.2024"));
    found->close();

    struct Range {
        const char *start, *last;
        bool warned;
    };
    const Range ranges[] = {
        {"00050", "00099", false},  // own serials only (0..39) and none of the other's
        {"00090", "00100", true},
        {"00109", "00200", true},
        {"00110", "00200", false},
    };
    // Owned here, gone before the main window that is its parent.
    auto owned = std::make_unique<SerialRangeDialog>(&w);
    SerialRangeDialog& dialog = *owned;
    dialog.setTexts({QStringLiteral("24"), QStringLiteral("00000"), QStringLiteral("24"), QStringLiteral("00039"),
                     QStringLiteral("0")});
    QLabel* warning = watchSerialRangeOverlap(dialog, t.connInfo(), QStringLiteral("окно"));
    for (const Range& r : ranges) {
        dialog.startNumberEdit->setText(QString::fromLatin1(r.start));
        dialog.lastNumberEdit->setText(QString::fromLatin1(r.last));
        // Each change asks again; the last answer counts.
        ASSERT_TRUE(WaitUntil([&] { return warning->isVisibleTo(&dialog) == r.warned; }, 30000)) << r.start;
        if (r.warned) {
            EXPECT_TRUE(warning->text().contains(QStringLiteral("другой"))) << r.start;
        }
    }
    owned.reset();
    // No query thread may outlive the test program.
    EXPECT_TRUE(WaitUntil([] { return recordQueriesInFlight() == 0; }, 30000));
    app.Close();
}

namespace {

void ShipLines(TestDatabase& t, const std::string& stand, int from, int count)
{
    JournalLineBatch batch;
    batch.bytes = JournalLines(from, count);
    for (size_t at = 0, nl; (nl = batch.bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        batch.ends.push_back(static_cast<uint32_t>(nl + 1));
    ASSERT_EQ(shipBatch(t.db(), {stand, "pc", "j"}, 0, batch).outcome, ShipResult::Shipped);
}

}  // namespace

// The statistics window counts one stand's or all stands' lines of the
// record as it counts a journal file.
TEST(RecordWindows, StatisticsOfOneStandOrAllStandsFromTheRecord)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // Line i: programming, test, repeat by i % 3; "Ошибка 3" when i % 17 == 0.
    ShipLines(t, "первый", 0, 9);     // tests 1 4 7; failed 0; programmed 3 6; repeats 2 5 8
    ShipLines(t, "другой", 100, 10);  // tests 100 103 106 109; failed 102; programmed 105 108; repeats 101 104 107

    JournalGrid grid;
    StatisticsWindow window(grid, defaultShiftStarts(), t.connInfo());
    window.setPeriod(StatisticsWindow::WholeJournal);
    QComboBox* source = window.sourceBox();
    ASSERT_TRUE(WaitUntil([&] { return source->count() == 4; }, 30000)) << source->count();
    QSignalSpy shown(&window, &StatisticsWindow::figuresShown);
    struct Case {
        QString item;
        long long lines, passed, failed, programmed;  // programmed: again included
    };
    const Case cases[] = {
        {QStringLiteral("Стенд «другой»"), 10, 4, 1, 5},
        {QStringLiteral("Стенд «первый»"), 9, 3, 1, 5},
        {QStringLiteral("Все стенды (база)"), 19, 7, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        const int before = static_cast<int>(shown.count());
        source->setCurrentIndex(source->findText(c.item));
        ASSERT_TRUE(WaitUntil([&] { return shown.count() > before && !window.isCounting(); }, 30000))
            << window.sourceState()->text().toStdString();
        const ProductionFigures& f = window.figures();
        EXPECT_EQ(f.lines, c.lines);
        EXPECT_EQ(f.passed, c.passed);
        EXPECT_EQ(f.failedProgramming, c.failed);
        EXPECT_EQ(f.programmed + f.reprogrammed, c.programmed);
        EXPECT_TRUE(window.sourceState()->text().startsWith(QStringLiteral("База: %1 строк").arg(c.lines)))
            << window.sourceState()->text().toStdString();
    }
    // The period bounds the lines in the database too.
    const int before = static_cast<int>(shown.count());
    window.setPeriod(StatisticsWindow::RangePeriod);
    window.setRange(QDate(2024, 3, 2), QDate(2024, 3, 3));
    ASSERT_TRUE(WaitUntil([&] { return shown.count() > before && !window.isCounting(); }, 30000));
    EXPECT_EQ(window.figures().lines, 0);
    window.setRange(QDate(2024, 3, 1), QDate(2024, 3, 1));
    ASSERT_TRUE(WaitUntil([&] { return window.figures().lines == 19 && !window.isCounting(); }, 30000));

    // A record out of reach: the state says so and this stand's journal still counts.
    StatisticsWindow away(grid, defaultShiftStarts(), "dbname=" + t.name() + "_gone connect_timeout=2");
    ASSERT_TRUE(WaitUntil([&] { return away.sourceState()->text() == QStringLiteral("База: нет связи"); }, 30000));
    EXPECT_EQ(away.sourceBox()->count(), 2);
    away.sourceBox()->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return !away.isCounting(); }, 30000));
    EXPECT_TRUE(away.sourceState()->text().startsWith(QStringLiteral("База: "))) << away.sourceState()->text().toStdString();
    EXPECT_FALSE(away.sourceState()->text().contains(QStringLiteral("строк")));
    away.sourceBox()->setCurrentIndex(0);
    EXPECT_EQ(away.figures().lines, 0);
    EXPECT_TRUE(WaitUntil([] { return recordQueriesInFlight() == 0; }, 30000));
}

// The failures and stage times tabs follow the source: from the record, the
// runs of all stands that day, as counted by hand from TestRunRows.h's
// fixture (the refused row and the one of an unknown outcome are no runs).
//   Not passed: A 08:02 {Батарея} at 2, A 08:07 {} at 2, A 07:30 {Клапан} at 1,
//   B 08:04 {Клапан, Батарея, Давление} at 3, B 08:05 {Клапан} at 2.
//   Stage 2: 3 (60 %), stage 1: 1 (80 %), stage 3: 1 (100 %).
//   Клапан 3 (60 %), Батарея 2 (cumulative 80 %: 08:02 is new), Давление 1 (80 %).
//   Passed stage times (s) with 20:00's 9, 10, 10: stage 1: 1 1 2 3 9, stage 2:
//   0.5 1 3 3 10, stage 3: 1 2 4 6 10 -> median and p90 by nearest rank.
TEST(RecordWindows, FailuresAndStageTimesFromTheRecord)
{
    TestDatabase t;
    InsertFixture(t);
    ShipLines(t, "A", 0, 3);
    JournalGrid grid;
    QTemporaryDir dir;
    StatisticsWindow window(grid, defaultShiftStarts(), t.connInfo());
    window.setTestsPath(dir.filePath(QStringLiteral("StendZorva.tests")).toStdString());
    window.setPeriod(StatisticsWindow::RangePeriod);
    window.setRange(QDate(2024, 3, 1), QDate(2024, 3, 1));
    QComboBox* source = window.sourceBox();
    ASSERT_TRUE(WaitUntil([&] { return source->count() > 2; }, 30000)) << source->count();
    QSignalSpy shown(&window, &StatisticsWindow::testFiguresShown);
    source->setCurrentIndex(source->findText(QStringLiteral("Все стенды (база)")));
    ASSERT_TRUE(WaitUntil([&] { return shown.count() > 0 && !window.isCounting(); }, 30000))
        << window.sourceState()->text().toStdString();
    const TestRunFigures& f = window.testFigures();
    EXPECT_EQ(f.passed, 7);
    EXPECT_EQ(f.notPassed, 5);
    EXPECT_EQ(f.interrupted, 1);
    auto bars = [](const std::vector<ParetoBar>& v) {
        std::vector<std::tuple<int, QString, long long, double>> out;
        for (const ParetoBar& b : v)
            out.emplace_back(b.stage, b.stage >= 0 ? QString() : b.name, b.count, std::round(b.cumulative * 100));
        return out;
    };
    using Bars = std::vector<std::tuple<int, QString, long long, double>>;
    EXPECT_EQ(bars(f.byStage), (Bars{{2, {}, 3, 60}, {1, {}, 1, 80}, {3, {}, 1, 100}}));
    EXPECT_EQ(bars(f.byFunction), (Bars{{-1, QStringLiteral("Клапан"), 3, 60},
                                        {-1, QStringLiteral("Батарея"), 2, 80},
                                        {-1, QStringLiteral("Давление"), 1, 80}}));
    EXPECT_EQ(f.failedWithoutFunction, 1);
    std::vector<std::tuple<int, long long, qint64, qint64>> times;
    for (const StageTime& s : f.stageTimes)
        times.emplace_back(s.stage, s.runs, s.medianMs, s.p90Ms);
    EXPECT_EQ(times, (std::vector<std::tuple<int, long long, qint64, qint64>>{
                         {1, 5, 2000, 9000}, {2, 5, 3000, 10000}, {3, 5, 4000, 10000}}));

    // Back to this stand, which has no tests file yet: the record's runs go.
    const int before = static_cast<int>(shown.count());
    source->setCurrentIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return shown.count() > before; }, 30000));
    EXPECT_EQ(window.testFigures().runs(), 0);
}

// A query a window started that still waits on the server when the program
// ends is cut short and its thread waited for: none outlives the application
// (the program's end is the test program again, see main.cpp).
TEST(RecordWindows, QueriesEndWithTheApplication)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // The find on all stands waits for this lock (up to its statement time-out).
    ASSERT_TRUE(t.query("BEGIN").ok);
    ASSERT_TRUE(t.query("LOCK TABLE stendzorva.journal_lines").ok);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVA_OFF_THREAD_CHILD"), QString::fromStdString(t.connInfo()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const long long started = NowMs();
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {});
    const bool finished = child.waitForFinished(30000);
    t.query("ROLLBACK");
    ASSERT_TRUE(finished);
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("outlived the application: 0"))) << out.toStdString();
    EXPECT_LT(NowMs() - started, 10000);
}
