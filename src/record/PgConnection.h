#pragma once
// One libpq connection whose every wait has a deadline and can be cut short
// from another thread (a wake descriptor), so that a database that is down,
// slow or gone mid-statement never holds the thread that asked: the socket is
// non-blocking and each wait is a poll() on it and on the wake descriptor.
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

// A finished statement, copied out of libpq: small results only (queries of
// the record return at most a few thousand rows).
struct PgResult {
    bool ok = false;
    std::string sqlState;  // "" when the connection failed rather than the statement
    std::string error;
    std::vector<std::vector<std::optional<std::string>>> rows;

    bool empty() const { return rows.empty(); }
    // "" for NULL or outside the result.
    std::string text(size_t row, size_t column) const;
    bool isNull(size_t row, size_t column) const;
    // A data exception (class 22) or an integrity violation (class 23): the
    // rows were refused, the connection is fine.
    bool refusedData() const;
};

using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
public:
    // waitFd: readable means "give up now" (the owner is stopping); -1 for none.
    explicit PgConnection(int wakeFd = -1);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // conninfo: a connection string, a postgresql:// URI or "" (libpq's
    // environment and service file only). False with error() set.
    bool connect(const std::string& conninfo, int timeoutMs);
    bool connected() const;
    void close();
    const std::string& error() const { return error_; }

    // One statement with text parameters $1..$n. A time-out, a wake or a lost
    // connection closes the connection (its state is unknown then).
    PgResult exec(const std::string& sql, const PgParams& params = {}, int timeoutMs = 30000);
    // COPY ... FROM STDIN with the given data in COPY's text format.
    PgResult copyIn(const std::string& sql, const std::string& data, int timeoutMs = 60000);

    // Server time-out of every later statement (SET statement_timeout).
    bool setStatementTimeout(int ms);
    // The server's side of a link that may go silent: statements end after
    // statementMs, a transaction whose client went quiet after idleMs (its
    // locks with it), and the server's TCP gives up on a peer that stopped
    // answering. Settings the server does not know are left out.
    bool setServerTimeouts(int statementMs, int idleMs);
    // A wait on the socket gives up after this long without the server
    // moving: a network that passes nothing costs this, not the whole
    // statement's deadline. Set before connect(): libpq's TCP user time-out
    // follows it.
    void setReplyTimeout(int ms) { replyTimeoutMs_ = ms; }
    // No exec() waits longer than this, whatever its caller asked: a server
    // answering web requests cannot wait half a minute for a lost link.
    void setTimeoutCap(int ms) { timeoutCapMs_ = ms; }

private:
    enum class Wait { Ready, TimedOut, Woken, Failed };
    Wait waitSocket(bool forWrite, long long deadlineMs);
    bool flushAll(long long deadlineMs, PgResult& out);
    // Reads until libpq holds a whole result; the failure when a wait failed.
    std::optional<PgResult> awaitResult(long long deadlineMs);
    PgResult collect(long long deadlineMs);
    PgResult fail(const std::string& why);

    PGconn* conn_ = nullptr;
    int wakeFd_ = -1;
    int timeoutCapMs_ = 1 << 30;
    int replyTimeoutMs_ = 1 << 30;
    std::string error_;
};

// A connection string from the settings' text: a bare word is a service name
// from pg_service.conf, anything else is passed to libpq as written.
std::string connInfoFromSetting(const std::string& setting);
