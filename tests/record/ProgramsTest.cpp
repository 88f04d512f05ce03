// The record from whole programs: stendzorva-cli watch --journal (the same
// session and shipper as the window) on two stands into one database, killed
// while shipping, and the db commands.
#include "RecordTestSupport.h"
#include "StandProgram.h"
#include "TestRunRows.h"

#include "core/platform/Cp1251.h"
#include "record/RecordSchema.h"
#include "record/ServiceLogShipping.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

using namespace record_test;

namespace {

// Parses a CLI run's standard output as one JSON document and takes its top-level object. If the
// output is not JSON or not an object, the result is an empty object, so later lookups give
// undefined values and the checks fail instead of crashing.
QJsonObject Json(const CliRun& r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

}  // namespace

// Two stand programs share one database. The test waits until each has shipped a few lines, stops
// them, and then requires the record to match each journal exactly: the same count, the same text
// and the same order. Finally `db stands` must list both names.
TEST(RecordPrograms, TwoStandsShipIntoOneDatabaseEachLineOnceInOrder)
{
    TestDatabase t;
    Stand a(t.connInfo(), "Участок 1", 3), b(t.connInfo(), "Участок 2", 4);
    a.Start();
    b.Start();
    // `TestDatabase::count` returns -1 when the query fails, for example before the first program
    // has made the schema. The waits below simply go on looking until then.
    auto count = [&](const char* stand) {
        return t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {stand});
    };
    // Both programs ship at the same time. The 120 s deadline covers start-up of both and the
    // schema's creation by whichever comes first.
    ASSERT_TRUE(WaitUntil([&] { return count("Участок 1") >= 8 && count("Участок 2") >= 8; }, 120000));
    a.StopStand();
    b.StopStand();
    // This is equality, not `>=`. A line shipped twice would keep a count above `Lines()`, the
    // wait would run out, and the assert would fail.
    ASSERT_TRUE(WaitUntil([&] { return count("Участок 1") == a.Lines() && count("Участок 2") == b.Lines(); }, 60000));
    EXPECT_EQ(a.Terminate(), 0);
    EXPECT_EQ(b.Terminate(), 0);
    // `rawLines` orders by the journal's `seq` and then `line_offset`. `FileLinesAsRaw` turns each
    // complete file line into UTF-8 without CR LF. So a reordered, repeated or missing line shows
    // up as a mismatch here.
    EXPECT_EQ(t.rawLines("Участок 1"), FileLinesAsRaw(a.Journal()));
    EXPECT_EQ(t.rawLines("Участок 2"), FileLinesAsRaw(b.Journal()));
    // The table-wide total must equal the two stands' sum, so no row went to any other stand name.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), a.Lines() + b.Lines());

    // Both stands' live rows are there.
    const CliRun stands = Cli({"db", "stands", "--json", "--db", QString::fromStdString(t.connInfo())});
    ASSERT_EQ(stands.status, 0) << stands.err.toStdString();
    std::set<QString> names;
    // A set ignores the order `db stands` lists them in. It would also fold a repeated name into
    // one entry, so this checks which names appear, not how often.
    for (const auto& s : Json(stands)[QStringLiteral("stands")].toArray())
        names.insert(s.toObject()[QStringLiteral("name")].toString());
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("Участок 1"), QStringLiteral("Участок 2")}));
}

