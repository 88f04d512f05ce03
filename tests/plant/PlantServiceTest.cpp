// The service as a program, over a real record: two stands shipping into
// PostgreSQL, stendzorva-plant reading it as a read-only role, and the page in
// headless Chromium.
#include "PlantProcess.h"
#include "record/RecordTestSupport.h"
#include "record/StandProgram.h"
#include "record/TestRunRows.h"

#include "PlantHandler.h"
#include "PlantServer.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "record/ServiceLogShipping.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>
#include <map>
#include <tuple>

using namespace record_test;

namespace {

using Reply = plant_test::HttpReply;
using Plant = plant_test::PlantProcess;

// A plain GET with no extra headers, from a chosen client address.
Reply Get(quint16 port, const QByteArray& target, const QString& from = QStringLiteral("127.0.0.1"))
{
    return plant_test::HttpGet(port, target, {}, from);
}

// The page as headless Chromium leaves it after its scripts ran.
QString PageDom(quint16 port, const QString& query = QString())
{
    return plant_test::RunChromium({QStringLiteral("--virtual-time-budget=4000"), QStringLiteral("--dump-dom"),
                        QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(query)});
}

// Each tile's data-* attributes, by stand name.
std::map<QString, std::map<QString, QString>> Tiles(const QString& dom)
{
    std::map<QString, std::map<QString, QString>> out;
    // Attributes are captured on both sides of class="tile", so their order around it does not
    // matter.
    static const QRegularExpression tile(QStringLiteral("<article ([^>]*)class=\"tile\"([^>]*)>"));
    static const QRegularExpression attribute(QStringLiteral("data-([a-z]+)=\"([^\"]*)\""));
    for (auto it = tile.globalMatch(dom); it.hasNext();) {
        const auto m = it.next();
        std::map<QString, QString> a;
        for (auto at = attribute.globalMatch(m.captured(1) + m.captured(2)); at.hasNext();) {
            const auto am = at.next();
            a[am.captured(1)] = am.captured(2);
        }
        // Tiles are keyed by data-stand: a repeated name overwrites the earlier tile, and a tile
        // without that attribute goes under "". The map's size is therefore the number of distinct
        // names.
        out[a[QStringLiteral("stand")]] = a;
    }
    return out;
}

struct Counts {
    long long programmed = 0, failed = 0, passed = 0;
};

// This shift's figures of a journal file, counted from its lines.
Counts JournalCounts(const std::string& journal)
{
    Counts c;
    // Fields are separated by ';'. Field 3 is the operation and field 5 the result; lines with
    // fewer than six fields are skipped. A re-programming counts only when OK, and a failure only
    // on a first programming whose result starts with "Ошибка".
    for (const std::string& raw : FileLinesAsRaw(journal)) {
        const QStringList f = QString::fromStdString(raw).split(QLatin1Char(';'));
        if (f.size() < 6)
            continue;
        const bool ok = f[5] == QLatin1String("OK");
        if ((f[3] == QStringLiteral("Программирование") || f[3] == QStringLiteral("Повтор програм.")) && ok)
            ++c.programmed;
        else if (f[3] == QStringLiteral("Программирование") && f[5].startsWith(QStringLiteral("Ошибка")))
            ++c.failed;
        else if (f[3] == QStringLiteral("Тестирование") && ok)
            ++c.passed;
    }
    return c;
}

// A shift that began two hours ago, so the test never runs across its end.
QString ShiftStartedLately()
{
    // Given as HH:mm, so at 14:30 this is "12:30", the value passed to --shifts.
    return QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("HH:mm"));
}

// A role that logs in and may only read the record.
std::string ViewerConnInfo(TestDatabase& t)
{
    // Dropping the role first lets a leftover role from an earlier run be created again. The
    // returned string is the same database's conninfo with this role's login appended.
    t.query("DROP ROLE IF EXISTS plant_viewer");
    EXPECT_TRUE(t.query("CREATE ROLE plant_viewer LOGIN PASSWORD 'viewer-pass'").ok);
    const CliRun init = Cli({"db", "init", "--grant-viewer", "plant_viewer", "--db", QString::fromStdString(t.connInfo())});
    EXPECT_EQ(init.status, 0) << init.err.toStdString();
    return t.connInfo() + " user=plant_viewer password=viewer-pass";
}

}  // namespace

