// Journal lines into the record: rows, refused lines, the exactly-once check
// of a batch, the shipper's cursor and the journal's identity, the settings.
#include "RecordTestSupport.h"

#include "core/platform/Cp1251.h"
#include "record/JournalShipping.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "record/RecordSettings.h"
#include "record/RecordShipper.h"
#include "record/ShipCursor.h"
#include "record/StandRecord.h"
#include "core/stand/StandSession.h"
#include "core/store/IniFile.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace record_test;

namespace {

std::string Cp(const char* utf8)
{
    return toCp1251(QString::fromUtf8(utf8));
}

JournalLineBatch ChunkOf(const std::string& bytes)
{
    JournalLineBatch c;
    c.bytes = bytes;
    for (size_t at = 0, nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        c.ends.push_back(static_cast<uint32_t>(nl + 1));
    return c;
}

const ShipTarget kTarget{"Участок 1", "pc-1", "j1"};

}  // namespace

TEST(RecordLineRows, CopyRowOfEachKindOfLine)
{
    struct Case {
        std::string line;
        bool readable;
        std::string rowAfterCommon;  // the row after stand, journal, offset, length, host
    };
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
    for (const Case& c : cases) {
        std::string row;
        EXPECT_EQ(appendCopyRow(row, kTarget, 42, c.line), c.readable) << c.line;
        const std::string common = "Участок 1\tj1\t42\t" + std::to_string(c.line.size()) + "\tpc-1\t";
        EXPECT_EQ(row, common + c.rowAfterCommon);
    }
}

TEST(RecordShipping, RefusedLinesAreKeptAsTextInOrderAndFound)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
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
    const ShipResult r = shipBatch(t.db(), kTarget, 0, ChunkOf(bytes));
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(r.lines, 6);
    EXPECT_EQ(r.refused, 4);
    EXPECT_EQ(r.next, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(t.rawLines(kTarget.standName), FileLinesAsRaw(bytes));

    PgResult rows = t.query("SELECT refused, refusal IS NOT NULL, event_time IS NULL FROM stendzorva.journal_lines "
                            "ORDER BY line_offset");
    ASSERT_EQ(rows.rows.size(), 6u);
    const bool refused[] = {false, true, true, true, true, false};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows.text(i, 0), refused[i] ? "t" : "f") << i;
        EXPECT_EQ(rows.text(i, 1), refused[i] ? "t" : "f") << i;
        EXPECT_EQ(rows.text(i, 2), refused[i] ? "t" : "f") << i;
    }

    const auto found = findSerialInRecord(t.db(), QStringLiteral("17-00024"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_TRUE((*found)[0].refused);
    EXPECT_EQ((*found)[0].raw, QStringLiteral("31.02.2017;14:07:09;17-00024;Тестирование;12;OK;5;"));
    EXPECT_TRUE((*found)[0].refusal.startsWith(QStringLiteral("22008"))) << (*found)[0].refusal.toStdString();
}

TEST(RecordShipping, BatchOnlyWhereTheDatabaseEnds)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const std::string first = JournalLines(0, 10);
    const std::string more = JournalLines(10, 5);
    ASSERT_EQ(shipBatch(t.db(), kTarget, 0, ChunkOf(first)).outcome, ShipResult::Shipped);

    struct Case {
        const char* what;
        int64_t offset;
        std::string bytes;
    };
    const Case replays[] = {
        {"the same batch again (killed before the cursor was written)", 0, first},
        {"a batch that would leave a gap", static_cast<int64_t>(first.size() + JournalLine(10).size()),
         JournalLines(11, 4)},
        {"a batch inside what is stored", static_cast<int64_t>(JournalLine(0).size()), JournalLines(1, 3)},
    };
    for (const Case& c : replays) {
        const ShipResult r = shipBatch(t.db(), kTarget, c.offset, ChunkOf(c.bytes));
        EXPECT_EQ(r.outcome, ShipResult::Elsewhere) << c.what;
        EXPECT_EQ(r.next, static_cast<int64_t>(first.size())) << c.what;
        EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 10) << c.what;
    }
    const ShipResult r = shipBatch(t.db(), kTarget, static_cast<int64_t>(first.size()), ChunkOf(more));
    EXPECT_EQ(r.outcome, ShipResult::Shipped);
    EXPECT_EQ(t.rawLines(kTarget.standName), FileLinesAsRaw(first + more));
    // Another stand's journal with the same lines is its own.
    ShipTarget other = kTarget;
    other.standName = "Участок 2";
    EXPECT_EQ(shipBatch(t.db(), other, 0, ChunkOf(first)).outcome, ShipResult::Shipped);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 25);
}

