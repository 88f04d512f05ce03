#include "record/RecordFigures.h"

#include "core/platform/Cp1251.h"
#include "record/PgConnection.h"
#include "record/RecordCells.h"
#include "record/RecordQueries.h"

#include <algorithm>
#include <numeric>

using recordcells::failed;
using recordcells::number;
using recordcells::text;

namespace {

// The figures' rows, told apart by their first column.
enum Tag { Totals = 1, Counts, Boards, Failure, Stand, Serial, DistinctPassed, Current, Bin, Point };

// A statement's text and its values, each value a parameter numbered as it
// is written in.
struct Statement {
    std::string sql;
    PgParams params;
    std::string value(std::optional<std::string> v)
    {
        params.push_back(std::move(v));
        return "$" + std::to_string(params.size());
    }
};

std::optional<std::string> bound(const std::optional<JournalTime>& t)
{
    if (!t)
        return std::nullopt;
    return recordTimeText(*t);
}

// The period's lines as computeFigures sees them: k is the line's kind (0
// other, 1 programmed, 2 programmed again, 3 failed programming, 4 passed).
// Only the conditions the question has are written, so that a period's bounds
// reach the index and the partitions as plain ranges.
void periodLines(Statement& st, const QString& stand, const StatsPeriod& period)
{
    st.sql +=
        "l AS MATERIALIZED (SELECT l.event_time AS t, l.stand_name AS sn, l.journal_id AS ji, l.line_offset AS o, "
        "coalesce(l.serial, '') AS s, l.current_ua AS ua, l.result AS r, l.stand_number AS n, "
        "CASE WHEN l.event_time IS NULL THEN 0 "
        "WHEN l.action = 'Программирование' THEN CASE WHEN l.result = 'OK' THEN 1 "
        "WHEN l.result LIKE 'Ошибка%' THEN 3 ELSE 0 END "
        "WHEN l.result IS DISTINCT FROM 'OK' THEN 0 WHEN l.action = 'Повтор програм.' THEN 2 "
        "WHEN l.action = 'Тестирование' THEN 4 ELSE 0 END AS k "
        "FROM stendzorva.journal_lines l WHERE true";
    if (!stand.isEmpty())
        st.sql += " AND l.stand_name = " + st.value(stand.toStdString());
    if (period.from)
        st.sql += " AND l.event_time >= " + st.value(bound(period.from)) + "::timestamp";
    if (period.to)
        st.sql += " AND l.event_time < " + st.value(bound(period.to)) + "::timestamp";
    st.sql += ")";
}

// The boards of the period, one row each by its serial (byStand: by stand
// and serial): its passes, and the first time of each kind of line. The
// first pass is the board's end; whether anything but one programming came
// before it is, nearly always, plain from those times. Only a board with a
// line in the same second as its first pass, or programmed more than once
// around it, needs its lines in the order they happened (journal, then place
// in it): those few are counted again line by line. So a shift's hundreds of
// thousands of lines are one hashed pass, not a sort.
std::string boardLines(bool byStand)
{
    const std::string by = byStand ? "sn, s" : "s";
    const std::string on = byStand ? "pc.s = l.s AND pc.sn = l.sn" : "pc.s = l.s";
    return "p AS (SELECT " + by + ", count(*) FILTER (WHERE k = 4) AS np, min(t) FILTER (WHERE k = 4) AS tp, "
           "min(t) FILTER (WHERE k = 3) AS tf, min(t) FILTER (WHERE k = 2) AS tr, "
           "count(*) FILTER (WHERE k = 1) AS nprog, min(t) FILTER (WHERE k = 1) AS tp1, "
           "max(t) FILTER (WHERE k = 1) AS tpn FROM l WHERE k > 0 AND s <> '' GROUP BY " + by + "), "
           // 0: reworked before the first pass, 1: first pass, NULL: the order decides.
           "pc AS (SELECT " + by + ", tp, CASE WHEN tf < tp OR tr < tp OR (nprog >= 2 AND tpn < tp) THEN 0 "
           "WHEN (tf IS NULL OR tf > tp) AND (tr IS NULL OR tr > tp) AND (nprog <= 1 OR tp1 > tp) THEN 1 END AS clean "
           "FROM p WHERE np > 0), "
           "w AS (SELECT l.sn, l.k, l.t, "
           "count(*) FILTER (WHERE l.k = 4) OVER run AS passes, count(*) FILTER (WHERE l.k = 3) OVER run AS fails, "
           "count(*) FILTER (WHERE l.k = 2) OVER run AS again, count(*) FILTER (WHERE l.k = 1) OVER run AS programs "
           "FROM l JOIN pc ON " + on + " AND pc.clean IS NULL "
           "LEFT JOIN stendzorva.journals j ON j.stand_name = l.sn AND j.journal_id = l.ji WHERE l.k > 0 "
           "WINDOW run AS (PARTITION BY " + (byStand ? std::string("l.sn, l.s") : std::string("l.s")) +
           " ORDER BY l.t, j.seq, l.o ROWS UNBOUNDED PRECEDING)), "
           // A board is finished at its first pass; one never passed at its
           // first failed programming. A passed line without a serial is a
           // board of its own.
           "b AS (SELECT " + std::string(byStand ? "sn" : "NULL::text AS sn") + ", tp AS t, clean = 1 AS fp FROM pc WHERE clean IS NOT NULL "
           "UNION ALL SELECT sn, t, (fails = 0 AND again = 0 AND programs <= 1) FROM w WHERE k = 4 AND passes = 1 "
           "UNION ALL SELECT " + std::string(byStand ? "sn" : "NULL") + ", tf, false FROM p WHERE np = 0 AND tf IS NOT NULL "
           "UNION ALL SELECT sn, t, true FROM l WHERE k = 4 AND s = '')";
}

const char* const kColumns = "::int, NULL::text, ";

int bucketSeconds(const StatsQuery& query);

Statement figuresSql(const QString& stand, const StatsQuery& query, bool whole)
{
    Statement st;
    st.sql = "WITH ";
    periodLines(st, stand, query.period);
    st.sql += ", " + boardLines(false);
    const std::string bucket = "extract(epoch FROM date_bin(make_interval(secs => " +
                               st.value(std::to_string(bucketSeconds(query))) +
                               "::int), t, timestamp '1970-01-01'))::bigint";
    std::string sql;
    if (whole) {
        const std::string most = st.value(std::to_string(kRecordMaxCurrents)) + "::bigint";
        sql += ", c AS (SELECT t, j.seq AS q, o, ua::int AS ua FROM l LEFT JOIN stendzorva.journals j "
               "ON j.stand_name = l.sn AND j.journal_id = l.ji WHERE k = 4 AND ua BETWEEN 0 AND 999999999), "
               "cs AS (SELECT count(*) AS n, min(ua) AS lo, max(ua) AS hi FROM c), "
               // The window's bins: makeHistogram's width for histogramBinCount(n) bins.
               "cw AS (SELECT lo, greatest(1, ((hi::bigint - lo + 1) + least(greatest(n / 2, 5), 20) - 1) "
               "/ least(greatest(n / 2, 5), 20)) AS width, greatest(1, (n + " + most + " - 1) / " + most + ") AS every "
               "FROM cs WHERE n > 0)";
    }
    // tag, text, a..h, x..z
    sql += " SELECT " + std::to_string(Totals) + kColumns +
           "count(*), count(*) FILTER (WHERE k = 0), count(*) FILTER (WHERE k = 1), count(*) FILTER (WHERE k = 2), "
           "count(*) FILTER (WHERE k = 3), count(*) FILTER (WHERE k = 4), "
           "extract(epoch FROM min(t) FILTER (WHERE k > 0))::bigint, extract(epoch FROM max(t) FILTER (WHERE k > 0))::bigint, "
           "NULL::float8, NULL::float8, NULL::float8 FROM l";
    sql += " UNION ALL SELECT " + std::to_string(Counts) + kColumns + bucket +
           ", count(*) FILTER (WHERE k IN (1, 2)), count(*) FILTER (WHERE k = 3), count(*) FILTER (WHERE k = 4), "
           "NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM l WHERE k > 0 GROUP BY 3";
    sql += " UNION ALL SELECT " + std::to_string(Boards) + kColumns + bucket +
           ", count(*), count(*) FILTER (WHERE fp), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM b GROUP BY 3";
    if (!whole) {
        st.sql += sql;
        return st;
    }
    sql += " UNION ALL SELECT " + std::to_string(Failure) +
           ", r, count(*), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM l WHERE k = 3 GROUP BY r";
    sql += " UNION ALL SELECT " + std::to_string(Stand) +
           ", n::text, count(*), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM l WHERE k = 4 GROUP BY n";
    sql += " UNION ALL SELECT " + std::to_string(Serial) +
           ", s, np, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM p WHERE np <> 1";
    sql += " UNION ALL SELECT " + std::to_string(DistinctPassed) + kColumns +
           "count(*), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM p WHERE np > 0";
    sql += " UNION ALL SELECT " + std::to_string(Current) + kColumns +
           "n, lo, hi, NULL, NULL, NULL, NULL, NULL, pc[1], pc[2], pc[3] "
           "FROM (SELECT count(*) AS n, min(ua) AS lo, max(ua) AS hi, "
           "percentile_cont(ARRAY[0.5, 0.05, 0.95]) WITHIN GROUP (ORDER BY ua) AS pc FROM c HAVING count(*) > 0) cp";
    sql += " UNION ALL SELECT " + std::to_string(Bin) + kColumns +
           "(c.ua - cw.lo) / cw.width, count(*), cw.lo, cw.width, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
           "FROM c, cw GROUP BY 3, 5, 6";
    sql += " UNION ALL SELECT " + std::to_string(Point) + kColumns +
           "extract(epoch FROM t)::bigint, ua, i, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
           "FROM (SELECT t, ua, row_number() OVER (ORDER BY t, q, o) - 1 AS i FROM c) p, cw "
           "WHERE p.i % cw.every = 0";
    st.sql += sql;
    return st;
}

// The shortest span of the record's time that every group of the question
// is made of: an hour, a day, or the greatest common divisor of a day and
// the shifts' starts. The statement counts by it; the groups are put
// together here with groupStart, so a shift's start is decided in one place.
int bucketSeconds(const StatsQuery& query)
{
    if (query.grouping == StatsGrouping::Hour)
        return 3600;
    int span = static_cast<int>(kSecondsPerDay);
    if (query.grouping == StatsGrouping::Shift)
        for (int start : query.shifts)
            span = std::gcd(span, ((start % 1440) + 1440) % 1440 * 60);
    return span;
}

// The whole question in one transaction: one statement, with room to hash a
// shift's boards in memory. Every join of it is a few hundred journals to
// many lines, which a misjudged row count must not make a nested loop (nor
// the cost so disabled a reason to compile the statement).
PgResult ask(PgConnection& db, const std::string& sql, const PgParams& params)
{
    PgResult r = db.exec("BEGIN READ ONLY; SET LOCAL work_mem = '256MB'; SET LOCAL enable_nestloop = off; SET LOCAL jit = off");
    if (!r.ok)
        return r;
    r = db.exec(sql, params, 120000);
    const PgResult end = db.exec(r.ok ? "COMMIT" : "ROLLBACK");
    if (r.ok && !end.ok)
        return end;
    return r;
}

struct Answer {
    PgResult rows;
    std::map<JournalTime, StatsGroup> groups;
};

std::optional<Answer> askFigures(PgConnection& db, const QString& stand, const StatsQuery& query, bool whole,
                                 std::string* error)
{
    const Statement st = figuresSql(stand, query, whole);
    Answer a{ask(db, st.sql, st.params), {}};
    if (!a.rows.ok)
        return failed<Answer>(a.rows, error);
    const PgResult& r = a.rows;
    auto groupAt = [&](JournalTime bucket) -> StatsGroup& {
        const JournalTime start = groupStart(bucket, query.grouping, query.shifts);
        StatsGroup& g = a.groups[start];
        g.start = start;
        return g;
    };
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const long long tag = number(r, i, 0);
        if (tag == Counts) {
            StatsGroup& g = groupAt(number(r, i, 2));
            g.programmed += number(r, i, 3);
            g.failed += number(r, i, 4);
            g.passed += number(r, i, 5);
        } else if (tag == Boards) {
            StatsGroup& g = groupAt(number(r, i, 2));
            g.boards += number(r, i, 3);
            g.firstPass += number(r, i, 4);
        }
    }
    return a;
}

