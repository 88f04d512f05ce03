/*
 * Builds the Prometheus text page for /metrics from one scrape's figures and from the service's
 * own request statistics. Each metric family is a constant Family, declared into PrometheusText
 * before any sample of it is added. plantMetricsText declares and writes the database flag first.
 * Only when figures came back does it add every stand and shift family, and it ends with the HTTP
 * families written by PlantHttpStats. PlantHttpStats is fed by record after each request and keeps
 * its counts and histograms between scrapes. Stand series carry a stand label, plus a number label
 * taken from the stand's live row when it has one.
 */
#include "MetricsPage.h"

#include <set>

namespace {

using Type = PrometheusText::Type;

// The shift's counts reset when a shift begins, so they are gauges named
// "_shift", not counters: a counter going to zero is read by rate() as a
// restart of the service, and a dashboard wants the count itself. The
// shift's start is beside them for whoever wants increase() over a shift.
struct Family {
    // Used both for the family's declaration and as the name every sample is added under, so the
    // two are spelled once.
    const char* name;
    Type type;
    // UTF-8 text, turned into a QString only when declared.
    const char* help;
};
// Written as the complement of the same live row's silent and error flags, so it is 1 exactly when
// both of the next two are 0.
constexpr Family kStandUp{"stendzorva_stand_up", Type::Gauge,
                          "1 when the stand is polled and answers: neither silent nor in error"};
constexpr Family kStandSilent{"stendzorva_stand_silent", Type::Gauge,
                              "1 when the stand's program has not polled or written its live row for longer than "
                              "the silence allowed"};
constexpr Family kStandError{"stendzorva_stand_error", Type::Gauge,
                             "1 when the stand's port is not open, or the stand does not answer or answers wrongly"};
constexpr Family kFirmwareDiffers{"stendzorva_stand_firmware_differs", Type::Gauge,
                                  "1 when the firmware image last uploaded to the stand is not the one most stands "
                                  "have"};
// This and the next two ages are left out for a stand whose live row gives a negative number of
// seconds.
constexpr Family kSincePoll{"stendzorva_stand_last_poll_age_seconds", Type::Gauge,
                            "Seconds since the stand's last poll (absent: never polled)"};
constexpr Family kSinceEvent{"stendzorva_stand_last_event_age_seconds", Type::Gauge,
                             "Seconds since the stand's last journal event (absent: none)"};
constexpr Family kSinceUpdate{"stendzorva_stand_live_row_age_seconds", Type::Gauge,
                              "Seconds since the stand's program last wrote its live row"};
// Up to three series per stand, labelled file="journal", "runs" and "service"; each one is left
// out when its count is negative.
constexpr Family kBacklog{"stendzorva_stand_shipper_backlog_lines", Type::Gauge,
                          "Lines the stand's shipper had still to send to the record at its last live row, by "
                          "file (absent: the stand's program does not say)"};
constexpr Family kProgrammed{"stendzorva_stand_boards_programmed_shift", Type::Gauge,
                             "Boards programmed this shift (Программирование OK)"};
constexpr Family kReprogrammed{"stendzorva_stand_boards_reprogrammed_shift", Type::Gauge,
                               "Boards programmed again this shift (Повтор програм. OK)"};
constexpr Family kProgrammingFailed{"stendzorva_stand_boards_programming_failed_shift", Type::Gauge,
                                    "Programmings that failed this shift (Программирование Ошибка N)"};
constexpr Family kPassed{"stendzorva_stand_boards_passed_shift", Type::Gauge,
                         "Boards that passed the test this shift (Тестирование OK)"};
// Taken from the per-stand yield figures rather than the journal counts, so it can differ from the
// passed count above.
constexpr Family kStandBoards{"stendzorva_stand_boards_finished_shift", Type::Gauge,
                              "Boards finished this shift on the stand: passed, or failed programming and never "
                              "passed"};
constexpr Family kStandFirstPass{"stendzorva_stand_boards_first_pass_shift", Type::Gauge,
                                 "Boards finished this shift on the stand with no failed or repeated programming"};
constexpr Family kStandYield{"stendzorva_stand_first_pass_yield_ratio", Type::Gauge,
                             "First-pass yield of the stand's journal this shift (absent: no board finished)"};
// Each stand gets three series, outcome passed, not_passed and interrupted, all zero when the
// stand has no run counts this shift.
constexpr Family kRuns{"stendzorva_stand_test_runs_shift", Type::Gauge,
                       "Boards' test runs this shift by outcome"};
constexpr Family kFailedRuns{"stendzorva_stand_test_runs_failed_shift", Type::Gauge,
                             "Test runs not passed this shift by the last stage they reached (\"none\": no stage "
                             "seen)"};
constexpr Family kShiftStart{"stendzorva_shift_start_timestamp_seconds", Type::Gauge,
                             "Start of this shift, Unix time"};
constexpr Family kShiftBoards{"stendzorva_shift_boards_finished", Type::Gauge,
                              "Boards finished this shift on all stands, each once wherever it went"};
constexpr Family kShiftFirstPass{"stendzorva_shift_boards_first_pass", Type::Gauge,
                                 "Boards finished this shift on all stands with no failed or repeated programming"};
constexpr Family kShiftYield{"stendzorva_shift_first_pass_yield_ratio", Type::Gauge,
                             "First-pass yield of this shift over all stands (absent: no board finished)"};
// Its only sample is 1 when figures were read and 0 otherwise, and it is written on every page.
constexpr Family kDatabaseUp{"stendzorva_plant_database_up", Type::Gauge,
                             "1 when the record answered this scrape's questions"};
// A true counter: it is read from the PlantHttpStats passed in, which only ever adds to it.
constexpr Family kRequests{"stendzorva_plant_http_requests_total", Type::Counter,
                           "Requests answered by the service, by path and status code"};
constexpr Family kDurations{"stendzorva_plant_http_request_duration_seconds", Type::Histogram,
                            "Time the service took to answer a request, by path"};

// The help text holds Cyrillic, so it is decoded as UTF-8 rather than Latin-1.
void declare(PrometheusText& out, const Family& f)
{
    out.declare(f.name, f.type, QString::fromUtf8(f.help));
}

}  // namespace

