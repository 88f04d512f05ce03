#include "core/store/Settings.h"

#include "core/platform/Cp1251.h"
#include "core/store/IniFile.h"
#include "core/stats/ProductionStats.h"

ProgramSettings ReadProgramSettings(const IniFile& ini)
{
    ProgramSettings s;
    s.comPort = ini.ReadInteger("SETUP", "ComPort", s.comPort);
    s.autoPrint = ini.ReadBool("SETUP", "AutoPrint", s.autoPrint);
    s.rightSide = ini.ReadBool("SETUP", "RightSide", s.rightSide);
    s.lastPrinted = FromCp1251(ini.ReadString("SETUP", "LastPrinted", ToCp1251(s.lastPrinted)));
    s.journalShown = ini.ReadBool("SETUP", "LogForm", s.journalShown);
    s.serialNumber = FromCp1251(ini.ReadString("SETUP", "Num", ToCp1251(s.serialNumber)));
    s.serialYear = FromCp1251(ini.ReadString("SETUP", "Year", ToCp1251(s.serialYear)));
    return s;
}

void WriteProgramSettings(IniFile& ini, const ProgramSettings& s)
{
    // The order of the keys is the order a fresh file gets them in.
    ini.WriteInteger("SETUP", "ComPort", s.comPort);
    ini.WriteBool("SETUP", "AutoPrint", s.autoPrint);
    ini.WriteBool("SETUP", "RightSide", s.rightSide);
    ini.WriteString("SETUP", "LastPrinted", ToCp1251(s.lastPrinted));
    ini.WriteBool("SETUP", "LogForm", s.journalShown);
    ini.WriteString("SETUP", "Num", ToCp1251(s.serialNumber));
    ini.WriteString("SETUP", "Year", ToCp1251(s.serialYear));
}

std::vector<int> ReadShiftStarts(const IniFile& ini)
{
    const std::string text = ini.ReadString("Stats", "Shifts", "");
    return ParseShiftStarts(FromCp1251(text)).value_or(DefaultShiftStarts());
}

void WriteShiftStarts(IniFile& ini, const std::vector<int>& starts)
{
    ini.WriteString("Stats", "Shifts", ToCp1251(ShiftStartsText(starts)));
}
