#pragma once
// Finding journal rows by a text in any of their cells: a serial number, a
// result, a date. Case does not count ("ошибка" finds "Ошибка"); a cell must
// hold the whole text (a text with ";" or a line end is in no cell).
#include "core/journal/JournalGrid.h"

#include <QString>
#include <string>
#include <string_view>
#include <vector>

class JournalMatcher {
public:
    explicit JournalMatcher(const QString& text);
    // False for an empty text and for one no cell can hold (";", a line end,
    // a character Windows-1251 has not).
    bool IsValid() const { return valid_; }
    // Whether a cell (columns 1 to 7) of the line holds the text.
    bool Matches(std::string_view line) const;

private:
    std::string needle_;  // folded Windows-1251 bytes
    bool valid_ = false;
};

// Grid rows (1-based, in order) whose cells hold the text; none for a text
// no cell can hold. The empty row 1 never matches.
std::vector<int> FindJournalRows(const JournalGrid& grid, const QString& text);
