// A plant's record for measuring: 200 stands' journals, their test runs and
// service logs, shipped through the real schema with the program's own
// batches (COPY, exactly-once check, counters), day by day as the stands would
// ship them, and the 200 live rows. Prints the load rate and the bytes each
// relation takes per journal line (heap, each index, TOAST), and the plans of
// the queries the record's README shows.
//
// The cluster is its own, persistent and throw-away, in FOLDER (initdb and
// pg_ctl on port 5499, never the machine's cluster): loading again adds
// another LINES to what is there. Not run in CI.
//
//   plant_record_load FOLDER [LINES]      (LINES: 10,000,000 by default)
//   remove it with: pg_ctl -D FOLDER/data stop; rm -rf FOLDER
#include "BenchSupport.h"
#include "core/journal/Journal.h"
#include "core/service/ServiceLog.h"
#include "core/testrun/TestRun.h"
#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "record/ServiceLogShipping.h"
#include "record/TestRunShipping.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStands = 200;
constexpr int kPort = 5499;
// About 400,000 lines a shift's day of 200 stands: half a billion in five years.
constexpr int kLinesPerStandDay = 1375;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString PgBin(const QString& tool)
{
    // Takes the highest-numbered version folder under the system PostgreSQL library directory;
    // sorting by toInt puts "16" after "9", which a plain name sort would not, and a non-numeric
    // name counts as 0. With no folder at all, the bare tool name is returned and left to PATH.
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return versions.isEmpty() ? tool : lib.filePath(versions.last() + QStringLiteral("/bin/") + tool);
}

// As the cluster's owner: root may not run the server.
bool Run(const QString& tool, const QStringList& args)
{
    QProcess p;
    // The tools' own output goes straight to this program's terminal, so initdb and pg_ctl
    // messages show as they run.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    if (::geteuid() == 0)
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                                                       PgBin(tool)} + args);
    else
        p.start(PgBin(tool), args);
    // Succeeds only when the tool finishes within ten minutes, exits normally and returns 0; a
    // timeout, crash or non-zero code all give false.
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool StartCluster(const QString& folder)
{
    const QString data = folder + QStringLiteral("/data");
    // initdb runs only when the data folder has no PG_VERSION yet, so a second load reuses the
    // cluster and its contents.
    if (!QFileInfo::exists(data + QStringLiteral("/PG_VERSION"))) {
        QDir().mkpath(folder);
        // Under root, the folder is handed to the postgres user first, because initdb then runs as
        // that user through runuser and must be able to write there.
        if (::geteuid() == 0)
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), folder});
        if (!Run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                             QStringLiteral("-A"), QStringLiteral("trust")}))
            return false;
    }
    // If a server already answers on the folder's socket within two seconds, it is used as it is
    // and pg_ctl is not called again.
    PgConnection probe;
    if (probe.connect("host=" + folder.toStdString() + " port=" + std::to_string(kPort) + " user=postgres dbname=postgres",
                      2000))
        return true;
    // listen_addresses is empty, so the server takes no TCP connections and listens only on a Unix
    // socket in FOLDER (-k). That is why the connection strings pass the absolute folder as host.
    // -w makes pg_ctl wait until the server accepts connections.
    return Run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-l"), folder + QStringLiteral("/server.log"),
                QStringLiteral("-o"),
                QStringLiteral("-p %1 -k %2 -c listen_addresses='' -c shared_buffers=256MB -c max_wal_size=4GB "
                               "-c checkpoint_timeout=30min -c synchronous_commit=off")
                    .arg(kPort)
                    .arg(folder),
                QStringLiteral("start")});
}

const QString kActions[] = {QStringLiteral("Программирование"), QStringLiteral("Повтор програм."),
                            QStringLiteral("Тестирование")};

// One stand's day: boards programmed (one in twenty fails and is programmed
// again), then tested (one in ten fails); one board in twenty-five comes from
// the neighbouring stand, as boards moved between stands do.
struct StandDay {
    // Each string holds whole newline-ended lines ready for shipping; the counts match the lines
    // in each string.
    std::string journal, runs, service;
    int lines = 0, runCount = 0, serviceCount = 0;
};