TEST(RecordShipping, CursorFileRoundTripAndDamage)
{
    TempDir dir;
    const ShipCursor c{"0123456789abcdef01234567", 4711, std::string(40, 'a'), std::string(40, 'b'), 99};
    ASSERT_TRUE(writeShipCursor(dir.file("cursor"), c));
    ShipCursor back;
    ASSERT_TRUE(readShipCursor(dir.file("cursor"), back));
    EXPECT_EQ(back.journalId, c.journalId);
    EXPECT_EQ(back.offset, 4711);
    EXPECT_EQ(back.headHash, c.headHash);
    EXPECT_EQ(back.lastHash, c.lastHash);
    EXPECT_EQ(back.inode, 99u);
    const char* damaged[] = {"", "journal=\noffset=1\ninode=1\n", "journal=ab\noffset=-5\ninode=1\n",
                             "journal=ab\noffset=x\ninode=1\n", "journal=a'b\noffset=1\ninode=1\n",
                             "journal=ab\noffset=1\n"};
    for (const char* text : damaged) {
        dir.write("bad", text);
        ShipCursor kept = c;
        EXPECT_FALSE(readShipCursor(dir.file("bad"), kept)) << text;
        EXPECT_EQ(kept.offset, 4711);
    }
    EXPECT_FALSE(readShipCursor(dir.file("missing"), back));
}

namespace {

// A shipper on a journal of a temporary data folder, with short intervals.
struct ShipperRun {
    TempDir dir;
    std::string journal = dir.file("StendZorva.log");
    std::string cursor = dir.file(kRecordCursorFileName);

    ShipperOptions Options(const std::string& conn, const std::string& stand = "stand-a") const
    {
        ShipperOptions o;
        o.connInfo = conn;
        o.standName = stand;
        o.host = "pc";
        o.journalPath = journal;
        o.cursorPath = cursor;
        o.minBackoffMs = 50;
        o.maxBackoffMs = 200;
        o.fileCheckMs = 50;
        o.liveIntervalMs = 100;
        o.batchLines = 700;  // several batches for a few thousand lines
        return o;
    }
    void Append(const std::string& bytes) const
    {
        dir.write("StendZorva.log", dir.read("StendZorva.log") + bytes);
    }
};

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
    run.Append(JournalLines(0, 3000));
    {
        RecordShipper s(run.Options(t.connInfo()));
        s.start();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3000)) << s.status().error;
        EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: OK"));
        EXPECT_EQ(s.status().shippedLines, 3000);

        // Only complete lines go; the rest when its line end is written.
        const std::string next = JournalLine(3001);
        run.Append(JournalLine(3000) + next.substr(0, 10));
        s.wake();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3001));
        run.Append(next.substr(10));
        s.wake();
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", 3002));
        ShipCursor c;
        ASSERT_TRUE(readShipCursor(run.cursor, c));
        EXPECT_EQ(c.offset, static_cast<int64_t>(run.dir.read("StendZorva.log").size()));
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
        EXPECT_EQ(s.status().shippedLines, 1);
    }
    EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(run.dir.read("StendZorva.log")));
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journals"), 1);
}

TEST(RecordShipper, ReplacedOrCutJournalIsANewJournal)
{
    TestDatabase t;
    ShipperRun run;
    RecordShipper s(run.Options(t.connInfo()));
    run.Append(JournalLines(0, 10));
    s.start();
    ASSERT_TRUE(ShippedAll(s, t, "stand-a", 10));
    std::string expected = run.dir.read("StendZorva.log");

    struct Step {
        const char* what;
        std::string file;
    };
    const Step steps[] = {
        // Another journal in its place (renamed away, a new file begun).
        {"replaced", JournalLines(100, 4)},
        // The same start, cut and written on: other lines at the old offsets.
        {"cut and written again", JournalLines(100, 2) + JournalLines(200, 6)},
        // Emptied, then one line.
        {"truncated", JournalLines(300, 1)},
    };
    long long total = 10;
    int journals = 1;
    for (const Step& step : steps) {
        const std::string tmp = run.dir.file("new.log");
        run.dir.write("new.log", step.file);
        std::filesystem::rename(tmp, run.journal);
        s.wake();
        total += static_cast<long long>(FileLinesAsRaw(step.file).size());
        ++journals;
        expected += step.file;
        ASSERT_TRUE(ShippedAll(s, t, "stand-a", total)) << step.what;
        EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journals"), journals) << step.what;
    }
    EXPECT_EQ(t.rawLines("stand-a"), FileLinesAsRaw(expected));
}

