// The shift report against a real server over a small floor whose figures
// were counted by hand, the same figures the statistics' queries give, and
// the page it prints.
#include "RecordTestSupport.h"
#include "StandProgram.h"
#include "TestRunRows.h"

#include "record/RecordFigures.h"
#include "record/ReportHtml.h"
#include "record/ServiceLogShipping.h"
#include "record/ShiftReport.h"

#include <QRegularExpression>

using namespace record_test;

namespace {

// Shift starts in minutes after midnight: 480 and 1200, that is 08:00 and 20:00, so two shifts.
const ShiftStarts kStarts = {8 * 60, 20 * 60};

// Each UTF-8 literal becomes CP1251 bytes ending in CRLF, the form the shipper is given here.
std::string Lines(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* line : lines)
        out += toCp1251(QString::fromUtf8(line)) + "\r\n";
    return out;
}

// Two stands on 13.12.2026. By hand, the day shift [08:00, 20:00):
//   У1: passed 4 (08:00, 08:12, 09:07, 19:59:59), failed programmings 2; boards 00001 (its programming
//       at 07:59 is the night's), 00002, 00005 first pass, 00003 (failed first) and 00004 (never passed)
//       not: 5 boards, 3 first pass. Runs not passed 2.
//   У2: passed 3; 00010 first pass, 00011 programmed again, 00001 tested again (a board of У2's own
//       journal): 3 boards, 2 first pass. Runs not passed 2 (one with no function red).
//   Plant: passed 7, failed programmings 2, boards 7 (00001 is one board over both), first pass 4.
// The night [20:00, 08:00 of 14.12): У1 passed 2, failed programmings 1, 3 boards, 2 first pass.
// Best clock hour, the 30 days before the day shift's end: У1 5 (01.12 10:00), У2 3 (13.12 10:00),
// the plant 6 (01.12 10:00, both stands); 01.11 (9 in an hour) is older than 30 days.
void InsertFloor(TestDatabase& t)
{
    // The schema must exist before the first batch is shipped.
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // The first nine lines share one clock hour more than 30 days back, so their 9 must not be any
    // best hour. The next five share one clock hour inside the 30 days and give У1's 5.
    const std::string u1 = Lines({
        "01.11.2026;10:00:01;26-90001;Тестирование;100;OK;1;", "01.11.2026;10:00:02;26-90002;Тестирование;100;OK;1;",
        "01.11.2026;10:00:03;26-90003;Тестирование;100;OK;1;", "01.11.2026;10:00:04;26-90004;Тестирование;100;OK;1;",
        "01.11.2026;10:00:05;26-90005;Тестирование;100;OK;1;", "01.11.2026;10:00:06;26-90006;Тестирование;100;OK;1;",
        "01.11.2026;10:00:07;26-90007;Тестирование;100;OK;1;", "01.11.2026;10:00:08;26-90008;Тестирование;100;OK;1;",
        "01.11.2026;10:00:09;26-90009;Тестирование;100;OK;1;",
        "01.12.2026;10:01:00;26-80001;Тестирование;100;OK;1;", "01.12.2026;10:11:00;26-80002;Тестирование;100;OK;1;",
        "01.12.2026;10:21:00;26-80003;Тестирование;100;OK;1;", "01.12.2026;10:31:00;26-80004;Тестирование;100;OK;1;",
        "01.12.2026;10:59:59;26-80005;Тестирование;100;OK;1;",
        "13.12.2026;07:59:00;26-00001;Программирование;0;OK;1;",
        "13.12.2026;08:00:00;26-00001;Тестирование;120;OK;1;",
        "13.12.2026;08:10:00;26-00002;Программирование;0;OK;1;",
        "13.12.2026;08:12:00;26-00002;Тестирование;121;OK;1;",
        "13.12.2026;09:00:00;26-00003;Программирование;0;Ошибка 3;1;",
        "13.12.2026;09:05:00;26-00003;Программирование;0;OK;1;",
        "13.12.2026;09:07:00;26-00003;Тестирование;122;OK;1;",
        "13.12.2026;09:30:00;26-00004;Программирование;0;Ошибка 5;1;",
        "13.12.2026;19:59:59;26-00005;Тестирование;123;OK;1;",
        "13.12.2026;20:00:00;26-00006;Тестирование;124;OK;1;",
        "13.12.2026;23:30:00;26-00007;Программирование;0;OK;1;",
        "14.12.2026;01:00:00;26-00007;Тестирование;125;OK;1;",
        "14.12.2026;07:59:59;26-00008;Программирование;0;Ошибка 2;1;",
        "14.12.2026;08:00:00;26-00009;Тестирование;126;OK;1;",
    });
    // Its earlier line falls in the same clock hour as У1's five, giving the plant's best hour of
    // 6.
    const std::string u2 = Lines({
        "01.12.2026;10:30:00;26-80010;Тестирование;100;OK;2;",
        "13.12.2026;10:00:00;26-00010;Программирование;0;OK;2;",
        "13.12.2026;10:02:00;26-00010;Тестирование;130;OK;2;",
        "13.12.2026;10:05:00;26-00011;Повтор програм.;0;OK;2;",
        "13.12.2026;10:06:00;26-00011;Тестирование;131;OK;2;",
        "13.12.2026;10:20:00;26-00001;Тестирование;132;OK;2;",
    });
    // Each stand's bytes go as one batch from offset 0, host "pc", kind "journal". Any outcome
    // other than Shipped fails with the error text.
    for (const auto& [stand, bytes] : {std::pair{"Участок 1", u1}, std::pair{"Участок 2", u2}}) {
        const ShipResult r = shipBatch(t.db(), ShipTarget{stand, "pc", "journal"}, 0, ChunkOf(bytes));
        ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    }

    const QDate day(2026, 12, 13);
    // Builds a time on the report's day unless another date is passed.
    auto at = [&](int h, int m, QDate d = QDate(2026, 12, 13)) { return QDateTime(d, QTime(h, m)); };
    using O = TestOutcome;
    const QString valve = QStringLiteral("Клапан"), battery = QStringLiteral("Батарея");
    struct Run {
        const char* stand;
        TestRun run;
    };
    // Day-shift runs not passed: 00020 (Клапан, Батарея), 00021 and 00022 (Клапан), 00023 (none).
    // The 20:30 run belongs to the night. A stage lasts from its offset to the next stage's
    // offset, the last one to the total: for 00001 that is 2, 3 and 4 s.
    const Run runs[] = {
        {"Участок 1", MakeRun(1, "26-00001", at(8, 0), 180, O::Passed, {{1, 0}, {2, 2000}, {3, 5000}}, 9000)},
        {"Участок 1", MakeRun(1, "26-00003", at(9, 7), 180, O::Passed, {{1, 0}, {2, 1000}, {3, 4000}}, 8000)},
        {"Участок 1", MakeRun(1, "26-00020", at(8, 30), 180, O::NotPassed, {{1, 0}, {2, 500}}, 1000, {valve, battery})},
        {"Участок 1", MakeRun(1, "26-00021", at(9, 40), 180, O::NotPassed, {{1, 0}}, 1000, {valve})},
        {"Участок 2", MakeRun(2, "26-00010", at(10, 2), 180, O::Passed, {{1, 0}, {2, 3000}, {3, 4000}}, 6000)},
        {"Участок 2", MakeRun(2, "26-00022", at(10, 15), 180, O::NotPassed, {{1, 0}}, 1000, {valve})},
        {"Участок 2", MakeRun(2, "26-00023", at(10, 16), 180, O::NotPassed, {{1, 0}}, 1000)},
        {"Участок 1", MakeRun(1, "26-00024", at(20, 30), 180, O::NotPassed, {{1, 0}}, 1000, {battery})},
        {"Участок 1", MakeRun(1, "26-80001", at(10, 0, QDate(2026, 12, 1)), 180, O::Passed,
                              {{1, 0}, {2, 1000}, {3, 2000}}, 3000)},
        {"Участок 1", MakeRun(1, "26-80002", at(10, 5, QDate(2026, 12, 1)), 180, O::Passed,
                              {{1, 0}, {2, 1000}, {3, 2000}}, 3000)},
    };
    // Each run must be inserted; one failure stops the floor.
    for (const Run& r : runs)
        ASSERT_TRUE(InsertRun(t, r.stand, r.run));

    ServiceLogEntry upload;
    // 08:30 at +03:00 is inside the day shift. The copy at 21:00 below is in the night and must
    // not appear in the day's service list.
    upload.time = QDateTime(day, QTime(8, 30), Qt::OffsetFromUTC, 3 * 3600);
    upload.host = QStringLiteral("pc-1");
    upload.osUser = QStringLiteral("operator");
    upload.person = QStringLiteral("Иванов И. И.");
    upload.signIn = QStringLiteral("users");
    upload.standNumber = 1;
    upload.action = ServiceAction::FirmwareUpload;
    upload.result = QStringLiteral("ok");
    // File name, size and file hash; the image hash follows.
    upload.file = {QStringLiteral("gm_2_4.hex"), 4000, QString(64, QLatin1Char('a'))};
    upload.imageSha256 = QString(64, QLatin1Char('b'));
    ServiceLogEntry night = upload;
    night.time = QDateTime(day, QTime(21, 0), Qt::OffsetFromUTC, 3 * 3600);
    night.action = ServiceAction::FirmwareCompare;
    night.result = QStringLiteral("flash_differs");
    // Both entries go as one service batch. The service line kind makes them parsed as service
    // lines rather than journal lines.
    const std::string service = serviceLogLine(upload) + serviceLogLine(night);
    const ShipResult s = shipBatch(t.db(), ShipTarget{"Участок 1", "pc-1", "service"}, 0, ChunkOf(service),
                                   serviceLogLineKind());
    ASSERT_EQ(s.outcome, ShipResult::Shipped) << s.error;

    // The live rows: У1 with the uploaded firmware, У2 with every firmware column NULL, so the
    // report lists firmware for У1 only.
    ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, firmware_file_name, firmware_image_sha256, "
                        "firmware_file_sha256, firmware_uploaded, firmware_uploaded_by) VALUES "
                        "('Участок 1', 'pc-1', 'gm_2_4.hex', $1, $2, '2026-12-13 08:30:00+03', 'Иванов И. И.'), "
                        "('Участок 2', 'pc-2', NULL, NULL, NULL, NULL, NULL)",
                        {std::string(64, 'b'), std::string(64, 'a')})
                    .ok);
}

