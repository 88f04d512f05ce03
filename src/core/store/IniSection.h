#pragma once
// A section of the settings file and its key/value pairs. Texts are bytes as
// stored (Windows-1251); an empty name or value means the text is absent.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Names compare equal ignoring the case of A-Z only; every other byte, the
// Cyrillic letters included, must match exactly.
bool iniNameEquals(std::string_view a, std::string_view b);

class IniEntry {
public:
    IniEntry(std::string_view name, std::string_view value) : name_(name), value_(value) {}

    void setName(std::string_view name) { name_ = name; }
    void setValue(std::string_view value) { value_ = value; }
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    // An absent name never matches.
    bool nameIs(std::string_view key) const { return !name_.empty() && iniNameEquals(name_, key); }

private:
    std::string name_;
    std::string value_;
};

class IniSection {
public:
    explicit IniSection(std::string_view name) : name_(name) {}

    const std::string& name() const { return name_; }
    int paramCount() const { return static_cast<int>(params_.size()); }
    IniEntry* findParam(std::string_view key) const;  // first match, or null
    IniEntry* getParam(int index) const;               // null when out of range
    void addParam(std::unique_ptr<IniEntry> param);    // appended, even when the name exists

    std::string readString(std::string_view key, std::string_view def) const;
    int32_t readInteger(std::string_view key, int32_t def) const;
    bool readBool(std::string_view key, bool def) const;
    // Replace the first matching key's value or append the key. The file's
    // modified flag is the caller's business.
    void writeString(std::string_view key, std::string_view value);
    void writeInteger(std::string_view key, int32_t value);
    void writeBool(std::string_view key, bool value);

private:
    std::string name_;
    std::vector<std::unique_ptr<IniEntry>> params_;
};
