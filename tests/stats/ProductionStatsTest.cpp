// Production figures against a journal counted by hand and against a
// production run of stand-sim whose events log is the truth.
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"
#include "core/stats/FiguresReport.h"
#include "core/stats/ProductionStats.h"
#include "core/store/IniFile.h"
#include "core/store/Settings.h"
#include "SimProcess.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Each line is encoded to CP1251 and ends in CRLF, as the journal file stores it; garbage and
// blank lines go into the grid unchanged.
JournalGrid GridOf(const std::vector<std::string>& lines)
{
    JournalGrid grid;
    for (const std::string& l : lines)
        grid.appendLine(toCp1251(QString::fromStdString(l)) + "\r\n");
    return grid;
}

// Two days, the night shift crossing midnight. Serials:
//  A 17-00001 programmed 07:50 (night shift of the 4th), passed 08:10 and again 20:30
//  B 17-00002 failed, reprogrammed, passed 08:40            (not first pass)
//  C 17-00003 programmed, passed 09:05                      (first pass)
//  D 17-00004 failed at 09:20, never passed                 (a board, not first pass)
//  E 17-00005 programmed 21:00, never tested                (in progress: no board)
//  F 17-00006 programmed 23:50, passed 00:10 next day       (first pass, night shift)
const std::vector<std::string> kJournal = {
    "05.03.2017;07:50:00;17-00001;Программирование;3000;OK;3;",
    "05.03.2017;08:10:00;17-00001;Тестирование;150;OK;3;",
    "05.03.2017;08:20:00;17-00002;Программирование;3000;Ошибка 7;3;",
    "05.03.2017;08:25:00;17-00002;Повтор програм.;3000;OK;3;",
    "05.03.2017;08:40:00;17-00002;Тестирование;160;OK;4;",
    "05.03.2017;09:00:00;17-00003;Программирование;3000;OK;3;",
    "05.03.2017;09:05:00;17-00003;Тестирование;140;OK;3;",
    "05.03.2017;09:20:00;17-00004;Программирование;3000;Ошибка 2;3;",
    "garbage",
    "",
    "32.03.2017;09:30:00;17-00009;Тестирование;100;OK;3;",
    "05.03.2017;09:31;17-00009;Тестирование;100;OK;3;",
    "05.03.2017;09:32:00;17-00009;Калибровка;100;OK;3;",
    "05.03.2017;09:33:00;17-00009;Тестирование",
    "05.03.2017;20:30:00;17-00001;Тестирование;155;OK;3;",
    "05.03.2017;21:00:00;17-00005;Программирование;3000;OK;3;",
    "05/03/2017;23:50:00;17-00006;Программирование;3000;OK;3;",
    "06.03.2017;00:10:00;17-00006;Тестирование;ток;OK;3;",
};

// One expected group, with its start written to the minute as journalTimeText prints it.
struct GroupRow {
    const char* start;
    long long programmed, failed, passed, boards, firstPass;
};

void ExpectGroups(const ProductionFigures& f, StatsGrouping by, const std::vector<GroupRow>& rows)
{
    // Counts are asserted first, so rows are only indexed when both lists have the same length.
    ASSERT_EQ(f.groups.size(), rows.size()) << groupingName(by).toStdString();
    for (size_t i = 0; i < rows.size(); ++i) {
        const StatsGroup& g = f.groups[i];
        const GroupRow& r = rows[i];
        SCOPED_TRACE(r.start);
        EXPECT_EQ(journalTimeText(g.start, TimeText::Minutes), QString::fromUtf8(r.start));
        EXPECT_EQ(g.programmed, r.programmed);
        EXPECT_EQ(g.failed, r.failed);
        EXPECT_EQ(g.passed, r.passed);
        EXPECT_EQ(g.boards, r.boards);
        EXPECT_EQ(g.firstPass, r.firstPass);
    }
}

}  // namespace

