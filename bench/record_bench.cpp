// The record's backfill against PostgreSQL's own COPY: a generated journal
// (1,000,000 lines by default) and a generated tests file (a run for every
// fifth line) shipped the way the program ships them (read in batches from
// the file, each line turned into a row, one transaction per batch with its
// exactly-once check), and the same rows, already made, sent with one COPY
// into the same empty table. Several runs, best and median; goal: the
// backfill at most 3 times the COPY's time, for either file. The program
// runs itself under pg_virtualenv (a throw-away cluster in a temporary
// folder).
//
//   record_bench [LINES] [RUNS]
#include "BenchSupport.h"
#include "core/journal/Journal.h"
#include "core/testrun/TestRun.h"
#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "record/TestRunShipping.h"
#include "support/PgVirtualenv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Both files are judged against this: the median backfill time divided by the median COPY time
// must not exceed 3.0.
constexpr double kGoal = 3.0;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Line(int i)
{
    static const QString actions[] = {QStringLiteral("Программирование"), QStringLiteral("Тестирование"),
                                      QStringLiteral("Повтор програм.")};
    const QDateTime when = QDateTime(QDate(2023, 1, 1), QTime(8, 0)).addSecs(i * 30L);
    return journalLineBytes(makeJournalEntry(when, DateTimeSeparators{},
                                             QStringLiteral("%1-%2").arg(23 + i / 65536).arg(i % 65536, 5, 10, QLatin1Char('0')),
                                             actions[i % 3], 100 + static_cast<unsigned>(i % 9000),
                                             i % 23 == 0 ? QStringLiteral("Ошибка 3") : QStringLiteral("OK"), 5));
}

// A board's run as the stand's program writes it: every fourth not passed.
std::string RunLine(int i)
{
    // Runs with i%4 == 3 fail, so runs 3, 7, 11, … are not passed.
    const bool passed = i % 4 != 3;
    // Runs are 40 s apart, at UTC+3. A passed run carries 14; a failed one carries 2 + i%11, so 2
    // to 12.
    return bench::benchRunLine(5, QStringLiteral("Участок 2, стенд 5"),
                               QStringLiteral("%1-%2").arg(23 + i / 65536).arg(i % 65536, 5, 10, QLatin1Char('0')),
                               QDateTime(QDate(2023, 1, 1), QTime(8, 0), Qt::OffsetFromUTC, 3 * 3600).addSecs(i * 40L),
                               passed, passed ? 14 : 2 + i % 11);
}

// The DROP's result is not checked, so a missing database does not stop it. Only the CREATE, the
// connect and the schema setup decide the outcome.
bool FreshDatabase(const std::string& name, PgConnection& db)
{
    PgConnection admin;
    if (!admin.connect("dbname=postgres", 10000))
        return false;
    admin.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    if (!admin.exec("CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0").ok)
        return false;
    return db.connect("dbname=" + name, 10000) && ensureRecordSchema(db);
}

// For an even count this takes the upper middle: of four times it returns the third smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    // Both rates are in rows per second; the ratio is a ratio of times.
    double bestBackfill = 0, medianBackfill = 0, ratioMedian = 0;
};

