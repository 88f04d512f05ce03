/*
 * Reads the record's service_log rows for a run filter into RecordServiceAction values and turns
 * one of them into JSON. recordServiceLog builds its WHERE clause from the filter, numbering each
 * parameter after $1, which is always the row limit. It runs one statement that takes the latest
 * rows and then puts them back in time order. It then parses each row's stored line again with
 * parseServiceLogLine, so entry holds what the stand wrote. recordServiceActionJson lays a
 * readable action's parsed fields over the record's stand and host, and gives only the raw line
 * and refusal for any other.
 */
#include "record/ServiceLogQueries.h"

#include "record/PgConnection.h"
#include "record/RecordCells.h"

using recordcells::failed;
using recordcells::text;

std::optional<std::vector<RecordServiceAction>> recordServiceLog(PgConnection& db, const RecordRunFilter& filter,
                                                                 std::string* error)
{
    // $1 is always the limit, so params starts with it and every filter value added later takes
    // the next number.
    PgParams params{std::to_string(kServiceLogLimit)};
    // Appends the value and returns its placeholder by the new size: with the limit at $1, the
    // first value gives "$2" and the next "$3".
    auto param = [&](const std::string& value) {
        params.push_back(value);
        return "$" + std::to_string(params.size());
    };
    std::string where;
    // Set when either bound was given, so that refused rows are left out of a period.
    bool period = false;
    // Only the bounds asked for, so the planner sees a plain range on the index.
    auto bound = [&](const std::string& value, const char* op) {
        // A bound is either a fixed time (at), cast to timestamp, or a span back from
        // localtimestamp (back), cast to interval; a bound with neither adds no condition.
        const recordcells::TimeBound b = recordcells::timeBound(value);
        if (b.at)
            where += std::string(" AND s.event_local ") + op + " " + param(*b.at) + "::timestamp";
        else if (b.back)
            where += std::string(" AND s.event_local ") + op + " localtimestamp - " + param(*b.back) + "::interval";
        period = period || b.set();
    };
    bound(filter.since, ">=");
    bound(filter.until, "<");
    if (filter.standNumber)
        where += " AND s.stand_number = " + param(std::to_string(*filter.standNumber)) + "::integer";
    if (!filter.standName.isEmpty())
        where += " AND s.stand_name = " + param(filter.standName.toStdString());
    // Only with a period: without one, the inner ORDER BY puts NULL times first, so refused rows
    // are kept within kServiceLogLimit ahead of the timed ones, and the outer NULLS LAST moves
    // them after those rows.
    if (period)
        where += " AND NOT s.refused";
    // The latest of them, then put in time order; refused lines (no time) last.
    const PgResult r = db.exec(
        "SELECT stand_name, host, refused, line, refusal FROM ("
        "  SELECT s.stand_name, s.host, s.refused, s.line, s.refusal, s.event_time, f.seq, s.line_offset "
        "  FROM stendzorva.service_log s LEFT JOIN stendzorva.service_files f USING (stand_name, file_id) "
        "  WHERE true" + where +
            "  ORDER BY s.event_time DESC NULLS FIRST, s.stand_name DESC, f.seq DESC, s.line_offset DESC LIMIT $1::integer"
            ") l ORDER BY event_time NULLS LAST, stand_name, seq, line_offset",
        params);
    if (!r.ok) {
        // A record from before the service log has no such table: an empty list, not a failure.
        if (recordcells::undefinedTable(r))
            return std::vector<RecordServiceAction>{};
        return failed<std::vector<RecordServiceAction>>(r, error);
    }
    std::vector<RecordServiceAction> out;
    out.reserve(r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordServiceAction a;
        a.stand = text(r, i, 0);
        a.host = text(r, i, 1);
        a.refused = recordcells::flag(r, i, 2);
        a.line = text(r, i, 3);
        a.refusal = text(r, i, 4);
        // The raw cell is parsed, not the trimmed text; refused rows are never parsed and never
        // count as readable.
        a.readable = !a.refused && parseServiceLogLine(r.text(i, 3), a.entry);
        // A failed parse may leave entry half filled, so it is reset to keep unreadable actions'
        // entries empty.
        if (!a.readable)
            a.entry = ServiceLogEntry{};
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// Leaves the key out for an empty value, so an empty refusal does not appear in the JSON.
void putText(QJsonObject& j, const char* key, const QString& value)
{
    if (!value.isEmpty())
        j[QLatin1String(key)] = value;
}

}  // namespace

QJsonObject recordServiceActionJson(const RecordServiceAction& a)
{
    QJsonObject j;
    j[QStringLiteral("stand")] = a.stand;
    j[QStringLiteral("host")] = a.host;
    j[QStringLiteral("refused")] = a.refused;
    j[QStringLiteral("readable")] = a.readable;
    // An unreadable line has no parsed fields: it carries its stored text and, when there is one,
    // the refusal.
    if (!a.readable) {
        j[QStringLiteral("line")] = a.line;
        putText(j, "refusal", a.refusal);
        return j;
    }
    const ServiceLogEntry& e = a.entry;
    // The line's fields, and its time as the journal's rows show the stand's
    // clock ("date", "time") beside the instant ("at").
    QJsonObject line = serviceLogObject(e);
    // The parsed fields may use the same keys as the ones already set; whatever serviceLogObject
    // gives replaces them, which is why host is set again below.
    for (auto it = line.begin(); it != line.end(); ++it)
        j.insert(it.key(), it.value());
    j[QStringLiteral("host")] = a.host;  // the record's column, which the line gave
    j[QStringLiteral("date")] = e.time.toString(QStringLiteral("dd.MM.yyyy"));
    j[QStringLiteral("time")] = e.time.toString(QStringLiteral("HH:mm:ss"));
    // Converting to the time's own offset makes the ISO text carry that numeric offset, with
    // milliseconds.
    j[QStringLiteral("at")] = e.time.toOffsetFromUtc(e.time.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return j;
}
