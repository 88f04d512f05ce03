#pragma once
// What one accepted status reply means for the display and the journal.
// Pure functions of a StandStatus, so a table of cases can pin them down.
#include "core/port/StandLink.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>


constexpr uint8_t kStateTestMode = 100;
constexpr uint8_t kStateIdle = 255;

// Text for LabelState; none for codes the display does not know (keep the old text).
std::optional<QString> standStateText(uint8_t state);
// Text for LabelStage; none for stages above 19.
std::optional<QString> stageText(uint8_t stage);

struct LampSpec {
    int shape;        // 1..14, Shape<n>
    QString caption;
    int checksByte;   // 1 = Checks1, 2 = Checks2
    uint8_t mask;
};
// In display order: the left column top-down, then the right column top-down.
const std::array<LampSpec, 14>& lampLayout();
// How a test lamp shows; the window picks the colours (silver, lime, red).
enum class LampState { Unlit, Passed, Failed };

// States of lamps 1..14 (index 0 is lamp 1) for a test-mode reply.
std::array<LampState, 14> lampStates(const StandStatus& status);

// A current in milliamps is an alarm (a short on the board): the window shows it in red.
enum class CurrentRange { Microamps, Milliamps };

struct CurrentView {
    QString value;
    QString unit;
    CurrentRange range;
};
CurrentView currentDisplay(const StandStatus& status);

// the write button may be pressed only on an idle stand whose firmware can write serial numbers.
bool writeSerialEnabled(bool firmwareCommandRunning, const StandStatus& last, const StandInfo& info);

struct EventEntry {
    QString action;
    QString result;
};
// Journal entries of one reply's Events, in the order bit 0, bit 1, bit 3.
std::vector<EventEntry> eventEntries(const StandStatus& status);
inline bool testPassed(const StandStatus& status) { return status.events & 0x08; }
