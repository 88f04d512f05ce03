// The figures of a journal file read line by line, holding no rows, are the
// figures of the same file loaded into the rows; and the table of serials
// and the ordering of the currents, which a million lines lean on, count
// what a plain count gives.
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"
#include "core/stats/FiguresReport.h"
#include "core/stats/ProductionStats.h"
#include "support/TempDir.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Line(const QString& text)
{
    return toCp1251(text) + "\r\n";
}

// Boards over several days with every kind of line, damaged ones among them,
// past several of the reader's blocks.
std::string MixedJournal()
{
    std::string bytes;
    char serial[16];
    for (int board = 0; bytes.size() < (900u << 10); ++board) {
        std::snprintf(serial, sizeof serial, "%02d-%05d", 17 + board / 5000, board % 5000);
        const QString s = QString::fromLatin1(serial);
        const QString day = QStringLiteral("%1.03.2017").arg(1 + board / 700, 2, 10, QLatin1Char('0'));
        const QString time = QStringLiteral("%1:%2:%3")
                                 .arg(board / 60 % 24, 2, 10, QLatin1Char('0'))
                                 .arg(board % 60, 2, 10, QLatin1Char('0'))
                                 .arg(board * 7 % 60, 2, 10, QLatin1Char('0'));
        const QString head = day + QLatin1Char(';') + time + QLatin1Char(';') + s + QLatin1Char(';');
        if (board % 9 == 1)
            bytes += Line(head + QStringLiteral("Программирование;3000;Ошибка %1;3;").arg(board % 4));
        if (board % 9 == 1 || board % 13 == 2)
            bytes += Line(head + QStringLiteral("Повтор програм.;3000;OK;3;"));
        if (board % 11 != 5)
            bytes += Line(head + QStringLiteral("Программирование;3000;OK;3;"));
        if (board % 17 != 3)
            bytes += Line(head + QStringLiteral("Тестирование;%1;OK;%2;").arg(board * 7919 % 900 + 100).arg(3 + board % 2));
        if (board % 23 == 4)
            bytes += Line(head + QStringLiteral("Тестирование;ток;OK;3;"));
        if (board % 101 == 7)
            bytes += Line(QStringLiteral("garbage")) + "\r\n" + Line(head + QStringLiteral("Калибровка;1;OK;3;"));
        if (board % 211 == 9)
            bytes += Line(QStringLiteral("32.03.2017;10:00:00;") + s + QStringLiteral(";Тестирование;5;OK;3;"));
        if (board % 307 == 11)  // an old board tested again much later
            bytes += Line(head.left(20) + QStringLiteral("17-00001;Тестирование;150;OK;3;"));
    }
    return bytes + toCp1251(QStringLiteral("31.03.2017;23:59:59;99-99999;Тестирование;7;OK;3;"));  // no line end
}

QByteArray JsonOf(const ProductionFigures& f, StatsGrouping by)
{
    return QJsonDocument(figuresJson(f, by)).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(FileFigures, AreTheFiguresOfTheLoadedRows)
{
    TempDir dir;
    dir.write("j.log", MixedJournal());
    JournalGrid grid;
    ASSERT_TRUE(loadJournalFile(dir.file("j.log"), grid));
    ASSERT_GT(grid.entryCount(), 15000);
    struct Case {
        StatsGrouping by;
        StatsPeriod period;
        ShiftStarts shifts;
    };
    const Case cases[] = {
        {StatsGrouping::Hour, {}, defaultShiftStarts()},
        {StatsGrouping::Shift, {}, {6 * 60, 14 * 60, 22 * 60}},
        {StatsGrouping::Day, {journalTimeOf(2017, 3, 4), journalTimeOf(2017, 3, 9, 12)}, defaultShiftStarts()},
        {StatsGrouping::Shift, {journalTimeOf(2017, 3, 5, 12), {}}, {7 * 60 + 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(groupingName(c.by).toStdString());
        StatsQuery query;
        query.grouping = c.by;
        query.period = c.period;
        query.shifts = c.shifts;
        const ProductionFigures held = computeFigures(grid, query);
        const auto streamed = computeFileFigures(dir.file("j.log"), query);
        ASSERT_TRUE(streamed.has_value());
        EXPECT_GT(held.passed, 0);
        EXPECT_GT(held.other, 0);
        EXPECT_FALSE(held.neverPassed.isEmpty());
        EXPECT_FALSE(held.testedAgain.empty());
        EXPECT_EQ(JsonOf(*streamed, c.by), JsonOf(held, c.by));
        ASSERT_EQ(streamed->currents.size(), held.currents.size());
        for (size_t i = 0; i < held.currents.size(); ++i) {
            ASSERT_EQ(streamed->currents[i].when, held.currents[i].when) << i;
            ASSERT_EQ(streamed->currents[i].microamps, held.currents[i].microamps) << i;
        }
    }
    QString error;
    EXPECT_FALSE(computeFileFigures(dir.file("none.log"), StatsQuery{}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.log"))) << error.toStdString();
}

// Nearly every line a board of its own, so the table of serials grows past
// the room it was given; currents close together (counted into order) and
// far apart (sorted).
TEST(FileFigures, ManySerialsAndCurrentsCountAsAPlainCount)
{
    for (const int spread : {3, 400, 2000000}) {
        SCOPED_TRACE(spread);
        std::vector<std::string> owned;
        std::vector<int> currents;
        char line[128];
        const int boards = 6744;
        // All boards once, then every seventh again: a serial met long after
        // the table grew must still be found.
        for (int test = 0; test < 2; ++test) {
            for (int board = 0; board < boards; ++board) {
                if (test == 1 && board % 7 != 0)
                    continue;
                const int ua = static_cast<int>((board * 2654435761u + static_cast<unsigned>(test)) % static_cast<unsigned>(spread)) + 1;
                currents.push_back(ua);
                std::snprintf(line, sizeof line, "0%d.03.2017;10:%02d:%02d;S%d-%d;", 1 + test, board / 60 % 60, board % 60, board, board % 3);
                owned.push_back(line + toCp1251(QStringLiteral("Тестирование;%1;OK;3;\r\n").arg(ua)));
            }
        }
        const std::vector<std::string_view> lines(owned.begin(), owned.end());
        const ProductionFigures f = computeFigures(lines, {});
        EXPECT_EQ(f.distinctPassed, boards);
        EXPECT_EQ(f.boards, boards);
        EXPECT_EQ(f.firstPass, boards);
        ASSERT_EQ(static_cast<long long>(f.testedAgain.size()), (boards + 6) / 7);
        EXPECT_EQ(f.testedAgain.front().serial, QStringLiteral("S0-0"));
        EXPECT_EQ(f.testedAgain.front().tests, 2);
        std::sort(currents.begin(), currents.end());
        EXPECT_EQ(f.current.count, static_cast<long long>(currents.size()));
        EXPECT_EQ(f.current.min, currents.front());
        EXPECT_EQ(f.current.max, currents.back());
        EXPECT_DOUBLE_EQ(f.current.median, percentile(currents, 50));
        EXPECT_DOUBLE_EQ(f.current.p5, percentile(currents, 5));
        EXPECT_DOUBLE_EQ(f.current.p95, percentile(currents, 95));
    }
}
