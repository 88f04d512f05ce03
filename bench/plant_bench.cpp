// stendzorva-plant under load: requests a second to /api/stands with 50
// stands in the record (several keep-alive clients, each asking again as soon
// as its answer is in), and the page's time to first render in headless
// Chromium (the page notes performance.now() when its tiles are first drawn).
// Several runs, best and median. The program runs itself under pg_virtualenv.
//
//   plant_bench [SECONDS_PER_RUN] [RUNS] [CLIENTS]
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "support/PgVirtualenv.h"

#include <QCoreApplication>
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

// Keep-alive clients on the event loop; returns answers a second.
double RequestsPerSecond(quint16 port, int clients, int ms)
{
    struct Client {
        QTcpSocket socket;
        QByteArray buffer;
    };
    const QByteArray request = "GET /api/stands HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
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

    PgConnection admin;
    if (!admin.connect("dbname=postgres", 10000) || !admin.exec("CREATE DATABASE plant_bench").ok) {
        std::fprintf(stderr, "database: %s\n", admin.error().c_str());
        return 1;
    }
    PgConnection db;
    if (!db.connect("dbname=plant_bench", 10000) || !Fill(db, kStands))
        return 1;

    QProcess plant;
    plant.start(QStringLiteral(STENDZORVA_PLANT_PATH),
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                 QStringLiteral("dbname=plant_bench"), QStringLiteral("--rate"), QStringLiteral("0")});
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

    std::printf("stendzorva-plant, %d stands; %d runs of %d s with %d keep-alive clients; %d cores\n", kStands, runs,
                seconds, clients, QThread::idealThreadCount());
    std::vector<double> rates, renders, walls;
    for (int r = 0; r < runs; ++r) {
        rates.push_back(RequestsPerSecond(port, clients, seconds * 1000));
        std::printf("  run %d: /api/stands %.0f requests/s\n", r + 1, rates.back());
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
    std::printf("first render: best %.0f, median %.0f ms (Chromium start to exit: best %.0f, median %.0f ms)\n",
                *std::min_element(renders.begin(), renders.end()), Median(renders),
                *std::min_element(walls.begin(), walls.end()), Median(walls));
    plant.terminate();
    plant.waitForFinished(10000);
    db.close();
    admin.exec("DROP DATABASE plant_bench WITH (FORCE)");
    return 0;
}