// Keeps the label set fixed. A known path maps to itself, any path under "/api/serial/" maps to
// "/api/serial", and the rest map to "other". Example: "/api/stands/" with a trailing slash
// matches no entry exactly and becomes "other", as do "/report/board" and "/report/shift".
QByteArray PlantHttpStats::pathLabel(const QByteArray& path)
{
    static const char* const known[] = {"/",           "/index.html",  "/plant.css",     "/plant.js",
                                        "/chart.min.js", "/metrics",   "/api/stands",    "/api/shift",
                                        "/api/yield",  "/api/failures", "/api/service", "/api/serial"};
    for (const char* k : known)
        if (path == k)
            return path;
    if (path.startsWith("/api/serial/"))
        return "/api/serial";
    return "other";
}

// Counts are kept by path label and status, but durations only by path label, so a 200 and a 503
// on the same path share one histogram.
void PlantHttpStats::record(const QByteArray& path, int status, double seconds)
{
    const QByteArray label = pathLabel(path);
    // A new key starts at zero through std::map's value-initialisation, so the first request makes
    // it 1.
    ++requests_[{label, status}];
    durations_[label].observe(seconds);
}

// Both families are declared even before any request, so their HELP and TYPE lines are always
// present. std::map iteration keeps the series in a stable sorted order from scrape to scrape.
void PlantHttpStats::write(PrometheusText& out) const
{
    declare(out, kRequests);
    declare(out, kDurations);
    for (const auto& [key, n] : requests_)
        out.add(kRequests.name, {{"path", QString::fromLatin1(key.first)}, {"code", QString::number(key.second)}},
                double(n));
    for (const auto& [path, histogram] : durations_)
        histogram.write(out, kDurations.name, {{"path", QString::fromLatin1(path)}});
}