StandDay MakeDay(int stand, int day, long long& board, std::mt19937& rng)
{
    StandDay out;
    const QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addDays(day);
    // 86400 / 1375 = 62 seconds between lines. The last line starts at most 1374 * 62 + 19 = 85207
    // s, so every line stays inside its day.
    const int step = 86400 / kLinesPerStandDay;
    // "YY-NNNNN", as the stands write them.
    auto serialOf = [](long long b) {
        // Worked example: board 3000123 gives (30 % 75) + 25 = 55 and 00123, so "55-00123".
        return QStringLiteral("%1-%2").arg(25 + (b / 100000) % 75).arg(b % 100000, 5, 10, QLatin1Char('0'));
    };
    long long current = board;
    int sinceBoard = 0;
    for (int i = 0; i < kLinesPerStandDay; ++i) {
        const QDateTime when = start.addSecs(static_cast<long long>(i) * step + static_cast<int>(rng() % 20));
        // A value from 80 to 979 for the entry's unsigned field.
        const unsigned ua = 80 + rng() % 900;
        const int roll = static_cast<int>(rng() % 100);
        QString action;
        QString result = QStringLiteral("OK");
        // sinceBoard drives a small cycle. At 0 a board is programmed with kActions[0], and on a
        // roll below 5 it gets an error result and moves to 1. At 1 it is programmed again with
        // kActions[1]. At 2 it is tested with kActions[2]. So each board takes two or three lines.
        if (sinceBoard == 0) {
            action = kActions[0];
            if (roll < 5)
                result = QStringLiteral("Ошибка %1").arg(1 + roll % 4);
            sinceBoard = roll < 5 ? 1 : 2;
        } else if (sinceBoard == 1) {
            action = kActions[1];
            sinceBoard = 2;
        } else {
            action = kActions[2];
            if (roll < 10)
                result = QStringLiteral("Ошибка %1").arg(10 + roll % 5);
            sinceBoard = 0;
        }
        // A roll of 99 labels this one line with a board 137 numbers ahead, without moving
        // current.
        const long long b = roll == 99 ? current + 137 : current;  // a neighbour's board
        out.journal += journalLineBytes(makeJournalEntry(when, DateTimeSeparators{}, serialOf(b), action, ua, result,
                                                         static_cast<unsigned>(stand)));
        ++out.lines;
        // Only test lines produce a test run, so runCount equals the number of kActions[2] lines.
        // Its time is the line's wall time read at UTC+3, moved 40 s earlier. The last argument is
        // 14 on a pass and 2 + roll % 11 on a failure, which is 2 to 11 because failing rolls are
        // below 10.
        if (action == kActions[2]) {
            const bool passed = result == QStringLiteral("OK");
            out.runs += bench::benchRunLine(stand, QStringLiteral("Участок %1").arg(stand), serialOf(b),
                                            QDateTime(when.date(), when.time(), Qt::OffsetFromUTC, 3 * 3600).addSecs(-40),
                                            passed, passed ? 14 : 2 + roll % 11);
            ++out.runCount;
        }
        // The board number advances only after its test line. At most 687 boards finish in 1375
        // lines, which keeps a day's numbers below the 700 per day that main adds on resume.
        if (sinceBoard == 0)
            ++current;
    }
    // Written back so the stand's next day continues from the next unused board.
    board = current;
    // A few service actions a day: sign-in's compare, now and then an upload.
    for (int k = 0; k < 4; ++k) {
        ServiceLogEntry e;
        e.time = QDateTime(start.date(), QTime(6 + k * 4, 0), Qt::OffsetFromUTC, 3 * 3600);
        e.host = QStringLiteral("pc-%1").arg(stand);
        e.osUser = QStringLiteral("operator");
        e.person = QStringLiteral("Иванов И. %1").arg(stand % 7);
        e.signIn = QStringLiteral("users");
        e.standNumber = stand;
        // Entries fall at 06:00, 10:00, 14:00 and 18:00. On every tenth day the first one is an
        // upload with result "ok"; all others are compares with result "match".
        e.action = k == 0 && day % 10 == 0 ? ServiceAction::FirmwareUpload : ServiceAction::FirmwareCompare;
        e.result = e.action == ServiceAction::FirmwareUpload ? QStringLiteral("ok") : QStringLiteral("match");
        // The file name changes every 30 days. The digest fields are 64-character hex strings
        // built from 32 repeated bytes.
        e.file = {QStringLiteral("fw_%1.hex").arg(day / 30), 4000, QString::fromLatin1(QByteArray(32, 'a').toHex())};
        e.imageSha256 = QString::fromLatin1(QByteArray(32, 'A').toHex());
        e.length = 4000;
        e.blocks = 126;
        out.service += serviceLogLine(e);
        ++out.serviceCount;
    }
    return out;
}

