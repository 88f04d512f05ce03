/*
 * Answers the record's questions for the server's pages and commands, each with its own statement
 * on a PgConnection. Every function hands back std::optional and, on a failed statement, passes
 * that statement's error to the caller through recordcells::failed. Cells are read as text through
 * the recordcells helpers. Where an older schema lacks a column or table, the functions either ask
 * again without it (recordStands, recordLinesOf) or stop at the schema version they find
 * (recordSummaryOf). recordYieldByHour does not count in SQL: it takes the period's raw lines from
 * recordJournalLines and counts them with computeFigures.
 */
#include "record/RecordQueries.h"

#include "record/PgConnection.h"
#include "record/RecordCells.h"
#include "record/RecordSchema.h"
#include "core/platform/Cp1251.h"

#include <QDateTime>
#include <QJsonArray>

#include <map>

using recordcells::failed;
using recordcells::number;
using recordcells::text;

std::optional<std::vector<RecordRow>> findSerialInRecord(PgConnection& db, const QString& serial, std::string* error)
{
    // A refused line has no parsed serial, so it is matched by a plain substring of its raw text
    // (strpos, not a pattern). Dated lines come first in time order and undated ones last. Lines
    // of one second are ordered by stand, then journal seq, then place in the journal. The LEFT
    // JOIN keeps lines whose journal row is absent. At most 100000 rows come back.
    const PgResult r = db.exec(
        "SELECT l.stand_name, l.host, to_char(l.event_time, 'DD.MM.YYYY'), to_char(l.event_time, 'HH24:MI:SS'), "
        "l.serial, l.action, l.current_ua, l.result, l.stand_number, l.refused, l.raw, l.refusal "
        "FROM stendzorva.journal_lines l LEFT JOIN stendzorva.journals j USING (stand_name, journal_id) "
        "WHERE l.serial = $1 OR (l.refused AND strpos(l.raw, $1) > 0) "
        "ORDER BY l.event_time NULLS LAST, l.stand_name, j.seq, l.line_offset LIMIT 100000",
        {serial.toStdString()});
    if (!r.ok)
        return failed<std::vector<RecordRow>>(r, error);
    std::vector<RecordRow> rows;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordRow row;
        row.stand = text(r, i, 0);
        row.host = text(r, i, 1);
        row.date = text(r, i, 2);
        row.time = text(r, i, 3);
        row.serial = text(r, i, 4);
        row.action = text(r, i, 5);
        row.current = text(r, i, 6);
        row.result = text(r, i, 7);
        row.standNumber = text(r, i, 8);
        // Only the text "t" counts as refused.
        row.refused = r.text(i, 9) == "t";
        row.raw = text(r, i, 10);
        row.refusal = text(r, i, 11);
        rows.push_back(row);
    }
    return rows;
}

QJsonObject recordRowJson(const RecordRow& r)
{
    QJsonObject j;
    j[QStringLiteral("stand")] = r.stand;
    j[QStringLiteral("host")] = r.host;
    j[QStringLiteral("date")] = r.date;
    j[QStringLiteral("time")] = r.time;
    j[QStringLiteral("serial")] = r.serial;
    j[QStringLiteral("action")] = r.action;
    j[QStringLiteral("current")] = r.current;
    j[QStringLiteral("result")] = r.result;
    j[QStringLiteral("standNumber")] = r.standNumber;
    j[QStringLiteral("refused")] = r.refused;
    j[QStringLiteral("raw")] = r.raw;
    // The key is written only for refused rows, so other rows have no "refusal" at all.
    if (r.refused)
        j[QStringLiteral("refusal")] = r.refusal;
    return j;
}

