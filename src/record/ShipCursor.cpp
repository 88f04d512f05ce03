/*
 * Reads and writes a ShipCursor as key=value lines. Reading takes at most 4096 bytes, keeps the
 * last value seen for each key, and hands back a cursor only when every field checks out. Writing
 * goes through QSaveFile, so the file on disk changes only at commit.
 */
#include "record/ShipCursor.h"

#include <QFile>
#include <QSaveFile>

#include <map>

namespace {

QString name(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// True for lowercase hex of at most maxLength characters; the empty string passes, which lets
// lastHash be empty at offset 0.
bool hexText(const std::string& s, size_t maxLength)
{
    if (s.size() > maxLength)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

bool readShipCursor(const std::string& path, ShipCursor& cursor)
{
    QFile file(name(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = file.read(4096);
    std::map<std::string, std::string> values;
    for (const QByteArray& line : all.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // eq > 0 skips lines with no '=' or with nothing before it.
        if (eq > 0)
            values[line.left(eq).trimmed().toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    ShipCursor c;
    c.fileId = values["journal"];
    c.headHash = values["head"];
    c.lastHash = values["last"];
    bool okOffset = false, okInode = false;
    c.offset = QByteArray::fromStdString(values["offset"]).toLongLong(&okOffset);
    c.inode = QByteArray::fromStdString(values["inode"]).toULongLong(&okInode);
    // Only fileId must be non-empty; a missing key reads as "" from the map, so an absent head or
    // last still passes.
    if (c.fileId.empty() || !hexText(c.fileId, 64) || !hexText(c.headHash, 64) || !hexText(c.lastHash, 64) ||
        !okOffset || c.offset < 0 || !okInode)
        return false;
    cursor = c;
    return true;
}

bool writeShipCursor(const std::string& path, const ShipCursor& c)
{
    QSaveFile file(name(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = "journal=" + c.fileId + "\noffset=" + std::to_string(c.offset) + "\nhead=" +
                             c.headHash + "\nlast=" + c.lastHash + "\ninode=" + std::to_string(c.inode) + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
    // commit() syncs the new file before it takes the old one's name.
    return file.commit();
}
