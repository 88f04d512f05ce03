#pragma once
// Writing one serial number into the board in the stand (the write button) and
// collecting the stand's report of it (CheckSerialWrite, on poll ticks).
#include "core/platform/Clock.h"

#include <QString>
#include <cstdint>
#include <optional>

class StandLink;

// The serial-write lamp beside the number fields; the window picks the colours
// (gray, silver, yellow, lime, red, orange in this order).
enum class SerialLamp {
    Idle,      // nothing written since the start
    Unlit,     // the write was not taken (port closed, no answer)
    Waiting,   // the stand took the write, its report is awaited
    Written,   // the stand reports the number written
    Refused,   // the stand reports the write failed
    NoReport,  // no report within SerialWriteTimeoutMs
};

constexpr uint32_t kSerialWriteTimeoutMs = 2000;

// The number as the stand receives it: low byte of the value, and the value
// divided by 256 toward zero, to 8 bits (so -5 goes as FB 00).
uint16_t serialWireNumber(int32_t number);

class SerialWriter {
public:
    explicit SerialWriter(TickSource clock = monotonicTickCount) : clock_(std::move(clock)) {}

    uint8_t serialWriteState = 0;   // 0 nothing awaited, 1 awaited, else the stand's last report
    uint32_t serialWriteStart = 0;  // tick count when the stand accepted the write

    struct Start {
        SerialLamp lamp;  // silver, or yellow once the stand accepted the write
        // The values as read, for the year and number fields; absent when the port is
        // closed (the fields stay as typed).
        std::optional<QString> yearText;
        std::optional<QString> numberText;
    };
    // The write button, with the texts of the year and number fields.
    Start startWrite(StandLink& link, const QString& yearText, const QString& numberText);

    // True when the poll is to call CheckSerialWrite on this tick (before its status query).
    bool awaited() const { return serialWriteState == 1; }
    // The new lamp colour, or nothing to keep the lamp as it is.
    std::optional<SerialLamp> checkSerialWrite(StandLink& link);

private:
    TickSource clock_;
};
