/*
 * Turns a service log entry into one compact JSON line and back, and gathers facts the entries
 * carry: a firmware file's name, size and SHA-256, the host name and the account the program runs
 * as. serviceLogLine wraps serviceLogObject, which always writes the core keys and drops optional
 * text that is empty and numbers below zero. parseServiceLogLine reads a missing key back as "" or
 * -1, the entry's own defaults, so such an entry comes back equal. Both directions of action
 * naming go through the one table kActionNames.
 */
#include "core/service/ServiceLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <array>
#include <pwd.h>
#include <unistd.h>

namespace {

// A new ServiceAction needs a row here and a larger count, or serviceActionName and
// serviceActionFromName will not know it.
constexpr std::array<std::pair<ServiceAction, const char*>, 9> kActionNames{{
    {ServiceAction::SignIn, "sign_in"},
    {ServiceAction::FirmwareUpload, "firmware_upload"},
    {ServiceAction::FirmwareCompare, "firmware_compare"},
    {ServiceAction::StandNumber, "stand_number"},
    {ServiceAction::BoardVersion, "board_version"},
    {ServiceAction::SerialRange, "serial_range"},
    {ServiceAction::SerialWrite, "serial_write"},
    {ServiceAction::PortChange, "port_change"},
    {ServiceAction::SignOut, "sign_out"},
}};

// The offset stays in the text, so the line says the instant and the hour the
// stand's clock showed.
QString timeText(const QDateTime& when)
{
    if (!when.isValid())
        return {};
    // Converting to a fixed offset equal to its own keeps both the instant and the clock hour. An
    // invalid time gives "", which parseServiceLogLine then refuses.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void putText(QJsonObject& o, const char* key, const QString& value)
{
    // A missing key reads back as "" through textOf, so leaving out empty text loses nothing.
    if (!value.isEmpty())
        o.insert(QLatin1String(key), value);
}

void putNumber(QJsonObject& o, const char* key, qint64 value)
{
    // Below zero means not known. For example, blocks = -1 writes no "blocks" key, and numberOf
    // turns the missing key back into -1.
    if (value >= 0)
        o.insert(QLatin1String(key), value);
}

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

qint64 numberOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key, a non-number or a number that is not a whole integer all give -1.
    return v.isDouble() ? v.toInteger(-1) : -1;
}

}  // namespace

const char* serviceActionName(ServiceAction action)
{
    for (const auto& [a, name] : kActionNames)
        if (a == action)
            return name;
    // An action not in the table is written as "sign_in".
    return "sign_in";
}

bool serviceActionFromName(std::string_view name, ServiceAction& action)
{
    for (const auto& [a, n] : kActionNames)
        if (name == n) {
            action = a;
            return true;
        }
    return false;
}

FirmwareFileFacts readFirmwareFileFacts(const std::string& path)
{
    FirmwareFileFacts facts;
    // decodeName reads the path's bytes as the file system encodes names. The name is set even
    // when the file cannot be opened.
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    facts.name = QFileInfo(name).fileName();
    QFile file(name);
    // Unopened: size stays -1 and sha256 stays "", the header's mark for a file not read.
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    while (!file.atEnd()) {
        // Reading 64 KiB at a time keeps memory bounded whatever the file's size.
        const QByteArray chunk = file.read(1 << 16);
        // A read error part way returns without size or hash, so a hash of only part of the file
        // is never reported.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return facts;
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
        size += chunk.size();
    }
    facts.size = size;
    facts.sha256 = QString::fromLatin1(hash.result().toHex());
    return facts;
}

QJsonObject serviceLogObject(const ServiceLogEntry& e)
{
    QJsonObject o;
    // The time through result are written even when empty or -1. Only the firmware and settings
    // fields are left out when unknown.
    o.insert(QLatin1String("time"), timeText(e.time));
    o.insert(QLatin1String("host"), e.host);
    o.insert(QLatin1String("osUser"), e.osUser);
    o.insert(QLatin1String("person"), e.person);
    o.insert(QLatin1String("signIn"), e.signIn);
    o.insert(QLatin1String("standNumber"), e.standNumber);
    o.insert(QLatin1String("action"), QLatin1String(serviceActionName(e.action)));
    o.insert(QLatin1String("result"), e.result);
    putText(o, "file", e.file.name);
    putNumber(o, "fileSize", e.file.size);
    putText(o, "fileSha256", e.file.sha256);
    putText(o, "imageSha256", e.imageSha256);
    putNumber(o, "length", e.length);
    putNumber(o, "blocks", e.blocks);
    putText(o, "before", e.before);
    putText(o, "after", e.after);
    return o;
}

std::string serviceLogLine(const ServiceLogEntry& e)
{
    // Compact JSON escapes quotes, backslashes and control characters, so any
    // text stays on its one line.
    std::string line = QJsonDocument(serviceLogObject(e)).toJson(QJsonDocument::Compact).toStdString();
    line += '\n';
    return line;
}

bool parseServiceLogLine(std::string_view line, ServiceLogEntry& e)
{
    // One trailing newline is allowed. Any other newline means more than one line, and the line is
    // refused.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos)
        return false;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // An unknown action or an invalid time makes the whole line unreadable. The remaining keys
    // fall back to "" or -1.
    if (!serviceActionFromName(textOf(o, "action").toStdString(), e.action))
        return false;
    e.time = QDateTime::fromString(textOf(o, "time"), Qt::ISODateWithMs);
    if (!e.time.isValid())
        return false;
    e.host = textOf(o, "host");
    e.osUser = textOf(o, "osUser");
    e.person = textOf(o, "person");
    e.signIn = textOf(o, "signIn");
    e.standNumber = static_cast<int>(numberOf(o, "standNumber"));
    e.result = textOf(o, "result");
    e.file.name = textOf(o, "file");
    e.file.size = numberOf(o, "fileSize");
    e.file.sha256 = textOf(o, "fileSha256");
    e.imageSha256 = textOf(o, "imageSha256");
    e.length = static_cast<int>(numberOf(o, "length"));
    e.blocks = static_cast<int>(numberOf(o, "blocks"));
    e.before = textOf(o, "before");
    e.after = textOf(o, "after");
    return true;
}

QString serviceHostName()
{
    return QSysInfo::machineHostName();
}

QString serviceOsUser()
{
    // Uses the effective uid's name from the passwd database. When the uid has no entry, the
    // number itself is returned, such as "1000".
    const passwd* pw = getpwuid(geteuid());
    if (pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(geteuid());
}
