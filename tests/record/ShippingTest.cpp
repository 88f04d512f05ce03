// Journal lines and test runs into the record: rows, refused lines, the
// exactly-once check of a batch, the shipper's cursors and each file's
// identity, the runs on an older schema, the settings.
#include "RecordTestSupport.h"

#include "core/platform/Cp1251.h"
#include "record/JournalShipping.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "record/RecordSettings.h"
#include "record/RecordShipper.h"
#include "record/ShipCursor.h"
#include "record/StandRecord.h"
#include "record/ServiceLogQueries.h"
#include "record/ServiceLogShipping.h"
#include "record/TestRunShipping.h"
#include "core/stand/StandSession.h"
#include "core/store/IniFile.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace record_test;

namespace {

// The target that every direct shipBatch call in this file uses. Its first field is read back as
// kTarget.standName. In a copy row its three values come as the stand, then "j1", then offset and
// length, then "pc-1".
const ShipTarget kTarget{"Участок 1", "pc-1", "j1"};

// The two files the shipper sends, each into tables of its own.
struct FileKind {
    // Label put into failure messages, so a loop over kFileKinds shows which file failed.
    const char* what;
    // Held by reference, so whatever journalLineKind(), testRunLineKind() and serviceLogLineKind()
    // return must live as long as this static table.
    const LineKind& kind;
    // Name of the file inside the shipper's data folder; it matches the paths that
    // ShipperRun::Options sets.
    const char* fileName;
    // Makes count consecutive lines starting at index from, for the given stand number. The tests
    // pass 5, so k.lines(i, 1, 5) is line i alone, and its size gives byte offsets.
    std::string (*lines)(int from, int count, int stand);
    // Table or view counted as the lines in the record. Its rows carry stand_name, which
    // ShippedAllOf filters on.
    const char* rowsTable;
    // Holds one row per file the shipper has taken as its own. Its count grows by one each time a
    // replaced or cut file is met.
    const char* filesTable;
    // Turns a whole file's bytes into the list of lines expected back: the journal as raw lines,
    // the others as text. The result is compared with what stored returns.
    std::vector<std::string> (*asStored)(const std::string& bytes);
    // Pointer to a TestDatabase member, called as (t.*k.stored)(stand), which reads that stand's
    // lines back from the matching table.
    std::vector<std::string> (TestDatabase::*stored)(const std::string& stand);
};
// Order matters. Pending maps entry 0 to pendingLines, entry 1 to pendingRuns and any other entry
// to pendingService, and the shipper tests pick kinds by index as kFileKinds[0], [1] and [2].
const FileKind kFileKinds[] = {
    {"journal", journalLineKind(), "StendZorva.log", JournalLines, "stendzorva.journal_lines", "stendzorva.journals",
     FileLinesAsRaw, &TestDatabase::rawLines},
    {"tests", testRunLineKind(), "StendZorva.tests", RunLines, "stendzorva.test_runs", "stendzorva.test_files",
     FileLinesAsText, &TestDatabase::runLines},
    {"service", serviceLogLineKind(), "StendZorva.service", ServiceLines, "stendzorva.service_log",
     "stendzorva.service_files", FileLinesAsText, &TestDatabase::serviceLines},
};

}  // namespace

// appendCopyRow builds one tab-separated COPY text row without touching the database. NULL is
// written as \N, the refused flag as t or f, and the refusal reason comes last.
TEST(RecordLineRows, CopyRowOfEachKindOfLine)
{
    struct Case {
        std::string line;
        bool readable;
        std::string rowAfterCommon;  // the row after stand, journal, offset, length, host
    };
    // Each row ends with the line as written minus its CR LF, then the refused flag and the
    // refusal, so even an unreadable line keeps its text. In the second case the day-first date
    // 5/3/2017 and time 4-07-09 become 2017-03-05 04:07:09.
    const Case cases[] = {
        {Cp("05.03.2017;14:07:09;17-00023;Тестирование;123;OK;5;\r\n"), true,
         "5\t2017-03-05 14:07:09\t17-00023\tТестирование\t123\tOK\t"
         "05.03.2017;14:07:09;17-00023;Тестирование;123;OK;5;\tf\t\\N\n"},
        // Other regional separators read the same.
        {Cp("5/3/2017;4-07-09;17-00023;Программирование;7;Ошибка 3;12;\r\n"), true,
         "12\t2017-03-05 04:07:09\t17-00023\tПрограммирование\t7\tОшибка 3\t"
         "5/3/2017;4-07-09;17-00023;Программирование;7;Ошибка 3;12;\tf\t\\N\n"},
        // Impossible but well formed: the database is the judge.
        {Cp("31.02.2017;25:61:00;17-00024;Тестирование;12a;OK;5;\r\n"), true,
         "5\t2017-02-31 25:61:00\t17-00024\tТестирование\t12a\tOK\t"
         "31.02.2017;25:61:00;17-00024;Тестирование;12a;OK;5;\tf\t\\N\n"},
        // A word where the date goes is never read as one ("now", "today").
        {Cp("now;14:07:09;17-00025;Тестирование;1;OK;5;\r\n"), false,
         "\\N\t\\N\t17-00025\tТестирование\t\\N\tOK\tnow;14:07:09;17-00025;Тестирование;1;OK;5;\tt\t"
         "date, time, current or stand number not readable\n"},
        {std::string("bro\tken\\line\0x\r\n", 16), false,
         "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\tbro\\tken\\\\line\xEF\xBF\xBDx\tt\tnot a journal line\n"},
    };
    // The third case counts as readable because no ranges are checked here. So 2017-02-31 25:61:00
    // and a current of 12a reach the database, which refuses them, as the next test shows.
    for (const Case& c : cases) {
        std::string row;
        // The offset is 42 for every case, and the return value is the readable flag. A row is
        // appended whether or not the line was readable, so row is compared whole.
        EXPECT_EQ(appendCopyRow(row, kTarget, 42, c.line), c.readable) << c.line;
        // The length column is the raw byte count including CR LF. The last case is 16 bytes: its
        // tab is escaped as \t, its backslash doubled, and its NUL written as the three UTF-8
        // bytes of U+FFFD.
        const std::string common = "Участок 1\tj1\t42\t" + std::to_string(c.line.size()) + "\tpc-1\t";
        EXPECT_EQ(row, common + c.rowAfterCommon);
    }
}

