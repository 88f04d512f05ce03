#pragma once
// What the session's service commands give back: how the exchange went and
// what the stand gave. The words for them are the front ends' to choose.
#include "core/port/StandLink.h"
#include "core/stand/SerialRange.h"

#include <QStringList>
#include <cstdint>

struct SerialRangeRead {
    bool read = false;
    SerialRange range;
};

// The serial range's writes go on past a refused one (the window: the next
// opening shows what the stand holds), or stop there (the command line).
enum class OnRefusal { GoOn, Stop };

struct SerialRangeWrite {
    bool written = true;  // every write was confirmed
    uint8_t refusedAddress = 0;  // the first one that was not
};

struct BoardVersionRead {
    bool read = false;
    uint8_t version = 0;
};

enum class BoardVersionWrite { Written, WriteFailed };

// The board record of the board in the stand. NoAnswer also for a closed port.
struct BoardInfoRead {
    BoardInfoResult status = BoardInfoResult::NoAnswer;
    bool hasRecord = false;  // Ok, and the reply holds a serial record
    uint8_t year = 0;
    uint16_t number = 0;
    uint8_t standNumber = 0;  // the stand that wrote it
};

// Two lines per 32-byte block, up to the first block the stand did not give.
struct MemoryDump {
    QStringList lines;
    bool complete = false;  // every block asked for came
};
