/*
 * Serves the plant's web service. handle times each request and records it under its path and
 * status, while answer checks, in a fixed order, the body size, the method, the client's rate, the
 * path and the access key, then sends the request to a static file, the JSON API, a report or the
 * metrics page. PlantRecord holds one database connection, reopened lazily and set read-only, and
 * turns each query's result into JSON. A failure is logged and returned as an empty result, which
 * the handler answers with 503. The query parsers check the URL's period and stand before anything
 * is read.
 */
#include "PlantHandler.h"

#include "record/PgConnection.h"
#include "record/RecordFigures.h"
#include "record/ReportHtml.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <chrono>
#include <set>

namespace {

// Monotonic milliseconds, so connection retry timing is not moved by changes to the wall clock.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Compact JSON marked no-store, so a browser always asks again for live figures.
HttpOut jsonReply(const QJsonObject& object)
{
    HttpOut out;
    out.contentType = "application/json; charset=utf-8";
    out.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    out.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    return out;
}

QString periodText(JournalTime t)
{
    return journalTimeText(t, TimeText::Minutes);
}

// The whole shift grouped by hour. yield() and metrics() both use it, so the page and the scrape
// sum the same hourly groups.
StatsQuery shiftHours(const StatsPeriod& shift)
{
    StatsQuery q;
    q.period = shift;
    q.grouping = StatsGrouping::Hour;
    return q;
}

}  // namespace

// Appends a newline so the text ends cleanly when read in a terminal.
HttpOut textReply(int status, const QString& text)
{
    HttpOut out;
    out.status = status;
    out.contentType = "text/plain; charset=utf-8";
    out.body = text.toUtf8() + '\n';
    out.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    return out;
}

// A token bucket per client: tokens refill at rate_ per second up to burst_, and each allowed
// request spends one. Example with rate 2 and burst 5: a new client's five requests in the same
// millisecond pass, the sixth finds 0 tokens and is refused, and 500 ms later one more passes.
bool RateLimiter::allow(const QString& client, qint64 nowMs)
{
    // A rate of zero or less turns limiting off.
    if (rate_ <= 0)
        return true;
    // Full buckets tell nothing: dropped before the table grows with every
    // address that ever asked.
    if (buckets_.size() > 10000) {
        // A bucket that would be full by now answers exactly as a fresh one would, so erasing it
        // changes no later answer. The sweep runs only once the table holds more than 10000
        // clients.
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            if (it->tokens + double(nowMs - it->atMs) * rate_ / 1000.0 >= burst_)
                it = buckets_.erase(it);
            else
                ++it;
        }
    }
    auto it = buckets_.find(client);
    if (it == buckets_.end())
        it = buckets_.insert(client, Bucket{burst_, nowMs});
    Bucket& b = *it;
    // The elapsed time is floored at zero, so an earlier nowMs adds nothing instead of taking
    // tokens away, and the total is capped at burst_.
    b.tokens = std::min(burst_, b.tokens + double(std::max<qint64>(0, nowMs - b.atMs)) * rate_ / 1000.0);
    b.atMs = nowMs;
    // A refused request spends nothing, so the fractional refill keeps building toward the next
    // allowed one.
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

// Compares two secrets. The shorter one is padded with zero bytes and any length difference alone
// makes diff nonzero. Example: "ab" against "abc" scans three bytes, starts with diff 1, and
// returns false.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // Every byte of the longer one is looked at, whatever differs first.
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Accepts 1 to 40 characters, each a letter or digit (non-Latin letters included, as QChar counts
// them) or one of - _ / and a dot.
bool validSerial(const QString& serial)
{
    if (serial.isEmpty() || serial.size() > 40)
        return false;
    for (const QChar c : serial) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('/') ||
              c == QLatin1Char('.')))
            return false;
    }
    return true;
}