// One file of lines written by line(i), shipped and copied runs times.
bool Measure(const char* what, const LineKind& kind, const std::string& path, int lines, int runs,
             std::string (*line)(int), Figures& f)
{
    {
        // The stream is scoped so that it is flushed and closed before the file is opened for
        // reading below.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < lines; ++i)
            out << line(i);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    const int64_t size = st.st_size;
    // The target's journal id comes from the file's first line, as it would for the shipper.
    const std::string head = firstJournalLine(fd, size);
    const ShipTarget target{"bench", "pc", journalIdOf(head)};

    // The rows the backfill would send, made before the clock starts. The
    // journal's go into journal_entries (schema step 5): its journal, words
    // and months made first, as the shipper makes them before its COPY.
    std::string rows;
    // Compares addresses, so only the very object journalLineKind() returns is treated as the
    // journal.
    const bool journal = &kind == &journalLineKind();
    std::string copyInto = "COPY " + kind.rowsTable + " (" + kind.copyColumns + ") FROM STDIN";
    const char* const prepare[] = {
        "INSERT INTO stendzorva.journals (stand_name, journal_id, host) VALUES ('bench', 'j', 'pc')",
        "SELECT stendzorva.journal_word(w) FROM unnest(ARRAY['Программирование', 'Тестирование', 'Повтор програм.', "
        "'OK', 'Ошибка 3']) AS w",
        "SELECT stendzorva.journal_month(m) FROM generate_series('2023-01-01'::timestamp, '2027-01-01', '1 month') AS m"};
    if (journal) {
        copyInto = "COPY stendzorva.journal_entries (journal_seq, line_offset, event_time, line_length, current_ua, "
                   "stand_number, action, result, serial, raw) FROM STDIN";
        int64_t offset = 0;
        for (int i = 0; i < lines; ++i) {
            const std::string line = Line(i);
            const QDateTime when = QDateTime(QDate(2023, 1, 1), QTime(8, 0)).addSecs(i * 30L);
            // Column by column: journal 1, the line's byte offset, its time, its byte length, the
            // current, stand 5, action 1 + i%3, result code 5 on every 23rd line and 4 otherwise,
            // the serial, and an empty raw. These follow Line(i)'s choices for the same i.
            rows += "1\t" + std::to_string(offset) + '\t' +
                    when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + '\t' +
                    std::to_string(line.size()) + '\t' + std::to_string(100 + i % 9000) + "\t5\t" +
                    std::to_string(1 + i % 3) + '\t' + (i % 23 == 0 ? "5" : "4") + '\t' +
                    QStringLiteral("%1-%2").arg(23 + i / 65536).arg(i % 65536, 5, 10, QLatin1Char('0')).toStdString() +
                    "\t\n";
            // Offsets accumulate line lengths, so each row points at the start of its own line;
            // with 60-byte lines they run 0, 60, 120.
            offset += static_cast<int64_t>(line.size());
        }
    }
    if (!journal) {
        // The tests rows are made by the kind itself. The whole file is read as one batch, its
        // byte and line limits set to the file's size and line count, and each end offset closes
        // the line that began at the previous end.
        JournalLineBatch all = readJournalBatch(fd, 0, size, static_cast<size_t>(size), static_cast<size_t>(lines));
        size_t begin = 0;
        for (uint32_t end : all.ends) {
            kind.appendRow(rows, target, static_cast<int64_t>(begin), std::string_view(all.bytes).substr(begin, end - begin));
            begin = end;
        }
    }
    std::printf("%s: %d lines, %.1f MB; rows for COPY %.1f MB\n", what, lines, static_cast<double>(size) / 1e6,
                static_cast<double>(rows.size()) / 1e6);

    std::vector<double> backfill, copy;
    // Each run gets a freshly created database for the COPY and another for the backfill, so both
    // write into an empty table.
    for (int run = 0; run < runs; ++run) {
        PgConnection db;
        if (!FreshDatabase("bench_copy", db)) {
            std::fprintf(stderr, "record_bench: no database: %s\n", db.error().c_str());
            return false;
        }
        for (const char* sql : prepare) {
            // For the tests file, a ready-made success stands in, so none of the journal's
            // preparation runs.
            const PgResult p = journal ? db.exec(sql) : PgResult{true, {}, {}, {}};
            if (!p.ok) {
                std::fprintf(stderr, "record_bench: %s\n", p.error.c_str());
                return false;
            }
        }
        auto start = Clock::now();
        PgResult r = db.copyIn(copyInto, rows, 600000);
        // The time is recorded before the result is checked; a failed COPY returns false anyway.
        copy.push_back(Since(start));
        if (!r.ok) {
            std::fprintf(stderr, "record_bench: COPY: %s\n", r.error.c_str());
            return false;
        }
        db.close();

        if (!FreshDatabase("bench_backfill", db))
            return false;
        start = Clock::now();
        int64_t next = 0;
        long long shipped = 0, refused = 0;
        // Batches hold up to 4 MiB (4 << 20 = 4,194,304 bytes) or 20,000 lines, so 1,000,000 lines
        // take at least 50 of them. Each batch resumes at the offset the previous ship returned,
        // until the whole file is consumed.
        while (next < size) {
            const JournalLineBatch chunk = readJournalBatch(fd, next, size, 4 << 20, 20000);
            const ShipResult s = shipBatch(db, target, next, chunk, kind);
            if (s.outcome != ShipResult::Shipped) {
                std::fprintf(stderr, "record_bench: backfill: %s\n", s.error.c_str());
                return false;
            }
            next = s.next;
            shipped += s.lines;
            refused += s.refused;
        }
        backfill.push_back(Since(start));
        // The run counts only if every generated line was shipped and none was refused.
        if (shipped != lines || refused != 0) {
            std::fprintf(stderr, "record_bench: shipped %lld of %d lines, %lld refused\n", shipped, lines, refused);
            return false;
        }
        std::printf("run %d: backfill %.2f s (%.0f rows/s), COPY %.2f s (%.0f rows/s), ratio %.2f\n", run + 1,
                    backfill.back(), lines / backfill.back(), copy.back(), lines / copy.back(),
                    backfill.back() / copy.back());
        // Flushes so each run's line shows while the next run is still going.
        std::fflush(stdout);
    }
    ::close(fd);
    const double bestB = *std::min_element(backfill.begin(), backfill.end());
    const double bestC = *std::min_element(copy.begin(), copy.end());
    // A rate is lines over seconds: 1,000,000 lines in 20 s is 50,000 rows/s. The best time is the
    // shortest, so it gives the highest rate.
    f.bestBackfill = lines / bestB;
    f.medianBackfill = lines / Median(backfill);
    f.ratioMedian = Median(backfill) / Median(copy);
    std::printf("%s backfill: best %.0f rows/s, median %.0f rows/s\n", what, lines / bestB, lines / Median(backfill));
    std::printf("%s COPY:     best %.0f rows/s, median %.0f rows/s\n", what, lines / bestC, lines / Median(copy));
    // The verdict uses the median ratio; the best ratio is printed only for comparison.
    std::printf("%s ratio backfill / COPY: best %.2f, median %.2f (goal: at most %.1f) %s\n", what, bestB / bestC,
                f.ratioMedian, kGoal, f.ratioMedian <= kGoal ? "OK" : "MISSED");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!InsidePgVirtualenv(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    // Without arguments it uses 1,000,000 lines and 3 runs; atoi reads non-numeric text as 0.
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir tmp;
    Figures journal, tests;
    // The tests file gets a fifth as many lines, at least one; 1,000,000 gives 200,000. If the
    // journal measurement fails, the tests file is never measured.
    if (!Measure("journal", journalLineKind(), tmp.filePath(QStringLiteral("StendZorva.log")).toStdString(), lines,
                 runs, Line, journal) ||
        !Measure("tests", testRunLineKind(), tmp.filePath(QStringLiteral("StendZorva.tests")).toStdString(),
                 std::max(1, lines / 5), runs, RunLine, tests))
        return 1;
    // Exits 0 only when both files meet the goal.
    return journal.ratioMedian <= kGoal && tests.ratioMedian <= kGoal ? 0 : 1;
}