// A query for one date and shift number under the two-shift starts; query time is left as the
// default.
ShiftReportQuery Shift(int year, int month, int day, int number)
{
    ShiftReportQuery q;
    q.date = QDate(year, month, day);
    q.number = number;
    q.shifts = kStarts;
    return q;
}

// Linear search by name. It returns nullptr when the report has no such stand, which callers check
// with ASSERT_TRUE.
const ShiftStandFigures* StandOf(const ShiftReport& r, const char* name)
{
    for (const ShiftStandFigures& f : r.stands)
        if (f.stand == QString::fromUtf8(name))
            return &f;
    return nullptr;
}

}  // namespace

TEST(ShiftReport, FiguresEqualTheHandCountAndTheStatisticsQueries)
{
    TestDatabase t;
    InsertFloor(t);
    struct Expected {
        const char* stand;  // "" the plant
        long long passed, failedProgramming, failedRuns, boards, firstPass, bestHour;
    };
    struct Case {
        const char* name;
        ShiftReportQuery query;
        std::vector<Expected> expected;
    };
    // In the night, У2 has no figures but still a best hour of 3. The best hour looks back 30 days
    // from the shift's end, not only at the shift itself.
    const Case cases[] = {
        {"day", Shift(2026, 12, 13, 1),
         {{"Участок 1", 4, 2, 2, 5, 3, 5}, {"Участок 2", 3, 0, 2, 3, 2, 3}, {"", 7, 2, 4, 7, 4, 6}}},
        {"night", Shift(2026, 12, 13, 2),
         {{"Участок 1", 2, 1, 1, 3, 2, 5}, {"Участок 2", 0, 0, 0, 0, 0, 3}, {"", 2, 1, 1, 3, 2, 6}}},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto report = recordShiftReport(t.db(), c.query, &why);
        ASSERT_TRUE(report) << c.name << ": " << why;
        ASSERT_EQ(report->stands.size(), 2u) << c.name;
        // The statistics query is given the report's own shift period, so both sides count exactly
        // the same span.
        StatsQuery stats;
        stats.period = report->shift.period;
        // Not-passed runs per stand over the same period, matched to each stand below by name.
        const auto runs = recordRunCounts(t.db(), recordRunFilter(stats.period), &why);
        ASSERT_TRUE(runs) << why;
        for (const Expected& e : c.expected) {
            const QString stand = QString::fromUtf8(e.stand);
            // An empty name picks the plant's figures; otherwise the stand's figures, searched by
            // name.
            const ShiftStandFigures* f = stand.isEmpty() ? &report->plant : StandOf(*report, e.stand);
            ASSERT_TRUE(f) << c.name << " " << e.stand;
            EXPECT_EQ(f->passed, e.passed) << c.name << " " << e.stand;
            EXPECT_EQ(f->failedProgramming, e.failedProgramming) << c.name << " " << e.stand;
            EXPECT_EQ(f->failedRuns, e.failedRuns) << c.name << " " << e.stand;
            EXPECT_EQ(f->boards, e.boards) << c.name << " " << e.stand;
            EXPECT_EQ(f->firstPass, e.firstPass) << c.name << " " << e.stand;
            EXPECT_EQ(f->bestHour, e.bestHour) << c.name << " " << e.stand;
            // What the statistics window and the page count for the same period.
            const auto figures = recordProductionFigures(t.db(), stand, stats, &why);
            ASSERT_TRUE(figures) << why;
            EXPECT_EQ(f->passed, figures->passed) << c.name << " " << e.stand;
            EXPECT_EQ(f->failedProgramming, figures->failedProgramming) << c.name << " " << e.stand;
            EXPECT_EQ(f->boards, figures->boards) << c.name << " " << e.stand;
            EXPECT_EQ(f->firstPass, figures->firstPass) << c.name << " " << e.stand;
            const auto count = std::find_if(runs->begin(), runs->end(),
                                            [&](const RecordRunCounts& r) { return r.stand == stand; });
            // A stand missing from the run counts had no not-passed runs, so 0.
            EXPECT_EQ(f->failedRuns, count == runs->end() ? 0 : count->notPassed) << c.name << " " << e.stand;
        }
    }
}

