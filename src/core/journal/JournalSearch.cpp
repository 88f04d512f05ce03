#include "core/journal/JournalSearch.h"

#include "core/journal/JournalBytes.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>

JournalMatcher::JournalMatcher(const QString& text)
{
    if (text.isEmpty())
        return;
    const std::string bytes = toCp1251(text);
    // A character that has no byte comes back as '?', which would find
    // question marks instead.
    if (decodeCp1251(bytes) != text)
        return;
    for (const char c : bytes)
        if (c == ';' || c == '\r' || c == '\n' || c == '\0')
            return;
    needle_.reserve(bytes.size());
    for (const char c : bytes)
        needle_ += static_cast<char>(foldCp1251(static_cast<unsigned char>(c)));
    // A text of bytes that have no other case (digits, "-", ".": a serial, a
    // date) is looked for byte for byte across a whole block (findLines).
    const auto& fold = cp1251FoldTable();
    std::array<int, 256> spellings{};
    for (int b = 0; b < 256; ++b)
        ++spellings[fold[static_cast<size_t>(b)]];
    exact_ = true;
    for (const char c : needle_)
        exact_ = exact_ && spellings[static_cast<unsigned char>(c)] == 1 && fold[static_cast<unsigned char>(c)] == static_cast<unsigned char>(c);
    valid_ = true;
}

bool JournalMatcher::matches(std::string_view line) const
{
    const size_t m = needle_.size();
    if (!valid_ || line.size() < m)
        return false;
    // The first place the text occurs: in a cell when it lies before the end
    // of the last field (the text holds no ";", so it never spans two cells);
    // a later place would lie further back still.
    auto inCell = [&](size_t i) {
        JournalFieldBounds bounds;
        const int fields = journalFieldsOf(line, bounds);
        return fields > 0 && i + m <= bounds[fields - 1].second;
    };
    const auto& fold = cp1251FoldTable();
    const unsigned char first = static_cast<unsigned char>(needle_[0]);
    const char* p = line.data();
    const size_t last = line.size() - m;
    for (size_t i = 0; i <= last; ++i) {
        if (fold[static_cast<unsigned char>(p[i])] != first)
            continue;
        size_t k = 1;
        while (k < m && fold[static_cast<unsigned char>(p[i + k])] == static_cast<unsigned char>(needle_[k]))
            ++k;
        if (k == m)
            return inCell(i);
    }
    return false;
}

void JournalMatcher::findLines(const char* data, size_t size, const std::vector<uint32_t>& starts,
                               std::vector<uint32_t>& found) const
{
    found.clear();
    if (!valid_)
        return;
    auto lineAt = [&](size_t i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        return std::string_view(data + starts[i], end - starts[i]);
    };
    if (!exact_) {
        for (size_t i = 0; i < starts.size(); ++i)
            if (matches(lineAt(i)))
                found.push_back(static_cast<uint32_t>(i));
        return;
    }
    // Only lines the text occurs in are looked at; a place across two lines
    // (the text holds no line end, so never) or outside a cell is passed by.
    size_t line = 0;
    size_t from = starts.empty() ? size : starts[0];
    while (from < size) {
        const void* hit = ::memmem(data + from, size - from, needle_.data(), needle_.size());
        if (!hit)
            break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
        line = static_cast<size_t>(std::upper_bound(starts.begin() + static_cast<long>(line), starts.end(), at) -
                                   starts.begin()) - 1;
        if (matches(lineAt(line)))
            found.push_back(static_cast<uint32_t>(line));
        if (line + 1 >= starts.size())
            break;
        from = starts[++line];
    }
}

std::optional<int> findInJournalFile(const std::string& path, const JournalMatcher& matcher,
                                     const std::function<void(int row, std::string_view line)>& found,
                                     QString* error)
{
    JournalFileReader reader;
    if (!reader.open(QFile::decodeName(QByteArray::fromStdString(path)), error))
        return std::nullopt;
    JournalChunk chunk;
    std::vector<uint32_t> lines;
    int rows = 0;
    while (reader.readInto(chunk, 256u << 10)) {
        matcher.findLines(chunk.bytes.get(), chunk.size, chunk.starts, lines);
        for (uint32_t i : lines) {
            const size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.size;
            found(rows + static_cast<int>(i) + 1, std::string_view(chunk.bytes.get() + chunk.starts[i], end - chunk.starts[i]));
        }
        rows += static_cast<int>(chunk.starts.size());
    }
    if (reader.failed() && error)
        *error = reader.error();
    return rows;
}

std::vector<int> findJournalRows(const JournalGrid& grid, const QString& text)
{
    std::vector<int> rows;
    const JournalMatcher matcher(text);
    if (!matcher.isValid())
        return rows;
    const int count = grid.entryCount();
    for (int row = 1; row <= count; ++row)
        if (matcher.matches(grid.lineBytes(row)))
            rows.push_back(row);
    return rows;
}
