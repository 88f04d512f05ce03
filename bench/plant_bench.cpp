// stendzorva-plant and the record's figures at plant scale: a record it
// loads itself with COPY (200 stands, LINES journal lines of which the last
// 12 hours, this shift, hold SHIFT_LINES, the older ones as densely before;
// the test runs of the last 30 days' boards; 200 live rows updated every
// 5 s), then
//  - p50/p95 of /api/stands, /api/shift, /api/yield, /api/failures,
//    /api/serial and /report/shift with CLIENTS keep-alive clients on threads of their own, each
//    asking the next path as soon as its answer is in (a browser asks every
//    few seconds: this is many browsers' worth);
//  - what each computation costs alone, in this process: the shift's counts
//    (/api/shift), its yield by hour (/api/yield), each stand's yield
//    (/metrics), `db stats --since 7d`, and the statistics window's month of
//    all stands by day; best and median of RUNS;
//  - the page's time to first render in headless Chromium.
// The program runs itself under pg_virtualenv; with ZORVA_RECORD_CLUSTER set
// it uses the cluster PG* names instead, and with PLANT_BENCH_KEEP it keeps
// the record there and measures a kept one again without loading.
//
//   plant_bench [LINES] [SHIFT_LINES] [SECONDS] [CLIENTS] [RUNS]
#include "core/testrun/TestRun.h"
#include "record/BoardSheet.h"
#include "record/PgConnection.h"
#include "record/ShiftReport.h"
#include "record/RecordFigures.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "support/PgVirtualenv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <tuple>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string StandName(int i)
{
    return "Участок " + std::to_string((i - 1) / 10 + 1) + ", стенд " + std::to_string(i);
}

bool Fill(PgConnection& db, int stands)
{
    std::string why;
    // The kept figures' steps after the load, as a record upgraded to them.
    if (!ensureRecordSchema(db, &why, kKeptFiguresSchemaVersion - 1)) {
        std::fprintf(stderr, "schema: %s\n", why.c_str());
        return false;
    }
    for (int i = 1; i <= stands; ++i) {
        const std::string name = StandName(i);
        const PgResult r = db.exec(
            "INSERT INTO stendzorva.stands (stand_name, host, stand_number, port_state, stand_state, current_text, "
            "serial, firmware_version, last_poll, last_event, program_version) VALUES ($1, $2, $3::int, 'COM1: OK', "
            "'Тестирование', '12,34', $4, 7, now(), now() - interval '20 s', '1.0.5')",
            {name, "pc-" + std::to_string(i), std::to_string(i), "24-" + std::to_string(10000 + i)});
        if (!r.ok) {
            std::fprintf(stderr, "insert: %s\n", r.error.c_str());
            return false;
        }
    }
    return true;
}

// A board's test run as the shipper's row: the line whole, the columns split
// out. One in five not passed (at a stage of its own, one or two functions
// red). offset is the stand's file so far; i varies the figures.
void AppendRun(std::string& data, int stand, long long& offset, const std::string& serial, qint64 secs, bool failed,
               long long i)
{
    static const char* const functions[] = {"Клапан", "Батарея", "Давление", "Индикатор", "Радиоканал", "Датчик"};
    TestRun run;
    run.standNumber = stand;
    run.standName = QStringLiteral("стенд %1").arg(stand);
    run.serial = QString::fromStdString(serial);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(secs);
    run.start = start.toOffsetFromUtc(start.offsetFromUtc());
    const int last = failed ? 1 + static_cast<int>(i / 5 % 9) : 9;
    for (int st = 1; st <= last; ++st)
        run.stages.push_back({st, (st - 1) * 4000LL + (i * 37 + st * 101) % 1500, QStringLiteral("12,3"),
                              QStringLiteral("[mA]")});
    run.end = run.start.addMSecs(last * 4000LL + i % 700);
    run.outcome = failed ? TestOutcome::NotPassed : TestOutcome::Passed;
    run.lastStage = last;
    run.lastStageText = QStringLiteral("Этап %1").arg(last);
    if (failed) {
        run.failedFunctions << QString::fromUtf8(functions[i / 5 % 6]);
        if (i % 3 == 0)
            run.failedFunctions << QString::fromUtf8(functions[i / 7 % 6]);
    }
    run.pollsSeen = last * 4;
    run.firmwareVersion = 7;
    run.programVersion = QStringLiteral("1.0.5");
    std::string line = testRunLine(run);
    line.pop_back();
    std::string array = "{";
    for (qsizetype f = 0; f < run.failedFunctions.size(); ++f)
        array += (f ? ",\"" : "\"") + run.failedFunctions[f].toStdString() + "\"";
    array += "}";
    data += StandName(stand) + "\tf" + std::to_string(stand) + "\t" + std::to_string(offset) + "\t" +
            std::to_string(line.size() + 1) + "\tpc\t" + std::to_string(stand) + "\t" + serial + "\t" +
            run.start.toString(Qt::ISODateWithMs).toStdString() + "\t" + run.end.toString(Qt::ISODateWithMs).toStdString() +
            "\t" + testOutcomeName(run.outcome) + "\t" + std::to_string(last) + "\t" + array + "\t" + line + "\tf\n";
    offset += static_cast<long long>(line.size()) + 1;
}