// The current shift through db stats' own question: since the night's start,
// with nothing later than the night but the next morning's first second.
TEST(ShiftReport, TheRunningShiftIsWhatDbStatsCountsSinceItsStart)
{
    TestDatabase t;
    InsertFloor(t);
    // Lines from the next morning's 08:00 on are removed, so figures counted since the night's
    // start with no end cover the night alone.
    ASSERT_TRUE(t.query("DELETE FROM stendzorva.journal_entries WHERE event_time >= '2026-12-14 08:00'").ok);
    // CASCADE also drops whatever depends on the table.
    ASSERT_TRUE(t.query("DROP TABLE stendzorva.journal_hours CASCADE").ok);  // the lines alone, then
    ShiftReportQuery q;
    q.shifts = kStarts;
    // At 03:15 after midnight, the running shift is the night that began at 20:00 the day before.
    q.now = journalTimeOf(2026, 12, 14, 3, 15);
    std::string why;
    const auto report = recordShiftReport(t.db(), q, &why);
    ASSERT_TRUE(report) << why;
    EXPECT_EQ(report->shift.date, QDate(2026, 12, 13));
    EXPECT_EQ(report->shift.number, 2);
    // Figures from the night's start with no upper bound. The rows come as each stand with lines,
    // then the total.
    const auto stats = recordFigures(t.db(), "2026-12-13 20:00", std::nullopt, &why);
    ASSERT_TRUE(stats) << why;
    ASSERT_EQ(stats->size(), 2u);  // У1 and the total: У2 had no line
    EXPECT_EQ((*stats)[0].stand, QStringLiteral("Участок 1"));
    EXPECT_EQ(StandOf(*report, "Участок 1")->passed, (*stats)[0].passed);
    EXPECT_EQ(StandOf(*report, "Участок 1")->failedProgramming, (*stats)[0].failedProgramming);
    EXPECT_EQ(report->plant.passed, (*stats)[1].passed);
    EXPECT_EQ(report->plant.failedProgramming, (*stats)[1].failedProgramming);
    EXPECT_EQ(report->plant.passed, 2);
    EXPECT_EQ(StandOf(*report, "Участок 1")->bestHour, 5);  // from the lines when the kept counts are gone
}

