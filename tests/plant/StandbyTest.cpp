// The service reads from a hot standby as from the primary: a standby made
// with pg_basebackup -R of the test program's cluster, two stands' journals,
// runs and service lines shipped into the primary by the real shipper, and
// stendzorva-plant against each answering the page, every /api/ and /metrics
// alike.
#include "PlantProcess.h"

#include "record/RecordSchema.h"
#include "record/RecordShipper.h"
#include "record/RecordSettings.h"
#include "record/TestRunRows.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace record_test;
using namespace plant_test;

namespace {

std::string PgBin(const char* tool)
{
    // The path of a server tool under the install named by PGVERSION. Only pg_ctl is called this
    // way; pg_basebackup below is found through PATH.
    return "/usr/lib/postgresql/" + qEnvironmentVariable("PGVERSION").toStdString() + "/bin/" + tool;
}

// PostgreSQL's tools refuse root: as root they run as postgres, as the
// clusters of pg_virtualenv do.
QProcess::ExitStatus RunPg(const std::vector<std::string>& command, QString* output = nullptr)
{
    // The first element is the program and the rest are its arguments.
    QStringList args;
    for (const std::string& a : command)
        args << QString::fromStdString(a);
    QString program = args.takeFirst();
    // As root, the command becomes "runuser -u postgres -- program args…".
    if (::geteuid() == 0) {
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    QProcess p;
    // Merged channels let the returned output include stderr, which the callers print on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to 120 seconds; a command still running by then counts as failed.
    const bool finished = p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // Success is folded into ExitStatus. NormalExit means the command finished, exited normally
    // and returned 0. Anything else, a non-zero code included, is reported as CrashExit, so
    // callers compare with NormalExit.
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QProcess::NormalExit
                                                                                  : QProcess::CrashExit;
}

quint16 FreePort()
{
    // Binding to loopback port 0 lets the kernel choose an unused port. getsockname reads the
    // choice back, and the socket is closed so the standby can bind it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // sin_port is held in network byte order.
    return ntohs(a.sin_port);
}

// A hot standby of the test program's cluster in a folder of its own, on a
// port of its own.
class Standby {
public:
    // A failing step records a test failure and leaves ok_ false. The test must check ok() before
    // using the standby.
    Standby()
    {
        if (::geteuid() == 0) {
            // When the tools run as postgres through RunPg, the postgres user must own the folder
            // for the backup to write into it.
            EXPECT_EQ(std::system(("chown postgres '" + dir_.path() + "'").c_str()), 0);
        }
        port_ = FreePort();
        data_ = dir_.file("data");
        QString out;
        // Copies the primary found at PGPORT as PGUSER. -R writes the settings that make the copy
        // start as a standby following the primary. -X stream brings along the WAL produced during
        // the copy. -c fast asks for an immediate checkpoint instead of waiting for one.
        ok_ = RunPg({"pg_basebackup", "-h", "127.0.0.1", "-p", qEnvironmentVariable("PGPORT").toStdString(), "-U",
                     qEnvironmentVariable("PGUSER").toStdString(), "-D", data_, "-R", "-X", "stream", "-c", "fast"},
                    &out) == QProcess::NormalExit;
        EXPECT_TRUE(ok_) << out.toStdString();
        if (!ok_)
            return;
        // The primary's configuration lives outside its data folder (Debian's
        // clusters): the standby gets one of its own.
        dir_.write("data/postgresql.conf", "port = " + std::to_string(port_) +
                                               "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '" +
                                               dir_.path() + "'\nhot_standby = on\n");
        // Local socket connections are trusted, and TCP on loopback needs a password, which is how
        // plant_standby connects.
        dir_.write("data/pg_hba.conf", "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n");
        dir_.write("data/pg_ident.conf", "");
        if (::geteuid() == 0) {
            // The files were just written as this process's user. The server, running as postgres,
            // must be able to read them.
            EXPECT_EQ(std::system(("chown postgres '" + data_ + "'/*.conf").c_str()), 0);
        }
        // -w with -t 60 waits up to 60 seconds for the server to accept connections. On failure
        // the server's log is added to the message.
        ok_ = RunPg({PgBin("pg_ctl"), "-D", data_, "-l", dir_.file("log"), "-w", "-t", "60", "start"}, &out) ==
              QProcess::NormalExit;
        EXPECT_TRUE(ok_) << out.toStdString() << dir_.read("log");
    }
    // Only a standby that was started is stopped; fast mode stops it without waiting for clients.
    ~Standby()
    {
        if (ok_)
            RunPg({PgBin("pg_ctl"), "-D", data_, "-w", "-m", "fast", "stop"});
    }
    bool ok() const { return ok_; }
    quint16 port() const { return port_; }

private:
    // Holds the data folder, the server log and, through unix_socket_directories, the server's
    // socket.
    TempDir dir_;
    std::string data_;
    quint16 port_ = 0;
    bool ok_ = false;
};

// Within the shift the service is told began two hours ago.
QDateTime MinutesAgo(int minutes)
{
    // Every shipped line falls between 60 minutes ago and now. That lies inside the shift the test
    // sets to begin two hours ago.
    return QDateTime::currentDateTime().addSecs(-60 * minutes);
}

// A stand's files, each line of the last hour, shipped by a shipper of its own.
struct ShippingStand {
    TempDir dir;
    std::unique_ptr<RecordShipper> shipper;

    // Writes 60 journal lines one minute apart, with serials 24-00000 to 24-00059 and two
    // alternating actions. When i % 7 == 3 (i = 3, 10, 17, …) the line is an error. It also writes
    // 20 runs and 20 service lines three minutes apart, each run lasting 35 seconds. Both stands
    // use the same serials.
    ShippingStand(const std::string& conn, const std::string& name, int number)
    {
        std::string journal, runs, service;
        for (int i = 0; i < 60; ++i) {
            static const QString actions[] = {QStringLiteral("Программирование"), QStringLiteral("Тестирование")};
            journal += journalLineBytes(makeJournalEntry(
                MinutesAgo(60 - i), DateTimeSeparators{}, QStringLiteral("24-%1").arg(i, 5, 10, QLatin1Char('0')),
                actions[i % 2], 100 + static_cast<unsigned>(i), i % 7 == 3 ? QStringLiteral("Ошибка 3") : QStringLiteral("OK"),
                static_cast<unsigned>(number)));
        }
        for (int i = 0; i < 20; ++i) {
            TestRun run = RunOf(i, number);
            run.start = MinutesAgo(60 - 3 * i);
            run.end = run.start.addSecs(35);
            runs += testRunLine(run);
            ServiceLogEntry e = ServiceEntryOf(i, number);
            e.time = MinutesAgo(60 - 3 * i);
            service += serviceLogLine(e);
        }
        dir.write("StendZorva.log", journal);
        dir.write("StendZorva.tests", runs);
        dir.write("StendZorva.service", service);
        ShipperOptions o = StandShipperOptions(dir, conn, name, "pc-" + std::to_string(number), WithTests | WithService);
        // Short intervals make the shipper send live state and notice the files quickly, so the
        // wait below stays short.
        o.liveIntervalMs = 100;
        o.fileCheckMs = 50;
        shipper = std::make_unique<RecordShipper>(o);
        // The live state is what fills stands.last_poll, which the test waits to see set for both
        // stands.
        StandLiveState live;
        live.portState = QStringLiteral("COM1: OK");
        live.standState = QStringLiteral("Работа");
        live.pollState = kPollStateOk;
        live.portOpen = true;
        live.standNumber = number;
        live.lastPollMs = steadyMs();
        live.lastEventMs = steadyMs();
        shipper->setLiveState(live);
        shipper->start();
    }
    // Done only when the link is up, nothing is pending, and the shipped counts equal exactly what
    // was written.
    bool done() const
    {
        const RecordStatus s = shipper->status();
        return s.link == RecordStatus::Link::Ok && s.pendingLines == 0 && s.pendingRuns == 0 && s.pendingService == 0 &&
               s.shippedLines == 60 && s.shippedRuns == 20 && s.shippedService == 20;
    }
};

// Fields that say how long ago, as of the request, and the service's own
// request counts: not the record's.
QByteArray WithoutTimeOfRequest(const QByteArray& path, const QByteArray& body)
{
    // Drops lines for ages measured at request time and the process's own HTTP counters. Those
    // differ between the two processes even when the record is the same.
    if (path == "/metrics") {
        QByteArrayList kept;
        for (const QByteArray& line : body.split('\n'))
            if (!line.contains("_age_seconds") && !line.contains("stendzorva_plant_http_"))
                kept << line;
        return kept.join('\n');
    }
    if (!path.startsWith("/api/"))
        return body;
    // Recurses through arrays and objects at any depth. A key is dropped only if it both starts
    // with "since" and ends with "Seconds"; a key with just one of these is kept.
    std::function<QJsonValue(const QJsonValue&)> strip = [&](const QJsonValue& v) -> QJsonValue {
        if (v.isArray()) {
            QJsonArray out;
            for (const QJsonValue& e : v.toArray())
                out.append(strip(e));
            return out;
        }
        if (!v.isObject())
            return v;
        QJsonObject out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!it.key().startsWith(QLatin1String("since")) || !it.key().endsWith(QLatin1String("Seconds")))
                out[it.key()] = strip(it.value());
        return out;
    };
    // QJsonObject keeps its keys sorted, so the compact text of two equal documents is identical
    // and can be compared as strings.
    return QJsonDocument(strip(QJsonDocument::fromJson(body).object()).toObject()).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(PlantStandby, EveryAnswerFromTheStandbyAsFromThePrimary)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // Dropped first so that a role left behind by an earlier run does not make CREATE ROLE fail.
    t.query("DROP ROLE IF EXISTS plant_standby");
    ASSERT_TRUE(t.query("CREATE ROLE plant_standby LOGIN PASSWORD 'standby-pass'").ok);
    // Both plant processes connect as this role, on the primary and on the standby alike.
    ASSERT_TRUE(grantViewerRole(t.db(), "plant_standby"));
    {
        // The shippers are destroyed at the end of this scope. All their rows are on the primary
        // before the standby is copied.
        ShippingStand a(t.connInfo(), "Участок 1", 5), b(t.connInfo(), "Участок 2", 6);
        ASSERT_TRUE(WaitUntil([&] {
            return a.done() && b.done() && t.count("SELECT count(*) FROM stendzorva.stands WHERE last_poll IS NOT NULL") == 2;
        }, 60000));
    }
    Standby standby;
    ASSERT_TRUE(standby.ok());
    // The primary's WAL position once everything is shipped. The standby is awaited until it has
    // replayed at least this far, so it holds every shipped row.
    const std::string lsn = t.query("SELECT pg_current_wal_lsn()::text").text(0, 0);
    const std::string credentials = " dbname=" + t.name() + " user=plant_standby password=standby-pass";
    PgConnection replica;
    // Retried because the standby may not accept connections as soon as pg_ctl returns.
    ASSERT_TRUE(WaitUntil([&] {
        return replica.connected() || replica.connect("host=127.0.0.1 port=" + std::to_string(standby.port()) + credentials, 5000);
    }, 60000)) << replica.error();
    ASSERT_TRUE(WaitUntil([&] {
        // pg_is_in_recovery also confirms the copy really is a standby and not a second primary.
        return replica.exec("SELECT pg_is_in_recovery() AND pg_last_wal_replay_lsn() >= $1::pg_lsn", {lsn}).text(0, 0) == "t";
    }, 60000));

    // Shifts start at the time two hours ago, as HH:mm. The shipped hour then falls in the running
    // shift for both processes.
    const QString shifts = QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("HH:mm"));
    PlantProcess primary({QStringLiteral("--db"), QString::fromStdString("host=127.0.0.1 port=" +
                                                                            qEnvironmentVariable("PGPORT").toStdString() + credentials),
                          QStringLiteral("--shifts"), shifts});
    PlantProcess fromStandby({QStringLiteral("--db"), QString::fromStdString("host=127.0.0.1 port=" +
                                                                               std::to_string(standby.port()) + credentials),
                              QStringLiteral("--shifts"), shifts});
    ASSERT_TRUE(primary.port() && fromStandby.port());
    // The second service query names a stand, percent-encoded, and the two serial forms ask for
    // different serials.
    const QByteArray paths[] = {"/", "/api/stands", "/api/shift", "/api/yield", "/api/failures",
                                "/api/failures?since=today&stand=5", "/api/service", "/api/service?stand=%D0%A3%D1%87%D0%B0%D1%81%D1%82%D0%BE%D0%BA%202",
                                "/api/serial?sn=24-00003", "/api/serial/24-00004", "/metrics"};
    // Both processes get the same path in turn. The primary must answer 200, or the comparison
    // would say nothing.
    for (const QByteArray& path : paths) {
        const HttpReply p = HttpGet(primary.port(), path);
        const HttpReply s = HttpGet(fromStandby.port(), path);
        ASSERT_EQ(p.status, 200) << path.constData();
        EXPECT_EQ(s.status, 200) << path.constData() << ": " << s.body.constData();
        // The path without its query decides which fields are stripped, so /api/failures?… is
        // handled as /api/failures.
        EXPECT_EQ(WithoutTimeOfRequest(path.split('?')[0], s.body).toStdString(),
                  WithoutTimeOfRequest(path.split('?')[0], p.body).toStdString())
            << path.constData();
    }
    // Both answered from the record, not from an empty one.
    const QJsonObject stands = QJsonDocument::fromJson(HttpGet(fromStandby.port(), "/api/stands").body).object();
    // Equal answers could both be empty, so the standby's answers are checked against the shipped
    // data too: two stands.
    EXPECT_EQ(stands[QStringLiteral("stands")].toArray().size(), 2);
    const QJsonObject serial = QJsonDocument::fromJson(HttpGet(fromStandby.port(), "/api/serial?sn=24-00003").body).object();
    // Both stands' journals hold 24-00003, so the serial lookup finds a row from each.
    EXPECT_EQ(serial[QStringLiteral("rows")].toArray().size(), 2);
    EXPECT_EQ(serial[QStringLiteral("runs")].toArray().size(), 2);
    EXPECT_TRUE(HttpGet(fromStandby.port(), "/metrics").body.contains("stendzorva_plant_database_up 1"));
    const QJsonObject shift = QJsonDocument::fromJson(HttpGet(fromStandby.port(), "/api/shift").body).object();
    // 120 is the 60 journal lines of each of the two stands, all within the running shift.
    EXPECT_EQ(shift[QStringLiteral("total")].toObject()[QStringLiteral("lines")].toInt(), 120);
}