// Reads the four served files into memory; the first file that cannot be opened ends the load with
// false, and its path and reason go into error when it is given.
bool PlantSite::load(const QString& wwwDir, const QString& chartJs, QString* error)
{
    struct Entry {
        const char* url;
        QString file;
        const char* type;
        // A page needs the access key and is sent no-store; the other files are open to all and
        // may be cached for 300 seconds.
        bool page;
    };
    const QDir dir(wwwDir);
    const Entry entries[] = {
        {"/", dir.filePath(QStringLiteral("index.html")), "text/html; charset=utf-8", true},
        {"/plant.css", dir.filePath(QStringLiteral("plant.css")), "text/css; charset=utf-8", false},
        {"/plant.js", dir.filePath(QStringLiteral("plant.js")), "text/javascript; charset=utf-8", false},
        {"/chart.min.js", chartJs, "text/javascript; charset=utf-8", false},
    };
    files_.clear();
    for (const Entry& e : entries) {
        QFile f(e.file);
        if (!f.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(e.file, f.errorString());
            return false;
        }
        files_[e.url] = File{e.type, f.readAll(), e.page};
    }
    // "/index.html" serves a copy of the same bytes and type as "/".
    files_["/index.html"] = files_["/"];
    return true;
}

// Exact match only; an unknown path gives null, which the handler answers with 404.
const PlantSite::File* PlantSite::find(const QByteArray& path) const
{
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

PlantRecord::PlantRecord(RecordAccess access) : access_(std::move(access)) {}

PlantRecord::~PlantRecord() = default;

// Reuses the connection while it is up. After a failed attempt it returns null without trying
// until timeoutMs has passed. Example with timeoutMs 3000: after a failure at t, every request
// before t+3000 gets null at once instead of waiting through another timeout.
PgConnection* PlantRecord::connection()
{
    if (db_ && db_->connected())
        return db_.get();
    if (steadyMs() < retryAtMs_)
        return nullptr;
    db_ = std::make_unique<PgConnection>();
    db_->setTimeoutCap(access_.timeoutMs);
    // Connecting, setting the statement timeout and making the session read-only must all succeed;
    // any failure logs the error and drops the half-made connection.
    if (db_->connect(access_.connInfo, access_.timeoutMs) && db_->setStatementTimeout(access_.timeoutMs) &&
        db_->exec("SET default_transaction_read_only = on").ok)
        return db_.get();
    qWarning("stendzorva-plant: database: %s", db_->error().c_str());
    db_.reset();
    retryAtMs_ = steadyMs() + access_.timeoutMs;
    return nullptr;
}

// Empty both when there is no connection and when the query fails. A serial that is not in the
// record still comes back as a sheet, with found false.
std::optional<BoardSheet> PlantRecord::boardSheet(const QString& serial)
{
    PgConnection* db = connection();
    if (!db)
        return std::nullopt;
    std::string why;
    std::optional<BoardSheet> sheet = recordBoardSheet(*db, serial, &why);
    if (!sheet)
        qWarning("stendzorva-plant: board sheet: %s", why.c_str());
    return sheet;
}

// The common shape of every API read: get a connection, run the query, and turn its result into
// JSON. A missing connection and a failed query both give an empty result; only the query failure
// is logged here with its reason.
template <typename T, typename Query, typename Json>
std::optional<QJsonObject> PlantRecord::ask(const char* what, Query query, Json json)
{
    PgConnection* db = connection();
    if (!db)
        return std::nullopt;
    std::string why;
    const std::optional<T> result = query(*db, &why);
    if (!result) {
        // The details stay in the log; the client hears "база недоступна".
        qWarning("stendzorva-plant: %s: %s", what, why.c_str());
        return std::nullopt;
    }
    return json(*result);
}

// The answer carries silentAfterSeconds, so the page can show the threshold the silent flags were
// judged by.
std::optional<QJsonObject> PlantRecord::stands()
{
    return ask<std::vector<RecordStand>>(
        "stands", [&](PgConnection& db, std::string* why) { return recordStands(db, access_.silentAfterSeconds, why); },
        [&](const std::vector<RecordStand>& stands) {
            QJsonArray list;
            for (const RecordStand& s : stands)
                list.append(recordStandJson(s));
            QJsonObject out;
            out[QStringLiteral("silentAfterSeconds")] = access_.silentAfterSeconds;
            out[QStringLiteral("stands")] = list;
            return out;
        });
}

// The shift is fixed once, at the call, and its start is used with no end, so every row since the
// start counts; from and to are echoed for the page.
std::optional<QJsonObject> PlantRecord::shift()
{
    const StatsPeriod shift = thisShift(nowAsJournalTime(), access_.shifts);
    return ask<std::vector<RecordStandFigures>>(
        "shift",
        [&](PgConnection& db, std::string* why) {
            return recordFigures(db, recordTimeText(*shift.from), std::nullopt, why);
        },
        [&](const std::vector<RecordStandFigures>& figures) {
            QJsonObject out = recordFiguresJson(figures);
            out[QStringLiteral("from")] = periodText(*shift.from);
            out[QStringLiteral("to")] = periodText(*shift.to);
            return out;
        });
}

// Each hour is labelled with the last five characters of its minute-precision time. The totals are
// summed from the hours, and the yield is 0.0 when no board finished, where /metrics leaves the
// ratio out instead.
std::optional<QJsonObject> PlantRecord::yield()
{
    const StatsPeriod shift = thisShift(nowAsJournalTime(), access_.shifts);
    return ask<std::vector<StatsGroup>>(
        "yield",
        [&](PgConnection& db, std::string* why) { return recordFigureGroups(db, QString(), shiftHours(shift), why); },
        [&](const std::vector<StatsGroup>& groups) {
            QJsonArray hours;
            long long boards = 0, firstPass = 0;
            for (const StatsGroup& g : groups) {
                QJsonObject h;
                h[QStringLiteral("hour")] = journalTimeText(g.start, TimeText::Minutes).right(5);
                h[QStringLiteral("boards")] = g.boards;
                h[QStringLiteral("firstPass")] = g.firstPass;
                h[QStringLiteral("yield")] = g.firstPassYield();
                hours.append(h);
                boards += g.boards;
                firstPass += g.firstPass;
            }
            QJsonObject out;
            out[QStringLiteral("from")] = periodText(*shift.from);
            out[QStringLiteral("to")] = periodText(*shift.to);
            out[QStringLiteral("hours")] = hours;
            out[QStringLiteral("boards")] = boards;
            out[QStringLiteral("firstPass")] = firstPass;
            out[QStringLiteral("yield")] = boards ? double(firstPass) / double(boards) : 0.0;
            return out;
        });
}

// Runs two queries on one connection; if either one fails, the whole answer fails with that
// query's reason.
std::optional<QJsonObject> PlantRecord::serial(const QString& serial)
{
    struct History {
        std::vector<RecordRow> rows;
        std::vector<RecordTestRun> runs;
    };
    return ask<History>(
        "serial",
        [&](PgConnection& db, std::string* why) -> std::optional<History> {
            auto rows = findSerialInRecord(db, serial, why);
            if (!rows)
                return std::nullopt;
            auto runs = findSerialTestRuns(db, serial, why);
            if (!runs)
                return std::nullopt;
            return History{std::move(*rows), std::move(*runs)};
        },
        [&](const History& h) {
            QJsonArray rows, runs;
            for (const RecordRow& r : h.rows)
                rows.append(recordRowJson(r));
            for (const RecordTestRun& r : h.runs)
                runs.append(recordTestRunJson(r));
            QJsonObject out;
            out[QStringLiteral("serial")] = serial;
            out[QStringLiteral("rows")] = rows;
            out[QStringLiteral("runs")] = runs;
            return out;
        });
}

// thisShift replaces any from/to with the current shift. The stand list drops rows with an empty
// name, and the last counts row is sent as the total.
std::optional<QJsonObject> PlantRecord::failures(const FailuresQuery& query)
{
    StatsPeriod period{query.from, query.to};
    if (query.thisShift)
        period = thisShift(nowAsJournalTime(), access_.shifts);
    RecordRunFilter filter = recordRunFilter(period);
    filter.standNumber = query.standNumber;
    filter.standName = query.standName;
    return ask<RecordFailureFigures>(
        "failures",
        [&](PgConnection& db, std::string* why) { return recordFailureFigures(db, filter, why); },
        [&](const RecordFailureFigures& f) {
            QJsonArray stands;
            for (const RecordRunCounts& c : f.counts)
                if (!c.stand.isEmpty())
                    stands.append(recordRunCountsJson(c));
            QJsonObject out;
            out[QStringLiteral("from")] = period.from ? periodText(*period.from) : QString();
            out[QStringLiteral("to")] = period.to ? periodText(*period.to) : QString();
            out[QStringLiteral("stands")] = stands;
            out[QStringLiteral("total")] = recordRunCountsJson(f.counts.back());
            out[QStringLiteral("byStage")] = recordFailuresJson(f.byStage);
            out[QStringLiteral("byFunction")] = recordFailuresJson(f.byFunction);
            return out;
        });
}

// Builds the same period and stand filter as failures(), but reads service actions instead.
std::optional<QJsonObject> PlantRecord::service(const FailuresQuery& query)
{
    StatsPeriod period{query.from, query.to};
    if (query.thisShift)
        period = thisShift(nowAsJournalTime(), access_.shifts);
    RecordRunFilter filter = recordRunFilter(period);
    filter.standNumber = query.standNumber;
    filter.standName = query.standName;
    return ask<std::vector<RecordServiceAction>>(
        "service", [&](PgConnection& db, std::string* why) { return recordServiceLog(db, filter, why); },
        [&](const std::vector<RecordServiceAction>& actions) {
            QJsonArray list;
            for (const RecordServiceAction& a : actions)
                list.append(recordServiceActionJson(a));
            QJsonObject out;
            out[QStringLiteral("from")] = period.from ? periodText(*period.from) : QString();
            out[QStringLiteral("to")] = period.to ? periodText(*period.to) : QString();
            out[QStringLiteral("actions")] = list;
            return out;
        });
}

// Runs six queries in order on one connection, all sharing one error string. The first failure
// stops the read, is logged once, and the scrape reports the database as down.
std::optional<PlantMetricsFigures> PlantRecord::metrics()
{
    PgConnection* db = connection();
    if (!db)
        return std::nullopt;
    const StatsPeriod shift = thisShift(nowAsJournalTime(), access_.shifts);
    const RecordRunFilter shiftRuns = recordRunFilter(shift);
    PlantMetricsFigures p;
    std::string why;
    const char* what = "metrics";
    auto read = [&]() -> bool {
        auto stands = recordStands(*db, access_.silentAfterSeconds, &why);
        if (!stands)
            return false;
        p.stands = std::move(*stands);
        auto journal = recordFigures(*db, recordTimeText(*shift.from), std::nullopt, &why);
        if (!journal)
            return false;
        p.journal = std::move(*journal);
        auto runs = recordRunCounts(*db, shiftRuns, &why);
        if (!runs)
            return false;
        p.runs = std::move(*runs);
        const auto hours = recordFigureGroups(*db, QString(), shiftHours(shift), &why);
        if (!hours)
            return false;
        // Summed the same way yield() sums the hours, so the scrape's shift yield matches the
        // page's.
        for (const StatsGroup& g : *hours) {
            p.shiftYield.boards += g.boards;
            p.shiftYield.firstPass += g.firstPass;
        }
        // Per stand: its failed runs by stage, and its own journal's yield
        // counted as the statistics window counts one journal (one statement
        // for all stands each).
        auto failed = recordFailedRunsByStage(*db, shiftRuns, &why);
        if (!failed)
            return false;
        p.failedRuns = std::move(*failed);
        const auto yields = recordStandYields(*db, shift, &why);
        if (!yields)
            return false;
        for (const auto& [name, y] : *yields)
            p.standYield[name] = PlantMetricsFigures::Yield{y.boards, y.firstPass};
        return true;
    };
    if (!read()) {
        qWarning("stendzorva-plant: %s: %s", what, why.c_str());
        return std::nullopt;
    }
    // The stand's wall clock of the shift's start, read as this machine's local time.
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(*shift.from, Qt::UTC);
    p.shiftStartEpoch = QDateTime(wall.date(), wall.time(), Qt::LocalTime).toSecsSinceEpoch();
    return p;
}

// The shift starts and state times always come from the record's own settings, replacing any given
// in the query.
std::optional<ShiftReport> PlantRecord::shiftReport(const ShiftReportQuery& query)
{
    PgConnection* db = connection();
    if (!db)
        return std::nullopt;
    ShiftReportQuery q = query;
    q.shifts = access_.shifts;
    q.stateTimes = recordShiftStateTimes(access_.silentAfterSeconds);
    std::string why;
    std::optional<ShiftReport> report = recordShiftReport(*db, q, &why);
    if (!report)
        qWarning("stendzorva-plant: shift report: %s", why.c_str());
    return report;
}

// With no since at all, a query that would mean this shift becomes today instead; an explicit
// since=shift still keeps the shift.
std::optional<FailuresQuery> parseServiceQuery(const QUrlQuery& query, JournalTime now)
{
    std::optional<FailuresQuery> q = parseFailuresQuery(query, now);
    const QString since = query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded).trimmed();
    if (q && q->thisShift && since.isEmpty()) {
        // Today's, by the stand's clock as the journal's periods are.
        const StatsPeriod day = today(now);
        q->thisShift = false;
        q->from = day.from;
        q->to = day.to;
    }
    return q;
}

