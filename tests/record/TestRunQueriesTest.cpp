// The record's questions about test runs against a real server, over the
// small fixed set of TestRunRows.h whose figures were counted by hand.
#include "RecordTestSupport.h"
#include "TestRunRows.h"

#include "record/TestRunQueries.h"
#include "record/RecordQueries.h"

#include <random>

using namespace record_test;

namespace {

// Builds the filter for the fixture's shift, 08:00 to 20:00 on 01.03.2024, read by each stand's
// own clock. Stand number and stand name are both optional, and when both are given both must
// match, as the "stand 5 and name B" case shows.
RecordRunFilter Shift(std::optional<int> standNumber = std::nullopt, const QString& standName = {})
{
    RecordRunFilter f;
    f.since = "2024-03-01 08:00";
    f.until = "2024-03-01 20:00";
    f.standNumber = standNumber;
    f.standName = standName;
    return f;
}

struct Item {
    int stage;
    const char* text;
    long long count;
    double share, cumulative;
};

// Compares the items in order after asserting equal sizes, so the indexing below never runs past
// the end. The index streamed with each failure is taken after the increment, so it counts from 1.
void ExpectItems(const RecordFailures& f, std::initializer_list<Item> expected)
{
    ASSERT_EQ(f.items.size(), expected.size());
    size_t i = 0;
    for (const Item& e : expected) {
        const FailureCount& c = f.items[i++];
        // When grouped by function, the stage field is not compared, so the expected items for
        // that grouping carry 0 there.
        if (f.by == FailureGrouping::Stage) {
            EXPECT_EQ(c.stage, e.stage) << i;
        }
        EXPECT_EQ(c.text, QString::fromUtf8(e.text)) << i;
        EXPECT_EQ(c.count, e.count) << i;
        EXPECT_DOUBLE_EQ(c.share, e.share) << i;
        EXPECT_DOUBLE_EQ(c.cumulative, e.cumulative) << i;
    }
}

}  // namespace

TEST(TestRunQueries, FailuresAndStageTimesEqualTheHandCount)
{
    TestDatabase t;
    InsertFixture(t);
    std::string why;

    const auto counts = recordRunCounts(t.db(), Shift(), &why);
    ASSERT_TRUE(counts) << why;
    struct Counts {
        const char* stand;
        long long runs, passed, notPassed, interrupted;
    };
    // The last row, with an empty stand, is the sum over all stands: runs 5 + 4 + 2 = 11. The odd
    // stand's unknown outcome and refused row are not runs.
    const Counts expected[] = {{"A", 5, 2, 2, 1}, {"B", 4, 2, 2, 0}, {"odd", 2, 2, 0, 0}, {"", 11, 6, 4, 1}};
    ASSERT_EQ(counts->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const RecordRunCounts& c = (*counts)[i];
        EXPECT_EQ(c.stand, QString::fromLatin1(expected[i].stand)) << i;
        EXPECT_EQ(c.runs, expected[i].runs) << i;
        EXPECT_EQ(c.passed, expected[i].passed) << i;
        EXPECT_EQ(c.notPassed, expected[i].notPassed) << i;
        EXPECT_EQ(c.interrupted, expected[i].interrupted) << i;
    }

    auto byStage = recordFailures(t.db(), Shift(), FailureGrouping::Stage, &why);
    ASSERT_TRUE(byStage) << why;
    EXPECT_EQ(byStage->failed, 4);
    // Stage 2 holds three of the four failures (A 08:02, A 08:07, B 08:05), giving a share of 3/4.
    // Its text comes from the latest of them, 08:07.
    ExpectItems(*byStage, {{2, "Герметичность", 3, 0.75, 0.75}, {3, "этап 3", 1, 0.25, 1.0}});

    auto byFunction = recordFailures(t.db(), Shift(), FailureGrouping::Function, &why);
    ASSERT_TRUE(byFunction) << why;
    EXPECT_EQ(byFunction->failed, 4);
    // Runs that are not passed: 08:02 {Батарея}, 08:07 {}, 08:04 {Клапан, Батарея, Давление} and
    // 08:05 {Клапан, Клапан, ""}. Клапан counts once per run. The cumulative share is the union so
    // far: 08:02, 08:04 and 08:05 make 3 of 4 after Клапан, and Давление adds none. The
    // interrupted 08:06 run is not counted, though it names Батарея.
    ExpectItems(*byFunction, {{0, "Батарея", 2, 0.5, 0.5}, {0, "Клапан", 2, 0.5, 0.75}, {0, "Давление", 1, 0.25, 0.75}});

    const auto figures = recordTestRuns(t.db(), Shift(), &why);
    ASSERT_TRUE(figures) << why;
    EXPECT_EQ(figures->counts.passed, 6);
    EXPECT_EQ(figures->counts.interrupted, 1);
    struct Stage {
        int stage;
        long long runs, median, p90;
    };
    // The median and p90 are taken by nearest rank over the four readable passed runs, as counted
    // in TestRunRows.h.
    const Stage stages[] = {{1, 4, 1000, 3000}, {2, 4, 1000, 3000}, {3, 4, 2000, 6000}};
    ASSERT_EQ(figures->stages.size(), std::size(stages));
    for (size_t i = 0; i < std::size(stages); ++i) {
        EXPECT_EQ(figures->stages[i].stage, stages[i].stage) << i;
        EXPECT_EQ(figures->stages[i].runs, stages[i].runs) << i;
        EXPECT_EQ(figures->stages[i].medianMs, stages[i].median) << i;
        EXPECT_EQ(figures->stages[i].p90Ms, stages[i].p90) << i;
    }
}