TEST(RecordShipping, RefusedLinesAreKeptAsTextInOrderAndFound)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // Lines two to four would pass appendCopyRow as readable; only the database rejects them. The
    // fifth line has no fields at all.
    const std::string lines[] = {
        JournalLine(1),
        Cp("31.02.2017;14:07:09;17-00024;Тестирование;12;OK;5;\r\n"),  // no 31 February
        Cp("05.03.2017;25:61:00;17-00025;Тестирование;12;OK;5;\r\n"),  // no 25:61
        Cp("05.03.2017;14:07:09;17-00026;Тестирование;12a;OK;5;\r\n"), // a current that is no number
        "garbage without fields\r\n",
        JournalLine(2),
    };
    std::string bytes;
    for (const auto& l : lines)
        bytes += l;
    // No kind is passed, and the rows are then read from journal_lines, so this call ships into
    // the journal's tables.
    const ShipResult r = shipBatch(t.db(), kTarget, 0, ChunkOf(bytes));
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(r.lines, 6);
    // Four lines are refused: the 31 February, the 25:61 time, the current 12a and the line
    // without fields.
    EXPECT_EQ(r.refused, 4);
    // next is the byte offset after the last line taken, here the end of the whole batch, since
    // every line ends in CR LF.
    EXPECT_EQ(r.next, static_cast<int64_t>(bytes.size()));
    // Every line, refused or not, comes back in file order, so nothing is dropped.
    EXPECT_EQ(t.rawLines(kTarget.standName), FileLinesAsRaw(bytes));

    // All three columns track the refused flag: a refused row has a refusal text and no event
    // time.
    PgResult rows = t.query("SELECT refused, refusal IS NOT NULL, event_time IS NULL FROM stendzorva.journal_lines "
                            "ORDER BY line_offset");
    ASSERT_EQ(rows.rows.size(), 6u);
    const bool refused[] = {false, true, true, true, true, false};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows.text(i, 0), refused[i] ? "t" : "f") << i;
        EXPECT_EQ(rows.text(i, 1), refused[i] ? "t" : "f") << i;
        EXPECT_EQ(rows.text(i, 2), refused[i] ? "t" : "f") << i;
    }

    // A lookup by serial also reaches refused rows and returns the raw line without its CR LF.
    const auto found = findSerialInRecord(t.db(), QStringLiteral("17-00024"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_TRUE((*found)[0].refused);
    EXPECT_EQ((*found)[0].raw, QStringLiteral("31.02.2017;14:07:09;17-00024;Тестирование;12;OK;5;"));
    // 22008 is the SQLSTATE for a datetime field overflow, so the refusal records the database's
    // own error code first.
    EXPECT_TRUE((*found)[0].refusal.startsWith(QStringLiteral("22008"))) << (*found)[0].refusal.toStdString();
}

TEST(RecordShipping, BatchOnlyWhereTheDatabaseEnds)
{
    // Each kind gets a fresh database, so the counts below start from zero.
    for (const FileKind& k : kFileKinds) {
        TestDatabase t;
        ASSERT_TRUE(ensureRecordSchema(t.db()));
        auto rows = [&] { return t.count(std::string("SELECT count(*) FROM ") + k.rowsTable); };
        // Line i alone for stand 5; its size builds the byte offsets of single lines.
        auto line = [&](int i) { return k.lines(i, 1, 5); };
        const std::string first = k.lines(0, 10, 5);
        const std::string more = k.lines(10, 5, 5);
        ASSERT_EQ(shipBatch(t.db(), kTarget, 0, ChunkOf(first), k.kind).outcome, ShipResult::Shipped) << k.what;

        struct Case {
            const char* what;
            int64_t offset;
            std::string bytes;
        };
        const Case replays[] = {
            {"the same batch again (killed before the cursor was written)", 0, first},
            {"a batch that would leave a gap", static_cast<int64_t>(first.size() + line(10).size()),
             k.lines(11, 4, 5)},
            {"a batch inside what is stored", static_cast<int64_t>(line(0).size()), k.lines(1, 3, 5)},
        };
        for (const Case& c : replays) {
            const ShipResult r = shipBatch(t.db(), kTarget, c.offset, ChunkOf(c.bytes), k.kind);
            EXPECT_EQ(r.outcome, ShipResult::Elsewhere) << k.what << ": " << c.what;
            // The answer carries the stored end, so the caller can resume from there.
            EXPECT_EQ(r.next, static_cast<int64_t>(first.size())) << k.what << ": " << c.what;
            // After each replay the table still holds only the first ten rows.
            EXPECT_EQ(rows(), 10) << k.what << ": " << c.what;
        }
        const ShipResult r = shipBatch(t.db(), kTarget, static_cast<int64_t>(first.size()), ChunkOf(more), k.kind);
        EXPECT_EQ(r.outcome, ShipResult::Shipped) << k.what;
        EXPECT_EQ((t.*k.stored)(kTarget.standName), k.asStored(first + more)) << k.what;
        // Another stand's file with the same lines is its own.
        ShipTarget other = kTarget;
        other.standName = "Участок 2";
        // Offset 0 is accepted for the other stand because its file starts empty. Fifteen rows
        // plus ten gives the 25 counted next.
        EXPECT_EQ(shipBatch(t.db(), other, 0, ChunkOf(first), k.kind).outcome, ShipResult::Shipped) << k.what;
        EXPECT_EQ(rows(), 25) << k.what;
        // The journal's and the runs' tables are apart: a file id of the one
        // is unknown to the other.
        for (const FileKind& o : kFileKinds) {
            // Comparing addresses picks the other entries of kFileKinds, whose row tables must
            // still be empty.
            if (&o != &k) {
                EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + o.rowsTable), 0) << k.what;
            }
        }
    }
}

