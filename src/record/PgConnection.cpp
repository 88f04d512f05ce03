/*
 * Wraps one libpq connection so that connecting, sending, copying and reading each wait through
 * waitSocket, which polls the non-blocking socket and the wake descriptor against a deadline. exec
 * and copyIn queue their statement, push it out with flushAll, then hand over to collect, which
 * loops awaitResult and PQgetResult until libpq has no more results. Any time-out, wake or libpq
 * failure goes through fail, which closes the connection, so later calls see connected() false and
 * return the stored error until connect() runs again. A statement error instead leaves the
 * connection open, with ok false and the SQLSTATE kept.
 */
#include "record/PgConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace {

// Milliseconds on the steady clock, so deadlines are not moved when the wall clock changes.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// libpq messages end in a newline; this drops trailing newlines and spaces, and turns a null
// pointer into "".
std::string trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

// Empty both for a position outside the result and for SQL NULL; isNull separates NULL from a
// stored empty string.
std::string PgResult::text(size_t row, size_t column) const
{
    if (row >= rows.size() || column >= rows[row].size() || !rows[row][column])
        return {};
    return *rows[row][column];
}

bool PgResult::isNull(size_t row, size_t column) const
{
    return row >= rows.size() || column >= rows[row].size() || !rows[row][column];
}

// Only a statement error with a full five-character SQLSTATE of class 22 or 23 counts: "23505" is
// refused data, while a connection failure has sqlState "" and never is.
bool PgResult::refusedData() const
{
    return !ok && sqlState.size() == 5 && (sqlState.rfind("22", 0) == 0 || sqlState.rfind("23", 0) == 0);
}

PgConnection::PgConnection(int wakeFd) : wakeFd_(wakeFd) {}

PgConnection::~PgConnection()
{
    close();
}

bool PgConnection::connected() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

// conn_ is reset, so calling this again, or from the destructor after a failure, does not finish
// the same handle twice.
void PgConnection::close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

// Waits in slices of at most one second until the socket is ready for the asked direction, the
// wake descriptor turns readable, or the earlier of the caller's deadline and now plus the reply
// time-out passes. With a deadline 30 s away and a reply time-out of 5000 ms it gives up after 5
// s. EINTR and empty polls just loop.
PgConnection::Wait PgConnection::waitSocket(bool forWrite, long long deadlineMs)
{
    const int sock = PQsocket(conn_);
    if (sock < 0)
        return Wait::Failed;
    const long long end = std::min(deadlineMs, nowMs() + replyTimeoutMs_);
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0)
            return Wait::TimedOut;
        pollfd fds[2] = {{sock, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
        // A count of 1 leaves the wake entry out when there is no wake descriptor.
        const int n = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (n < 0 && errno != EINTR)
            return Wait::Failed;
        if (n <= 0)
            continue;
        if (wakeFd_ >= 0 && (fds[1].revents & POLLIN))
            return Wait::Woken;
        // Any event, an error or hang-up included, counts as ready, so the libpq call that follows
        // reports it.
        if (fds[0].revents)
            return Wait::Ready;
    }
}

// Starts libpq's non-blocking handshake and drives it with PQconnectPoll, waiting for whichever
// direction each step asks for, all within one deadline of timeoutMs from now. Every failure
// closes the half-open connection and leaves the reason in error_.
bool PgConnection::connect(const std::string& conninfo, int timeoutMs)
{
    close();
    error_.clear();
    const long long deadline = nowMs() + timeoutMs;
    // Keywords before dbname are defaults the connection string may override;
    // libpq reads passwords from ~/.pgpass / PGPASSFILE and services from
    // pg_service.conf itself.
    // Keepalives find a peer that vanished while nothing was being said;
    // the user time-out one that stopped taking what was sent.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
    // connect_timeout takes whole seconds: 2500 ms gives 2, and anything under 1000 ms is raised
    // to 1 rather than becoming 0.
    const std::string seconds = std::to_string(timeoutMs / 1000 > 0 ? timeoutMs / 1000 : 1);
    // The unset reply time-out (1 << 30) becomes 0, which leaves tcp_user_timeout at the system
    // default.
    const std::string userTimeout = std::to_string(replyTimeoutMs_ < (1 << 30) ? replyTimeoutMs_ : 0);
    const char* values[] = {seconds.c_str(), "StendZorva", "1", "10", "5", "3", userTimeout.c_str(),
                            conninfo.c_str(), nullptr};
    // The final 1 makes libpq expand the dbname value as a connection string or URI, so its
    // keywords override the defaults listed before it.
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_) {
        error_ = "out of memory";
        return false;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        error_ = trimmed(PQerrorMessage(conn_));
        close();
        return false;
    }
    // The polling loop starts by waiting for the socket to be writable, as libpq's handshake
    // expects.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK)
            break;
        if (state == PGRES_POLLING_FAILED) {
            error_ = trimmed(PQerrorMessage(conn_));
            close();
            return false;
        }
        const Wait w = waitSocket(state == PGRES_POLLING_WRITING, deadline);
        if (w != Wait::Ready) {
            error_ = w == Wait::TimedOut ? "connection timed out" : w == Wait::Woken ? "stopped" : "connection failed";
            close();
            return false;
        }
        state = PQconnectPoll(conn_);
    }
    // Non-blocking mode lets PQflush and PQputCopyData return instead of stalling; UTF8 makes all
    // text sent and received UTF-8.
    if (PQsetnonblocking(conn_, 1) != 0 || PQsetClientEncoding(conn_, "UTF8") != 0) {
        error_ = trimmed(PQerrorMessage(conn_));
        close();
        return false;
    }
    return true;
}

