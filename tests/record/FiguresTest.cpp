// The record's figures counted by PostgreSQL against computeFigures over the
// same journal lines in the order they happened: a table of journals and
// questions, each shipped into a fresh record and compared field by field.
#include "RecordTestSupport.h"

#include "core/platform/Cp1251.h"
#include "record/RecordFigures.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"

#include <QJsonDocument>
#include <algorithm>

using namespace record_test;

namespace {

struct Journal {
    const char* stand;
    std::vector<const char*> lines;  // UTF-8, without the line end
};

std::string Bytes(const Journal& j)
{
    std::string out;
    for (const char* line : j.lines)
        out += toCp1251(QString::fromUtf8(line)) + "\r\n";
    return out;
}

// Each journal through the shipper, in the table's order (the record's order
// of journals within one second), into a record of the schema's version.
void Ship(TestDatabase& t, const std::vector<Journal>& journals, int schema = kRecordSchemaVersion)
{
    ASSERT_TRUE(ensureRecordSchema(t.db(), nullptr, schema));
    for (size_t i = 0; i < journals.size(); ++i) {
        const std::string bytes = Bytes(journals[i]);
        const ShipTarget target{journals[i].stand, "pc", "journal-" + std::to_string(i)};
        const ShipResult r = shipBatch(t.db(), target, 0, ChunkOf(bytes));
        ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    }
}

// The lines of the stand ("" all) as one journal in the order they happened:
// by time, then journal, then place; undated ones first.
std::vector<std::string> InTimeOrder(const std::vector<Journal>& journals, const char* stand)
{
    struct Line {
        std::optional<JournalTime> when;
        size_t journal, place;
        std::string bytes;
    };
    std::vector<Line> lines;
    for (size_t j = 0; j < journals.size(); ++j) {
        if (*stand && std::string(stand) != journals[j].stand)
            continue;
        for (size_t i = 0; i < journals[j].lines.size(); ++i) {
            const std::string bytes = toCp1251(QString::fromUtf8(journals[j].lines[i])) + "\r\n";
            const std::string_view v(bytes);
            std::optional<JournalTime> when;
            if (v.size() > 20 && v[10] == ';')
                when = parseJournalDateTime(v.substr(0, 10), v.substr(11, 8));
            lines.push_back({when, j, i, bytes});
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.when.value_or(INT64_MIN) < b.when.value_or(INT64_MIN);
    });
    std::vector<std::string> out;
    for (Line& l : lines)
        out.push_back(std::move(l.bytes));
    return out;
}

ProductionFigures FileFigures(const std::vector<std::string>& lines, const StatsQuery& q)
{
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return computeFigures(views, q);
}

void ExpectGroups(const std::vector<StatsGroup>& r, const std::vector<StatsGroup>& f, const std::string& what)
{
    ASSERT_EQ(r.size(), f.size()) << what;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].start, f[i].start) << what << " group " << i;
        EXPECT_EQ(r[i].programmed, f[i].programmed) << what << " group " << i;
        EXPECT_EQ(r[i].failed, f[i].failed) << what << " group " << i;
        EXPECT_EQ(r[i].passed, f[i].passed) << what << " group " << i;
        EXPECT_EQ(r[i].boards, f[i].boards) << what << " group " << i;
        EXPECT_EQ(r[i].firstPass, f[i].firstPass) << what << " group " << i;
    }
}

