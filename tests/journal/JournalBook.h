/*
 * Holds shared helpers for the export tests, which get the workbook as the JSON object that
 * ReadXlsx returns and the JournalGrid it was written from. ExpectJournalBook first checks the
 * sheet as a whole: one sheet, no formulas, its name, its range and its cell count. It then checks
 * column widths against the longest text in each column. Finally it walks every grid position,
 * checking the cell's value and number format against the grid's text, and its fill, alignment and
 * borders against where it sits in the table.
 */
#pragma once
// The exported journal read back by openpyxl, checked cell by cell against
// the grid it came from.
#include "core/journal/JournalGrid.h"
#include "ui/XlsxReader.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

// Maps 1 to "A" and 8 to "H" by offsetting from 'A', so it yields single letters only; that covers
// the journal's eight columns, which the dimensions check below fixes at A to H.
inline QString ColumnLetter(int column)  // 1-based, A to Z
{
    return QString(QChar(u'A' + column - 1));
}

// Every property the export promises: the shown texts are the grid's, numbers
// and dates carry a number format, texts "@"; fills, frames, centring, widths.
inline void ExpectJournalBook(const QJsonObject& book, const JournalGrid& grid,
                              const QString& sheetName = QStringLiteral("Журнал стенда"))
{
    const int rows = grid.rowCount();
    const int columns = grid.columnCount();
    ASSERT_EQ(book["sheets"].toArray().size(), 1);
    EXPECT_EQ(book["formulas"].toInt(), 0);
    const QJsonObject sheet = FirstSheet(book);
    EXPECT_EQ(sheet["name"].toString(), sheetName);
    // The sheet always spans columns A to H, and the row count includes the header, so a grid of
    // three rows gives "A1:H3".
    EXPECT_EQ(sheet["dimensions"].toString(), QStringLiteral("A1:H%1").arg(rows));
    EXPECT_EQ(sheet["cells"].toObject().size(), rows * columns);
    const QJsonObject widths = sheet["widths"].toObject();
    for (int c = 0; c < columns; ++c) {
        qsizetype longest = 0;
        for (int r = 0; r < rows; ++r)
            longest = std::max(longest, grid.cell(r, c).size());
        // A column whose longest text has 12 characters must get a width from 13 to 22, at least
        // one character of slack and at most half again plus four.
        const double width = widths[ColumnLetter(c + 1)].toDouble();
        EXPECT_GE(width, longest + 1) << "column " << c;
        EXPECT_LE(width, longest * 1.5 + 4) << "column " << c;
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const QString at = ColumnLetter(c + 1) + QString::number(r + 1);
            SCOPED_TRACE(at.toStdString());
            const QJsonObject cell = CellOf(sheet, at);
            ASSERT_FALSE(cell.isEmpty());
            const QString text = grid.cell(r, c);
            if (text.isEmpty())
                EXPECT_TRUE(cell["value"].isNull());
            else
                EXPECT_EQ(cell["value"].toString(), text);
            // openpyxl reports type "s" for texts, so a cell counts as typed only when it is a
            // non-empty number, date or time; exactly those must carry a format other than "@".
            const bool typed = cell["type"].toString() != QStringLiteral("s") && !text.isEmpty();
            EXPECT_EQ(cell["format"].toString() == QStringLiteral("@"), !typed) << cell["format"].toString().toStdString();
            // The header row and the number column are shaded; every other cell is white.
            EXPECT_EQ(cell["fill"].toString(), r == 0 || c == 0 ? QStringLiteral("F7F7F7") : QStringLiteral("FFFFFF"));
            EXPECT_EQ(cell["align"].toString(), QStringLiteral("center"));
            // Borders on the table's outer edge are thick and inner ones thin, so a one-row table
            // has thick top and bottom on the same row.
            const auto edge = [](bool outer) { return outer ? QStringLiteral("thick") : QStringLiteral("thin"); };
            EXPECT_EQ(cell["top"].toString(), edge(r == 0));
            EXPECT_EQ(cell["bottom"].toString(), edge(r == rows - 1));
            EXPECT_EQ(cell["left"].toString(), edge(c == 0));
            EXPECT_EQ(cell["right"].toString(), edge(c == columns - 1));
        }
}