TEST(RecordTestRunRows, EachRunItsColumnsAndEveryOtherLineKeptRefused)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // A standNumber and lastStage of -1 are stored as NULL, as is the serial emptied below; the
    // expected columns show each of them as "".
    TestRun unnumbered = RunOf(7);
    unnumbered.standNumber = -1;
    unnumbered.lastStage = -1;
    unnumbered.serial.clear();
    // Backslash, tab, braces and comma have their own meaning in COPY text and in array literals,
    // yet the first array element must come back as the same five characters.
    unnumbered.failedFunctions = {QStringLiteral("a\\b\tc"), QStringLiteral("{,}")};
    struct Case {
        const char* what;
        std::string line;
        bool refused;
        // stand, serial, outcome, last stage, functions not passed (count and
        // first), start and end (seconds since the epoch): "" for NULL
        std::vector<std::string> columns;
    };
    // Start and end are compared as whole seconds since the epoch, so the database's time zone
    // plays no part.
    auto epoch = [](const QDateTime& when) { return std::to_string(when.toSecsSinceEpoch()); };
    const TestRun failed = RunOf(2), passed = RunOf(3);
    // Four of the seven lines are refused. For those every parsed column is NULL, and the function
    // count reads 0 through coalesce.
    const Case cases[] = {
        {"not passed", testRunLine(failed), false,
         {"5", "24-00002", "not_passed", "2", "1", "Клапан \"2\"", epoch(failed.start), epoch(failed.end)}},
        {"passed", testRunLine(passed), false,
         {"5", "24-00003", "passed", "14", "0", "", epoch(passed.start), epoch(passed.end)}},
        {"no stand, stage or serial; functions with COPY's and arrays' own characters", testRunLine(unnumbered),
         false,
         {"", "", "passed", "", "2", "a\\b\tc", epoch(unnumbered.start), epoch(unnumbered.end)}},
        {"not JSON", "garbage, not a run\n", true, {"", "", "", "", "0", "", "", ""}},
        {"JSON without a start", "{\"outcome\":\"passed\",\"end\":\"2024-03-01T08:00:00\"}\n", true,
         {"", "", "", "", "0", "", "", ""}},
        {"an outcome of no kind", "{\"outcome\":\"maybe\"}\n", true, {"", "", "", "", "0", "", "", ""}},
        {"broken UTF-8 and a NUL", std::string("{\"serial\":\"\xff\xfe\0\"}\n", 17), true,
         {"", "", "", "", "0", "", "", ""}},
    };
    std::string bytes;
    for (const Case& c : cases)
        bytes += c.line;
    // With testRunLineKind() the rows go to stendzorva.test_runs, which the query below reads.
    const ShipResult r = shipBatch(t.db(), kTarget, 0, ChunkOf(bytes), testRunLineKind());
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(r.lines, static_cast<int>(std::size(cases)));
    EXPECT_EQ(r.refused, 4);
    EXPECT_EQ(r.next, static_cast<int64_t>(bytes.size()));

    // Columns 0 to 7 follow the order of Case::columns; columns 8 to 11 are checked one by one.
    const PgResult rows = t.query(
        "SELECT stand_number, serial, outcome, last_stage, coalesce(array_length(failed_functions, 1), 0), "
        "failed_functions[1], extract(epoch FROM started)::bigint, extract(epoch FROM ended)::bigint, refused, "
        "refusal, line, line_length FROM stendzorva.test_runs ORDER BY line_offset");
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (size_t col = 0; col < c.columns.size(); ++col)
            EXPECT_EQ(rows.text(i, col), c.columns[col]) << c.what << ", column " << col;
        EXPECT_EQ(rows.text(i, 8), c.refused ? "t" : "f") << c.what;
        // An accepted row has a NULL refusal, which text() reads back as an empty string.
        EXPECT_EQ(rows.text(i, 9), c.refused ? "not a test run" : "") << c.what;
        // The line itself, whatever it is, as text; a run's exactly as written.
        EXPECT_EQ(rows.text(i, 10), testRunText(c.line)) << c.what;
        // testRunText turns any bytes into the text stored in the line column. For an accepted run
        // it only drops the newline, as this check confirms.
        if (!c.refused) {
            EXPECT_EQ(rows.text(i, 10) + "\n", c.line) << c.what;
        }
        // line_length counts the raw bytes including the newline, so the 17-byte broken line
        // stores 17.
        EXPECT_EQ(rows.text(i, 11), std::to_string(c.line.size())) << c.what;
    }
    // A run read back from the record is the run written.
    TestRun back;
    // Row 0 is the failed run; parsing its stored text gives a TestRun equal to the one written.
    ASSERT_TRUE(parseTestRunLine(rows.text(0, 10), back));
    EXPECT_EQ(back, failed);
    // The trailing CR LF is dropped, and both the NUL and the lone 0xff byte become U+FFFD, giving
    // a, U+FFFD, b, U+FFFD.
    EXPECT_EQ(testRunText(std::string("a\0b\xff\r\n", 6)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(RecordShipping, CursorFileRoundTripAndDamage)
{
    TempDir dir;
    // The fields in order are file id, offset, head hash, last hash and inode, as the checks below
    // read them.
    const ShipCursor c{"0123456789abcdef01234567", 4711, std::string(40, 'a'), std::string(40, 'b'), 99};
    ASSERT_TRUE(writeShipCursor(dir.file("cursor"), c));
    ShipCursor back;
    ASSERT_TRUE(readShipCursor(dir.file("cursor"), back));
    EXPECT_EQ(back.fileId, c.fileId);
    EXPECT_EQ(back.offset, 4711);
    EXPECT_EQ(back.headHash, c.headHash);
    EXPECT_EQ(back.lastHash, c.lastHash);
    EXPECT_EQ(back.inode, 99u);
    // The damaged texts are an empty file, an empty journal id, a negative offset, a non-numeric
    // offset, a quote in the id, and no inode line.
    const char* damaged[] = {"", "journal=\noffset=1\ninode=1\n", "journal=ab\noffset=-5\ninode=1\n",
                             "journal=ab\noffset=x\ninode=1\n", "journal=a'b\noffset=1\ninode=1\n",
                             "journal=ab\noffset=1\n"};
    for (const char* text : damaged) {
        dir.write("bad", text);
        // kept starts as a copy of c, so the offset check shows that a failed read writes nothing
        // into its target.
        ShipCursor kept = c;
        EXPECT_FALSE(readShipCursor(dir.file("bad"), kept)) << text;
        EXPECT_EQ(kept.offset, 4711);
    }
    // A file that does not exist reads as false.
    EXPECT_FALSE(readShipCursor(dir.file("missing"), back));
}

namespace {

// A shipper on a journal of a temporary data folder, with short intervals.
struct ShipperRun {
    // Each ShipperRun owns its own temporary folder, so its three files and their cursors never
    // meet those of another test.
    TempDir dir;
    std::string journal = dir.file("StendZorva.log");
    std::string cursor = dir.file(kRecordCursorFileName);
    std::string tests = dir.file("StendZorva.tests");
    std::string testsCursor = dir.file(kRecordTestsCursorFileName);
    std::string service = dir.file("StendZorva.service");
    std::string serviceCursor = dir.file(kRecordServiceCursorFileName);

    // The default stand "stand-a" is the name every shipper test filters on; host is always "pc".
    ShipperOptions Options(const std::string& conn, const std::string& stand = "stand-a") const
    {
        ShipperOptions o;
        o.connInfo = conn;
        o.standName = stand;
        o.host = "pc";
        o.journalPath = journal;
        o.cursorPath = cursor;
        o.testsPath = tests;
        o.testsCursorPath = testsCursor;
        o.servicePath = service;
        o.serviceCursorPath = serviceCursor;
        // Short waits keep retries, file checks and live row updates well inside the tests'
        // WaitUntil limits.
        o.runsRetryMs = 100;
        o.minBackoffMs = 50;
        o.maxBackoffMs = 200;
        o.fileCheckMs = 50;
        o.liveIntervalMs = 100;
        // At 700 lines a batch, 3000 journal lines take five batches: four of 700 and one of 200.
        o.batchLines = 700;  // several batches for a few thousand lines
        return o;
    }
    // Reads the whole file and writes it back with bytes added at the end. file defaults to the
    // journal.
    void Append(const std::string& bytes, const char* file = "StendZorva.log") const
    {
        dir.write(file, dir.read(file) + bytes);
    }
};

// Chosen by address into kFileKinds rather than by name; any entry but the first two reads the
// service counter.
qint64 Pending(const RecordStatus& s, const FileKind& k)
{
    if (&k == &kFileKinds[0])
        return s.pendingLines;
    return &k == &kFileKinds[1] ? s.pendingRuns : s.pendingService;
}

// All of a file's lines in the record, nothing waiting.
bool ShippedAllOf(RecordShipper& s, TestDatabase& t, const FileKind& k, const std::string& stand, long long lines)
{
    // True once the link is Ok, nothing of this kind is pending, and the stand's row count in the
    // kind's table equals lines. It gives up after 60000 ms.
    return WaitUntil(
        [&] {
            const RecordStatus st = s.status();
            return st.link == RecordStatus::Link::Ok && Pending(st, k) == 0 &&
                   t.count(std::string("SELECT count(*) FROM ") + k.rowsTable + " WHERE stand_name = $1", {stand}) ==
                       lines;
        },
        60000);
}

// The journal-only form of ShippedAllOf, counting journal_lines.
bool ShippedAll(RecordShipper& s, TestDatabase& t, const std::string& stand, long long lines)
{
    return WaitUntil(
        [&] {
            const RecordStatus st = s.status();
            return st.link == RecordStatus::Link::Ok && st.pendingLines == 0 &&
                   t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {stand}) == lines;
        },
        60000);
}

}  // namespace

TEST(RecordShipper, ShipsTheJournalAndFollowsIt)
{
    TestDatabase t;
    ShipperRun run;
    // All 3000 lines are in the file before the shipper starts, so its first pass sends them in
    // several batches.
    run.Append(JournalLines(0, 3000));
    {
        // The scope ends the shipper before the stored lines are compared with the file.
        RecordShipper s(run.Options(t.connInfo()));
        s.start();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3000)) << s.status().error;
        EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: OK"));
        // shippedLines counts what this shipper sent since its own start, which the restarts below
        // rely on.
        EXPECT_EQ(s.status().shippedLines, 3000);

        // Only complete lines go; the rest when its line end is written.
        const std::string next = JournalLine(3001);
        run.Append(JournalLine(3000) + next.substr(0, 10));
        s.wake();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3001));
        run.Append(next.substr(10));
        s.wake();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3002));
        // The cursor is written after COMMIT, so the rows may be seen before it.
        const auto end = static_cast<int64_t>(run.dir.read("StendZorva.log").size());
        // The file's size is the offset the cursor reaches once everything is committed.
        ShipCursor c;
        // This waits on the cursor as well, because the row count can be seen before the cursor is
        // written.
        EXPECT_TRUE(WaitUntil([&] { return readShipCursor(run.cursor, c) && c.offset == end; }, 60000))
            << "cursor at " << c.offset << " of " << end;
    }
    EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(run.dir.read("StendZorva.log")));

    // A new start ships nothing again; with its cursor lost, the database
    // says where the journal ends, so still nothing is doubled.
    for (bool loseCursor : {false, true}) {
        if (loseCursor)
            std::filesystem::remove(run.cursor);
        run.Append(JournalLine(4000 + loseCursor));
        RecordShipper s(run.Options(t.connInfo()));
        s.start();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3003 + loseCursor));
        // One line each time shows that the restart resumed rather than resending.
        EXPECT_EQ(s.status().shippedLines, 1);
    }
    EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(run.dir.read("StendZorva.log")));
    // A single journals row shows the same file was recognised across both restarts, with or
    // without its cursor.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journals"), 1);
}

TEST(RecordShipper, ReplacedOrCutFileIsANewFile)
{
    for (const FileKind& k : kFileKinds) {
        TestDatabase t;
        ShipperRun run;
        // The path replaced in each step, the same one the shipper's options point at.
        const std::string path = run.dir.file(k.fileName);
        RecordShipper s(run.Options(t.connInfo()));
        // The shipper exists before this file does; it gets its first ten lines before start.
        run.Append(k.lines(0, 10, 5), k.fileName);
        s.start();
        ASSERT_TRUE(ShippedAllOf(s, t, k, "stand-a", 10)) << k.what;
        std::string expected = run.dir.read(k.fileName);

        struct Step {
            const char* what;
            std::string file;
        };
        // Each step is a complete file written to "new" and renamed over the path, so the shipper
        // meets the whole new content at once. The cut case begins with the same two lines as the
        // replaced file, and the truncated file is shorter than the one before it.
        const Step steps[] = {
            // Another file in its place (renamed away, a new file begun).
            {"replaced", k.lines(100, 4, 5)},
            // The same start, cut and written on: other lines at the old offsets.
            {"cut and written again", k.lines(100, 2, 5) + k.lines(200, 6, 5)},
            // Emptied, then one line.
            {"truncated", k.lines(300, 1, 5)},
        };
        long long total = 10;
        int files = 1;
        for (const Step& step : steps) {
            run.dir.write("new", step.file);
            std::filesystem::rename(run.dir.file("new"), path);
            s.wake();
            // total counts the lines of every file so far: 10, then 14, 22 and 23.
            total += static_cast<long long>(k.asStored(step.file).size());
            // Each step must add one row to the files table, for totals of 2, 3 and 4.
            ++files;
            expected += step.file;
            ASSERT_TRUE(ShippedAllOf(s, t, k, "stand-a", total)) << k.what << ": " << step.what;
            EXPECT_EQ(t.count(std::string("SELECT count(*) FROM ") + k.filesTable), files) << k.what << ": " << step.what;
        }
        // The stored lines are all files in the order met: nothing is lost from a replaced file,
        // and no new file is merged into an old one.
        EXPECT_EQ((t.*k.stored)("stand-a"), k.asStored(expected)) << k.what;
    }
}

