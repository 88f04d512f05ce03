#pragma once
// Questions to the record, for stendzorva-cli db and the windows. Every value
// goes in as a parameter; every answer is read as text and checked, so what
// the database holds cannot crash the program.
#include "core/stats/ProductionStats.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class PgConnection;

struct RecordRow {
    QString stand;  // the stand's name in the record
    QString host;
    QString date;   // dd.MM.yyyy, "" for a refused line
    QString time;   // HH:mm:ss
    QString serial;
    QString action;
    QString current;
    QString result;
    QString standNumber;
    bool refused = false;
    QString raw;      // the journal line as written
    QString refusal;  // why the database refused it
};

// Every row of a serial number on all stands, oldest first; refused lines
// whose text holds it too.
std::optional<std::vector<RecordRow>> findSerialInRecord(PgConnection& db, const QString& serial,
                                                         std::string* error = nullptr);
QJsonObject recordRowJson(const RecordRow& row);

struct RecordStandFigures {
    QString stand;  // "" for the total over all stands
    long long lines = 0, programmed = 0, reprogrammed = 0, failedProgramming = 0, passed = 0, distinctPassed = 0,
              refused = 0;
};
// since: a time the database reads ("2024-05-01", "2024-05-01 08:00") or
// hours / days back ("8h", "7d"); standNumber: the journal's "Стенд" field.
std::optional<std::vector<RecordStandFigures>> recordFigures(PgConnection& db, const std::string& since,
                                                             std::optional<int> standNumber,
                                                             std::string* error = nullptr);
// {"stands": [{"stand": ..., "programmed": ...}, ...], "total": {...}}
QJsonObject recordFiguresJson(const std::vector<RecordStandFigures>& figures);

// The journal lines of one stand ("" for all stands) in the period, as the
// journals' own Windows-1251 bytes in time order, so that they give the same
// figures as a journal file. Nothing, and why in *error, when the period holds
// more than maxLines.
std::optional<std::vector<std::string>> recordJournalLines(PgConnection& db, const QString& stand,
                                                           const StatsPeriod& period, size_t maxLines,
                                                           std::string* error = nullptr);

// Every stand that shipped a journal or its state, by name.
std::optional<QStringList> recordStandNames(PgConnection& db, std::string* error = nullptr);

struct RecordStand {
    QString name, host, portState, standState, current, serial, programVersion;
    QString standNumber, firmwareVersion;
    long long sincePollSeconds = -1;  // -1: never polled
    long long sinceEventSeconds = -1;
    long long sinceUpdateSeconds = -1;
    bool silent = false;  // no poll (or no update of the row) for longer than the silence allowed
    bool error = false;   // the port is not open, or the stand is unavailable or answers wrongly
    // The firmware last uploaded, as the stand's service log said ("" when
    // none is known), and whether its image is other than most stands'.
    QString fileSha256, imageSha256, firmwareFile, firmwareUploaded, firmwareUploadedBy;
    bool imageDiffers = false;
    // Lines the stand's shipper had still to send at its last live row; -1:
    // not said (an older program, or a file it does not ship).
    long long backlogLines = -1, backlogRuns = -1, backlogService = -1;
};
inline constexpr int kDefaultSilentAfterSeconds = 60;
std::optional<std::vector<RecordStand>> recordStands(PgConnection& db, std::string* error = nullptr);
std::optional<std::vector<RecordStand>> recordStands(PgConnection& db, int silentAfterSeconds,
                                                     std::string* error = nullptr);
// Marks the stands whose image is other than the one most stands have; none
// when no image is held by more stands than every other.
void markImageOutliers(std::vector<RecordStand>& stands);
// The stand's row as stendzorva-cli db stands --json and stendzorva-plant write it.
QJsonObject recordStandJson(const RecordStand& stand);

// The record's timestamp text of a journal time ("2024-05-01 08:00:00").
std::string recordTimeText(JournalTime t);
// Boards and first-pass yield per hour of [from, to) over all stands, counted
// as the statistics window counts one journal (ComputeFigures).
std::optional<std::vector<StatsGroup>> recordYieldByHour(PgConnection& db, JournalTime from, JournalTime to,
                                                         std::string* error = nullptr);

struct RecordOverlap {
    QString stand;
    long long rows = 0;
    QString first, last;
};
// Serials in [first, last] (year and number) recorded by stands other than
// ownStand.
std::optional<std::vector<RecordOverlap>> serialRangeOverlaps(PgConnection& db, const QString& ownStand,
                                                              int firstYear, int firstNumber, int lastYear,
                                                              int lastNumber, std::string* error = nullptr);

struct RecordSummary {
    QString server, database, user;
    int schemaVersion = 0;
    long long lines = 0, refused = 0, stands = 0, journals = 0;
    long long runs = 0, refusedRuns = 0, testFiles = 0;  // 0 on a schema without the runs
    long long serviceLines = 0, refusedServiceLines = 0;  // 0 on a schema without the service log
    // From the planner's statistics rather than counted: tables past a
    // million rows, whose count would read them whole.
    bool runsEstimated = false, serviceLinesEstimated = false;
};
std::optional<RecordSummary> recordSummaryOf(PgConnection& db, std::string* error = nullptr);

// "Участок 2" -> rows 1234 of stand "Участок 2" in journal order.
long long recordLinesOf(PgConnection& db, const QString& stand, std::string* error = nullptr);
