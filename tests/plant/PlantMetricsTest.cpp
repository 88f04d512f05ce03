// /metrics over a real record: what promtool accepts and the rules and the
// dashboard ask for, then Debian's prometheus scraping the service while two
// stands ship, read back through its HTTP API.
#include "PlantProcess.h"

#include "record/RecordSchema.h"
#include "record/StandProgram.h"
#include "record/TestRunRows.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrl>

#include <map>
#include <memory>
#include <set>

using namespace record_test;
using namespace plant_test;

namespace {

// The packaging folder beside the tests, holding the Prometheus rules and the Grafana dashboard
// that the tests read.
const QString kPackaging = QStringLiteral(TESTS_SOURCE_DIR "/../packaging");

// Runs promtool check metrics with the page on its standard input and returns its exit code along
// with everything it printed, stdout and stderr merged. -1 means it did not start within 10 s or
// did not exit normally.
std::pair<int, QString> PromtoolCheckMetrics(const QByteArray& text)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!p.waitForStarted(10000))
        return {-1, QStringLiteral("promtool did not start")};
    p.write(text);
    // Closing the write channel gives promtool the end of its input; without it promtool would
    // wait for more until the 30 s wait ran out.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// A shift that began two hours ago, so the test never runs across its end.
QString ShiftStartedLately()
{
    return QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("HH:mm"));
}

// A role that logs in and may only read the record.
std::string ViewerConnInfo(TestDatabase& t)
{
    // The role is dropped first, so one left by an earlier run does not make CREATE ROLE fail.
    t.query("DROP ROLE IF EXISTS plant_viewer");
    EXPECT_TRUE(t.query("CREATE ROLE plant_viewer LOGIN PASSWORD 'viewer-pass'").ok);
    // The CLI's db init, given --grant-viewer, grants the role its reading rights on the test
    // database.
    const CliRun init = Cli({"db", "init", "--grant-viewer", "plant_viewer", "--db", QString::fromStdString(t.connInfo())});
    EXPECT_EQ(init.status, 0) << init.err.toStdString();
    // The test's own conninfo with user and password appended, so the service reads the record as
    // plant_viewer.
    return t.connInfo() + " user=plant_viewer password=viewer-pass";
}

// Boards that passed the test in a journal: its "Тестирование" OK lines.
long long JournalPassed(const std::string& journal)
{
    // Splits each line on ';' and counts those with at least six fields whose fourth is
    // "Тестирование" and whose sixth is "OK"; each match adds the bool as 1.
    long long n = 0;
    for (const std::string& raw : FileLinesAsRaw(journal)) {
        const QStringList f = QString::fromStdString(raw).split(QLatin1Char(';'));
        n += f.size() >= 6 && f[3] == QStringLiteral("Тестирование") && f[5] == QLatin1String("OK");
    }
    return n;
}

// The families a /metrics page declares.
std::set<QString> Families(const QByteArray& text)
{
    std::set<QString> out;
    // MultilineOption lets ^ match at every line start, so each "# TYPE name kind" line yields its
    // name.
    static const QRegularExpression type(QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) "),
                                         QRegularExpression::MultilineOption);
    for (auto it = type.globalMatch(QString::fromUtf8(text)); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

// Every stendzorva_ name a file of ours asks Prometheus for, histogram
// series by their family.
std::set<QString> NamesAskedIn(const QString& file)
{
    QFile f(file);
    // A file that fails to open fails the test but then reads as empty, giving no names.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    std::set<QString> out;
    // Matches every word starting with stendzorva_ made of lower-case letters and underscores,
    // wherever it stands in the file.
    static const QRegularExpression name(QStringLiteral("\\bstendzorva_[a-z_]+"));
    for (auto it = name.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();) {
        QString n = it.next().captured(0);
        static const QRegularExpression series(QStringLiteral("_(bucket|sum|count)$"));
        // Histogram series are cut to their family, since only the family has a # TYPE line:
        // stendzorva_x_seconds_bucket becomes stendzorva_x_seconds. Names not ending in
        // _seconds_bucket, _seconds_sum or _seconds_count stay whole.
        if (n.endsWith(QLatin1String("_seconds_bucket")) || n.endsWith(QLatin1String("_seconds_sum")) ||
            n.endsWith(QLatin1String("_seconds_count")))
            n.remove(series);
        out.insert(n);
    }
    return out;
}

// Builds journal bytes for one stand, one line per (minutes ago, serial, action, result) tuple,
// each timestamped that many minutes before now with default separators.
std::string JournalOf(int stand, const std::vector<std::tuple<int, const char*, const char*, const char*>>& lines)
{
    std::string out;
    for (const auto& [minutesAgo, serial, action, result] : lines)
        out += journalLineBytes(makeJournalEntry(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                                                 DateTimeSeparators{}, QString::fromUtf8(serial),
                                                 QString::fromUtf8(action), 250, QString::fromUtf8(result),
                                                 static_cast<unsigned>(stand)));
    return out;
}

}  // namespace

