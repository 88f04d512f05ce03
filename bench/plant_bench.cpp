// stendzorva-plant under load: requests a second to /api/stands with 50
// stands in the record, to /api/failures (this shift's failed runs) and to
// /metrics (every stand's figures for Prometheus) over a record of 100,000
// test runs (several keep-alive clients, each asking again
// as soon as its answer is in), and the page's time to first render in
// headless Chromium (the page notes performance.now() when its tiles are
// first drawn). Several runs, best and median. The program runs itself under
// pg_virtualenv.
//
//   plant_bench [SECONDS_PER_RUN] [RUNS] [CLIENTS]
#include "core/testrun/TestRun.h"
#include "record/PgConnection.h"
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
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool Fill(PgConnection& db, int stands)
{
    std::string why;
    if (!ensureRecordSchema(db, &why)) {
        std::fprintf(stderr, "schema: %s\n", why.c_str());
        return false;
    }
    for (int i = 1; i <= stands; ++i) {
        const std::string name = "Участок " + std::to_string((i - 1) / 10 + 1) + ", стенд " + std::to_string(i);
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

// 100,000 runs of the 50 stands over the last week, one in five not passed
// (at a stage of its own, one or two functions red), put in with COPY as the
// shipper's rows: the line whole, the columns split out.
bool FillRuns(PgConnection& db, int stands, int runs)
{
    static const char* const functions[] = {"Клапан", "Батарея", "Давление", "Индикатор", "Радиоканал", "Датчик"};
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 spanMs = 7LL * 24 * 3600 * 1000;
    std::string data;
    data.reserve(static_cast<size_t>(runs) * 600);
    for (int i = 0; i < runs; ++i) {
        const int stand = i % stands + 1;
        TestRun run;
        run.standNumber = stand;
        run.standName = QStringLiteral("стенд %1").arg(stand);
        run.serial = QStringLiteral("24-%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
        const QDateTime start = now.addMSecs(-spanMs + spanMs / runs * i);
        run.start = start.toOffsetFromUtc(start.offsetFromUtc());
        const bool failed = i % 5 == 0;
        const int last = failed ? 1 + (i / 5) % 9 : 9;
        for (int st = 1; st <= last; ++st)
            run.stages.push_back({st, (st - 1) * 4000LL + (i * 37 + st * 101) % 1500, QStringLiteral("12,3"),
                                  QStringLiteral("[mA]")});
        run.end = run.start.addMSecs(last * 4000LL + i % 700);
        run.outcome = failed ? TestOutcome::NotPassed : TestOutcome::Passed;
        run.lastStage = last;
        run.lastStageText = QStringLiteral("Этап %1").arg(last);
        if (failed) {
            run.failedFunctions << QString::fromUtf8(functions[(i / 5) % 6]);
            if (i % 3 == 0)
                run.failedFunctions << QString::fromUtf8(functions[(i / 7) % 6]);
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
        const std::string name = "Участок " + std::to_string((stand - 1) / 10 + 1) + ", стенд " + std::to_string(stand);
        data += name + "\tf" + std::to_string(stand) + "\t" + std::to_string(i) + "\t" +
                std::to_string(line.size() + 1) + "\tpc\t" + std::to_string(stand) + "\t" + run.serial.toStdString() +
                "\t" + run.start.toString(Qt::ISODateWithMs).toStdString() + "\t" +
                run.end.toString(Qt::ISODateWithMs).toStdString() + "\t" + testOutcomeName(run.outcome) + "\t" +
                std::to_string(last) + "\t" + array + "\t" + line + "\tf\n";
    }
    PgResult r = db.copyIn("COPY stendzorva.test_runs (stand_name, file_id, line_offset, line_length, host, "
                           "stand_number, serial, started, ended, outcome, last_stage, failed_functions, line, refused) "
                           "FROM STDIN",
                           data, 300000);
    // What autovacuum does to a table that only grows: the visibility map
    // lets the period's counts come from the index alone.
    if (r.ok)
        r = db.exec("VACUUM ANALYZE stendzorva.test_runs", {}, 300000);
    if (!r.ok)
        std::fprintf(stderr, "runs: %s\n", r.error.c_str());
    return r.ok;
}

// Keep-alive clients on the event loop; returns answers a second.
double RequestsPerSecond(quint16 port, const QByteArray& path, int clients, int ms)
{
    struct Client {
        QTcpSocket socket;
        QByteArray buffer;
    };
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<Client>> all;
    long long answers = 0, failures = 0;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>();
        Client* raw = c.get();
        QObject::connect(&raw->socket, &QTcpSocket::readyRead, [raw, &answers, &failures, &request] {
            raw->buffer += raw->socket.readAll();
            for (;;) {
                const qsizetype head = raw->buffer.indexOf("\r\n\r\n");
                if (head < 0)
                    return;
                static const QRegularExpression length(QStringLiteral("(?i)\r\ncontent-length:\\s*(\\d+)"));
                const auto m = length.match(QString::fromLatin1(raw->buffer.left(head)));
                const qsizetype total = head + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
                if (raw->buffer.size() < total)
                    return;
                (raw->buffer.startsWith("HTTP/1.1 200") ? answers : failures) += 1;
                raw->buffer.remove(0, total);
                raw->socket.write(request);
            }
        });
        raw->socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!raw->socket.waitForConnected(5000))
            return 0;
        raw->socket.write(request);
        all.push_back(std::move(c));
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds = double(t.elapsed()) / 1000.0;
    if (failures)
        std::fprintf(stderr, "  %lld answers were not 200\n", failures);
    return double(answers) / seconds;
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
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    constexpr int kStands = 50;
    constexpr int kRuns = 100000;

    PgConnection admin;
    if (!admin.connect("dbname=postgres", 10000) || !admin.exec("CREATE DATABASE plant_bench").ok) {
        std::fprintf(stderr, "database: %s\n", admin.error().c_str());
        return 1;
    }
    PgConnection db;
    if (!db.connect("dbname=plant_bench", 10000) || !Fill(db, kStands) || !FillRuns(db, kStands, kRuns))
        return 1;

    QProcess plant;
    plant.start(QStringLiteral(STENDZORVA_PLANT_PATH),
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                 QStringLiteral("dbname=plant_bench"), QStringLiteral("--rate"), QStringLiteral("0"),
                 // A shift that began 12 hours ago: a full shift's runs to count.
                 QStringLiteral("--shifts"),
                 QDateTime::currentDateTime().addSecs(-12 * 3600).toString(QStringLiteral("HH:mm"))});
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

    const PgResult inShift = db.exec("SELECT count(*), count(*) FILTER (WHERE outcome = 'not_passed') "
                                     "FROM stendzorva.test_runs WHERE started > now() - interval '12 hours'");
    std::printf("stendzorva-plant, %d stands, %d test runs (about %s in the last 12 h, %s of them failed); "
                "%d runs of %d s with %d keep-alive clients; %d cores\n",
                kStands, kRuns, inShift.text(0, 0).c_str(), inShift.text(0, 1).c_str(), runs, seconds, clients,
                QThread::idealThreadCount());
    std::vector<double> rates, failureRates, metricsRates, renders, walls;
    for (int r = 0; r < runs; ++r) {
        rates.push_back(RequestsPerSecond(port, "/api/stands", clients, seconds * 1000));
        failureRates.push_back(RequestsPerSecond(port, "/api/failures", clients, seconds * 1000));
        metricsRates.push_back(RequestsPerSecond(port, "/metrics", clients, seconds * 1000));
        std::printf("  run %d: /api/stands %.0f requests/s, /api/failures %.0f requests/s, /metrics %.1f requests/s\n",
                    r + 1, rates.back(), failureRates.back(), metricsRates.back());
        std::fflush(stdout);
    }
    for (int r = 0; r < runs; ++r) {
        const auto [render, wall] = FirstRender(port);
        renders.push_back(render);
        walls.push_back(wall);
        std::printf("  run %d: first render %.0f ms after navigation; Chromium's whole run %.0f ms\n", r + 1, render,
                    wall);
        std::fflush(stdout);
    }
    std::printf("/api/stands:  best %.0f, median %.0f requests/s\n", *std::max_element(rates.begin(), rates.end()),
                Median(rates));
    std::printf("/api/failures: best %.0f, median %.0f requests/s\n",
                *std::max_element(failureRates.begin(), failureRates.end()), Median(failureRates));
    std::printf("/metrics: best %.1f, median %.1f requests/s\n",
                *std::max_element(metricsRates.begin(), metricsRates.end()), Median(metricsRates));
    std::printf("first render: best %.0f, median %.0f ms (Chromium start to exit: best %.0f, median %.0f ms)\n",
                *std::min_element(renders.begin(), renders.end()), Median(renders),
                *std::min_element(walls.begin(), walls.end()), Median(walls));
    plant.terminate();
    plant.waitForFinished(10000);
    db.close();
    admin.exec("DROP DATABASE plant_bench WITH (FORCE)");
    return 0;
}