// The result has ok false and sqlState empty, which marks a failed connection rather than a failed
// statement.
PgResult PgConnection::fail(const std::string& why)
{
    PgResult r;
    r.error = why;
    error_ = why;
    // The server may still be inside the statement: only a new connection is
    // in a known state.
    close();
    return r;
}

// PQflush returns 1 while queued output remains; each round waits for writability and then reads,
// and only a return of 0 ends the loop with success. Every failure closes the connection and lands
// in out.
bool PgConnection::flushAll(long long deadlineMs, PgResult& out)
{
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0)
            return true;
        if (f < 0) {
            out = fail(trimmed(PQerrorMessage(conn_)));
            return false;
        }
        const Wait w = waitSocket(true, deadlineMs);
        if (w == Wait::Woken || w == Wait::TimedOut || w == Wait::Failed) {
            out = fail(w == Wait::TimedOut ? "timed out" : w == Wait::Woken ? "stopped" : "connection lost");
            return false;
        }
        // Reading keeps the server from blocking on its own output.
        if (!PQconsumeInput(conn_)) {
            out = fail(trimmed(PQerrorMessage(conn_)));
            return false;
        }
    }
}

// Nothing is returned once PQisBusy says a whole result is buffered, so the next PQgetResult will
// not block; otherwise the failure, with the connection already closed.
std::optional<PgResult> PgConnection::awaitResult(long long deadlineMs)
{
    while (PQisBusy(conn_)) {
        const Wait w = waitSocket(false, deadlineMs);
        if (w != Wait::Ready)
            return fail(w == Wait::TimedOut ? "timed out" : w == Wait::Woken ? "stopped" : "connection lost");
        if (!PQconsumeInput(conn_))
            return fail(trimmed(PQerrorMessage(conn_)));
    }
    return std::nullopt;
}

// Reads results until PQgetResult returns null, which libpq requires before the next command. Rows
// come from tuple results before the first error, and only that first error's SQLSTATE and message
// are kept while later results are still drained.
PgResult PgConnection::collect(long long deadlineMs)
{
    PgResult out;
    out.ok = true;
    bool haveError = false;
    for (;;) {
        if (std::optional<PgResult> failed = awaitResult(deadlineMs))
            return *failed;
        PGresult* res = PQgetResult(conn_);
        if (!res)
            break;
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
            // Only copyIn() starts a COPY; anything else here is a misuse.
            PQclear(res);
            return fail("unexpected COPY state");
        }
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
            // Each later tuple result replaces the rows of an earlier one, so a text of several
            // statements yields the rows of its last query.
            if (!haveError && st == PGRES_TUPLES_OK) {
                const int rows = PQntuples(res), cols = PQnfields(res);
                out.rows.clear();
                out.rows.reserve(static_cast<size_t>(rows));
                for (int r = 0; r < rows; ++r) {
                    std::vector<std::optional<std::string>> row;
                    row.reserve(static_cast<size_t>(cols));
                    for (int c = 0; c < cols; ++c) {
                        if (PQgetisnull(res, r, c))
                            row.emplace_back(std::nullopt);
                        else
                            row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
                    }
                    out.rows.push_back(std::move(row));
                }
            }
        } else if (!haveError) {
            haveError = true;
            out.ok = false;
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            out.sqlState = state ? state : "";
            out.error = trimmed(PQresultErrorMessage(res));
        }
        PQclear(res);
    }
    // A statement error on a connection that died meanwhile keeps the statement's message but
    // still closes through fail.
    if (PQstatus(conn_) != CONNECTION_OK)
        return fail(out.error.empty() ? trimmed(PQerrorMessage(conn_)) : out.error);
    if (!out.ok)
        error_ = out.error;
    return out;
}

// The caller's time-out is capped by the connection's: with a cap of 5000 ms a 30000 ms request
// waits at most 5 s in all.
PgResult PgConnection::exec(const std::string& sql, const PgParams& params, int timeoutMs)
{
    if (!connected())
        return fail(error_.empty() ? "not connected" : error_);
    const long long deadline = nowMs() + std::min(timeoutMs, timeoutCapMs_);
    std::vector<const char*> values;
    values.reserve(params.size());
    // An empty optional goes as a null pointer, which libpq sends as SQL NULL; every parameter is
    // text, its type left to the server.
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    // Without parameters the simple protocol, which takes several statements
    // (the schema's steps); the text never holds data then.
    const int sent = params.empty() ? PQsendQuery(conn_, sql.c_str())
                                    : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent)
        return fail(trimmed(PQerrorMessage(conn_)));
    PgResult out;
    if (!flushAll(deadline, out))
        return out;
    return collect(deadline);
}