void ExpectSame(const ProductionFigures& r, const ProductionFigures& f, const std::string& what)
{
    EXPECT_EQ(r.lines, f.lines) << what;
    EXPECT_EQ(r.programmed, f.programmed) << what;
    EXPECT_EQ(r.reprogrammed, f.reprogrammed) << what;
    EXPECT_EQ(r.failedProgramming, f.failedProgramming) << what;
    EXPECT_EQ(r.passed, f.passed) << what;
    EXPECT_EQ(r.other, f.other) << what;
    EXPECT_EQ(r.distinctPassed, f.distinctPassed) << what;
    EXPECT_EQ(r.boards, f.boards) << what;
    EXPECT_EQ(r.firstPass, f.firstPass) << what;
    EXPECT_EQ(r.first, f.first) << what;
    EXPECT_EQ(r.last, f.last) << what;
    EXPECT_EQ(r.failuresByResult, f.failuresByResult) << what;
    EXPECT_EQ(r.passedByStand, f.passedByStand) << what;
    EXPECT_EQ(r.neverPassed, f.neverPassed) << what;
    ASSERT_EQ(r.testedAgain.size(), f.testedAgain.size()) << what;
    for (size_t i = 0; i < r.testedAgain.size(); ++i) {
        EXPECT_EQ(r.testedAgain[i].serial, f.testedAgain[i].serial) << what;
        EXPECT_EQ(r.testedAgain[i].tests, f.testedAgain[i].tests) << what;
    }
    ExpectGroups(r.groups, f.groups, what);
    EXPECT_EQ(r.current.count, f.current.count) << what;
    EXPECT_EQ(r.current.min, f.current.min) << what;
    EXPECT_EQ(r.current.max, f.current.max) << what;
    EXPECT_DOUBLE_EQ(r.current.median, f.current.median) << what;
    EXPECT_DOUBLE_EQ(r.current.p5, f.current.p5) << what;
    EXPECT_DOUBLE_EQ(r.current.p95, f.current.p95) << what;
    // The chart's points: every n-th of the journal's, and the bins of all.
    const size_t every = static_cast<size_t>(r.currentsEvery);
    std::vector<CurrentPoint> sample;
    for (size_t i = 0; i < f.currents.size(); i += every)
        sample.push_back(f.currents[i]);
    ASSERT_EQ(r.currents.size(), sample.size()) << what;
    for (size_t i = 0; i < sample.size(); ++i) {
        EXPECT_EQ(r.currents[i].when, sample[i].when) << what << " point " << i;
        EXPECT_EQ(r.currents[i].microamps, sample[i].microamps) << what << " point " << i;
    }
    const auto bins = makeHistogram(f.currents, histogramBinCount(f.current.count));
    ASSERT_EQ(r.histogram.size(), bins.size()) << what;
    for (size_t i = 0; i < bins.size(); ++i) {
        EXPECT_EQ(r.histogram[i].from, bins[i].from) << what << " bin " << i;
        EXPECT_EQ(r.histogram[i].to, bins[i].to) << what << " bin " << i;
        EXPECT_EQ(r.histogram[i].count, bins[i].count) << what << " bin " << i;
    }
}

// Boards of a plant's floor: programmed on A or C, tested on B; failed then
// passed, programmed twice or again, tested twice, never passed, a passed
// line without a serial, lines the record refuses, a test that failed; a
// failed programming in the same second as the test, on a journal shipped
// before (24-00016: reworked) and after it (24-00017: passed first).
const std::vector<Journal> kFloor = {
    {"A",
     {
         "01.03.2024;07:59:59;24-00001;Программирование;0;OK;1;",
         "01.03.2024;08:00:00;24-00002;Программирование;0;OK;1;",
         "01.03.2024;08:00:05;24-00003;Программирование;0;Ошибка 3;1;",
         "01.03.2024;08:01:00;24-00003;Программирование;0;OK;1;",
         "01.03.2024;08:02:00;24-00004;Программирование;0;OK;1;",
         "01.03.2024;08:02:30;24-00004;Программирование;0;OK;1;",
         "01.03.2024;08:03:00;24-00005;Программирование;0;Ошибка 7;1;",
         "01.03.2024;08:03:10;24-00005;Программирование;0;Ошибка 7;1;",
         "01.03.2024;08:04:00;24-00006;Повтор програм.;0;OK;1;",
         "31.02.2024;08:05:00;24-00007;Программирование;0;OK;1;",
         "01.03.2024;25:61:00;24-00008;Тестирование;100;OK;1;",
         "not a journal line",
         "01.03.2024;19:59:59;24-00009;Программирование;0;OK;1;",
         "01.03.2024;20:00:00;24-00010;Программирование;0;Ошибка 3;1;",
         "01.03.2024;23:30:00;24-00011;Программирование;0;OK;1;",
         "02.03.2024;01:00:00;24-00012;Программирование;0;OK;1;",
         "02.03.2024;07:59:00;24-00013;Программирование;0;Ошибка 12;1;",
         "01.03.2024;09:30:00;24-00016;Программирование;0;Ошибка 5;1;",
     }},
    {"B",
     {
         "01.03.2024;08:00:00;24-00001;Тестирование;120;OK;2;",
         "01.03.2024;08:00:00;24-00002;Тестирование;95;OK;2;",
         "01.03.2024;08:01:30;24-00003;Тестирование;130;OK;2;",
         "01.03.2024;08:03:00;24-00004;Тестирование;118;OK;2;",
         "01.03.2024;08:04:30;24-00006;Тестирование;121;OK;2;",
         "01.03.2024;08:05:00;24-00001;Тестирование;119;OK;2;",
         "01.03.2024;08:06:00;;Тестирование;111;OK;2;",
         "01.03.2024;08:07:00;24-00014;Тестирование;0;Ошибка 2;2;",
         "01.03.2024;09:15:00;24-00002;Тестирование;97;OK;2;",
         "01.03.2024;09:16:00;24-00002;Тестирование;98;OK;2;",
         "01.03.2024;20:00:00;24-00009;Тестирование;140;OK;2;",
         "01.03.2024;23:45:00;24-00011;Тестирование;150;OK;2;",
         "02.03.2024;01:10:00;24-00012;Тестирование;151;OK;2;",
         "02.03.2024;08:00:00;24-00010;Тестирование;149;OK;2;",
         "01.03.2024;09:30:00;24-00016;Тестирование;122;OK;2;",
         "01.03.2024;10:40:00;24-00017;Тестирование;123;OK;2;",
     }},
    // A board programmed again on a stand of its own, before and after its test.
    {"C",
     {
         "01.03.2024;08:00:30;24-00001;Программирование;0;OK;3;",
         "01.03.2024;09:00:00;24-00002;Повтор програм.;0;OK;3;",
         "01.03.2024;09:20:00;24-00015;Программирование;0;OK;3;",
         "01.03.2024;10:40:00;24-00017;Программирование;0;Ошибка 5;3;",
     }},
};

