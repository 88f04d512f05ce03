#include "record/StandStateQueries.h"

#include "record/PgConnection.h"
#include "record/RecordCells.h"

#include <QDateTime>
#include <QTimeZone>

using recordcells::failed;
using recordcells::text;

double StandStateTime::total() const
{
    double sum = 0;
    for (double s : seconds)
        sum += s;
    return sum;
}

namespace {

// The period's intervals of every stand with states (or the one asked):
// stand_name, state, detail, f, t, clipped to [lo, hi) and to the server's
// now in the stand's clock. $1, $2: the bounds; $3: seconds after which a
// live row's program counts as gone; $4: one stand's name or "".
//
// A stand's lines in the period come with the last one before it (the
// state it entered the period in) and the first one after it (where the
// last ends). Clocks: at_local is the stand's wall clock; the server's
// times are put on it by the line's own offset from UTC.
std::string intervalsSql(const std::string& lo, const std::string& hi)
{
    return "WITH bounds AS (SELECT " + lo + " AS lo, " + hi + " AS hi), "
           "ev AS ("
           "  SELECT n.stand_name, e.at_local, e.at, e.line_offset, e.state, e.detail "
           "  FROM (SELECT DISTINCT stand_name FROM stendzorva.event_files WHERE $4 = '' OR stand_name = $4) n "
           "  CROSS JOIN bounds b "
           "  CROSS JOIN LATERAL ("
           "    (SELECT at_local, at, line_offset, state, detail FROM stendzorva.stand_events "
           "     WHERE stand_name = n.stand_name AND kind = 'state' AND at_local < b.lo "
           "     ORDER BY at_local DESC, line_offset DESC LIMIT 1) "
           "    UNION ALL "
           "    (SELECT at_local, at, line_offset, state, detail FROM stendzorva.stand_events "
           "     WHERE stand_name = n.stand_name AND kind = 'state' AND at_local >= b.lo AND at_local < b.hi) "
           "    UNION ALL "
           "    (SELECT at_local, at, line_offset, NULL, NULL FROM stendzorva.stand_events "
           "     WHERE stand_name = n.stand_name AND kind = 'state' AND at_local >= b.hi "
           "     ORDER BY at_local, line_offset LIMIT 1)"
           "  ) e "
           "  WHERE e.at_local IS NOT NULL AND e.at IS NOT NULL"
           "), "
           "seq AS ("
           "  SELECT ev.*, lead(at_local) OVER w AS next_local, row_number() OVER w AS i, "
           "         at_local - (at AT TIME ZONE 'UTC') AS off "
           "  FROM ev WINDOW w AS (PARTITION BY stand_name ORDER BY at_local, line_offset)"
           "), "
           "live AS ("
           "  SELECT s.*, (now() AT TIME ZONE 'UTC') + s.off AS now_local, "
           "         (l.updated AT TIME ZONE 'UTC') + s.off AS heard_local, "
           "         coalesce(l.updated > now() - make_interval(secs => $3::float8), false) AS alive "
           "  FROM seq s LEFT JOIN stendzorva.stands l USING (stand_name)"
           "), "
           "iv AS ("
           // Each line's state until the next line; the last line of all until
           // now while its program is heard of, else until it was last heard of.
           "  SELECT stand_name, state, detail, at_local AS f, "
           "         CASE WHEN next_local IS NOT NULL THEN next_local "
           "              WHEN alive THEN greatest(at_local, now_local) "
           "              ELSE greatest(at_local, least(heard_local, now_local)) END AS t, now_local "
           "  FROM live WHERE state IS NOT NULL "
           "  UNION ALL "
           "  SELECT stand_name, 'not_running', NULL, greatest(at_local, least(heard_local, now_local)), "
           "         greatest(at_local, now_local), now_local "
           "  FROM live WHERE state IS NOT NULL AND next_local IS NULL AND NOT alive "
           "  UNION ALL "
           // Before a stand's first line its program had never run.
           "  SELECT stand_name, 'not_running', NULL, '-infinity'::timestamp, at_local, now_local "
           "  FROM live, bounds WHERE i = 1 AND at_local >= bounds.lo"
           "), "
           "clipped AS ("
           "  SELECT stand_name, state, detail, greatest(f, bounds.lo) AS f, least(t, bounds.hi) AS t "
           "  FROM iv, bounds"
           ") "
           "SELECT stand_name, state, detail, f, t FROM clipped WHERE t > f ";
}

// The period's bounds as SQL over parameters $1 and $2; nothing without both.
std::optional<std::pair<std::string, std::string>> boundsSql(const RecordRunFilter& period, PgParams& params)
{
    const recordcells::TimeBound lo = recordcells::timeBound(period.since);
    const recordcells::TimeBound hi = recordcells::timeBound(period.until);
    if (!lo.set() || !hi.set())
        return std::nullopt;
    params.push_back(lo.at ? *lo.at : *lo.back);
    params.push_back(hi.at ? *hi.at : *hi.back);
    return std::pair{lo.at ? std::string("$1::timestamp") : std::string("localtimestamp - $1::interval"),
                     hi.at ? std::string("$2::timestamp") : std::string("localtimestamp - $2::interval")};
}

// The query over the intervals (they are "x"), with the period's parameters.
PgResult askIntervals(PgConnection& db, const RecordRunFilter& period, int silentAfterSeconds,
                      const std::string& selectFrom, const std::string& rest, std::string* error, bool& bad)
{
    PgParams params;
    const auto bounds = boundsSql(period, params);
    bad = !bounds;
    if (!bounds) {
        if (error)
            *error = "a period of states needs its start and its end";
        return {};
    }
    params.push_back(std::to_string(std::max(1, silentAfterSeconds)));
    params.push_back(period.standName.toStdString());
    return db.exec(selectFrom + " FROM (" + intervalsSql(bounds->first, bounds->second) + ") x " + rest, params);
}

JournalTime journalTimeOfText(const std::string& t)
{
    // A journal time counts seconds of the wall clock as if it were UTC.
    QDateTime d = QDateTime::fromString(QString::fromStdString(t).left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    d.setTimeSpec(Qt::UTC);
    return d.isValid() ? d.toSecsSinceEpoch() : 0;
}

}  // namespace

std::optional<std::vector<StandStateTime>> recordStateTimes(PgConnection& db, const RecordRunFilter& period,
                                                            std::string* error, int silentAfterSeconds)
{
    // Summed in the database: a plant's shift is hundreds of thousands of
    // intervals.
    bool bad = false;
    const PgResult r = askIntervals(db, period, silentAfterSeconds,
                                    "SELECT stand_name, state, sum(extract(epoch FROM t - f))::float8",
                                    "GROUP BY stand_name, state ORDER BY stand_name", error, bad);
    if (bad)
        return std::nullopt;
    if (!r.ok) {
        // A record from before the states has none.
        if (recordcells::undefinedTable(r))
            return std::vector<StandStateTime>{StandStateTime{}};
        return failed<std::vector<StandStateTime>>(r, error);
    }
    std::vector<StandStateTime> out;
    StandStateTime all;
    for (size_t row = 0; row < r.rows.size(); ++row) {
        const QString stand = text(r, row, 0);
        const auto activity = parseStandActivity(r.text(row, 1));
        bool ok = false;
        const double seconds = QString::fromStdString(r.text(row, 2)).toDouble(&ok);
        if (!activity || !ok)
            continue;
        if (out.empty() || out.back().stand != stand)
            out.push_back(StandStateTime{stand, {}});
        out.back().seconds[size_t(*activity)] += seconds;
        all.seconds[size_t(*activity)] += seconds;
    }
    out.push_back(all);
    return out;
}

std::optional<std::vector<StandStateInterval>> recordStateIntervals(PgConnection& db, const RecordRunFilter& period,
                                                                    std::string* error, int silentAfterSeconds)
{
    bool bad = false;
    const PgResult r = askIntervals(db, period, silentAfterSeconds,
                                    "SELECT stand_name, state, detail, to_char(f, 'YYYY-MM-DD HH24:MI:SS'), "
                                    "to_char(t, 'YYYY-MM-DD HH24:MI:SS')",
                                    "ORDER BY stand_name, f, t", error, bad);
    if (bad)
        return std::nullopt;
    if (!r.ok) {
        if (recordcells::undefinedTable(r))
            return std::vector<StandStateInterval>{};
        return failed<std::vector<StandStateInterval>>(r, error);
    }
    std::vector<StandStateInterval> out;
    out.reserve(r.rows.size());
    for (size_t row = 0; row < r.rows.size(); ++row) {
        const auto activity = parseStandActivity(r.text(row, 1));
        if (!activity)
            continue;
        out.push_back({text(r, row, 0), *activity, text(r, row, 2), journalTimeOfText(r.text(row, 3)),
                       journalTimeOfText(r.text(row, 4))});
    }
    return out;
}
