/*
 * Covers loadJournalFile, which turns a file's bytes into a header row followed by rows numbered
 * from 1. Columns 1 to 7 come from the ';'-ended fields, and row 0 carries the fixed header. The
 * cases cover how lines end and split. Further tests check that entries written later go below the
 * loaded rows, that a new load replaces the old rows completely, that any failed open leaves the
 * grid untouched, and that lines from JournalWriter read back as the same rows.
 */
#include "core/journal/Journal.h"
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "support/TempDir.h"
#include "LockHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Row = std::vector<QString>;  // columns 0 to 7

Row RowOf(const JournalGrid& grid, int row)
{
    Row r;
    for (int c = 0; c < JournalGrid::kColumns; ++c)
        r.push_back(grid.cell(row, c));
    return r;
}

// Pads to JournalGrid::kColumns with empty strings, so a case lists only the cells up to its last
// non-empty one.
Row R(std::initializer_list<const char*> cells)
{
    Row r;
    for (const char* c : cells)
        r.push_back(QString::fromUtf8(c));
    while (r.size() < JournalGrid::kColumns)
        r.push_back(QString());
    return r;
}

// Starts at row 1 to skip the header row.
std::vector<Row> DataRows(const JournalGrid& grid)
{
    std::vector<Row> rows;
    for (int row = 1; row < grid.rowCount(); ++row)
        rows.push_back(RowOf(grid, row));
    return rows;
}

void ExpectHeader(const JournalGrid& grid)
{
    EXPECT_EQ(RowOf(grid, 0), R({"№", "Дата", "Время", "Номер", "Действие", "Ток, мкА",
                                  "Результат", "Стенд"}));
}

}  // namespace

TEST(JournalLoader, FileContentsBecomeNumberedRows)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Row> rows;
    };
    const std::string longField(300, 'x');
    // An empty file still has one empty row. A field not ended by ';' is dropped, as are fields
    // past the seventh, and a CR not followed by LF ends the line. In "\r\r\r\n", the first two
    // bytes end line "a;" and the rest makes one empty line. A line of 325 bytes is cut at 255:
    // the first piece holds d, t, s and 249 x's without an ending ';', which are dropped; the
    // second starts with the other 51 x's.
    const Case cases[] = {
        {"three journal lines",
         "05.03.2017;14:07:09;17-00023;\xD2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5;152;OK;3;\r\n"
         "05.03.2017;14:08:00;17-00024;\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5;0;"
         "\xCE\xF8\xE8\xE1\xEA\xE0 2;254;\r\n"
         "06.03.2017;09:00:01;17-00025;T;10;OK;3;\r\n",
         {R({"1", "05.03.2017", "14:07:09", "17-00023", "Тестирование", "152", "OK", "3"}),
          R({"2", "05.03.2017", "14:08:00", "17-00024", "Программирование", "0", "Ошибка 2", "254"}),
          R({"3", "06.03.2017", "09:00:01", "17-00025", "T", "10", "OK", "3"})}},
        {"empty file", "", {R({})}},
        {"blank line in the middle", "a;b;\r\n\r\nc;\r\n",
         {R({"1", "a", "b"}), R({"2"}), R({"3", "c"})}},
        {"last field without its ;", "d;t;s;a;1;OK;3\r\n", {R({"1", "d", "t", "s", "a", "1", "OK"})}},
        {"no ; at all", "hello\r\n", {R({"1"})}},
        {"last line without line end", "a;b;\r\nc;d;", {R({"1", "a", "b"}), R({"2", "c", "d"})}},
        {"more than seven fields", "1;2;3;4;5;6;7;8;9;\r\n", {R({"1", "1", "2", "3", "4", "5", "6", "7"})}},
        {"empty fields", ";;x;;\r\n", {R({"1", "", "", "x", ""})}},
        {"LF only", "a;b;\nc;\n", {R({"1", "a", "b"}), R({"2", "c"})}},
        {"lone CR ends the line and the field search", "a;b\rc;d;\r\n",
         {R({"1", "a"}), R({"2", "c", "d"})}},
        {"third line-end byte starts an empty line", "a;\r\r\r\nb;\r\n",
         {R({"1", "a"}), R({"2"}), R({"3", "b"})}},
        {"long line in pieces of 255", "d;t;s;" + longField + ";c;r;1;\r\n",
         {R({"1", "d", "t", "s"}),
          [] {
              Row r = R({"2", "", "c", "r", "1"});
              r[1] = QString(51, u'x');
              return r;
          }()}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("j.log", c.bytes);
        JournalGrid grid;
        ASSERT_TRUE(loadJournalFile(dir.file("j.log"), grid)) << c.name;
        ExpectHeader(grid);
        EXPECT_EQ(DataRows(grid), c.rows) << c.name;
    }
}