TEST(PlantService, TwoStandsLiveOnThePageThenOneFallsSilent)
{
    TestDatabase t;
    const std::string viewer = ViewerConnInfo(t);
    Stand a(t.connInfo(), "Участок 1", 5), b(t.connInfo(), "Участок 2", 6);
    a.Start();
    b.Start();
    auto lines = [&](const char* stand) {
        return t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = $1", {stand});
    };
    // Both stands must have at least six journal lines in the record, within 120 s, before the
    // service starts, so the page has figures to show.
    ASSERT_TRUE(WaitUntil([&] { return lines("Участок 1") >= 6 && lines("Участок 2") >= 6; }, 120000));

    Plant plant({QStringLiteral("--db"), QString::fromStdString(viewer), QStringLiteral("--silent-after"),
                 QStringLiteral("12"), QStringLiteral("--shifts"), ShiftStartedLately()});
    ASSERT_TRUE(plant.port());

    // The role reads and cannot write, even when asked to by hand.
    {
        PgConnection v;
        ASSERT_TRUE(v.connect(viewer, 10000)) << v.error();
        EXPECT_TRUE(v.exec("SELECT count(*) FROM stendzorva.stands").ok);
        // 42501 is PostgreSQL's insufficient_privilege, so each write fails on permission and not
        // on syntax or a missing table.
        EXPECT_EQ(v.exec("DELETE FROM stendzorva.journal_entries").sqlState, "42501");
        EXPECT_EQ(v.exec("INSERT INTO stendzorva.journal_lines (stand_name) VALUES ('x')").sqlState, "42501");
        EXPECT_EQ(v.exec("CREATE TABLE stendzorva.x (i int)").sqlState, "42501");
    }

    // Counting before and after the page load brackets the figures the page could have read
    // mid-load.
    const Counts beforeA = JournalCounts(a.Journal()), beforeB = JournalCounts(b.Journal());
    const QString dom = PageDom(plant.port());
    const Counts afterA = JournalCounts(a.Journal()), afterB = JournalCounts(b.Journal());
    const auto tiles = Tiles(dom);
    // On failure, the first 3000 characters of the DOM go into the message.
    ASSERT_EQ(tiles.size(), 2u) << dom.left(3000).toStdString();
    // The journals grow while the page loads: its figures lie between the two looks.
    const std::pair<const char*, std::pair<Counts, Counts>> expected[] = {{"Участок 1", {beforeA, afterA}},
                                                                          {"Участок 2", {beforeB, afterB}}};
    for (const auto& [name, range] : expected) {
        const auto it = tiles.find(QString::fromUtf8(name));
        ASSERT_NE(it, tiles.end()) << name;
        auto attr = [&](const char* key) { return it->second.at(QString::fromLatin1(key)).toLongLong(); };
        EXPECT_EQ(it->second.at(QStringLiteral("state")), QStringLiteral("ok")) << name;
        EXPECT_GE(attr("programmed"), range.first.programmed) << name;
        EXPECT_LE(attr("programmed"), range.second.programmed) << name;
        EXPECT_GE(attr("passed"), range.first.passed) << name;
        EXPECT_LE(attr("passed"), range.second.passed) << name;
        EXPECT_GE(attr("failed"), range.first.failed) << name;
        EXPECT_LE(attr("failed"), range.second.failed) << name;
        // This keeps a tile of all zeros from passing the range checks whenever both looks were
        // still at zero.
        EXPECT_GT(attr("programmed") + attr("passed"), 0) << name;
    }
    EXPECT_TRUE(dom.contains(QStringLiteral("COM1: OK")));
    EXPECT_TRUE(dom.contains(QStringLiteral("в работе")));
    EXPECT_TRUE(dom.contains(QStringLiteral("<canvas id=\"yield-chart\"")));
    EXPECT_FALSE(dom.contains(QStringLiteral("база недоступна")));

    // The yield's boards are the shift's: every board that passed is counted once.
    const QJsonObject yield = Get(plant.port(), "/api/yield").json();
    EXPECT_GT(yield[QStringLiteral("boards")].toInt(), 0);
    EXPECT_FALSE(yield[QStringLiteral("hours")].toArray().isEmpty());

    // The search: a serial of stand 1's journal, every row of it on the page.
    const std::vector<std::string> rawA = FileLinesAsRaw(a.Journal());
    // Field 2 of the first journal line is taken as the board's serial.
    const QString serial = QString::fromStdString(rawA.front()).split(QLatin1Char(';')).value(2);
    ASSERT_FALSE(serial.isEmpty());
    const long long rows = t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE serial = $1", {serial.toStdString()});
    const QString found = PageDom(plant.port(), QStringLiteral("?sn=") + serial);
    // Each journal row of the serial in the record must appear once on the page. The pattern fixes
    // the attribute order serial-then-kind, while the run rows below use kind-then-serial.
    EXPECT_EQ(found.count(QStringLiteral("data-serial=\"%1\" data-kind=\"journal\"").arg(serial)), rows)
        << serial.toStdString();
    EXPECT_GT(rows, 0);
    // The board's test runs, which the stands' programs shipped beside their journals, are there too.
    const long long runs = t.count("SELECT count(*) FROM stendzorva.test_runs WHERE serial = $1", {serial.toStdString()});
    EXPECT_EQ(found.count(QStringLiteral("data-kind=\"run\" data-serial=\"%1\"").arg(serial)), runs)
        << serial.toStdString();

    // Stand 2's program is gone: within the silence allowed (12 s here, above
    // the 5 s between live rows) the service calls it silent, stand 1 stays live.
    b.Kill();
    // A stand missing from the list reads as not silent, so WaitUntil keeps polling instead of
    // passing early.
    auto silent = [&](const char* name) {
        for (const auto& s : Get(plant.port(), "/api/stands").json()[QStringLiteral("stands")].toArray())
            if (s.toObject()[QStringLiteral("name")].toString() == QString::fromUtf8(name))
                return s.toObject()[QStringLiteral("silent")].toBool();
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return silent("Участок 2"); }, 90000));
    // Stand 1 kept writing, so it must still be live at the moment stand 2 went silent.
    EXPECT_FALSE(silent("Участок 1"));
    const auto later = Tiles(PageDom(plant.port()));
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later.at(QStringLiteral("Участок 2")).at(QStringLiteral("state")), QStringLiteral("silent"));
    EXPECT_EQ(later.at(QStringLiteral("Участок 1")).at(QStringLiteral("state")), QStringLiteral("ok"));
    a.StopStand();
    EXPECT_EQ(a.Terminate(), 0);
}

