/*
 * Answers the record's questions about test runs from stendzorva.test_runs and the stage_days and
 * stage_hours tables: runs found by a serial, outcome counts per stand with a total, failed runs
 * by last stage or by set of functions left red, and the median and 90th percentile of stage
 * durations, each with its JSON form. Every filtered query appends the WHERE tail that
 * RunConditions builds from a RecordRunFilter; its parameters are numbered from $1, and the
 * statements it is appended to have none of their own. Most queries treat a missing table as an
 * empty answer, while other failures go through failed(), which fills error and returns nothing.
 */
#include "record/TestRunQueries.h"

#include "record/PgConnection.h"
#include "record/RecordCells.h"
#include "record/RecordQueries.h"

#include "core/testrun/TestRunFigures.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

using recordcells::failed;
using recordcells::number;
using recordcells::text;

namespace {

// The conditions of a filter, with their parameters numbered after those the
// statement already has. Only the bounds asked for are written, so the planner
// sees plain ranges on the index.
class RunConditions {
public:
    // The order of these calls fixes the parameter numbers: since, then until, then stand number,
    // then name. For example, a filter with only until, read as a point in time, and a stand name
    // gives " AND r.started_local < $1::timestamp AND r.stand_name = $2".
    explicit RunConditions(const RecordRunFilter& f)
    {
        bound(f.since, ">=");
        bound(f.until, "<");
        // The number travels as text like every parameter, so the cast makes the comparison an
        // integer one.
        if (f.standNumber)
            sql_ += " AND r.stand_number = " + param(std::to_string(*f.standNumber)) + "::integer";
        if (!f.standName.isEmpty())
            sql_ += " AND r.stand_name = " + param(f.standName.toStdString());
    }
    const std::string& sql() const { return sql_; }
    const PgParams& params() const { return params_; }

private:
    // The placeholder is the new count of parameters, so the first value becomes $1, the second
    // $2, and so on.
    std::string param(const std::string& value)
    {
        params_.push_back(value);
        return "$" + std::to_string(params_.size());
    }
    // When timeBound sets neither a point nor a span back, nothing is written and that side of the
    // range stays open. A span counts back from the server's localtimestamp.
    void bound(const std::string& text, const char* op)
    {
        const recordcells::TimeBound b = recordcells::timeBound(text);
        if (b.at)
            sql_ += std::string(" AND r.started_local ") + op + " " + param(*b.at) + "::timestamp";
        else if (b.back)
            sql_ += std::string(" AND r.started_local ") + op + " localtimestamp - " + param(*b.back) + "::interval";
    }

