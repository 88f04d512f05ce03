#pragma once
// The record's settings: section [Record] of "StendZorva.ini", new keys of
// their own so older files load unchanged. No password is ever kept here:
// libpq reads it from ~/.pgpass or PGPASSFILE.
//
//   [Record]
//   Connection=plant            a service of pg_service.conf, or a libpq
//                               connection string / postgresql:// URI
//   StandName=Участок 2, стенд 5   how the stand is named in the record
//
// Without Connection there is no record and nothing changes.
#include <QString>
#include <string>

class IniFile;

struct RecordSettings {
    QString connection;
    QString standName;

    bool configured() const { return !connection.trimmed().isEmpty(); }
    // ConnInfoFromSetting(connection).
    std::string connInfo() const;
};

RecordSettings readRecordSettings(const IniFile& ini);
// The stand's name in the record: the configured one, otherwise the host's
// name, with the data folder when it is not the shared one (several stands
// on one PC).
QString effectiveStandName(const RecordSettings& settings, const std::string& dataDir);
QString hostName();

// Names of the shipper's cursors in the data folder: the journal's, and the
// tests file's and the service log's (each its name and the journal
// cursor's ending).
inline constexpr const char* kRecordCursorFileName = "StendZorva.record";
inline constexpr const char* kRecordTestsCursorFileName = "StendZorva.tests.record";
inline constexpr const char* kRecordServiceCursorFileName = "StendZorva.service.record";
inline constexpr const char* kRecordStatesCursorFileName = "StendZorva.states.record";
