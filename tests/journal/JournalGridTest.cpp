// The compact rows: the same cells whatever way the lines arrive.
#include "core/journal/Journal.h"
#include "core/journal/JournalBytes.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <random>

namespace {

// Gathers every cell, header included, so two grids compare as whole tables.
std::vector<std::vector<QString>> Cells(const JournalGrid& grid)
{
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        std::vector<QString> row;
        for (int c = 0; c < grid.columnCount(); ++c)
            row.push_back(grid.cell(r, c));
        rows.push_back(row);
    }
    return rows;
}

// Bytes that hit every rule of the line reader: CR, LF, runs of them, long
// lines, zero bytes, Cyrillic, fields past the seventh.
std::string AwkwardBytes(unsigned seed, size_t size)
{
    std::mt19937 random(seed);
    const char pieces[][8] = {";", "\r", "\n", "\r\n", "a", "17-", "\xCE\xF8", "\0", "xyz;", "\r\r\r"};
    std::string bytes;
    while (bytes.size() < size) {
        const auto& p = pieces[random() % 10];
        bytes.append(p, p[0] == '\0' ? 1 : std::strlen(p));
        // About one piece in 50 adds a 300-byte run, forcing lines the reader must cut.
        if (random() % 50 == 0)
            bytes.append(300, 'w');
    }
    return bytes;
}

}  // namespace

TEST(JournalGrid, ChunkSizeDoesNotChangeTheRows)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        TempDir dir;
        dir.write("j.log", AwkwardBytes(seed, 20000));
        JournalGrid whole;
        ASSERT_TRUE(loadJournalFile(dir.file("j.log"), whole));
        // Chunk sizes of 1 and of 256 and 257 put chunk boundaries inside CRLF pairs and inside
        // cut lines; each size must give the same rows as a whole-file load.
        for (size_t chunkBytes : {size_t(1), size_t(256), size_t(257), size_t(1000), size_t(4096)}) {
            JournalFileReader reader;
            ASSERT_TRUE(reader.open(QString::fromStdString(dir.file("j.log")), nullptr));
            JournalGrid pieces;
            pieces.beginLoad();
            JournalChunk chunk;
            while (reader.read(chunk, chunkBytes))
                pieces.addLoadedLines(std::move(chunk));
            pieces.endLoad();
            EXPECT_EQ(Cells(pieces), Cells(whole)) << seed << " " << chunkBytes;
            // The lines together are the file, byte for byte.
            std::string back;
            // Rows run from 1 because row 0 is the header; the stored line bytes include their
            // line ends, which is why they join back into the file.
            for (int r = 1; r <= pieces.entryCount(); ++r)
                back += pieces.lineBytes(r);
            EXPECT_EQ(back, dir.read("j.log"));
        }
    }
}

TEST(JournalGrid, EntriesDuringALoadGoBelowItsLines)
{
    JournalGrid grid;
    grid.appendLine("old;\r\n");
    grid.beginLoad();
    // beginLoad drops the old line, leaving the header and one free row.
    EXPECT_EQ(grid.rowCount(), 2);
    JournalEntry e;
    e.serial = QStringLiteral("17-00009");
    // An entry added during a load gets row 1 at first; after the load it moves below the loaded
    // lines to row 3, with the number "3".
    EXPECT_EQ(grid.appendEntry(e), 1);
    JournalChunk chunk;
    const std::string bytes = "a;\r\nb;\r\n";
    // A chunk built by hand: starts holds the offset of each line in bytes, 0 for "a;\r\n" and 4
    // for "b;\r\n".
    chunk.capacity = chunk.size = bytes.size();
    chunk.bytes = allocateJournalBytes(chunk.capacity);
    std::memcpy(chunk.bytes.get(), bytes.data(), bytes.size());
    chunk.starts = {0, 4};
    grid.addLoadedLines(std::move(chunk));
    grid.endLoad();
    ASSERT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(grid.cell(1, 1), QStringLiteral("a"));
    EXPECT_EQ(grid.cell(2, 1), QStringLiteral("b"));
    EXPECT_EQ(grid.cell(3, 3), QStringLiteral("17-00009"));
    EXPECT_EQ(grid.cell(3, 0), QStringLiteral("3"));
    // After the load, the next line goes below everything, at row 4.
    EXPECT_EQ(grid.appendLine("c;\r\n"), 4);
}

TEST(JournalGrid, AppendedEntriesKeepTheirTextsAndCostTheirBytes)
{
    JournalGrid grid;
    const DateTimeSeparators seps;
    const JournalEntry e = makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, 9)), seps,
                                            QStringLiteral("17-00023"), QStringLiteral("Тестирование"), 152,
                                            QStringLiteral("OK"), 3);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(grid.appendEntry(e), i + 1);
    EXPECT_EQ(grid.rowFields(10000), e.fields());
    EXPECT_EQ(grid.lineBytes(10000), journalLineBytes(e));
    // The line's bytes and an 8-byte index entry, with the slack of growing blocks.
    const size_t line = journalLineBytes(e).size();
    // The bound allows each entry its line bytes plus an 8-byte index entry, doubled for block
    // growth, plus 128 KiB.
    EXPECT_LT(grid.heapBytes(), 10000 * (line + 8) * 2 + 128 * 1024);
    // A copy is a copy.
    JournalGrid copy = grid;
    // Resetting the original must leave the copy's rows intact, and leaves the original with the
    // header and one empty row.
    grid.reset();
    EXPECT_EQ(copy.cell(10000, 3), QStringLiteral("17-00023"));
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.cell(1, 0), QString());
}

TEST(JournalLoad, ReadsOnAThreadAndCanBeCancelled)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += "05.03.2017;14:07:09;17-" + std::to_string(100000 + i).substr(1) + ";T;152;OK;3;\r\n";
    dir.write("j.log", bytes);
    JournalGrid grid;
    JournalLoad load;
    QSignalSpy finished(&load, &JournalLoad::finished);
    QSignalSpy progress(&load, &JournalLoad::progress);
    QString error;
    ASSERT_TRUE(load.start(QString::fromStdString(dir.file("j.log")), grid, &error));
    EXPECT_TRUE(load.isRunning());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(grid.entryCount(), 100000);
    EXPECT_EQ(grid.cell(100000, 3), QStringLiteral("17-99999"));
    ASSERT_GE(progress.size(), 2);  // a small first chunk, then the rest
    // The first value of the last progress signal is the number of bytes read, which must equal
    // the file size.
    EXPECT_EQ(progress.last()[0].toLongLong(), static_cast<qint64>(bytes.size()));

    // Cancelled at once: whatever arrived stays, nothing arrives after.
    finished.clear();
    ASSERT_TRUE(load.start(QString::fromStdString(dir.file("j.log")), grid, &error));
    // cancel emits finished(false) at once, so no waiting is needed before the check.
    load.cancel();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    const int kept = grid.entryCount();
    EXPECT_LT(kept, 100000);
    // Events still queued from the cancelled load must add no rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.entryCount(), kept);

    // A file that cannot be opened leaves the grid as it is.
    EXPECT_FALSE(load.start(QString::fromStdString(dir.file("missing.log")), grid, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.log")));
    EXPECT_EQ(grid.entryCount(), kept);
}