TEST(JournalLoader, EntriesWrittenAfterALoadComeBelowIt)
{
    TempDir dir;
    dir.write("j.log", "a;\r\nb;\r\nc;\r\n");
    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(dir.file("j.log"), grid));
    JournalWriter writer(dir.file("StendZorva.log"));
    JournalEntry e;
    e.serial = QStringLiteral("17-00001");
    // The writer's entry goes below the three loaded lines as row 4 and is numbered "4".
    EXPECT_EQ(writeJournalEntry(grid, writer, e), 4);
    EXPECT_EQ(grid.cell(4, 0), QStringLiteral("4"));
    EXPECT_EQ(grid.cell(4, 3), QStringLiteral("17-00001"));
}

TEST(JournalLoader, EmptyFileAfterEntriesLeavesTheFreeRowForTheNextEntry)
{
    TempDir dir;
    dir.write("empty.log", "");
    JournalGrid grid;
    grid.appendLine("a;\r\n");
    grid.appendLine("b;\r\n");
    ASSERT_TRUE(loadJournalFile(dir.file("empty.log"), grid));
    // Loading an empty file drops earlier lines, leaving the header and the free row, so the next
    // line goes to row 1.
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(RowOf(grid, 1), R({}));
    EXPECT_EQ(grid.appendLine("c;\r\n"), 1);
}

TEST(JournalLoader, AShorterFileLeavesNothingOfALongerOne)
{
    TempDir dir;
    std::string longer;
    for (int i = 0; i < 50; ++i)
        longer += "01.01.2020;10:00:00;20-000" + std::to_string(10 + i) + ";LONGER;999;OK;9;\r\n";
    dir.write("long.log", longer);
    dir.write("short.log", "x;\r\n");
    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(dir.file("long.log"), grid));
    EXPECT_EQ(grid.rowCount(), 51);
    // The second load must leave only the short file's row, not the remains of the 50 longer ones.
    ASSERT_TRUE(loadJournalFile(dir.file("short.log"), grid));
    ExpectHeader(grid);
    EXPECT_EQ(DataRows(grid), std::vector<Row>{R({"1", "x"})});
}

TEST(JournalLoader, AFileThatCannotBeOpenedLeavesTheGridAlone)
{
    TempDir dir;
    dir.write("held.log", "new;\r\n");
    JournalGrid grid;
    grid.appendLine("d;t;17-00001;\r\n");
    const std::vector<Row> before = DataRows(grid);

    QString error;
    EXPECT_FALSE(loadJournalFile(dir.file("missing.log"), grid, &error));
    EXPECT_TRUE(error.contains(QString::fromStdString(dir.file("missing.log")))) << error.toStdString();
    EXPECT_EQ(DataRows(grid), before);
    // A folder, an endless device and a file locked by LockHolder must each be refused, leaving
    // the grid as it was.
    EXPECT_FALSE(loadJournalFile(dir.path(), grid));  // a folder, not a file
    EXPECT_EQ(DataRows(grid), before);
    EXPECT_FALSE(loadJournalFile("/dev/zero", grid));  // would never end
    EXPECT_EQ(DataRows(grid), before);

    LockHolder other(dir.file("held.log"));
    ASSERT_TRUE(other.Locked());
    EXPECT_FALSE(loadJournalFile(dir.file("held.log"), grid));
    EXPECT_EQ(DataRows(grid), before);
    other.Release();
    // Once the lock is released, the same file loads and replaces the rows.
    EXPECT_TRUE(loadJournalFile(dir.file("held.log"), grid));
    EXPECT_EQ(DataRows(grid), std::vector<Row>{R({"1", "new"})});
}

TEST(JournalLoader, ReadsBackWhatTheWriterWrote)
{
    TempDir dir;
    JournalGrid written;
    {
        JournalWriter writer(dir.file("StendZorva.log"));
        const DateTimeSeparators seps{QStringLiteral("."), QStringLiteral(":")};
        for (int i = 0; i < 20; ++i)
            writeJournalEntry(written, writer,
                              makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, i)), seps,
                                               QStringLiteral("17-%1").arg(i, 5, 10, QLatin1Char('0')),
                                               i % 2 ? QStringLiteral("Тестирование")
                                                     : QStringLiteral("Повтор програм."),
                                               150u + i, QStringLiteral("OK"), 3u));
    }
    JournalGrid loaded;
    ASSERT_TRUE(loadJournalFile(dir.file("StendZorva.log"), loaded));
    // The rows loaded from the file must equal the rows the writer added to the grid while
    // writing.
    EXPECT_EQ(DataRows(loaded), DataRows(written));
}
