// The workbook written by the core's export, read back by openpyxl.
#include "JournalBook.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalBytes.h"
#include "core/journal/JournalExport.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Journal lines are stored as CP1251 bytes ending in CRLF, so test texts are encoded the same way
// before being fed to the grid.
std::string Line(const QString& text)
{
    return toCp1251(text) + "\r\n";
}

// Builds a grid of journal lines that vary in minute, serial, action, current and result; entry 0
// reads "11.12.2024;10:00:00;24-00001;Тестирование;1200;Ошибка программирования;3;", and every
// seventh entry carries the error result.
JournalGrid GridOf(int entries)
{
    JournalGrid grid;
    for (int i = 0; i < entries; ++i)
        grid.appendLine(Line(QStringLiteral("11.12.2024;10:%1:00;24-%2;%3;%4;%5;3;")
                                 .arg(i % 60, 2, 10, QChar(u'0'))
                                 .arg(i + 1, 5, 10, QChar(u'0'))
                                 .arg(i % 2 ? QStringLiteral("Программирование") : QStringLiteral("Тестирование"))
                                 .arg(1200 + i)
                                 .arg(i % 7 ? QStringLiteral("OK") : QStringLiteral("Ошибка программирования"))));
    return grid;
}

// Failures are reported with EXPECT rather than ASSERT, so the caller still gets a book, possibly
// empty, and its own checks then report what is missing.
QJsonObject ExportAndRead(const JournalGrid& grid, const TempDir& dir)
{
    const QString out = Q(dir.file("j.xlsx"));
    QString error;
    EXPECT_TRUE(exportJournal(grid, out, &error)) << error.toStdString();
    const QJsonObject book = ReadXlsx(out, &error);
    EXPECT_FALSE(book.isEmpty()) << error.toStdString();
    return book;
}

}  // namespace

// Each case gives the column index (0 is the row number), the field text, the expected kind, the
// numeric value and the number format journalCellOf must produce.
TEST(JournalCellOf, TypesByColumnAndText)
{
    struct Case {
        int column;
        const char* text;
        JournalCell::Kind kind;
        double number;
        const char* format;
    };
    // Only columns 0, 5 and 7 become numbers, and only for plain digit runs of up to 15 digits;
    // signs, exponents, decimals, spaces and leading zeros keep the text. Dates take the Excel
    // serial for the day, so 05.03.2017 gives 42799, and the format quotes the separator exactly
    // as written. A time is a fraction of a day, so 14:07:09 gives 50829/86400. Only two-digit
    // fields with a four-digit year qualify, and impossible days or hours fall back to text.
    const Case cases[] = {
        {0, "1", JournalCell::Number, 1, "0"},
        {5, "152", JournalCell::Number, 152, "0"},
        {5, "0", JournalCell::Number, 0, "0"},
        {7, "254", JournalCell::Number, 254, "0"},
        {5, "999999999999999", JournalCell::Number, 999999999999999.0, "0"},
        {5, "1000000000000000", JournalCell::Text, 0, "@"},  // 16 digits: a double would round it
        {5, "0152", JournalCell::Text, 0, "@"},               // leading zero kept as written
        {5, "-5", JournalCell::Text, 0, "@"},
        {5, "+7", JournalCell::Text, 0, "@"},
        {5, "1E5", JournalCell::Text, 0, "@"},
        {5, "15.2", JournalCell::Text, 0, "@"},
        {5, " 15", JournalCell::Text, 0, "@"},
        {5, "", JournalCell::Text, 0, "@"},
        {3, "17", JournalCell::Text, 0, "@"},  // the serial column stays text
        {6, "0", JournalCell::Text, 0, "@"},
        {1, "05.03.2017", JournalCell::Date, 42799, "dd\".\"mm\".\"yyyy"},
        {1, "05/03/2017", JournalCell::Date, 42799, "dd\"/\"mm\"/\"yyyy"},
        {1, "01.03.1900", JournalCell::Date, 61, "dd\".\"mm\".\"yyyy"},
        {1, "28.02.1900", JournalCell::Text, 0, "@"},  // before Excel's false 29.02.1900
        {1, "31.02.2017", JournalCell::Text, 0, "@"},
        {1, "5.3.2017", JournalCell::Text, 0, "@"},
        {1, "05.03/2017", JournalCell::Text, 0, "@"},
        {1, "05.03.17", JournalCell::Text, 0, "@"},
        {1, "=05.03.2017", JournalCell::Text, 0, "@"},
        {2, "14:07:09", JournalCell::Time, (14 * 3600 + 7 * 60 + 9) / 86400.0, "hh\":\"mm\":\"ss"},
        {2, "00:00:00", JournalCell::Time, 0, "hh\":\"mm\":\"ss"},
        {2, "24:00:00", JournalCell::Text, 0, "@"},
        {2, "12:60:00", JournalCell::Text, 0, "@"},
        {2, "14:07", JournalCell::Text, 0, "@"},
        {2, "05.03.2017", JournalCell::Text, 0, "@"},
        {1, "14:07:09", JournalCell::Text, 0, "@"},
    };
    // The column and text are streamed with every expectation, so a failing row of the table can
    // be identified.
    for (const Case& c : cases) {
        const JournalCell cell = journalCellOf(c.column, c.text);
        EXPECT_EQ(cell.kind, c.kind) << c.column << " " << c.text;
        EXPECT_DOUBLE_EQ(cell.number, c.number) << c.column << " " << c.text;
        EXPECT_EQ(cell.format, c.format) << c.column << " " << c.text;
    }
}

