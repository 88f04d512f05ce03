/*
 * Builds one serial's traceability sheet from the record over a single connection. The serial's
 * journal lines and test runs are read first. Their unrefused rows give the stands in first-seen
 * order, the first and last wall-clock times, and, per stand, the moment whose firmware counts.
 * For each stand, the service log's last good upload at or before that moment is looked up; the
 * stand's live row is used only when its log holds no upload at all. Labels are read last. Any
 * failing query makes the whole result nullopt, while a missing table or column counts as nothing
 * known.
 */
#include "record/BoardSheet.h"

#include "core/service/ServiceLog.h"
#include "record/PgConnection.h"
#include "record/RecordCells.h"

#include <QTimeZone>

#include <map>

using recordcells::failed;
using recordcells::text;

namespace {

// Both parts are kept as given and labelled UTC, so no zone conversion can shift them. An invalid
// date or time gives an invalid result.
QDateTime wallClock(const QDate& date, const QTime& time)
{
    return date.isValid() && time.isValid() ? QDateTime(date, time, QTimeZone::utc()) : QDateTime();
}

// A journal row's own text in dd.MM.yyyy and HH:mm:ss. Any other form gives an invalid time, which
// seen() leaves out of every bound.
QDateTime wallClockOf(const RecordRow& row)
{
    return wallClock(QDate::fromString(row.date, QStringLiteral("dd.MM.yyyy")),
                     QTime::fromString(row.time, QStringLiteral("HH:mm:ss")));
}

// Takes the date and time as shown in the value's own zone and drops the offset.
QDateTime wallClockOf(const QDateTime& withOffset)
{
    return withOffset.isValid() ? wallClock(withOffset.date(), withOffset.time()) : QDateTime();
}

// The record's timestamp text of a wall-clock time.
std::string timestampText(const QDateTime& wall)
{
    // Milliseconds are included and no zone is written, since the query casts this text to a plain
    // timestamp.
    return wall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

// NULL gives an invalid time. The queries format this text with no offset, so the parsed fields
// are relabelled as UTC without change.
QDateTime timestampOf(const PgResult& r, size_t row, size_t column)
{
    if (r.isNull(row, column))
        return {};
    QDateTime t = QDateTime::fromString(text(r, row, column), Qt::ISODate);
    if (t.isValid())
        t.setTimeZone(QTimeZone::utc());
    return t;
}

// True only for one of the two programming actions named here with result OK, so a failed
// programming does not move the stand's moment.
bool programming(const RecordRow& row)
{
    return (row.action == QLatin1String("Программирование") || row.action == QLatin1String("Повтор програм.")) &&
           row.result == QLatin1String("OK");
}

// Where a stand's firmware is asked for: the board's last programming there
// (that is what it carries), else the first time the stand saw it.
struct StandMoment {
    QDateTime first, programmed;
    QDateTime at() const { return programmed.isValid() ? programmed : first; }
};

// Failed, a database error, is kept apart from None, meaning no answer, so the caller can abandon
// the whole sheet instead of showing a gap.
enum class Lookup { Found, None, Failed };

// The last upload that went through on the stand at or before the moment.
Lookup uploadBefore(PgConnection& db, const QString& stand, const QDateTime& moment, std::optional<StandFirmware>& out,
                    bool& anyUpload, std::string* error)
{
    // Rows at or before the moment sort first, the latest local time among them first, with ties
    // broken by event_time. When there are only later uploads, the single row returned is a later
    // one, and its second column is false.
    const PgResult r = db.exec(
        "SELECT line, event_local <= $2::timestamp FROM stendzorva.service_log "
        "WHERE stand_name = $1 AND NOT refused AND action = $3 AND result = $4 "
        "ORDER BY event_local <= $2::timestamp DESC NULLS LAST, "
        "CASE WHEN event_local <= $2::timestamp THEN event_local END DESC NULLS LAST, event_time DESC LIMIT 1",
        {stand.toStdString(), timestampText(moment), std::string(serviceActionName(ServiceAction::FirmwareUpload)),
         std::string(kUploadOk)});
    if (!r.ok) {
        // No service_log table gives None with anyUpload left false, so the live row is tried.
        if (recordcells::undefinedTable(r))
            return Lookup::None;
        // failed<int> is called for the error text; its result is not used.
        failed<int>(r, error);
        return Lookup::Failed;
    }
    // Set by any good upload, even one after the moment, so a stand whose log holds uploads never
    // falls back to its live row.
    anyUpload = !r.rows.empty();
    if (r.rows.empty() || !recordcells::flag(r, 0, 1))
        return Lookup::None;
    ServiceLogEntry entry;
    // An unreadable log line, or one that uploadedFirmware gives nothing for, counts as None while
    // anyUpload stays set.
    if (!parseServiceLogLine(r.text(0, 0), entry))
        return Lookup::None;
    out = uploadedFirmware(entry);
    return out ? Lookup::Found : Lookup::None;
}

// The live row's firmware, for a stand whose service log never reached the
// record (an older program, or shipping of it not set up).
Lookup liveRowFirmware(PgConnection& db, const QString& stand, std::optional<StandFirmware>& out, std::string* error)
{
    // The upload time comes back as whole milliseconds since the epoch.
    const PgResult r = db.exec(
        "SELECT firmware_file_sha256, firmware_image_sha256, firmware_file_name, "
        "floor(extract(epoch FROM firmware_uploaded) * 1000)::bigint, firmware_uploaded_by "
        "FROM stendzorva.stands WHERE stand_name = $1",
        {stand.toStdString()});
    if (!r.ok) {
        // A schema from before the firmware's columns (undefined column).
        if (recordcells::undefinedTable(r) || r.sqlState == "42703")
            return Lookup::None;
        failed<int>(r, error);
        return Lookup::Failed;
    }
    // No row, or neither hash set, means nothing is known.
    if (r.rows.empty() || (r.isNull(0, 0) && r.isNull(0, 1)))
        return Lookup::None;
    StandFirmware f;
    f.fileSha256 = text(r, 0, 0);
    f.imageSha256 = text(r, 0, 1);
    f.fileName = text(r, 0, 2);
    if (!r.isNull(0, 3))
        f.uploaded = QDateTime::fromMSecsSinceEpoch(recordcells::number(r, 0, 3), QTimeZone::utc());
    f.uploadedBy = text(r, 0, 4);
    out = f;
    return Lookup::Found;
}

std::optional<std::vector<BoardLabel>> labelsOf(PgConnection& db, const QString& serial, std::string* error)
{
    // Times come back as text with no offset: at converted to UTC, at_local as the stand wrote it.
    // At most 10000 labels are read, ordered by instant, with rows lacking one placed last.
    const PgResult r = db.exec(
        "SELECT stand_name, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS'), "
        "to_char(at_local, 'YYYY-MM-DD\"T\"HH24:MI:SS'), serial, label_ok, detail, refused "
        "FROM stendzorva.stand_events WHERE kind = 'label' AND serial = $1 "
        "ORDER BY at NULLS LAST, stand_name LIMIT 10000",
        {serial.toStdString()});
    if (!r.ok) {
        // Stands that print labels bring the table; a record without it has none.
        if (recordcells::undefinedTable(r))
            return std::vector<BoardLabel>{};
        return failed<std::vector<BoardLabel>>(r, error);
    }
    std::vector<BoardLabel> labels;
    labels.reserve(r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        BoardLabel l;
        l.stand = text(r, i, 0);
        l.at = timestampOf(r, i, 1);
        l.atLocal = timestampOf(r, i, 2);
        l.text = text(r, i, 3);
        // A NULL label_ok leaves ok empty, not false.
        if (!r.isNull(i, 4))
            l.ok = recordcells::flag(r, i, 4);
        l.detail = text(r, i, 5);
        l.refused = recordcells::flag(r, i, 6);
        labels.push_back(std::move(l));
    }
    return labels;
}

}  // namespace

std::optional<BoardSheet> recordBoardSheet(PgConnection& db, const QString& serial, std::string* error)
{
    BoardSheet sheet;
    sheet.serial = serial;
    // Lines and runs are both needed before anything is derived, and a failure of either ends the
    // sheet with nullopt.
    auto lines = findSerialInRecord(db, serial, error);
    if (!lines)
        return std::nullopt;
    auto runs = findSerialTestRuns(db, serial, error);
    if (!runs)
        return std::nullopt;
    sheet.lines = std::move(*lines);
    sheet.runs = std::move(*runs);
    sheet.found = !sheet.lines.empty() || !sheet.runs.empty();
    // When nothing is found, the sheet carries only its serial and found false, and no firmware or
    // labels are asked for.
    if (!sheet.found)
        return sheet;

    std::map<QString, StandMoment> moments;
    // Registers the stand even for an invalid time, so its firmware is still looked up. Only a
    // valid time moves the stand's moments and the sheet's bounds: first keeps the earliest
    // sighting and programmed the latest programming.
    auto seen = [&](const QString& stand, const QDateTime& at, bool programmed) {
        if (!sheet.stands.contains(stand))
            sheet.stands << stand;
        StandMoment& m = moments[stand];
        if (at.isValid() && (!m.first.isValid() || at < m.first))
            m.first = at;
        if (programmed && at.isValid() && (!m.programmed.isValid() || at > m.programmed))
            m.programmed = at;
        if (!at.isValid())
            return;
        if (!sheet.firstSeen.isValid() || at < sheet.firstSeen)
            sheet.firstSeen = at;
        if (!sheet.lastSeen.isValid() || at > sheet.lastSeen)
            sheet.lastSeen = at;
    };
    // Refused rows only hold the serial somewhere in their text: they are
    // shown, but say nothing sure of where the board was.
    for (const RecordRow& row : sheet.lines)
        if (!row.refused && !row.stand.isEmpty())
            seen(row.stand, wallClockOf(row), programming(row));
    // A run's start and end both count as sightings. verdict is overwritten by every readable run
    // with a stand, so the last one in order wins.
    for (const RecordTestRun& run : sheet.runs) {
        if (!run.readable || run.stand.isEmpty())
            continue;
        seen(run.stand, wallClockOf(run.run.start), false);
        seen(run.stand, wallClockOf(run.run.end), false);
        sheet.verdict = run.run.outcome;
    }

    for (const QString& stand : sheet.stands) {
        BoardFirmware f;
        f.stand = stand;
        // This is invalid when every sighting at the stand had an invalid time. Then no upload is
        // asked for, anyUpload stays false, and the live row is tried.
        f.boardAt = moments[stand].at();
        bool anyUpload = false;
        Lookup found = Lookup::None;
        if (f.boardAt.isValid())
            found = uploadBefore(db, stand, f.boardAt, f.firmware, anyUpload, error);
        if (found == Lookup::Failed)
            return std::nullopt;
        // Used only when the log has no good upload at all. An upload that exists only after
        // boardAt leaves firmware empty and fromLiveRow false.
        if (found == Lookup::None && !anyUpload) {
            found = liveRowFirmware(db, stand, f.firmware, error);
            if (found == Lookup::Failed)
                return std::nullopt;
            f.fromLiveRow = found == Lookup::Found;
        }
        sheet.firmware.push_back(std::move(f));
    }

    // Labels are asked for by serial alone, whatever stands were found above.
    auto labels = labelsOf(db, serial, error);
    if (!labels)
        return std::nullopt;
    sheet.labels = std::move(*labels);
    return sheet;
}