    PgParams params_;
    std::string sql_;
};

// Text that does not parse, and NaN or infinity, become 0.
double realNumber(const PgResult& r, size_t row, size_t column)
{
    bool ok = false;
    const double v = QString::fromStdString(r.text(row, column)).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// Clamping first keeps the value within long long's range, where llround would otherwise give an
// unspecified result.
long long wholeMs(double ms)
{
    // Beyond any real run; a hostile line's huge number stays a number.
    constexpr double kLimit = 1e15;
    return std::llround(std::clamp(ms, -kLimit, kLimit));
}

// The line's own text wins. Without it, only stages 0 to 255 are looked up, so -1 (no last stage)
// or any larger number gives "".
QString stageTextOf(int stage, const QString& fromLine)
{
    if (!fromLine.isEmpty() || stage < 0 || stage > 255)
        return fromLine;
    return stageText(static_cast<uint8_t>(stage)).value_or(QString());
}

// Sorts by count, largest first, with ties by stage number or by text. Then it gives each item its
// share of the failed runs and the running share so far. For example, with failed = 10 and counts
// 6, 3, 1, the shares are 0.6, 0.3, 0.1 and the cumulative values 0.6, 0.9, 1.0. With failed = 0,
// both stay 0.
void fillShares(RecordFailures& f)
{
    std::stable_sort(f.items.begin(), f.items.end(), [&](const FailureCount& a, const FailureCount& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (f.by == FailureGrouping::Stage)
            return a.stage < b.stage;
        return a.text < b.text;
    });
    long long sum = 0;
    for (FailureCount& item : f.items) {
        sum += item.count;
        item.share = f.failed ? double(item.count) / double(f.failed) : 0.0;
        item.cumulative = f.failed ? double(sum) / double(f.failed) : 0.0;
    }
}

// An invalid time gives "" rather than Qt's text for it.
QString timeText(const QDateTime& when)
{
    return when.isValid() ? when.toString(Qt::ISODateWithMs) : QString();
}

}  // namespace

// Only the ends the period has are set; the stand fields stay empty, so every stand is counted.
RecordRunFilter recordRunFilter(const StatsPeriod& period)
{
    RecordRunFilter f;
    if (period.from)
        f.since = recordTimeText(*period.from);
    if (period.to)
        f.until = recordTimeText(*period.to);
    return f;
}

// Matches runs carrying the serial, and also refused lines that merely contain it anywhere in
// their raw text. Runs without a start sort last, and at most 10000 come back. The LEFT JOIN keeps
// runs whose file has no row.
std::optional<std::vector<RecordTestRun>> findSerialTestRuns(PgConnection& db, const QString& serial,
                                                             std::string* error)
{
    const PgResult r = db.exec(
        "SELECT r.stand_name, r.host, r.refused, r.line "
        "FROM stendzorva.test_runs r LEFT JOIN stendzorva.test_files f USING (stand_name, file_id) "
        "WHERE r.serial = $1 OR (r.refused AND strpos(r.line, $1) > 0) "
        "ORDER BY r.started NULLS LAST, r.stand_name, f.seq, r.line_offset LIMIT 10000",
        {serial.toStdString()});
    if (!r.ok) {
        // A record from before the runs' tables has none.
        if (recordcells::undefinedTable(r))
            return std::vector<RecordTestRun>{};
        return failed<std::vector<RecordTestRun>>(r, error);
    }
    std::vector<RecordTestRun> runs;
    runs.reserve(r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordTestRun run;
        run.stand = text(r, i, 0);
        run.host = text(r, i, 1);
        run.refused = recordcells::flag(r, i, 2);
        run.line = text(r, i, 3);
        // A refused line is never parsed. When parsing fails, the run is reset, so no half-filled
        // fields are shown.
        run.readable = !run.refused && parseTestRunLine(r.text(i, 3), run.run);
        if (!run.readable)
            run.run = TestRun{};
        runs.push_back(std::move(run));
    }
    return runs;
}

// An unreadable entry carries only the raw line with its four flags. A readable one carries the
// parsed fields instead of the line.
QJsonObject recordTestRunJson(const RecordTestRun& r)
{
    QJsonObject j;
    j[QStringLiteral("stand")] = r.stand;
    j[QStringLiteral("host")] = r.host;
    j[QStringLiteral("refused")] = r.refused;
    j[QStringLiteral("readable")] = r.readable;
    if (!r.readable) {
        j[QStringLiteral("line")] = r.line;
        return j;
    }
    const TestRun& run = r.run;
    j[QStringLiteral("standNumber")] = run.standNumber;
    j[QStringLiteral("standName")] = run.standName;
    j[QStringLiteral("serial")] = run.serial;
    // The stand's clock, as the journal's rows show it.
    j[QStringLiteral("date")] = run.start.toString(QStringLiteral("dd.MM.yyyy"));
    j[QStringLiteral("time")] = run.start.toString(QStringLiteral("HH:mm:ss"));
    j[QStringLiteral("start")] = timeText(run.start);
    j[QStringLiteral("end")] = timeText(run.end);
    // An end before the start gives 0, not a negative duration.
    j[QStringLiteral("durationMs")] = std::max<qint64>(run.start.msecsTo(run.end), 0);
    j[QStringLiteral("outcome")] = QString::fromLatin1(testOutcomeName(run.outcome));
    j[QStringLiteral("lastStage")] = run.lastStage;
    j[QStringLiteral("lastStageText")] = run.lastStageText;
    QJsonArray stages;
    for (const TestStage& s : run.stages) {
        QJsonObject o;
        o[QStringLiteral("stage")] = s.stage;
        o[QStringLiteral("atMs")] = s.atMs;
        o[QStringLiteral("ms")] = run.stageMs(s.stage);
        o[QStringLiteral("current")] = s.current;
        o[QStringLiteral("unit")] = s.unit;
        stages.append(o);
    }
    j[QStringLiteral("stages")] = stages;
    j[QStringLiteral("failed")] = QJsonArray::fromStringList(run.failedFunctions);
    j[QStringLiteral("pollsSeen")] = run.pollsSeen;
    j[QStringLiteral("pollsMissed")] = run.pollsMissed;
    j[QStringLiteral("firmware")] = run.firmwareVersion;
    j[QStringLiteral("program")] = run.programVersion;
    return j;
}

// Counts only unrefused runs with one of the three outcomes. ROLLUP adds a total row that GROUPING
// marks 1, and the ORDER BY puts it last.
std::optional<std::vector<RecordRunCounts>> recordRunCounts(PgConnection& db, const RecordRunFilter& filter,
                                                            std::string* error)
{
    const RunConditions where(filter);
    const PgResult r = db.exec(
        "SELECT r.stand_name, count(*), count(*) FILTER (WHERE r.outcome = 'passed'), "
        "count(*) FILTER (WHERE r.outcome = 'not_passed'), count(*) FILTER (WHERE r.outcome = 'interrupted'), "
        "GROUPING(r.stand_name) "
        "FROM stendzorva.test_runs r WHERE NOT r.refused AND r.outcome IN ('passed', 'not_passed', 'interrupted')" +
            where.sql() + " GROUP BY ROLLUP (r.stand_name) ORDER BY GROUPING(r.stand_name), r.stand_name",
        where.params());
    // A missing table falls through with r.ok false, so the loop reads nothing and only the empty
    // total below is returned.
    if (!r.ok && !recordcells::undefinedTable(r))
        return failed<std::vector<RecordRunCounts>>(r, error);
    std::vector<RecordRunCounts> out;
    bool total = false;
    for (size_t i = 0; r.ok && i < r.rows.size(); ++i) {
        RecordRunCounts c;
        c.stand = text(r, i, 0);
        c.runs = number(r, i, 1);
        c.passed = number(r, i, 2);
        c.notPassed = number(r, i, 3);
        c.interrupted = number(r, i, 4);
        if (r.text(i, 5) == "1") {
            c.stand.clear();
            total = true;
        }
        out.push_back(c);
    }
    // The result always ends with a total, empty when none came, which is what recordTestRuns
    // relies on when it takes back().
    if (!total)
        out.push_back({});
    return out;
}

// The total has an empty stand, so its object has no "stand" key.
QJsonObject recordRunCountsJson(const RecordRunCounts& c)
{
    QJsonObject j;
    if (!c.stand.isEmpty())
        j[QStringLiteral("stand")] = c.stand;
    j[QStringLiteral("runs")] = c.runs;
    j[QStringLiteral("passed")] = c.passed;
    j[QStringLiteral("notPassed")] = c.notPassed;
    j[QStringLiteral("interrupted")] = c.interrupted;
    return j;
}

// Only the exact names "stage" and "function" are accepted; anything else gives nothing.
std::optional<FailureGrouping> parseFailureGrouping(const QString& text)
{
    for (FailureGrouping g : {FailureGrouping::Stage, FailureGrouping::Function})
        if (text == failureGroupingName(g))
            return g;
    return std::nullopt;
}

QString failureGroupingName(FailureGrouping grouping)
{
    return grouping == FailureGrouping::Function ? QStringLiteral("function") : QStringLiteral("stage");
}

// Runs the whole three-answer query of recordFailureFigures and keeps one of its groupings.
std::optional<RecordFailures> recordFailures(PgConnection& db, const RecordRunFilter& filter, FailureGrouping by,
                                             std::string* error)
{
    auto figures = recordFailureFigures(db, filter, error);
    if (!figures)
        return std::nullopt;
    return by == FailureGrouping::Stage ? std::move(figures->byStage) : std::move(figures->byFunction);
}

// Maps each stand to counts of its failed runs by last stage, with -1 for runs that have none. A
// missing table gives an empty map.
std::optional<RecordFailedByStage> recordFailedRunsByStage(PgConnection& db, const RecordRunFilter& filter,
                                                           std::string* error)
{
    const RunConditions where(filter);
    const PgResult r = db.exec("SELECT r.stand_name, coalesce(r.last_stage, -1), count(*) FROM stendzorva.test_runs r "
                               "WHERE NOT r.refused AND r.outcome = 'not_passed'" +
                                   where.sql() + " GROUP BY 1, 2",
                               where.params());
    if (!r.ok && !recordcells::undefinedTable(r))
        return failed<RecordFailedByStage>(r, error);
    RecordFailedByStage out;
    for (size_t i = 0; r.ok && i < r.rows.size(); ++i)
        out[text(r, i, 0)][static_cast<int>(number(r, i, 1))] = number(r, i, 2);
    return out;
}

// MATERIALIZED makes the three branches read one scan of the filtered rows. Each row is tagged by
// its kind in column 0 and fills the other columns or leaves NULL and 0. The stage branch's
// DISTINCT ON keeps the latest failed run per stage, while the window count gives the stage's
// total. The set branch removes duplicate and empty names, then sorts and joins the rest with
// chr(31), so the same set always gives the same key.
std::optional<RecordFailureFigures> recordFailureFigures(PgConnection& db, const RecordRunFilter& filter,
                                                         std::string* error)
{
    const RunConditions where(filter);
    // One scan of the period's rows (without their lines), three answers:
    // the counts per stand and in all; per last stage the failed runs and the
    // key of the latest, whose line gives the stage's text as the program
    // reads it; per set of functions left red, the failed runs that left
    // exactly it (functionPareto() makes the Pareto of them, as for a file).
    const PgResult r = db.exec(
        "WITH r AS MATERIALIZED (SELECT r.stand_name, r.file_id, r.line_offset, r.started, r.outcome, "
        "  coalesce(r.last_stage, -1) AS stage, r.failed_functions "
        "  FROM stendzorva.test_runs r WHERE NOT r.refused AND r.outcome IN ('passed', 'not_passed', 'interrupted')" +
            where.sql() +
            ") "
            "SELECT 'count', r.stand_name, NULL::integer, count(*), count(*) FILTER (WHERE r.outcome = 'passed'), "
            "  count(*) FILTER (WHERE r.outcome = 'not_passed'), count(*) FILTER (WHERE r.outcome = 'interrupted'), "
            "  GROUPING(r.stand_name), NULL "
            "FROM r GROUP BY ROLLUP (r.stand_name) "
            "UNION ALL "
            "SELECT 'stage', NULL, g.stage, g.n, 0, 0, 0, 0, (SELECT t.line FROM stendzorva.test_runs t "
            "  WHERE t.stand_name = g.stand_name AND t.file_id = g.file_id AND t.line_offset = g.line_offset) "
            "FROM (SELECT DISTINCT ON (stage) stage, count(*) OVER (PARTITION BY stage) AS n, stand_name, file_id, "
            "  line_offset FROM r WHERE outcome = 'not_passed' ORDER BY stage, started DESC NULLS LAST) g "
            "UNION ALL "
            "SELECT 'set', s.fns, NULL, count(*), 0, 0, 0, 0, NULL "
            "FROM (SELECT array_to_string(ARRAY(SELECT DISTINCT fn FROM unnest(r.failed_functions) AS fn "
            "  WHERE fn <> '' ORDER BY fn), chr(31)) AS fns FROM r WHERE r.outcome = 'not_passed') s GROUP BY s.fns",
        where.params());
    RecordFailureFigures out;
    std::vector<FunctionSet> functionSets;  // each set of functions left red, with its runs
    out.byStage.by = FailureGrouping::Stage;
    out.byFunction.by = FailureGrouping::Function;
    // The groupings are set before this return, so an answer for a missing table still names them.
    if (!r.ok && !recordcells::undefinedTable(r))
        return failed<RecordFailureFigures>(r, error);
    for (size_t i = 0; r.ok && i < r.rows.size(); ++i) {
        const std::string kind = r.text(i, 0);
        if (kind == "count") {
            RecordRunCounts c;
            if (r.text(i, 7) != "1")
                c.stand = text(r, i, 1);
            c.runs = number(r, i, 3);
            c.passed = number(r, i, 4);
            c.notPassed = number(r, i, 5);
            c.interrupted = number(r, i, 6);
            out.counts.push_back(c);
            continue;
        }
        FailureCount item;
        item.count = number(r, i, 3);
        if (kind == "stage") {
            // A NULL stage reads as -1. Clamping to [-1, 2^30] keeps the cast to int in range.
            item.stage = static_cast<int>(std::clamp<long long>(number(r, i, 2, -1), -1, 1 << 30));
            TestRun latest;
            // The latest failed run's line gives the stage text as the program read it. If the
            // line does not parse, the text falls back to stageTextOf.
            item.text =
                stageTextOf(item.stage, parseTestRunLine(r.text(i, 8), latest) ? latest.lastStageText : QString());
            out.byStage.items.push_back(item);
        } else {
            // The key is split on the same chr(31) separator. An empty key means runs with no
            // named function; they count toward withoutFunction and still join the sets.
            FunctionSet set{text(r, i, 1).split(QChar(31), Qt::SkipEmptyParts), item.count};
            if (set.functions.isEmpty())
                out.byFunction.withoutFunction += set.runs;
            functionSets.push_back(std::move(set));
        }
    }
    // Stands by name, the total last, as recordRunCounts() gives them.
    std::stable_sort(out.counts.begin(), out.counts.end(), [](const RecordRunCounts& a, const RecordRunCounts& b) {
        // The total, with an empty name, sorts after every named stand.
        if (a.stand.isEmpty() != b.stand.isEmpty())
            return b.stand.isEmpty();
        return a.stand < b.stand;
    });
    // Appends an empty total when none came, so back() is always the total.
    if (out.counts.empty() || !out.counts.back().stand.isEmpty())
        out.counts.push_back({});
    // Both groupings take their share base from the total's not-passed count.
    out.byStage.failed = out.byFunction.failed = out.counts.back().notPassed;
    fillShares(out.byStage);
    for (const ParetoBar& bar : functionPareto(functionSets, out.byFunction.failed))
        out.byFunction.items.push_back({-1, bar.name, bar.count, bar.share, bar.cumulative});
    return out;
}

QJsonObject recordFailuresJson(const RecordFailures& f)
{
    QJsonArray items;
    for (const FailureCount& c : f.items) {
        QJsonObject j;
        if (f.by == FailureGrouping::Stage)
            j[QStringLiteral("stage")] = c.stage;
        j[QStringLiteral("text")] = c.text;
        j[QStringLiteral("count")] = c.count;
        j[QStringLiteral("share")] = c.share;
        j[QStringLiteral("cumulative")] = c.cumulative;
        items.append(j);
    }
    QJsonObject out;
    out[QStringLiteral("by")] = failureGroupingName(f.by);
    out[QStringLiteral("failed")] = f.failed;
    out[QStringLiteral("items")] = items;
    return out;
}

// Counts come from recordRunCounts' total. With no passed runs, the stage query is skipped and
// stages stay empty, which also covers a missing table. Stage durations are taken only from passed
// runs.
std::optional<RecordTestRunFigures> recordTestRuns(PgConnection& db, const RecordRunFilter& filter, std::string* error)
{
    const auto counts = recordRunCounts(db, filter, error);
    if (!counts)
        return std::nullopt;
    RecordTestRunFigures out;
    out.counts = counts->back();
    if (out.counts.passed == 0)
        return out;
    // Each stage lasts until the next one seen, the last until the run's end
    // (TestRun::stageMs), and counts once per run: its first showing. Elements
    // that are not [number, number, ...] are passed over.
    const RunConditions where(filter);
    const PgResult r = db.exec(
        "WITH p AS (SELECT r.stand_name, r.file_id, r.line_offset, stendzorva.test_run_json(r.line) AS j, "
        "  extract(epoch FROM r.ended - r.started) * 1000 AS total_ms "
        "  FROM stendzorva.test_runs r WHERE NOT r.refused AND r.outcome = 'passed'" +
            where.sql() +
            "), e AS (SELECT p.stand_name, p.file_id, p.line_offset, p.total_ms, s.ord, "
            "  (s.e ->> 0)::numeric AS stage, (s.e ->> 1)::numeric AS at_ms "
            "  FROM p, jsonb_array_elements(CASE WHEN jsonb_typeof(p.j -> 'stages') = 'array' "
            "    THEN p.j -> 'stages' ELSE '[]'::jsonb END) WITH ORDINALITY AS s(e, ord) "
            "  WHERE jsonb_typeof(s.e -> 0) = 'number' AND jsonb_typeof(s.e -> 1) = 'number'"
            "), d AS (SELECT stage, greatest(coalesce(lead(at_ms) OVER w, total_ms) - at_ms, 0) AS ms, "
            "  row_number() OVER (PARTITION BY stand_name, file_id, line_offset, stage ORDER BY ord) AS nth "
            "  FROM e WINDOW w AS (PARTITION BY stand_name, file_id, line_offset ORDER BY ord)) "
            "SELECT stage, count(ms), percentile_disc(0.5) WITHIN GROUP (ORDER BY ms), "
            "percentile_disc(0.9) WITHIN GROUP (ORDER BY ms) "
            "FROM d WHERE nth = 1 AND stage BETWEEN 0 AND 255 AND stage = trunc(stage) "
            "GROUP BY stage HAVING count(ms) > 0 ORDER BY stage",
        where.params(), 60000);
    if (!r.ok)
        return failed<RecordTestRunFigures>(r, error);
    // The percentiles come back as numeric text and may hold fractions, so they are rounded to
    // whole milliseconds within range.
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordStageTime s;
        s.stage = static_cast<int>(number(r, i, 0));
        s.runs = number(r, i, 1);
        s.medianMs = wholeMs(realNumber(r, i, 2));
        s.p90Ms = wholeMs(realNumber(r, i, 3));
        out.stages.push_back(s);
    }
    return out;
}

