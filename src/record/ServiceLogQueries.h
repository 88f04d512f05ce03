#pragma once
// Questions to the record about the stands' service log: who did what, when,
// to which stand. The line each row keeps is read back as the program reads
// its own file, so what a reader shows is what the stand wrote.
#include "core/service/ServiceLog.h"
#include "record/TestRunQueries.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class PgConnection;

struct RecordServiceAction {
    QString stand, host;  // the record's
    bool refused = false;
    bool readable = false;  // the line is a service action: entry holds it
    ServiceLogEntry entry;
    QString line;     // as shipped
    QString refusal;  // why it was refused
};
inline constexpr int kServiceLogLimit = 10000;
// The period's actions (the wall clock of the lines, as the stands showed
// it), oldest first: the latest kServiceLogLimit of them. Without a period,
// the refused lines too, after the rest. A record from before the service
// log has none.
std::optional<std::vector<RecordServiceAction>> recordServiceLog(PgConnection& db, const RecordRunFilter& filter,
                                                                 std::string* error = nullptr);
// The action as stendzorva-cli db service-log --json and /api/service write it.
QJsonObject recordServiceActionJson(const RecordServiceAction& action);