// since may be empty or "shift", which leaves thisShift as it is; any other value is parsed into
// the start. until sets the end only when since gave a start of its own. stand is either a number
// from 0 to 255 or a name.
std::optional<FailuresQuery> parseFailuresQuery(const QUrlQuery& query, JournalTime now)
{
    FailuresQuery q;
    auto value = [&](const char* key) { return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
    // Shift starts do not matter here: "shift" is resolved with the service's own.
    const ShiftStarts anyShifts = defaultShiftStarts();
    const QString since = value("since").trimmed();
    if (!since.isEmpty() && since != QLatin1String("shift")) {
        // Longer than 20 characters is refused before parsing.
        const std::optional<StatsPeriod> from = since.size() <= 20 ? parseSince(since, now, anyShifts) : std::nullopt;
        if (!from)
            return std::nullopt;
        q.thisShift = false;
        q.from = from->from;
    }
    const QString until = value("until").trimmed();
    if (!until.isEmpty()) {
        const std::optional<StatsPeriod> to =
            until.size() <= 20 && until != QLatin1String("shift") && until != QLatin1String("today")
                ? parseSince(until, now, anyShifts)
                : std::nullopt;
        if (!to || q.thisShift)
            return std::nullopt;  // an end without a start of its own is not asked
        // The start of the period named by until becomes the end of the query.
        q.to = to->from;
    }
    const QString stand = value("stand").trimmed();
    if (!stand.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        if (digits.match(stand).hasMatch()) {
            // A stand's number, as the command line's --stand takes it.
            const int n = stand.size() <= 3 ? stand.toInt() : -1;
            if (n < 0 || n > 255)
                return std::nullopt;
            q.standNumber = n;
        } else {
            // A name is limited to 64 characters and may not hold control or format characters.
            if (stand.size() > 64)
                return std::nullopt;
            for (const QChar c : stand)
                if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                    return std::nullopt;
            q.standName = stand;
        }
    }
    return q;
}

PlantHandler::PlantHandler(const PlantSite& site, PlantData& data, const HandlerLimits& limits)
    : site_(site), data_(data), limits_(limits)
{
    // The limiter exists only with a positive rate, and its burst is raised to at least 1 so a
    // request can ever pass.
    if (limits_.ratePerSecond > 0)
        rate_.emplace(limits_.ratePerSecond, std::max(1.0, limits_.burst));
}

// An empty shift list keeps the shifts already set.
void PlantHandler::setReportSettings(const QString& plantName, const ShiftStarts& shifts)
{
    plantName_ = plantName;
    if (!shifts.empty())
        shifts_ = shifts;
}

// No configured token means every request is allowed. Otherwise the key may come as "Bearer " plus
// the token in the Authorization header (trimmed), or as a token query parameter; an empty
// parameter is refused.
bool PlantHandler::authorized(const HttpIn& in) const
{
    if (limits_.token.isEmpty())
        return true;
    static const QByteArray bearer = "Bearer ";
    if (in.authorization.startsWith(bearer) && sameSecret(in.authorization.mid(bearer.size()).trimmed(), limits_.token))
        return true;
    const QString given = in.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    return !given.isEmpty() && sameSecret(given.toUtf8(), limits_.token);
}

// The time covers the whole answer, database included, and the raw path is passed on for pathLabel
// to collapse.
HttpOut PlantHandler::handle(const HttpIn& in)
{
    const auto start = std::chrono::steady_clock::now();
    HttpOut out = answer(in);
    http_.record(in.path, out.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return out;
}

// The order matters. Oversized and wrong-method requests are refused before they spend a rate
// token, and rate limiting comes before the path check, so unknown paths are also limited. An
// unknown path gets 404 without any key check.
HttpOut PlantHandler::answer(const HttpIn& in)
{
    if (in.bodySize > kMaxRequestBody)
        return textReply(413, QStringLiteral("запрос слишком велик"));
    if (in.method != "GET" && in.method != "HEAD") {
        HttpOut out = textReply(405, QStringLiteral("только GET и HEAD"));
        out.headers.append({QByteArray("Allow"), QByteArray("GET, HEAD")});
        return out;
    }
    if (rate_ && !rate_->allow(in.client, in.nowMs)) {
        HttpOut out = textReply(429, QStringLiteral("слишком много запросов"));
        out.headers.append({QByteArray("Retry-After"), QByteArray("1")});
        return out;
    }
    const bool api = in.path.startsWith("/api/");
    const bool metrics = in.path == "/metrics";
    const bool board = in.path == "/report/board";
    const bool shiftReport = in.path == "/report/shift";
    const bool report = board || shiftReport;
    const PlantSite::File* file = api || metrics || report ? nullptr : site_.find(in.path);
    if (!api && !metrics && !report && !file)
        return textReply(404, QStringLiteral("не найдено"));
    // file is non-null here, because the 404 above returned for any path that is neither special
    // nor a known file.
    if ((api || metrics || report || file->page) && !authorized(in)) {
        HttpOut out = textReply(401, QStringLiteral("нужен ключ доступа"));
        out.headers.append({QByteArray("WWW-Authenticate"), QByteArray("Bearer")});
        return out;
    }
    if (api)
        return answerApi(in.path, in);
    if (board)
        return answerBoardSheet(in);
    if (shiftReport)
        return answerShiftReport(in);
    if (metrics) {
        // Answered also when the database is not: the scrape then says so
        // (stendzorva_plant_database_up 0) and still carries the service's own.
        HttpOut out;
        out.contentType = kPrometheusContentType;
        out.body = plantMetricsText(data_.metrics(), http_);
        out.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
        return out;
    }
    HttpOut out;
    out.contentType = file->contentType;
    out.body = file->body;
    // Pages are no-store; scripts and styles may be cached for 300 seconds.
    out.headers.append({QByteArray("Cache-Control"), QByteArray(file->page ? "no-store" : "max-age=300")});
    return out;
}

HttpOut PlantHandler::answerApi(const QByteArray& path, const HttpIn& in)
{
    std::optional<QJsonObject> answer;
    if (path == "/api/stands") {
        answer = data_.stands();
    } else if (path == "/api/shift") {
        answer = data_.shift();
    } else if (path == "/api/yield") {
        answer = data_.yield();
    } else if (path == "/api/failures") {
        const std::optional<FailuresQuery> query = parseFailuresQuery(in.query, nowAsJournalTime());
        if (!query)
            return textReply(400, QStringLiteral("неверный период или стенд"));
        answer = data_.failures(*query);
    } else if (path == "/api/service") {
        const std::optional<FailuresQuery> query = parseServiceQuery(in.query, nowAsJournalTime());
        if (!query)
            return textReply(400, QStringLiteral("неверный период или стенд"));
        answer = data_.service(*query);
    } else if (path == "/api/serial" || path.startsWith("/api/serial/")) {
        // The serial comes from ?sn= or from the path after "/api/serial/", whose length is sizeof
        // minus the terminating zero, then is percent-decoded. It is trimmed both for the check
        // and for the query.
        const QString serial = path == "/api/serial"
                                   ? in.query.queryItemValue(QStringLiteral("sn"), QUrl::FullyDecoded)
                                   : QUrl::fromPercentEncoding(path.mid(int(sizeof "/api/serial/") - 1));
        if (!validSerial(serial.trimmed()))
            return textReply(400, QStringLiteral("неверный серийный номер"));
        answer = data_.serial(serial.trimmed());
    } else {
        return textReply(404, QStringLiteral("не найдено"));
    }
    if (!answer)
        return textReply(503, QStringLiteral("база недоступна"));
    return jsonReply(*answer);
}

HttpOut PlantHandler::answerBoardSheet(const HttpIn& in)
{
    const QString serial = in.query.queryItemValue(QStringLiteral("sn"), QUrl::FullyDecoded).trimmed();
    if (!validSerial(serial))
        return textReply(400, QStringLiteral("неверный серийный номер"));
    const std::optional<BoardSheet> sheet = data_.boardSheet(serial);
    if (!sheet)
        return textReply(503, QStringLiteral("база недоступна"));
    // The serial is HTML-escaped before going into the reply text.
    if (!sheet->found)
        return textReply(404, QStringLiteral("серийный номер %1 в базе не найден").arg(htmlText(serial)));
    ReportFrame frame;
    frame.plantName = plantName_;
    frame.made = QDateTime::currentDateTime();
    HttpOut out;
    out.contentType = "text/html; charset=utf-8";
    out.body = boardSheetHtml(*sheet, frame).toUtf8();
    out.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    return out;
}

// date and shift are both optional; chooseShift fills in what is missing from now and the
// handler's shifts, and a number up to two digits that names no shift of the day is refused.
HttpOut PlantHandler::answerShiftReport(const HttpIn& in)
{
    const JournalTime now = nowAsJournalTime();
    auto value = [&](const char* key) {
        return in.query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed();
    };
    ShiftReportQuery query;
    query.shifts = shifts_;
    query.now = now;
    const QString date = value("date"), number = value("shift");
    if (!date.isEmpty()) {
        query.date = parseShiftDate(date);
        if (!query.date)
            return textReply(400, QStringLiteral("неверная дата смены: нужна ДД.ММ.ГГГГ или ГГГГ-ММ-ДД"));
    }
    if (!number.isEmpty()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
        if (!digits.match(number).hasMatch())
            return textReply(400, QStringLiteral("неверный номер смены"));
        query.number = number.toInt();
    }
    const std::optional<ShiftChoice> shift = chooseShift(query);
    if (!shift)
        return textReply(400, QStringLiteral("нет такой смены: смен в сутках %1").arg(shifts_.size()));
    // The shift chosen now, not again when the answer is made.
    query.date = shift->date;
    query.number = shift->number;
    const std::optional<ShiftReport> report = data_.shiftReport(query);
    if (!report)
        return textReply(503, QStringLiteral("база недоступна"));

    // Screen-only links; the token goes on with them when it came in the address.
    const QString token = in.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString withToken =
        token.isEmpty() ? QString() : QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    auto link = [&](const QString& href, const QString& text) {
        return QStringLiteral("<a href=\"") + htmlText(href) + QStringLiteral("\">") + htmlText(text) +
               QStringLiteral("</a>");
    };
    auto shiftLink = [&](const ShiftChoice& s, const QString& text) {
        // A relative link, which resolves next to this report's path.
        QString href = QStringLiteral("shift?date=%1&shift=%2").arg(s.date.toString(Qt::ISODate)).arg(s.number);
        if (!withToken.isEmpty())
            href += u'&' + withToken;
        return link(href, text);
    };
    ReportFrame frame;
    frame.plantName = plantName_;
    // A report made ahead says when it was made.
    frame.made = report->made.isValid() ? report->made : QDateTime::currentDateTime();
    frame.navigation = link(withToken.isEmpty() ? QStringLiteral("../") : QStringLiteral("../?") + withToken,
                            QStringLiteral("Стенды участка"));
    auto label = [](const ShiftChoice& s) {
        return QStringLiteral("смена %1, %2").arg(s.number).arg(s.date.toString(QStringLiteral("dd.MM.yyyy")));
    };
    // A link to the previous shift is added whenever one exists; the next shift is linked only if
    // it has already started by now.
    if (const auto before = previousShift(report->shift, shifts_))
        frame.navigation += shiftLink(*before, QStringLiteral("← ") + label(*before));
    if (const auto after = nextShift(report->shift, shifts_); after && after->period.from <= now)
        frame.navigation += shiftLink(*after, label(*after) + QStringLiteral(" →"));
    HttpOut out;
    out.contentType = "text/html; charset=utf-8";
    out.body = shiftReportHtml(*report, frame).toUtf8();
    out.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    return out;
}