StatsQuery Query(StatsPeriod period, StatsGrouping grouping, ShiftStarts shifts = defaultShiftStarts())
{
    StatsQuery q;
    q.period = period;
    q.grouping = grouping;
    q.shifts = std::move(shifts);
    return q;
}

JournalTime At(int day, int hour, int minute = 0, int second = 0)
{
    return journalTimeOf(2024, 3, day, hour, minute, second);
}

}  // namespace

TEST(RecordFigures, EqualComputeFiguresOverTheSameLinesInTimeOrder)
{
    TestDatabase t;
    Ship(t, kFloor);
    struct Case {
        const char* what;
        const char* stand;
        StatsQuery query;
    };
    const Case cases[] = {
        {"all lines by hour", "", Query({}, StatsGrouping::Hour)},
        {"all lines by day", "", Query({}, StatsGrouping::Day)},
        {"day shift, bounds on lines", "", Query({At(1, 8), At(1, 20)}, StatsGrouping::Hour)},
        {"by shifts", "", Query({At(1, 0), At(3, 0)}, StatsGrouping::Shift)},
        {"night shifts across midnight", "", Query({At(1, 0), {}}, StatsGrouping::Shift, {6 * 60 + 30, 22 * 60})},
        {"shifts at half past", "", Query({}, StatsGrouping::Shift, {7 * 60 + 30, 15 * 60 + 45, 23 * 60 + 15})},
        {"from a second on", "", Query({At(1, 8, 0, 1), {}}, StatsGrouping::Hour)},
        {"until a line's second", "", Query({{}, At(1, 8, 5)}, StatsGrouping::Hour)},
        {"nothing in the period", "", Query({At(5, 0), At(6, 0)}, StatsGrouping::Day)},
        {"stand A alone", "A", Query({}, StatsGrouping::Hour)},
        {"stand B's day shift", "B", Query({At(1, 8), At(1, 20)}, StatsGrouping::Shift)},
        {"stand C by day", "C", Query({At(1, 0), At(2, 0)}, StatsGrouping::Day)},
        {"a stand the record lacks", "D", Query({}, StatsGrouping::Hour)},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto record = recordProductionFigures(t.db(), QString::fromUtf8(c.stand), c.query, &why);
        ASSERT_TRUE(record) << c.what << ": " << why;
        const ProductionFigures file = FileFigures(InTimeOrder(kFloor, c.stand), c.query);
        ExpectSame(*record, file, c.what);
        const auto groups = recordFigureGroups(t.db(), QString::fromUtf8(c.stand), c.query, &why);
        ASSERT_TRUE(groups) << c.what << ": " << why;
        ExpectGroups(*groups, file.groups, std::string(c.what) + " (groups alone)");
    }
    // The fixture holds what the cases are about.
    const ProductionFigures all = FileFigures(InTimeOrder(kFloor, ""), Query({}, StatsGrouping::Hour));
    EXPECT_GT(all.boards, all.firstPass);
    EXPECT_FALSE(all.neverPassed.isEmpty());
    EXPECT_FALSE(all.testedAgain.empty());
    EXPECT_EQ(all.failuresByResult.size(), 4u);
    EXPECT_GT(all.other, 3);

    // Each stand's journal alone, all stands in one statement.
    const auto yields = recordStandYields(t.db(), StatsPeriod{At(1, 0), At(3, 0)});
    ASSERT_TRUE(yields);
    for (const char* stand : {"A", "B", "C"}) {
        const ProductionFigures f = FileFigures(InTimeOrder(kFloor, stand), Query({At(1, 0), At(3, 0)}, StatsGrouping::Hour));
        const auto it = yields->find(QString::fromUtf8(stand));
        const RecordStandYield y = it == yields->end() ? RecordStandYield{} : it->second;
        EXPECT_EQ(y.boards, f.boards) << stand;
        EXPECT_EQ(y.firstPass, f.firstPass) << stand;
    }
}

