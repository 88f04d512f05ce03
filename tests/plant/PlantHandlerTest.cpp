// What the service answers, decided without sockets: limits, the token, the
// whitelist of files, the serial's check, the options.
#include "PlantHandler.h"
#include "PlantOptions.h"
#include "support/TempDir.h"

#include "NoPlantData.h"

#include <gtest/gtest.h>

namespace {

// One row of a request table: the method, the target as sent, the Authorization header, the
// declared body size in bytes (no body bytes are made), the status expected and a substring the
// answer's body must hold.
struct Case {
    const char* method;
    const char* path;  // as sent, with its query
    const char* authorization;
    qint64 body;
    int status;
    const char* contains;  // in the body
};

// Builds the HttpIn the handler sees from a table row by splitting the target at its first '?'.
// For example, "/api/serial?sn=24-00017" becomes path "/api/serial" with query "sn=24-00017".
// Every request comes from the same client address, and nowMs defaults to 0.
HttpIn Request(const Case& c, qint64 nowMs = 0)
{
    HttpIn in;
    in.method = c.method;
    const QByteArray target = c.path;
    // indexOf gives -1 when there is no '?', and then the whole target becomes the path and the
    // query stays empty.
    const qsizetype q = target.indexOf('?');
    in.path = q < 0 ? target : target.left(q);
    if (q >= 0)
        in.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    in.authorization = c.authorization;
    in.bodySize = c.body;
    in.client = QStringLiteral("192.0.2.1");
    in.nowMs = nowMs;
    return in;
}

class PlantHandlerTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body when the site's files cannot be loaded,
    // and prints the reason load wrote into why. The second path is the chart script that later
    // answers "/chart.min.js".
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(site.load(QStringLiteral(ZORVA_PLANT_SOURCE_WWW),
                              QStringLiteral("/usr/share/javascript/chart.js/chart.min.js"), &why))
            << why.toStdString();
    }
    // One site is loaded per test and shared by each handler that test builds.
    PlantSite site;
    // Nothing listens on port 1: every figure is "база недоступна".
    PlantRecord unreachable{RecordAccess{"host=127.0.0.1 port=1 dbname=none connect_timeout=1", 500}};
};

