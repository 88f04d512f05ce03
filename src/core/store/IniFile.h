#pragma once
// The settings file held wholly in memory: ordered sections of ordered keys,
// loaded at construction, written back as a whole at destruction when
// anything was written. Duplicates survive; lookups see the first match.
#include "core/store/IniSection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>


class IniFile {
public:
    explicit IniFile(const std::string& fileName);
    ~IniFile();  // save() when modified; the result is not looked at
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // An empty section name stands for "NONAMED".
    IniSection* findSection(std::string_view name) const;
    IniSection* addSection(std::string_view name);  // appended, even when the name exists
    IniSection* getSection(int index) const;        // null when out of range
    int sectionCount() const { return static_cast<int>(sections_.size()); }

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    int32_t readInteger(std::string_view section, std::string_view key, int32_t def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int32_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);

    // The whole file anew; the old file stays until the new one is complete on disk.
    bool save();
    // The exact bytes save() writes.
    std::string serialize() const;

    const std::string& fileName() const { return fileName_; }

    // Something was written since the load or the last save.
    bool modified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }
    // A load or save failed; never cleared.
    bool failed() const { return failed_; }

private:
    void load();
    void parseLine(const char* line, IniSection*& current);
    IniSection* findOrAddSection(std::string_view name);

    std::string fileName_;
    std::vector<std::unique_ptr<IniSection>> sections_;
    bool modified_ = false;
    bool failed_ = false;
};
