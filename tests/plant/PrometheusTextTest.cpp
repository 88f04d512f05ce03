// The text format as Prometheus reads it: escaping, one family per name,
// histograms, the page made from the record's figures, and /metrics in the
// handler. promtool (Debian's prometheus) is the format's own check.
#include "MetricsPage.h"
#include "PlantHandler.h"
#include "PrometheusText.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// promtool check metrics over the text: its exit status and what it said.
std::pair<int, QString> PromtoolCheck(const QByteArray& text)
{
    QProcess p;
    // Merged channels let one read return both the report on stdout and the complaints promtool
    // writes to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    // If promtool cannot be launched within ten seconds, the caller gets -1 and a fixed message,
    // and nothing is written.
    if (!p.waitForStarted(10000))
        return {-1, QStringLiteral("promtool did not start")};
    p.write(text);
    // promtool reads the metrics from stdin until end of input, so the write channel must be
    // closed before waiting, or it would sit until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // A crash or kill is reported as -1, so it can never pass for a clean exit status of 0.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// The promtool checks below run only when it is on PATH; without it those tests still pass on
// their own assertions.
bool HavePromtool()
{
    return !QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty();
}

}  // namespace

TEST(PrometheusText, LabelValuesHelpAndNumbersAsTheFormatSpellsThem)
{
    // Backslash, double quote and line feed are escaped; tab, braces, commas, equals signs and
    // Cyrillic stay as they are. For example, the three characters backslash, quote and line feed
    // become six bytes, and an empty value stays empty.
    const std::pair<QString, QByteArray> labels[] = {
        {QStringLiteral("Участок 1"), "Участок 1"},
        {QStringLiteral("a\\b"), "a\\\\b"},
        {QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
        {QStringLiteral("two\nlines"), "two\\nlines"},
        {QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},
        {QStringLiteral("tab\tand {braces}, commas=1"), "tab\tand {braces}, commas=1"},
        {QString(), ""},
    };
    for (const auto& [in, out] : labels)
        EXPECT_EQ(PrometheusText::labelValue(in), out) << in.toStdString();
    // HELP escapes the backslash and line feed only: a quote stays.
    EXPECT_EQ(PrometheusText::helpText(QStringLiteral("a \"b\" c\\d\ne")), "a \"b\" c\\\\d\\ne");

    // Whole numbers are written without a decimal point, 2/3 with the 16 digits that read back
    // exactly, and NaN and the infinities in the format's own spelling.
    const std::pair<double, QByteArray> numbers[] = {
        {0, "0"},
        {3, "3"},
        {-2, "-2"},
        {1234567890123.0, "1234567890123"},
        {0.005, "0.005"},
        {0.75, "0.75"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1.3e-05, "1.3e-05"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& [v, text] : numbers)
        EXPECT_EQ(PrometheusText::value(v), text) << v;
    // What is written reads back as the same double.
    EXPECT_EQ(PrometheusText::value(2.0 / 3.0).toDouble(), 2.0 / 3.0);
}

TEST(PrometheusText, EachFamilyOnceWithItsSamplesWhateverTheOrder)
{
    PrometheusText t;
    // Families come out in the order they are declared: b_total first, then a, however their
    // samples are added afterwards.
    t.declare("b_total", PrometheusText::Type::Counter, QStringLiteral("B's help"));
    t.declare("a", PrometheusText::Type::Gauge, QStringLiteral("A's help"));
    // A second declaration of a name changes nothing: a keeps its gauge type and its first help
    // text.
    t.declare("a", PrometheusText::Type::Counter, QStringLiteral("ignored"));
    t.add("a", {{"stand", QStringLiteral("x")}}, 1);
    t.add("b_total", {}, 5);
    t.add("a", {{"stand", QStringLiteral("y")}, {"number", QStringLiteral("2")}}, 0.5);
    // A sample for a name never declared is dropped; no family appears for it.
    t.add("undeclared", {}, 1);
    EXPECT_EQ(t.text(), QByteArray("# HELP b_total B's help\n"
                                   "# TYPE b_total counter\n"
                                   "b_total 5\n"
                                   "# HELP a A's help\n"
                                   "# TYPE a gauge\n"
                                   "a{stand=\"x\"} 1\n"
                                   "a{stand=\"y\",number=\"2\"} 0.5\n"));
}

TEST(PrometheusText, HistogramBucketsAreCumulative)
{
    DurationHistogram h;
    // Traced: 0.001, 0.005 and -1 (taken as 0) give 3 at 0.005; 0.006 makes 4 at 0.01; the two 0.3
    // make 6 at 0.5; 20 shows only at +Inf, giving 7.
    for (const double s : {0.001, 0.005, 0.006, 0.3, 0.3, 20.0, -1.0})
        h.observe(s);
    PrometheusText t;
    t.declare("d_seconds", PrometheusText::Type::Histogram, QStringLiteral("d"));
    // The caller's labels come first, and le is appended after them on each bucket line.
    h.write(t, "d_seconds", {{"path", QStringLiteral("/x")}});
    const QByteArray text = t.text();
    // A bound holds what is at most it: 0.005 itself is in "0.005"; the
    // negative one (a clock that went back) counts as 0.
    const std::pair<const char*, int> buckets[] = {{"0.005", 3}, {"0.01", 4}, {"0.25", 4}, {"0.5", 6},
                                                   {"10", 6},    {"+Inf", 7}};
    for (const auto& [le, n] : buckets)
        EXPECT_TRUE(text.contains(QByteArray("d_seconds_bucket{path=\"/x\",le=\"") + le + "\"} " +
                                  QByteArray::number(n) + "\n"))
            << le << "\n"
            << text.toStdString();
    EXPECT_TRUE(text.contains("d_seconds_count{path=\"/x\"} 7\n"));
    const QByteArray sumAt = "d_seconds_sum{path=\"/x\"} ";
    const qsizetype at = text.indexOf(sumAt);
    ASSERT_GE(at, 0);
    // The sum is 0.001+0.005+0.006+0.3+0.3+20 = 20.612, so the negative observation adds nothing
    // to it. The value is cut out between the label set and the line's end.
    EXPECT_NEAR(text.mid(at + sumAt.size(), text.indexOf('\n', at) - at - sumAt.size()).toDouble(), 20.612, 1e-9);
    // Buckets, sum and count share one family, so its TYPE line appears exactly once.
    EXPECT_EQ(text.count("# TYPE d_seconds histogram\n"), 1);
    if (HavePromtool()) {
        const auto [status, said] = PromtoolCheck(text);
        EXPECT_EQ(status, 0) << said.toStdString();
    }
}

TEST(PrometheusText, OnlyTheServicesOwnPathsBecomeLabels)
{
    // Known routes keep their path, and any serial path collapses to /api/serial, so serial
    // numbers never become label values. Every other path, including traversal and paths below
    // /metrics, becomes "other".
    const std::pair<QByteArray, QByteArray> paths[] = {
        {"/", "/"},
        {"/metrics", "/metrics"},
        {"/api/stands", "/api/stands"},
        {"/api/serial/24-00001", "/api/serial"},
        {"/api/serial", "/api/serial"},
        {"/api/nothing", "other"},
        {"/../../etc/passwd", "other"},
        {"/metrics/x", "other"},
        {"/plant.js", "/plant.js"},
    };
    for (const auto& [path, label] : paths)
        EXPECT_EQ(PlantHttpStats::pathLabel(path), label) << path.toStdString();
}

namespace {

// The figures cover two live stands, one with a name full of characters that need escaping and
// every warning flag set. They also include a journal total row, a journal stand with no live row,
// an empty run-count row, failed runs by stage, and both yields.
PlantMetricsFigures SomeFigures()
{
    PlantMetricsFigures p;
    RecordStand a;
    a.name = QStringLiteral("Участок 1");
    a.standNumber = QStringLiteral("5");
    a.sincePollSeconds = 1;
    a.sinceEventSeconds = 30;
    a.sinceUpdateSeconds = 2;
    RecordStand b;
    b.name = QStringLiteral("B \"цех\\2\"\nx");
    b.standNumber = QStringLiteral("6");
    b.silent = true;
    b.error = true;
    b.imageDiffers = true;
    b.sincePollSeconds = 900;
    p.stands = {a, b};
    RecordStandFigures fa;
    fa.stand = a.name;
    fa.lines = 9;
    fa.programmed = 4;
    fa.reprogrammed = 1;
    fa.failedProgramming = 1;
    fa.passed = 3;
    RecordStandFigures total = fa;
    // With an empty stand name the total row must not reach the page; the test checks that
    // stand="" never appears.
    total.stand.clear();
    // A stand with lines and no live row (backfilled): counted, its number unknown.
    RecordStandFigures fc;
    fc.stand = QStringLiteral("old");
    fc.passed = 7;
    // The stand "old" has no live row, so its lines are printed with number "".
    p.journal = {fa, fc, total};
    RecordRunCounts ra;
    ra.stand = a.name;
    ra.runs = 5;
    ra.passed = 2;
    ra.notPassed = 2;
    ra.interrupted = 1;
    p.runs = {ra, RecordRunCounts{}};
    // Failed runs by stage: stage 3 twice is printed as stage="3", and stage -1 once as
    // stage="none".
    p.failedRuns[a.name] = {{3, 2}, {-1, 1}};
    // Three boards finished, two at first pass, gives the ratio 0.6666666666666666; the shift's
    // {4, 3} gives 0.75.
    p.standYield[a.name] = {3, 2};
    p.shiftYield = {4, 3};
    p.shiftStartEpoch = 1700000000;
    return p;
}

}  // namespace

TEST(PlantMetricsPage, EveryStandsFiguresWithItsLabels)
{
    PlantHttpStats http;
    // 0.02 s falls in the 0.025 bucket and 0.2 s in 0.25, so the cumulative counts read 1 then 2.
    // The serial request is counted under /api/serial.
    http.record("/api/stands", 200, 0.02);
    http.record("/api/stands", 200, 0.2);
    http.record("/api/serial/24-1", 400, 0.001);
    const QByteArray text = plantMetricsText(SomeFigures(), http);
    const QByteArray a = "{stand=\"Участок 1\",number=\"5\"}";
    const QByteArray b = "{stand=\"B \\\"цех\\\\2\\\"\\nx\",number=\"6\"}";
    const QByteArray old = "{stand=\"old\",number=\"\"}";
    const QByteArray lines[] = {
        "stendzorva_plant_database_up 1",
        "stendzorva_stand_up" + a + " 1",
        "stendzorva_stand_silent" + a + " 0",
        "stendzorva_stand_up" + b + " 0",
        "stendzorva_stand_silent" + b + " 1",
        "stendzorva_stand_error" + b + " 1",
        "stendzorva_stand_firmware_differs" + b + " 1",
        "stendzorva_stand_firmware_differs" + a + " 0",
        "stendzorva_stand_last_poll_age_seconds" + b + " 900",
        "stendzorva_stand_last_event_age_seconds" + a + " 30",
        "stendzorva_stand_boards_programmed_shift" + a + " 4",
        "stendzorva_stand_boards_reprogrammed_shift" + a + " 1",
        "stendzorva_stand_boards_programming_failed_shift" + a + " 1",
        "stendzorva_stand_boards_passed_shift" + a + " 3",
        "stendzorva_stand_boards_passed_shift" + b + " 0",
        "stendzorva_stand_boards_passed_shift" + old + " 7",
        "stendzorva_stand_boards_finished_shift" + a + " 3",
        "stendzorva_stand_boards_first_pass_shift" + a + " 2",
        "stendzorva_stand_first_pass_yield_ratio" + a + " 0.6666666666666666",
        "stendzorva_stand_test_runs_shift{stand=\"Участок 1\",number=\"5\",outcome=\"not_passed\"} 2",
        "stendzorva_stand_test_runs_shift{stand=\"Участок 1\",number=\"5\",outcome=\"interrupted\"} 1",
        "stendzorva_stand_test_runs_failed_shift{stand=\"Участок 1\",number=\"5\",stage=\"3\"} 2",
        "stendzorva_stand_test_runs_failed_shift{stand=\"Участок 1\",number=\"5\",stage=\"none\"} 1",
        "stendzorva_shift_start_timestamp_seconds 1700000000",
        "stendzorva_shift_boards_finished 4",
        "stendzorva_shift_boards_first_pass 3",
        "stendzorva_shift_first_pass_yield_ratio 0.75",
        "stendzorva_plant_http_requests_total{path=\"/api/stands\",code=\"200\"} 2",
        "stendzorva_plant_http_requests_total{path=\"/api/serial\",code=\"400\"} 1",
        "stendzorva_plant_http_request_duration_seconds_bucket{path=\"/api/stands\",le=\"0.025\"} 1",
        "stendzorva_plant_http_request_duration_seconds_bucket{path=\"/api/stands\",le=\"0.25\"} 2",
    };
    // A line feed on both sides makes each expected line match whole, so "... 1" cannot match the
    // start of "... 10".
    for (const QByteArray& line : lines)
        EXPECT_TRUE(text.contains("\n" + line + "\n")) << line.toStdString() << "\n" << text.toStdString();
    // Nothing made up: no yield without boards, no age for what never happened.
    EXPECT_FALSE(text.contains("stendzorva_stand_first_pass_yield_ratio" + b));
    // Stand b is given no event age and no yield, so neither family has a sample for it.
    EXPECT_FALSE(text.contains("stendzorva_stand_last_event_age_seconds" + b));
    // The total row is no stand.
    EXPECT_FALSE(text.contains("stand=\"\""));
    if (HavePromtool()) {
        const auto [status, said] = PromtoolCheck(text);
        EXPECT_EQ(status, 0) << said.toStdString() << "\n" << text.toStdString();
        // promtool also prints lint warnings while exiting 0, so its output must be empty as well.
        EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
    }
}

TEST(PlantMetricsPage, WithoutTheRecordTheServicesOwnStillThere)
{
    PlantHttpStats http;
    http.record("/", 200, 0.001);
    // Without figures the page still opens with the database_up family, set to 0, and keeps the
    // HTTP counters, but has no stand metrics.
    const QByteArray text = plantMetricsText(std::nullopt, http);
    EXPECT_TRUE(text.startsWith("# HELP stendzorva_plant_database_up "));
    EXPECT_TRUE(text.contains("\nstendzorva_plant_database_up 0\n"));
    EXPECT_TRUE(text.contains("\nstendzorva_plant_http_requests_total{path=\"/\",code=\"200\"} 1\n"));
    EXPECT_FALSE(text.contains("stendzorva_stand_"));
}

TEST(PlantMetricsPage, HandlerAsksTheTokenAndCountsItsRequests)
{
    PlantSite site;
    QString why;
    // The page's files come from the source tree's www directory and the system's chart.js; on
    // failure, why says what went wrong.
    ASSERT_TRUE(site.load(QStringLiteral(ZORVA_PLANT_SOURCE_WWW),
                          QStringLiteral("/usr/share/javascript/chart.js/chart.min.js"), &why))
        << why.toStdString();
    // Port 1 with a one-second connect timeout leaves the record unreachable, so every data route
    // fails quickly.
    PlantRecord unreachable{RecordAccess{"host=127.0.0.1 port=1 dbname=none connect_timeout=1", 500}};
    HandlerLimits limits;
    limits.token = "t0ken";
    limits.ratePerSecond = 0;
    PlantHandler handler(site, unreachable, limits);
    auto get = [&](const char* path, const char* authorization) {
        HttpIn in;
        in.method = "GET";
        in.path = path;
        in.authorization = authorization;
        in.client = QStringLiteral("192.0.2.1");
        return handler.handle(in);
    };
    // Without the bearer token even /metrics answers 401, and that answer is counted.
    EXPECT_EQ(get("/metrics", "").status, 401);
    // With the token but no database, the API answers 503. It is asked twice so the counter must
    // read 2.
    EXPECT_EQ(get("/api/stands", "Bearer t0ken").status, 503);
    EXPECT_EQ(get("/api/stands", "Bearer t0ken").status, 503);
    EXPECT_EQ(get("/api/serial/24-00001", "Bearer t0ken").status, 503);
    // An unknown path gets 404 without any token and is counted under "other".
    EXPECT_EQ(get("/nothing/here", "").status, 404);
    const HttpOut out = get("/metrics", "Bearer t0ken");
    // The database down is no failed scrape: the page says so.
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.contentType, QByteArray(kPrometheusContentType));
    const std::pair<const char*, int> counted[] = {{"path=\"/metrics\",code=\"401\"", 1},
                                                   {"path=\"/api/stands\",code=\"503\"", 2},
                                                   {"path=\"/api/serial\",code=\"503\"", 1},
                                                   {"path=\"other\",code=\"404\"", 1}};
    for (const auto& [labels, n] : counted)
        EXPECT_TRUE(out.body.contains(QByteArray("stendzorva_plant_http_requests_total{") + labels + "} " +
                                      QByteArray::number(n) + "\n"))
            << labels << "\n"
            << out.body.toStdString();
    EXPECT_TRUE(out.body.contains("\nstendzorva_plant_database_up 0\n"));
    // This request is counted once it is answered: in the next scrape.
    EXPECT_FALSE(out.body.contains("path=\"/metrics\",code=\"200\""));
    EXPECT_TRUE(get("/metrics", "Bearer t0ken").body.contains("path=\"/metrics\",code=\"200\"} 1\n"));
}