QByteArray plantMetricsText(const std::optional<PlantMetricsFigures>& figures, const PlantHttpStats& http)
{
    PrometheusText out;
    declare(out, kDatabaseUp);
    out.add(kDatabaseUp.name, {}, figures ? 1 : 0);
    if (figures) {
        // All stand and shift families are declared up front, including those that may get no
        // sample this scrape, such as a yield ratio with no finished board.
        for (const Family* f : {&kStandUp, &kStandSilent, &kStandError, &kFirmwareDiffers, &kSincePoll, &kSinceEvent,
                                &kSinceUpdate, &kBacklog, &kProgrammed, &kReprogrammed, &kProgrammingFailed, &kPassed,
                                &kStandBoards, &kStandFirstPass, &kStandYield, &kRuns, &kFailedRuns, &kShiftStart,
                                &kShiftBoards, &kShiftFirstPass, &kShiftYield})
            declare(out, *f);
        const PlantMetricsFigures& p = *figures;
        // Every stand the record knows: by its live row, or by its shipped
        // lines alone (a journal backfilled from a stand with no live row).
        std::map<QString, QString> numbers;
        // Live rows go in first and set the stand's number. emplace then adds stands known only
        // from journal or run rows with an empty number, without overwriting one already set. Rows
        // with an empty name are skipped.
        for (const RecordStand& s : p.stands)
            numbers[s.name] = s.standNumber;
        for (const RecordStandFigures& f : p.journal)
            if (!f.stand.isEmpty())
                numbers.emplace(f.stand, QString());
        for (const RecordRunCounts& c : p.runs)
            if (!c.stand.isEmpty())
                numbers.emplace(c.stand, QString());
        // Every name passed here is already a key of numbers, so the operator[] lookup never adds
        // one.
        auto labels = [&](const QString& name) { return MetricLabels{{"stand", name}, {"number", numbers[name]}}; };
        // Takes the labels by value and appends one pair, so the stand's own label list stays
        // unchanged for the next series.
        auto with = [](MetricLabels l, const char* name, const QString& value) {
            l.emplace_back(name, value);
            return l;
        };

        // These series are written only for stands with a live row, because they describe the live
        // row itself.
        for (const RecordStand& s : p.stands) {
            const MetricLabels l = labels(s.name);
            out.add(kStandUp.name, l, !s.silent && !s.error);
            out.add(kStandSilent.name, l, s.silent);
            out.add(kStandError.name, l, s.error);
            out.add(kFirmwareDiffers.name, l, s.imageDiffers);
            if (s.sincePollSeconds >= 0)
                out.add(kSincePoll.name, l, double(s.sincePollSeconds));
            if (s.sinceEventSeconds >= 0)
                out.add(kSinceEvent.name, l, double(s.sinceEventSeconds));
            if (s.sinceUpdateSeconds >= 0)
                out.add(kSinceUpdate.name, l, double(s.sinceUpdateSeconds));
            // Example: backlogLines 12 with backlogRuns and backlogService both -1 writes just one
            // series, file="journal", with the value 12.
            for (const auto& [file, n] : {std::pair{"journal", s.backlogLines}, std::pair{"runs", s.backlogRuns},
                                          std::pair{"service", s.backlogService}})
                if (n >= 0)
                    out.add(kBacklog.name, with(l, "file", QString::fromLatin1(file)), double(n));
        }
        // A stand with no line this shift has counted nothing: zero, not absent.
        std::map<QString, RecordStandFigures> journal;
        for (const RecordStandFigures& f : p.journal)
            if (!f.stand.isEmpty())
                journal[f.stand] = f;
        std::map<QString, RecordRunCounts> runs;
        for (const RecordRunCounts& c : p.runs)
            if (!c.stand.isEmpty())
                runs[c.stand] = c;
        // Walks every known stand, so a stand with no line this shift still gets zeros. Example: a
        // stand seen only in the live rows gets programmed 0, boards finished 0 and no yield
        // ratio.
        for (const auto& [name, number] : numbers) {
            const MetricLabels l = labels(name);
            const RecordStandFigures f = journal.count(name) ? journal[name] : RecordStandFigures{};
            out.add(kProgrammed.name, l, double(f.programmed));
            out.add(kReprogrammed.name, l, double(f.reprogrammed));
            out.add(kProgrammingFailed.name, l, double(f.failedProgramming));
            out.add(kPassed.name, l, double(f.passed));
            const auto y = p.standYield.find(name);
            const PlantMetricsFigures::Yield yield = y == p.standYield.end() ? PlantMetricsFigures::Yield{} : y->second;
            out.add(kStandBoards.name, l, double(yield.boards));
            out.add(kStandFirstPass.name, l, double(yield.firstPass));
            // The ratio is written only when some board finished. Example: 8 boards with 6
            // first-pass gives 0.75; with 0 boards the series is absent rather than 0/0.
            if (yield.boards > 0)
                out.add(kStandYield.name, l, double(yield.firstPass) / double(yield.boards));
            const RecordRunCounts c = runs.count(name) ? runs[name] : RecordRunCounts{};
            out.add(kRuns.name, with(l, "outcome", QStringLiteral("passed")), double(c.passed));
            out.add(kRuns.name, with(l, "outcome", QStringLiteral("not_passed")), double(c.notPassed));
            out.add(kRuns.name, with(l, "outcome", QStringLiteral("interrupted")), double(c.interrupted));
            // A stand with no failed-run entry only skips its stage series. The continue must stay
            // after every other per-stand series, or those would be lost for that stand.
            const auto failed = p.failedRuns.find(name);
            if (failed == p.failedRuns.end())
                continue;
            for (const auto& [stage, n] : failed->second)
                out.add(kFailedRuns.name,
                        with(l, "stage", stage < 0 ? QStringLiteral("none") : QString::number(stage)), double(n));
        }
        // The shift-wide series carry no labels, so each has exactly one sample.
        out.add(kShiftStart.name, {}, double(p.shiftStartEpoch));
        out.add(kShiftBoards.name, {}, double(p.shiftYield.boards));
        out.add(kShiftFirstPass.name, {}, double(p.shiftYield.firstPass));
        if (p.shiftYield.boards > 0)
            out.add(kShiftYield.name, {}, double(p.shiftYield.firstPass) / double(p.shiftYield.boards));
    }
    // Written last, whether or not the database answered.
    http.write(out);
    return out.text();
}
