#include "core/store/Settings.h"

#include "core/platform/Cp1251.h"
#include "core/store/IniFile.h"
#include "core/stats/ProductionStats.h"

ProgramSettings ReadProgramSettings(const IniFile& ini)
{
    ProgramSettings s;
    s.comPort = ini.readInteger(kSetupSection, "ComPort", s.comPort);
    s.autoPrint = ini.readBool(kSetupSection, "AutoPrint", s.autoPrint);
    s.rightSide = ini.readBool(kSetupSection, "RightSide", s.rightSide);
    s.lastPrinted = FromCp1251(ini.readString(kSetupSection, "LastPrinted", ToCp1251(s.lastPrinted)));
    s.journalShown = ini.readBool(kSetupSection, "LogForm", s.journalShown);
    s.serialNumber = FromCp1251(ini.readString(kSetupSection, "Num", ToCp1251(s.serialNumber)));
    s.serialYear = FromCp1251(ini.readString(kSetupSection, "Year", ToCp1251(s.serialYear)));
    return s;
}

void WriteProgramSettings(IniFile& ini, const ProgramSettings& s)
{
    // The order of the keys is the order a fresh file gets them in.
    ini.writeInteger(kSetupSection, "ComPort", s.comPort);
    ini.writeBool(kSetupSection, "AutoPrint", s.autoPrint);
    ini.writeBool(kSetupSection, "RightSide", s.rightSide);
    ini.writeString(kSetupSection, "LastPrinted", ToCp1251(s.lastPrinted));
    ini.writeBool(kSetupSection, "LogForm", s.journalShown);
    ini.writeString(kSetupSection, "Num", ToCp1251(s.serialNumber));
    ini.writeString(kSetupSection, "Year", ToCp1251(s.serialYear));
}

std::vector<int> ReadShiftStarts(const IniFile& ini)
{
    const std::string text = ini.readString(kStatsSection, "Shifts", "");
    return ParseShiftStarts(FromCp1251(text)).value_or(DefaultShiftStarts());
}

void WriteShiftStarts(IniFile& ini, const std::vector<int>& starts)
{
    ini.writeString(kStatsSection, "Shifts", ToCp1251(ShiftStartsText(starts)));
}
