#pragma once
// The program's own settings in "StendZorva.ini", section SETUP. The windows
// show them (check marks, number fields) but the values live here.
#include <QString>
#include <string_view>
#include <vector>

class IniFile;

// Sections of the settings file: the program's settings, the window's skin
// (read and written by the main window), the statistics' shifts.
inline constexpr std::string_view kSetupSection = "SETUP";
inline constexpr std::string_view kSkinSection = "Skin";
inline constexpr std::string_view kStatsSection = "Stats";

struct ProgramSettings {
    int comPort = 0;                 // ComPort: port index, COM<n+1>
    bool autoPrint = false;          // AutoPrint: a label for every passed board
    bool rightSide = true;           // RightSide: right label (start of the tape), else left
    QString lastPrinted = QStringLiteral("17-00001");  // LastPrinted: the last number asked for by hand
    bool journalShown = false;       // LogForm: the journal window is open
    QString serialNumber = QStringLiteral("17");  // Num: the serial write's number field
    QString serialYear = QStringLiteral("0");     // Year: the serial write's year field
};

// Missing keys keep the defaults above.
ProgramSettings readProgramSettings(const IniFile& ini);
void writeProgramSettings(IniFile& ini, const ProgramSettings& settings);

// Section [Stats], Shifts=08:00,20:00: the shifts' start times in minutes
// after midnight. A section of its own, so older files load unchanged; a
// missing or unreadable value gives 08:00 and 20:00.
std::vector<int> readShiftStarts(const IniFile& ini);
void writeShiftStarts(IniFile& ini, const std::vector<int>& starts);