// The stage times the record keeps as the runs come answer as the runs' lines
// do: runs made before the step (its fill) and after it (its trigger), a
// period of whole days, of hours across midnight, inside one day and one not
// of whole hours; hostile lines change nothing.
TEST(TestRunQueries, KeptStageTimesEqualTheLines)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db(), nullptr, kStageTimesSchemaVersion - 1));
    // The fixed seed makes every run of the test insert the same rows.
    std::mt19937 random(20261214);
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    auto insertRuns = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const QDateTime start(QDate(2024, 3, pick(1, 3)), QTime(pick(0, 23), pick(0, 59), pick(0, 59)));
            std::vector<std::pair<int, qint64>> stages;
            qint64 at = 0;
            // Each stage starts 0, 500, 1000 or 1500 ms after the previous one, and stage numbers
            // may repeat.
            for (int n = pick(1, 4); n > 0; --n, at += pick(0, 3) * 500)
                stages.push_back({pick(1, 3), at});
            const TestOutcome outcome = pick(0, 4) ? TestOutcome::Passed : TestOutcome::NotPassed;
            const std::string stand = pick(0, 1) ? "A" : "B";
            // Stand A is number 5 at UTC+3 and stand B is number 6 at UTC+5, as in the fixture.
            // Each serial within a batch is unique: "24-0" up to "24-119".
            ASSERT_TRUE(InsertRun(t, stand, MakeRun(stand == "A" ? 5 : 6, QStringLiteral("24-%1").arg(i), start,
                                                    stand == "A" ? 180 : 300, outcome, stages, at + pick(0, 4) * 250)));
        }
    };
    insertRuns(120);
    std::string why;
    ASSERT_TRUE(ensureRecordSchema(t.db(), &why)) << why;
    insertRuns(120);
    InsertFixture(t);  // and its rows no program writes

    // Gives seconds since the journal epoch for a March day. The periods are: days 1 to 4 whole;
    // day 1 at 20:00 to day 3 at 08:00, across midnight; 08:00 to 20:00 inside day 2; day 1 at
    // 08:30 to day 2 at 08:00, not whole hours; and the single hour 00:00 to 01:00 on day 2.
    auto time = [](int day, int hour, int minute = 0) { return journalTimeOf(2024, 3, day) + hour * 3600 + minute * 60; };
    const StatsPeriod periods[] = {
        {time(1, 0), time(4, 0)}, {time(1, 20), time(3, 8)}, {time(2, 8), time(2, 20)}, {time(1, 8, 30), time(2, 8)},
        {time(2, 0), time(2, 1)},
    };
    for (const StatsPeriod& p : periods) {
        const auto lines = recordTestRuns(t.db(), recordRunFilter(p), &why);
        ASSERT_TRUE(lines) << why;
        const auto kept = recordStageTimes(t.db(), p, &why);
        ASSERT_TRUE(kept) << why;
        const std::string at = recordTimeText(*p.from) + " - " + recordTimeText(*p.to);
        // For every period, the kept answer must match the one computed from the runs' lines,
        // stage for stage.
        ASSERT_EQ(kept->size(), lines->stages.size()) << at;
        for (size_t i = 0; i < kept->size(); ++i) {
            EXPECT_EQ((*kept)[i].stage, lines->stages[i].stage) << at;
            EXPECT_EQ((*kept)[i].runs, lines->stages[i].runs) << at;
            EXPECT_EQ((*kept)[i].medianMs, lines->stages[i].medianMs) << at;
            EXPECT_EQ((*kept)[i].p90Ms, lines->stages[i].p90Ms) << at;
        }
    }
    // The whole-hour periods were answered from the kept times: they outlive the runs.
    const auto before = recordStageTimes(t.db(), periods[0], &why);
    ASSERT_TRUE(before && !before->empty()) << why;
    // The 240 random runs over three days give far more than 100 at the first stage only if the
    // rows inserted before the upgrade were counted as well.
    EXPECT_GT(before->front().runs, 100);  // both halves were counted
    // With every run deleted, an unchanged answer for periods[0] can only come from the kept
    // times.
    ASSERT_TRUE(t.query("DELETE FROM stendzorva.test_runs").ok);
    const auto after = recordStageTimes(t.db(), periods[0], &why);
    ASSERT_TRUE(after) << why;
    ASSERT_EQ(after->size(), before->size());
    EXPECT_EQ(after->front().runs, before->front().runs);
    EXPECT_EQ(after->front().medianMs, before->front().medianMs);
    // periods[3] starts at 08:30, so the kept times have nothing for it. Only the query over the
    // lines could answer it, and those lines are gone.
    const auto notWhole = recordStageTimes(t.db(), periods[3], &why);
    ASSERT_TRUE(notWhole) << why;
    EXPECT_TRUE(notWhole->empty());
}