// Only a period whose ends are both whole hours, with from before to, can be answered from the
// summary tables. Every other period is computed from the run lines.
std::optional<std::vector<RecordStageTime>> recordStageTimes(PgConnection& db, const StatsPeriod& period,
                                                             std::string* error)
{
    auto fromLines = [&]() -> std::optional<std::vector<RecordStageTime>> {
        auto f = recordTestRuns(db, recordRunFilter(period), error);
        if (!f)
            return std::nullopt;
        return std::move(f->stages);
    };
    constexpr JournalTime kHour = 3600;
    if (!period.from || !period.to || *period.from % kHour != 0 || *period.to % kHour != 0 ||
        *period.from >= *period.to)
        return fromLines();
    // Whole days from the days' counts, the hours before and after them from
    // the hours': a month is a few thousand rows a stage either way.
    auto floorDay = [](JournalTime t) { return t - ((t % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay; };
    // firstDay is the first midnight at or after from, and endDay is the last midnight at or
    // before to. For example, from = day0 05:00 and to = day2 03:00 take day1 from the days' table
    // and [from, day1) and [day2, to) from the hours'.
    JournalTime firstDay = floorDay(*period.from + kSecondsPerDay - 1);
    JournalTime endDay = floorDay(*period.to);
    // Within one day, e.g. 05:00 to 20:00, firstDay falls after endDay. Both are set equal, so no
    // day matches, and the hours' condition holds for every hour in [from, to).
    if (firstDay >= endDay)
        endDay = firstDay;
    // k merges the counts for each stage and duration; c adds up runs up to each duration. For
    // example, 3 runs at 100 ms and 1 at 200 ms give a total of 4. The median is 100, since 3
    // reaches 2, and the 90th percentile is 200, since only 4 reaches 3.6.
    const PgResult r = db.exec(
        "WITH k AS (SELECT stage, ms, sum(runs) AS n FROM ("
        "  SELECT stage, ms, runs FROM stendzorva.stage_days WHERE day >= $3::date AND day < $4::date "
        "  UNION ALL SELECT stage, ms, runs FROM stendzorva.stage_hours "
        "  WHERE hour >= $1::timestamp AND hour < $2::timestamp AND (hour < $3::timestamp OR hour >= $4::timestamp)"
        ") u GROUP BY stage, ms), "
        "c AS (SELECT stage, ms, sum(n) OVER (PARTITION BY stage ORDER BY ms) AS upto, "
        "  sum(n) OVER (PARTITION BY stage) AS total FROM k) "
        // percentile_disc: the first duration whose share of the runs up to it reaches the fraction.
        "SELECT stage, max(total), min(ms) FILTER (WHERE upto >= total * 0.5), "
        "min(ms) FILTER (WHERE upto >= total * 0.9) FROM c GROUP BY stage HAVING max(total) > 0 ORDER BY stage",
        {recordTimeText(*period.from), recordTimeText(*period.to), recordTimeText(firstDay), recordTimeText(endDay)});
    // A missing summary table, or SQLSTATE 42501 (insufficient privilege), falls back to the lines
    // rather than failing.
    if (!r.ok && (recordcells::undefinedTable(r) || r.sqlState == "42501"))
        return fromLines();
    if (!r.ok)
        return failed<std::vector<RecordStageTime>>(r, error);
    std::vector<RecordStageTime> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordStageTime s;
        s.stage = static_cast<int>(number(r, i, 0));
        s.runs = number(r, i, 1);
        s.medianMs = number(r, i, 2);
        s.p90Ms = number(r, i, 3);
        out.push_back(s);
    }
    return out;
}

// The counts' keys come first, then the stages. Without a line, a stage's text comes only from
// stageText, so stages outside 0 to 255 get "".
QJsonObject recordTestRunFiguresJson(const RecordTestRunFigures& f)
{
    QJsonObject out = recordRunCountsJson(f.counts);
    QJsonArray stages;
    for (const RecordStageTime& s : f.stages) {
        QJsonObject j;
        j[QStringLiteral("stage")] = s.stage;
        j[QStringLiteral("text")] = stageTextOf(s.stage, QString());
        j[QStringLiteral("runs")] = s.runs;
        j[QStringLiteral("medianMs")] = s.medianMs;
        j[QStringLiteral("p90Ms")] = s.p90Ms;
        stages.append(j);
    }
    out[QStringLiteral("stages")] = stages;
    return out;
}

// Runs the failure query and then recordTestRuns; an error in either stops the result. The total
// is taken from the failure figures, whose counts always end with one.
std::optional<TestRunFigures> recordTestRunFigures(PgConnection& db, const RecordRunFilter& filter, std::string* error)
{
    const auto failures = recordFailureFigures(db, filter, error);
    if (!failures)
        return std::nullopt;
    const auto times = recordTestRuns(db, filter, error);
    if (!times)
        return std::nullopt;
    TestRunFigures f;
    const RecordRunCounts& total = failures->counts.back();
    f.passed = total.passed;
    f.notPassed = total.notPassed;
    f.interrupted = total.interrupted;
    for (const FailureCount& c : failures->byStage.items)
        f.byStage.push_back({c.stage, c.text, c.count, c.share, c.cumulative});
    for (const FailureCount& c : failures->byFunction.items)
        f.byFunction.push_back({-1, c.text, c.count, c.share, c.cumulative});
    f.failedWithoutFunction = failures->byFunction.withoutFunction;
    for (const RecordStageTime& t : times->stages)
        f.stageTimes.push_back({t.stage, stageTextOf(t.stage, {}), t.runs, t.medianMs, t.p90Ms});
    return f;
}