TEST(PlantService, HostileRequestsGetTheirStatusAndChangeNothing)
{
    TestDatabase t;
    TempDir dir;
    // Forty journal lines are backfilled under one stand; the end of the test checks that there
    // are still exactly 40.
    dir.write("old.log", JournalLines(0, 40));
    ASSERT_EQ(Cli({"db", "backfill", QString::fromStdString(dir.file("old.log")), "--stand-name", "стенд",
                   "--db", QString::fromStdString(t.connInfo())})
                  .status,
              0);
    InsertFixture(t);
    const long long runs = t.count("SELECT count(*) FROM stendzorva.test_runs");
    const long long files = t.count("SELECT count(*) FROM stendzorva.test_files");
    // The fixture must hold more than ten runs, so that an unchanged count below proves something.
    ASSERT_GT(runs, 10);
    const std::string tablesSql = "SELECT count(*) FROM pg_tables WHERE schemaname = 'stendzorva'";
    const long long tables = t.count(tablesSql);
    const std::string viewer = ViewerConnInfo(t);
    Plant plant({QStringLiteral("--db"), QString::fromStdString(viewer), QStringLiteral("--rate"), QStringLiteral("10")});
    ASSERT_TRUE(plant.port());
    const quint16 port = plant.port();
    // One byte over the guard's limit, so the server must refuse it with 413 rather than buffer
    // it.
    const QByteArray big(GuardedTcpServer::kMaxUnansweredBytes + 1, 'x');

    struct Case {
        QByteArray request;
        int status;
    };
    // Each case adds its own headers after this and ends them with "\r\n".
    const QByteArray host = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    // Path traversal in any encoding is 404; a serial or date carrying SQL is refused with 400; a
    // stand number with 21 digits, beyond 64-bit range, is 400. A stand name carrying SQL is
    // accepted with 200, because a name is taken as text. Writing methods on read endpoints give
    // 405, and oversized bodies 413.
    const Case cases[] = {
        {"GET /../../etc/passwd" + host + "\r\n", 404},
        {"GET /%2e%2e/%2e%2e/etc/passwd" + host + "\r\n", 404},
        {"GET /..%2f..%2fetc%2fpasswd" + host + "\r\n", 404},
        {"GET /api/serial?sn=%27%3B%20DROP%20TABLE%20stendzorva.journal_lines%3B--" + host + "\r\n", 400},
        {"GET /api/serial/x%27%20OR%201=1--" + host + "\r\n", 400},
        {"POST /api/stands" + host + "Content-Length: 5\r\n\r\nhello", 405},
        {"PUT /index.html" + host + "Content-Length: 5000\r\n\r\n" + QByteArray(5000, 'a'), 413},
        {"POST /" + host + "Content-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big, 413},
        {"GET /api/serial?sn=24-00007" + host + "\r\n", 200},
        {"GET /api/serial?sn=24-00100%27%3B%20DELETE%20FROM%20stendzorva.test_runs%3B--" + host + "\r\n", 400},
        {"GET /api/failures?since=%27%3B%20DROP%20TABLE%20stendzorva.test_runs%3B--" + host + "\r\n", 400},
        {"GET /api/failures?since=2024-03-01&until=%27%3B%20TRUNCATE%20stendzorva.test_files%3B--" + host + "\r\n", 400},
        {"GET /api/failures?stand=999999999999999999999" + host + "\r\n", 400},
        {"GET /api/failures?since=2024-03-01&stand=A%27%3B%20DELETE%20FROM%20stendzorva.test_runs%3B--" + host + "\r\n", 200},
        {"POST /api/failures" + host + "Content-Length: 5\r\n\r\nhello", 405},
        {"GET /api/failures?since=2024-03-01&stand=A" + host + "\r\n", 200},
        {"GET /api/serial?sn=24-00100" + host + "\r\n", 200},
    };
    for (const Case& c : cases) {
        const Reply r = plant_test::HttpRequest(port, c.request, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(r.status, c.status) << c.request.left(80).toStdString();
        // No reply may echo SQL text or contents of /etc/passwd.
        EXPECT_FALSE(r.body.contains("SELECT") || r.body.contains("root:")) << c.request.left(80).toStdString();
    }
    // A flood from one client: turned away with 429, while another client
    // still gets the page and its figures.
    int refused = 0;
    // 120 requests from one address; more than half must be refused, with --rate 10 given above.
    for (int i = 0; i < 120; ++i)
        refused += Get(port, "/api/stands", QStringLiteral("127.0.0.3")).status == 429;
    EXPECT_GT(refused, 60);
    // A different address is still served, and the process has not crashed.
    EXPECT_EQ(Get(port, "/", QStringLiteral("127.0.0.4")).status, 200);
    const Reply stands = Get(port, "/api/stands", QStringLiteral("127.0.0.4"));
    EXPECT_EQ(stands.status, 200);
    EXPECT_TRUE(plant.running());

    // A stand's name is only ever a parameter: the injection is a stand without runs.
    const QJsonObject injected = Get(port, "/api/failures?since=2024-03-01&stand=A%27%20OR%20%271%27=%271",
                                     QStringLiteral("127.0.0.5"))
                                     .json();
    // toInt(-1) makes a missing field read as -1, so only a real 0 passes.
    EXPECT_EQ(injected[QStringLiteral("total")].toObject()[QStringLiteral("runs")].toInt(-1), 0);
    EXPECT_EQ(Get(port, "/api/service?since=2024-03-01&stand=A%27%3B%20DELETE%20FROM%20stendzorva.journal_lines%3B--",
                  QStringLiteral("127.0.0.5"))
                  .json()[QStringLiteral("actions")]
                  .toArray()
                  .size(),
              0);
    // The same stand without the injected text still reports the fixture's failures, so the zeros
    // above come from the name, not from an empty endpoint.
    EXPECT_EQ(Get(port, "/api/failures?since=2024-03-01&stand=A", QStringLiteral("127.0.0.5"))
                  .json()[QStringLiteral("byStage")]
                  .toObject()[QStringLiteral("failed")]
                  .toInt(),
              3);

    // After all requests, every table count is what the setup left. The stands and service_log
    // tables were never written here, so they stay at 0.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journal_lines"), 40);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.stands"), 0);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_runs"), runs);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_files"), files);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.service_log"), 0);
    EXPECT_EQ(t.count(tablesSql), tables) << "nothing dropped, nothing made";
    // Exactly one view exists in the schema; the injections created none.
    EXPECT_EQ(t.count("SELECT count(*) FROM pg_views WHERE schemaname = 'stendzorva'"), 1);
}

TEST(PlantService, DatabaseDownIsA503AndThePageStays)
{
    // Nothing listens on port 1: the figures are 503, the page itself is there.
    Plant plant({QStringLiteral("--db"), QStringLiteral("host=127.0.0.1 port=1 dbname=none")});
    ASSERT_TRUE(plant.port());
    for (const char* path : {"/api/stands", "/api/shift", "/api/yield", "/api/serial/24-00001", "/api/failures"}) {
        const Reply r = Get(plant.port(), path);
        EXPECT_EQ(r.status, 503) << path;
        // The body is compared after trimming surrounding whitespace.
        EXPECT_EQ(r.body.trimmed(), QStringLiteral("база недоступна").toUtf8()) << path;
    }
    EXPECT_EQ(Get(plant.port(), "/").status, 200);
}

// The service calls a stand in error from its state's values, and from the
// texts only in rows of programs that wrote no values; on an older schema,
// without the values' columns, from the texts as before.
TEST(PlantService, StandInErrorFromTheStateValues)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // A row of stands with the expected error flag. pollState and portOpen are either both set or
    // both NULL, standing for a program that wrote no values.
    struct Row {
        const char* name;
        const char* portText;
        const char* stateText;
        const char* pollState;  // nullptr: NULL
        const char* portOpen;
        bool error;
    };
    // With values present: a is well, b is in error from a rejected poll, c from a closed port,
    // and d is well despite error texts. Without values, texts decide: e's text means error, f's
    // does not.
    const Row rows[] = {
        {"a", "COM1: OK", "Работа", "ok", "true", false},
        {"b", "COM1: OK", "Работа", "rejected", "true", true},
        {"c", "COM1: OK", "Работа", "ok", "false", true},
        {"d", "COM1: Не открыт", "Стенд недоступен...", "ok", "true", false},
        {"e", "COM1: OK", "Стенд недоступен...", nullptr, nullptr, true},
        {"f", "COM1: OK", "Работа", nullptr, nullptr, false},
    };
    // A null pointer becomes std::nullopt, bound as SQL NULL; $5::boolean turns "true"/"false"
    // into a boolean.
    auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    for (const Row& r : rows)
        ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, port_state, stand_state, poll_state, "
                            "port_open, last_poll) VALUES ($1, 'pc', $2, $3, $4, $5::boolean, now())",
                            {r.name, text(r.portText), text(r.stateText), text(r.pollState), text(r.portOpen)})
                        .ok);
    const std::string viewer = ViewerConnInfo(t);
    auto errors = [&] {
        // A new PlantRecord on each call, so the second call reads the altered schema afresh.
        PlantRecord record(RecordAccess{viewer, 3000});
        std::map<QString, bool> out;
        const std::optional<QJsonObject> stands = record.stands();
        // If stands() gives nothing, the map stays empty and the comparison fails.
        if (stands)
            for (const auto& s : (*stands)[QStringLiteral("stands")].toArray())
                out[s.toObject()[QStringLiteral("name")].toString()] = s.toObject()[QStringLiteral("error")].toBool();
        return out;
    };
    std::map<QString, bool> expected;
    for (const Row& r : rows)
        expected[QString::fromLatin1(r.name)] = r.error;
    EXPECT_EQ(errors(), expected);

    // The schema as the first version left it: the texts decide for every row.
    ASSERT_TRUE(t.query("ALTER TABLE stendzorva.stands DROP COLUMN poll_state, DROP COLUMN port_open").ok);
    ASSERT_TRUE(t.query("DELETE FROM stendzorva.schema_version WHERE version > 1").ok);
    expected = {{"a", false}, {"b", false}, {"c", false}, {"d", true}, {"e", true}, {"f", false}};
    EXPECT_EQ(errors(), expected);
}