TEST(ShiftReport, FailuresStagesServiceAndFirmwareOfTheShift)
{
    TestDatabase t;
    InsertFloor(t);
    std::string why;
    ShiftReportQuery q = Shift(2026, 12, 13, 1);
    // The state times come through the query's reader, asked for the shift.
    static RecordRunFilter asked;
    // The reader returns 3600 s of testing for У1, and records the filter it was asked with.
    q.stateTimes = [](PgConnection&, const RecordRunFilter& period, std::string*) {
        asked = period;
        StandStateTime s;
        s.stand = QStringLiteral("Участок 1");
        s.seconds[size_t(StandActivity::Testing)] = 3600;
        return std::optional<std::vector<StandStateTime>>(std::vector<StandStateTime>{s});
    };
    const auto report = recordShiftReport(t.db(), q, &why);
    ASSERT_TRUE(report) << why;
    // The reader gets the shift's bounds as text with seconds, 08:00 to 20:00 on the report's day.
    EXPECT_EQ(asked.since, "2026-12-13 08:00:00");
    EXPECT_EQ(asked.until, "2026-12-13 20:00:00");
    ASSERT_EQ(report->states.size(), 1u);

    // Pareto: most first, the cumulative share of runs with any function so far.
    const RecordFailures& f = report->failures;
    // Four day-shift runs not passed; the 20:30 run is the night's.
    EXPECT_EQ(f.failed, 4);
    EXPECT_EQ(f.withoutFunction, 1);
    ASSERT_EQ(f.items.size(), 2u);
    EXPECT_EQ(f.items[0].text, QStringLiteral("Клапан"));
    EXPECT_EQ(f.items[0].count, 3);
    // Клапан is in 3 of 4 failed runs: share 0.75, cumulative 0.75.
    EXPECT_DOUBLE_EQ(f.items[0].share, 0.75);
    EXPECT_DOUBLE_EQ(f.items[0].cumulative, 0.75);
    EXPECT_EQ(f.items[1].text, QStringLiteral("Батарея"));
    EXPECT_EQ(f.items[1].count, 1);
    EXPECT_DOUBLE_EQ(f.items[1].share, 0.25);
    // Батарея's only run also has Клапан, so runs with any function so far stay at 3 of 4 and the
    // cumulative share stays at 0.75.
    EXPECT_DOUBLE_EQ(f.items[1].cumulative, 0.75);

    // Medians, nearest rank: the shift's three passed runs (2 1 3 / 3 3 1 / 4 4 2 s), and with the two
    // runs of 01.12 (1 s each stage) the 30 days' (1 1 1 2 3 / 1 1 1 3 3 / 1 1 2 4 4).
    struct Stage {
        int stage;
        long long runs, median, baselineRuns, baseline;
    };
    // Nearest rank takes the middle value. For three shift runs, stage 1 (1 2 3 s) gives 2000 ms.
    // For five baseline runs, stage 3 (1 1 2 4 4 s) gives its third value, 2000 ms.
    const Stage stages[] = {{1, 3, 2000, 5, 1000}, {2, 3, 3000, 5, 1000}, {3, 3, 4000, 5, 2000}};
    ASSERT_EQ(report->stages.size(), std::size(stages));
    for (size_t i = 0; i < std::size(stages); ++i) {
        EXPECT_EQ(report->stages[i].stage, stages[i].stage) << i;
        EXPECT_EQ(report->stages[i].runs, stages[i].runs) << i;
        EXPECT_EQ(report->stages[i].medianMs, stages[i].median) << i;
        EXPECT_EQ(report->stages[i].baselineRuns, stages[i].baselineRuns) << i;
        EXPECT_EQ(report->stages[i].baselineMedianMs, stages[i].baseline) << i;
    }

    ASSERT_EQ(report->service.size(), 1u);  // the night's comparison is the next shift's
    EXPECT_EQ(report->service[0].entry.action, ServiceAction::FirmwareUpload);
    EXPECT_EQ(report->service[0].stand, QStringLiteral("Участок 1"));

    ASSERT_EQ(report->firmware.size(), 1u);  // У2 never said
    EXPECT_EQ(report->firmware[0].file, QStringLiteral("gm_2_4.hex"));
    EXPECT_EQ(report->firmware[0].imageSha256, QString(64, QLatin1Char('b')));
    EXPECT_EQ(report->firmware[0].uploadedBy, QStringLiteral("Иванов И. И."));
    EXPECT_TRUE(report->firmware[0].uploaded.isValid());

    // The frame is left at its defaults; the escaping test sets its plant name.
    const QString html = shiftReportHtml(*report, ReportFrame{});
    EXPECT_TRUE(html.contains(QStringLiteral("Смена 1, 13.12.2026 08:00 – 20:00")));
    EXPECT_TRUE(html.contains(QStringLiteral("загрузка прошивки")));
    // The image hash appears as exactly 12 'b' followed by a tag, and nowhere as 13 in a row.
    EXPECT_TRUE(html.contains(QStringLiteral("bbbbbbbbbbbb<")));  // the image's hash, shortened
    EXPECT_FALSE(html.contains(QString(13, QLatin1Char('b'))));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
}