TEST(JournalExport, TablesOfEverySizeKeepTheirLook)
{
    // An empty grid still has its header and one empty row, so max_row is 2 for both 0 and 1
    // entries and 101 for 100 entries.
    for (int entries : {0, 1, 100}) {
        SCOPED_TRACE(entries);
        TempDir dir;
        const JournalGrid grid = GridOf(entries);
        const QJsonObject book = ExportAndRead(grid, dir);
        ExpectJournalBook(book, grid);
        const QJsonObject sheet = FirstSheet(book);
        EXPECT_EQ(sheet["max_row"].toInt(), 1 + std::max(1, entries));
        EXPECT_EQ(sheet["max_column"].toInt(), 8);
        // Listing hidden files as well shows that the export leaves no temporary file next to the
        // workbook.
        EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"j.xlsx"});
    }
}

TEST(JournalExport, CellsAreNumbersDatesTimesOrTexts)
{
    TempDir dir;
    JournalGrid grid;
    // Row 2 is an ordinary line, row 3 uses other date and time separators together with texts
    // that look like numbers or formulas, and row 4 holds an impossible date and time, an
    // exponent, markup and Cyrillic.
    grid.appendLine(Line(QStringLiteral("05.03.2017;14:07:09;17-00023;Тестирование;152;OK;3;")));
    grid.appendLine(Line(QStringLiteral("05/03/2017;09-08-07;0012;=1+1;0152;@SUM(A1);+7;")));
    grid.appendLine(Line(QStringLiteral("31.02.2017;25:00:00;1E5;<b>&amp;\"';;-1;Ёжик ёлка Щ;;")));
    const QJsonObject book = ExportAndRead(grid, dir);
    ExpectJournalBook(book, grid);
    const QJsonObject sheet = FirstSheet(book);
    struct Expect {
        const char* at;
        const char* type;
        const char* raw;  // as openpyxl gives it; "" for a text (its value is the text)
    };
    const Expect expected[] = {
        {"A2", "n", "1"},   {"B2", "d", "2017-03-05T00:00:00"}, {"C2", "d", "14:07:09"},
        {"D2", "s", ""},    {"E2", "s", ""},                    {"F2", "n", "152"},
        {"G2", "s", ""},    {"H2", "n", "3"},                   {"B3", "d", "2017-03-05T00:00:00"},
        {"C3", "d", "09:08:07"}, {"D3", "s", ""},               {"E3", "s", ""},
        {"F3", "s", ""},    {"G3", "s", ""},                    {"H3", "s", ""},
        {"B4", "s", ""},    {"C4", "s", ""},                    {"D4", "s", ""},
        {"F4", "s", ""},    {"A4", "n", "3"},
    };
    // Every listed cell must have the given type; raw values are compared only when one is given.
    for (const Expect& e : expected) {
        const QJsonObject cell = CellOf(sheet, QString::fromUtf8(e.at));
        EXPECT_EQ(cell["type"].toString(), QString::fromUtf8(e.type)) << e.at;
        if (*e.raw) {
            EXPECT_EQ(cell["raw"].toVariant().toString(), QString::fromUtf8(e.raw)) << e.at;
        }
    }
    // The separators written in the line come back in the shown value, because the cell format
    // quotes them; a formula-looking text comes back as text, not evaluated.
    EXPECT_EQ(CellOf(sheet, "B3")["value"].toString(), QStringLiteral("05/03/2017"));
    EXPECT_EQ(CellOf(sheet, "C3")["value"].toString(), QStringLiteral("09-08-07"));
    EXPECT_EQ(CellOf(sheet, "E3")["value"].toString(), QStringLiteral("=1+1"));
}

