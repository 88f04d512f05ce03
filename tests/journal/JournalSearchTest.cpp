#include "core/journal/JournalLoader.h"
#include "core/journal/JournalSearch.h"
#include "core/platform/Cp1251.h"

#include <gtest/gtest.h>

TEST(JournalSearch, FindsRowsWhoseCellsHoldTheText)
{
    JournalGrid grid;
    for (const char* line : {"05.03.2017;14:07:09;17-00023;Тестирование;152;OK;3;\r\n",
                             "05.03.2017;14:08:00;17-00024;Программирование;0;Ошибка 2;3;\r\n",
                             "06.03.2017;09:00:01;17-00023;Повтор програм.;;ошибка 5;3;\r\n",
                             "a;b;c;d;e;f;g;h-tail;\r\n",  // the eighth field is no cell
                             "x;y;no field end\r\n",
                             "q\r;after-cr;\r\n",           // no cell after a CR
                             "\r\n"})
        grid.appendLine(toCp1251(QString::fromUtf8(line)));
    struct Case {
        const char* text;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"17-00023", {1, 3}},
        {"17-0002", {1, 2, 3}},
        {"ошибка", {2, 3}},           // case does not count, Cyrillic included
        {"ОШИБКА 2", {2}},
        {"повтор ПРОГРАМ.", {3}},
        {"05.03.2017", {1, 2}},
        {"3", {1, 2, 3}},             // "3" is in the stand column of each
        {"OK;3", {}},                 // across cells: in no cell
        {"h-tail", {}},
        {"field end", {}},
        {"after-cr", {}},
        {"g", {4}},
        {"", {}},
        {"\xE2\x98\x83", {}},         // a snowman has no Windows-1251 byte: no match, no '?' search
        {"17-00023\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findJournalRows(grid, QString::fromUtf8(c.text)), c.rows) << c.text;
    EXPECT_FALSE(JournalMatcher(QStringLiteral("\u2603")).isValid());
    EXPECT_FALSE(JournalMatcher(QStringLiteral("a;b")).isValid());
    EXPECT_TRUE(JournalMatcher(QStringLiteral("ёЁ")).isValid());
    EXPECT_TRUE(JournalMatcher(QStringLiteral("ЁЖ")).matches(toCp1251(QStringLiteral("x;ёж;\r\n"))));
}

TEST(JournalSearch, AnEmptyGridHasNoMatchesNotEvenItsEmptyRow)
{
    const JournalGrid grid;
    EXPECT_TRUE(findJournalRows(grid, QStringLiteral(" ")).empty());
}