namespace {

// Each row of the page's Pareto table: its key, count and cumulative share (%).
std::vector<std::tuple<QString, int, double>> ParetoRows(const QString& dom)
{
    std::vector<std::tuple<QString, int, double>> out;
    // The pattern requires the attributes in the order key, count, cumulative.
    static const QRegularExpression row(
        QStringLiteral("<tr data-key=\"([^\"]*)\" data-count=\"(\\d+)\" data-cumulative=\"([0-9.]+)\">"));
    for (auto it = row.globalMatch(dom); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(m.captured(1), m.captured(2).toInt(), m.captured(3).toDouble());
    }
    return out;
}

}  // namespace

// This shift's failed runs on the page: in each stand's tile, and as the
// Pareto of the shift; a serial's history with its runs beside its journal
// lines. The runs are put into the record as the shipper puts them.
TEST(PlantService, TheShiftsFailuresAndASerialsRunsOnThePage)
{
    TestDatabase t;
    TempDir dir;
    dir.write("old.log", JournalLines(0, 40));
    ASSERT_EQ(Cli({"db", "backfill", QString::fromStdString(dir.file("old.log")), "--stand-name", "A", "--db",
                   QString::fromStdString(t.connInfo())})
                  .status,
              0);
    // Stand numbers 5 and 6 are the numbers the runs below carry as their first argument.
    for (const auto& [name, number] : {std::pair{"A", "5"}, std::pair{"B", "6"}})
        ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, stand_number, port_state, stand_state, "
                            "poll_state, port_open, last_poll) VALUES ($1, 'pc', $2::integer, 'COM1: OK', 'Работа', "
                            "'ok', true, now())",
                            {name, number})
                        .ok);
    // The shift began two hours ago by this machine's clock, the stands' too.
    const QDateTime now = QDateTime::currentDateTime();
    // Minutes east of UTC, e.g. 180 at UTC+3, passed with each run.
    const int offset = now.offsetFromUtc() / 60;
    auto ago = [&](int minutes) { return now.addSecs(-60 * minutes); };
    using O = TestOutcome;
    const QString valve = QStringLiteral("Клапан"), battery = QStringLiteral("Батарея");
    struct Run {
        const char* stand;
        TestRun run;
    };
    // Inside the shift: A has two not-passed runs (24-00007, 24-00020) and one interrupted
    // (24-00021); B has one not-passed (24-00022). This gives totals 3 and 1, and 2 for stand 5.
    // The run three hours ago is before the shift start two hours ago.
    const Run runs[] = {
        {"A", MakeRun(5, "24-00007", ago(60), offset, O::NotPassed, {{1, 0}, {2, 2000}}, 5000, {valve})},
        {"A", MakeRun(5, "24-00020", ago(50), offset, O::NotPassed, {{1, 0}, {2, 900}, {3, 2000}}, 5000,
                      {valve, battery})},
        {"A", MakeRun(5, "24-00007", ago(40), offset, O::Passed, {{1, 0}, {2, 1000}, {3, 2000}}, 4000)},
        {"A", MakeRun(5, "24-00021", ago(30), offset, O::Interrupted, {{1, 0}, {2, 1000}}, 1500, {battery})},
        {"B", MakeRun(6, "24-00022", ago(20), offset, O::NotPassed, {{1, 0}, {2, 1000}}, 4000, {battery})},
        {"B", MakeRun(6, "24-00023", ago(10), offset, O::Passed, {{1, 0}, {2, 1000}, {3, 2000}}, 4000)},
        // The shift before: not this shift's.
        {"B", MakeRun(6, "24-00024", ago(180), offset, O::NotPassed, {{1, 0}}, 1000, {QStringLiteral("Давление")})},
    };
    for (const Run& r : runs)
        ASSERT_TRUE(InsertRun(t, r.stand, r.run));

    const std::string viewer = ViewerConnInfo(t);
    Plant plant({QStringLiteral("--db"), QString::fromStdString(viewer), QStringLiteral("--shifts"),
                 ShiftStartedLately()});
    ASSERT_TRUE(plant.port());

    const QJsonObject failures = Get(plant.port(), "/api/failures").json();
    EXPECT_EQ(failures[QStringLiteral("total")].toObject()[QStringLiteral("notPassed")].toInt(), 3);
    EXPECT_EQ(failures[QStringLiteral("total")].toObject()[QStringLiteral("interrupted")].toInt(), 1);
    EXPECT_EQ(Get(plant.port(), "/api/failures?stand=5").json()[QStringLiteral("total")].toObject()
                  [QStringLiteral("notPassed")].toInt(),
              2);

    const QString dom = PageDom(plant.port());
    const auto tiles = Tiles(dom);
    ASSERT_EQ(tiles.size(), 2u) << dom.left(3000).toStdString();
    // A shows 2, counting its not-passed runs but not its interrupted one.
    EXPECT_EQ(tiles.at(QStringLiteral("A")).at(QStringLiteral("testfailed")), QStringLiteral("2"));
    EXPECT_EQ(tiles.at(QStringLiteral("B")).at(QStringLiteral("testfailed")), QStringLiteral("1"));
    // By function, as the page opens: a run may fail two, so the counts add up past the 3 failed
    // runs; the cumulative share is of the failed runs with any function so far.
    const std::vector<std::tuple<QString, int, double>> pareto{
        {battery, 2, 66.7}, {valve, 2, 100.0}};
    EXPECT_EQ(ParetoRows(dom), pareto) << dom.toStdString();
    // Chart.js drew the chart (it sizes the canvas it takes).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<canvas id=\"failures-chart\"[^>]*style=\"display: block"))
                    .match(dom)
                    .hasMatch());

    // The serial's history: its journal line and its two runs, in time order.
    const QString found = PageDom(plant.port(), QStringLiteral("?sn=24-00007"));
    EXPECT_EQ(found.count(QStringLiteral("data-kind=\"journal\"")), 1) << found.toStdString();
    EXPECT_EQ(found.count(QStringLiteral("data-kind=\"run\"")), 2);
    // The not-passed run, 60 minutes ago, must appear before the passed one, 40 minutes ago.
    const qsizetype failedAt = found.indexOf(QStringLiteral("data-outcome=\"not_passed\""));
    const qsizetype passedAt = found.indexOf(QStringLiteral("data-outcome=\"passed\""));
    EXPECT_TRUE(failedAt > 0 && passedAt > failedAt);
    EXPECT_TRUE(found.contains(QStringLiteral("не пройден, этап 2 «этап 2»; не прошли: Клапан")));
    const QJsonObject history = Get(plant.port(), "/api/serial?sn=24-00007").json();
    EXPECT_EQ(history[QStringLiteral("runs")].toArray().size(), 2);
    EXPECT_EQ(history[QStringLiteral("rows")].toArray().size(), 1);
}

