#pragma once
// Test runs put into the record as the shipper puts them (the line whole,
// the columns split out of it), and a small fixed set of them with its
// figures counted by hand, for the readers' tests.
#include "RecordTestSupport.h"

#include "core/testrun/TestRun.h"
#include "record/RecordSchema.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace record_test {

// A run of the stand's clock: wall-clock start at the given offset from UTC.
inline TestRun MakeRun(int standNumber, const QString& serial, const QDateTime& wallStart, int offsetMinutes,
                       TestOutcome outcome, std::vector<std::pair<int, qint64>> stages, qint64 lengthMs,
                       QStringList failed = {}, const QString& lastStageText = {})
{
    TestRun run;
    run.standNumber = standNumber;
    run.standName = QStringLiteral("стенд %1").arg(standNumber);
    run.serial = serial;
    run.start = QDateTime(wallStart.date(), wallStart.time(), Qt::OffsetFromUTC, offsetMinutes * 60);
    run.end = run.start.addMSecs(lengthMs);
    run.outcome = outcome;
    for (const auto& [stage, at] : stages)
        run.stages.push_back({stage, at, QStringLiteral("%1,5").arg(stage * 10), QStringLiteral("[mkA]")});
    run.lastStage = stages.empty() ? -1 : stages.back().first;
    run.lastStageText = lastStageText.isEmpty() ? QStringLiteral("этап %1").arg(run.lastStage) : lastStageText;
    run.failedFunctions = failed;
    for (size_t i = 0; i < run.lamps.size(); ++i)
        run.lamps[i] = LampState::Passed;
    run.pollsSeen = static_cast<int>(lengthMs / 1000);
    run.firmwareVersion = 7;
    run.programVersion = QStringLiteral("1.0.5");
    return run;
}

struct RunRow {
    std::string stand;
    std::string line;  // without '\n', as the record keeps it
    std::optional<std::string> standNumber, serial, started, ended, outcome, lastStage;
    std::string failedJson = "[]";  // the failed_functions column, as a JSON array
    bool refused = false;
};

inline RunRow RowOf(const std::string& stand, const TestRun& run)
{
    RunRow row;
    row.stand = stand;
    row.line = testRunLine(run);
    row.line.pop_back();
    row.standNumber = std::to_string(run.standNumber);
    row.serial = run.serial.toStdString();
    row.started = run.start.toString(Qt::ISODateWithMs).toStdString();
    row.ended = run.end.toString(Qt::ISODateWithMs).toStdString();
    row.outcome = testOutcomeName(run.outcome);
    row.lastStage = std::to_string(run.lastStage);
    row.failedJson = QJsonDocument(QJsonArray::fromStringList(run.failedFunctions)).toJson(QJsonDocument::Compact)
                         .toStdString();
    return row;
}

// One row more of the stand's file "f-<stand>".
inline bool InsertRunRow(TestDatabase& t, const RunRow& row)
{
    const std::string file = "f-" + row.stand;
    if (!t.query("INSERT INTO stendzorva.test_files (stand_name, file_id, host) VALUES ($1, $2, 'pc') "
                 "ON CONFLICT DO NOTHING",
                 {row.stand, file})
             .ok)
        return false;
    const PgResult r = t.query(
        "INSERT INTO stendzorva.test_runs (stand_name, file_id, line_offset, line_length, host, stand_number, serial, "
        "started, ended, outcome, last_stage, failed_functions, line, refused) "
        "SELECT $1, $2, coalesce(max(line_offset + line_length), 0), length($3) + 1, 'pc', $4::integer, $5, "
        "$6::timestamptz, $7::timestamptz, $8, $9::integer, ARRAY(SELECT jsonb_array_elements_text($10::jsonb)), "
        "$3, $11::boolean FROM stendzorva.test_runs WHERE stand_name = $1 AND file_id = $2",
        {row.stand, file, row.line, row.standNumber, row.serial, row.started, row.ended, row.outcome, row.lastStage,
         row.failedJson, row.refused ? "true" : "false"});
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok;
}

inline bool InsertRun(TestDatabase& t, const std::string& stand, const TestRun& run)
{
    return InsertRunRow(t, RowOf(stand, run));
}