std::optional<std::vector<RecordStandFigures>> recordFigures(PgConnection& db, const std::string& since,
                                                             std::optional<int> standNumber, std::string* error)
{
    // "8h" gives back = "8 hours" with at unset. "2024-05-01" gives at = "2024-05-01" with back
    // unset. $1 and $2 are never both set.
    const recordcells::TimeBound from = recordcells::timeBound(since);
    // $3 is the stand number as text; unset means every stand.
    const PgParams params{from.at, from.back,
                          standNumber ? std::optional<std::string>(std::to_string(*standNumber)) : std::nullopt};
    // The same counting as "journal stats" of one file.
    const PgResult r = db.exec(
        "SELECT stand_name, count(*), "
        "count(*) FILTER (WHERE action = 'Программирование' AND result = 'OK'), "
        "count(*) FILTER (WHERE action = 'Повтор програм.' AND result = 'OK'), "
        "count(*) FILTER (WHERE action = 'Программирование' AND result LIKE 'Ошибка%'), "
        "count(*) FILTER (WHERE action = 'Тестирование' AND result = 'OK'), "
        "count(DISTINCT serial) FILTER (WHERE action = 'Тестирование' AND result = 'OK'), "
        "count(*) FILTER (WHERE refused) "
        "FROM stendzorva.journal_lines "
        "WHERE (event_time >= coalesce($1::timestamp, localtimestamp - $2::interval) OR event_time IS NULL) "
        "AND ($3::int IS NULL OR stand_number = $3::int) "
        "GROUP BY ROLLUP (stand_name) ORDER BY stand_name NULLS LAST",
        params);
    if (!r.ok)
        return failed<std::vector<RecordStandFigures>>(r, error);
    std::vector<RecordStandFigures> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordStandFigures f;
        f.stand = text(r, i, 0);
        f.lines = number(r, i, 1);
        f.programmed = number(r, i, 2);
        f.reprogrammed = number(r, i, 3);
        f.failedProgramming = number(r, i, 4);
        f.passed = number(r, i, 5);
        f.distinctPassed = number(r, i, 6);
        f.refused = number(r, i, 7);
        out.push_back(f);
    }
    return out;
}