// The rows gathered so far with one COPY, and gathered anew.
bool CopyRows(PgConnection& db, const char* copy, std::string& data)
{
    const PgResult r = db.copyIn(copy, data, 600000);
    if (!r.ok)
        std::fprintf(stderr, "copy: %s\n", r.error.c_str());
    data.clear();
    return r.ok;
}

const char* const kCopyRuns = "COPY stendzorva.test_runs (stand_name, file_id, line_offset, line_length, host, "
                              "stand_number, serial, started, ended, outcome, last_stage, failed_functions, line, "
                              "refused) FROM STDIN";
const char* const kCopyLines = "COPY stendzorva.journal_entries (journal_seq, line_offset, event_time, line_length, "
                               "current_ua, stand_number, action, result, serial, raw) FROM STDIN";

const char* const kCopyEvents = "COPY stendzorva.stand_events (stand_name, file_id, line_offset, line_length, host, at, "
                                "kind, state, detail, serial, label_ok, line, refused) FROM STDIN";

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The stands' states over the last days: each stand programs 5 s, tests
// 35 s and idles 14 s a board, one board in 97 ends in an error for 30 s, and
// stand 7's program was off for an hour yesterday. Only the last days: a
// report asks one shift (and the state it began in), which the index finds
// whatever lies before. Returns the rows put in.
long long FillStates(PgConnection& db, int stands, int days)
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 from = now.toSecsSinceEpoch() - qint64(days) * 86400;
    std::string data;
    long long rows = 0;
    for (int i = 1; i <= stands; ++i) {
        db.exec("INSERT INTO stendzorva.event_files (stand_name, file_id, host) VALUES ($1, $2, $3)",
                {StandName(i), "e" + std::to_string(i), "pc-" + std::to_string(i)});
        long long offset = 0;
        auto state = [&](qint64 secs, const char* what) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(secs);
            const std::string at = t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
            const std::string line = "{\"at\":\"" + at + "\",\"state\":\"" + what + "\"}";
            data += StandName(i) + "\te" + std::to_string(i) + "\t" + std::to_string(offset) + "\t" +
                    std::to_string(line.size() + 1) + "\tpc-" + std::to_string(i) + "\t" + at + "\tstate\t" + what +
                    "\t\\N\t\\N\t\\N\t" + line + "\tf\n";
            offset += static_cast<long long>(line.size()) + 1;
            ++rows;
        };
        // Stands start their boards at different moments.
        const qint64 offOnce = now.toSecsSinceEpoch() - 86400;
        for (qint64 t = from + i * 7, board = 0; t < now.toSecsSinceEpoch(); t += 54, ++board) {
            if (i == 7 && t >= offOnce && t < offOnce + 3600) {
                if (t < offOnce + 54)
                    state(t, "not_running");
                continue;
            }
            state(t, "programming");
            state(t + 5, "testing");
            if ((board + i) % 97 == 0) {
                state(t + 24, "error");
                t += 30;
            }
            state(t + 40, "idle");
        }
        if (data.size() > (64u << 20) && !CopyRows(db, kCopyEvents, data))
            return -1;
    }
    if (!data.empty() && !CopyRows(db, kCopyEvents, data))
        return -1;
    db.exec("VACUUM ANALYZE stendzorva.stand_events, stendzorva.event_files", {}, 3600000);
    return rows;
}