// Three files are seeded for backfill. The program is started and killed five times, each time
// right after one more commit. A final run must then bring the record to exactly the files' lines,
// with one file row per kind and no gap between line offsets.
TEST(RecordPrograms, KilledWhileShippingLeavesNoDuplicateAndNoGap)
{
    TestDatabase t;
    Stand a(t.connInfo(), "killed", 9);
    // Ten batches of the journal, seven of the runs (about 420 bytes a run) and three of the service log
    // (about 350 bytes a line), shipped in turn: five kills, each soon after one more of the one or the
    // other has committed, leave some of each for the final run.
    a.Seed(JournalLines(0, 200000));
    // The runs file and the service log are backfilled alongside the journal, so a kill can land
    // while any of the three is being shipped.
    a.SeedRuns(RunLines(0, 60000));
    a.SeedService(ServiceLines(0, 30000));
    auto lines = [&] { return t.count("SELECT count(*) FROM stendzorva.journal_lines"); };
    auto runs = [&] { return t.count("SELECT count(*) FROM stendzorva.test_runs"); };
    auto service = [&] { return t.count("SELECT count(*) FROM stendzorva.service_log"); };
    // The expression `kill % 3` picks lines, runs, service, lines, runs for kills 0 to 4. So the
    // journal and the runs file each see two kills and the service log sees one.
    const std::function<long long()> counts[] = {lines, runs, service};
    for (int kill = 0; kill < 5; ++kill) {
        a.Start();
        // Killed as soon as this run has committed something: mid-backfill.
        const std::function<long long()>& count = counts[kill % 3];
        // Without the clamp, a first look of -1 would let the wait end on a count of 0. With it,
        // the run must have committed at least one row.
        const long long before = std::max(0LL, count());  // -1 before the first stand made the schema
        // The wait requires growth past `before`, so each kill comes after this run itself
        // committed something, not after an earlier run's rows.
        ASSERT_TRUE(WaitUntil([&] { return count() > before; }, 60000)) << "run " << kill;
        a.Kill();
        std::printf("[ figures  ] killed after %lld journal lines, %lld runs and %lld service lines in the record\n",
                    lines(), runs(), service());
    }
    // The record must still be behind the files after five kills. Otherwise the final run would
    // have nothing left to resume, and the no-gap checks would prove little.
    EXPECT_LT(lines(), a.Lines());
    EXPECT_LT(runs(), a.Runs());
    a.Start();
    // Each file before the record: the stand goes on writing its journal, and
    // a record counted before a file grew would never be found to hold it
    // (a look that took a second, as in a sanitized build, lost every time).
    ASSERT_TRUE(WaitUntil([&] {
        const long long inFiles[] = {a.Lines(), a.Runs(), a.ServiceLines()};
        // This uses `>=` while the stand keeps writing; exact equality is checked only after
        // `StopStand`.
        return lines() >= inFiles[0] && runs() >= inFiles[1] && service() >= inFiles[2];
    }, 300000));
    a.StopStand();
    // Once the stand has stopped, every count must match its file exactly. A duplicate left by a
    // kill would hold the count above the file's.
    ASSERT_TRUE(WaitUntil([&] { return lines() == a.Lines() && runs() == a.Runs() && service() == a.ServiceLines(); },
                          60000));
    // The live row took the log's last upload when the program started.
    const ServiceLogEntry last = ServiceEntryOf(29997);
    ASSERT_EQ(last.action, ServiceAction::FirmwareUpload);
    EXPECT_TRUE(WaitUntil([&] {
        // There is no `WHERE` because this database holds only the one stand's live row.
        return t.query("SELECT firmware_image_sha256 FROM stendzorva.stands").text(0, 0) == last.imageSha256.toStdString();
    }, 60000));
    // The file name comes from the same entry: `fw_%1` with 29997 % 5 = 2.
    EXPECT_EQ(t.query("SELECT firmware_file_name FROM stendzorva.stands").text(0, 0), last.file.name.toStdString());
    EXPECT_EQ(a.Terminate(), 0);
    // Full-content comparisons of all three kinds, in file order, catch a line repeated or skipped
    // across the kills.
    EXPECT_EQ(t.rawLines("killed"), FileLinesAsRaw(a.Journal()));
    EXPECT_EQ(t.runLines("killed"), FileLinesAsText(a.dir().read("StendZorva.tests")));
    EXPECT_EQ(t.serviceLines("killed"), FileLinesAsText(a.dir().read("StendZorva.service")));
    // A single row per file kind shows the restarts went on with the same journal, tests file and
    // service file rather than registering new ones.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journals"), 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_files"), 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.service_files"), 1);
    // No gap: each line begins where the one before it ends.
    for (const char* table : {"stendzorva.journal_lines", "stendzorva.test_runs", "stendzorva.service_log"})
        EXPECT_EQ(t.count(std::string("SELECT count(*) FROM (SELECT line_offset, lag(line_offset + line_length) OVER "
                                      "(ORDER BY line_offset) AS prev_end FROM ") +
                          table + ") s WHERE prev_end <> line_offset"),
                  0)
            << table;
    // `db status` must count the same runs and service lines as the files, with none refused.
    const CliRun status = Cli({"db", "status", "--json", "--db", QString::fromStdString(t.connInfo())});
    EXPECT_EQ(Json(status)[QStringLiteral("runs")].toInteger(), a.Runs());
    EXPECT_EQ(Json(status)[QStringLiteral("refusedRuns")].toInteger(), 0);
    EXPECT_EQ(Json(status)[QStringLiteral("serviceLines")].toInteger(), a.ServiceLines());
    EXPECT_EQ(Json(status)[QStringLiteral("refusedServiceLines")].toInteger(), 0);
}