std::optional<std::vector<std::string>> recordJournalLines(PgConnection& db, const QString& stand,
                                                           const StatsPeriod& period, size_t maxLines,
                                                           std::string* error)
{
    // Bounds go to the database as "yyyy-MM-dd HH:mm:ss" wall-clock text, read there as timestamp
    // without time zone.
    auto bound = [](const std::optional<JournalTime>& t) -> std::optional<std::string> {
        if (!t)
            return std::nullopt;
        return recordTimeText(*t);
    };
    // A bound leaves out the undated lines, as it does in a journal file.
    const PgResult r = db.exec(
        "SELECT l.raw FROM stendzorva.journal_lines l LEFT JOIN stendzorva.journals j USING (stand_name, journal_id) "
        "WHERE ($1 = '' OR l.stand_name = $1) "
        "AND ($2::timestamp IS NULL OR l.event_time >= $2::timestamp) "
        "AND ($3::timestamp IS NULL OR l.event_time < $3::timestamp) "
        "ORDER BY l.event_time NULLS FIRST, l.stand_name, j.seq, l.line_offset LIMIT $4::bigint",
        {stand.toStdString(), bound(period.from), bound(period.to), std::to_string(maxLines + 1)}, 60000);
    if (!r.ok)
        return failed<std::vector<std::string>>(r, error);
    // Example: maxLines 1000000 asks for 1000001 rows; if 1000001 come back, no partial list is
    // returned, only the message to choose a shorter period.
    if (r.rows.size() > maxLines) {
        if (error)
            *error = "за период больше " + std::to_string(maxLines) + " строк, выберите период короче";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    lines.reserve(r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i)
        lines.push_back(toCp1251(text(r, i, 0)));
    return lines;
}

std::optional<QStringList> recordStandNames(PgConnection& db, std::string* error)
{
    // UNION merges the two sources and drops duplicates. A stand known only from its journals, or
    // only from its state row, still appears once, sorted by name.
    const PgResult r = db.exec("SELECT stand_name FROM stendzorva.journals UNION SELECT stand_name FROM stendzorva.stands "
                               "ORDER BY 1");
    if (!r.ok)
        return failed<QStringList>(r, error);
    QStringList names;
    for (size_t i = 0; i < r.rows.size(); ++i)
        names << text(r, i, 0);
    return names;
}

QJsonObject recordFiguresJson(const std::vector<RecordStandFigures>& figures)
{
    QJsonArray stands;
    QJsonObject out;
    for (const RecordStandFigures& f : figures) {
        QJsonObject j;
        j[QStringLiteral("lines")] = f.lines;
        j[QStringLiteral("programmed")] = f.programmed;
        j[QStringLiteral("reprogrammed")] = f.reprogrammed;
        j[QStringLiteral("failedProgramming")] = f.failedProgramming;
        j[QStringLiteral("passed")] = f.passed;
        j[QStringLiteral("distinctPassed")] = f.distinctPassed;
        j[QStringLiteral("refused")] = f.refused;
        // The ROLLUP total row (empty stand) becomes "total"; every other row goes into "stands"
        // with its name.
        if (f.stand.isEmpty()) {
            out[QStringLiteral("total")] = j;
        } else {
            j[QStringLiteral("stand")] = f.stand;
            stands.append(j);
        }
    }
    out[QStringLiteral("stands")] = stands;
    return out;
}

std::optional<std::vector<RecordStand>> recordStands(PgConnection& db, std::string* error)
{
    // Uses kDefaultSilentAfterSeconds as the silence threshold.
    return recordStands(db, kDefaultSilentAfterSeconds, error);
}

std::optional<std::vector<RecordStand>> recordStands(PgConnection& db, int silentAfterSeconds, std::string* error)
{
    // Rows without the state's values (of older programs) are judged by the
    // texts they showed: "COM1: OK" and StandView::PollText(). A schema no
    // stand has brought to version 2 yet has no such columns: the same rows
    // are then read by their texts alone. Asking first and falling back keeps
    // one statement a request on the usual schema (reading the row as JSON
    // to find its columns cost the page a third of its requests a second).
    const char* select =
        "SELECT stand_name, host, stand_number, port_state, stand_state, current_text, serial, firmware_version, "
        "program_version, floor(extract(epoch FROM now() - last_poll))::bigint, "
        "floor(extract(epoch FROM now() - last_event))::bigint, floor(extract(epoch FROM now() - updated))::bigint, "
        "last_poll IS NULL OR last_poll < now() - make_interval(secs => $1::int) "
        "OR updated < now() - make_interval(secs => $1::int), ";
    // $1 is the silence threshold, at least 1 second (0 or a negative value becomes 1). $2 and $3
    // are the poll states that mark a stand as in error.
    const PgParams params{std::to_string(std::max(1, silentAfterSeconds)), std::string(kPollStateUnavailable),
                          std::string(kPollStateRejected)};
    // port_open decides when set, else the port text ending in ": OK". A row with neither set
    // reads as an error, because NOT coalesce(NULL, NULL, false) is true. poll_state decides when
    // set, else the stand_state texts.
    const std::string byValues = "NOT coalesce(port_open, port_state LIKE '%: OK', false) "
                                 "OR coalesce(poll_state IN ($2, $3), "
                                 "stand_state = 'Error' OR stand_state LIKE 'Стенд недоступен%', false)";
    const std::string firmware = ", firmware_file_sha256, firmware_image_sha256, firmware_file_name, "
                                 "to_char(firmware_uploaded, 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'), firmware_uploaded_by";
    const char* const from = " FROM stendzorva.stands ORDER BY stand_name";
    const std::string backlog = ", backlog_lines, backlog_runs, backlog_service";
    // The full column list is tried first. On an undefined column (42703), each retry drops the
    // newest group: the backlog, then the firmware, then the state values.
    PgResult r = db.exec(std::string(select) + byValues + firmware + backlog + from, params);
    // Older schemas: without the backlog (before step 5), the firmware (before
    // step 4), the values (before step 2).
    constexpr const char* kUndefinedColumn = "42703";
    if (!r.ok && r.sqlState == kUndefinedColumn)
        r = db.exec(std::string(select) + byValues + firmware + from, params);
    if (!r.ok && r.sqlState == kUndefinedColumn)
        r = db.exec(std::string(select) + byValues + from, params);
    // Only $1 is sent, because this text refers to $1 alone.
    if (!r.ok && r.sqlState == kUndefinedColumn)
        r = db.exec(std::string(select) +
                        "NOT coalesce(port_state LIKE '%: OK', false) "
                        "OR coalesce(stand_state = 'Error' OR stand_state LIKE 'Стенд недоступен%', false)" + from,
                    PgParams{params[0]});
    if (!r.ok)
        return failed<std::vector<RecordStand>>(r, error);
    std::vector<RecordStand> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        RecordStand s;
        s.name = text(r, i, 0);
        s.host = text(r, i, 1);
        s.standNumber = text(r, i, 2);
        s.portState = text(r, i, 3);
        s.standState = text(r, i, 4);
        s.current = text(r, i, 5);
        s.serial = text(r, i, 6);
        s.firmwareVersion = text(r, i, 7);
        s.programVersion = text(r, i, 8);
        s.sincePollSeconds = number(r, i, 9, -1);
        s.sinceEventSeconds = number(r, i, 10, -1);
        s.sinceUpdateSeconds = number(r, i, 11, -1);
        // Anything but "f" reads as true, so a NULL answer (for example, when updated is NULL)
        // marks the stand silent.
        s.silent = r.text(i, 12) != "f";
        s.error = r.text(i, 13) != "f";
        // "" on an older schema, whose answer has no such columns.
        s.fileSha256 = text(r, i, 14);
        s.imageSha256 = text(r, i, 15);
        s.firmwareFile = text(r, i, 16);
        s.firmwareUploaded = text(r, i, 17);
        s.firmwareUploadedBy = text(r, i, 18);
        // -1 stands for "not known", either a missing column or NULL. recordStandJson turns it
        // into JSON null.
        s.backlogLines = number(r, i, 19, -1);
        s.backlogRuns = number(r, i, 20, -1);
        s.backlogService = number(r, i, 21, -1);
        out.push_back(s);
    }
    // Outliers are judged over the whole answer, so a list of one stand never marks it.
    markImageOutliers(out);
    return out;
}

