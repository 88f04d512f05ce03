#include "core/store/IniSection.h"

#include "core/store/Decimal.h"

namespace {

char FoldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool IniNameEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

IniEntry* IniSection::FindParam(std::string_view key) const
{
    for (const auto& p : params_)
        if (p->NameIs(key))
            return p.get();
    return nullptr;
}

IniEntry* IniSection::GetParam(int index) const
{
    if (index < 0 || index >= ParamCount())
        return nullptr;
    return params_[static_cast<size_t>(index)].get();
}

void IniSection::AddParam(std::unique_ptr<IniEntry> param)
{
    if (param)
        params_.push_back(std::move(param));
}

std::string IniSection::ReadString(std::string_view key, std::string_view def) const
{
    const IniEntry* p = FindParam(key);
    return p ? p->Value() : std::string(def);
}

int32_t IniSection::ReadInteger(std::string_view key, int32_t def) const
{
    const IniEntry* p = FindParam(key);
    return p ? LeadingInt(p->Value()) : def;
}

bool IniSection::ReadBool(std::string_view key, bool def) const
{
    const IniEntry* p = FindParam(key);
    return p ? LeadingInt(p->Value()) != 0 : def;
}

void IniSection::WriteString(std::string_view key, std::string_view value)
{
    if (IniEntry* p = FindParam(key))
        p->SetValue(value);
    else
        params_.push_back(std::make_unique<IniEntry>(key, value));
}

void IniSection::WriteInteger(std::string_view key, int32_t value)
{
    WriteString(key, std::to_string(value));
}

void IniSection::WriteBool(std::string_view key, bool value)
{
    WriteString(key, value ? "1" : "0");
}