TEST(ProductionFigures, HandCountedJournalInTotal)
{
    const JournalGrid grid = GridOf(kJournal);
    const ProductionFigures f = computeFigures(grid, StatsQuery{});
    // All 18 lines count, including garbage and the blank one.
    EXPECT_EQ(f.lines, 18);
    // Programming OK of A, C, E and F; F's slash date is accepted. B's repeat is counted
    // separately, and B's and D's failures are not programming.
    EXPECT_EQ(f.programmed, 4);
    EXPECT_EQ(f.reprogrammed, 1);
    EXPECT_EQ(f.failedProgramming, 2);
    // A twice, B, C, and F, whose current is not a number.
    EXPECT_EQ(f.passed, 5);
    EXPECT_EQ(f.other, 6);  // garbage, blank, bad date, short time, unknown action, cut line
    // A, B, C and F: A's two passes are one serial.
    EXPECT_EQ(f.distinctPassed, 4);
    EXPECT_EQ(f.boards, 5);     // A B C F passed, D failed and never passed
    EXPECT_EQ(f.firstPass, 3);  // A C F
    // The first-pass yield is first passes over boards: 3 / 5 = 0.6.
    EXPECT_DOUBLE_EQ(f.firstPassYield(), 0.6);
    EXPECT_EQ(journalTimeText(*f.first, TimeText::Seconds), QStringLiteral("05.03.2017 07:50:00"));
    EXPECT_EQ(journalTimeText(*f.last, TimeText::Seconds), QStringLiteral("06.03.2017 00:10:00"));
    EXPECT_EQ(f.failuresByResult, (std::map<QString, long long>{{QStringLiteral("Ошибка 2"), 1}, {QStringLiteral("Ошибка 7"), 1}}));
    // Keyed by the last column: B passed on stand 4, the other four passes on stand 3.
    EXPECT_EQ(f.passedByStand, (std::map<QString, long long>{{QStringLiteral("3"), 4}, {QStringLiteral("4"), 1}}));
    // E is listed although it is no board, because it never passed; the list is in serial order.
    EXPECT_EQ(f.neverPassed, (QStringList{QStringLiteral("17-00004"), QStringLiteral("17-00005")}));
    ASSERT_EQ(f.testedAgain.size(), 1u);
    EXPECT_EQ(f.testedAgain[0].serial, QStringLiteral("17-00001"));
    EXPECT_EQ(f.testedAgain[0].tests, 2);

    // A passed line whose current is not a number counts, but draws no point.
    ASSERT_EQ(f.currents.size(), 4u);
    // Points keep journal order, 150 160 140 155, not sorted order.
    EXPECT_EQ(f.currents[0].microamps, 150);
    EXPECT_EQ(f.currents[3].microamps, 155);
    EXPECT_EQ(journalTimeText(f.currents[3].when, TimeText::Seconds), QStringLiteral("05.03.2017 20:30:00"));
    // 140 150 155 160: median between the middle two, 5th and 95th interpolated.
    EXPECT_EQ(f.current.count, 4);
    EXPECT_EQ(f.current.min, 140);
    EXPECT_EQ(f.current.max, 160);
    // The rank is p/100 × (n − 1), interpolated: 0.5 × 3 = 1.5 gives 150 + 0.5 × 5; p5 gives 0.15
    // → 140 + 1.5; p95 gives 2.85 → 155 + 0.85 × 5.
    EXPECT_DOUBLE_EQ(f.current.median, 152.5);
    EXPECT_DOUBLE_EQ(f.current.p5, 141.5);
    EXPECT_DOUBLE_EQ(f.current.p95, 159.25);
}