// Sends the COPY statement, waits for the server to enter COPY IN, streams data, ends the copy and
// collects the final result, all under one deadline.
PgResult PgConnection::copyIn(const std::string& sql, const std::string& data, int timeoutMs)
{
    if (!connected())
        return fail(error_.empty() ? "not connected" : error_);
    const long long deadline = nowMs() + std::min(timeoutMs, timeoutCapMs_);
    if (!PQsendQuery(conn_, sql.c_str()))
        return fail(trimmed(PQerrorMessage(conn_)));
    PgResult out;
    if (!flushAll(deadline, out))
        return out;
    if (std::optional<PgResult> failed = awaitResult(deadline))
        return *failed;
    PGresult* res = PQgetResult(conn_);
    if (!res)
        return fail("no reply to COPY");
    if (PQresultStatus(res) != PGRES_COPY_IN) {
        // The statement itself failed (no such table, no right): its error.
        PgResult r;
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        r.sqlState = state ? state : "";
        r.error = trimmed(PQresultErrorMessage(res));
        PQclear(res);
        // The remaining replies are drained so the connection is ready for the next command; if
        // that draining lost the connection, its failure is returned instead of the statement's
        // error.
        PgResult rest = collect(deadline);
        if (!connected())
            return rest;
        error_ = r.error;
        return r;
    }
    PQclear(res);
    // Sent in pieces so that a full socket buffer is waited on, not spun on.
    constexpr size_t kPiece = 256 * 1024;
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min(kPiece, data.size() - at);
        // On the non-blocking socket PQputCopyData returns 0 when it cannot queue the piece yet;
        // the same piece is retried after the socket turns writable, and at advances only once a
        // piece was accepted.
        const int put = PQputCopyData(conn_, data.data() + at, static_cast<int>(n));
        if (put < 0)
            return fail(trimmed(PQerrorMessage(conn_)));
        if (put == 0) {
            const Wait w = waitSocket(true, deadline);
            if (w != Wait::Ready)
                return fail(w == Wait::TimedOut ? "timed out" : w == Wait::Woken ? "stopped" : "connection lost");
            if (!PQconsumeInput(conn_))
                return fail(trimmed(PQerrorMessage(conn_)));
            continue;
        }
        at += n;
    }
    for (;;) {
        // PQputCopyEnd likewise returns 0 until there is room for the end message.
        const int end = PQputCopyEnd(conn_, nullptr);
        if (end < 0)
            return fail(trimmed(PQerrorMessage(conn_)));
        if (end == 1)
            break;
        const Wait w = waitSocket(true, deadline);
        if (w != Wait::Ready)
            return fail(w == Wait::TimedOut ? "timed out" : w == Wait::Woken ? "stopped" : "connection lost");
    }
    // The end message may still sit in libpq's buffer; it is flushed before the server's verdict
    // on the whole copy is read.
    if (!flushAll(deadline, out))
        return out;
    return collect(deadline);
}

// The false third argument keeps the setting for the session, not just the current transaction;
// the value is milliseconds as text.
bool PgConnection::setStatementTimeout(int ms)
{
    return exec("SELECT set_config('statement_timeout', $1, false)", {std::to_string(ms)}).ok;
}

// The VALUES list pairs each setting with its value and the filter on pg_settings drops names this
// server lacks, so an older server still takes the rest; idleMs serves both the
// idle-in-transaction limit and the server's TCP user time-out.
bool PgConnection::setServerTimeouts(int statementMs, int idleMs)
{
    // tcp_user_timeout and the keepalives only where the server has them
    // (and only over TCP do they matter; on a local socket they are taken
    // and ignored).
    return exec("SELECT set_config(v.name, v.value, false) FROM (VALUES ('statement_timeout', $1), "
                "('idle_in_transaction_session_timeout', $2), ('tcp_keepalives_idle', '10'), "
                "('tcp_keepalives_interval', '5'), ('tcp_keepalives_count', '3'), ('tcp_user_timeout', $2)) "
                "AS v(name, value) WHERE v.name IN (SELECT name FROM pg_settings)",
                {std::to_string(statementMs), std::to_string(idleMs)})
        .ok;
}

std::string connInfoFromSetting(const std::string& setting)
{
    std::string s = setting;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t start = s.find_first_not_of(" \t");
    s = start == std::string::npos ? std::string() : s.substr(start);
    if (s.empty() || s.find('=') != std::string::npos || s.rfind("postgresql://", 0) == 0 ||
        s.rfind("postgres://", 0) == 0)
        return s;
    // A bare word: a service of pg_service.conf, quoted as a conninfo value.
    std::string quoted = "service='";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}