namespace {

// The service actions' rows of the page's panel, each its data-action.
QStringList ServiceRowActions(const QString& dom)
{
    // Only the service table is searched; if it or its closing tag is missing, the list is empty.
    const qsizetype at = dom.indexOf(QStringLiteral("<table id=\"service\""));
    const qsizetype end = dom.indexOf(QStringLiteral("</table>"), at);
    QStringList out;
    if (at < 0 || end < 0)
        return out;
    static const QRegularExpression row(QStringLiteral("<tr [^>]*data-action=\"([a-z_]+)\""));
    for (auto it = row.globalMatch(dom.mid(at, end - at)); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

}  // namespace

// Today's service actions in their panel, hostile names as text; each tile
// with its image, the one stand whose image is not most stands' marked;
// /api/service and the image in /api/stands.
TEST(PlantService, ServicePanelAndTheStandWithAnotherImage)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    // Sixty-four characters each, the length of a hex SHA-256. Three stands share common and only
    // C has other, so C is the one that differs.
    const QString common = QString(64, QLatin1Char('a')), other = QString(64, QLatin1Char('b'));
    struct StandRow {
        const char* name;
        const char* number;
        QString image;
    };
    const StandRow stands[] = {{"A", "1", common}, {"B", "2", common}, {"C", "3", other}, {"D", "4", common}};
    for (const StandRow& s : stands)
        ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, stand_number, port_state, stand_state, "
                            "poll_state, port_open, last_poll, firmware_image_sha256, firmware_file_sha256, "
                            "firmware_file_name) VALUES ($1, 'pc', $2::integer, 'COM1: OK', 'Работа', 'ok', true, "
                            "now(), $3, $3, $4)",
                            {s.name, s.number, s.image.toStdString(), std::string("fw-") + s.name + ".hex"})
                        .ok);
    // Today's, a few minutes apart (not before midnight), and one of yesterday.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime dayStart(now.date(), QTime(0, 0));
    // This keeps each time after midnight while preserving the order. At 00:10, today(50) is
    // midnight plus 10 s and today(20) midnight plus 40 s, since the later time of the two
    // candidates wins.
    auto today = [&](int minutes) { return std::max(now.addSecs(-60 * minutes), dayStart.addSecs(60 - minutes)); };
    const QString script = QStringLiteral("<script>document.title='owned'</script><b>x</b>");
    const QString hostilePerson = QStringLiteral("O'Brien \"Q\"\nsecond line ") + script;
    const QString longName = QString(10000, QLatin1Char('z')) + QStringLiteral(".hex");
    struct Action {
        const char* stand;
        int entry;  // ServiceEntryOf's
        QDateTime at;
        QString person, file;
    };
    // The panel expectation below pairs entry 0 with firmware_upload, 1 with firmware_compare and
    // 2 with stand_number.
    const Action actions[] = {
        {"A", 0, today(50), hostilePerson, script + QStringLiteral(".hex")},
        {"B", 2, today(40), QString(), QString()},
        {"C", 0, today(30), QStringLiteral("Петров"), longName},
        {"C", 1, today(20), QString(), QString()},
        {"D", 2, now.addDays(-1), QString(), QString()},
    };
    std::map<std::string, std::string> files;
    for (const Action& a : actions) {
        ServiceLogEntry e = ServiceEntryOf(a.entry);
        e.time = a.at;
        // A null QString leaves ServiceEntryOf's own person or file in place; an empty one would
        // replace it.
        if (!a.person.isNull())
            e.person = a.person;
        if (!a.file.isNull())
            e.file.name = a.file;
        files[a.stand] += serviceLogLine(e);
    }
    for (const auto& [stand, bytes] : files) {
        JournalLineBatch chunk;
        chunk.bytes = bytes;
        // ends holds the offset just past each newline, so lines of 10 and 15 bytes give {10, 25}.
        for (size_t at = 0, nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
            chunk.ends.push_back(static_cast<uint32_t>(nl + 1));
        // Each stand's lines are shipped as one batch from offset 0 as service-log lines.
        ASSERT_EQ(shipBatch(t.db(), ShipTarget{stand, "pc", "s-" + stand}, 0, chunk, serviceLogLineKind()).outcome,
                  ShipResult::Shipped);
    }

    const std::string viewer = ViewerConnInfo(t);
    Plant plant({QStringLiteral("--db"), QString::fromStdString(viewer)});
    ASSERT_TRUE(plant.port());

    const QJsonObject service = Get(plant.port(), "/api/service").json();
    const QJsonArray list = service[QStringLiteral("actions")].toArray();
    // Four of today's actions; yesterday's D action is left out. On failure the reply's "from" is
    // printed.
    ASSERT_EQ(list.size(), 4) << service[QStringLiteral("from")].toString().toStdString();
    EXPECT_EQ(list[0].toObject()[QStringLiteral("person")].toString(), hostilePerson);
    EXPECT_EQ(list[0].toObject()[QStringLiteral("file")].toString(), script + QStringLiteral(".hex"));
    EXPECT_EQ(list[2].toObject()[QStringLiteral("file")].toString(), longName);
    EXPECT_EQ(Get(plant.port(), "/api/service?stand=C").json()[QStringLiteral("actions")].toArray().size(), 2);
    const QByteArray yesterday = now.addDays(-1).date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    const QJsonArray before =
        Get(plant.port(), "/api/service?since=" + yesterday + "&stand=D").json()[QStringLiteral("actions")].toArray();
    // With since set to yesterday, D's action from yesterday is found.
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0].toObject()[QStringLiteral("action")].toString(), QStringLiteral("stand_number"));
    // An unparsable date is refused, and so is until given without since.
    EXPECT_EQ(Get(plant.port(), "/api/service?since=someday").status, 400);
    EXPECT_EQ(Get(plant.port(), "/api/service?until=" + yesterday).status, 400);

    std::map<QString, std::pair<QString, bool>> images;
    for (const auto& s : Get(plant.port(), "/api/stands").json()[QStringLiteral("stands")].toArray())
        images[s.toObject()[QStringLiteral("name")].toString()] = {
            s.toObject()[QStringLiteral("imageSha256")].toString(), s.toObject()[QStringLiteral("imageDiffers")].toBool()};
    const std::map<QString, std::pair<QString, bool>> expectedImages{{QStringLiteral("A"), {common, false}},
                                                                     {QStringLiteral("B"), {common, false}},
                                                                     {QStringLiteral("C"), {other, true}},
                                                                     {QStringLiteral("D"), {common, false}}};
    // Only C's image differs from the one most stands share.
    EXPECT_EQ(images, expectedImages);

    const QString dom = PageDom(plant.port());
    // Latest first; yesterday's not there.
    EXPECT_EQ(ServiceRowActions(dom),
              (QStringList{"firmware_compare", "firmware_upload", "stand_number", "firmware_upload"}))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("загрузка прошивки")));
    EXPECT_TRUE(dom.contains(QStringLiteral("5 → 6")));
    // The names as text: nothing of them ran or became an element.
    EXPECT_FALSE(dom.contains(QStringLiteral("<title>owned")));
    EXPECT_FALSE(dom.contains(QStringLiteral("<b>x</b>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;")));
    // The long name is shown at length, at least its first 9000 characters.
    EXPECT_TRUE(dom.contains(longName.left(9000)));
    // Each tile its image's first 8 characters and file; C stands out, and says why.
    static const QRegularExpression tileOpen(QStringLiteral("<article ([^>]*)>"));
    std::map<QString, QString> tiles;
    for (auto it = tileOpen.globalMatch(dom); it.hasNext();) {
        const QString attributes = it.next().captured(1);
        static const QRegularExpression stand(QStringLiteral("data-stand=\"([^\"]*)\""));
        tiles[stand.match(attributes).captured(1)] = attributes;
    }
    ASSERT_EQ(tiles.size(), 4u) << dom.toStdString();
    for (const auto& [name, attributes] : tiles) {
        const bool differs = name == QLatin1String("C");
        // Only C's tile carries the image-differs marker and the tooltip explaining it.
        EXPECT_EQ(attributes.contains(QStringLiteral("image-differs")), differs) << name.toStdString();
        EXPECT_TRUE(attributes.contains(QStringLiteral("data-image=\"%1\"").arg((differs ? other : common).left(8))))
            << attributes.toStdString();
        EXPECT_EQ(attributes.contains(QStringLiteral("title=\"Прошивка отличается от той, что на большинстве стендов")),
                  differs)
            << attributes.toStdString();
    }
    // The stand's entry shows the image's first 8 characters in <code>, followed by its file name.
    EXPECT_TRUE(dom.contains(QStringLiteral("<code>%1</code> fw-C.hex").arg(other.left(8)))) << dom.toStdString();
}
