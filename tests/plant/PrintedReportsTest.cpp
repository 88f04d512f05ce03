// The reports as a supervisor hands them on: printed to PDF by Chromium from
// the service's pages while two stands ship, one failing half its tests and
// one whose program was stopped for a while, and read back with pdftotext.
#include "PlantProcess.h"

#include "core/testrun/TestRun.h"
#include "record/ReportHtml.h"
#include "record/StandProgram.h"

#include <QRegularExpression>

#include <cstdio>
#include <set>

using namespace record_test;
using namespace plant_test;
using Plant = plant_test::PlantProcess;

namespace {

// A shift that began two hours ago, so the test never runs across its end.
QString ShiftStartedLately()
{
    return QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("HH:mm"));
}

long long WallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The page printed as A4 by headless Chromium, then its text as pdftotext
// lays it out; "" when either failed.
QString PrintedText(quint16 port, const QString& target, const TempDir& dir, const std::string& name)
{
    const QString pdf = QString::fromStdString(dir.file(name + ".pdf"));
    RunChromium({QStringLiteral("--no-pdf-header-footer"), QStringLiteral("--print-to-pdf=") + pdf,
                 QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)});
    QProcess t;
    t.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!t.waitForFinished(30000) || t.exitCode() != 0)
        return {};
    return QString::fromUtf8(t.readAllStandardOutput());
}

struct JournalFigures {
    long long passed = 0, failedProgramming = 0;
};

JournalFigures FiguresOf(const std::string& journal)
{
    JournalFigures f;
    for (const std::string& raw : FileLinesAsRaw(journal)) {
        const QStringList c = QString::fromStdString(raw).split(QLatin1Char(';'));
        if (c.size() < 6)
            continue;
        if (c[3] == QStringLiteral("Тестирование") && c[5] == QLatin1String("OK"))
            ++f.passed;
        else if (c[3] == QStringLiteral("Программирование") && c[5].startsWith(QStringLiteral("Ошибка")))
            ++f.failedProgramming;
    }
    return f;
}

std::vector<TestRun> RunsOf(const std::string& tests)
{
    std::vector<TestRun> out;
    for (const std::string& line : FileLinesAsText(tests)) {
        TestRun run;
        if (parseTestRunLine(line, run))
            out.push_back(run);
    }
    return out;
}

// The numbers of the first printed line that begins with the stand's name
// and holds at least count of them.
QStringList NumbersAfter(const QString& text, const QString& stand, int count, const QString& pattern)
{
    const QRegularExpression number(pattern);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(stand))
            continue;
        QStringList found;
        for (auto it = number.globalMatch(line.mid(line.indexOf(stand) + stand.size())); it.hasNext();)
            found << it.next().captured(0);
        if (found.size() >= count)
            return found;
    }
    return {};
}

double Seconds(const QString& hms)
{
    const QStringList p = hms.split(QLatin1Char(':'));
    return p.size() == 3 ? p[0].toDouble() * 3600 + p[1].toDouble() * 60 + p[2].toDouble() : -1;
}

}  // namespace