// The rows also fix the order of the checks. A body over kMaxRequestBody is 413 before the method
// or the token is looked at, a missing or wrong token is 401 before any database is asked, and a
// bad serial, period or stand is 400 before the record is reached. Paths outside the whitelist are
// 404 with or without a token.
TEST_F(PlantHandlerTest, EachRequestGetsItsStatus)
{
    HandlerLimits limits;
    limits.token = "s3cret-token";
    // The rate is set to 0 here, and no row expects a limiting status, although every row comes
    // from the same client.
    limits.ratePerSecond = 0;
    PlantHandler handler(site, unreachable, limits);
    // The token must match exactly: a changed last letter, extra characters or an empty token item
    // are each 401. It may come as a Bearer header or as the token query item.
    const Case cases[] = {
        {"GET", "/", "", 0, 401, "ключ"},
        {"GET", "/?token=s3cret-token", "", 0, 200, "<html"},
        {"GET", "/index.html", "Bearer s3cret-token", 0, 200, "<html"},
        {"HEAD", "/", "Bearer s3cret-token", 0, 200, "<html"},
        {"GET", "/", "Bearer s3cret-tokeN", 0, 401, "ключ"},
        {"GET", "/", "Bearer s3cret-token-and-more", 0, 401, "ключ"},
        {"GET", "/?token=", "", 0, 401, "ключ"},
        // The page's scripts carry no data: no token asked.
        {"GET", "/plant.js", "", 0, 200, "fetch"},
        {"GET", "/plant.css", "", 0, 200, ".tile"},
        {"GET", "/chart.min.js", "", 0, 200, "Chart"},
        // Nothing outside the list, however the path is written.
        {"GET", "/../../etc/passwd", "Bearer s3cret-token", 0, 404, "не найдено"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "Bearer s3cret-token", 0, 404, "не найдено"},
        {"GET", "/plant.js/../index.html", "", 0, 404, "не найдено"},
        {"GET", "/.%2fplant.js", "", 0, 404, "не найдено"},
        {"GET", "//etc/passwd", "", 0, 404, "не найдено"},
        {"GET", "/api/../index.html", "Bearer s3cret-token", 0, 404, "не найдено"},
        {"GET", "/api/nothing", "Bearer s3cret-token", 0, 404, "не найдено"},
        {"GET", "/api/stands", "", 0, 401, "ключ"},
        // Other methods and bodies.
        {"POST", "/", "Bearer s3cret-token", 10, 405, "GET"},
        {"DELETE", "/api/stands", "Bearer s3cret-token", 0, 405, "GET"},
        {"POST", "/api/stands", "", kMaxRequestBody + 1, 413, "велик"},
        {"GET", "/", "", 1 << 20, 413, "велик"},
        // The serial is checked before it goes anywhere.
        {"GET", "/api/serial?sn=%27%3B%20DROP%20TABLE%20stendzorva.stands%3B--", "Bearer s3cret-token", 0, 400, "серийный"},
        {"GET", "/api/serial/24-1%27%20OR%20%271%27=%271", "Bearer s3cret-token", 0, 400, "серийный"},
        {"GET", "/api/serial?sn=", "Bearer s3cret-token", 0, 400, "серийный"},
        {"GET", "/api/serial?sn=24-0000000000000000000000000000000000000001", "Bearer s3cret-token", 0, 400, "серийный"},
        // A good question to a database that is down.
        {"GET", "/api/serial?sn=24-00017", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/serial/24-00017", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/stands", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/shift?token=s3cret-token", "", 0, 503, "база недоступна"},
        {"GET", "/api/yield", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/report/shift?date=13.12.2026&shift=2", "Bearer s3cret-token", 0, 503, "база недоступна"},
        // The failures' period and stand are checked before they go anywhere.
        {"GET", "/api/failures", "", 0, 401, "ключ"},
        {"GET", "/api/failures", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/failures?since=shift&stand=5", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/failures?since=today&until=2024-05-02", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/failures?since=2024-05-01%2008:00&until=02.05.2024%2020:00", "Bearer s3cret-token", 0, 503, "база"},
        {"GET", "/api/failures?stand=%D0%A3%D1%87%D0%B0%D1%81%D1%82%D0%BE%D0%BA%201", "Bearer s3cret-token", 0, 503, "база"},
        {"GET", "/api/failures?stand=1%27%20OR%20%271%27=%271", "Bearer s3cret-token", 0, 503, "база"},
        {"GET", "/api/failures?since=yesterday", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?since=%27%3B%20DROP%20TABLE%20stendzorva.test_runs%3B--", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?since=2024-13-01", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?until=2024-05-02", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?since=2024-05-01&until=today", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?since=2024-05-01&until=8h", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?stand=256", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?stand=0256", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?stand=a%0Ab", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?stand=a%E2%80%AEb", "Bearer s3cret-token", 0, 400, "неверный"},
        // The service log's the same way.
        {"GET", "/api/service", "", 0, 401, "ключ"},
        {"GET", "/api/service", "Bearer s3cret-token", 0, 503, "база недоступна"},
        {"GET", "/api/service?since=2024-05-01&stand=%3Cscript%3E", "Bearer s3cret-token", 0, 503, "база"},
        {"GET", "/api/service?since=%27%3B%20DROP%20TABLE%20stendzorva.service_log%3B--", "Bearer s3cret-token", 0,
         400, "неверный"},
        {"GET", "/api/service?until=2024-05-02", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/service?stand=a%0Ab", "Bearer s3cret-token", 0, 400, "неверный"},
        {"GET", "/api/failures?stand=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "Bearer s3cret-token", 0,
         400, "неверный"},
        {"DELETE", "/api/failures", "Bearer s3cret-token", 0, 405, "GET"},
    };
    // A failing row is named by its method and path, with the first 200 bytes of the body shown.
    for (const Case& c : cases) {
        const HttpOut out = handler.handle(Request(c));
        EXPECT_EQ(out.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(out.body.contains(c.contains)) << c.method << " " << c.path << ": " << out.body.left(200).toStdString();
        // No query text or stack in any answer.
        EXPECT_FALSE(out.body.contains("SELECT")) << c.path;
    }
}

// Default HandlerLimits carry an empty token, the same default PlantOptionsTest checks. So neither
// the page nor /api/stands asks for one, and the latter reaches the unreachable record and gets
// 503.
TEST_F(PlantHandlerTest, WithoutATokenThePageIsOpen)
{
    HandlerLimits limits;
    PlantHandler handler(site, unreachable, limits);
    EXPECT_EQ(handler.handle(Request({"GET", "/", "", 0, 0, ""})).status, 200);
    EXPECT_EQ(handler.handle(Request({"GET", "/api/stands", "", 0, 0, ""})).status, 503);
}

// Traces a bucket refilled at two a second that holds at most three: at 1000 ms three calls spend
// the burst and the fourth is refused.
TEST(RateLimiter, BurstThenRatePerClient)
{
    RateLimiter limiter(2, 3);  // two a second, three at once
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.allow(a, 1000)) << i;
    EXPECT_FALSE(limiter.allow(a, 1000));
    EXPECT_TRUE(limiter.allow(b, 1000));  // another client has its own bucket
    // 400 ms after the burst, only 0.8 of a request has refilled, which is not enough for one.
    EXPECT_FALSE(limiter.allow(a, 1400));
    EXPECT_TRUE(limiter.allow(a, 1500));  // half a second: one more
    EXPECT_FALSE(limiter.allow(a, 1500));
    // From 1500 to 60000 ms the bucket would refill 117 requests, but it holds three, so exactly
    // three pass and the next one fails.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.allow(a, 60000)) << i;  // never more than the burst saved up
    EXPECT_FALSE(limiter.allow(a, 60000));
}

TEST(PlantChecks, SecretsAndSerials)
{
    // sameSecret is true only for an identical text: a different last letter, a prefix, a longer
    // text, an empty one or another letter case are all refused.
    EXPECT_TRUE(sameSecret("abc", "abc"));
    for (const char* other : {"abd", "ab", "abcd", "", "ABC"})
        EXPECT_FALSE(sameSecret("abc", other)) << other;
    // The accepted serials use digits, Latin and Cyrillic letters, '-', '/', '_' and '.'. A space,
    // a quote, '%', '<', a trailing newline or an empty serial each fail.
    for (const char* good : {"24-00017", "A1/2", "x_y.z", "Ж-15"})
        EXPECT_TRUE(validSerial(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "24 00017", "'; DROP TABLE x; --", "a%b", "<script>", "24-1\n"})
        EXPECT_FALSE(validSerial(QString::fromUtf8(bad))) << bad;
}

// Checks the defaults with an empty environment. It then checks that the environment fills what
// the command line leaves unset, that the command line wins where both give a value, and that each
// bad value fails with an error naming its option.
TEST(PlantOptionsTest, CommandLineOverEnvironmentOverDefaults)
{
    TempDir dir;
    // The credential file's value is read trimmed of the spaces and newline around it.
    dir.write("token", "  tok-1 \n");
    dir.write("empty", "\n");
    const QString www = QStringLiteral("/www");
    // An empty environment, so the first parse sees defaults only and no bad case below is masked
    // by a value from the environment.
    QProcessEnvironment none;

    // Prepends a program name because the parser receives the list in argv form, whose first entry
    // is the program.
    auto parse = [&](QStringList args, const QProcessEnvironment& env) {
        args.prepend(QStringLiteral("stendzorva-plant"));
        return parsePlantOptions(args, env, www);
    };
    ParsedPlantOptions p = parse({}, none);
    ASSERT_TRUE(p.options) << p.error.toStdString();
    EXPECT_EQ(p.options->address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(p.options->port, 8080);
    EXPECT_EQ(p.options->record.silentAfterSeconds, 60);
    // Shift starts are minutes after midnight: 08:00 and 20:00 are 480 and 1200.
    EXPECT_EQ(p.options->record.shifts, (ShiftStarts{8 * 60, 20 * 60}));
    EXPECT_TRUE(p.options->limits.token.isEmpty());
    EXPECT_EQ(p.options->wwwDir, www);
    EXPECT_EQ(p.options->record.connInfo, "");
    EXPECT_EQ(p.options->reportAgeSeconds, 300);

    QProcessEnvironment env;
    // The environment asks for port 9000 on every interface, but --listen below wins with 8081 on
    // IPv6 loopback.
    env.insert(QStringLiteral("STENDZORVA_PLANT_LISTEN"), QStringLiteral("0.0.0.0:9000"));
    env.insert(QStringLiteral("STENDZORVA_PLANT_SILENT_AFTER"), QStringLiteral("90"));
    // A report age of 0 is accepted, while --silent-after 0 is refused among the bad cases.
    env.insert(QStringLiteral("STENDZORVA_PLANT_REPORT_AGE"), QStringLiteral("0"));
    // The token is taken from the file named token in this directory.
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), QString::fromStdString(dir.path()));
    p = parse({QStringLiteral("--listen"), QStringLiteral("[::1]:8081"), QStringLiteral("--shifts=07:00,15:00,23:00"),
               QStringLiteral("--db"), QStringLiteral("plant")},
              env);
    ASSERT_TRUE(p.options) << p.error.toStdString();
    EXPECT_EQ(p.options->address, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_EQ(p.options->port, 8081);
    EXPECT_EQ(p.options->record.silentAfterSeconds, 90);
    EXPECT_EQ(p.options->reportAgeSeconds, 0);
    // 07:00, 15:00 and 23:00 become 420, 900 and 1380 minutes.
    EXPECT_EQ(p.options->record.shifts, (ShiftStarts{7 * 60, 15 * 60, 23 * 60}));
    // A bare --db name becomes a connection service entry: plant gives service='plant'.
    EXPECT_EQ(p.options->record.connInfo, "service='plant'");
    EXPECT_EQ(p.options->limits.token, "tok-1");  // systemd's credential
    EXPECT_TRUE(p.options->plantName.isEmpty());
    env.insert(QStringLiteral("STENDZORVA_PLANT_NAME"), QStringLiteral("Завод из окружения"));
    p = parse({}, env);
    ASSERT_TRUE(p.options) << p.error.toStdString();
    EXPECT_EQ(p.options->plantName, QStringLiteral("Завод из окружения"));
    // --plant-name wins over the environment's name, and its quotes are kept as given.
    p = parse({QStringLiteral("--plant-name"), QStringLiteral("Завод \"Зорька\"")}, env);
    ASSERT_TRUE(p.options) << p.error.toStdString();
    EXPECT_EQ(p.options->plantName, QStringLiteral("Завод \"Зорька\""));

    struct Bad {
        QStringList args;
        const char* says;
    };
    // A listen value needs both host and port, and 99999 is outside a port's range; 25:00 is no
    // time of day. A token file holding only a newline gives "no token", and a missing file's
    // error holds "missing", which is also that file's own name.
    const Bad bad[] = {
        {{QStringLiteral("--listen"), QStringLiteral("8080")}, "--listen"},
        {{QStringLiteral("--listen"), QStringLiteral("localhost:99999")}, "--listen"},
        {{QStringLiteral("--shifts"), QStringLiteral("25:00")}, "--shifts"},
        {{QStringLiteral("--silent-after"), QStringLiteral("0")}, "--silent-after"},
        {{QStringLiteral("--rate"), QStringLiteral("-1")}, "--rate"},
        {{QStringLiteral("--report-age"), QStringLiteral("1d")}, "--report-age"},
        {{QStringLiteral("--token-file"), QString::fromStdString(dir.file("empty"))}, "no token"},
        {{QStringLiteral("--token-file"), QString::fromStdString(dir.file("missing"))}, "missing"},
        {{QStringLiteral("--port"), QStringLiteral("1")}, "unknown option"},
        {{QStringLiteral("--db")}, "needs a value"},
    };
    for (const Bad& b : bad) {
        p = parse(b.args, none);
        EXPECT_FALSE(p.options) << b.args.join(' ').toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromLatin1(b.says))) << p.error.toStdString();
    }
    // --help is reported through the help flag rather than as options.
    EXPECT_TRUE(parse({QStringLiteral("--help")}, none).help);
}

// Board sheets by serial: one seen, one never seen, and one whose database is down.
struct SheetData : NoPlantData {
    // Records each serial it is asked for. 24-00503 answers nullopt, like a database that is down.
    // 24-00017 is found with one line whose stand is a script tag, to test escaping. Any other
    // serial is answered with found false.
    std::optional<BoardSheet> boardSheet(const QString& serial) override
    {
        asked << serial;
        if (serial == QLatin1String("24-00503"))
            return std::nullopt;
        BoardSheet s;
        s.serial = serial;
        s.found = serial == QLatin1String("24-00017");
        if (s.found) {
            RecordRow row;
            row.stand = QStringLiteral("<script>alert(1)</script>");
            row.date = QStringLiteral("01.03.2024");
            row.time = QStringLiteral("08:00:00");
            row.action = QStringLiteral("Программирование");
            row.result = QStringLiteral("OK");
            s.lines.push_back(row);
            s.stands << row.stand;
        }
        return s;
    }
    // Serials in the order the handler passed them on.
    QStringList asked;
};

// Each answer, failed or not, carries Cache-Control: no-store, and only the found sheet is
// text/html. The token is checked before the serial, so a hostile serial with a wrong header is
// 401 and the same serial with the query token is 400.
TEST_F(PlantHandlerTest, BoardSheetStatuses)
{
    HandlerLimits limits;
    limits.token = "s3cret-token";
    limits.ratePerSecond = 0;
    SheetData data;
    PlantHandler handler(site, data, limits);
    // The plant name's quotes must later appear as &quot; in the sheet.
    handler.setReportSettings(QStringLiteral("Завод \"Зорька\""), defaultShiftStarts());
    struct Sheet {
        Case request;
        const char* type;
    };
    // A serial padded with encoded spaces is trimmed and found. The path form
    // /report/board/<serial> is not routed and gives 404, and an unknown serial's 404 names that
    // serial.
    const Sheet cases[] = {
        {{"GET", "/report/board?sn=24-00017", "", 0, 401, "ключ"}, "text/plain"},
        {{"GET", "/report/board?sn=24-00017", "Bearer wrong", 0, 401, "ключ"}, "text/plain"},
        {{"GET", "/report/board", "Bearer s3cret-token", 0, 400, "серийный"}, "text/plain"},
        {{"GET", "/report/board?sn=%3Cscript%3E", "Bearer s3cret-token", 0, 400, "серийный"}, "text/plain"},
        {{"GET", "/report/board?sn=24-1%27%20OR%20%271%27=%271", "?", 0, 401, "ключ"}, "text/plain"},
        {{"GET", "/report/board?sn=24-1%27%20OR%20%271%27=%271&token=s3cret-token", "", 0, 400, "серийный"},
         "text/plain"},
        {{"GET", "/report/board?sn=24-00503", "Bearer s3cret-token", 0, 503, "база недоступна"}, "text/plain"},
        {{"GET", "/report/board?sn=24-00404", "Bearer s3cret-token", 0, 404,
          "серийный номер 24-00404 в базе не найден"},
         "text/plain"},
        {{"GET", "/report/board?sn=%2024-00017%20&token=s3cret-token", "", 0, 200, "<!DOCTYPE html>"}, "text/html"},
        {{"GET", "/report/board/24-00017", "Bearer s3cret-token", 0, 404, "не найдено"}, "text/plain"},
    };
    for (const Sheet& c : cases) {
        const HttpOut out = handler.handle(Request(c.request));
        EXPECT_EQ(out.status, c.request.status) << c.request.path;
        EXPECT_TRUE(out.body.contains(c.request.contains)) << c.request.path << ": " << out.body.left(200).toStdString();
        EXPECT_TRUE(out.contentType.startsWith(c.type)) << c.request.path << ": " << out.contentType.toStdString();
        EXPECT_TRUE(out.headers.contains({QByteArray("Cache-Control"), QByteArray("no-store")})) << c.request.path;
    }
    // Only serials that passed the check reach the data, trimmed.
    EXPECT_EQ(data.asked, (QStringList{QStringLiteral("24-00503"), QStringLiteral("24-00404"), QStringLiteral("24-00017")}));

    // This request comes after the table, so asked grows again but is not checked again.
    const HttpOut page = handler.handle(Request({"GET", "/report/board?sn=24-00017", "Bearer s3cret-token", 0, 0, ""}));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    const QString html = QString::fromUtf8(page.body);
    EXPECT_TRUE(html.contains(QStringLiteral("Завод &quot;Зорька&quot;")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    // No "<script" remains anywhere: the page carries no script tag of its own, and the stand's
    // tag survives only escaped.
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
}

}  // namespace

// /api/service asks for today unless told otherwise; the rest of its words
// are those of /api/failures.
TEST(PlantServiceQuery, TodayUnlessAStartIsGiven)
{
    // At 14:30 on a given day, a query with no since spans that day from its start to the next
    // day's start. since=shift sets thisShift with no bounds, and since alone leaves to empty. An
    // until without a since, or a word such as tomorrow, is invalid.
    const JournalTime now = journalTimeOf(2024, 5, 3, 14, 30);
    struct Case {
        const char* query;
        bool valid;
        std::optional<JournalTime> from, to;
        bool thisShift;
    };
    // An until may be written as day.month.year with an hour, while since uses year-month-day; the
    // hour 12:00 comes through as journalTimeOf's hour 12.
    const Case cases[] = {
        {"", true, journalTimeOf(2024, 5, 3), journalTimeOf(2024, 5, 4), false},
        {"stand=5", true, journalTimeOf(2024, 5, 3), journalTimeOf(2024, 5, 4), false},
        {"since=shift", true, std::nullopt, std::nullopt, true},
        {"since=2024-05-01", true, journalTimeOf(2024, 5, 1), std::nullopt, false},
        {"since=2024-05-01&until=02.05.2024%2012:00", true, journalTimeOf(2024, 5, 1), journalTimeOf(2024, 5, 2, 12),
         false},
        {"until=2024-05-02", false, {}, {}, false},
        {"since=tomorrow", false, {}, {}, false},
    };
    for (const Case& c : cases) {
        const std::optional<FailuresQuery> q = parseServiceQuery(QUrlQuery(QString::fromLatin1(c.query)), now);
        ASSERT_EQ(q.has_value(), c.valid) << c.query;
        if (!q)
            continue;
        EXPECT_EQ(q->thisShift, c.thisShift) << c.query;
        EXPECT_EQ(q->from, c.from) << c.query;
        EXPECT_EQ(q->to, c.to) << c.query;
    }
    // A numeric stand is read into standNumber, and, as the table's second row shows, it keeps the
    // day's period.
    EXPECT_EQ(parseServiceQuery(QUrlQuery(QStringLiteral("stand=5")), now)->standNumber, 5);
}
