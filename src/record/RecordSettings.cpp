/*
 * Reads the record's settings from the INI file's [Record] section, decoding each value from
 * CP1251 and trimming it, and works out the name the stand goes by in the record.
 */
#include "record/RecordSettings.h"

#include "core/platform/Cp1251.h"
#include "record/PgConnection.h"
#include "core/store/IniFile.h"

#include <QSysInfo>

std::string RecordSettings::connInfo() const
{
    // The stored text is trimmed again by configured() but not here, so connInfoFromSetting gets
    // it as read.
    return connInfoFromSetting(connection.toStdString());
}

RecordSettings readRecordSettings(const IniFile& ini)
{
    RecordSettings s;
    s.connection = fromCp1251(ini.readString("Record", "Connection", "")).trimmed();
    s.standName = fromCp1251(ini.readString("Record", "StandName", "")).trimmed();
    return s;
}

QString hostName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString effectiveStandName(const RecordSettings& settings, const std::string& dataDir)
{
    if (!settings.standName.isEmpty())
        return settings.standName;
    QString dir = QString::fromStdString(dataDir);
    // Trailing slashes are dropped, so "/data//" and "/data" give the same name, and a bare "/"
    // becomes empty and falls back to the host alone.
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (dir.isEmpty() || dir == QLatin1String("/var/lib/StendZorva"))
        return hostName();
    // For example, on host "pc7" with data folder "/srv/stand2/", the name is "pc7:/srv/stand2".
    return hostName() + QLatin1Char(':') + dir;
}