// Thousands of boards: the chart's points are a sample, the summary and the
// bins are of all of them.
TEST(RecordFigures, ManyBoardsSampleTheChartAndCountEveryCurrent)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 9001; ++i) {
        const QDateTime when = QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(i * 3);
        const QString serial = QStringLiteral("24-%1").arg(i % 7000, 5, 10, QLatin1Char('0'));
        texts.push_back(QStringLiteral("%1;%2;%3;Тестирование;%4;OK;%5;")
                            .arg(when.toString(QStringLiteral("dd.MM.yyyy")), when.toString(QStringLiteral("HH:mm:ss")),
                                 serial)
                            .arg(90 + (i * 37) % 71)
                            .arg(i % 4 + 1)
                            .toStdString());
        if (i % 5 == 0)
            texts.push_back(QStringLiteral("%1;%2;%3;Программирование;0;Ошибка %4;1;")
                                .arg(when.toString(QStringLiteral("dd.MM.yyyy")),
                                     when.toString(QStringLiteral("HH:mm:ss")), serial)
                                .arg(i % 3)
                                .toStdString());
    }
    Journal j{"A", {}};
    for (const std::string& s : texts)
        j.lines.push_back(s.c_str());
    TestDatabase t;
    Ship(t, {j});
    for (const StatsQuery& q : {Query({}, StatsGrouping::Hour), Query({At(1, 9), At(1, 10)}, StatsGrouping::Shift)}) {
        std::string why;
        const auto record = recordProductionFigures(t.db(), QString(), q, &why);
        ASSERT_TRUE(record) << why;
        const ProductionFigures file = FileFigures(InTimeOrder({j}, ""), q);
        ExpectSame(*record, file, "many boards");
        EXPECT_EQ(record->currentsEvery, (file.current.count + kRecordMaxCurrents - 1) / kRecordMaxCurrents);
    }
}

TEST(RecordFigures, ALostServerIsAnErrorNotFigures)
{
    PgConnection db;
    std::string why;
    EXPECT_FALSE(recordProductionFigures(db, QString(), StatsQuery{}, &why));
    EXPECT_FALSE(why.empty());
}

// db stats from the figures kept as the lines come equals db stats from the
// lines: whole hours, the part of an hour, undated lines, distinct serials
// over stands, on a record upgraded to them; and again after more lines were
// shipped with the trigger on.
TEST(RecordFigures, KeptFiguresGiveDbStatsAsTheLinesDo)
{
    TestDatabase t;
    const std::vector<Journal> first(kFloor.begin(), kFloor.begin() + 2);
    Ship(t, first, kKeptFiguresSchemaVersion - 1);
    const char* const since[] = {"2024-03-01", "2024-03-01 08:00", "2024-03-01 08:01:30", "2024-03-01 09:20",
                                 "2024-03-02 01:10", "2030-01-01", "100000d"};
    auto stats = [&](const char* from) {
        std::string why;
        auto f = recordFigures(t.db(), from, std::nullopt, &why);
        EXPECT_TRUE(f) << from << ": " << why;
        return f ? QJsonDocument(recordFiguresJson(*f)).toJson() : QByteArray();
    };
    std::vector<QByteArray> fromLines;
    for (const char* s : since)
        fromLines.push_back(stats(s));
    std::string why;
    ASSERT_TRUE(ensureRecordSchema(t.db(), &why)) << why;
    // The step again over what it made (its version row gone): nothing doubled.
    ASSERT_TRUE(t.query("DELETE FROM stendzorva.schema_version WHERE version = " +
                        std::to_string(kKeptFiguresSchemaVersion)).ok);
    ASSERT_TRUE(ensureRecordSchema(t.db(), &why)) << why;
    for (size_t i = 0; i < std::size(since); ++i)
        EXPECT_EQ(stats(since[i]), fromLines[i]) << since[i];

    // Stand C ships with the trigger on; the lines' own count is the reference.
    const std::string bytes = Bytes(kFloor[2]);
    ASSERT_EQ(shipBatch(t.db(), ShipTarget{"C", "pc", "journal-2"}, 0, ChunkOf(bytes)).outcome, ShipResult::Shipped);
    std::vector<QByteArray> kept;
    for (const char* s : since)
        kept.push_back(stats(s));
    ASSERT_TRUE(t.query("DROP TABLE stendzorva.journal_passed_serials").ok);  // back to the lines alone
    for (size_t i = 0; i < std::size(since); ++i)
        EXPECT_EQ(kept[i], stats(since[i])) << since[i];
    EXPECT_NE(kept[0], fromLines[0]);  // C's lines are in
}
