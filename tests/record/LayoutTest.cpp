// The journal's layout of schema step 5: months as partitions, words as ids,
// the text kept only where the columns cannot give the line back; the view
// journal_lines over it for every reader and for older programs' inserts; the
// upgrade of a record that holds lines; old months archived and loaded back.
#include "RecordTestSupport.h"

#include "core/platform/Cp1251.h"
#include "record/JournalShipping.h"
#include "record/RecordArchive.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "support/TempDir.h"

#include <QDate>
#include <QProcess>

#include <chrono>
#include <thread>

using namespace record_test;

namespace {

// Every column of the view, each row as one text, in the record's order.
std::vector<std::string> ViewRows(TestDatabase& t, const std::string& where = "true")
{
    PgResult r = t.query("SELECT concat_ws('|', stand_name, journal_id, line_offset, line_length, host, stand_number, "
                         "event_time, serial, action, current_ua, result, raw, refused, refusal) "
                         "FROM stendzorva.journal_lines WHERE " + where +
                         " ORDER BY stand_name, journal_id, line_offset");
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<std::string> out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out.push_back(r.text(i, 0));
    return out;
}

std::vector<std::string> Found(TestDatabase& t, const char* serial)
{
    const auto rows = findSerialInRecord(t.db(), QString::fromUtf8(serial));
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (const RecordRow& r : rows.value_or(std::vector<RecordRow>{}))
        out.push_back((r.stand + '|' + r.date + '|' + r.time + '|' + r.action + '|' + r.current + '|' + r.result + '|' +
                       r.raw + '|' + (r.refused ? "t" : "f"))
                          .toStdString());
    return out;
}

// Lines as they come: the program's own, other regional forms, refused ones.
std::string MixedLines(int from, int count)
{
    std::string out = JournalLines(from, count);
    out += Cp("5/3/2024;8-07-09;24-00003;Программирование;007;Ошибка 3;5;\r\n");
    out += Cp("31.02.2024;14:07:09;24-00003;Тестирование;12;OK;5;\r\n");
    out += "garbage without fields\r\n";
    return out;
}

}  // namespace

// A record of step 4 holding lines, brought to step 5: every reader sees the
// same rows, the counters say where each journal ends, and shipping goes on
// from there into the new tables.
TEST(RecordLayout, UpgradeKeepsEveryRowAndShippingGoesOn)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db(), nullptr, 4));
    const ShipTarget a{"Участок 1", "pc-1", "ja"}, b{"Участок 2", "pc-2", "jb"};
    const std::string first = MixedLines(0, 30), second = JournalLines(100, 20, 7);
    ASSERT_EQ(shipBatch(t.db(), a, 0, ChunkOf(first)).outcome, ShipResult::Shipped);
    ASSERT_EQ(shipBatch(t.db(), b, 0, ChunkOf(second)).outcome, ShipResult::Shipped);
    const auto before = ViewRows(t);
    const auto foundBefore = Found(t, "24-00003");
    ASSERT_EQ(before.size(), 53u);
    ASSERT_EQ(foundBefore.size(), 3u);

    ASSERT_TRUE(ensureRecordSchema(t.db()));
    EXPECT_EQ(recordSchemaVersion(t.db()), kRecordSchemaVersion);
    EXPECT_EQ(ViewRows(t), before);
    EXPECT_EQ(Found(t, "24-00003"), foundBefore);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_entries"), 51);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_refused"), 2);
    // Only the line in another regional form keeps its text.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_entries WHERE raw <> ''"), 1);
    EXPECT_EQ(databaseNextOffset(t.db(), a), static_cast<int64_t>(first.size()));
    const auto summary = recordSummaryOf(t.db());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->lines, 53);
    EXPECT_EQ(summary->refused, 2);

    const std::string more = MixedLines(30, 10);
    const ShipResult r = shipBatch(t.db(), a, static_cast<int64_t>(first.size()), ChunkOf(more));
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(r.refused, 2);
    EXPECT_EQ(t.rawLines(a.standName), FileLinesAsRaw(first + more));
    // A replay of the same batch is not stored twice.
    EXPECT_EQ(shipBatch(t.db(), a, static_cast<int64_t>(first.size()), ChunkOf(more)).outcome, ShipResult::Elsewhere);
    EXPECT_EQ(t.count("SELECT lines FROM stendzorva.journals WHERE journal_id = 'ja'"), 33 + 13);
}