TEST(PrintedReports, TheShiftReportAndABoardsSheetAsChromiumPrintsThem)
{
    TestDatabase t;
    Stand a(t.connInfo(), "Участок-1", 31, {"--test-fail-rate", "0.5"}), b(t.connInfo(), "Участок-2", 32);
    a.Start();
    b.Start();
    auto lines = [&](const char* stand) {
        return t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {stand});
    };
    ASSERT_TRUE(WaitUntil([&] { return lines("Участок-1") >= 8 && lines("Участок-2") >= 8; }, 120000));

    // Stand 2's program stops for four seconds in the middle of the shift.
    b.Kill();
    const long long killedMs = WallMs();
    ASSERT_TRUE(WaitUntil([&] { return WallMs() >= killedMs + 4000; }, 10000));
    const long long startedMs = WallMs();
    b.Start();
    const long long atRestart = lines("Участок-2");
    ASSERT_TRUE(WaitUntil([&] { return lines("Участок-2") >= atRestart + 6; }, 120000));

    // The stands stop making boards; everything their programs wrote reaches the record.
    a.StopStand();
    b.StopStand();
    auto shipped = [&](Stand& s, const char* name) {
        return lines(name) == static_cast<long long>(s.Lines()) &&
               t.count("SELECT count(*) FROM stendzorva.test_runs WHERE stand_name = $1", {name}) == s.Runs() &&
               t.count("SELECT count(*) FROM stendzorva.stand_events WHERE stand_name = $1", {name}) ==
                   s.StateLines();
    };
    ASSERT_TRUE(WaitUntil([&] { return shipped(a, "Участок-1") && shipped(b, "Участок-2"); }, 60000));

    Plant plant({QStringLiteral("--db"), QString::fromStdString(t.connInfo()), QStringLiteral("--shifts"),
                 ShiftStartedLately(), QStringLiteral("--plant-name"), QStringLiteral("Завод «Зорва»")});
    ASSERT_TRUE(plant.port());
    TempDir out;

    const QString shift = PrintedText(plant.port(), QStringLiteral("/report/shift"), out, "shift");
    ASSERT_FALSE(shift.isEmpty());
    EXPECT_TRUE(shift.contains(QStringLiteral("Отчёт за смену")));
    EXPECT_TRUE(shift.contains(QStringLiteral("Завод «Зорва»"), Qt::CaseInsensitive));  // set in capitals
    const std::pair<Stand*, QString> stands[] = {{&a, QStringLiteral("Участок-1")}, {&b, QStringLiteral("Участок-2")}};
    std::map<QString, double> notRunning;
    for (const auto& [stand, name] : stands) {
        SCOPED_TRACE(name.toStdString());
        const JournalFigures j = FiguresOf(stand->Journal());
        long long failedRuns = 0;
        for (const TestRun& run : RunsOf(stand->dir().read("StendZorva.tests")))
            failedRuns += run.outcome == TestOutcome::NotPassed;
        // Passed, failed programmings, failed runs, then the yield.
        const QStringList counts = NumbersAfter(shift, name, 4, QStringLiteral("\\d+(,\\d)?( %)?"));
        ASSERT_GE(counts.size(), 4) << shift.toStdString();
        EXPECT_EQ(counts[0].toLongLong(), j.passed);
        EXPECT_EQ(counts[1].toLongLong(), j.failedProgramming);
        EXPECT_EQ(counts[2].toLongLong(), failedRuns);
        // Working, idle, error, no answer, port closed, not running.
        const QStringList times = NumbersAfter(shift, name, 6, QStringLiteral("\\d+:\\d\\d:\\d\\d"));
        ASSERT_EQ(times.size(), 6) << shift.toStdString();
        double total = 0;
        for (const QString& v : times)
            total += Seconds(v);
        // The shift up to now: both stands' times fill it.
        EXPECT_GT(total, 7200 - 5);
        notRunning[name] = Seconds(times[5]);
    }
    EXPECT_GT(a.Runs(), 0);
    // Both were not running from the shift's start to their first tick; stand 2
    // also for the time it was stopped. Whole seconds on paper: two roundings
    // and the restart's first tick.
    std::printf("[ figures  ] not running on paper: stand 1 %.0f s, stand 2 %.0f s; stand 2 stopped for %.3f s\n",
                notRunning[QStringLiteral("Участок-1")], notRunning[QStringLiteral("Участок-2")],
                static_cast<double>(startedMs - killedMs) / 1000.0);
    EXPECT_NEAR(notRunning[QStringLiteral("Участок-2")] - notRunning[QStringLiteral("Участок-1")],
                static_cast<double>(startedMs - killedMs) / 1000.0, 2.0);

    // A board of stand 1's: the sheet's runs are those of its tests file.
    const std::vector<TestRun> runs = RunsOf(a.dir().read("StendZorva.tests"));
    ASSERT_FALSE(runs.empty());
    const QString serial = runs.back().serial;
    std::set<QString> starts;
    for (const TestRun& run : runs)
        if (run.serial == serial)
            starts.insert(reportTimeText(run.start.toLocalTime()));
    const QString sheet = PrintedText(plant.port(), QStringLiteral("/report/board?sn=") + serial, out, "board");
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_TRUE(sheet.contains(serial));
    const qsizetype from = sheet.indexOf(QStringLiteral("Проверки"));
    const qsizetype to = sheet.indexOf(QStringLiteral("Прошивка"), from);
    ASSERT_GT(from, 0);
    const QString runsPart = sheet.mid(from, to > from ? to - from : -1);
    std::set<QString> printed;
    static const QRegularExpression time(QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d"));
    // Each run's row begins with its stand and its start.
    for (const QString& line : runsPart.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QStringLiteral("Участок-1")))
            if (const auto m = time.match(line); m.hasMatch())
                printed.insert(m.captured(0));
    EXPECT_EQ(printed, starts) << runsPart.toStdString();

    // A serial never seen: 404 and a short text.
    const HttpReply missing = HttpGet(plant.port(), "/report/board?sn=99-99999");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(QString::fromUtf8(missing.body).contains(QStringLiteral("99-99999")));
}