TEST(ShiftReport, ChoosesTheShiftByDateAndNumber)
{
    // Three shifts starting at 06:00, 14:00 and 22:00; the last crosses midnight.
    const ShiftStarts three = {6 * 60, 14 * 60, 22 * 60};
    struct Case {
        const char* name;
        std::optional<QDate> date;
        std::optional<int> number;
        ShiftStarts starts;
        JournalTime now;
        bool valid;
        QDate date_;
        int number_;
        const char *from, *to;
    };
    const JournalTime morning = journalTimeOf(2026, 12, 13, 9, 0);
    const JournalTime afterMidnight = journalTimeOf(2026, 12, 14, 3, 0);
    const QDate d13(2026, 12, 13), d14(2026, 12, 14);
    // The name, the inputs (date, number, starts, now), whether a shift is expected, and its date,
    // number and minute bounds.
    const Case cases[] = {
        {"day", d13, 1, kStarts, morning, true, d13, 1, "13.12.2026 08:00", "13.12.2026 20:00"},
        {"night crosses midnight", d13, 2, kStarts, morning, true, d13, 2, "13.12.2026 20:00", "14.12.2026 08:00"},
        {"a date alone: its first", d14, std::nullopt, kStarts, morning, true, d14, 1, "14.12.2026 08:00",
         "14.12.2026 20:00"},
        {"now, after midnight: the night of the day before", std::nullopt, std::nullopt, kStarts, afterMidnight, true,
         d13, 2, "13.12.2026 20:00", "14.12.2026 08:00"},
        {"a number alone: of the running shift's date", std::nullopt, 1, kStarts, afterMidnight, true, d13, 1,
         "13.12.2026 08:00", "13.12.2026 20:00"},
        {"three shifts, the last", d13, 3, three, morning, true, d13, 3, "13.12.2026 22:00", "14.12.2026 06:00"},
        {"no shift 3", d13, 3, kStarts, morning, false, {}, 0, "", ""},
        {"no shift 0", d13, 0, kStarts, morning, false, {}, 0, "", ""},
        {"before 1970", QDate(1969, 12, 31), 1, kStarts, morning, false, {}, 0, "", ""},
    };
    for (const Case& c : cases) {
        ShiftReportQuery q;
        q.date = c.date;
        q.number = c.number;
        q.shifts = c.starts;
        q.now = c.now;
        // chooseShift needs no database; an invalid choice comes back empty.
        const auto s = chooseShift(q);
        ASSERT_EQ(s.has_value(), c.valid) << c.name;
        if (!s)
            continue;
        EXPECT_EQ(s->date, c.date_) << c.name;
        EXPECT_EQ(s->number, c.number_) << c.name;
        // Bounds compared at minute precision as journal time text.
        EXPECT_EQ(journalTimeText(*s->period.from, TimeText::Minutes), QString::fromLatin1(c.from)) << c.name;
        EXPECT_EQ(journalTimeText(*s->period.to, TimeText::Minutes), QString::fromLatin1(c.to)) << c.name;
        // Each shift is the next one's previous.
        const auto next = nextShift(*s, c.starts);
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->period.from, s->period.to) << c.name;
        const auto back = previousShift(*next, c.starts);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->date, s->date) << c.name;
        EXPECT_EQ(back->number, s->number) << c.name;
    }

    struct Text {
        const char* text;
        QDate date;
    };
    // Accepted forms are dd.MM.yyyy and yyyy-MM-dd, with outer spaces trimmed. An impossible day,
    // a two-digit year, month 13, an empty string or a trailing time each give no date.
    const Text texts[] = {{"13.12.2026", d13}, {"2026-12-13", d13}, {" 14.12.2026 ", d14}, {"31.02.2026", {}},
                          {"13.12.26", {}},    {"2026-13-01", {}},  {"", {}},             {"13.12.2026 08:00", {}}};
    for (const Text& t : texts) {
        const auto d = parseShiftDate(QString::fromLatin1(t.text));
        // value_or(QDate()) makes a refusal compare equal to the null QDate expected for it.
        EXPECT_EQ(d.value_or(QDate()), t.date) << t.text;
    }
    EXPECT_EQ(shiftReportSubtitle(*shiftOf(d13, 2, kStarts)), QStringLiteral("Смена 2, 13.12.2026 20:00 – 14.12.2026 08:00"));
}