// The journals of the stands: boards programmed on one stand and tested on
// another, a few failed first, programmed again or tested twice, some never
// tested; about 2.2 lines a board. The last 12 hours before now hold
// shiftLines of them, the older ones lie before as densely. The boards of the
// last runDays days have their test runs too (one in twenty failed once
// first), as a record that began keeping runs then. Put in with COPY as the
// shipper's rows; returns some of the serials and counts the runs.
std::vector<std::string> FillLines(PgConnection& db, int stands, long long lines, long long shiftLines, int runDays,
                                   long long* runCount)
{
    std::string why;
    const QDateTime now = QDateTime::currentDateTime();
    const double perSecond = double(shiftLines) / (12 * 3600.0);
    const qint64 startSecs = now.toSecsSinceEpoch() - static_cast<qint64>(double(lines) / perSecond);
    // Into journal_entries as the shipper writes them (schema step 5): each
    // stand's journal, the words and the months made first.
    std::vector<std::string> seqs(static_cast<size_t>(stands) + 1);
    for (int i = 1; i <= stands; ++i) {
        const PgResult r = db.exec("INSERT INTO stendzorva.journals (stand_name, journal_id, host) VALUES ($1, $2, $3) "
                                   "RETURNING seq",
                                   {StandName(i), "j" + std::to_string(i), "pc-" + std::to_string(i)});
        seqs[size_t(i)] = r.text(0, 0);
    }
    std::map<std::string, std::string> words;
    for (std::string w : {"Программирование", "Повтор програм.", "Тестирование", "OK"})
        words[w] = db.exec("SELECT stendzorva.journal_word($1)", {w}).text(0, 0);
    for (int e = 1; e <= 12; ++e)
        words["Ошибка " + std::to_string(e)] = db.exec("SELECT stendzorva.journal_word($1)", {"Ошибка " + std::to_string(e)}).text(0, 0);
    db.exec("SELECT stendzorva.journal_month(m) FROM generate_series(date_trunc('month', to_timestamp($1::bigint)::timestamp), "
            "localtimestamp + interval '1 month', '1 month') AS m",
            {std::to_string(startSecs - 86400)});
    std::vector<long long> offsets(static_cast<size_t>(stands) + 1, 0);
    std::vector<long long> runOffsets(static_cast<size_t>(stands) + 1, 0);
    const qint64 runsFrom = now.toSecsSinceEpoch() - qint64(runDays) * 86400;
    std::vector<std::string> serials;
    std::string data, runs;
    *runCount = 0;
    long long written = 0;
    auto line = [&](int stand, qint64 secs, const std::string& serial, const char* action, int current,
                    const std::string& result) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(secs);
        // dd.MM.yyyy;HH:mm:ss;serial;action;current;result;stand; and CR LF
        const long long length = 20 + static_cast<long long>(serial.size() + std::strlen(action) + result.size()) +
                                 static_cast<long long>(std::to_string(current).size() + std::to_string(stand).size()) + 5 + 2;
        // The text '' : the columns give the line back.
        data += seqs[size_t(stand)] + "\t" + std::to_string(offsets[size_t(stand)]) + "\t" +
                t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + "\t" + std::to_string(length) + "\t" +
                std::to_string(current) + "\t" + std::to_string(stand) + "\t" + words[action] + "\t" + words[result] +
                "\t" + serial + "\t\n";
        offsets[size_t(stand)] += length;
        ++written;
    };
    for (long long board = 0; written < lines; ++board) {
        const qint64 t = startSecs + static_cast<qint64>(double(written) / perSecond);
        char serial[16];
        std::snprintf(serial, sizeof serial, "%02lld-%05lld", 20 + board / 100000 % 80, board % 100000);
        if (board % 997 == 0 && serials.size() < 1000)
            serials.push_back(serial);
        const int programmer = static_cast<int>(board % stands) + 1;
        const int tester = static_cast<int>((board + stands / 2) % stands) + 1;
        if (board % 25 == 0)
            line(programmer, t, serial, "Программирование", 0, "Ошибка " + std::to_string(board % 12 + 1));
        line(programmer, t + 5, serial, board % 50 == 7 ? "Повтор програм." : "Программирование", 0, "OK");
        if (board % 33 != 0)
            line(tester, t + 40, serial, "Тестирование", 90 + static_cast<int>(board * 37 % 71), "OK");
        if (board % 30 == 1)
            line(tester, t + 90, serial, "Тестирование", 95 + static_cast<int>(board % 60), "OK");
        if (t >= runsFrom && board % 33 != 0) {
            if (board % 20 == 3)
                AppendRun(runs, tester, runOffsets[size_t(tester)], serial, t - 40, true, (*runCount)++);
            AppendRun(runs, tester, runOffsets[size_t(tester)], serial, t + 4, false, (*runCount)++);
            if (board % 30 == 1)
                AppendRun(runs, tester, runOffsets[size_t(tester)], serial, t + 54, false, (*runCount)++);
        }
        if (data.size() > (64u << 20) && !CopyRows(db, kCopyLines, data))
            return {};
        if (runs.size() > (64u << 20) && !CopyRows(db, kCopyRuns, runs))
            return {};
    }
    if (!data.empty() && !CopyRows(db, kCopyLines, data))
        return {};
    if (!runs.empty() && !CopyRows(db, kCopyRuns, runs))
        return {};
    for (int i = 1; i <= stands; ++i)
        db.exec("UPDATE stendzorva.journals SET next_offset = $2::bigint, lines = "
                "(SELECT count(*) FROM stendzorva.journal_entries WHERE journal_seq = $1::bigint) WHERE seq = $1::bigint",
                {seqs[size_t(i)], std::to_string(offsets[size_t(i)])});
    // What autovacuum does to tables that only grow: the visibility map lets
    // the period's counts come from an index alone.
    const PgResult r = db.exec("VACUUM ANALYZE stendzorva.journal_entries, stendzorva.journals, stendzorva.test_runs",
                               {}, 3600000 * 3);
    if (!r.ok)
        std::fprintf(stderr, "vacuum: %s\n", r.error.c_str());
    return serials;
}

