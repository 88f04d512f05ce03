#pragma once
// Everything stendzorva-plant decides about a request, apart from sockets:
// limits, the access token, which file or figure answers, and the JSON. The
// HTTP server (PlantServer) only copies a request in and a reply out.
#include "MetricsPage.h"

#include "record/BoardSheet.h"
#include "record/RecordQueries.h"
#include "record/ServiceLogQueries.h"
#include "record/ShiftReport.h"
#include "record/TestRunQueries.h"
#include "core/stats/ProductionStats.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <map>
#include <memory>
#include <optional>

class PgConnection;

inline constexpr qint64 kMaxRequestBody = 4096;

struct HttpIn {
    QByteArray method;  // "GET", "HEAD", ...
    QByteArray path;    // as sent, percent-encoded
    QUrlQuery query;
    QByteArray authorization;  // the header's value
    qint64 bodySize = 0;
    QString client;  // the peer's address: the rate limit's key
    qint64 nowMs = 0;
};

struct HttpOut {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// A token bucket per client: burst requests at once, then rate a second.
class RateLimiter {
public:
    RateLimiter(double ratePerSecond, double burst) : rate_(ratePerSecond), burst_(burst) {}
    bool allow(const QString& client, qint64 nowMs);

private:
    struct Bucket {
        double tokens;
        qint64 atMs;
    };
    double rate_, burst_;
    QHash<QString, Bucket> buckets_;
};

// Equal without telling by its time how much of the guess was right.
bool sameSecret(const QByteArray& a, const QByteArray& b);
// A serial number as the journal writes it ("24-00017"); nothing else goes to
// the database.
bool validSerial(const QString& serial);

// The page's files, read once from their folder; a request names one of them
// or nothing, so no path is ever made from a URL.
class PlantSite {
public:
    bool load(const QString& wwwDir, const QString& chartJs, QString* error);
    struct File {
        QByteArray contentType, body;
        bool page = false;  // the page itself asks for the token; its scripts do not
    };
    const File* find(const QByteArray& path) const;

private:
    std::map<QByteArray, File> files_;
};

// Which failed runs /api/failures counts: this shift's unless a start is
// given; one stand (by number or name) or all.
struct FailuresQuery {
    bool thisShift = true;
    std::optional<JournalTime> from, to;  // the stand's clock, when not this shift
    std::optional<int> standNumber;
    QString standName;
};
// The query's own words (since=shift|today|DATE [hh:mm], until=DATE [hh:mm],
// stand=N|NAME); nothing when one of them is not what it should be.
std::optional<FailuresQuery> parseFailuresQuery(const QUrlQuery& query, JournalTime now);
// The same words for /api/service, whose period is today unless a start is
// given ("since=shift": this shift).
std::optional<FailuresQuery> parseServiceQuery(const QUrlQuery& query, JournalTime now);

// The figures, each as its JSON; nothing when the database cannot answer.
class PlantData {
public:
    virtual ~PlantData() = default;
    virtual std::optional<QJsonObject> stands() = 0;
    virtual std::optional<QJsonObject> shift() = 0;
    virtual std::optional<QJsonObject> yield() = 0;
    // The serial's journal rows and its test runs.
    virtual std::optional<QJsonObject> serial(const QString& serial) = 0;
    virtual std::optional<QJsonObject> failures(const FailuresQuery& query) = 0;
    // The service actions of the period.
    virtual std::optional<QJsonObject> service(const FailuresQuery& query) = 0;
    // This shift's figures of every stand, for /metrics.
    virtual std::optional<PlantMetricsFigures> metrics() = 0;
    // The board's traceability sheet; found is false for a serial never seen.
    virtual std::optional<BoardSheet> boardSheet(const QString& serial) = 0;
    // The printable report of a shift.
    virtual std::optional<ShiftReport> shiftReport(const ShiftReportQuery& query) = 0;
};

struct RecordAccess {
    std::string connInfo;  // "" for libpq's environment
    int timeoutMs = 3000;  // connect, each statement, and the wait after a failure
    int silentAfterSeconds = kDefaultSilentAfterSeconds;
    ShiftStarts shifts = defaultShiftStarts();
};

// The record over one connection, made again when it was lost; after a
// failed connect the next try waits timeoutMs, so a database that is down
// costs a request nothing.
class PlantRecord : public PlantData {
public:
    explicit PlantRecord(RecordAccess access);
    ~PlantRecord() override;
    std::optional<QJsonObject> stands() override;
    std::optional<QJsonObject> shift() override;
    std::optional<QJsonObject> yield() override;
    std::optional<QJsonObject> serial(const QString& serial) override;
    std::optional<QJsonObject> failures(const FailuresQuery& query) override;
    std::optional<QJsonObject> service(const FailuresQuery& query) override;
    std::optional<PlantMetricsFigures> metrics() override;
    std::optional<BoardSheet> boardSheet(const QString& serial) override;
    std::optional<ShiftReport> shiftReport(const ShiftReportQuery& query) override;

private:
    PgConnection* connection();
    // The database's answer made JSON, or nothing (and a line in the log).
    template <typename T, typename Query, typename Json>
    std::optional<QJsonObject> ask(const char* what, Query query, Json json);

    RecordAccess access_;
    std::unique_ptr<PgConnection> db_;
    qint64 retryAtMs_ = 0;
};

struct HandlerLimits {
    QByteArray token;  // empty: no token asked
    double ratePerSecond = 20;  // 0: no limit
    double burst = 60;
};

class PlantHandler {
public:
    PlantHandler(const PlantSite& site, PlantData& data, const HandlerLimits& limits);
    HttpOut handle(const HttpIn& in);

    // The requests answered so far, as /metrics counts them.
    const PlantHttpStats& httpStats() const { return http_; }
    // What the printed reports say of the plant, and its shifts.
    void setReportSettings(const QString& plantName, const ShiftStarts& shifts);

private:
    bool authorized(const HttpIn& in) const;
    HttpOut answer(const HttpIn& in);
    HttpOut answerApi(const QByteArray& path, const HttpIn& in);
    HttpOut answerBoardSheet(const HttpIn& in);
    HttpOut answerShiftReport(const HttpIn& in);

    const PlantSite& site_;
    PlantData& data_;
    HandlerLimits limits_;
    std::optional<RateLimiter> rate_;
    PlantHttpStats http_;
    QString plantName_;
    ShiftStarts shifts_ = defaultShiftStarts();
};

// A short plain-text answer: the status and what a person needs to know.
HttpOut textReply(int status, const QString& text);