// An older program COPYs and INSERTs into journal_lines: its rows land in
// the new tables with the counters kept, and this program goes on after them.
TEST(RecordLayout, OlderProgramsRowsLandInTheNewTables)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const ShipTarget a{"старый", "pc-old", "jo"};
    const std::string lines = MixedLines(0, 6);
    std::string rows;
    const JournalLineBatch chunk = ChunkOf(lines);
    // All but the 31 February, which the database refuses: inserted alone
    // as refused, as the older program does.
    const size_t feb = chunk.ends.size() - 2;
    size_t begin = 0;
    for (size_t i = 0; i < chunk.ends.size(); ++i) {
        if (i != feb)
            appendCopyRow(rows, a, static_cast<int64_t>(begin), lines.substr(begin, chunk.ends[i] - begin));
        begin = chunk.ends[i];
    }
    ASSERT_TRUE(t.query("INSERT INTO stendzorva.journals (stand_name, journal_id, host) VALUES ($1, $2, $3)",
                        {a.standName, a.fileId, a.host}).ok);
    const PgResult copied =
        t.db().copyIn("COPY stendzorva.journal_lines (" + std::string(kCopyColumns) + ") FROM STDIN", rows);
    ASSERT_TRUE(copied.ok) << copied.error;
    {
        const size_t from = chunk.ends[feb - 1], to = chunk.ends[feb];
        const PgResult r = t.query(
            "INSERT INTO stendzorva.journal_lines (stand_name, journal_id, line_offset, line_length, host, raw, refused, "
            "refusal) VALUES ($1, $2, $3, $4, $5, $6, true, 'refused')",
            {a.standName, a.fileId, std::to_string(from), std::to_string(to - from), a.host,
             journalTextUtf8(lines.substr(from, to - from))});
        ASSERT_TRUE(r.ok) << r.error;
    }
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_entries"), 7);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_refused"), 2);
    EXPECT_EQ(t.rawLines(a.standName), FileLinesAsRaw(lines));
    EXPECT_EQ(databaseNextOffset(t.db(), a), static_cast<int64_t>(lines.size()));
    EXPECT_EQ(t.count("SELECT refused FROM stendzorva.journals"), 2);
    const std::string more = JournalLines(6, 3);
    EXPECT_EQ(shipBatch(t.db(), a, static_cast<int64_t>(lines.size()), ChunkOf(more)).outcome, ShipResult::Shipped);
    EXPECT_EQ(t.rawLines(a.standName), FileLinesAsRaw(lines + more));
}

// The text is kept only for a line the columns cannot give back byte for
// byte; every line comes back as it was.
TEST(RecordLayout, RawTextOnlyWhereTheColumnsDoNotRebuildTheLine)
{
    struct Case {
        std::string line;
        const char* table;  // where it is kept
        bool keepsText;
    };
    const Case cases[] = {
        {JournalLine(1), "journal_entries", false},
        {JournalLine(2), "journal_entries", false},
        {Cp("01.03.2024;08:00:00;24 00001  ;Тестирование;0;OK;0;\r\n"), "journal_entries", false},
        {Cp("01.03.0999;08:00:00;24-1;Тестирование;-5;OK;255;\n"), "journal_entries", false},
        {Cp("01.03.2024;08:00:00;24-2;Тестирование\r;1;OK\t;5;\r\n"), "journal_entries", false},
        {Cp("01.03.2024;08:00:00;24-00001;Тестирование; 123;OK;5;\r\n"), "journal_entries", true},
        {Cp("01.03.2024;08:00:00;24-00001;Тестирование;0123;OK;5;\r\n"), "journal_entries", true},
        {Cp("01.03.2024;08:00:00;24-00001;Тестирование;123;OK;+5;\r\n"), "journal_entries", true},
        {Cp("1.3.2024;8:00:00;24-00001;Тестирование;123;OK;5;\r\n"), "journal_entries", true},
        {Cp("01-03-2024;08.00.00;24-00001;Тестирование;123;OK;5;\r\n"), "journal_entries", true},
        {Cp("31.03.2024;24:00:00;24-00001;Тестирование;123;OK;5;\r\n"), "journal_entries", true},
        {Cp("01.03.2024;08:00:00;24-00001;Тестирование;99999999999;OK;5;\r\n"), "journal_refused", true},
        {Cp("01.03.2024;08:00:00;24-00001;Тестирование;1;OK;5; лишнее\r\n"), "journal_refused", true},
        {Cp("now;08:00:00;24-00001;Тестирование;1;OK;5;\r\n"), "journal_refused", true},
        {Cp("01.03.2024;08:00:00;24-00001;") + std::string(300, 'x') + ";1;OK;5;\r\n", "journal_refused", true},
    };
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    std::string bytes;
    for (const Case& c : cases)
        bytes += c.line;
    const ShipTarget target{"стенд", "pc", "jr"};
    const ShipResult r = shipBatch(t.db(), target, 0, ChunkOf(bytes));
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << r.error;
    EXPECT_EQ(t.rawLines(target.standName), FileLinesAsRaw(bytes));
    int64_t offset = 0;
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT count(*) FROM stendzorva.") + c.table +
                                " WHERE line_offset = $1 AND (raw <> '') = $2";
        EXPECT_EQ(t.count(sql, {std::to_string(offset), c.keepsText ? "true" : "false"}), 1) << c.line;
        if (std::string(c.table) == "journal_entries") {
            EXPECT_EQ(journalLineRebuilds(c.line), !c.keepsText) << c.line;
        }
        offset += static_cast<int64_t>(c.line.size());
    }
}