// Answers' times in ms by path.
using Latencies = std::map<std::string, std::vector<double>>;

// One keep-alive connection; each request written whole, its answer read to
// its Content-Length.
class HttpClient {
public:
    explicit HttpClient(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HttpClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The status, or -1 when the connection failed.
    int get(const std::string& path)
    {
        if (fd_ < 0)
            return -1;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return -1;
        for (;;) {
            const size_t head = buffer_.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t length = 0;
                const size_t at = buffer_.find("Content-Length:");
                const size_t at2 = at == std::string::npos ? buffer_.find("content-length:") : at;
                if (at2 != std::string::npos && at2 < head)
                    length = std::strtoull(buffer_.c_str() + at2 + 15, nullptr, 10);
                if (buffer_.size() >= head + 4 + length) {
                    const int status = std::atoi(buffer_.c_str() + 9);
                    buffer_.erase(0, head + 4 + length);
                    return status;
                }
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return -1;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// clients threads for ms, each asking the paths in turn (a serial of its
// own each time); every answer's time by path.
Latencies UnderLoad(quint16 port, int clients, int ms, const std::vector<std::string>& serials, long long* failures)
{
    const std::vector<std::string> paths = {"/api/stands", "/api/shift",   "/api/yield",
                                            "/api/failures", "/api/serial/", "/report/shift"};
    std::mutex mutex;
    Latencies all;
    std::atomic<long long> failed{0};
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            HttpClient http(port);
            Latencies mine;
            for (size_t i = static_cast<size_t>(c); Clock::now() < end; ++i) {
                const std::string& path = paths[i % paths.size()];
                const std::string url = path == "/api/serial/" ? path + serials[(i * 7 + size_t(c)) % serials.size()] : path;
                const auto start = Clock::now();
                const int status = http.get(url);
                if (status != 200) {
                    ++failed;
                    if (status < 0)
                        return;
                    continue;
                }
                mine[path == "/api/serial/" ? "/api/serial" : path].push_back(MsSince(start));
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& [path, v] : mine)
                all[path].insert(all[path].end(), v.begin(), v.end());
        });
    for (std::thread& t : threads)
        t.join();
    *failures = failed;
    return all;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * double(v.size())))];
}