TEST(RecordShipper, WithoutDatabaseLinesWaitAndStopIsPrompt)
{
    ShipperRun run;
    run.Append(JournalLines(0, 7));
    // A port where nothing listens: refused at once, retried with back-off.
    RecordShipper s(run.Options("host=127.0.0.1 port=1 dbname=none connect_timeout=2"));
    s.start();
    ASSERT_TRUE(WaitUntil([&] { return s.status().link == RecordStatus::Link::NoConnection && s.status().pendingLines == 7; },
                          10000));
    EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: нет связи"));
    EXPECT_FALSE(s.status().error.empty());
    ShipCursor c;
    EXPECT_FALSE(readShipCursor(run.cursor, c) && c.offset > 0);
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
    const std::string old = "[SETUP]\r\nComPort=2\r\nAutoPrint=1\r\n";
    dir.write("StendZorva.ini", old);
    {
        IniFile ini(dir.file("StendZorva.ini"));
        const RecordSettings s = readRecordSettings(ini);
        EXPECT_FALSE(s.configured());
        StandSession session;
        session.openJournal(dir.file("StendZorva.log"));
        EXPECT_EQ(StandRecord::attach(session, s, dir.dir()), nullptr);
    }
    EXPECT_EQ(dir.read("StendZorva.ini"), old);
    EXPECT_FALSE(std::filesystem::exists(dir.file(kRecordCursorFileName)));

    dir.write("StendZorva.ini", old + "[Record]\r\nConnection=plant\r\nStandName=" + Cp("Участок 2") + "\r\n");
    IniFile ini(dir.file("StendZorva.ini"));
    const RecordSettings s = readRecordSettings(ini);
    EXPECT_TRUE(s.configured());
    EXPECT_EQ(s.connInfo(), "service='plant'");
    EXPECT_EQ(effectiveStandName(s, dir.dir()), QStringLiteral("Участок 2"));
    EXPECT_EQ(effectiveStandName(RecordSettings{}, "/var/lib/StendZorva/"), hostName());
    EXPECT_EQ(effectiveStandName(RecordSettings{}, "/srv/stand2/"), hostName() + QStringLiteral(":/srv/stand2"));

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
        EXPECT_EQ(shipBatch(stand, kTarget, 0, ChunkOf(JournalLines(0, 3))).outcome, ShipResult::Shipped);
        const char* forbidden[] = {"DELETE FROM stendzorva.journal_lines",
                                   "UPDATE stendzorva.journal_lines SET serial = 'x'",
                                   "TRUNCATE stendzorva.journal_lines", "DROP TABLE stendzorva.journal_lines",
                                   "CREATE TABLE stendzorva.other (x int)"};
        for (const char* sql : forbidden) {
            PgResult r = stand.exec(sql);
            EXPECT_FALSE(r.ok) << sql;
            EXPECT_EQ(r.sqlState, "42501") << sql;  // insufficient privilege
        }
    }
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 3);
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
        auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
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
        const Case& c = cases[s.name.mid(1).toInt()];
        EXPECT_EQ(s.error, c.error) << s.name.toStdString() << " " << (c.portText ? c.portText : "NULL") << " / "
                                    << (c.stateText ? c.stateText : "NULL") << " / "
                                    << (c.pollState ? c.pollState : "NULL") << " / " << (c.portOpen ? c.portOpen : "NULL");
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
        live.pollState = kPollStateUnavailable;
        live.portOpen = true;
        s.setLiveState(live);
        s.start();
        ASSERT_TRUE(WaitUntil([&] {
            return s.status().link == RecordStatus::Link::Ok && s.status().pendingLines == 0 &&
                   t.count("SELECT count(*) FROM stendzorva.stands") == 1;
        }, 30000)) << s.status().error;
        const auto stands = recordStands(t.db());
        ASSERT_TRUE(stands && stands->size() == 1);
        EXPECT_TRUE(stands->front().error);
        EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 5);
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
    const Case cases[] = {
        {"no SELECT on the lines", {"REVOKE SELECT ON stendzorva.journal_lines FROM %"}, "permission denied"},
        {"no INSERT on the lines", {"REVOKE INSERT ON stendzorva.journal_lines FROM %"}, "permission denied"},
        // The whole batch is sent and checked; only its COMMIT fails.
        {"COMMIT refused",
         {"CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN RAISE EXCEPTION 'commit refused'; END$$",
          "CREATE CONSTRAINT TRIGGER refuse_commit AFTER INSERT ON stendzorva.journal_lines "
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
            t.query("SELECT pg_stat_clear_snapshot()");
            return t.count("SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
        };
        t.query("SELECT pg_stat_force_next_flush()");
        const long long before = sessions();
        {
            ShipperRun run;
            run.Append(JournalLines(0, 5));
            ShipperOptions o = run.Options(t.connInfo() + " user=" + role + " password=pw");
            o.minBackoffMs = 500;
            o.maxBackoffMs = 4000;
            std::mutex m;
            std::vector<int> waits;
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
            EXPECT_EQ(waits, (std::vector<int>{500, 1000, 2000, 4000, 4000})) << c.what;
            EXPECT_EQ(s.status().link, RecordStatus::Link::NoConnection) << c.what;
            EXPECT_EQ(recordStatusText(s.status()), QStringLiteral("База: нет связи")) << c.what;
            EXPECT_NE(s.status().error.find(c.error), std::string::npos) << s.status().error;
            EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 0) << c.what;
            ShipCursor cursor;
            EXPECT_FALSE(readShipCursor(run.cursor, cursor) && cursor.offset > 0) << c.what << ": " << cursor.offset;
        }
        // Each ended connection is counted once its server process is gone.
        ASSERT_TRUE(WaitUntil([&] { return sessions() >= before + 5; }, 10000)) << c.what;
        EXPECT_EQ(sessions(), before + 5) << c.what;
        t.query("DROP OWNED BY " + role);
        PgConnection admin;
        ASSERT_TRUE(admin.connect("dbname=postgres", 10000));
        t.db().close();
        EXPECT_TRUE(admin.exec("DROP ROLE " + role).ok);
    }
}
