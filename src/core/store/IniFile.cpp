/*
 * Holds a settings file as ordered sections of ordered entries. The constructor loads it line by
 * line through parseLine, and lookups go through findSection, which returns the first section
 * whose name matches. Each write sets modified_, and the destructor then calls save, which writes
 * serialize's bytes to a temporary file and renames it over the original. failed_ records any
 * failed load or save and is never reset.
 */
#include "core/store/IniFile.h"

#include "core/store/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// findSection and addSection both pass names through sectionKey, so a section stored for an empty
// name can be found again by an empty name.
constexpr std::string_view kNoName = "NONAMED";

std::string_view sectionKey(std::string_view name)
{
    return name.empty() ? kNoName : name;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For example "a/b.ini" gives "a", "/b.ini" gives "/", and "b.ini" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a finished rename durable; the file is then old or new, both whole.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

IniFile::IniFile(const std::string& fileName) : fileName_(fileName)
{
    load();
}

IniFile::~IniFile()
{
    // The result of save is not looked at here; a failure only shows in failed_.
    if (modified_)
        save();
}

IniSection* IniFile::findSection(std::string_view name) const
{
    const std::string_view key = sectionKey(name);
    // This is a linear search that ignores the case of A-Z, and the first match wins, so a later
    // section with the same name is never found.
    for (const auto& s : sections_)
        if (iniNameEquals(s->name(), key))
            return s.get();
    return nullptr;
}

IniSection* IniFile::addSection(std::string_view name)
{
    // No duplicate check is made: parseLine relies on this to keep every section of the file in
    // order.
    sections_.push_back(std::make_unique<IniSection>(sectionKey(name)));
    return sections_.back().get();
}

IniSection* IniFile::getSection(int index) const
{
    if (index < 0 || index >= sectionCount())
        return nullptr;
    return sections_[static_cast<size_t>(index)].get();
}

IniSection* IniFile::findOrAddSection(std::string_view name)
{
    IniSection* s = findSection(name);
    return s ? s : addSection(name);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                     std::string_view def) const
{
    const IniSection* s = findSection(section);
    return s ? s->readString(key, def) : std::string(def);
}

int32_t IniFile::readInteger(std::string_view section, std::string_view key, int32_t def) const
{
    const IniSection* s = findSection(section);
    return s ? s->readInteger(key, def) : def;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const
{
    const IniSection* s = findSection(section);
    return s ? s->readBool(key, def) : def;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    // The flag is set even when the value written equals the stored one, so the destructor will
    // still rewrite the file.
    modified_ = true;
    findOrAddSection(section)->writeString(key, value);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int32_t value)
{
    modified_ = true;
    findOrAddSection(section)->writeInteger(key, value);
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    modified_ = true;
    findOrAddSection(section)->writeBool(key, value);
}

void IniFile::load()
{
    try {
        PosixFile file(fileName_, FileAccess::Read, FileShare::Read, FileCreate::OpenAlways,
                   FileHint::SequentialScan);
        // When the file cannot be opened, the object is left with no sections and failed_ set, and
        // reads return their defaults.
        if (!file.isOpen()) {
            failed_ = true;
            return;
        }
        IniSection* current = nullptr;
        char buffer[1025];
        while (file.readLine(buffer, sizeof buffer))
            parseLine(buffer, current);
        // End of file leaves no error code; a failed read does.
        if (file.lastError() != 0)
            failed_ = true;
        file.close();
        modified_ = false;
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

void IniFile::parseLine(const char* line, IniSection*& current)
{
    // A line is text: it ends at its zero byte like every text of this file.
    std::string_view text(line, std::strlen(line));
    // Trailing CR and LF are stripped so CRLF files parse like LF files. Only spaces, not tabs,
    // are trimmed from the front.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.empty())
        return;
    if (text.front() == '[') {
        const size_t close = text.find(']', 1);
        // "[]" and a missing ']' are ignored. Text after ']' is dropped, so "[Main] x" opens
        // section "Main".
        if (close == std::string_view::npos || close == 1)
            return;
        current = addSection(text.substr(1, close - 1));
        return;
    }
    // Entries that come before the first section header are dropped.
    if (!current)
        return;
    const size_t eq = text.find('=');
    // Lines without '=' and lines with an empty key are skipped.
    if (eq == std::string_view::npos || eq == 0)
        return;
    std::string_view key = text.substr(0, eq);
    while (!key.empty() && key.back() == ' ')
        key.remove_suffix(1);
    std::string_view value = text.substr(eq + 1);
    // The value keeps its leading spaces and at least one byte, so "a =  " stores " " and "a = 5"
    // stores " 5". readInteger still reads 5, because leadingInt skips white space.
    while (value.size() > 1 && value.back() == ' ')
        value.remove_suffix(1);
    // A repeated key is appended as well, and lookups see only the first one.
    current->addParam(std::make_unique<IniEntry>(key, value));
}

std::string IniFile::serialize() const
{
    std::string out;
    for (const auto& s : sections_) {
        out += '[';
        out += s->name();
        // Lines end in CRLF whatever the loaded file used, and a section with no entries still
        // writes its header.
        out += "]\r\n";
        for (int i = 0; i < s->paramCount(); ++i) {
            const IniEntry* p = s->getParam(i);
            out += p->name();
            out += '=';
            out += p->value();
            out += "\r\n";
        }
    }
    return out;
}

bool IniFile::save()
{
    // The new file is made complete on disk beside the old one and then
    // renamed over it, so a crash or a full disk never leaves a half file.
    const std::string temp = fileName_ + ".tmp";
    try {
        const std::string bytes = serialize();
        PosixFile file(temp, FileAccess::Write, FileShare::Read, FileCreate::CreateAlways);
        if (!file.isOpen()) {
            failed_ = true;
            return false;
        }
        bool ok = true;
        for (size_t done = 0; ok && done < bytes.size();) {
            // The data is written in pieces of at most 1 MiB, since write takes a 32-bit size.
            const size_t piece = std::min<size_t>(bytes.size() - done, 1u << 20);
            ok = file.write(bytes.data() + done, static_cast<uint32_t>(piece));
            done += piece;
        }
        struct stat old;
        // The old file's permission bits are copied to the replacement. With no old file, the new
        // one keeps the mode it was created with.
        if (ok && ::stat(fileName_.c_str(), &old) == 0)
            ::chmod(temp.c_str(), old.st_mode & 07777);
        // Renamed while still locked, so no other saver can take the name
        // and empty the file between our last write and the rename.
        ok = ok && file.sync() && ::rename(temp.c_str(), fileName_.c_str()) == 0;
        if (!ok)
            ::unlink(temp.c_str());
        // A failed close also makes the save fail and sets failed_.
        ok = file.close() && ok;
        if (!ok) {
            failed_ = true;
            return false;
        }
        // The result is not checked: the rename has already taken effect either way.
        syncFolder(folderOf(fileName_));
        modified_ = false;
        return true;
    } catch (const std::bad_alloc&) {
        failed_ = true;
        return false;
    }
}