// The computation alone, runs times: best and median ms.
template <typename F>
std::pair<double, double> Timed(int runs, F f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!f())
            return {-1, -1};
        ms.push_back(MsSince(start));
    }
    return {*std::min_element(ms.begin(), ms.end()), Median(ms)};
}

// performance.now() at the first drawing of the tiles, and Chromium's whole run.
std::pair<double, double> FirstRender(quint16 port)
{
    QTemporaryDir profile;
    QProcess c;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    c.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    c.start(QStringLiteral("chromium"),
            {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
             QStringLiteral("--no-first-run"), QStringLiteral("--disable-crash-reporter"),
             QStringLiteral("--user-data-dir=") + profile.filePath(QStringLiteral("chromium")),
             QStringLiteral("--virtual-time-budget=2000"), QStringLiteral("--dump-dom"),
             QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    if (!c.waitForFinished(120000))
        return {-1, -1};
    const double wall = double(t.elapsed());
    static const QRegularExpression rendered(QStringLiteral("data-rendered-ms=\"(\\d+)\""));
    const auto m = rendered.match(QString::fromUtf8(c.readAllStandardOutput()));
    return {m.hasMatch() ? m.captured(1).toDouble() : -1, wall};
}

}  // namespace

int main(int argc, char** argv)
{
    if (!InsidePgVirtualenv(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    const long long lines = argc > 1 ? std::max(1000LL, std::atoll(argv[1])) : 2000000;
    const long long shiftLines = argc > 2 ? std::clamp(std::atoll(argv[2]), 100LL, lines) : std::min(lines, 400000LL);
    const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const int clients = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
    const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    constexpr int kStands = 200;
    constexpr int kRunDays = 30;
    constexpr int kStateDays = 2;

    // PLANT_BENCH_KEEP keeps the record for the next run, which measures it
    // again without loading (a plant's record takes an hour to load).
    const bool keep = !qEnvironmentVariableIsEmpty("PLANT_BENCH_KEEP");
    PgConnection admin;
    if (!admin.connect("dbname=postgres", 10000)) {
        std::fprintf(stderr, "database: %s\n", admin.error().c_str());
        return 1;
    }
    const PgResult created = admin.exec("CREATE DATABASE plant_bench");
    const bool reuse = !created.ok && created.sqlState == "42P04" && keep;
    if (!created.ok && !reuse) {
        std::fprintf(stderr, "database: %s\n", created.error.c_str());
        return 1;
    }
    PgConnection db;
    if (!db.connect("dbname=plant_bench", 10000))
        return 1;
    std::vector<std::string> serials;
    long long runCount = 0;
    double loadSeconds = 0, rollupSeconds = 0;
    if (reuse) {
        const PgResult r = db.exec("SELECT serial FROM stendzorva.journal_entries TABLESAMPLE SYSTEM (0.01) "
                                   "WHERE serial IS NOT NULL LIMIT 1000", {}, 600000);
        for (size_t i = 0; i < r.rows.size(); ++i)
            serials.push_back(r.text(i, 0));
        runCount = std::atoll(db.exec("SELECT reltuples::bigint FROM pg_class WHERE oid = 'stendzorva.test_runs'::regclass")
                                  .text(0, 0)
                                  .c_str());
    } else {
        const auto loadStart = Clock::now();
        if (!Fill(db, kStands))
            return 1;
        serials = FillLines(db, kStands, lines, shiftLines, kRunDays, &runCount);
        loadSeconds = MsSince(loadStart) / 1000.0;
        // The figures db stats keeps as the lines come (the last schema
        // step), made over the loaded lines.
        const auto rollupStart = Clock::now();
        std::string why;
        if (!ensureRecordSchema(db, &why, kRecordSchemaVersion, 24 * 3600 * 1000))
            std::fprintf(stderr, "schema: %s\n", why.c_str());
        db.exec("VACUUM ANALYZE stendzorva.journal_hours, stendzorva.journal_passed, stendzorva.journal_passed_serials",
                {}, 3600000);
        rollupSeconds = MsSince(rollupStart) / 1000.0;
    }
    if (serials.empty())
        return 1;
    // The stands' states: a kept record from before them gets the schema's
    // step and its states now.
    long long stateRows = 0;
    double stepSeconds = 0;
    const int keptVersion = recordSchemaVersion(db);
    {
        std::string why;
        const auto stepStart = Clock::now();
        if (!ensureRecordSchema(db, &why, kRecordSchemaVersion, 24 * 3600 * 1000))
            std::fprintf(stderr, "schema: %s\n", why.c_str());
        stepSeconds = MsSince(stepStart) / 1000.0;
        stateRows = std::atoll(db.exec("SELECT count(*) FROM stendzorva.stand_events").text(0, 0).c_str());
        if (stateRows == 0)
            stateRows = FillStates(db, kStands, kStateDays);
        if (stateRows < 0)
            return 1;
    }
    const PgResult size = db.exec("SELECT (SELECT sum(pg_total_relation_size(c.oid)) FROM pg_inherits i "
                                  "JOIN pg_class c ON c.oid = i.inhrelid "
                                  "WHERE i.inhparent = 'stendzorva.journal_entries'::regclass), count(*), "
                                  "pg_total_relation_size('stendzorva.test_runs') "
                                  "FROM stendzorva.journal_entries", {}, 3600000);

    // The stands' live rows, every 5 s as the shippers write them.
    std::atomic<bool> stop{false};
    std::thread live([&] {
        PgConnection liveDb;
        if (!liveDb.connect("dbname=plant_bench", 10000))
            return;
        while (!stop) {
            liveDb.exec("UPDATE stendzorva.stands SET last_poll = now(), last_event = now(), updated = now()");
            for (int i = 0; i < 50 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // On the hour, as a plant's shifts start.
    const QString shiftStart = QDateTime::currentDateTime().addSecs(-12 * 3600).toString(QStringLiteral("HH:00"));
    QProcess plant;
    plant.start(QStringLiteral(STENDZORVA_PLANT_PATH),
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                 QStringLiteral("dbname=plant_bench"), QStringLiteral("--rate"), QStringLiteral("0"),
                 // A shift that began 12 to 13 hours ago: a full shift to count.
                 QStringLiteral("--shifts"), shiftStart});
    quint16 port = 0;
    QByteArray out;
    for (int i = 0; i < 200 && !port; ++i) {
        plant.waitForReadyRead(100);
        out += plant.readAllStandardOutput();
        static const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/"));
        const auto m = listening.match(QString::fromUtf8(out));
        port = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
    }
    if (!port) {
        std::fprintf(stderr, "stendzorva-plant did not start: %s\n", plant.readAllStandardError().constData());
        return 1;
    }

    const PgResult inShift = db.exec("SELECT count(*) FROM stendzorva.journal_lines "
                                     "WHERE event_time >= localtimestamp - interval '12 hours'", {}, 600000);
    const PgResult inWeek = db.exec("SELECT count(*) FROM stendzorva.journal_lines "
                                    "WHERE event_time >= localtimestamp - interval '7 days'", {}, 600000);
    std::printf("record: %s journal lines of %d stands (%s in this shift, %s in the last 7 days), %lld test runs "
                "(the last %d days); journal_entries with its indexes %.0f MB (%.0f bytes a line), test_runs %.0f MB "
                "(%.0f bytes a run); loaded in %.0f s, db stats' figures made over them in %.0f s%s\n",
                size.text(0, 1).c_str(), kStands, inShift.text(0, 0).c_str(), inWeek.text(0, 0).c_str(), runCount,
                kRunDays, std::atof(size.text(0, 0).c_str()) / 1e6,
                std::atof(size.text(0, 0).c_str()) / std::max(1.0, std::atof(size.text(0, 1).c_str())),
                std::atof(size.text(0, 2).c_str()) / 1e6,
                std::atof(size.text(0, 2).c_str()) / std::max(1.0, double(runCount)), loadSeconds, rollupSeconds,
                reuse ? " (kept from an earlier run)" : "");
    std::printf("stand states: %lld rows, the last %d days\n", stateRows, kStateDays);
    if (reuse && keptVersion < kRecordSchemaVersion)
        std::printf("the kept record's schema steps %d..%d made in %.0f s\n", keptVersion + 1, kRecordSchemaVersion,
                    stepSeconds);
    std::printf("%d clients for %d s, each asking the next path as soon as its answer is in; %d cores\n", clients,
                seconds, QThread::idealThreadCount());
    std::fflush(stdout);

    // The computations alone, as each reader asks them.
    const StatsPeriod shift = thisShift(nowAsJournalTime(), *parseShiftStarts(shiftStart));
    StatsQuery shiftHours;
    shiftHours.period = shift;
    const QDate today = QDate::currentDate();
    StatsQuery month;
    month.period = dateRange(journalTimeOf(today.year(), today.month(), today.day()) - 30 * kSecondsPerDay,
                             journalTimeOf(today.year(), today.month(), today.day()));
    month.grouping = StatsGrouping::Day;
    std::string why;
    ShiftReportQuery reportQuery;
    reportQuery.shifts = *parseShiftStarts(shiftStart);
    reportQuery.stateTimes = recordShiftStateTimes();
    int sheetTurn = 0;
    struct Computation {
        const char* what;
        std::pair<double, double> ms;
    };
    const Computation computations[] = {
        {"shift's counts per stand (/api/shift)",
         Timed(runs, [&] { return recordFigures(db, recordTimeText(*shift.from), std::nullopt, &why).has_value(); })},
        {"shift's yield by hour (/api/yield)",
         Timed(runs, [&] { return recordFigureGroups(db, QString(), shiftHours, &why).has_value(); })},
        {"each stand's yield this shift (/metrics)",
         Timed(runs, [&] { return recordStandYields(db, shift, &why).has_value(); })},
        {"db stats --since 7d", Timed(runs, [&] { return recordFigures(db, "7d", std::nullopt, &why).has_value(); })},
        {"shift report (/report/shift)", Timed(runs, [&] { return recordShiftReport(db, reportQuery, &why).has_value(); })},
        // What the report is made of, each alone.
        {"  its stages' medians, the shift",
         Timed(runs, [&] { return recordStageTimes(db, shift, &why).has_value(); })},
        {"  its stages' medians, 30 days",
         Timed(runs, [&] {
             return recordStageTimes(db, StatsPeriod{*shift.to - 30 * kSecondsPerDay, shift.to}, &why).has_value();
         })},
        {"  its state times",
         Timed(runs, [&] { return reportQuery.stateTimes(db, recordRunFilter(shift), &why).has_value(); })},
        {"  its run counts", Timed(runs, [&] { return recordRunCounts(db, recordRunFilter(shift), &why).has_value(); })},
        {"  its failures by function",
         Timed(runs, [&] {
             return recordFailures(db, recordRunFilter(shift), FailureGrouping::Function, &why).has_value();
         })},
        {"a board's sheet (/report/board)",
         Timed(runs, [&] {
             const auto sheet = recordBoardSheet(db, QString::fromStdString(serials[size_t(sheetTurn++) % serials.size()]), &why);
             return sheet && sheet->found;
         })},
        // Last: at a plant's scale it may time out, and its connection with it.
        {"statistics window, month of all stands by day",
         Timed(runs, [&] { return recordProductionFigures(db, QString(), month, &why).has_value(); })},
    };
    if (!why.empty())
        std::fprintf(stderr, "figures: %s\n", why.c_str());
    std::printf("\n%-48s %10s %10s\n", "computation alone", "best ms", "median ms");
    for (const Computation& c : computations)
        std::printf("%-48s %10.0f %10.0f\n", c.what, c.ms.first, c.ms.second);

    if (!qEnvironmentVariableIsEmpty("PLANT_BENCH_EXPLAIN")) {
        for (const auto& [what, query, whole] : {std::tuple{"shift's yield by hour", shiftHours, false},
                                                 std::tuple{"month of all stands by day", month, true}}) {
            const auto plan = explainRecordFigures(db, QString(), query, whole, &why);
            std::printf("\nEXPLAIN of the %s:\n%s\n", what, plan ? plan->c_str() : why.c_str());
        }
    }

    // A browser's first visit after the service started: nothing shared yet,
    // each answer computed while the client waits. Measured apart, then the
    // steady load.
    {
        HttpClient first(port);
        std::printf("\nfirst answers after the service started:");
        for (const std::string path : {"/api/stands", "/api/shift", "/api/yield", "/api/failures", "/api/serial/"}) {
            const auto start = Clock::now();
            const int status = first.get(path == "/api/serial/" ? path + serials.front() : path);
            std::printf(" %s %.0f ms%s;", path.c_str(), MsSince(start), status == 200 ? "" : " (not 200)");
        }
        // The printable pages: asked once each, as a supervisor opens them.
        for (const std::string& path : {std::string("/report/shift"), "/report/board?sn=" + serials.back()}) {
            const auto start = Clock::now();
            const int status = first.get(path);
            std::printf(" %s %.0f ms%s;", path.c_str(), MsSince(start), status == 200 ? "" : " (not 200)");
        }
        std::printf("\n");
        // The running shift's report once the service made it ahead, and a
        // week-old shift's, which nobody made ahead: the report's whole cost.
        const QDate weekAgo = QDate::currentDate().addDays(-7);
        for (const std::string& path :
             {std::string("/report/shift"),
              "/report/shift?date=" + weekAgo.toString(Qt::ISODate).toStdString() + "&shift=1",
              "/report/shift?date=" + weekAgo.toString(Qt::ISODate).toStdString() + "&shift=1"}) {
            const auto start = Clock::now();
            const int status = first.get(path);
            std::printf("then %s %.0f ms%s\n", path.c_str(), MsSince(start), status == 200 ? "" : " (not 200)");
        }
        std::fflush(stdout);
    }
    long long failures = 0;
    const Latencies load = UnderLoad(port, clients, seconds * 1000, serials, &failures);
    std::printf("\n%-16s %10s %10s %10s %10s %10s %10s\n", "request", "answers", "per s", "p50 ms", "p95 ms", "p99 ms",
                "max ms");
    for (const auto& [path, ms] : load)
        std::printf("%-16s %10zu %10.0f %10.1f %10.1f %10.1f %10.1f\n", path.c_str(), ms.size(),
                    double(ms.size()) / seconds, Percentile(ms, 50), Percentile(ms, 95), Percentile(ms, 99),
                    *std::max_element(ms.begin(), ms.end()));
    if (failures)
        std::printf("%lld answers were not 200\n", failures);
    std::fflush(stdout);

    const auto [render, wall] = FirstRender(port);
    std::printf("\nfirst render %.0f ms after navigation; Chromium's whole run %.0f ms\n", render, wall);
    stop = true;
    live.join();
    plant.terminate();
    plant.waitForFinished(10000);
    db.close();
    // Kept for EXPLAIN in the same cluster (pg_virtualenv sh -c 'plant_bench ...; psql ...').
    if (!keep)
        admin.exec("DROP DATABASE plant_bench WITH (FORCE)");
    return 0;
}