// The shift as the record holds it, on /metrics: each stand's state, counts,
// yield and failed runs by stage, a hostile name escaped; promtool accepts the
// page, and every name the rules and the dashboard use is on it.
TEST(PlantMetrics, TheShiftOnMetricsAsPromtoolReadsIt)
{
    TestDatabase t;
    // The record's schema exists before the CLI backfills into it.
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    TempDir dir;
    const char* prog = "Программирование";
    const char* again = "Повтор програм.";
    const char* test = "Тестирование";
    // A: three boards, one of them programmed twice after a failure: 2 of 3
    // first pass. B: one board, first pass. Yesterday's line is not this shift's.
    dir.write("a.log", JournalOf(5, {{24 * 60, "24-00001", test, "OK"},
                                     {90, "24-00010", prog, "OK"},
                                     {89, "24-00010", test, "OK"},
                                     {80, "24-00011", prog, "Ошибка 3"},
                                     {79, "24-00011", again, "OK"},
                                     {78, "24-00011", test, "OK"},
                                     {70, "24-00012", prog, "OK"},
                                     {69, "24-00012", test, "OK"}}));
    // B: one board, programmed and tested an hour ago.
    dir.write("b.log", JournalOf(6, {{60, "24-00020", prog, "OK"}, {59, "24-00020", test, "OK"}}));
    // A name with double quotes and a backslash, which the label must show as \" and \\.
    const QString hostile = QStringLiteral("C \"цех\\2\"");
    // Backfills each journal through the CLI under its stand name; C has no journal, so its counts
    // are 0.
    for (const auto& [file, stand] : {std::pair{"a.log", QStringLiteral("A")}, std::pair{"b.log", QStringLiteral("B")}})
        ASSERT_EQ(Cli({"db", "backfill", QString::fromStdString(dir.file(file)), "--stand-name", stand, "--db",
                       QString::fromStdString(t.connInfo())})
                      .status,
                  0);
    // A works, B has been silent for ten minutes, C's port is shut and its
    // image is not the one A and B have.
    const std::string common(64, 'a'), other(64, 'b');
    // A live stand row: name, number, port state, how long ago it was polled and updated, and its
    // firmware image digest.
    struct Live {
        QString name;
        const char* number;
        const char* portOpen;
        const char* ago;
        std::string image;
    };
    // Ten minutes without a poll makes B silent and not up. C's closed port makes it an error but
    // not silent, and its digest differs from the one A and B share.
    const Live live[] = {{QStringLiteral("A"), "5", "true", "1 second", common},
                         {QStringLiteral("B"), "6", "true", "10 minutes", common},
                         {hostile, "7", "false", "1 second", other}};
    // $4 is the age of both the last poll and the update; each stand's last event is an hour back.
    for (const Live& s : live)
        ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, stand_number, port_state, stand_state, "
                            "poll_state, port_open, last_poll, last_event, updated, firmware_image_sha256) VALUES ($1, "
                            "'pc', $2::integer, 'COM1: OK', 'Работа', 'ok', $3::boolean, now() - $4::interval, "
                            "now() - interval '1 hour', now() - $4::interval, $5)",
                            {s.name.toStdString(), s.number, s.portOpen, s.ago, s.image})
                        .ok);
    // A's program says what its shipper has still to send; B's and C's say nothing.
    ASSERT_TRUE(t.query("UPDATE stendzorva.stands SET backlog_lines = 0, backlog_runs = 12 WHERE stand_name = 'A'").ok);
    const QDateTime now = QDateTime::currentDateTime();
    // The local offset from UTC in minutes, handed to each run along with its start.
    const int offset = now.offsetFromUtc() / 60;
    auto ago = [&](int minutes) { return now.addSecs(-60 * minutes); };
    using O = TestOutcome;
    // The last stage of each not-passed run decides the failed-stage count. A's not-passed runs
    // end at stages 2, 3 and 3, giving stage 2 one run and stage 3 two. The interrupted run,
    // ending at stage 2, is not counted there, and B's run from 180 minutes ago is outside the
    // shift.
    const std::pair<const char*, TestRun> runs[] = {
        {"A", MakeRun(5, "24-00010", ago(60), offset, O::NotPassed, {{1, 0}, {2, 2000}}, 5000)},
        {"A", MakeRun(5, "24-00011", ago(50), offset, O::NotPassed, {{1, 0}, {2, 900}, {3, 2000}}, 5000)},
        {"A", MakeRun(5, "24-00012", ago(45), offset, O::NotPassed, {{1, 0}, {2, 900}, {3, 2000}}, 5000)},
        {"A", MakeRun(5, "24-00010", ago(40), offset, O::Passed, {{1, 0}, {2, 1000}, {3, 2000}}, 4000)},
        {"A", MakeRun(5, "24-00013", ago(30), offset, O::Interrupted, {{1, 0}, {2, 1000}}, 1500)},
        {"B", MakeRun(6, "24-00020", ago(20), offset, O::NotPassed, {{1, 0}, {2, 1000}}, 4000)},
        // The shift before: not this shift's.
        {"B", MakeRun(6, "24-00024", ago(180), offset, O::NotPassed, {{1, 0}}, 1000)},
    };
    for (const auto& [stand, run] : runs)
        ASSERT_TRUE(InsertRun(t, stand, run));

    // The service runs as the read-only role, with a shift that started two hours ago.
    PlantProcess plant({QStringLiteral("--db"), QString::fromStdString(ViewerConnInfo(t)), QStringLiteral("--shifts"),
                        ShiftStartedLately()});
    ASSERT_TRUE(plant.port());
    // One /api/stands request is made first, so the request counter below reads exactly 1 for it.
    ASSERT_EQ(HttpGet(plant.port(), "/api/stands").status, 200);
    const HttpReply reply = HttpGet(plant.port(), "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.head.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8")) << reply.head.toStdString();
    const QByteArray text = reply.body;

    // Label sets as the page writes them, with C's quotes and backslash escaped.
    const QByteArray a = "{stand=\"A\",number=\"5\"", b = "{stand=\"B\",number=\"6\"",
                     c = "{stand=\"C \\\"цех\\\\2\\\"\",number=\"7\"";
    // A's counts: programmed 2 (24-00010 and 24-00012 OK), reprogrammed 1 and programming failed 1
    // (both 24-00011), passed and finished 3, first pass 2, so the yield is 2/3 =
    // 0.6666666666666666. With B's 1 of 1, the shift has 3 first passes out of 4 finished, which
    // is 0.75.
    const QByteArray lines[] = {
        "stendzorva_plant_database_up 1",
        "stendzorva_stand_up" + a + "} 1",
        "stendzorva_stand_up" + b + "} 0",
        "stendzorva_stand_silent" + b + "} 1",
        "stendzorva_stand_error" + a + "} 0",
        "stendzorva_stand_error" + c + "} 1",
        "stendzorva_stand_silent" + c + "} 0",
        "stendzorva_stand_firmware_differs" + c + "} 1",
        "stendzorva_stand_firmware_differs" + a + "} 0",
        "stendzorva_stand_boards_programmed_shift" + a + "} 2",
        "stendzorva_stand_boards_reprogrammed_shift" + a + "} 1",
        "stendzorva_stand_boards_programming_failed_shift" + a + "} 1",
        "stendzorva_stand_boards_passed_shift" + a + "} 3",
        "stendzorva_stand_boards_passed_shift" + b + "} 1",
        "stendzorva_stand_boards_passed_shift" + c + "} 0",
        "stendzorva_stand_boards_finished_shift" + a + "} 3",
        "stendzorva_stand_boards_first_pass_shift" + a + "} 2",
        "stendzorva_stand_first_pass_yield_ratio" + a + "} 0.6666666666666666",
        "stendzorva_stand_first_pass_yield_ratio" + b + "} 1",
        "stendzorva_stand_test_runs_shift" + a + ",outcome=\"passed\"} 1",
        "stendzorva_stand_test_runs_shift" + a + ",outcome=\"not_passed\"} 3",
        "stendzorva_stand_test_runs_shift" + a + ",outcome=\"interrupted\"} 1",
        "stendzorva_stand_test_runs_shift" + b + ",outcome=\"not_passed\"} 1",
        "stendzorva_stand_test_runs_failed_shift" + a + ",stage=\"2\"} 1",
        "stendzorva_stand_test_runs_failed_shift" + a + ",stage=\"3\"} 2",
        "stendzorva_stand_test_runs_failed_shift" + b + ",stage=\"2\"} 1",
        "stendzorva_shift_boards_finished 4",
        "stendzorva_shift_boards_first_pass 3",
        "stendzorva_shift_first_pass_yield_ratio 0.75",
        "stendzorva_plant_http_requests_total{path=\"/api/stands\",code=\"200\"} 1",
        "stendzorva_stand_shipper_backlog_lines" + a + ",file=\"journal\"} 0",
        "stendzorva_stand_shipper_backlog_lines" + a + ",file=\"runs\"} 12",
    };
    // Each line must stand whole between newlines, so "} 1" cannot match inside "} 12".
    for (const QByteArray& line : lines)
        EXPECT_TRUE(text.contains("\n" + line + "\n")) << line.toStdString() << "\n" << text.toStdString();
    // B has no backlog series because its row keeps its backlog columns unset, while A's 12
    // pending runs show as the runs file's series.
    EXPECT_FALSE(text.contains("stendzorva_stand_shipper_backlog_lines" + b)) << text.toStdString();
    EXPECT_FALSE(text.contains("file=\"service\"")) << text.toStdString();
    // B's run of the shift before is not counted: stage 1 appears nowhere.
    EXPECT_FALSE(text.contains("stage=\"1\"")) << text.toStdString();
    // B's last poll age must be from 600 to 699 s: ten minutes, with room for the test's own
    // delay.
    static const QRegularExpression pollAge(QStringLiteral("\nstendzorva_stand_last_poll_age_seconds\\{stand=\"B\","
                                                           "number=\"6\"\\} (\\d+)\n"));
    const auto age = pollAge.match(QString::fromUtf8(text));
    ASSERT_TRUE(age.hasMatch()) << text.toStdString();
    EXPECT_GE(age.captured(1).toInt(), 600);
    EXPECT_LT(age.captured(1).toInt(), 700);

    // The page as Prometheus's own linter reads it.
    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty())
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed: scripts/install-deps installs it";
    // promtool is optional here; the checks above still count when it is absent.
    const auto [status, said] = PromtoolCheckMetrics(text);
    EXPECT_EQ(status, 0) << said.toStdString();
    // promtool must exit 0 and print nothing, so even a warning fails the test.
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();

    // What the rules and the dashboard ask for is there, so a renamed
    // metric cannot leave them asking for nothing.
    const std::set<QString> families = Families(text);
    // Both files' names are checked against the families the page declares.
    for (const QString& file : {kPackaging + QStringLiteral("/prometheus/stendzorva.rules.yml"),
                                kPackaging + QStringLiteral("/grafana/stendzorva-dashboard.json")}) {
        const std::set<QString> asked = NamesAskedIn(file);
        // At least four names must be found, so a file moved or read as empty does not pass with
        // nothing to check.
        EXPECT_GE(asked.size(), 4u) << file.toStdString();
        for (const QString& name : asked)
            EXPECT_TRUE(families.count(name)) << name.toStdString() << " in " << file.toStdString();
    }
}