void markImageOutliers(std::vector<RecordStand>& stands)
{
    // Counts the stands that report each image hash; stands without a hash take no part.
    std::map<QString, int> holders;
    for (const RecordStand& s : stands)
        if (!s.imageSha256.isEmpty())
            ++holders[s.imageSha256];
    QString common;
    int most = 0;
    bool tied = false;
    // The most common hash wins only if no other hash has as many holders. Example: A on 3 stands
    // and B on 1 marks B's stand. A on 2 and B on 2 marks none. When no stand has a hash, common
    // stays empty and nothing is marked.
    for (const auto& [image, n] : holders) {
        if (n > most) {
            common = image;
            most = n;
            tied = false;
        } else if (n == most) {
            tied = true;
        }
    }
    for (RecordStand& s : stands)
        s.imageDiffers = !tied && !s.imageSha256.isEmpty() && s.imageSha256 != common;
}

QJsonObject recordStandJson(const RecordStand& s)
{
    QJsonObject j;
    j[QStringLiteral("name")] = s.name;
    j[QStringLiteral("host")] = s.host;
    j[QStringLiteral("standNumber")] = s.standNumber;
    j[QStringLiteral("port")] = s.portState;
    j[QStringLiteral("state")] = s.standState;
    j[QStringLiteral("current")] = s.current;
    j[QStringLiteral("serial")] = s.serial;
    j[QStringLiteral("firmwareVersion")] = s.firmwareVersion;
    j[QStringLiteral("programVersion")] = s.programVersion;
    j[QStringLiteral("sincePollSeconds")] = s.sincePollSeconds;
    j[QStringLiteral("sinceEventSeconds")] = s.sinceEventSeconds;
    j[QStringLiteral("sinceUpdateSeconds")] = s.sinceUpdateSeconds;
    j[QStringLiteral("silent")] = s.silent;
    j[QStringLiteral("error")] = s.error;
    j[QStringLiteral("fileSha256")] = s.fileSha256;
    j[QStringLiteral("imageSha256")] = s.imageSha256;
    j[QStringLiteral("firmwareFile")] = s.firmwareFile;
    j[QStringLiteral("firmwareUploaded")] = s.firmwareUploaded;
    j[QStringLiteral("firmwareUploadedBy")] = s.firmwareUploadedBy;
    j[QStringLiteral("imageDiffers")] = s.imageDiffers;
    // null when the stand's program did not say
    auto backlog = [](long long n) { return n < 0 ? QJsonValue() : QJsonValue(double(n)); };
    j[QStringLiteral("backlogLines")] = backlog(s.backlogLines);
    j[QStringLiteral("backlogRuns")] = backlog(s.backlogRuns);
    j[QStringLiteral("backlogService")] = backlog(s.backlogService);
    return j;
}