// Which runs a filter takes: the stand by number or name, and the bounds by
// each stand's own clock (B's 08:10 is earlier in UTC than A's 07:30).
TEST(TestRunQueries, FiltersByStandAndTheStandsClock)
{
    TestDatabase t;
    InsertFixture(t);
    struct Case {
        const char* name;
        RecordRunFilter filter;
        long long runs, notPassed, failedAtStage2;
    };
    RecordRunFilter fromMorning;
    fromMorning.since = "2024-03-01 08:00";
    RecordRunFilter untilEight;
    untilEight.since = "2024-03-01";
    untilEight.until = "2024-03-01 08:00";
    RecordRunFilter b805;  // B's own clock: 08:05 and later
    b805.since = "2024-03-01 08:05";
    b805.standNumber = 6;
    RecordRunFilter all;
    RecordRunFilter nobody = Shift(std::nullopt, QStringLiteral("C"));
    RecordRunFilter recent;  // hours back from the server's now: nothing of 2024
    recent.since = "8h";
    const Case cases[] = {
        {"shift", Shift(), 11, 4, 3},
        {"stand 6", Shift(6), 4, 2, 1},
        {"stand A", Shift(std::nullopt, QStringLiteral("A")), 5, 2, 2},
        {"stand 5 and name B", Shift(5, QStringLiteral("B")), 0, 0, 0},
        {"unknown stand", nobody, 0, 0, 0},
        {"from 08:00 on", fromMorning, 12, 4, 3},
        {"before 08:00", untilEight, 1, 1, 0},
        {"B from 08:05", b805, 2, 1, 1},
        {"no bounds", all, 13, 5, 3},
        {"8h", recent, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto counts = recordRunCounts(t.db(), c.filter, &why);
        ASSERT_TRUE(counts) << c.name << ": " << why;
        // back() is the sum row, so each case checks all stands the filter admits.
        EXPECT_EQ(counts->back().runs, c.runs) << c.name;
        EXPECT_EQ(counts->back().notPassed, c.notPassed) << c.name;
        const auto f = recordFailures(t.db(), c.filter, FailureGrouping::Stage, &why);
        ASSERT_TRUE(f) << c.name << ": " << why;
        EXPECT_EQ(f->failed, c.notPassed) << c.name;
        long long stage2 = 0;
        for (const FailureCount& item : f->items)
            stage2 += item.stage == 2 ? item.count : 0;
        EXPECT_EQ(stage2, c.failedAtStage2) << c.name;
    }
}

// The stand's wall clock as the line writes it, whatever its offset.
TEST(TestRunQueries, StartedLocalIsTheLinesOwnClock)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // The wall time is 02:30 in every case, with offsets in minutes, including half-hour and
    // beyond-twelve-hour ones. Each offset gets its own stand name, so the rows never share a
    // file.
    for (int offset : {180, -330, 0, 840, -720})
        ASSERT_TRUE(InsertRun(t, "s" + std::to_string(offset),
                              MakeRun(1, "24-1", QDateTime(QDate(2024, 3, 31), QTime(2, 30)), offset,
                                      TestOutcome::Passed, {{1, 0}}, 1000)));
    // Another writer's JSON, spaced out, says the same.
    RunRow spaced = RowOf("spaced", MakeRun(1, "24-1", QDateTime(QDate(2024, 3, 31), QTime(2, 30)), 60,
                                            TestOutcome::Passed, {{1, 0}}, 1000));
    spaced.line = QJsonDocument::fromJson(QByteArray::fromStdString(spaced.line)).toJson(QJsonDocument::Indented)
                      .toStdString();
    ASSERT_NE(spaced.line.find("\"start\": \""), std::string::npos);
    ASSERT_TRUE(InsertRunRow(t, spaced));
    // All six rows keep the wall time 02:30 as started_local, while their UTC instants all differ.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_runs WHERE started_local = '2024-03-31 02:30:00'"), 6);
    EXPECT_EQ(t.count("SELECT count(DISTINCT started) FROM stendzorva.test_runs"), 6);
}