TEST(JournalExport, AwkwardTextsComeBackThroughAnIndependentZipAndXmlReader)
{
    TempDir dir;
    // All 128 bytes from 0x80 to 0xFF go into one field, so every CP1251 character above ASCII
    // must make it through the export.
    std::string everyHighByte;
    for (int b = 0x80; b <= 0xFF; ++b)
        everyHighByte += static_cast<char>(b);
    // Each field a text (none reads as a number, a date or a time); the line
    // ends its fields at CR and zero bytes, so those cannot be in one.
    const std::string fields[] = {
        "<b>&amp;\"'</b>", "]]>&#65;", "a\x01" "b\x1f" "c\x7f", "x\ty\nz", "_x0041_", "_x005F_x0041_",
        "_x41_", " lead", "trail\t", "=SUM(A1:A2)", "-1+2", "@A1", "+7", "0152",
        "\xc0\xe1\xe2 \xb8\xa8 \xb9", everyHighByte, std::string(250, 'W'),
    };
    JournalGrid grid;
    std::string line;
    int inLine = 0;
    for (const std::string& f : fields) {
        // A new line starts after seven fields (columns B to H), or when the next field plus its
        // ';' and the CRLF would push the line past kJournalMaxLineBytes.
        if (inLine == 7 || line.size() + f.size() + 3 > kJournalMaxLineBytes) {
            grid.appendLine(line + "\r\n");
            line.clear();
            inLine = 0;
        }
        line += f + ';';
        ++inLine;
    }
    grid.appendLine(line + "\r\n");
    grid.appendLine(";;;;;;;\r\n");  // empty cells, framed
    const QJsonObject sheet = FirstSheet(ExportAndRead(grid, dir));
    const QJsonObject texts = sheet["texts"].toObject();
    int expected = 0;
    for (int r = 0; r < grid.rowCount(); ++r)
        for (int c = 1; c < grid.columnCount(); ++c) {
            const QString at = ColumnLetter(c + 1) + QString::number(r + 1);
            const QString text = grid.cell(r, c);
            if (text.isEmpty()) {
                // An empty field must produce a cell with its frame but no text.
                EXPECT_FALSE(texts.contains(at)) << at.toStdString();
                EXPECT_FALSE(CellOf(sheet, at).isEmpty()) << at.toStdString();
                continue;
            }
            ++expected;
            EXPECT_EQ(texts[at].toString(), text) << at.toStdString();
        }
    // The only text in column A is the header "№". expected also counts the seven header texts of
    // row 1, so it exceeds the number of fields even when each field lands in a single cell.
    EXPECT_EQ(texts.size(), expected + 1);  // and the "№" header
    EXPECT_GT(expected, int(std::size(fields)));
}