// Months before the date go to a file psql loads back, and out of the
// record; the rest stays. The stand's role may not archive.
TEST(RecordLayout, ArchiveWritesOldMonthsThatLoadBackAndDropsOnlyThem)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const ShipTarget target{"архив", "pc", "jz"};
    std::string bytes;
    for (int month : {1, 2, 3})
        for (int i = 0; i < 5; ++i)
            bytes += Cp(QStringLiteral("%1.%2.2024;08:0%3:00;24-%4;Тестирование;%5;OK;5;\r\n")
                            .arg(10 + i)
                            .arg(month, 2, 10, QLatin1Char('0'))
                            .arg(i)
                            .arg(month * 100 + i, 5, 10, QLatin1Char('0'))
                            .arg(i * 7)
                            .toUtf8()
                            .constData());
    bytes += Cp("1/2/2024;08:00:00;24-00999;Тестирование;1;OK;5;\r\n") + "garbage\r\n";
    ASSERT_EQ(shipBatch(t.db(), target, 0, ChunkOf(bytes)).outcome, ShipResult::Shipped);
    const auto all = ViewRows(t);
    const auto old = ViewRows(t, "event_time < '2024-03-01'");
    ASSERT_EQ(old.size(), 11u);

    TempDir dir;
    const std::string file = dir.file("journal.sql");
    {
        const std::string role = "stand_" + t.name();
        ASSERT_TRUE(t.query("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'").ok);
        ASSERT_TRUE(grantStandRole(t.db(), role));
        PgConnection stand;
        ASSERT_TRUE(stand.connect(t.connInfo() + " user=" + role + " password=pw", 10000));
        std::string why;
        EXPECT_FALSE(archiveJournalMonths(stand, "2024-03-01", file, &why));
        EXPECT_NE(why.find("permission denied"), std::string::npos) << why;
        stand.close();
        t.query("DROP OWNED BY " + role);
        t.query("DROP ROLE " + role);
    }
    EXPECT_EQ(ViewRows(t), all);

    std::string why;
    const auto done = archiveJournalMonths(t.db(), "2024-03-01", file, &why);
    ASSERT_TRUE(done) << why;
    EXPECT_EQ(done->months, (std::vector<std::string>{"2024-01", "2024-02"}));
    EXPECT_EQ(done->lines, 11);
    EXPECT_EQ(ViewRows(t, "event_time < '2024-03-01'").size(), 0u);
    EXPECT_EQ(ViewRows(t).size(), all.size() - old.size());
    EXPECT_EQ(t.count("SELECT count(*) FROM pg_inherits WHERE inhparent = 'stendzorva.journal_entries'::regclass"), 1);

    auto load = [&](const std::string& database) {
        QProcess psql;
        psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                                            QString::fromStdString(database), QStringLiteral("-f"),
                                            QString::fromStdString(file)});
        EXPECT_TRUE(psql.waitForFinished(60000));
        EXPECT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
    };
    TestDatabase fresh;
    ASSERT_TRUE(ensureRecordSchema(fresh.db()));
    load(fresh.name());
    EXPECT_EQ(ViewRows(fresh), old);
    // Into the record it came from: whole again.
    load(t.name());
    EXPECT_EQ(ViewRows(t), all);
}