// This runs the `db` subcommands against a backfilled file with one bad line. It covers status,
// backfill and backfill again, find, stats, and the exit codes for bad command lines.
TEST(RecordPrograms, DbCommands)
{
    TestDatabase t;
    TempDir dir;
    const QString db = QString::fromStdString(t.connInfo());
    // The middle line has the date 31 February, so it is refused. That makes 50 + 1 + 10 = 61
    // lines, which is what the first backfill must report as shipped, with 1 refused.
    std::string journal = JournalLines(0, 50) + toCp1251(QStringLiteral("31.02.2024;09:00:00;24-99999;Тестирование;5;OK;5;\r\n")) +
                          JournalLines(50, 10);
    dir.write("old.log", journal);
    const QString log = QString::fromStdString(dir.file("old.log"));

    CliRun r = Cli({"db", "status", "--json", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // This is a fresh database, and status works on it before any schema has been made.
    EXPECT_EQ(Json(r)[QStringLiteral("schemaVersion")].toInt(), 0);

    // The lines are recorded under the name given with `--stand-name`, which the find rows below
    // check.
    r = Cli({"db", "backfill", log, "--stand-name", "старый стенд", "--json", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(Json(r)[QStringLiteral("shipped")].toInt(), 61);
    EXPECT_EQ(Json(r)[QStringLiteral("refused")].toInt(), 1);
    // Again, and again after the file grew: only what is new.
    dir.write("old.log", journal += JournalLines(60, 5));
    r = Cli({"--db", db, "db", "backfill", log, "--stand-name", "старый стенд", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Only the 5 appended lines are shipped; the 61 already recorded are not sent again.
    EXPECT_EQ(Json(r)[QStringLiteral("shipped")].toInt(), 5);
    // The refused line is kept in `raw` as well. The record's lines equal all 66 file lines in
    // order.
    EXPECT_EQ(t.rawLines("старый стенд"), FileLinesAsRaw(journal));

    r = Cli({"db", "status", "--json", "--db", db});
    // There are 61 + 5 = 66 lines, one of them refused.
    EXPECT_EQ(Json(r)[QStringLiteral("lines")].toInt(), 66);
    EXPECT_EQ(Json(r)[QStringLiteral("refused")].toInt(), 1);

    struct Find {
        const char* serial;
        int rows;
        bool refused;
    };
    // `24-00007` is board 7 of `JournalLine`, `24-99999` is the refused line, and `24-77777`
    // appears nowhere. That last one gives exit 1 and an empty `rows` array.
    for (const Find& f : {Find{"24-00007", 1, false}, Find{"24-99999", 1, true}, Find{"24-77777", 0, false}}) {
        r = Cli({"db", "find", f.serial, "--json", "--db", db});
        EXPECT_EQ(r.status, f.rows ? 0 : 1) << f.serial;
        const QJsonArray rows = Json(r)[QStringLiteral("rows")].toArray();
        ASSERT_EQ(rows.size(), f.rows) << f.serial;
        if (f.rows) {
            const QJsonObject row = rows[0].toObject();
            EXPECT_EQ(row[QStringLiteral("stand")].toString(), QStringLiteral("старый стенд"));
            EXPECT_EQ(row[QStringLiteral("refused")].toBool(), f.refused);
            // The row's raw text must hold the serial that was searched for.
            EXPECT_TRUE(row[QStringLiteral("raw")].toString().contains(QString::fromLatin1(f.serial)));
        }
    }
    // Text output names the refused line too.
    r = Cli({"db", "find", "24-99999", "--db", db});
    // The text form is checked separately from JSON.
    EXPECT_TRUE(r.out.contains(QStringLiteral("refused"))) << r.out.toStdString();

    // Lines 0..65 of JournalLine: i % 3 == 1 is a test, OK unless i % 17 == 0.
    int passed = 0;
    // Boards 0 to 64 are counted. `i % 3 == 1` gives 1, 4, …, 64, which is 22 tests. Only 34 of
    // these also has `i % 17 == 0`, so 21 passed.
    for (int i = 0; i < 65; ++i)
        passed += i % 3 == 1 && i % 17 != 0;
    // Every `JournalLine` falls on 2024-03-01 from 08:00, so `--since 2024-03-01` takes them all.
    // The refused line is counted in the totals too.
    r = Cli({"db", "stats", "--since", "2024-03-01", "--json", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(Json(r)[QStringLiteral("total")].toObject()[QStringLiteral("passed")].toInt(), passed);
    EXPECT_EQ(Json(r)[QStringLiteral("total")].toObject()[QStringLiteral("refused")].toInt(), 1);
    // `JournalLine` writes stand 5 by default, so filtering on stand 6 finds no passed test.
    r = Cli({"db", "stats", "--since", "2024-03-01", "--stand", "6", "--json", "--db", db});
    EXPECT_EQ(Json(r)[QStringLiteral("total")].toObject()[QStringLiteral("passed")].toInt(), 0);

    struct Usage {
        QStringList args;
        int status;
    };
    // Exit 2 covers command-line errors: no subcommand, stats without `--since`, an unparsable
    // date, and find without a serial. Exit 1 covers failures at run time: a missing file, or a
    // server at port 1 that the 2 s connect timeout gives up on.
    const Usage usage[] = {
        {{"db", "--db", db}, 2},
        {{"db", "stats", "--db", db}, 2},
        {{"db", "stats", "--since", "yesterday-ish", "--db", db}, 2},
        {{"db", "find", "--db", db}, 2},
        {{"db", "backfill", QString::fromStdString(dir.file("missing.log")), "--db", db}, 1},
        {{"db", "status", "--db", "host=127.0.0.1 port=1 connect_timeout=2"}, 1},
    };
    // Each failing case must also say something on standard error.
    for (const Usage& u : usage) {
        r = Cli(u.args);
        EXPECT_EQ(r.status, u.status) << u.args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << u.args.join(' ').toStdString();
    }
}

// db tests and db failures over the fixed runs of TestRunRows.h, in text and
// JSON, and what they say to a bad command line.
TEST(RecordPrograms, DbTestsAndFailures)
{
    // The expected runs, texts and shares below depend on the rows `InsertFixture` writes.
    TestDatabase t;
    InsertFixture(t);
    const QString db = QString::fromStdString(t.connInfo());

    CliRun r = Cli({"db", "tests", "24-00100", "--json", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray runs = Json(r)[QStringLiteral("runs")].toArray();
    // The fixture holds three runs of board `24-00100`. The order, stand, failed function and
    // refusal checked below are those of its rows.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].toObject()[QStringLiteral("stand")].toString(), QStringLiteral("B"));
    EXPECT_EQ(runs[1].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("not_passed"));
    EXPECT_EQ(runs[1].toObject()[QStringLiteral("failed")].toArray()[0].toString(), QStringLiteral("Батарея"));
    EXPECT_TRUE(runs[2].toObject()[QStringLiteral("refused")].toBool());
    r = Cli({"db", "tests", "24-00100", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("01.03.2024 08:02:00  not passed")) &&
                r.out.contains(QStringLiteral("failed: Батарея")) && r.out.contains(QStringLiteral("[refused]")))
        << r.out.toStdString();
    // A serial with no runs gives exit 1.
    EXPECT_EQ(Cli({"db", "tests", "24-77777", "--db", db}).status, 1);

    struct Failures {
        QStringList args;
        long long failed, runs;
        QStringList texts;  // in order
        QList<double> cumulative;
    };
    // The figures show that `cumulative` is a share of failed runs, not a sum of item shares. In
    // the second case "Давление" adds 25% while the total stays at 0.75, and in the stand 6 case
    // "Клапан" alone already reaches 1.0.
    const Failures failures[] = {
        {{"--since", "2024-03-01 08:00", "--until", "2024-03-01 20:00"}, 4, 11, {"Герметичность", "этап 3"}, {0.75, 1.0}},
        {{"--since", "2024-03-01 08:00", "--until", "2024-03-01 20:00", "--by", "function"},
         4, 11, {"Батарея", "Клапан", "Давление"}, {0.5, 0.75, 0.75}},
        {{"--since", "2024-03-01", "--stand", "6", "--by", "function"}, 2, 4, {"Клапан", "Батарея", "Давление"},
         {1.0, 1.0, 1.0}},
        {{"--since", "2024-03-01", "--stand", "A"}, 3, 7, {"Герметичность", "этап 1"}, {2.0 / 3, 1.0}},
        {{"--since", "2024-03-02"}, 0, 0, {}, {}},
    };
    for (const Failures& f : failures) {
        // The common arguments come first and each case's filters are appended after them.
        r = Cli(QStringList{"db", "failures", "--json", "--db", db} + f.args);
        ASSERT_EQ(r.status, 0) << f.args.join(' ').toStdString() << r.err.toStdString();
        const QJsonObject j = Json(r);
        EXPECT_EQ(j[QStringLiteral("failed")].toInt(), f.failed) << f.args.join(' ').toStdString();
        EXPECT_EQ(j[QStringLiteral("runs")].toInt(), f.runs) << f.args.join(' ').toStdString();
        const QJsonArray items = j[QStringLiteral("items")].toArray();
        ASSERT_EQ(items.size(), f.texts.size()) << f.args.join(' ').toStdString();
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].toObject()[QStringLiteral("text")].toString(), f.texts[i]) << i;
            // `EXPECT_DOUBLE_EQ` allows a few units of rounding, so 2.0/3 can match the tool's own
            // division.
            EXPECT_DOUBLE_EQ(items[i].toObject()[QStringLiteral("cumulative")].toDouble(), f.cumulative[i]) << i;
        }
    }
    r = Cli({"db", "failures", "--since", "2024-03-01 08:00", "--until", "2024-03-01 20:00", "--by", "function",
             "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // JSON reported 11 runs for this window, but the text counts 10 finished ones and names the
    // interrupted run separately.
    EXPECT_TRUE(r.out.contains(QStringLiteral("failed runs: 4 of 10 finished (1 interrupted, not counted)")))
        << r.out.toStdString();
    // The column widths are part of what is checked: count, share, cumulative share, then text.
    EXPECT_TRUE(r.out.contains(QStringLiteral("     1   25.0%   75.0%  Давление"))) << r.out.toStdString();

    struct Usage {
        QStringList args;
        int status;
    };
    // Each case has a bad or missing value: no `--since`, unparsable `--since` or `--until`, an
    // unknown `--by`, a stand number of 300, an empty `--stand=`, tests without a serial. The
    // unreachable server gives 1.
    const Usage usage[] = {
        {{"db", "failures", "--db", db}, 2},
        {{"db", "failures", "--since", "someday", "--db", db}, 2},
        {{"db", "failures", "--since", "8h", "--until", "later", "--db", db}, 2},
        {{"db", "failures", "--since", "8h", "--by", "lamp", "--db", db}, 2},
        {{"db", "failures", "--since", "8h", "--stand", "300", "--db", db}, 2},
        {{"db", "failures", "--since", "8h", "--stand=", "--db", db}, 2},
        {{"db", "tests", "--db", db}, 2},
        {{"db", "failures", "--since", "8h", "--db", "host=127.0.0.1 port=1 connect_timeout=2"}, 1},
    };
    for (const Usage& u : usage) {
        r = Cli(u.args);
        EXPECT_EQ(r.status, u.status) << u.args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << u.args.join(' ').toStdString();
    }
}

namespace {

// This hashes the file with the system's `sha256sum`, independently of the program's own hashing.
// The file is fed on standard input, and the text before the first space is kept as the digest. A
// timeout (30 s) or a non-zero exit returns a marker text, so the comparison fails visibly.
QString Sha256sumOf(const std::string& path)
{
    QProcess p;
    p.setStandardInputFile(QString::fromStdString(path));
    p.start(QStringLiteral("sha256sum"), {});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("(sha256sum failed)");
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

}  // namespace

// A firmware upload through stendzorva-cli leaves its line in the data
// folder; the stand's program ships it, and the stand's live row carries the
// file's and the image's SHA-256. db service-log shows it.
TEST(RecordPrograms, CommandLineUploadReachesTheRecordAndTheLiveRow)
{
    TestDatabase t;
    Stand a(t.connInfo(), "Участок 7", 11);
    TempDir files;
    // The firmware body is 3000 identical bytes.
    files.write("fw.bin", std::string(3000, '\x3C'));
    // The name has Cyrillic letters and a space, so the file name must survive shell quoting,
    // upload, shipping and output.
    const std::string hex = files.file("прошивка 7.hex");
    // The binary is converted to Intel hex at offset 16, and then `sed` adds a CR before each line
    // end. Status 0 requires both commands to succeed, because they are joined by `&&`.
    ASSERT_EQ(std::system(("/usr/bin/srec_cat '" + files.file("fw.bin") + "' -binary -offset 16 -o '" + hex +
                           "' -intel >/dev/null 2>&1 && sed -i 's/$/\\r/' '" + hex + "'")
                              .c_str()),
              0);
    // The upload writes its service log line into the stand's data folder before the stand program
    // starts.
    const CliRun upload =
        Cli({"upload", QString::fromStdString(hex), "--data-dir", QString::fromStdString(a.dir().path())});
    ASSERT_EQ(upload.status, 0) << upload.err.toStdString();
    ServiceLogEntry logged;
    // The logged line supplies the image hash and the OS user that the record is expected to
    // carry.
    ASSERT_TRUE(parseServiceLogLine(a.dir().read("StendZorva.service"), logged));

    a.Start();
    // The service_log row is joined with the stand's live row. Columns 0 to 3 come from the log
    // line and 4 to 7 from the live row.
    auto row = [&] {
        return t.query("SELECT s.file_sha256, s.image_sha256, s.file_name, s.result, st.firmware_file_sha256, "
                       "st.firmware_image_sha256, st.firmware_file_name, st.firmware_uploaded_by "
                       "FROM stendzorva.service_log s JOIN stendzorva.stands st USING (stand_name)");
    };
    // The wait ends once column 5, the live row's image hash, is filled in.
    ASSERT_TRUE(WaitUntil([&] { return !row().text(0, 5).empty(); }, 60000));
    a.StopStand();
    EXPECT_EQ(a.Terminate(), 0);
    const PgResult r = row();
    // There must be exactly one row, for the one logged action of the one stand.
    ASSERT_EQ(r.rows.size(), 1u);
    // Both the log row and the live row must carry the file's digest as `sha256sum` computes it.
    const std::string sum = Sha256sumOf(hex).toStdString();
    EXPECT_EQ(r.text(0, 0), sum);
    EXPECT_EQ(r.text(0, 1), logged.imageSha256.toStdString());
    EXPECT_EQ(r.text(0, 2), "прошивка 7.hex");
    EXPECT_EQ(r.text(0, 3), "ok");
    EXPECT_EQ(r.text(0, 4), sum);
    EXPECT_EQ(r.text(0, 5), logged.imageSha256.toStdString());
    EXPECT_EQ(r.text(0, 6), "прошивка 7.hex");
    EXPECT_EQ(r.text(0, 7), logged.osUser.toStdString());

    const QString db = QString::fromStdString(t.connInfo());
    CliRun log = Cli({"db", "service-log", "--stand", "Участок 7", "--json", "--db", db});
    ASSERT_EQ(log.status, 0) << log.err.toStdString();
    const QJsonArray actions = Json(log)[QStringLiteral("actions")].toArray();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].toObject()[QStringLiteral("action")].toString(), QStringLiteral("firmware_upload"));
    EXPECT_EQ(actions[0].toObject()[QStringLiteral("fileSha256")].toString().toStdString(), sum);
    // Filtering on another stand must show no upload.
    EXPECT_EQ(Cli({"db", "service-log", "--stand", "Участок 8", "--json", "--db", db})
                  .out.count(QStringLiteral("firmware_upload")),
              0);
    // The upload was made during this test, so `--since 1d` includes it.
    log = Cli({"db", "service-log", "--since", "1d", "--db", db});
    ASSERT_EQ(log.status, 0) << log.err.toStdString();
    EXPECT_TRUE(log.out.contains(QStringLiteral("Участок 7")) && log.out.contains(QStringLiteral("firmware_upload")) &&
                log.out.contains(QString::fromStdString(sum.substr(0, 16))))
        << log.out.toStdString();
    const CliRun stands = Cli({"db", "stands", "--json", "--db", db});
    // Element 0 is the only stand in this database.
    EXPECT_EQ(Json(stands)[QStringLiteral("stands")].toArray()[0].toObject()[QStringLiteral("imageSha256")].toString(),
              logged.imageSha256);

    struct Usage {
        QStringList args;
        int status;
    };
    // Each case gives exit 2, including an extra positional argument; the unreachable server gives
    // exit 1.
    const Usage usage[] = {
        {{"db", "service-log", "--since", "someday", "--db", db}, 2},
        {{"db", "service-log", "--until", "later", "--db", db}, 2},
        {{"db", "service-log", "--stand", "300", "--db", db}, 2},
        {{"db", "service-log", "--stand=", "--db", db}, 2},
        {{"db", "service-log", "extra", "--db", db}, 2},
        {{"db", "service-log", "--db", "host=127.0.0.1 port=1 connect_timeout=2"}, 1},
    };
    for (const Usage& u : usage) {
        const CliRun r = Cli(u.args);
        EXPECT_EQ(r.status, u.status) << u.args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << u.args.join(' ').toStdString();
    }
}

// A hostile name in a service log comes out of db service-log as one line
// that tells the terminal nothing, and unchanged in JSON.
TEST(RecordPrograms, DbServiceLogPrintsHostileNamesEscaped)
{
    // No program runs here. The schema is made directly and one line is shipped with `shipBatch`.
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    ServiceLogEntry e = ServiceEntryOf(0);
    // The person holds a newline, an escape sequence, a bell, markup and both kinds of quote.
    e.person = QStringLiteral("evil\nperson\x1b[2J\a <script>\"'");
    // This is a 10000-character file name ending in CR LF.
    e.file.name = QString(10000, QLatin1Char('x')) + QStringLiteral("\r\n.hex");
    const std::string line = serviceLogLine(e);
    JournalLineBatch chunk;
    chunk.bytes = line;
    // `ends` lists where each line ends; the whole serialized entry is one line here.
    chunk.ends = {static_cast<uint32_t>(line.size())};
    // The stand name itself contains a newline.
    ASSERT_EQ(shipBatch(t.db(), ShipTarget{"evil\nstand", "pc", "f1"}, 0, chunk, serviceLogLineKind()).outcome,
              ShipResult::Shipped);
    const QString db = QString::fromStdString(t.connInfo());
    const CliRun text = Cli({"db", "service-log", "--db", db});
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    // The entry comes out as a single newline-terminated line, so every embedded newline and CR LF
    // must have been escaped.
    EXPECT_EQ(text.out.count(QLatin1Char('\n')), 1) << text.out.toStdString();
    EXPECT_FALSE(text.out.contains(QChar(0x1b)));
    EXPECT_FALSE(text.out.contains(QLatin1Char('\a')));
    EXPECT_TRUE(text.out.contains(QStringLiteral("evil\\nperson\\u001b[2J\\u0007 <script>\"'"))) << text.out.toStdString();
    const CliRun json = Cli({"db", "service-log", "--json", "--db", db});
    // In JSON the person, file and stand must come back exactly as stored.
    const QJsonObject a = Json(json)[QStringLiteral("actions")].toArray()[0].toObject();
    EXPECT_EQ(a[QStringLiteral("person")].toString(), e.person);
    EXPECT_EQ(a[QStringLiteral("file")].toString(), e.file.name);
    EXPECT_EQ(a[QStringLiteral("stand")].toString(), QStringLiteral("evil\nstand"));
}