namespace {

// A report built without a database: one stand with 300 passed and a best hour of 50, and the
// plant as a copy with its name cleared.
ShiftReport ReportWithStates()
{
    ShiftReport r;
    r.shift = *shiftOf(QDate(2026, 12, 13), 1, kStarts);
    ShiftStandFigures a;
    a.stand = QStringLiteral("Участок 1");
    a.passed = 300;
    a.bestHour = 50;
    r.stands = {a};
    r.plant = a;
    r.plant.stand.clear();
    StandStateTime s;
    s.stand = a.stand;
    // 12 h: programming 2, testing 4 (working 6), idle 3, error 1, no answer 0.5, closed 0.5, not running 1.
    const double hours[] = {2, 4, 3, 1, 0.5, 0.5, 1};
    for (size_t i = 0; i < std::size(hours); ++i)
        s.seconds[i] = hours[i] * 3600;
    // 43200 / 7 is about 6171.43 s for each of the seven activities; the sum is still the whole 12
    // h.
    StandStateTime odd;  // a third of a second each: the widths rounded still fill the bar
    odd.stand = QStringLiteral("Участок 2");
    for (size_t i = 0; i < kStandActivities; ++i)
        odd.seconds[i] = 43200.0 / 7;
    // The third state is the sum of the other two, activity by activity.
    StandStateTime sum;
    for (size_t i = 0; i < kStandActivities; ++i)
        sum.seconds[i] = s.seconds[i] + odd.seconds[i];
    r.states = {s, odd, sum};
    return r;
}

}  // namespace