double real(const PgResult& r, size_t row, size_t column)
{
    bool ok = false;
    const double v = text(r, row, column).toDouble(&ok);
    return ok ? v : 0.0;
}

}  // namespace

std::optional<std::vector<StatsGroup>> recordFigureGroups(PgConnection& db, const QString& stand,
                                                          const StatsQuery& query, std::string* error)
{
    auto a = askFigures(db, stand, query, false, error);
    if (!a)
        return std::nullopt;
    std::vector<StatsGroup> groups;
    for (const auto& [start, g] : a->groups)
        groups.push_back(g);
    return groups;
}

std::optional<ProductionFigures> recordProductionFigures(PgConnection& db, const QString& stand,
                                                         const StatsQuery& query, std::string* error)
{
    auto a = askFigures(db, stand, query, true, error);
    if (!a)
        return std::nullopt;
    const PgResult& r = a->rows;
    ProductionFigures f;
    std::vector<std::pair<std::string, long long>> serials;  // Windows-1251 bytes: the journal's order
    std::map<long long, long long> bins;
    std::vector<std::pair<long long, CurrentPoint>> points;  // by their place in time order
    long long binFrom = 0, binWidth = 1;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        switch (number(r, i, 0)) {
        case Totals:
            f.lines = number(r, i, 2);
            f.other = number(r, i, 3);
            f.programmed = number(r, i, 4);
            f.reprogrammed = number(r, i, 5);
            f.failedProgramming = number(r, i, 6);
            f.passed = number(r, i, 7);
            if (!r.isNull(i, 8))
                f.first = number(r, i, 8);
            if (!r.isNull(i, 9))
                f.last = number(r, i, 9);
            break;
        case Failure:
            f.failuresByResult[text(r, i, 1)] += number(r, i, 2);
            break;
        case Stand:
            f.passedByStand[text(r, i, 1)] += number(r, i, 2);
            break;
        case Serial:
            serials.emplace_back(toCp1251(text(r, i, 1)), number(r, i, 2));
            break;
        case DistinctPassed:
            f.distinctPassed = number(r, i, 2);
            break;
        case Current:
            f.current.count = number(r, i, 2);
            f.current.min = static_cast<int>(number(r, i, 3));
            f.current.max = static_cast<int>(number(r, i, 4));
            f.current.median = real(r, i, 10);
            f.current.p5 = real(r, i, 11);
            f.current.p95 = real(r, i, 12);
            break;
        case Bin:
            bins[number(r, i, 2)] += number(r, i, 3);
            binFrom = number(r, i, 4);
            binWidth = std::max(1LL, number(r, i, 5));
            break;
        case Point:
            points.push_back({number(r, i, 4), {number(r, i, 2), static_cast<int>(number(r, i, 3))}});
            break;
        default:
            break;
        }
    }
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, point] : points)
        f.currents.push_back(point);
    if (f.current.count > 0) {
        f.currentsEvery = std::max(1LL, (f.current.count + kRecordMaxCurrents - 1) / kRecordMaxCurrents);
        const long long span = static_cast<long long>(f.current.max) - f.current.min + 1;
        const long long count = (span + binWidth - 1) / binWidth;
        for (long long b = 0; b < count && b < 100000; ++b) {
            const auto it = bins.find(b);
            f.histogram.push_back({static_cast<int>(binFrom + b * binWidth), static_cast<int>(binFrom + (b + 1) * binWidth),
                                   it == bins.end() ? 0 : it->second});
        }
    }
    std::sort(serials.begin(), serials.end());
    for (const auto& [serial, passes] : serials) {
        if (passes == 0)
            f.neverPassed.push_back(fromCp1251(serial));
        else
            f.testedAgain.push_back({fromCp1251(serial), passes});
    }
    for (const auto& [start, g] : a->groups) {
        f.boards += g.boards;
        f.firstPass += g.firstPass;
        f.groups.push_back(g);
    }
    return f;
}