// The runs go beside the journal, each once and in order, lines that are no
// run kept flagged; the tests file's cursor after each commit, and a start
// without it finds where the record ends.
TEST(RecordShipper, ShipsTheRunsBesideTheJournalEachOnce)
{
    TestDatabase t;
    ShipperRun run;
    // With no closing brace this line is no run; it is stored but refused.
    const std::string notARun = "{\"half a run, the rest lost\n";
    run.Append(JournalLines(0, 1500));
    // The file holds 800 runs, the broken line, 700 runs and an empty line: 1502 lines, two of
    // them refused.
    run.Append(RunLines(0, 800) + notARun + RunLines(800, 700) + "\n", "StendZorva.tests");
    {
        RecordShipper s(run.Options(t.connInfo()));
        s.start();
        // The runs are waited on first, then the journal, which must also be complete.
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 1502)) << s.status().error;
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[0], "stand-a", 1500)) << s.status().error;
        const RecordStatus st = s.status();
        EXPECT_EQ(st.shippedRuns, 1502);
        // The two refused lines are the half run and the empty line.
        EXPECT_EQ(st.refusedRuns, 2);
        EXPECT_EQ(st.shippedLines, 1500);
        EXPECT_EQ(st.runsError, "");
        EXPECT_EQ(recordStatusText(st), QStringLiteral("База: OK"));

        // Only complete lines go; the rest when its line end is written.
        const std::string next = RunLines(2000, 1);
        run.Append(RunLines(1999, 1) + next.substr(0, 30), "StendZorva.tests");
        s.wake();
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 1503));
        run.Append(next.substr(30), "StendZorva.tests");
        s.wake();
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 1504));
        // The cursor is written just after the commit that the count above saw.
        auto cursorAtEnd = [&](const std::string& cursor, const char* file) {
            // Allows up to 10000 ms for a cursor to reach its file's full size.
            return WaitUntil(
                [&] {
                    ShipCursor c;
                    return readShipCursor(cursor, c) &&
                           c.offset == static_cast<int64_t>(run.dir.read(file).size());
                },
                10000);
        };
        EXPECT_TRUE(cursorAtEnd(run.testsCursor, "StendZorva.tests"));
        EXPECT_TRUE(cursorAtEnd(run.cursor, "StendZorva.log"));
    }
    EXPECT_EQ(t.runLines("stand-a"), FileLinesAsText(run.dir.read("StendZorva.tests")));
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_runs WHERE refused"), 2);

    // As with the journal, the first restart sends run 4000 by its cursor. The second, without a
    // cursor, sends run 4001 by the stored end, giving 1505 rows and then 1506.
    for (bool loseCursor : {false, true}) {
        if (loseCursor)
            std::filesystem::remove(run.testsCursor);
        run.Append(RunLines(4000 + loseCursor, 1), "StendZorva.tests");
        RecordShipper s(run.Options(t.connInfo()));
        s.start();
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 1505 + loseCursor));
        EXPECT_EQ(s.status().shippedRuns, 1);
        // The journal has no new lines, so this start sends none of it.
        EXPECT_EQ(s.status().shippedLines, 0);
    }
    EXPECT_EQ(t.runLines("stand-a"), FileLinesAsText(run.dir.read("StendZorva.tests")));
    EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(run.dir.read("StendZorva.log")));
    // One test_files row shows the tests file kept its identity through both restarts.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_files"), 1);
}

// Another stand's older program may not have brought the schema to the runs'
// version, and this stand's role may not be allowed to (nor to write their
// tables): the journal ships all the same, the runs wait and are tried again
// every few seconds, and go once an administrator has done what was missing.
TEST(RecordShipper, RunsWaitWhileTheJournalShipsOnAnOlderSchemaOrWithoutTheirRights)
{
    struct Case {
        const char* what;
        std::vector<std::string> before;  // as the administrator; "%": the stand's role
        std::vector<std::string> after;
    };
    // The first case removes the runs' tables, their functions and the schema versions from 3 up.
    // The second only takes INSERT on test_runs from the stand's role and gives it back
    // afterwards.
    const Case cases[] = {
        {"schema older than the runs",
         {"DROP TABLE stendzorva.test_runs, stendzorva.test_files",
          "DROP FUNCTION stendzorva.test_run_offset, stendzorva.test_run_json",
          "DELETE FROM stendzorva.schema_version WHERE version >= 3"},
         {}},
        {"no right on the runs' tables", {"REVOKE INSERT ON stendzorva.test_runs FROM %"},
         {"GRANT INSERT ON stendzorva.test_runs TO %"}},
    };
    for (const Case& c : cases) {
        TestDatabase t;
        ASSERT_TRUE(ensureRecordSchema(t.db()));
        // One role per test database, named after it.
        const std::string role = "stand_" + t.name();
        ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
        // grantStandRole gives the role the rights a stand connects with; the statements in before
        // then take some of them away.
        ASSERT_TRUE(grantStandRole(t.db(), role));
        auto asAdmin = [&](const std::vector<std::string>& statements) {
            for (std::string sql : statements) {
                // Only the first % is replaced, which is all these statements hold.
                if (const size_t at = sql.find('%'); at != std::string::npos)
                    sql.replace(at, 1, role);
                ASSERT_TRUE(t.query(sql).ok) << sql;
            }
        };
        asAdmin(c.before);
        {
            ShipperRun run;
            run.Append(JournalLines(0, 20));
            run.Append(RunLines(0, 12), "StendZorva.tests");
            // The shipper connects as the stand's role, not as the administrator that changed the
            // schema.
            RecordShipper s(run.Options(t.connInfo() + " user=" + role + " password=pw"));
            s.start();
            // The journal ships in full even though the runs cannot.
            ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[0], "stand-a", 20)) << c.what << ": " << s.status().error;
            // Tried again, and still waiting, while more of the journal ships.
            ASSERT_TRUE(WaitUntil([&] { return !s.status().runsError.empty(); }, 10000)) << c.what;
            // A non-empty runsError shows the runs were tried and failed; five more journal lines
            // still go after that.
            run.Append(JournalLines(20, 5));
            s.wake();
            ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[0], "stand-a", 25)) << c.what;
            const RecordStatus st = s.status();
            // All 12 runs are still pending and none shipped, yet the bar says OK, so a runs
            // failure does not count as a lost link.
            EXPECT_EQ(st.pendingRuns, 12) << c.what;
            EXPECT_EQ(st.shippedRuns, 0) << c.what;
            EXPECT_EQ(recordStatusText(st), QStringLiteral("База: OK")) << c.what;
            ShipCursor cursor;
            // The tests cursor has not moved past 0, since nothing of the tests file was
            // committed.
            EXPECT_FALSE(readShipCursor(run.testsCursor, cursor) && cursor.offset > 0) << c.what;

            // What an administrator's "db init --grant" does.
            ASSERT_TRUE(ensureRecordSchema(t.db()));
            // This runs on the administrator's connection while the shipper keeps going; the runs
            // go on a later retry without a restart.
            ASSERT_TRUE(grantStandRole(t.db(), role));
            asAdmin(c.after);
            // After the retry all 12 runs go and runsError clears.
            ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 12)) << c.what << ": " << s.status().runsError;
            EXPECT_EQ(s.status().runsError, "") << c.what;
            EXPECT_EQ(t.runLines("stand-a"), FileLinesAsText(run.dir.read("StendZorva.tests"))) << c.what;
            EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(run.dir.read("StendZorva.log"))) << c.what;
        }
        // DROP OWNED BY removes the role's objects and rights in this database. Only then is the
        // role dropped, from a connection to the postgres database.
        t.query("DROP OWNED BY " + role);
        PgConnection admin;
        ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
        t.db().close();
        EXPECT_TRUE(admin.exec("DROP ROLE " + role).ok);
    }
}