TEST(TestRunQueries, ASerialsRunsInTheirOrderWithTheRefusedLine)
{
    TestDatabase t;
    InsertFixture(t);
    std::string why;
    // The runs are ordered by instant. B's 08:10 at UTC+5 is 03:10 UTC, earlier than A's 08:02 at
    // UTC+3, which is 05:02 UTC. The refused line that names the serial comes last.
    const auto runs = findSerialTestRuns(t.db(), QStringLiteral("24-00100"), &why);
    ASSERT_TRUE(runs) << why;
    ASSERT_EQ(runs->size(), 3u);
    const RecordTestRun& b = (*runs)[0];
    const RecordTestRun& a = (*runs)[1];
    EXPECT_EQ(b.stand, QStringLiteral("B"));
    EXPECT_EQ(a.stand, QStringLiteral("A"));
    ASSERT_TRUE(a.readable && b.readable);
    // The run itself, as written.
    EXPECT_EQ(a.run, MakeRun(5, "24-00100", QDateTime(QDate(2024, 3, 1), QTime(8, 2)), 180, TestOutcome::NotPassed,
                             {{1, 0}, {2, 1500}}, 6000, {QStringLiteral("Батарея")}, QStringLiteral("старый текст")));
    EXPECT_EQ(b.run.outcome, TestOutcome::Passed);
    EXPECT_TRUE((*runs)[2].refused);
    EXPECT_FALSE((*runs)[2].readable);
    EXPECT_TRUE((*runs)[2].line.contains(QStringLiteral("half a line")));

    const QJsonObject j = recordTestRunJson(a);
    EXPECT_EQ(j[QStringLiteral("date")].toString(), QStringLiteral("01.03.2024"));
    EXPECT_EQ(j[QStringLiteral("time")].toString(), QStringLiteral("08:02:00"));
    EXPECT_EQ(j[QStringLiteral("outcome")].toString(), QStringLiteral("not_passed"));
    EXPECT_EQ(j[QStringLiteral("durationMs")].toInt(), 6000);
    // Stage 2 starts at 1500 ms in a run of 6000 ms, so it lasted 4500 ms.
    EXPECT_EQ(j[QStringLiteral("stages")].toArray()[1].toObject()[QStringLiteral("ms")].toInt(), 4500);
    // A refused line could not be read, so its JSON carries no outcome.
    EXPECT_FALSE(recordTestRunJson((*runs)[2]).contains(QStringLiteral("outcome")));

    const auto none = findSerialTestRuns(t.db(), QStringLiteral("24-77777"), &why);
    ASSERT_TRUE(none) << why;
    EXPECT_TRUE(none->empty());
}

// A record whose schema is older than the runs' tables has no runs; a lost
// server is an error, not an empty answer.
TEST(TestRunQueries, OlderSchemaHasNoRunsAndALostServerFails)
{
    TestDatabase t;
    // The schema exists but none of its tables do. Every query must then succeed with an empty
    // answer, though the counts still hold their single sum row with zero runs.
    ASSERT_TRUE(t.query("CREATE SCHEMA stendzorva").ok);
    std::string why;
    const auto runs = findSerialTestRuns(t.db(), QStringLiteral("24-00001"), &why);
    ASSERT_TRUE(runs) << why;
    EXPECT_TRUE(runs->empty());
    const auto counts = recordRunCounts(t.db(), Shift(), &why);
    ASSERT_TRUE(counts) << why;
    ASSERT_EQ(counts->size(), 1u);
    EXPECT_EQ(counts->back().runs, 0);
    const auto failures = recordFailures(t.db(), Shift(), FailureGrouping::Function, &why);
    ASSERT_TRUE(failures) << why;
    EXPECT_TRUE(failures->items.empty());
    const auto figures = recordTestRuns(t.db(), Shift(), &why);
    ASSERT_TRUE(figures) << why;
    EXPECT_TRUE(figures->stages.empty());

    PgConnection lost;
    // Nothing listens on port 1, so the connection fails; its result is deliberately not checked.
    // Each query on it must then fail rather than answer empty.
    lost.connect("host=127.0.0.1 port=1 dbname=none connect_timeout=1", 2000);
    // Clearing why first shows that the failing call itself filled it.
    why.clear();
    EXPECT_FALSE(recordFailures(lost, Shift(), FailureGrouping::Stage, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(recordTestRuns(lost, Shift(), &why));
    EXPECT_FALSE(findSerialTestRuns(lost, QStringLiteral("24-00001"), &why));
}