// Reading and writing with Qt::UTC keeps the wall-clock digits unshifted. Example: the seconds of
// 2024-05-01 08:00 on the floor print as "2024-05-01 08:00:00" on any server time zone.
std::string recordTimeText(JournalTime t)
{
    // A journal time counts seconds of the wall clock as if it were UTC.
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::optional<std::vector<StatsGroup>> recordYieldByHour(PgConnection& db, JournalTime from, JournalTime to,
                                                         std::string* error)
{
    // The lines themselves, in the order they happened on the floor, so a
    // board programmed on one stand and tested on another counts once.
    const auto lines = recordJournalLines(db, QString(), StatsPeriod{from, to}, 1000000, error);
    if (!lines)
        return std::nullopt;
    // The views borrow from *lines, which must stay alive until computeFigures has returned.
    const std::vector<std::string_view> views(lines->begin(), lines->end());
    StatsQuery query;
    query.period = StatsPeriod{from, to};
    query.grouping = StatsGrouping::Hour;
    // Hour groups of the period, as computeFigures counts them over lines in floor order. A period
    // of more than 1000000 lines gives the recordJournalLines error instead.
    return computeFigures(views, query).groups;
}

std::optional<std::vector<RecordOverlap>> serialRangeOverlaps(PgConnection& db, const QString& ownStand,
                                                              int firstYear, int firstNumber, int lastYear,
                                                              int lastNumber, std::string* error)
{
    // Year and number as one key; only serials written as "YY-NNNNN".
    const long long from = static_cast<long long>(firstYear) * 100000 + firstNumber;
    const long long to = static_cast<long long>(lastYear) * 100000 + lastNumber;
    // A serial not of the form digits-dash-digits gets a NULL key and never falls between the
    // bounds. The stand's own lines and refused lines are left out. count(*) counts lines, not
    // distinct serials. min and max compare text, so "24-999" sorts after "24-10000".
    const PgResult r = db.exec(
        "SELECT stand_name, count(*), min(serial), max(serial) FROM ("
        "  SELECT stand_name, serial, CASE WHEN serial ~ '^[0-9]{1,3}-[0-9]{1,5}$' "
        "    THEN split_part(serial, '-', 1)::bigint * 100000 + split_part(serial, '-', 2)::bigint END AS k "
        "  FROM stendzorva.journal_lines WHERE stand_name <> $1 AND NOT refused) s "
        "WHERE k BETWEEN $2::bigint AND $3::bigint GROUP BY stand_name ORDER BY stand_name",
        {ownStand.toStdString(), std::to_string(std::min(from, to)), std::to_string(std::max(from, to))});
    if (!r.ok)
        return failed<std::vector<RecordOverlap>>(r, error);
    std::vector<RecordOverlap> out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out.push_back({text(r, i, 0), number(r, i, 1), text(r, i, 2), text(r, i, 3)});
    return out;
}

std::optional<RecordSummary> recordSummaryOf(PgConnection& db, std::string* error)
{
    RecordSummary s;
    PgResult r = db.exec("SELECT current_setting('server_version'), current_database(), current_user");
    if (!r.ok)
        return failed<RecordSummary>(r, error);
    s.server = text(r, 0, 0);
    s.database = text(r, 0, 1);
    s.user = text(r, 0, 2);
    s.schemaVersion = recordSchemaVersion(db, error);
    // A negative version is a failed read. Version 0 returns only the server, database and user.
    if (s.schemaVersion < 0)
        return std::nullopt;
    if (s.schemaVersion == 0)
        return s;
    // From step 5 the journals' counters, kept with their lines, in place of
    // counting every line.
    r = db.exec(s.schemaVersion >= kJournalLayoutSchemaVersion
                    ? "SELECT coalesce(sum(lines), 0), coalesce(sum(refused), 0), "
                      "(SELECT count(*) FROM stendzorva.stands), count(*) FROM stendzorva.journals"
                    : "SELECT (SELECT count(*) FROM stendzorva.journal_lines), "
                      "(SELECT count(*) FROM stendzorva.journal_lines WHERE refused), "
                      "(SELECT count(*) FROM stendzorva.stands), (SELECT count(*) FROM stendzorva.journals)");
    if (!r.ok)
        return failed<RecordSummary>(r, error);
    s.lines = number(r, 0, 0);
    s.refused = number(r, 0, 1);
    s.stands = number(r, 0, 2);
    s.journals = number(r, 0, 3);
    // Each later table is read only once the schema has reached the step that brought it.
    if (s.schemaVersion < kTestRunsSchemaVersion)
        return s;
    // The rows of a table, estimated once it is past a million (the refused
    // ones are counted on their partial index, which stays small).
    const auto rowsOf = [&](const std::string& table, long long& rows, bool& estimated) {
        // Past a million rows, pg_class.reltuples is taken as the count and marked as estimated;
        // otherwise the rows are counted exactly. table is spliced into the text, so only the
        // fixed names below are passed.
        PgResult e = db.exec("SELECT CASE WHEN reltuples > 1000000 THEN reltuples::bigint END FROM pg_class "
                             "WHERE oid = $1::regclass",
                             {table});
        // failed<bool>(...).has_value() is always false, so the lambda returns false with the
        // error set.
        if (!e.ok)
            return failed<bool>(e, error).has_value();
        estimated = !e.empty() && !e.isNull(0, 0);
        if (!estimated) {
            e = db.exec("SELECT count(*) FROM " + table);
            if (!e.ok)
                return failed<bool>(e, error).has_value();
        }
        rows = number(e, 0, 0);
        return true;
    };
    if (!rowsOf("stendzorva.test_runs", s.runs, s.runsEstimated))
        return std::nullopt;
    r = db.exec("SELECT (SELECT count(*) FROM stendzorva.test_runs WHERE refused), "
                "(SELECT count(*) FROM stendzorva.test_files)");
    if (!r.ok)
        return failed<RecordSummary>(r, error);
    s.refusedRuns = number(r, 0, 0);
    s.testFiles = number(r, 0, 1);
    if (s.schemaVersion < kServiceLogSchemaVersion)
        return s;
    if (!rowsOf("stendzorva.service_log", s.serviceLines, s.serviceLinesEstimated))
        return std::nullopt;
    r = db.exec("SELECT count(*) FROM stendzorva.service_log WHERE refused");
    if (!r.ok)
        return failed<RecordSummary>(r, error);
    s.refusedServiceLines = number(r, 0, 0);
    return s;
}

long long recordLinesOf(PgConnection& db, const QString& stand, std::string* error)
{
    // The journals' counters from step 5, the lines before it.
    PgResult r = db.exec("SELECT coalesce(sum(lines), 0) FROM stendzorva.journals WHERE stand_name = $1",
                         {stand.toStdString()});
    // A schema without journals.lines (42703) is counted over its lines instead.
    if (!r.ok && r.sqlState == "42703")
        r = db.exec("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {stand.toStdString()});
    if (!r.ok) {
        if (error)
            *error = r.error;
        return -1;
    }
    // -1 means failure, both for a failed statement and for an unreadable cell.
    return number(r, 0, 0, -1);
}