TEST(RecordShipper, WithoutDatabaseLinesWaitAndStopIsPrompt)
{
    ShipperRun run;
    run.Append(JournalLines(0, 7));
    // A port where nothing listens: refused at once, retried with back-off.
    RecordShipper s(run.Options("host=127.0.0.1 port=1 dbname=none connect_timeout=2"));
    s.start();
    // Even with no link, pendingLines counts the 7 unsent lines, so the bar can show how much
    // waits.
    ASSERT_TRUE(WaitUntil([&] { return s.status().link == RecordStatus::Link::NoConnection && s.status().pendingLines == 7; },
                          10000));
    EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: нет связи"));
    EXPECT_FALSE(s.status().error.empty());
    ShipCursor c;
    // The cursor does not advance while nothing has been committed.
    EXPECT_FALSE(readShipCursor(run.cursor, c) && c.offset > 0);
    // stop must return in under 2000 ms, so it does not sit out a whole connect_timeout of 2
    // seconds.
    const long long before = NowMs();
    s.stop();
    EXPECT_LT(NowMs() - before, 2000);
}

TEST(RecordStatusText, PluralsOfWaitingLines)
{
    struct Case {
        RecordStatus::Link link;
        qint64 pending;
        const char* text;
    };
    // 1 takes the singular noun, 3 the form for counts ending in 2 to 4, and 11 and 1000000 the
    // form for the rest; 11 ends in 1 yet takes the plural. Connecting is shown as no link,
    // whatever is pending.
    const Case cases[] = {
        {RecordStatus::Link::Ok, 0, "База: OK"},
        {RecordStatus::Link::Ok, 1, "База: 1 запись ждёт"},
        {RecordStatus::Link::Ok, 3, "База: 3 записи ждут"},
        {RecordStatus::Link::Ok, 11, "База: 11 записей ждут"},
        {RecordStatus::Link::Ok, 1000000, "База: 1000000 записей ждут"},
        {RecordStatus::Link::NoConnection, 0, "База: нет связи"},
        {RecordStatus::Link::Connecting, 5, "База: нет связи"},
    };
    for (const Case& c : cases) {
        RecordStatus s;
        s.link = c.link;
        s.pendingLines = c.pending;
        EXPECT_EQ(recordStatusText(s), QString::fromUtf8(c.text));
    }
}

TEST(RecordSettingsTest, NewSectionOnlyAndConnectionForms)
{
    TempDir dir;
    // A CRLF ini holding only the program's own section.
    const std::string old = "[SETUP]\r\nComPort=2\r\nAutoPrint=1\r\n";
    dir.write("StendZorva.ini", old);
    {
        // With no [Record] section the settings are not configured, and attach returns nullptr, so
        // such a stand runs no shipper.
        IniFile ini(dir.file("StendZorva.ini"));
        const RecordSettings s = readRecordSettings(ini);
        EXPECT_FALSE(s.configured());
        StandSession session;
        session.openJournal(dir.file("StendZorva.log"));
        EXPECT_EQ(StandRecord::attach(session, s, dir.dir()), nullptr);
    }
    // The ini bytes are unchanged after the IniFile scope closes, so reading the settings did not
    // rewrite the file.
    EXPECT_EQ(dir.read("StendZorva.ini"), old);
    // No cursor file was created in the data folder either.
    EXPECT_FALSE(std::filesystem::exists(dir.file(kRecordCursorFileName)));

    // StandName is written through Cp, like the ini's other text, and read back as Unicode.
    dir.write("StendZorva.ini", old + "[Record]\r\nConnection=plant\r\nStandName=" + Cp("Участок 2") + "\r\n");
    IniFile ini(dir.file("StendZorva.ini"));
    const RecordSettings s = readRecordSettings(ini);
    EXPECT_TRUE(s.configured());
    // A bare word becomes a libpq service name.
    EXPECT_EQ(s.connInfo(), "service='plant'");
    EXPECT_EQ(effectiveStandName(s, dir.dir()), QStringLiteral("Участок 2"));
    // Without a StandName, the folder /var/lib/StendZorva/ gives the host name alone. Another
    // folder is added after a colon, without its trailing slash, as in hostName():/srv/stand2.
    EXPECT_EQ(effectiveStandName(RecordSettings{}, "/var/lib/StendZorva/"), hostName());
    EXPECT_EQ(effectiveStandName(RecordSettings{}, "/srv/stand2/"), hostName() + QStringLiteral(":/srv/stand2"));

    // key=value strings and URIs pass through unchanged. A bare word is trimmed and quoted as a
    // service, with a quote inside it escaped by a backslash, and an empty setting stays empty.
    const std::pair<const char*, const char*> forms[] = {
        {"host=db.plant dbname=record", "host=db.plant dbname=record"},
        {"postgresql://stand@db.plant/record", "postgresql://stand@db.plant/record"},
        {"  plant  ", "service='plant'"},
        {"pl'ant", "service='pl\\'ant'"},
        {"", ""},
    };
    for (const auto& [setting, info] : forms)
        EXPECT_EQ(connInfoFromSetting(setting), info) << setting;
}

TEST(RecordRole, StandRoleAddsLinesButCannotChangeThem)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const std::string role = "stand_" + t.name();
    ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
    ASSERT_TRUE(grantStandRole(t.db(), role));
    {
        PgConnection stand;
        ASSERT_TRUE(stand.connect(t.connInfo() + " user=" + role + " password=pw", 10000)) << stand.error();
        EXPECT_TRUE(ensureRecordSchema(stand));  // already there: nothing to create
        // Journal lines and runs both insert through the stand's role.
        EXPECT_EQ(shipBatch(stand, kTarget, 0, ChunkOf(JournalLines(0, 3))).outcome, ShipResult::Shipped);
        EXPECT_EQ(shipBatch(stand, kTarget, 0, ChunkOf(RunLines(0, 4)), testRunLineKind()).outcome,
                  ShipResult::Shipped);
        // Updates, deletes, truncation, dropping and creating must all fail, on the tables, on the
        // view journal_lines and in the schema, so the role can only add.
        const char* forbidden[] = {"UPDATE stendzorva.journal_entries SET serial = 'x'",
                                   "DELETE FROM stendzorva.test_runs", "UPDATE stendzorva.test_runs SET serial = 'x'",
                                   "DELETE FROM stendzorva.test_files",
                                   "DELETE FROM stendzorva.journal_entries", "UPDATE stendzorva.journals SET host = 'x'",
                                   "DELETE FROM stendzorva.journal_refused", "TRUNCATE stendzorva.journal_entries",
                                   "DROP VIEW stendzorva.journal_lines", "DROP TABLE stendzorva.journal_entries",
                                   "CREATE TABLE stendzorva.other (x int)"};
        for (const char* sql : forbidden) {
            PgResult r = stand.exec(sql);
            EXPECT_FALSE(r.ok) << sql;
            EXPECT_EQ(r.sqlState, "42501") << sql;  // insufficient privilege
        }
    }
    // The three journal lines and four runs are still there after every forbidden statement.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 3);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_runs"), 4);
    t.query("DROP OWNED BY " + role);
    PgConnection admin;
    ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
    t.db().close();
    PgResult dropped = admin.exec("DROP ROLE " + role);
    EXPECT_TRUE(dropped.ok) << dropped.error;
}

// Whether a stand is in error comes from its state's values; a row of an
// older program, without them, from the texts it showed.
TEST(RecordStandsTest, ErrorFromTheStateValuesOrFromTheTextsOfOlderRows)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    struct Case {
        const char* portText;
        const char* stateText;
        const char* pollState;  // nullptr: NULL, as older programs leave it
        const char* portOpen;
        bool error;
    };
    // While poll_state is present, it decides together with port_open: unavailable, rejected or a
    // closed port is an error, and not_yet is not. With both NULL, the texts decide. An OK port
    // with the working state text is no error; anything else is, all NULL included.
    const Case cases[] = {
        {"COM1: OK", "Работа", "ok", "true", false},
        {"COM1: OK", "Работа", "ok", "false", true},
        {"COM1: OK", "Работа", "unavailable", "true", true},
        {"COM1: OK", "Работа", "rejected", "true", true},
        {"COM1: OK", "Работа", "not_yet", "true", false},
        // The values hold even where the texts would say otherwise.
        {"COM1: Не открыт", "Стенд недоступен...", "ok", "true", false},
        {"COM1: OK", "Работа", nullptr, nullptr, false},
        {"COM1: OK", "Стенд недоступен...", nullptr, nullptr, true},
        {"COM1: OK", "Error", nullptr, nullptr, true},
        {"COM2: Не открыт", "", nullptr, nullptr, true},
        {nullptr, nullptr, nullptr, nullptr, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // nullptr becomes std::nullopt, which is sent as SQL NULL.
        auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        // The names s0 to s10 carry the case index, so the order in which recordStands returns the
        // stands does not matter.
        ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, port_state, stand_state, poll_state, "
                            "port_open, last_poll) VALUES ($1, 'pc', $2, $3, $4, $5::boolean, now())",
                            {"s" + std::to_string(n++), text(c.portText), text(c.stateText), text(c.pollState),
                             text(c.portOpen)})
                        .ok);
    }
    const auto stands = recordStands(t.db());
    ASSERT_TRUE(stands);
    ASSERT_EQ(stands->size(), std::size(cases));
    for (const RecordStand& s : *stands) {
        // mid(1) drops the leading s, so s7 maps back to cases[7].
        const Case& c = cases[s.name.mid(1).toInt()];
        EXPECT_EQ(s.error, c.error) << s.name.toStdString() << " " << (c.portText ? c.portText : "NULL") << " / "
                                    << (c.stateText ? c.stateText : "NULL") << " / "
                                    << (c.pollState ? c.pollState : "NULL") << " / " << (c.portOpen ? c.portOpen : "NULL");
        // The JSON the readers get carries the same flag.
        EXPECT_EQ(recordStandJson(s)[QStringLiteral("error")].toBool(), c.error) << s.name.toStdString();
    }
}

