#pragma once
// The journal as a workbook (.xlsx), its XML written by hand and the sheet
// streamed row by row into the zip (ZipWriter), so its memory does not grow
// with the journal and no library's general bookkeeping costs time: the
// header row and the number column filled F7F7F7, the other cells white, thin
// frames around every cell and a thick one around the table, everything
// centred, the columns as wide as their longest text. Cells get the types a
// spreadsheet user expects (see JournalCellOf).
#include "core/journal/JournalGrid.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

inline const QString kJournalSheetName = QStringLiteral("Журнал стенда");
inline constexpr int kSheetMaxRows = 1048576;  // header row included

// How one cell goes into the workbook.
struct JournalCell {
    enum Kind { Text, Number, Date, Time };
    Kind kind = Text;
    double number = 0;   // Number: the value; Date: days since 30.12.1899; Time: fraction of a day
    std::string format;  // the number format, UTF-8 ("@" for text)
};
// Column 0 (the row number), 5 (current) and 7 (stand): a number when the text
// is a plain decimal integer without leading zeros, up to 15 digits. Column
// 1: a date when it reads dd<s>mm<s>yyyy (from 01.03.1900 on), column 2 a
// time when hh<s>mm<s>ss, shown with the same separator <s>. Everything else,
// a text that starts like a formula included, stays text. bytes are
// Windows-1251.
JournalCell journalCellOf(int column, std::string_view bytes);

// Rows done so far and in all; returning false stops the export.
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// Writes the grid as a workbook of one sheet to outPath (replaced when it
// exists). Written beside it and moved over it once complete, so a failure
// leaves nothing half-written. A grid of more rows than a sheet holds is
// refused before anything is written. error names the file.
bool exportJournal(const JournalGrid& grid, const QString& outPath, QString* error,
                   const ExportProgress& progress = {}, const QString& sheetName = kJournalSheetName);
// The same workbook straight from a journal file, read twice in chunks (lines
// and widths, then the cells), so a year of lines needs no more memory than
// a few.
bool exportJournalFile(const QString& journalPath, const QString& outPath, QString* error,
                       const ExportProgress& progress = {}, const QString& sheetName = kJournalSheetName);

// Reserves a new file "<name> <yyyy-MM-dd HH-mm-ss>.xlsx" in folder, adding
// " (2)", " (3)", ... while that name is taken, so no file is ever
// overwritten. Returns its path, or empty with error set.
QString createWorkbookFile(const QString& folder, const QString& name, const QDateTime& when,
                           QString* error);

// Width in characters a column gets for its longest text: one per character
// whatever the alphabet, some padding; at most 255.
double fitWidth(size_t characters);
