#pragma once
// The service log: every service action done on this stand, from the window
// or the command line, is one line of "StendZorva.service" in the data
// folder: a JSON object (UTF-8) and '\n'. The values are the machine's
// ("upload", "flash_write_failed"); the words for people are chosen where the
// log is shown. Readers take the keys they know and ignore the rest.
#include "core/store/JsonLineWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <string>
#include <string_view>

inline constexpr const char* kServiceLogFileName = "StendZorva.service";

enum class ServiceAction {
    SignIn,
    FirmwareUpload,
    FirmwareCompare,
    StandNumber,
    BoardVersion,
    SerialRange,
    SerialWrite,
    PortChange,
    SignOut,
};
// "sign_in", "firmware_upload", ...: the values of the file.
const char* serviceActionName(ServiceAction action);
bool serviceActionFromName(std::string_view name, ServiceAction& action);

// The firmware file as read for an upload or a comparison.
struct FirmwareFileFacts {
    QString name;         // the file's name without its folder
    qint64 size = -1;     // -1: the file could not be read
    QString sha256;       // lower-case hex of the bytes read; "" when not read

    bool operator==(const FirmwareFileFacts&) const = default;
};
FirmwareFileFacts readFirmwareFileFacts(const std::string& path);

struct ServiceLogEntry {
    QDateTime time;
    QString host;
    QString osUser;    // the account the program runs as
    QString person;    // who signed in (or tried to); "" with the access code
    QString signIn;    // how the service menu was opened: "code", "user", "pam", or "" (none)
    int standNumber = -1;  // as the stand reported it; -1 when not known
    ServiceAction action = ServiceAction::SignIn;
    QString result;    // a machine value of the action's own
    // Firmware.
    FirmwareFileFacts file;
    QString imageSha256;   // of the 32 KiB image the program sends
    int length = -1;       // the image length the file gave
    int blocks = -1;       // 32-byte blocks written, or compared alike
    // Settings changed: as they were and as they were asked to be.
    QString before;
    QString after;

    bool operator==(const ServiceLogEntry&) const = default;
};

// The entry as its line holds it.
QJsonObject serviceLogObject(const ServiceLogEntry& entry);
// The entry's line, '\n' included.
std::string serviceLogLine(const ServiceLogEntry& entry);
// A line as serviceLogLine() writes it (with or without '\n'); false for
// anything else (the entry is then unspecified).
bool parseServiceLogLine(std::string_view line, ServiceLogEntry& entry);

// The host name and the account this program runs as.
QString serviceHostName();
QString serviceOsUser();

// Appends entries as the journal's writer does (DataFolder::serviceLogPath()
// in the program).
using ServiceLogWriter = JsonLineWriter<ServiceLogEntry, serviceLogLine>;