// A stand's role may not add the schema's newer columns: against an older
// schema it still ships its lines and keeps its live row's texts.
TEST(RecordRole, StandRoleWorksOnAnOlderSchema)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // The schema as the first version left it.
    ASSERT_TRUE(t.query("ALTER TABLE stendzorva.stands DROP COLUMN poll_state, DROP COLUMN port_open").ok);
    // With the two columns and every version above 1 gone, stands is left as its first version had
    // it.
    ASSERT_TRUE(t.query("DELETE FROM stendzorva.schema_version WHERE version > 1").ok);
    const std::string role = "stand_" + t.name();
    ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
    ASSERT_TRUE(grantStandRole(t.db(), role));
    {
        TempDir dir;
        dir.write("StendZorva.log", JournalLines(0, 5));
        ShipperOptions o;
        o.connInfo = t.connInfo() + " user=" + role + " password=pw";
        o.standName = "old-schema";
        o.host = "pc";
        o.journalPath = dir.file("StendZorva.log");
        o.cursorPath = dir.file(kRecordCursorFileName);
        o.liveIntervalMs = 100;
        o.fileCheckMs = 50;
        RecordShipper s(o);
        StandLiveState live;
        live.portState = QStringLiteral("COM1: OK");
        live.standState = QStringLiteral("Стенд недоступен...");
        // These values have no columns on this schema, so only the texts reach the row.
        live.pollState = kPollStateUnavailable;
        live.portOpen = true;
        s.setLiveState(live);
        s.start();
        // The wait needs the link up, the journal queue empty and one stands row, so both the live
        // row and the lines have gone.
        ASSERT_TRUE(WaitUntil([&] {
            return s.status().link == RecordStatus::Link::Ok && s.status().pendingLines == 0 &&
                   t.count("SELECT count(*) FROM stendzorva.stands") == 1;
        }, 30000)) << s.status().error;
        const auto stands = recordStands(t.db());
        ASSERT_TRUE(stands && stands->size() == 1);
        // The error comes from the texts, as the older-row cases of the previous test show.
        EXPECT_TRUE(stands->front().error);
        EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 5);
        // The stand's role did not raise the schema; it stays at version 1.
        EXPECT_EQ(t.count("SELECT max(version) FROM stendzorva.schema_version"), 1);
    }
    t.query("DROP OWNED BY " + role);
    PgConnection admin;
    ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
    t.db().close();
    EXPECT_TRUE(admin.exec("DROP ROLE " + role).ok);
}

