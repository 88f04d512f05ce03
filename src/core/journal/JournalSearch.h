#pragma once
// Finding journal rows by a text in any of their cells: a serial number, a
// result, a date. Case does not count ("ошибка" finds "Ошибка"); a cell must
// hold the whole text (a text with ";" or a line end is in no cell).
#include "core/journal/JournalGrid.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JournalMatcher {
public:
    explicit JournalMatcher(const QString& text);
    // False for an empty text and for one no cell can hold (";", a line end,
    // a character Windows-1251 has not).
    bool isValid() const { return valid_; }
    // Whether a cell (columns 1 to 7) of the line holds the text.
    bool matches(std::string_view line) const;
    // The lines of a block of journal bytes (lines back to back, starting at
    // starts, the last ending at size) that Matches would take, by their
    // index in starts, in order; a text of one case is looked for across the
    // whole block at once, as grep does.
    void findLines(const char* data, size_t size, const std::vector<uint32_t>& starts,
                   std::vector<uint32_t>& found) const;

private:
    std::string needle_;  // folded Windows-1251 bytes
    bool valid_ = false;
    bool exact_ = false;  // no byte of the text has another case
};

// Grid rows (1-based, in order) whose cells hold the text; none for a text
// no cell can hold. The empty row 1 never matches.
std::vector<int> findJournalRows(const JournalGrid& grid, const QString& text);

// The same over a journal file, read a block at a time and kept nowhere:
// found(row, line) for each line that holds the text, rows numbered as
// LoadJournalFile numbers them. The number of lines read, or nothing (error
// says why, naming the file) when the file cannot be opened.
std::optional<int> findInJournalFile(const std::string& path, const JournalMatcher& matcher,
                                     const std::function<void(int row, std::string_view line)>& found,
                                     QString* error = nullptr);