std::optional<std::string> explainRecordFigures(PgConnection& db, const QString& stand, const StatsQuery& query,
                                                bool whole, std::string* error)
{
    const Statement st = figuresSql(stand, query, whole);
    const PgResult r = ask(db, "EXPLAIN (ANALYZE, BUFFERS, COSTS OFF) " + st.sql, st.params);
    if (!r.ok)
        return failed<std::string>(r, error);
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out += r.text(i, 0) + "\n";
    return out;
}

std::optional<std::map<QString, RecordStandYield>> recordStandYields(PgConnection& db, const StatsPeriod& period,
                                                                     std::string* error)
{
    Statement st;
    st.sql = "WITH ";
    periodLines(st, QString(), period);
    st.sql += ", " + boardLines(true) +
              " SELECT sn, count(*), count(*) FILTER (WHERE fp), 0, 0 FROM b GROUP BY sn"
              " UNION ALL SELECT sn, 0, 0, count(*) FILTER (WHERE k = 4), count(*) FILTER (WHERE k = 3) "
              "FROM l WHERE k IN (3, 4) GROUP BY sn";
    const PgResult r = ask(db, st.sql, st.params);
    if (!r.ok)
        return failed<std::map<QString, RecordStandYield>>(r, error);
    std::map<QString, RecordStandYield> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordStandYield& y = out[text(r, i, 0)];
        y.boards += number(r, i, 1);
        y.firstPass += number(r, i, 2);
        y.passed += number(r, i, 3);
        y.failedProgramming += number(r, i, 4);
    }
    return out;
}