// A statement that fails once connected (a right the stand's role lacks, a
// COMMIT the database refuses) fails again on every new connection: each
// comes after a wait that doubles, one connection per wait, the status bar
// says the record is out of reach, and the cursor never points past what the
// database committed.
TEST(RecordShipper, StatementFailingAfterConnectBacksOffAndIsOutOfReach)
{
    struct Case {
        const char* what;
        std::vector<std::string> sql;  // "%": the stand's role
        const char* error;
    };
    // The first two cases take a right away after the stand's role is set up. The third lets every
    // statement run and raises only at COMMIT, through a deferred trigger on updates of journals,
    // so the "commit refused" error shows the batch updates its journals row.
    const Case cases[] = {
        {"no SELECT on the journals", {"REVOKE SELECT ON stendzorva.journals FROM %"}, "permission denied"},
        {"no INSERT on the lines", {"REVOKE INSERT ON stendzorva.journal_entries FROM %"}, "permission denied"},
        // The whole batch is sent and checked; only its COMMIT fails.
        {"COMMIT refused",
         {"CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN RAISE EXCEPTION 'commit refused'; END$$",
          "CREATE CONSTRAINT TRIGGER refuse_commit AFTER UPDATE ON stendzorva.journals "
          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_commit()"},
         "commit refused"},
    };
    for (const Case& c : cases) {
        TestDatabase t;
        ASSERT_TRUE(ensureRecordSchema(t.db()));
        const std::string role = "stand_" + t.name();
        ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
        ASSERT_TRUE(grantStandRole(t.db(), role));
        for (std::string sql : c.sql) {
            if (const size_t at = sql.find('%'); at != std::string::npos)
                sql.replace(at, 1, role);
            ASSERT_TRUE(t.query(sql).ok) << sql;
        }
        // Connections made to this database, the test's own one included.
        auto sessions = [&] {
            // pg_stat_clear_snapshot drops the statistics snapshot held so far, so each call sees
            // the current counters.
            t.query("SELECT pg_stat_clear_snapshot()");
            return t.count("SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
        };
        // Flushes this session's own counters before the first count is taken.
        t.query("SELECT pg_stat_force_next_flush()");
        // before includes the test's own connection.
        const long long before = sessions();
        {
            ShipperRun run;
            run.Append(JournalLines(0, 5));
            ShipperOptions o = run.Options(t.connInfo() + " user=" + role + " password=pw");
            // The waits start at 500 and double to 1000, 2000 and 4000, then stay at maxBackoffMs.
            o.minBackoffMs = 500;
            o.maxBackoffMs = 4000;
            std::mutex m;
            std::vector<int> waits;
            // Called from the shipper's thread for each wait instead of sleeping. The mutex guards
            // waits between that thread and this one, and the fifth call returns false, which ends
            // the shipper.
            o.retryWait = [&](int ms) {
                std::lock_guard lock(m);
                waits.push_back(ms);
                return waits.size() < 5;  // then the shipper ends
            };
            RecordShipper s(o);
            s.start();
            const bool ended = WaitUntil([&] { std::lock_guard lock(m); return waits.size() == 5; }, 20000);
            s.stop();
            ASSERT_TRUE(ended) << c.what << ": " << sessions() - before << " connections, " << waits.size() << " waits";
            // The doubling, capped at 4000.
            EXPECT_EQ(waits, (std::vector<int>{500, 1000, 2000, 4000, 4000})) << c.what;
            EXPECT_EQ(s.status().link, RecordStatus::Link::NoConnection) << c.what;
            EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: нет связи")) << c.what;
            EXPECT_NE(s.status().error.find(c.error), std::string::npos) << s.status().error;
            // Nothing was committed in any case, COMMIT refused included.
            EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 0) << c.what;
            ShipCursor cursor;
            EXPECT_FALSE(readShipCursor(run.cursor, cursor) && cursor.offset > 0) << c.what << ": " << cursor.offset;
        }
        // Each ended connection is counted once its server process is gone.
        ASSERT_TRUE(WaitUntil([&] { return sessions() >= before + 5; }, 10000)) << c.what;
        // Exactly five new sessions: one per failed attempt, with none reused and none extra.
        EXPECT_EQ(sessions(), before + 5) << c.what;
        t.query("DROP OWNED BY " + role);
        PgConnection admin;
        ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
        t.db().close();
        EXPECT_TRUE(admin.exec("DROP ROLE " + role).ok);
    }
}

namespace {

// A name as a hostile or careless person might give it.
QString Hostile(const char* what)
{
    // The tests ask for "quotes", "newlines", "script", "control" and "10 kB". Any other word, "10
    // kB" among them, gets the last form: 10000 copies of Ж, 20000 bytes in UTF-8, followed by "
    // 10 kB".
    const std::string w = what;
    if (w == "quotes")
        return QStringLiteral("O'Brien \"the\" \\ admin\t;--");
    if (w == "newlines")
        return QStringLiteral("line one\nline two\r\n\u2028end");
    if (w == "script")
        return QStringLiteral("<script>alert(1)</script><img src=x onerror=alert(2)>&amp;");
    // This form holds a NUL, which database text cannot store.
    if (w == "control")
        return QStringLiteral("bell\a esc\x1b[2J nul\u0000 del\x7f");
    return QString(10000, QChar(u'Ж')) + QStringLiteral(" 10 kB");
}

}  // namespace

// Each service line its columns, the line kept as written; hostile names come
// back unchanged from the columns and from the line; what is no service line
// is kept with the refused flag.
TEST(RecordServiceLogRows, EachActionItsColumnsHostileNamesUnchangedOtherLinesRefused)
{
    // Service lines into stendzorva.service_log, each accepted one with its columns, the refused
    // ones with only the target's host.
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    struct Case {
        const char* what;
        std::string line;
        bool refused;
        // host, action, result, person, os_user, file_name, file_sha256, image_sha256, file_size, blocks,
        // before, after, stand_number, event_local; "" for NULL
        std::vector<std::string> columns;
    };
    // upload is entry 0 and setting entry 2, both for stand 7; setting's time is 60 seconds after
    // upload's.
    const ServiceLogEntry upload = ServiceEntryOf(0, 7), setting = ServiceEntryOf(2, 7);
    // The placeholder hashes of the first case are replaced below with the ones the helper writes.
    // Refused rows get the target's host "pc", since they name none themselves.
    std::vector<Case> cases = {
        {"upload", serviceLogLine(upload), false,
         {"pc-7", "firmware_upload", "ok", "", "operator", "fw_0.hex", std::string(64, '0') + "", "", "4000", "126",
          "", "", "7", "2024-03-01 08:00:00"}},
        {"stand number", serviceLogLine(setting), false,
         {"pc-7", "stand_number", "written", "", "operator", "", "", "", "", "", "7", "8", "7",
          "2024-03-01 08:01:00"}},
        {"not JSON", "garbage, no action\n", true, {"pc", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
        {"an action of no kind", "{\"action\":\"format_disk\",\"time\":\"2024-03-01T08:00:00\"}\n", true,
         {"pc", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
        {"broken UTF-8 and a NUL", std::string("{\"person\":\"\xff\xfe\0\"}\n", 17), true,
         {"pc", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
    };
    // The hashes the helper writes.
    cases[0].columns[6] = upload.file.sha256.toStdString();
    cases[0].columns[7] = upload.imageSha256.toStdString();
    // Each hostile variant puts the same string into six text fields, host among them.
    for (const char* what : {"quotes", "newlines", "script", "control", "10 kB"}) {
        ServiceLogEntry e = ServiceEntryOf(0, 7);
        e.person = e.osUser = e.file.name = e.before = e.after = e.host = Hostile(what);
        // Text cannot hold NUL: the replacement character in the columns.
        const std::string h = Hostile(what).replace(QChar(0), QChar(0xFFFD)).toStdString();
        cases.push_back({what, serviceLogLine(e), false,
                         {h, "firmware_upload", "ok", h, h, h, upload.file.sha256.toStdString(),
                          upload.imageSha256.toStdString(), "4000", "126", h, h, "7", "2024-03-01 08:00:00"}});
    }
    std::string bytes;
    for (const Case& c : cases)
        bytes += c.line;
    // The host "pc" here is the one the refused rows show.
    const ShipTarget target{"Участок 1", "pc", "s1"};
    const ShipResult r = shipBatch(t.db(), target, 0, ChunkOf(bytes), serviceLogLineKind());
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(r.lines, static_cast<int>(cases.size()));
    // Three lines are refused: the one that is not JSON, the unknown action and the broken UTF-8.
    EXPECT_EQ(r.refused, 3);

    // Column 13 formats event_local as text, and column 17 gives event_time as epoch seconds.
    const PgResult rows = t.query(
        "SELECT host, action, result, person, os_user, file_name, file_sha256, image_sha256, file_size, blocks, "
        "before, after, stand_number, to_char(event_local, 'YYYY-MM-DD HH24:MI:SS'), refused, refusal, line, "
        "extract(epoch FROM event_time)::bigint FROM stendzorva.service_log ORDER BY line_offset");
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_EQ(rows.rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        for (size_t col = 0; col < c.columns.size(); ++col)
            EXPECT_EQ(rows.text(i, col), c.columns[col]) << c.what << ", column " << col;
        EXPECT_EQ(rows.text(i, 14), c.refused ? "t" : "f") << c.what;
        EXPECT_EQ(rows.text(i, 15), c.refused ? "not a service action" : "") << c.what;
        EXPECT_EQ(rows.text(i, 16), testRunText(c.line)) << c.what;
        // Only the stand_number entry, at index 1, lies 60 seconds later; every other accepted
        // entry shares upload's instant.
        if (!c.refused) {
            // Exactly as written, and the same entry when read back.
            EXPECT_EQ(rows.text(i, 16) + "\n", c.line) << c.what;
            ServiceLogEntry back;
            // Parsing the stored text and writing the entry again must give the same bytes, so the
            // line format round-trips.
            ASSERT_TRUE(parseServiceLogLine(rows.text(i, 16), back)) << c.what;
            EXPECT_EQ(serviceLogLine(back), c.line) << c.what;
            // The instant, whatever the database's zone.
            EXPECT_EQ(rows.text(i, 17), std::to_string(upload.time.toSecsSinceEpoch() + (i == 1 ? 60 : 0)))
                << c.what;
        }
    }

    // Read back as the readers do, in time order, hostile names unchanged.
    RecordRunFilter all;
    // Equal times keep file order: upload, the five hostile entries at the same instant, then
    // setting at index 6, then the refused rows.
    const auto actions = recordServiceLog(t.db(), all);
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), cases.size());
    // Index 1 is the first hostile entry and index 5 the long one.
    EXPECT_EQ((*actions)[1].entry.person, Hostile("quotes"));
    EXPECT_EQ((*actions)[5].entry.file.name, Hostile("10 kB"));
    EXPECT_EQ((*actions)[6].entry, setting);
    EXPECT_TRUE(actions->back().refused);  // refused lines have no time: last
    RecordRunFilter period;
    // Only setting, at 08:01, lies between 08:00:30 and 08:02.
    period.since = "2024-03-01 08:00:30";
    period.until = "2024-03-01 08:02";
    const auto some = recordServiceLog(t.db(), period);
    ASSERT_TRUE(some);
    ASSERT_EQ(some->size(), 1u);
    EXPECT_EQ((*some)[0].entry, setting);
    period = {};
    // A stand with nothing shipped gets an empty list.
    period.standName = QStringLiteral("Участок 2");
    EXPECT_EQ(recordServiceLog(t.db(), period)->size(), 0u);
}

// The firmware a stand has is its service log's last upload that went
// through, read from the end of the file.
TEST(RecordServiceLogRows, LastUploadFoundFromTheFilesEnd)
{
    // Builds a line for entry i with the given result and the file name "fw i.hex"; the other
    // fields come from ServiceEntryOf(i).
    auto line = [](int i, const char* result, ServiceAction action = ServiceAction::FirmwareUpload) {
        ServiceLogEntry e = ServiceEntryOf(i);
        e.action = action;
        e.result = QString::fromLatin1(result);
        e.file.name = QStringLiteral("fw %1.hex").arg(i);
        return serviceLogLine(e);
    };
    const std::string filler = ServiceLines(2, 1);
    // At least 300000 bytes of one filler line repeated, placed after the upload in the far case.
    std::string far;  // more than a few of the reader's windows of other lines
    while (far.size() < 300000)
        far += filler;
    struct Case {
        const char* what;
        std::string file;
        int found;  // the line i of the upload found; -1: none
    };
    const Case cases[] = {
        {"no file", "", -1},
        {"no upload", ServiceLines(2, 1) + line(4, "match", ServiceAction::FirmwareCompare), -1},
        {"the last upload that went through", line(1, "ok") + line(3, "ok") + line(4, "flash_write_failed") +
                                                  line(5, "match", ServiceAction::FirmwareCompare),
         3},
        {"a half line at the end is no line", line(1, "ok") + line(3, "ok").substr(0, 100), 1},
        {"far from the end", line(6, "ok") + far, 6},
        {"broken lines around", "garbage\n" + line(7, "ok") + "{\"half\n\xff\xfe\n", 7},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The "no file" case writes nothing, so the path does not exist.
        if (std::string(c.what) != "no file")
            dir.write("StendZorva.service", c.file);
        const std::optional<StandFirmware> f = lastUploadedFirmware(dir.file("StendZorva.service"));
        ASSERT_EQ(f.has_value(), c.found >= 0) << c.what;
        if (f) {
            const ServiceLogEntry e = ServiceEntryOf(c.found);
            EXPECT_EQ(f->fileName, QStringLiteral("fw %1.hex").arg(c.found)) << c.what;
            EXPECT_EQ(f->imageSha256, e.imageSha256) << c.what;
            EXPECT_EQ(f->fileSha256, e.file.sha256) << c.what;
            EXPECT_EQ(f->uploaded, e.time) << c.what;
            // uploadedBy is the person, or the OS user when person is empty.
            EXPECT_EQ(f->uploadedBy, e.person.isEmpty() ? e.osUser : e.person) << c.what;
        }
    }
}

TEST(RecordStandsTest, TheImageMostStandsHaveAndTheOthers)
{
    struct Case {
        const char* what;
        std::vector<QString> images;
        std::vector<bool> differs;
    };
    // The image more stands hold than any other is the norm, and only the others differ. An empty
    // image is never flagged. On a tie for most, no stand differs, not even the lone c in the tie
    // of two against one.
    const Case cases[] = {
        {"all alike", {"a", "a", "a"}, {false, false, false}},
        {"one other", {"a", "b", "a", "a"}, {false, true, false, false}},
        {"unknown is not other", {"a", "", "a", "c"}, {false, false, false, true}},
        {"a tie: none is most", {"a", "b"}, {false, false}},
        {"a tie of two against one", {"a", "a", "b", "b", "c"}, {false, false, false, false, false}},
        {"none known", {"", ""}, {false, false}},
    };
    for (const Case& c : cases) {
        std::vector<RecordStand> stands;
        for (const QString& image : c.images) {
            RecordStand s;
            s.imageSha256 = image;
            stands.push_back(s);
        }
        // markImageOutliers sets imageDiffers in place on each element.
        markImageOutliers(stands);
        for (size_t i = 0; i < stands.size(); ++i)
            EXPECT_EQ(stands[i].imageDiffers, c.differs[i]) << c.what << ", stand " << i;
    }
}

// The live row carries the image last uploaded; without one known it keeps
// what it had, and a row of an older program has none.
TEST(RecordShipper, LiveRowCarriesTheFirmwareAndKeepsItWhenNoneIsKnown)
{
    TestDatabase t;
    ShipperRun run;
    RecordShipper s(run.Options(t.connInfo()));
    s.start();
    const ServiceLogEntry e = ServiceEntryOf(0);
    StandLiveState live;
    live.programVersion = QStringLiteral("9.9.9");
    // uploadedFirmware turns the service entry into the firmware the live row carries; for this
    // entry it must not be empty.
    live.firmware = uploadedFirmware(e);
    ASSERT_TRUE(live.firmware);
    s.setLiveState(live);
    auto row = [&] {
        return t.query("SELECT firmware_file_sha256, firmware_image_sha256, firmware_file_name, "
                       "extract(epoch FROM firmware_uploaded)::bigint, firmware_uploaded_by, program_version "
                       "FROM stendzorva.stands WHERE stand_name = 'stand-a'");
    };
    // Waits until the image hash appears, then reads the rest of the row.
    ASSERT_TRUE(WaitUntil([&] { return row().text(0, 1) == e.imageSha256.toStdString(); }, 30000));
    PgResult r = row();
    EXPECT_EQ(r.text(0, 0), e.file.sha256.toStdString());
    EXPECT_EQ(r.text(0, 2), "fw_0.hex");
    EXPECT_EQ(r.text(0, 3), std::to_string(e.time.toSecsSinceEpoch()));
    EXPECT_EQ(r.text(0, 4), "operator");
    // No firmware is known now; the new program version shows when the row has been written again.
    live.firmware.reset();
    live.programVersion = QStringLiteral("9.9.10");
    s.setLiveState(live);
    ASSERT_TRUE(WaitUntil([&] { return row().text(0, 5) == "9.9.10"; }, 30000));
    // The image hash is still the one from before.
    EXPECT_EQ(row().text(0, 1), e.imageSha256.toStdString());

    // Read as the readers read it.
    const auto stands = recordStands(t.db());
    ASSERT_TRUE(stands && stands->size() == 1);
    EXPECT_EQ((*stands)[0].imageSha256, e.imageSha256);
    EXPECT_EQ((*stands)[0].firmwareFile, QStringLiteral("fw_0.hex"));
    EXPECT_EQ((*stands)[0].firmwareUploadedBy, QStringLiteral("operator"));
    // The upload time comes back in the stands the readers get.
    EXPECT_FALSE((*stands)[0].firmwareUploaded.isEmpty());
}

// On a schema older than the service log's the journal and the runs ship and
// the service lines wait, tried again every few seconds; once the schema is
// brought up they go, each once.
TEST(RecordShipper, ServiceLinesWaitOnAnOlderSchemaWhileTheRestShips)
{
    TestDatabase t;
    // Builds the schema only up to 3: the journal's and runs' tables exist, and the service log's
    // are not there yet.
    ASSERT_TRUE(ensureRecordSchema(t.db(), nullptr, 3));
    // A stand's role may not bring the schema up: it ships into what there is.
    const std::string role = "stand_" + t.name();
    ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
    // Rights are granted one by one: on the tables this version holds, on their sequences, and
    // SELECT, INSERT and UPDATE on stands for the live row.
    ASSERT_TRUE(t.query("GRANT USAGE ON SCHEMA stendzorva TO " + role).ok);
    ASSERT_TRUE(t.query("GRANT SELECT ON stendzorva.schema_version TO " + role).ok);
    ASSERT_TRUE(t.query("GRANT SELECT, INSERT ON stendzorva.journals, stendzorva.journal_lines, "
                        "stendzorva.test_files, stendzorva.test_runs TO " + role).ok);
    ASSERT_TRUE(t.query("GRANT USAGE ON SEQUENCE stendzorva.journals_seq_seq, stendzorva.test_files_seq_seq TO " + role).ok);
    ASSERT_TRUE(t.query("GRANT SELECT, INSERT, UPDATE ON stendzorva.stands TO " + role).ok);
    {
        ShipperRun run;
        run.Append(JournalLines(0, 20));
        run.Append(RunLines(0, 12), "StendZorva.tests");
        run.Append(ServiceLines(0, 9), "StendZorva.service");
        RecordShipper s(run.Options(t.connInfo() + " user=" + role + " password=pw"));
        StandLiveState live;
        // The live row carries firmware whose columns this schema lacks.
        live.firmware = uploadedFirmware(ServiceEntryOf(0));
        s.setLiveState(live);
        s.start();
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[0], "stand-a", 20)) << s.status().error;
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[1], "stand-a", 12)) << s.status().runsError;
        ASSERT_TRUE(WaitUntil([&] { return !s.status().serviceError.empty(); }, 10000));
        // The live row goes without the columns the schema lacks.
        ASSERT_TRUE(WaitUntil([&] { return t.count("SELECT count(*) FROM stendzorva.stands") == 1; }, 10000));
        // All nine service lines wait, while the runs show no error and the bar still says OK.
        EXPECT_EQ(s.status().pendingService, 9);
        EXPECT_EQ(s.status().runsError, "");
        EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: OK"));
        ShipCursor cursor;
        EXPECT_FALSE(readShipCursor(run.serviceCursor, cursor) && cursor.offset > 0);

        // What an administrator's "db init --grant" does.
        ASSERT_TRUE(ensureRecordSchema(t.db()));
        // The schema is raised and rights granted while the shipper runs; it takes the service
        // lines on a retry.
        ASSERT_TRUE(grantStandRole(t.db(), role));
        ASSERT_TRUE(ShippedAllOf(s, t, kFileKinds[2], "stand-a", 9)) << s.status().serviceError;
        EXPECT_EQ(s.status().serviceError, "");
        EXPECT_EQ(t.serviceLines("stand-a"), FileLinesAsText(run.dir.read("StendZorva.service")));
        // The live row now gains its firmware image too.
        ASSERT_TRUE(WaitUntil([&] { return t.count("SELECT count(*) FROM stendzorva.stands WHERE "
                                                   "firmware_image_sha256 IS NOT NULL") == 1; }, 10000));
    }
    t.query("DROP OWNED BY " + role);
    PgConnection admin;
    ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
    t.db().close();
    EXPECT_TRUE(admin.exec("DROP ROLE " + role).ok);
}
