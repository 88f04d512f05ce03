/*
 * Stores a section's entries in file order and finds them by a linear first-match search whose
 * names ignore the case of A-Z only. Integers and booleans are stored as decimal text and read
 * back through leadingInt.
 */
#include "core/store/IniSection.h"

#include "core/store/Decimal.h"

namespace {

char foldAscii(char c)
{
    // Only a-z is changed, so Windows-1251 bytes above 127 compare exactly.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool iniNameEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

IniEntry* IniSection::findParam(std::string_view key) const
{
    for (const auto& p : params_)
        if (p->nameIs(key))
            return p.get();
    return nullptr;
}

IniEntry* IniSection::getParam(int index) const
{
    if (index < 0 || index >= paramCount())
        return nullptr;
    return params_[static_cast<size_t>(index)].get();
}

void IniSection::addParam(std::unique_ptr<IniEntry> param)
{
    // A null entry is ignored rather than stored.
    if (param)
        params_.push_back(std::move(param));
}

std::string IniSection::readString(std::string_view key, std::string_view def) const
{
    const IniEntry* p = findParam(key);
    return p ? p->value() : std::string(def);
}

int32_t IniSection::readInteger(std::string_view key, int32_t def) const
{
    const IniEntry* p = findParam(key);
    // For example "12abc" reads 12 and "" reads 0, not the default: the default is used only when
    // the key is absent.
    return p ? leadingInt(p->value()) : def;
}

bool IniSection::readBool(std::string_view key, bool def) const
{
    const IniEntry* p = findParam(key);
    // Any text without leading digits, such as "yes", reads as 0 and therefore false.
    return p ? leadingInt(p->value()) != 0 : def;
}

void IniSection::writeString(std::string_view key, std::string_view value)
{
    // Only the first match is replaced, so later duplicates keep their old values in the file.
    if (IniEntry* p = findParam(key))
        p->setValue(value);
    else
        params_.push_back(std::make_unique<IniEntry>(key, value));
}

void IniSection::writeInteger(std::string_view key, int32_t value)
{
    writeString(key, std::to_string(value));
}

void IniSection::writeBool(std::string_view key, bool value)
{
    writeString(key, value ? "1" : "0");
}
