/*
 * Implements the in-memory sheet and workbook that mirror what Excel holds, plus the checks
 * callers rely on: A1 addresses, number-format syntax, border and alignment codes, and the width
 * AutoFit would give. Sheets keep ragged rows of cells that only At creates on demand. Cell and
 * the edge getters read without creating anything, so an untouched cell reads as empty with no
 * lines.
 */
#include "ui/ExcelModel.h"

#include <algorithm>
#include <cmath>

int ExcelSheet::ColumnCount(int row) const
{
    if (row < 1 || row > RowCount())
        return 0;
    return static_cast<int>(rows_[row - 1].size());
}

// A read-only lookup: a row or column that is out of range or was never created gives nullptr
// rather than growing the sheet.
const ExcelCell* ExcelSheet::Cell(int row, int column) const
{
    if (row < 1 || column < 1 || row > RowCount())
        return nullptr;
    const auto& cells = rows_[row - 1];
    if (column > static_cast<int>(cells.size()))
        return nullptr;
    return &cells[column - 1];
}

// Grows the rows, then this row's cells, until (row, column) exists; new cells are default, so
// unused. For example, if the row above holds 10 cells, touching column 3 of a new row reserves 10
// and sizes the row to 3.
ExcelCell& ExcelSheet::At(int row, int column)
{
    if (row > RowCount())
        rows_.resize(row);
    auto& cells = rows_[row - 1];
    if (column > static_cast<int>(cells.size())) {
        // Rows of a table are alike: make room for as many cells as the row above.
        if (cells.capacity() < static_cast<size_t>(column) && row > 1)
            cells.reserve(std::max<size_t>(column, rows_[row - 2].size()));
        cells.resize(column);
    }
    return cells[column - 1];
}

ExcelEdge ExcelSheet::Left(int row, int column) const
{
    const ExcelCell* cell = Cell(row, column);
    return cell ? cell->left : ExcelEdge{};
}

ExcelEdge ExcelSheet::Top(int row, int column) const
{
    const ExcelCell* cell = Cell(row, column);
    return cell ? cell->top : ExcelEdge{};
}

double ExcelSheet::ColumnWidth(int column) const
{
    if (column < 1 || column > WidthCount())
        return 0;
    return widths_[column - 1];
}

void ExcelSheet::SetColumnWidth(int column, double width)
{
    if (column < 1)
        return;
    // Columns skipped over get 0, so they keep the default width.
    if (column > WidthCount())
        widths_.resize(column, 0.0);
    widths_[column - 1] = width;
}

void ExcelSheet::Reserve(int rows, int columns)
{
    if (rows > RowCount())
        rows_.reserve(rows);
    // Only rows that already exist get room for cells; At reserves room for later rows from the
    // row above.
    for (auto& cells : rows_)
        cells.reserve(columns);
}

uint16_t ExcelWorkbook::FormatIndex(const QString& format)
{
    // A linear search is enough for the few formats a workbook holds. A repeated format returns
    // its first index, and formats are only appended, so index 0 stays General.
    for (size_t i = 0; i < numberFormats.size(); ++i)
        if (numberFormats[i] == format)
            return static_cast<uint16_t>(i);
    numberFormats.push_back(format);
    return static_cast<uint16_t>(numberFormats.size() - 1);
}

bool ParseCellAddress(const QString& text, int* row, int* column)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    if (i < n && text[i] == u'$')
        ++i;
    long long col = 0;
    int letters = 0;
    // Reads up to four letters so that a fourth can be refused below; "$AB$7" gives column 1*26+2
    // = 28 and row 7.
    while (i < n && letters < 4) {
        const QChar ch = text[i].toUpper();
        if (ch < u'A' || ch > u'Z')
            break;
        col = col * 26 + (ch.unicode() - u'A' + 1);
        ++letters;
        ++i;
    }
    if (letters == 0 || letters > 3 || col > kExcelMaxColumns)
        return false;
    if (i < n && text[i] == u'$')
        ++i;
    long long r = 0;
    int digits = 0;
    // Reading stops after eight digits; any further character leaves i != n, and the address is
    // refused.
    while (i < n && text[i] >= u'0' && text[i] <= u'9' && digits < 8) {
        r = r * 10 + (text[i].unicode() - u'0');
        ++digits;
        ++i;
    }
    if (i != n || digits == 0 || r < 1 || r > kExcelMaxRows)
        return false;
    *row = static_cast<int>(r);
    *column = static_cast<int>(col);
    return true;
}

bool IsValidNumberFormat(const QString& format)
{
    const int n = static_cast<int>(format.size());
    if (n > 255)
        return false;
    for (int i = 0; i < n; ++i) {
        const QChar ch = format[i];
        // Each of these characters takes the next one with it, so one at the very end is
        // incomplete.
        if (ch == u'\\' || ch == u'*' || ch == u'_') {
            if (i + 1 >= n)
                return false;
            ++i;
        } else if (ch == u'"') {
            // Quoted text and bracketed sections are skipped whole; their contents are not
            // checked.
            const int close = static_cast<int>(format.indexOf(u'"', i + 1));
            if (close < 0)
                return false;
            i = close;
        } else if (ch == u'[') {
            const int close = static_cast<int>(format.indexOf(u']', i + 1));
            if (close < 0)
                return false;
            i = close;
        }
    }
    return true;
}

double FitWidth(const QString& text)
{
    int longest = 0;
    int current = 0;
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        if (*it == u'\n' || *it == u'\r') {
            current = 0;
            continue;
        }
        if (it->isLowSurrogate())
            continue;  // one character, two code units
        longest = std::max(longest, ++current);
    }
    // For "Hello" the longest line is 5, giving ceil(5.75)+1 = 7. Empty text, or text holding only
    // line breaks, gives 0, the default width.
    if (longest == 0)
        return 0;
    // Letters run wider than the digits the unit is measured in.
    return std::min(255.0, std::ceil(longest * 1.15) + 1.0);
}

bool IsKnownBorder(int weight, int lineStyle)
{
    // The border is accepted only when both the weight and the line style are among the listed
    // values.
    const bool weightKnown = weight == 1 || weight == 2 || weight == -4138 || weight == 4;
    const bool styleKnown = lineStyle == 1 || lineStyle == -4115 || lineStyle == 4 || lineStyle == 5
                            || lineStyle == -4118 || lineStyle == -4119 || lineStyle == 13
                            || lineStyle == -4142;
    return weightKnown && styleKnown;
}

bool IsKnownAlignment(int alignment)
{
    switch (alignment) {
    case 1:      // general
    case -4131:  // left
    case -4108:  // centre
    case -4152:  // right
    case 5:      // fill
    case -4130:  // justify
    case 7:      // centre across selection
    case -4117:  // distributed
        return true;
    default:
        return false;
    }
}