// A board is first pass when it passes with no repeat or failure before its first pass; what
// follows the first pass does not change it, as PTRT shows.
TEST(ProductionFigures, FirstPassFollowsEachBoardsHistory)
{
    // One board each; P programmed, R "Повтор програм.", F failed programming, T passed.
    struct Case {
        const char* name;
        const char* history;
        long long firstPass;
    };
    const Case cases[] = {
        {"programmed, passed", "PT", 1},
        {"programmed, programmed again, passed", "PRT", 0},
        {"programmed again only, passed", "RT", 0},
        {"failed, programmed again, passed", "FRT", 0},
        {"passed, then programmed again and passed", "PTRT", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        int minute = 0;
        for (const char* step = c.history; *step; ++step) {
            const std::string action = *step == 'T' ? "Тестирование" : *step == 'R' ? "Повтор програм." : "Программирование";
            const std::string result = *step == 'F' ? "Ошибка 7" : "OK";
            char time[16];
            std::snprintf(time, sizeof time, "08:%02d:00", minute++);
            // Minutes rise by one per step, so events sort in history order; programming lines
            // carry the same 150 and stand 3.
            lines.push_back("05.03.2017;" + std::string(time) + ";17-00031;" + action + ";150;" + result + ";3;");
        }
        const ProductionFigures f = computeFigures(GridOf(lines), StatsQuery{});
        EXPECT_EQ(f.boards, 1);
        EXPECT_EQ(f.firstPass, c.firstPass);
    }
}

// A board is counted in the group of the event that settles it: its first pass, or a failure.
TEST(ProductionFigures, HandCountedJournalPerHourShiftAndDay)
{
    const JournalGrid grid = GridOf(kJournal);
    StatsQuery q;
    q.grouping = StatsGrouping::Hour;
    // A group's programmed count includes repeats: 08:00's 1 is B's repeat. 09:00 holds C's pass
    // and D's failure as two boards.
    ExpectGroups(computeFigures(grid, q), q.grouping,
                 {{"05.03.2017 07:00", 1, 0, 0, 0, 0},
                  {"05.03.2017 08:00", 1, 1, 2, 2, 1},
                  {"05.03.2017 09:00", 1, 1, 1, 2, 1},  // D's failure finishes it as a board
                  {"05.03.2017 20:00", 0, 0, 1, 0, 0},  // A again: no new board
                  {"05.03.2017 21:00", 1, 0, 0, 0, 0},
                  {"05.03.2017 23:00", 1, 0, 0, 0, 0},
                  {"06.03.2017 00:00", 0, 0, 1, 1, 1}});
    q.grouping = StatsGrouping::Shift;
    // Default shifts start at 08:00 and 20:00: A's 07:50 programming belongs to the night shift
    // begun on the 4th, and F's 00:10 pass to the night shift of the 5th.
    ExpectGroups(computeFigures(grid, q), q.grouping,
                 {{"04.03.2017 20:00", 1, 0, 0, 0, 0},
                  {"05.03.2017 08:00", 2, 2, 3, 4, 2},
                  {"05.03.2017 20:00", 2, 0, 2, 1, 1}});
    q.grouping = StatsGrouping::Day;
    // The 5th has A and C first pass out of A, B, C and D; F's pass falls on the 6th.
    ExpectGroups(computeFigures(grid, q), q.grouping,
                 {{"05.03.2017 00:00", 5, 2, 4, 4, 2}, {"06.03.2017 00:00", 0, 0, 1, 1, 1}});
    // Three shifts a day, as a setting gives them.
    q.grouping = StatsGrouping::Shift;
    // Starts may be unsorted and spaced; 22:00 to 06:00 then holds F's programming and pass across
    // midnight.
    q.shifts = *parseShiftStarts(QStringLiteral("22:00, 06:00,14:00"));
    ExpectGroups(computeFigures(grid, q), q.grouping,
                 {{"05.03.2017 06:00", 3, 2, 3, 4, 2},
                  {"05.03.2017 14:00", 1, 0, 1, 0, 0},
                  {"05.03.2017 22:00", 1, 0, 1, 1, 1}});
}

TEST(ProductionFigures, PeriodsCountOnlyTheirLines)
{
    const JournalGrid grid = GridOf(kJournal);
    const JournalTime morning = journalTimeOf(2017, 3, 5, 9, 10);
    const JournalTime night = journalTimeOf(2017, 3, 6, 0, 5);
    const ShiftStarts shifts = defaultShiftStarts();
    // Dated lines of no known kind belong to their period as other lines;
    // undated ones to none. A board's history starts with the period.
    struct Case {
        const char* name;
        StatsPeriod period;
        long long lines, other, programmed, passed, failed, boards;
        QStringList neverPassed;
    };
    const Case cases[] = {
        {"day shift of the 5th", thisShift(morning, shifts), 9, 2, 2, 3, 2, 4, {"17-00004"}},
        {"night shift into the 6th", thisShift(night, shifts), 4, 0, 2, 2, 0, 2, {"17-00005"}},
        {"the 5th", today(morning), 13, 2, 5, 4, 2, 4, {"17-00004", "17-00005", "17-00006"}},
        {"the 6th", today(night), 1, 0, 0, 1, 0, 1, {}},
        {"5th to 6th", dateRange(morning, night), 14, 2, 5, 5, 2, 5, {"17-00004", "17-00005"}},
        {"a day without lines", today(journalTimeOf(2017, 3, 7)), 0, 0, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatsQuery q;
        q.period = c.period;
        const ProductionFigures f = computeFigures(grid, q);
        EXPECT_EQ(f.lines, c.lines);
        EXPECT_EQ(f.other, c.other);
        EXPECT_EQ(f.programmed + f.reprogrammed, c.programmed);
        EXPECT_EQ(f.passed, c.passed);
        EXPECT_EQ(f.failedProgramming, c.failed);
        EXPECT_EQ(f.boards, c.boards);
        EXPECT_EQ(f.neverPassed, c.neverPassed);
    }
}

TEST(ProductionFigures, TimesShiftsAndOptionsAsWritten)
{
    struct DateCase {
        const char* date;
        const char* time;
        bool valid;
    };
    // The date may use dots or slashes and the time colons or dots; leap days, month and hour
    // ranges, two-digit fields and one separator throughout are all enforced.
    for (const DateCase& c : std::initializer_list<DateCase>{
             {"05.03.2017", "14:07:09", true}, {"05/03/2017", "14.07.09", true}, {"29.02.2016", "00:00:00", true},
             {"29.02.2017", "00:00:00", false}, {"05.13.2017", "14:07:09", false}, {"05.03.2017", "24:00:00", false},
             {"05.03.2017", "14:60:00", false}, {"5.3.2017", "14:07:09", false}, {"05.03-2017", "14:07:09", false},
             {"05 03 2017", "14:07:09", false}, {"", "", false}, {"ab.cd.efgh", "14:07:09", false}}) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        const auto t = parseJournalDateTime(c.date, c.time);
        EXPECT_EQ(t.has_value(), c.valid);
        // Only dotted dates round-trip as text; slash dates print with dots, and invalid ones give
        // no time.
        if (t && c.date[2] == '.') {
            EXPECT_EQ(journalTimeText(*t, TimeText::Seconds), QString::fromUtf8(c.date) + ' ' + c.time);
        }
    }

    // Shift boundaries: a night shift from 20:00 to 08:00 of the next day.
    const ShiftStarts shifts = defaultShiftStarts();
    struct ShiftCase {
        JournalTime at;
        const char* start;
        const char* next;
    };
    // A shift crossing midnight belongs to the day it starts: 07:59:59 falls in the previous day's
    // 20:00 shift, across a year end and before 1970 alike.
    for (const ShiftCase& c : std::initializer_list<ShiftCase>{
             {journalTimeOf(2017, 3, 5, 7, 59, 59), "04.03.2017 20:00", "05.03.2017 08:00"},
             {journalTimeOf(2017, 3, 5, 8, 0), "05.03.2017 08:00", "05.03.2017 20:00"},
             {journalTimeOf(2017, 3, 5, 23, 0), "05.03.2017 20:00", "06.03.2017 08:00"},
             {journalTimeOf(2017, 1, 1, 0, 0), "31.12.2016 20:00", "01.01.2017 08:00"},
             {journalTimeOf(1969, 12, 31, 21, 0), "31.12.1969 20:00", "01.01.1970 08:00"}}) {
        const JournalTime start = groupStart(c.at, StatsGrouping::Shift, shifts);
        EXPECT_EQ(journalTimeText(start, TimeText::Minutes), QString::fromUtf8(c.start));
        EXPECT_EQ(journalTimeText(nextGroupStart(start, StatsGrouping::Shift, shifts), TimeText::Minutes), QString::fromUtf8(c.next));
    }

    // 8:00 is 480 minutes and 20:00 is 1200; a one-digit hour is accepted, and the starts are
    // sorted.
    EXPECT_EQ(parseShiftStarts(QStringLiteral("20:00,8:00")), (ShiftStarts{480, 1200}));
    EXPECT_EQ(shiftStartsText({480, 1200}), QStringLiteral("08:00,20:00"));
    // Empty text, an hour past 23, a non-time entry, and an hour without minutes are all rejected.
    for (const char* bad : {"", "25:00", "08:00,x", "8"})
        EXPECT_FALSE(parseShiftStarts(QString::fromUtf8(bad))) << bad;

    // At 21:30 on the 5th, "shift" means the night shift from 20:00.
    const JournalTime now = journalTimeOf(2017, 3, 5, 21, 30);
    struct SinceCase {
        const char* text;
        std::optional<JournalTime> from;
    };
    for (const SinceCase& c : std::initializer_list<SinceCase>{
             {"shift", journalTimeOf(2017, 3, 5, 20, 0)},
             {"today", journalTimeOf(2017, 3, 5)},
             {"01.03.2017", journalTimeOf(2017, 3, 1)},
             {"2017-03-01 12:30", journalTimeOf(2017, 3, 1, 12, 30)},
             {"yesterday", std::nullopt},
             {"31.02.2017", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        const auto p = parseSince(QString::fromUtf8(c.text), now, shifts);
        ASSERT_EQ(p.has_value(), c.from.has_value());
        if (p) {
            EXPECT_EQ(p->from, c.from);
            // A since gives a start only, and the period stays open at its end.
            EXPECT_FALSE(p->to);
        }
    }
    EXPECT_EQ(parseGrouping(QStringLiteral("shift")), StatsGrouping::Shift);
    EXPECT_FALSE(parseGrouping(QStringLiteral("week")));
}

TEST(ProductionFigures, PercentilesAndHistogram)
{
    // With no values the result is 0, and a single value is every percentile.
    EXPECT_EQ(percentile({}, 50), 0);
    EXPECT_EQ(percentile({7}, 5), 7);
    const std::vector<int> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_DOUBLE_EQ(percentile(ten, 50), 5.5);
    EXPECT_DOUBLE_EQ(percentile(ten, 5), 1.45);
    EXPECT_DOUBLE_EQ(percentile(ten, 95), 9.55);
    EXPECT_DOUBLE_EQ(percentile(ten, 100), 10);

    std::vector<CurrentPoint> points;
    for (int ua : {100, 101, 105, 109, 110, 119})
        points.push_back({0, ua});
    // 100 to 119 spans 20 µA, so 119 falls in the last bin: 100 101 | 105 109 | 110 | 119.
    const auto bins = makeHistogram(points, 4);  // 20 µA over 4 bins: 5 µA each
    ASSERT_EQ(bins.size(), 4u);
    const long long counts[] = {2, 2, 1, 1};
    long long total = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
        EXPECT_EQ(bins[i].from, 100 + 5 * static_cast<int>(i));
        EXPECT_EQ(bins[i].to - bins[i].from, 5);
        EXPECT_EQ(bins[i].count, counts[i]) << i;
        total += bins[i].count;
    }
    EXPECT_EQ(total, 6);
    // One value gives a single bin; no points give no bins.
    EXPECT_EQ(makeHistogram({{0, 42}}, 10).size(), 1u);
    EXPECT_TRUE(makeHistogram({}, 10).empty());
}

TEST(ProductionFigures, ShiftsAreASectionOfTheirOwn)
{
    TempDir dir;
    dir.write("old.ini", "[SETUP]\r\nComPort=2\r\n");
    {
        IniFile ini(dir.file("old.ini"));
        // An ini without a [Stats] section gives the default shifts, and its [SETUP] values are
        // still read.
        EXPECT_EQ(readShiftStarts(ini), defaultShiftStarts());
        EXPECT_EQ(readProgramSettings(ini).comPort, 2);
        writeShiftStarts(ini, {6 * 60, 14 * 60, 22 * 60});
    }
    const std::string saved = dir.read("old.ini");
    EXPECT_NE(saved.find("[Stats]"), std::string::npos);
    EXPECT_NE(saved.find("Shifts=06:00,14:00,22:00"), std::string::npos);
    IniFile again(dir.file("old.ini"));
    EXPECT_EQ(readShiftStarts(again), (ShiftStarts{360, 840, 1320}));
    EXPECT_EQ(readProgramSettings(again).comPort, 2);

    dir.write("bad.ini", "[Stats]\r\nShifts=morning\r\n");
    // An unparsable Shifts value falls back to the defaults.
    EXPECT_EQ(readShiftStarts(IniFile(dir.file("bad.ini"))), defaultShiftStarts());
}

TEST(ProductionFigures, CommandLineGivesTheSameFigures)
{
    TempDir dir;
    std::string bytes;
    for (const std::string& l : kJournal)
        bytes += toCp1251(QString::fromStdString(l)) + "\r\n";
    dir.write("j.log", bytes);
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH),
            {"journal", "stats", QString::fromStdString(dir.file("j.log")), "--by", "shift", "--since", "05.03.2017 08:00", "--json",
             "--data-dir", QString::fromStdString(dir.path())});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject s = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(s[QStringLiteral("by")].toString(), QStringLiteral("shift"));
    EXPECT_EQ(s[QStringLiteral("passed")].toInt(), 5);
    // C, E and F; B's repeat is counted apart from first programming.
    EXPECT_EQ(s[QStringLiteral("programmed")].toInt(), 3);  // A's programming at 07:50 is before
    EXPECT_EQ(s[QStringLiteral("boards")].toInt(), 5);
    EXPECT_EQ(s[QStringLiteral("firstPass")].toInt(), 3);
    const QJsonArray groups = s[QStringLiteral("groups")].toArray();
    // The day shift from 08:00 and the night shift from 20:00 of the 5th.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].toObject()[QStringLiteral("start")].toString(), QStringLiteral("05.03.2017 08:00"));
    EXPECT_EQ(groups[0].toObject()[QStringLiteral("failed")].toInt(), 2);
    // The night shift's only board is F, and F passed first time.
    EXPECT_DOUBLE_EQ(groups[1].toObject()[QStringLiteral("firstPassYield")].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(s[QStringLiteral("current")].toObject()[QStringLiteral("median")].toDouble(), 152.5);
    EXPECT_EQ(s[QStringLiteral("neverPassed")].toArray(), (QJsonArray{"17-00004", "17-00005"}));
    EXPECT_EQ(s[QStringLiteral("testedAgain")].toArray()[0].toObject()[QStringLiteral("tests")].toInt(), 2);

    // An unknown grouping or since text makes the tool exit with 2.
    for (const QStringList& bad : {QStringList{"--by", "week"}, QStringList{"--since", "soon"}}) {
        p.start(QStringLiteral(STENDZORVA_CLI_PATH),
                QStringList{"journal", "stats", QString::fromStdString(dir.file("j.log")), "--data-dir", QString::fromStdString(dir.path())} + bad);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 2) << bad.join(' ').toStdString();
    }
}

