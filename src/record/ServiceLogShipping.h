#pragma once
// The lines of "StendZorva.service" into the record's service_log: the line
// kept whole, beside the columns people ask by. A line that does not read as
// a service action is kept too, with the refused flag, so the cursor goes
// past it and a person can see it.
#include "record/JournalShipping.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct ServiceLogEntry;

const LineKind& serviceLogLineKind();
// The columns appendServiceLogRow writes, in order, for "COPY table (...)".
extern const char* const kServiceLogCopyColumns;
// One line as a row of COPY's text format; false for a line that is no
// service action.
bool appendServiceLogRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line);

// The result of an upload that went through, as the service log writes it.
inline constexpr const char* kUploadOk = "ok";

// The firmware a stand was last given: what its live row in the record says.
struct StandFirmware {
    QString fileSha256, imageSha256, fileName;
    QDateTime uploaded;
    QString uploadedBy;  // the person signed in, or the OS user without one

    bool operator==(const StandFirmware&) const = default;
};
// The entry's firmware when it is an upload that went through; nothing else.
std::optional<StandFirmware> uploadedFirmware(const ServiceLogEntry& entry);
// The last upload that went through, from the end of a service log file;
// nothing when the file has none (or cannot be read).
std::optional<StandFirmware> lastUploadedFirmware(const std::string& path);