// The fixed set: stands "A" (number 5, clock at UTC+3) and "B" (number 6,
// UTC+5) on 01.03.2024, and "odd" (7) with rows no program writes.
//
// By the stands' clocks in [08:00, 20:00):
//   A: passed 08:00 (stages 1, 2, 3: 2.0, 3.0, 4.0 s), passed 08:01 (1.0, 3.0, 6.0 s),
//      not passed 08:02 at 2 [Батарея], interrupted 08:06 at 3 [Батарея], not passed 08:07 at 2 [];
//   B: passed 08:03 (3.0, 0.5, 1.0 s), not passed 08:04 at 3 [Клапан, Батарея, Давление],
//      not passed 08:05 at 2 [Клапан, Клапан, ""], passed 08:10 (stages 1, 2, 1, 3: 1.0, 1.0, 2.0 s:
//      stage 1 counts its first showing);
//   odd: two passed whose stages cannot be read, one of an unknown outcome, one refused.
// Outside: A not passed 07:30 (04:30 UTC, later than B's 08:10 at 03:10 UTC) and A passed 20:00.
//
// Hand count: runs 11 (A 5, B 4, odd 2), passed 6, not passed 4, interrupted 1.
//   By stage: 2 -> 3 (75 %, 75 %), 3 -> 1 (25 %, 100 %); stage 2's text is its latest line's ("Герметичность").
//   By function: Батарея 2 (50 %, 50 %), Клапан 2 (50 %, 75 %), Давление 1 (25 %, 75 %); the cumulative
//   share is of failed runs with any function so far (24-00005 has none, 24-00007 has all three).
//   Stage times over the four readable passed runs, nearest rank:
//     1: 1.0 1.0 2.0 3.0 -> median 1.0, p90 3.0;  2: 0.5 1.0 3.0 3.0 -> 1.0, 3.0;  3: 1.0 2.0 4.0 6.0 -> 2.0, 6.0.
// Serial "24-00100": B's 08:10 (03:10 UTC), A's 08:02 (05:02 UTC), then the refused line that names it.
inline void InsertFixture(TestDatabase& t)
{
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const QDate day(2024, 3, 1);
    auto at = [&](int h, int m) { return QDateTime(day, QTime(h, m)); };
    using O = TestOutcome;
    const QString old = QStringLiteral("старый текст");
    const QString sealing = QStringLiteral("Герметичность");
    const QString valve = QStringLiteral("Клапан"), battery = QStringLiteral("Батарея"),
                  pressure = QStringLiteral("Давление");
    struct Fixture {
        const char* stand;
        TestRun run;
    };
    const Fixture runs[] = {
        {"A", MakeRun(5, "24-00001", at(8, 0), 180, O::Passed, {{1, 0}, {2, 2000}, {3, 5000}}, 9000)},
        {"A", MakeRun(5, "24-00002", at(8, 1), 180, O::Passed, {{1, 0}, {2, 1000}, {3, 4000}}, 10000)},
        {"A", MakeRun(5, "24-00100", at(8, 2), 180, O::NotPassed, {{1, 0}, {2, 1500}}, 6000, {battery}, old)},
        {"A", MakeRun(5, "24-00004", at(8, 6), 180, O::Interrupted, {{1, 0}, {2, 1000}, {3, 2000}}, 3000, {battery})},
        {"A", MakeRun(5, "24-00005", at(8, 7), 180, O::NotPassed, {{1, 0}, {2, 1000}}, 4000, {}, sealing)},
        {"B", MakeRun(6, "24-00006", at(8, 3), 300, O::Passed, {{1, 0}, {2, 3000}, {3, 3500}}, 4500)},
        {"B", MakeRun(6, "24-00007", at(8, 4), 300, O::NotPassed, {{1, 0}, {2, 1000}, {3, 2000}}, 5000,
                      {valve, battery, pressure})},
        {"B", MakeRun(6, "24-00008", at(8, 5), 300, O::NotPassed, {{1, 0}, {2, 1000}}, 3000, {valve, valve, QString()},
                      old)},
        {"B", MakeRun(6, "24-00100", at(8, 10), 300, O::Passed, {{1, 0}, {2, 1000}, {1, 2000}, {3, 3000}}, 5000)},
        {"A", MakeRun(5, "24-00009", at(7, 30), 180, O::NotPassed, {{1, 0}}, 1000, {valve})},
        {"A", MakeRun(5, "24-00010", at(20, 0), 180, O::Passed, {{1, 0}, {2, 9000}, {3, 19000}}, 29000)},
    };
    for (const Fixture& f : runs)
        ASSERT_TRUE(InsertRun(t, f.stand, f.run));

    // Rows no program writes: stages that are not [number, number, ...], a
    // line PostgreSQL's JSON reader refuses, an outcome nobody knows, a
    // refused line that names a serial.
    RunRow odd = RowOf("odd", MakeRun(7, "24-00011", at(9, 0), 0, O::Passed, {{1, 0}}, 1000));
    odd.line = R"({"stand":7,"serial":"24-00011","start":"2024-03-01T09:00:00.000Z","end":"2024-03-01T09:00:01.000Z",)"
               R"("outcome":"passed","stages":[["x",1,"",""],7,{"a":1},[1e400,2,"",""]]})";
    ASSERT_TRUE(InsertRunRow(t, odd));
    odd = RowOf("odd", MakeRun(7, "24-00012", at(9, 1), 0, O::Passed, {{1, 0}}, 1000));
    odd.line = R"({"stand":7,"serial":"24-00012\u0000","start":"2024-03-01T09:01:00.000Z","end":"2024-03-01T09:01:01.000Z",)"
               R"("outcome":"passed","stages":[[1,0,"",""]]})";
    ASSERT_TRUE(InsertRunRow(t, odd));
    odd = RowOf("odd", MakeRun(7, "24-00013", at(9, 2), 0, O::NotPassed, {{2, 0}}, 1000, {valve}));
    odd.outcome = "maybe";
    ASSERT_TRUE(InsertRunRow(t, odd));
    RunRow refused;
    refused.stand = "odd";
    refused.line = "{\"serial\":\"24-00100\", half a line";
    refused.refused = true;
    ASSERT_TRUE(InsertRunRow(t, refused));
}

}  // namespace record_test
