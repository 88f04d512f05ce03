#include "core/journal/JournalSearch.h"

#include "core/journal/JournalBytes.h"
#include "core/platform/Cp1251.h"

#include <cstring>

JournalMatcher::JournalMatcher(const QString& text)
{
    if (text.isEmpty())
        return;
    const std::string bytes = ToCp1251(text);
    // A character that has no byte comes back as '?', which would find
    // question marks instead.
    if (DecodeCp1251(bytes) != text)
        return;
    for (const char c : bytes)
        if (c == ';' || c == '\r' || c == '\n' || c == '\0')
            return;
    needle_.reserve(bytes.size());
    for (const char c : bytes)
        needle_ += static_cast<char>(FoldCp1251(static_cast<unsigned char>(c)));
    valid_ = true;
}

bool JournalMatcher::Matches(std::string_view line) const
{
    const size_t m = needle_.size();
    if (!valid_ || line.size() < m)
        return false;
    const auto& fold = Cp1251FoldTable();
    const unsigned char first = static_cast<unsigned char>(needle_[0]);
    const char* p = line.data();
    const size_t last = line.size() - m;
    for (size_t i = 0; i <= last; ++i) {
        if (fold[static_cast<unsigned char>(p[i])] != first)
            continue;
        size_t k = 1;
        while (k < m && fold[static_cast<unsigned char>(p[i + k])] == static_cast<unsigned char>(needle_[k]))
            ++k;
        if (k < m)
            continue;
        // The first place the text occurs: in a cell when it lies before the
        // end of the last field (the text holds no ";", so it never spans two
        // cells); a later place would lie further back still.
        JournalFieldBounds bounds;
        const int fields = JournalFieldsOf(line, bounds);
        return fields > 0 && i + m <= bounds[fields - 1].second;
    }
    return false;
}

std::vector<int> FindJournalRows(const JournalGrid& grid, const QString& text)
{
    std::vector<int> rows;
    const JournalMatcher matcher(text);
    if (!matcher.IsValid())
        return rows;
    const int count = grid.EntryCount();
    for (int row = 1; row <= count; ++row)
        if (matcher.Matches(grid.LineBytes(row)))
            rows.push_back(row);
    return rows;
}