TEST(ShiftReport, AvailabilityBarsFillTheShiftAndHoursAreRight)
{
    const QString html = shiftReportHtml(ReportWithStates(), ReportFrame{});
    // The non-greedy match ends each bar at its first closing div.
    static const QRegularExpression bar(QStringLiteral("<div class=\"bar\">(.*?)</div>"));
    static const QRegularExpression span(QStringLiteral("<span class=\"(s-[a-z]+)\" style=\"width:([0-9.]+)%\"></span>"));
    std::vector<std::map<QString, double>> bars;
    for (auto m = bar.globalMatch(html); m.hasNext();) {
        std::map<QString, double> widths;
        const QString inner = m.next().captured(1);
        for (auto s = span.globalMatch(inner); s.hasNext();) {
            const auto w = s.next();
            // Widths are summed per class, because several activities can share one class:
            // programming 2 h plus testing 4 h make s-work 50 %.
            widths[w.captured(1)] += w.captured(2).toDouble();
        }
        bars.push_back(widths);
    }
    // Three states give two bars; the summed state gets none.
    ASSERT_EQ(bars.size(), 2u);  // one a stand, none for the sum
    for (const auto& widths : bars) {
        double total = 0;
        for (const auto& [cls, w] : widths)
            total += w;
        // Each bar's widths, rounded or not, must add up to 100 within 1e-9.
        EXPECT_NEAR(total, 100.0, 1e-9);
    }
    // 6 of 12 h is 50; idle 3/12 is 25; no answer 0.5/12 is about 4.17; not running 1/12 is about
    // 8.33.
    EXPECT_NEAR(bars[0][QStringLiteral("s-work")], 50.0, 1e-9);
    EXPECT_NEAR(bars[0][QStringLiteral("s-idle")], 25.0, 1e-9);
    EXPECT_NEAR(bars[0][QStringLiteral("s-noanswer")], 100.0 / 24, 0.01);
    EXPECT_NEAR(bars[0][QStringLiteral("s-off")], 100.0 / 12, 0.01);
    // Seven activities map to six classes, since programming and testing share s-work.
    EXPECT_EQ(bars[0].size(), 6u);
    // Hours per activity in the stand's row: working 6, idle 3, error 1, 0.5, 0.5, 1.
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Участок 1</td><td class=\"n\">6:00:00</td><td class=\"n\">3:00:00</td>"
                                             "<td class=\"n\">1:00:00</td><td class=\"n\">0:30:00</td>"
                                             "<td class=\"n\">0:30:00</td><td class=\"n\">1:00:00</td>")));
    // 300 boards in 6 working hours: 50 an hour, all of the best hour's 50.
    EXPECT_TRUE(html.contains(QStringLiteral("<td class=\"n\">6:00:00</td><td class=\"n\">50,0</td>"
                                             "<td class=\"n\">50</td><td class=\"n\">100 %</td>")));
    // All stands: 300 boards in 9:25:43 working hours (У2 worked 2/7 of 12 h and made none), as many as
    // У1 makes at its best in its 6.
    EXPECT_TRUE(html.contains(QStringLiteral("<tr class=\"total\"><td>Все стенды</td><td class=\"n\">300</td>"
                                             "<td class=\"n\">9:25:43</td><td class=\"n\">31,8</td><td></td>"
                                             "<td class=\"n\">100 %</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
}

TEST(ShiftReport, TextsOfTheRecordAreEscaped)
{
    ShiftReport r = ReportWithStates();
    // Markup, both quote kinds, an ampersand and a control character.
    const QString hostile = QStringLiteral("<script>alert(1)</script>\"'&\x01");
    r.stands[0].stand = hostile;
    r.states[0].stand = hostile;
    r.failures.failed = 1;
    r.failures.items = {FailureCount{-1, hostile, 1, 1.0, 1.0}};
    RecordServiceAction a;
    a.stand = hostile;
    // One readable action and one refused action with only its raw line, so both ways of printing
    // an action are checked.
    a.readable = true;
    a.entry.time = QDateTime(QDate(2026, 12, 13), QTime(9, 0));
    a.entry.person = hostile;
    a.entry.result = hostile;
    RecordServiceAction refused;
    refused.stand = hostile;
    refused.line = hostile;
    r.service = {a, refused};
    ShiftFirmware fw;
    fw.stand = fw.file = fw.imageSha256 = fw.uploadedBy = hostile;
    r.firmware = {fw};
    ReportFrame frame;
    frame.plantName = hostile;
    const QString html = shiftReportHtml(r, frame);
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    // The raw quote, apostrophe, ampersand and control character must not appear in sequence
    // anywhere.
    EXPECT_FALSE(html.contains(QStringLiteral("\"'&\x01")));
    // The control character must be dropped entirely.
    EXPECT_FALSE(html.contains(QChar(1)));
    // The stand, the function, the person, the result, the raw line, the firmware's stand, file and
    // person, the plant in the head and the title: each as text.
    EXPECT_GE(html.count(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;")), 10);
}

// stendzorva-cli db report shift: the summary, the page to a file, and what
// it refuses before asking the database.
TEST(ShiftReport, CliWritesTheSummaryAndThePage)
{
    TestDatabase t;
    InsertFloor(t);
    TempDir dir;
    const QString data = QString::fromStdString(dir.path());
    // The CLI reads the 08:00 and 20:00 shift starts from the ini in the data dir.
    dir.write("StendZorva.ini", "[Stats]\nShifts=08:00,20:00\n");
    const QString db = QString::fromStdString(t.connInfo());
    const QString page = QString::fromStdString(dir.file("смена.html"));

    // ISO date with shift 1; the summary goes to stdout.
    CliRun r = Cli({"db", "report", "shift", "--date", "2026-12-13", "--shift", "1", "--db", db, "--data-dir", data});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Смена 1, 13.12.2026 08:00 – 20:00"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Участок 1"))) << lines[2].toStdString();
    // Fields 2 to 4 after splitting on spaces; for У1 they must be 4, 2 and 2, the same as the
    // hand count for passed, failed programmings and runs not passed.
    EXPECT_EQ(lines[2].split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(2, 3), QStringList({"4", "2", "2"}));
    EXPECT_EQ(lines[4].split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(2, 3), QStringList({"7", "2", "4"}));

    // A dd.MM.yyyy date with no --shift gives that date's first shift. With --html nothing goes to
    // stdout.
    r = Cli({"db", "report", "shift", "--date", "13.12.2026", "--html", page, "--plant-name", "Цех <2>", "--db", db,
             "--data-dir", data});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    const QString html = QString::fromUtf8(dir.read("смена.html"));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Смена 1, 13.12.2026 08:00 – 20:00")));
    // The plant name from the command line is escaped in the page.
    EXPECT_TRUE(html.contains(QStringLiteral("Цех &lt;2&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("<tr class=\"total\"><td>Все стенды</td><td class=\"n\">7</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<nav")));  // nowhere to go from a file

    struct Bad {
        QStringList args;
        int status;
        const char* said;
    };
    // Status 2 for arguments refused before any query; status 1 when the page cannot be written
    // into a folder that does not exist. The shift-3 message names the count of shifts taken from
    // the ini.
    const Bad bad[] = {
        {{"--date", "31.02.2026"}, 2, "--date"},
        {{"--shift", "3"}, 2, "2 shifts a day"},
        {{"--shift", "0"}, 2, "--shift"},
        {{"--html", ""}, 2, "--html"},
        {{"--html", QString::fromStdString(dir.file("нет/отчёт.html"))}, 1, "нет/отчёт.html"},
    };
    for (const Bad& b : bad) {
        // Each failure is reported with its arguments.
        SCOPED_TRACE(b.args.join(QLatin1Char(' ')).toStdString());
        r = Cli(QStringList{"db", "report", "shift", "--db", db, "--data-dir", data} + b.args);
        EXPECT_EQ(r.status, b.status);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(b.said))) << r.err.toStdString();
    }
    // Without the report kind, the command fails with status 2 and names db report shift.
    r = Cli({"db", "report", "--db", db, "--data-dir", data});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("db report shift")));
}
