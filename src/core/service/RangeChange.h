#pragma once
// Who changed a stand's serial range: the service log's newest serial_range
// line that wrote the range the stand now holds.
#include "core/service/ServiceLog.h"
#include "core/stand/SerialRange.h"

#include <optional>
#include <string>
#include <string_view>

bool sameSerialRange(const SerialRange& a, const SerialRange& b);

// In the log's text (whole lines; a cut first line is passed over).
std::optional<ServiceLogEntry> findSerialRangeChange(std::string_view logText, const SerialRange& now);
// In the last MiB of the log file; nothing when it cannot be read.
std::optional<ServiceLogEntry> findSerialRangeChangeInFile(const std::string& path, const SerialRange& now);