// The months that are over get their unique key built again, once; the
// month still running is left to its stands; no line changes.
TEST(RecordLayout, CompactBuildsEachFinishedMonthsKeyAgainOnce)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    for (const char* stand : {"A", "B"}) {
        std::string bytes;
        for (const QString& day : {QStringLiteral("10.01.2024"), QStringLiteral("10.02.2024"), today})
            for (int i = 0; i < 50; ++i)
                bytes += Cp(QStringLiteral("%1;08:%2:00;24-%3;Тестирование;%4;OK;5;\r\n")
                                .arg(day)
                                .arg(i % 60, 2, 10, QLatin1Char('0'))
                                .arg(i, 5, 10, QLatin1Char('0'))
                                .arg(i * 7)
                                .toUtf8()
                                .constData());
        ASSERT_EQ(shipBatch(t.db(), ShipTarget{stand, "pc", std::string("j") + stand}, 0, ChunkOf(bytes)).outcome,
                  ShipResult::Shipped);
    }
    const auto before = ViewRows(t);
    std::string why;
    const auto done = compactJournalMonths(t.db(), &why);
    ASSERT_TRUE(done) << why;
    ASSERT_EQ(done->size(), 2u);
    EXPECT_EQ((*done)[0].month, "2024-01");
    EXPECT_EQ((*done)[1].month, "2024-02");
    for (const CompactedMonth& m : *done) {
        EXPECT_GT(m.keyBytesAfter, 0);
        EXPECT_LE(m.keyBytesAfter, m.keyBytesBefore) << m.month;
    }
    EXPECT_EQ(ViewRows(t), before);
    const auto again = compactJournalMonths(t.db(), &why);
    ASSERT_TRUE(again) << why;
    EXPECT_TRUE(again->empty()) << "each month once";
    // The connection keeps the time-out it had.
    ASSERT_TRUE(t.db().setStatementTimeout(45000));
    ASSERT_TRUE(compactJournalMonths(t.db(), &why)) << why;
    EXPECT_EQ(t.query("SHOW statement_timeout").text(0, 0), "45s");
}

// An administrator's upgrade over a large record runs for minutes: the
// connection's own time-out for questions does not cut it short. Shown by
// an upgrade that waits for another's schema lock past that time-out.
TEST(RecordLayout, SchemaStepsOutlastTheConnectionsTimeOut)
{
    TestDatabase t;
    PgConnection holder;
    ASSERT_TRUE(holder.connect(t.connInfo(), 10000));
    ASSERT_TRUE(holder.exec("SELECT pg_advisory_lock(7305729145)").ok);
    PgConnection upgrader;
    ASSERT_TRUE(upgrader.connect(t.connInfo(), 10000));
    ASSERT_TRUE(upgrader.setStatementTimeout(100));
    const std::string pid = upgrader.exec("SELECT pg_backend_pid()").text(0, 0);
    bool upgraded = false;
    std::string why;
    std::thread upgrade([&] { upgraded = ensureRecordSchema(upgrader, &why, kRecordSchemaVersion, 600000); });
    // Until the upgrade has waited for the lock three times its connection's
    // time-out; a second without it waiting means it was cut short.
    auto waited = [&] {
        return t.count("SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM pg_locks WHERE pid = $1::int AND NOT granted) "
                       "THEN 0 WHEN (SELECT now() - query_start FROM pg_stat_activity WHERE pid = $1::int) "
                       "> interval '300 ms' THEN 2 ELSE 1 END",
                       {pid});
    };
    long long state = 0;
    for (int i = 0; i < 1000 && state != 2 && !(state == 0 && i >= 100); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = waited();
    }
    ASSERT_TRUE(holder.exec("SELECT pg_advisory_unlock(7305729145)").ok);
    upgrade.join();
    EXPECT_EQ(state, 2) << "the upgrade was cut short by the connection's time-out";
    EXPECT_TRUE(upgraded) << why;
}
