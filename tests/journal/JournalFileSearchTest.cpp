// Searching a journal file without holding its rows finds what the rows
// would: the same rows, numbered the same, across the reader's blocks.
#include "core/journal/JournalLoader.h"
#include "core/journal/JournalSearch.h"
#include "core/platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines of every shape the reader meets, repeated past several of its
// blocks, with a line longer than a line may be and no line end at the end.
std::string MixedJournal()
{
    // Covers full journal lines, lines with more fields or none ended, a CR inside a line, blank
    // lines, and lines ended by LF alone or CR alone.
    const char* const shapes[] = {
        "05.03.2017;14:07:09;17-00023;Тестирование;152;OK;3;\r\n",
        "05.03.2017;14:08:00;17-00024;Программирование;0;Ошибка 2;3;\r\n",
        "06.03.2017;09:00:01;17-00023;Повтор програм.;;ошибка 5;3;\r\n",
        "a;b;c;d;e;f;g;h-tail;\r\n",
        "x;y;no field end\r\n",
        "q\r;after-cr;\r\n",
        "\r\n",
        "lone;lf;17-00023\n",
        "cr-only;17-00023;\r",
        "\n\n\n",
    };
    std::string bytes;
    // Builds at least 700 KiB (716800 bytes), enough to cross several of the reader's blocks.
    for (int i = 0; bytes.size() < (700u << 10); ++i) {
        bytes += toCp1251(QString::fromUtf8(shapes[i % 10]));
        if (i % 997 == 0)
            bytes += std::string(300, 'z') + ";17-00023;" + std::string(200, '7') + "\r\n";  // cut into pieces
        if (i % 1009 == 0)
            bytes += "07.03.2017;10:00:00;" + std::to_string(i) + "-" + std::string(i % 7, '0') + "17-00023;t;1;OK;3;\r\n";
    }
    // The final line has no line end, so the search must still count it at end of file.
    return bytes + "05.03.2017;23:59:59;17-00023;Тестирование;1;OK;3;";
}

}  // namespace

TEST(JournalFileSearch, FindsTheRowsTheLoadedJournalWouldShow)
{
    TempDir dir;
    dir.write("j.log", MixedJournal());
    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(dir.file("j.log"), grid));
    ASSERT_GT(grid.entryCount(), 20000);
    // Matching ignores case, as in "ОШИБКА 2", and also covers field separators, pieces of cut
    // lines and a text found nowhere. The rows the loaded grid returns for each text are the
    // reference.
    for (const char* text : {"17-00023", "17-0002", "ошибка", "ОШИБКА 2", "повтор ПРОГРАМ.", "05.03.2017", "3",
                             "OK;3", "h-tail", "field end", "after-cr", "g", "zzzz", "777", "lf", "0017-00023",
                             "nowhere"}) {
        SCOPED_TRACE(text);
        const JournalMatcher matcher(QString::fromUtf8(text));
        std::vector<int> rows;
        std::vector<std::string> lines;
        // The callback gets each matching row number with that line's raw bytes, and the returned
        // count is the number of all entries, matched or not.
        const auto count = findInJournalFile(dir.file("j.log"), matcher, [&](int row, std::string_view line) {
            rows.push_back(row);
            lines.emplace_back(line);
        });
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, grid.entryCount());
        EXPECT_EQ(rows, findJournalRows(grid, QString::fromUtf8(text)));
        // Each reported line must equal the bytes the grid stores for that row, so the numbering
        // stays aligned across blocks.
        for (size_t i = 0; i < rows.size() && i < lines.size(); ++i)
            ASSERT_EQ(lines[i], grid.lineBytes(rows[i])) << "row " << rows[i];
    }
}

TEST(JournalFileSearch, AMissingFileIsNamedAndAnEmptyOneHasNoRows)
{
    TempDir dir;
    QString error;
    int calls = 0;
    const JournalMatcher matcher(QStringLiteral("17-00023"));
    // A missing file gives no count and an error that names the file.
    EXPECT_FALSE(findInJournalFile(dir.file("none.log"), matcher, [&](int, std::string_view) { ++calls; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.log"))) << error.toStdString();
    dir.write("empty.log", "");
    // An empty file gives a count of 0 and never calls the callback.
    EXPECT_EQ(findInJournalFile(dir.file("empty.log"), matcher, [&](int, std::string_view) { ++calls; }), 0);
    EXPECT_EQ(calls, 0);
}