namespace {

// Debian's prometheus with a configuration of the test's own in a temporary
// folder: scraping one target every second, with the packaged rules.
class PrometheusProcess {
public:
    // Writes a configuration that scrapes the target every second and evaluates the given rule
    // file every second. It then starts prometheus on a port of its own and waits until it is
    // ready, trying up to three times.
    PrometheusProcess(const TempDir& dir, quint16 target, const QString& rules)
    {
        dir.write("prometheus.yml", "global:\n"
                                    "  scrape_interval: 1s\n"
                                    "  scrape_timeout: 1s\n"
                                    "  evaluation_interval: 1s\n"
                                    "rule_files:\n"
                                    "  - '" + rules.toStdString() + "'\n"
                                    "scrape_configs:\n"
                                    "  - job_name: plant\n"
                                    "    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" + std::to_string(target) + "']\n");
        // A free port now may be taken by the time the server binds it: a
        // few tries, each with a port of its own.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            {
                // A server bound to port 0 is given a free port by the system; it closes at the
                // end of this block so that prometheus can take the port.
                QTcpServer probe;
                if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
                    continue;
                port_ = probe.serverPort();
            }
            p_ = std::make_unique<QProcess>();
            p_->setProcessChannelMode(QProcess::MergedChannels);
            p_->start(QStringLiteral("prometheus"),
                      {QStringLiteral("--config.file=") + QString::fromStdString(dir.file("prometheus.yml")),
                       QStringLiteral("--storage.tsdb.path=") + QString::fromStdString(dir.file("data")),
                       QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_),
                       QStringLiteral("--log.level=warn")});
            // A process that fails to start gives up this attempt for the next one.
            if (!p_->waitForStarted(10000))
                continue;
            // Waits up to 60 s for the process either to exit or to answer 200 on /-/ready. It
            // counts as ready only if it is still running then, so one that quit on a taken port
            // ends its attempt early.
            ready_ = WaitUntil(
                [&] {
                    return p_->state() == QProcess::NotRunning || HttpGet(port_, "/-/ready").status == 200;
                },
                60000) &&
                     p_->state() == QProcess::Running;
            // A failed attempt's output is kept for log().
            if (!ready_)
                log_ += p_->readAll();
        }
    }
    // Asks prometheus to stop, kills it if it takes more than 20 s, then waits up to 5 s more for
    // it to end.
    ~PrometheusProcess()
    {
        if (p_ && p_->state() != QProcess::NotRunning) {
            p_->terminate();
            if (!p_->waitForFinished(20000))
                p_->kill();
            p_->waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    // The saved output of failed attempts, then whatever the live process has printed that has not
    // yet been read.
    QByteArray log() const { return log_ + (p_ ? p_->readAll() : QByteArray()); }

    // An instant query through the HTTP API: the result's vector, or nothing.
    std::optional<QJsonArray> query(const QString& expression) const
    {
        // The expression is percent-encoded into the query string; a non-200 answer or a status
        // other than success gives nothing.
        const HttpReply r = HttpGet(port_, "/api/v1/query?query=" + QUrl::toPercentEncoding(expression));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        if (r.status != 200 || o[QStringLiteral("status")].toString() != QLatin1String("success"))
            return std::nullopt;
        return o[QStringLiteral("data")].toObject()[QStringLiteral("result")].toArray();
    }
    // The JSON object of any API path; an answer that is not a JSON object gives an empty one.
    QJsonObject get(const QByteArray& target) const { return QJsonDocument::fromJson(HttpGet(port_, target).body).object(); }

private:
    std::unique_ptr<QProcess> p_;
    quint16 port_ = 0;
    bool ready_ = false;
    QByteArray log_;
};

// A query's value per stand label.
std::map<QString, long long> ByStand(const QJsonArray& result)
{
    // Maps each element's stand label to the second entry of its value, which Prometheus sends as
    // a string: [time, "3"] gives 3. A value that is not a whole number reads as 0, and an element
    // with no stand label lands under the empty key.
    std::map<QString, long long> out;
    for (const auto& v : result) {
        const QJsonObject o = v.toObject();
        out[o[QStringLiteral("metric")].toObject()[QStringLiteral("stand")].toString()] =
            o[QStringLiteral("value")].toArray().at(1).toString().toLongLong();
    }
    return out;
}

// A predicate looked at no more than every 200 ms: each look is a request.
std::function<bool()> Every200Ms(std::function<bool()> look)
{
    // The time of the last look lives in a shared pointer, so every copy of the returned function
    // shares it; since it starts at 0, the first call always looks.
    auto last = std::make_shared<long long>(0);
    return [look = std::move(look), last] {
        // A call made within 200 ms of the last look answers false without making a request.
        if (NowMs() - *last < 200)
            return false;
        *last = NowMs();
        return look();
    };
}

}  // namespace