// A production run of the simulator, journaled by stendzorva-cli watch: the
// figures of its journal are those of the events the simulator sent.
TEST(ProductionFigures, SimulatorRunAgreesWithItsEventsLog)
{
    TempDir data, state;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(data.file("COM1"), {"--state-dir", state.path(), "--scenario", "production", "--cycle-ms", "1200"}));
    QProcess watch;
    watch.start(QStringLiteral(STENDZORVA_CLI_PATH),
                {"watch", "--journal", "--ticks", "80", "--interval-ms", "50", "--data-dir", QString::fromStdString(data.path())});
    ASSERT_TRUE(watch.waitForFinished(60000));
    ASSERT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();
    sim.Stop();

    long long programmed = 0, reprogrammed = 0, failed = 0, passed = 0;
    std::vector<int> currents;
    std::map<std::string, int> passes;
    std::set<std::string> seen;
    for (const production::SimEvent& e : production::ReadSimEvents(state.read("events.log"))) {
        if (!e.intact)
            continue;  // a reply the front end could not read journals nothing
        seen.insert(e.serial);
        // As in the display mapping, bit 0 with bit 2 is first programming and without it a
        // repeat.
        if (e.events & 0x01)
            ((e.events & 0x04) ? programmed : reprogrammed) += 1;
        if (e.events & 0x02)
            ++failed;
        if (e.events & 0x08) {
            ++passed;
            ++passes[e.serial];
            currents.push_back(e.microamps);
        }
    }
    ASSERT_GT(passed, 2) << "the run is too short to say anything";

    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(data.file("StendZorva.log"), grid));
    StatsQuery q;
    q.grouping = StatsGrouping::Day;
    const ProductionFigures f = computeFigures(grid, q);
    EXPECT_EQ(f.programmed, programmed);
    EXPECT_EQ(f.reprogrammed, reprogrammed);
    EXPECT_EQ(f.failedProgramming, failed);
    EXPECT_EQ(f.passed, passed);
    // A journal written from the stand's replies holds no line of an unknown kind.
    EXPECT_EQ(f.other, 0);
    EXPECT_EQ(f.distinctPassed, static_cast<long long>(passes.size()));
    long long perDay = 0;
    for (const StatsGroup& g : f.groups)
        perDay += g.passed;
    // The days split the passes without losing or repeating any.
    EXPECT_EQ(perDay, passed);
    std::sort(currents.begin(), currents.end());
    EXPECT_EQ(f.current.count, static_cast<long long>(currents.size()));
    EXPECT_DOUBLE_EQ(f.current.median, percentile(currents, 50));
    EXPECT_EQ(f.current.min, currents.front());
    EXPECT_EQ(f.current.max, currents.back());
    QStringList never;
    for (const std::string& s : seen)
        if (!passes.count(s))
            never << QString::fromStdString(s);
    EXPECT_EQ(f.neverPassed, never);
    // Each serial tested again must have as many passes as the events log gives it.
    for (const SerialCount& s : f.testedAgain)
        EXPECT_EQ(s.tests, passes[s.serial.toStdString()]);
}