TEST(JournalExport, SheetNamesAreKeptOrRefusedAsASpreadsheetAllowsThem)
{
    struct Case {
        QString name;
        bool allowed;
    };
    // The names cover the spreadsheet's limits: 31 characters pass and 32 are refused, as are the
    // characters []:/\?*, a tab, a leading or trailing apostrophe and an empty name. Markup
    // characters, quotes and Cyrillic are kept as given.
    const Case cases[] = {
        {QStringLiteral("Журнал <&> \"1\" 'a' б"), true},
        {QString(31, u'Ж'), true},
        {QString(32, u'Ж'), false},
        {QStringLiteral("a[1]"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a?*"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("'a"), false},
        {QStringLiteral("a'"), false},
        {QString(), false},
    };
    const JournalGrid grid = GridOf(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TempDir dir;
        const QString out = Q(dir.file("j.xlsx"));
        QString error;
        // The empty braces are the progress callback, left unset; the last argument is the sheet
        // name.
        EXPECT_EQ(exportJournal(grid, out, &error, {}, c.name), c.allowed) << error.toStdString();
        if (c.allowed) {
            ExpectJournalBook(ReadXlsx(out), grid, c.name);
        } else {
            // A refused name must be reported with the output path and must leave the folder
            // empty.
            EXPECT_TRUE(error.contains(out)) << error.toStdString();
            EXPECT_TRUE(QDir(Q(dir.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }
}

TEST(JournalExport, AFileExportsAsItsLoadedGrid)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += Line(QStringLiteral("01.02.2020;10:%1:00;20-%2;Тест;%3;OK;1;")
                          .arg(i % 60, 2, 10, QChar(u'0'))
                          .arg(i, 5, 10, QChar(u'0'))
                          .arg(i));
    // After 300 regular lines come a blank line, a 300-byte line that the reader splits, and a
    // lone CR inside a last line that has no line end, so the file path and the loaded grid must
    // agree on awkward input too.
    bytes += "\r\n" + std::string(300, 'x') + ";\r\n" + "a;b\rc;d;";  // blank, long, odd ends
    dir.write("j.log", bytes);
    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(dir.file("j.log"), grid));
    QString error;
    std::vector<std::pair<qint64, qint64>> progress;
    ASSERT_TRUE(exportJournalFile(Q(dir.file("j.log")), Q(dir.file("j.xlsx")), &error,
                                  [&](qint64 done, qint64 total) {
                                      progress.emplace_back(done, total);
                                      return true;
                                  }))
        << error.toStdString();
    ExpectJournalBook(ReadXlsx(Q(dir.file("j.xlsx"))), grid);
    ASSERT_FALSE(progress.empty());
    // Progress counts entries, not bytes, and its last report is all of them done out of all of
    // them.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(grid.entryCount()), qint64(grid.entryCount())));
}

TEST(JournalExport, FailuresNameTheFileAndLeaveNothing)
{
    TempDir dir;
    // 5000 entries give the callback a chance to be asked before the export ends; it stops the
    // export at its first call.
    const JournalGrid grid = GridOf(5000);
    QString error;
    // Stopped by the progress callback.
    EXPECT_FALSE(exportJournal(grid, Q(dir.file("stop.xlsx")), &error, [](qint64, qint64) { return false; }));
    // The message must say the export was interrupted and name the target file.
    EXPECT_TRUE(error.contains(QStringLiteral("прерван"))) << error.toStdString();
    EXPECT_TRUE(error.contains(Q(dir.file("stop.xlsx")))) << error.toStdString();
    // A folder that is not there.
    error.clear();
    EXPECT_FALSE(exportJournal(grid, Q(dir.file("none/j.xlsx")), &error));
    EXPECT_TRUE(error.contains(Q(dir.file("none/j.xlsx")))) << error.toStdString();
    // A journal file that is not there.
    error.clear();
    EXPECT_FALSE(exportJournalFile(Q(dir.file("missing.log")), Q(dir.file("m.xlsx")), &error));
    EXPECT_TRUE(error.contains(Q(dir.file("missing.log")))) << error.toStdString();
    // None of the three failures leaves a file: no stopped or partial workbook and no output for
    // the missing journal.
    EXPECT_TRUE(QDir(Q(dir.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(JournalExport, AJournalOverTheSheetsRowsIsRefusedBeforeWriting)
{
    TempDir dir;
    // Short lines keep the file small: the limit is in lines, not bytes.
    std::string over;
    // kSheetMaxRows data lines need one sheet row more than there is, because the header takes row
    // 1; two-byte lines keep the file small while the count still goes over.
    for (int i = 0; i < kSheetMaxRows - 1; ++i)
        over += "a\n";
    over += "b\n";
    dir.write("over.log", over);
    QString error;
    EXPECT_FALSE(exportJournalFile(Q(dir.file("over.log")), Q(dir.file("over.xlsx")), &error));
    // The message must carry both 1048576 and 1048575.
    EXPECT_TRUE(error.contains(QStringLiteral("1048576"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("1048575"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("over.xlsx"))));
    // The refusal comes before anything is written, so not even the .part file exists.
    EXPECT_FALSE(QFileInfo::exists(Q(dir.file("over.xlsx.part"))));
}

TEST(JournalExport, WorkbookFilesAreNeverOverwritten)
{
    TempDir dir;
    const QDateTime when(QDate(2024, 12, 11), QTime(10, 20, 30));
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        QString error;
        // The '/' in the name becomes '_', and each call after the first with the same time adds "
        // (2)", " (3)" instead of replacing an existing file.
        made << createWorkbookFile(Q(dir.path()), QStringLiteral("Журнал/стенда"), when, &error);
        ASSERT_FALSE(made.last().isEmpty()) << error.toStdString();
    }
    EXPECT_EQ(QFileInfo(made[0]).fileName(), QStringLiteral("Журнал_стенда 2024-12-11 10-20-30.xlsx"));
    EXPECT_EQ(QFileInfo(made[1]).fileName(), QStringLiteral("Журнал_стенда 2024-12-11 10-20-30 (2).xlsx"));
    EXPECT_EQ(QFileInfo(made[2]).fileName(), QStringLiteral("Журнал_стенда 2024-12-11 10-20-30 (3).xlsx"));
    QString error;
    // A folder that does not exist gives an empty path and a non-empty error.
    EXPECT_TRUE(createWorkbookFile(Q(dir.file("none")), QStringLiteral("x"), when, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(JournalExport, FitWidthGrowsWithTheTextAndStopsAtTheLimit)
{
    // No text gives width 0; 12 characters give at least 13 and less than 24; the width grows with
    // every character and stops at 255.
    EXPECT_EQ(fitWidth(0), 0);
    EXPECT_GE(fitWidth(12), 13);
    EXPECT_LT(fitWidth(12), 24);
    EXPECT_LT(fitWidth(5), fitWidth(6));
    EXPECT_EQ(fitWidth(1000), 255);
}
