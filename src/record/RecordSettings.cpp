#include "record/RecordSettings.h"

#include "core/platform/Cp1251.h"
#include "record/PgConnection.h"
#include "core/store/IniFile.h"

#include <QSysInfo>

std::string RecordSettings::ConnInfo() const
{
    return ConnInfoFromSetting(connection.toStdString());
}

RecordSettings ReadRecordSettings(const IniFile& ini)
{
    RecordSettings s;
    s.connection = FromCp1251(ini.readString("Record", "Connection", "")).trimmed();
    s.standName = FromCp1251(ini.readString("Record", "StandName", "")).trimmed();
    return s;
}

QString HostName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString EffectiveStandName(const RecordSettings& settings, const std::string& dataDir)
{
    if (!settings.standName.isEmpty())
        return settings.standName;
    QString dir = QString::fromStdString(dataDir);
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (dir.isEmpty() || dir == QLatin1String("/var/lib/StendZorva"))
        return HostName();
    return HostName() + QLatin1Char(':') + dir;
}