// Two stands run, stop making boards and ship their journals. The service then answers Prometheus,
// whose boards-passed figure per stand must equal the journals' own count.
TEST(PlantMetrics, PrometheusScrapesTwoShippingStands)
{
    if (QStandardPaths::findExecutable(QStringLiteral("prometheus")).isEmpty())
        GTEST_SKIP() << "Debian's prometheus is not installed: scripts/install-deps installs it";
    TestDatabase t;
    const std::string viewer = ViewerConnInfo(t);
    Stand a(t.connInfo(), "Участок 1", 5), b(t.connInfo(), "Участок 2", 6);
    a.Start();
    b.Start();
    // Waits up to 120 s for each journal to hold at least three passed boards.
    ASSERT_TRUE(WaitUntil([&] { return JournalPassed(a.Journal()) >= 3 && JournalPassed(b.Journal()) >= 3; }, 120000));
    // The stands stop making boards; their programs go on shipping until the
    // record holds every line of each journal.
    a.StopStand();
    b.StopStand();
    auto shipped = [&](const Stand& s, const char* name) {
        // A stand has shipped when the record's journal_lines for its name number as many as the
        // lines its journal has.
        return t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {name}) == s.Lines();
    };
    ASSERT_TRUE(WaitUntil(Every200Ms([&] { return shipped(a, "Участок 1") && shipped(b, "Участок 2"); }), 60000));
    // The expected counts are taken after shipping, once the journals no longer grow.
    const std::map<QString, long long> expected{{QStringLiteral("Участок 1"), JournalPassed(a.Journal())},
                                                {QStringLiteral("Участок 2"), JournalPassed(b.Journal())}};

    PlantProcess plant({QStringLiteral("--db"), QString::fromStdString(viewer), QStringLiteral("--shifts"),
                        ShiftStartedLately()});
    ASSERT_TRUE(plant.port());
    const HttpReply page = HttpGet(plant.port(), "/metrics");
    ASSERT_EQ(page.status, 200);
    // promtool is optional; the page is checked only where it is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty()) {
        const auto [status, said] = PromtoolCheckMetrics(page.body);
        EXPECT_EQ(status, 0) << said.toStdString() << "\n" << page.body.toStdString();
    }

    TempDir dir;
    // Scrapes the service's port, with the packaged rules loaded.
    const PrometheusProcess prometheus(dir, plant.port(), kPackaging + QStringLiteral("/prometheus/stendzorva.rules.yml"));
    ASSERT_TRUE(prometheus.ready()) << prometheus.log().toStdString();
    std::map<QString, long long> seen;
    // Polls for up to 60 s, since the first scrapes may come before the figures are in; seen keeps
    // the last answer for the failure message.
    const bool equal = WaitUntil(Every200Ms([&] {
                                     const auto r = prometheus.query(QStringLiteral("stendzorva_stand_boards_passed_shift"));
                                     seen = r ? ByStand(*r) : std::map<QString, long long>{};
                                     return seen == expected;
                                 }),
                                 60000);
    EXPECT_TRUE(equal) << "Участок 1: " << seen[QStringLiteral("Участок 1")] << " of "
                       << expected.at(QStringLiteral("Участок 1")) << "; Участок 2: " << seen[QStringLiteral("Участок 2")]
                       << " of " << expected.at(QStringLiteral("Участок 2")) << "\n"
                       << prometheus.log().toStdString();
    // Each shipper's own live row says it has caught up with its journal.
    const std::map<QString, long long> none{{QStringLiteral("Участок 1"), 0}, {QStringLiteral("Участок 2"), 0}};
    // Both stands' journal backlog must fall to 0 within 60 s.
    EXPECT_TRUE(WaitUntil(Every200Ms([&] {
                              const auto r = prometheus.query(
                                  QStringLiteral("stendzorva_stand_shipper_backlog_lines{file=\"journal\"}"));
                              return r && ByStand(*r) == none;
                          }),
                          60000));
    // The journals did not move meanwhile: the figure is the journal's, not a moment of it.
    EXPECT_EQ(JournalPassed(a.Journal()), expected.at(QStringLiteral("Участок 1")));
    EXPECT_EQ(JournalPassed(b.Journal()), expected.at(QStringLiteral("Участок 2")));

    // The scrape itself is healthy, and the packaged rules load and evaluate.
    const auto up = prometheus.query(QStringLiteral("up{job=\"plant\"}"));
    // There must be exactly one up series for the job, and its value must be 1.
    ASSERT_TRUE(up && up->size() == 1);
    EXPECT_EQ(up->at(0).toObject()[QStringLiteral("value")].toArray().at(1).toString(), QStringLiteral("1"));
    QJsonArray rules;
    // Only the first group's rules are read. Each must report health ok, and an empty list keeps
    // the wait going.
    const bool evaluated = WaitUntil(Every200Ms([&] {
                                         const QJsonArray groups = prometheus.get("/api/v1/rules")[QStringLiteral("data")]
                                                                       .toObject()[QStringLiteral("groups")]
                                                                       .toArray();
                                         rules = groups.isEmpty() ? QJsonArray{}
                                                                  : groups[0].toObject()[QStringLiteral("rules")].toArray();
                                         for (const auto& r : rules)
                                             if (r.toObject()[QStringLiteral("health")].toString() != QLatin1String("ok"))
                                                 return false;
                                         return !rules.isEmpty();
                                     }),
                                     30000);
    EXPECT_TRUE(evaluated) << QJsonDocument(rules).toJson().toStdString();
    // The first rule group must hold five rules.
    EXPECT_EQ(rules.size(), 5);

    // Every query of the dashboard, its variables as "all" would fill them,
    // is one Prometheus takes; those over the stands find both.
    QFile dashboardFile(kPackaging + QStringLiteral("/grafana/stendzorva-dashboard.json"));
    ASSERT_TRUE(dashboardFile.open(QIODevice::ReadOnly));
    const QJsonObject dashboard = QJsonDocument::fromJson(dashboardFile.readAll()).object();
    int queries = 0;
    for (const auto& panel : dashboard[QStringLiteral("panels")].toArray()) {
        for (const auto& target : panel.toObject()[QStringLiteral("targets")].toArray()) {
            QString expr = target.toObject()[QStringLiteral("expr")].toString();
            // Template variables are filled as the dashboard's "all" would fill them: 1m for
            // $__rate_interval and the regex .* for $job and $stand.
            expr.replace(QStringLiteral("$__rate_interval"), QStringLiteral("1m"))
                .replace(QStringLiteral("$job"), QStringLiteral(".*"))
                .replace(QStringLiteral("$stand"), QStringLiteral(".*"));
            const auto result = prometheus.query(expr);
            EXPECT_TRUE(result) << expr.toStdString();
            // A query over stendzorva_stand_ series must find both stands; the
            // failed-runs-by-stage query is exempt from this.
            if (result && expr.startsWith(QLatin1String("stendzorva_stand_")) &&
                !expr.startsWith(QLatin1String("stendzorva_stand_test_runs_failed"))) {
                EXPECT_EQ(ByStand(*result).size(), 2u) << expr.toStdString();
            }
            ++queries;
        }
    }
    // At least ten queries must run, so a dashboard read as empty does not pass.
    EXPECT_GE(queries, 10);
    a.Kill();
    b.Kill();
}