JournalLineBatch Batch(const std::string& bytes)
{
    JournalLineBatch c;
    c.bytes = bytes;
    // Records one end offset per newline, each one past the '\n'. For "a\nbc\n" the ends are {2,
    // 5}. Text after the last newline gets no end.
    for (size_t at = 0, nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        c.ends.push_back(static_cast<uint32_t>(nl + 1));
    return c;
}

// One stand's three files: where each is in the record.
struct StandFiles {
    ShipTarget journal, tests, service;
    // Next byte offset of each file in the record, taken from the database at start and advanced
    // after each shipped batch.
    int64_t journalAt = 0, testsAt = 0, serviceAt = 0;
    long long board = 0;
};

bool Ship(PgConnection& db, const ShipTarget& target, int64_t& at, const std::string& bytes, const LineKind& kind,
          double& seconds)
{
    // Only the shipBatch call is timed, so the rates printed later leave out line generation and
    // printing.
    const auto start = Clock::now();
    const ShipResult r = shipBatch(db, target, at, Batch(bytes), kind);
    seconds += Since(start);
    if (r.outcome != ShipResult::Shipped) {
        std::fprintf(stderr, "ship %s: %s\n", target.standName.c_str(), r.error.c_str());
        return false;
    }
    // The offset moves only on success; on failure main stops the whole load.
    at = r.next;
    return true;
}

void PrintRows(PgConnection& db, const std::string& sql)
{
    // Ten-minute limit per query. A failing query prints its error in brackets instead of rows.
    const PgResult r = db.exec(sql, {}, 600000);
    if (!r.ok) {
        std::printf("  (%s)\n", r.error.c_str());
        return;
    }
    for (size_t i = 0; i < r.rows.size(); ++i) {
        std::string line;
        for (size_t c = 0; c < r.rows[i].size(); ++c)
            line += (c ? "  " : "") + r.text(i, c);
        std::printf("  %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "use: plant_record_load FOLDER [LINES]\n");
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    // A non-numeric LINES gives 0 from atoll, so the generation loop does not run.
    const long long lines = argc > 2 ? std::atoll(argv[2]) : 10000000LL;
    if (!StartCluster(folder)) {
        std::fprintf(stderr, "cannot start a cluster in %s\n", qPrintable(folder));
        return 1;
    }
    const std::string conn = "host=" + folder.toStdString() + " port=" + std::to_string(kPort) + " user=postgres";
    {
        PgConnection admin;
        if (!admin.connect(conn + " dbname=postgres", 10000))
            return std::fprintf(stderr, "%s\n", admin.error().c_str()), 1;
        // The result is not checked: on a later run the database already exists, this fails, and
        // the load goes on in it.
        admin.exec("CREATE DATABASE plant ENCODING 'UTF8' TEMPLATE template0");
    }
    PgConnection db;
    std::string why;
    if (!db.connect(conn + " dbname=plant", 10000) || !ensureRecordSchema(db, &why))
        return std::fprintf(stderr, "%s %s\n", db.error().c_str(), why.c_str()), 1;

    // Where an earlier load ended: it goes on from there.
    std::vector<StandFiles> stands(kStands);
    int firstDay = 0;
    {
        // On an empty table coalesce gives 0. Otherwise it gives the day index after the latest
        // stored line, e.g. a last line on day 36 gives 37.
        const PgResult r = db.exec("SELECT coalesce(max(event_time)::date - '2025-01-01'::date + 1, 0) "
                                   "FROM stendzorva.journal_entries");
        firstDay = r.ok ? std::atoi(r.text(0, 0).c_str()) : 0;
    }
    for (int s = 0; s < kStands; ++s) {
        StandFiles& f = stands[static_cast<size_t>(s)];
        // Stand names, hosts and file names are numbered from 1, while the vector index s starts
        // at 0.
        const std::string name = "Участок " + std::to_string(s + 1);
        const std::string host = "pc-" + std::to_string(s + 1);
        f.journal = {name, host, "journal-" + std::to_string(s + 1)};
        f.tests = {name, host, "tests-" + std::to_string(s + 1)};
        f.service = {name, host, "service-" + std::to_string(s + 1)};
        // A file the record has never seen starts at offset 0.
        f.journalAt = databaseNextOffset(db, f.journal).value_or(0);
        f.testsAt = databaseNextOffset(db, f.tests, nullptr, testRunLineKind()).value_or(0);
        f.serviceAt = databaseNextOffset(db, f.service, nullptr, serviceLogLineKind()).value_or(0);
        // Stands are 3,000,000 board numbers apart. Adding 700 per elapsed day starts a resumed
        // load above any board an earlier run could have reached on those days.
        f.board = static_cast<long long>(s) * 3000000 + firstDay * 700LL;
    }

    // The seed depends on the resume day, so a resumed load does not replay the first run's random
    // sequence.
    std::mt19937 rng(1234 + firstDay);
    long long loaded = 0, runs = 0, service = 0;
    double journalSeconds = 0, runSeconds = 0, serviceSeconds = 0;
    const auto start = Clock::now();
    for (int day = firstDay; loaded < lines; ++day) {
        // The line limit is checked only between stands. Each stand ships a whole day, so the
        // total can pass LINES by up to 1374 lines. The default of 10,000,000 at 275,000 lines a
        // day ends partway through the 37th day.
        for (int s = 0; s < kStands && loaded < lines; ++s) {
            StandFiles& f = stands[static_cast<size_t>(s)];
            const StandDay d = MakeDay(s + 1, day, f.board, rng);
            // The three files are shipped in order: journal, then test runs, then service. Any
            // failure ends the program with 1, after the failing target has already been printed.
            if (!Ship(db, f.journal, f.journalAt, d.journal, journalLineKind(), journalSeconds) ||
                !Ship(db, f.tests, f.testsAt, d.runs, testRunLineKind(), runSeconds) ||
                !Ship(db, f.service, f.serviceAt, d.service, serviceLogLineKind(), serviceSeconds))
                return 1;
            loaded += d.lines;
            runs += d.runCount;
            service += d.serviceCount;
        }
        // \r rewrites the same terminal line each day. The rate counts only time spent inside
        // journal shipping.
        std::fprintf(stderr, "\rday %d: %lld lines, %.0f lines/s", day + 1, loaded, loaded / journalSeconds);
    }
    std::fprintf(stderr, "\n");
    std::printf("loaded %lld journal lines, %lld test runs, %lld service lines in %.0f s\n", loaded, runs, service,
                Since(start));
    std::printf("journal: %.0f lines/s (shipping, counted in its batches alone); runs: %.0f/s; service: %.0f/s\n",
                loaded / journalSeconds, runs / runSeconds, service / serviceSeconds);

    // The upsert keeps exactly one row per stand name; a rerun only refreshes updated.
    for (int s = 0; s < kStands; ++s)
        db.exec("INSERT INTO stendzorva.stands (stand_name, host, stand_number, port_state, stand_state, last_poll, "
                "updated) VALUES ($1, $2, $3, 'COM1: OK', 'OK', now(), now()) ON CONFLICT (stand_name) DO UPDATE "
                "SET updated = now()",
                {"Участок " + std::to_string(s + 1), "pc-" + std::to_string(s + 1), std::to_string(s + 1)});
    // Run before measuring, with a one-hour limit, so sizes and plans reflect vacuumed tables and
    // fresh statistics.
    db.exec("VACUUM ANALYZE", {}, 3600000);

    // Counts the whole record, earlier loads included, so the per-line sizes below divide by every
    // stored line.
    const PgResult total = db.exec("SELECT sum(lines), (SELECT count(*) FROM stendzorva.test_runs), "
                                   "(SELECT count(*) FROM stendzorva.service_log) FROM stendzorva.journals");
    const double all = std::atof(total.text(0, 0).c_str());
    std::printf("\nrecord now: %s journal lines, %s test runs, %s service lines\n", total.text(0, 0).c_str(),
                total.text(0, 1).c_str(), total.text(0, 2).c_str());
    std::printf("\nbytes per journal line, by relation (all the months' partitions summed):\n");
    // Falls back to 1 when the record is empty, so the divisions below never divide by zero.
    const std::string perLine = std::to_string(all > 0 ? all : 1);
    // The partitions of journal_entries are summed. Heap is table size minus its TOAST relation.
    // Partition indexes are grouped by the parent index they are attached to, and indexes without
    // a parent share one label. The three companion tables are divided by journal lines too. TOTAL
    // adds everything.
    PrintRows(db,
              "WITH parts AS (SELECT inhrelid AS oid FROM pg_inherits WHERE inhparent = 'stendzorva.journal_entries'::regclass) "
              "SELECT 'journal_entries heap', round(sum(pg_table_size(oid) - coalesce(pg_total_relation_size("
              "(SELECT reltoastrelid FROM pg_class c WHERE c.oid = parts.oid)), 0)) / " + perLine + ", 1) FROM parts "
              "UNION ALL SELECT 'journal_entries toast', round(sum(coalesce(pg_total_relation_size("
              "(SELECT reltoastrelid FROM pg_class c WHERE c.oid = parts.oid)), 0)) / " + perLine + ", 1) FROM parts "
              "UNION ALL SELECT 'index ' || coalesce(pc.relname, 'unique (journal_seq, line_offset) per month'), "
              "round(sum(pg_relation_size(i.indexrelid)) / " + perLine + ", 1) "
              "FROM parts JOIN pg_index i ON i.indrelid = parts.oid "
              "LEFT JOIN pg_inherits ih ON ih.inhrelid = i.indexrelid LEFT JOIN pg_class pc ON pc.oid = ih.inhparent "
              "GROUP BY pc.relname "
              "UNION ALL SELECT t, round(pg_total_relation_size(('stendzorva.' || t)::regclass) / " + perLine + ", 2) "
              "FROM unnest(ARRAY['journals', 'journal_words', 'journal_refused']) t "
              "UNION ALL SELECT 'TOTAL', round((sum(pg_total_relation_size(oid)) + pg_total_relation_size('stendzorva.journals') "
              "+ pg_total_relation_size('stendzorva.journal_words') + pg_total_relation_size('stendzorva.journal_refused')) / "
              + perLine + ", 1) FROM parts");
    std::printf("\nbytes per row of the runs and the service log:\n");
    for (const char* table : {"test_runs", "service_log"}) {
        const std::string t = std::string("stendzorva.") + table;
        // greatest(count, 1) keeps an empty table from dividing by zero. The heap and TOAST
        // figures are per row of that table.
        PrintRows(db, "SELECT '" + std::string(table) + " heap', round(pg_relation_size('" + t +
                          "') / greatest(count(*), 1)::numeric, 1), 'toast', "
                          "round(coalesce(pg_total_relation_size((SELECT reltoastrelid FROM pg_class WHERE oid = '" + t +
                          "'::regclass)), 0) / greatest(count(*), 1)::numeric, 1) FROM " + t);
        PrintRows(db, "SELECT '  index ' || c.relname, round(pg_relation_size(c.oid) / greatest((SELECT count(*) FROM " + t +
                          "), 1)::numeric, 1) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                          "WHERE i.indrelid = '" + t + "'::regclass ORDER BY 1");
    }
    std::printf("\ndatabase: %s\n", db.exec("SELECT pg_size_pretty(pg_database_size('plant'))").text(0, 0).c_str());

    // Takes whichever row the server returns at offset 1000 (there is no ORDER BY) as a real
    // serial to search for.
    const std::string serial = db.exec("SELECT serial FROM stendzorva.journal_entries LIMIT 1 OFFSET 1000").text(0, 0);
    std::printf("\nEXPLAIN ANALYZE of db find %s:\n", serial.c_str());
    // The serial is placed straight into the SQL text. It matches either a line's serial column
    // or, for refused lines, anywhere in the raw text.
    PrintRows(db, "EXPLAIN (ANALYZE, COSTS OFF, SUMMARY ON) SELECT l.stand_name, l.raw FROM stendzorva.journal_lines l "
                  "LEFT JOIN stendzorva.journals j USING (stand_name, journal_id) WHERE l.serial = '" + serial +
                  "' OR (l.refused AND strpos(l.raw, '" + serial + "') > 0) "
                  "ORDER BY l.event_time NULLS LAST, l.stand_name, j.seq, l.line_offset LIMIT 100000");
    std::printf("\nEXPLAIN ANALYZE of db status (the journal's part):\n");
    PrintRows(db, "EXPLAIN (ANALYZE, COSTS OFF, SUMMARY ON) SELECT coalesce(sum(lines), 0), coalesce(sum(refused), 0), "
                  "(SELECT count(*) FROM stendzorva.stands), count(*) FROM stendzorva.journals");
    std::printf("\nEXPLAIN ANALYZE of a day's lines counted through the view:\n");
    // Counts the whole day before the latest stored day, through the journal_lines view.
    PrintRows(db, "EXPLAIN (ANALYZE, COSTS OFF, SUMMARY ON) SELECT count(*) FROM stendzorva.journal_lines "
                  "WHERE event_time >= (SELECT max(event_time)::date - 1 FROM stendzorva.journal_entries) "
                  "AND event_time < (SELECT max(event_time)::date FROM stendzorva.journal_entries)");
    // Only prints the removal command; the server keeps running after the program exits.
    std::printf("\nremove the cluster: pg_ctl -D %s/data stop && rm -rf %s\n", qPrintable(folder), qPrintable(folder));
    return 0;
}
