/*
 * Maps ProgramSettings to keys of the SETUP section and the shift starts to the Stats section. The
 * settings file holds its text in CP1251, which is converted to and from QString for each string
 * key.
 */
#include "core/store/Settings.h"

#include "core/platform/Cp1251.h"
#include "core/store/IniFile.h"
#include "core/stats/ProductionStats.h"

// Each read gets the field's default as its fallback, a string one converted to CP1251 first, so a
// missing key leaves the default as it was.
ProgramSettings readProgramSettings(const IniFile& ini)
{
    ProgramSettings s;
    s.comPort = ini.readInteger(kSetupSection, "ComPort", s.comPort);
    s.autoPrint = ini.readBool(kSetupSection, "AutoPrint", s.autoPrint);
    s.rightSide = ini.readBool(kSetupSection, "RightSide", s.rightSide);
    s.lastPrinted = fromCp1251(ini.readString(kSetupSection, "LastPrinted", toCp1251(s.lastPrinted)));
    s.journalShown = ini.readBool(kSetupSection, "LogForm", s.journalShown);
    s.serialNumber = fromCp1251(ini.readString(kSetupSection, "Num", toCp1251(s.serialNumber)));
    s.serialYear = fromCp1251(ini.readString(kSetupSection, "Year", toCp1251(s.serialYear)));
    return s;
}

void writeProgramSettings(IniFile& ini, const ProgramSettings& s)
{
    // The order of the keys is the order a fresh file gets them in.
    ini.writeInteger(kSetupSection, "ComPort", s.comPort);
    ini.writeBool(kSetupSection, "AutoPrint", s.autoPrint);
    ini.writeBool(kSetupSection, "RightSide", s.rightSide);
    ini.writeString(kSetupSection, "LastPrinted", toCp1251(s.lastPrinted));
    ini.writeBool(kSetupSection, "LogForm", s.journalShown);
    ini.writeString(kSetupSection, "Num", toCp1251(s.serialNumber));
    ini.writeString(kSetupSection, "Year", toCp1251(s.serialYear));
}

std::vector<int> readShiftStarts(const IniFile& ini)
{
    // The empty fallback goes through parseShiftStarts(); when that yields no value,
    // defaultShiftStarts() is used.
    const std::string text = ini.readString(kStatsSection, "Shifts", "");
    return parseShiftStarts(fromCp1251(text)).value_or(defaultShiftStarts());
}

void writeShiftStarts(IniFile& ini, const std::vector<int>& starts)
{
    ini.writeString(kStatsSection, "Shifts", toCp1251(shiftStartsText(starts)));
}
