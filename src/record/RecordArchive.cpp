/*
 * Moves whole past months of the journal out of the database: archiveJournalMonths writes the
 * monthly child tables of stendzorva.journal_entries older than a given date, with the journals
 * and words they refer to, into an SQL file psql can load, and drops those tables only once the
 * file is durable, all in one repeatable-read transaction. ArchiveFile gives that file its
 * all-or-nothing write through a temporary name. compactJournalMonths rebuilds the unique indexes
 * of finished months one at a time outside any transaction and marks each rebuilt index with a
 * comment, so a later run skips it.
 */
#include "record/RecordArchive.h"

#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The columns read out of each month and copied back into stendzorva.journal_entries, in the same
// order on both sides.
const char* const kColumns =
    "journal_seq, line_offset, event_time, line_length, current_ua, stand_number, action, result, serial, raw";

// A file written whole or not at all: a temporary name, synced, renamed.
class ArchiveFile {
public:
    // The temporary is the target's path plus ".part", in the same directory, so the rename stays
    // within one file system.
    explicit ArchiveFile(std::string path) : path_(std::move(path)), temp_(path_ + ".part") {}
    // An ArchiveFile destroyed before finish() closed it leaves no partial file: the temporary is
    // closed and removed.
    ~ArchiveFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
        }
    }
    bool open()
    {
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        return fd_ >= 0;
    }
    bool write(const std::string& text)
    {
        buffer_ += text;
        // Text gathers in memory and is written once the buffer reaches 1 MiB (1 << 20 bytes);
        // false means a write failed.
        return buffer_.size() < (1 << 20) || flush();
    }
    bool finish()
    {
        // Flush, fsync, close, rename, then fsync of the directory: the final name only ever
        // points at complete, synced contents, and the rename itself survives a crash.
        if (!flush() || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            return false;
        }
        fd_ = -1;
        if (::rename(temp_.c_str(), path_.c_str()) != 0)
            return false;
        const size_t slash = path_.rfind('/');
        // The directory keeps its trailing slash, so "out/a.sql" gives "out/"; a bare file name
        // uses ".".
        const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = d >= 0 && ::fsync(d) == 0;
        if (d >= 0)
            ::close(d);
        return synced;
    }
    // Reads errno as the last failing call left it, so it only means something right after a
    // failure.
    std::string why() const { return path_ + ": " + std::strerror(errno); }

private:
    // Loops over partial writes and retries on EINTR; writing zero bytes counts as failure, so the
    // loop cannot spin.
    bool flush()
    {
        size_t at = 0;
        while (at < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    std::string path_, temp_;
    std::string buffer_;
    int fd_ = -1;
};

}  // namespace

// On any failure failed() rolls back if the connection survived, so no month is dropped unless the
// file was written, synced and renamed first; an empty months list means nothing was old enough
// and no file was written.
std::optional<ArchivedMonths> archiveJournalMonths(PgConnection& db, const std::string& before,
                                                   const std::string& path, std::string* error)
{
    auto failed = [&](const std::string& why) -> std::optional<ArchivedMonths> {
        if (error)
            *error = why;
        if (db.connected())
            db.exec("ROLLBACK");
        return std::nullopt;
    };
    auto exec = [&](const std::string& sql, const PgParams& params = {}) {
        return db.exec(sql, params, 600000);
    };
    // Repeatable read gives every query below one snapshot, so the journals and words written
    // match the lines written.
    PgResult r = exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (!r.ok)
        return failed(r.error);
    // ISO dates in the output match the datestyle the file sets for loading; LOCAL keeps both
    // settings to this transaction.
    if (!(r = exec("SET LOCAL datestyle = 'ISO, YMD'")).ok || !(r = exec("SET LOCAL statement_timeout = 0")).ok)
        return failed(r.error);
    // Children named journal_entries_YYYY_MM whose month starts before $1; substr from 17 skips
    // the 16-character "journal_entries_" prefix, and the fixed-width names make ORDER BY 1
    // chronological, so months.front() is the oldest.
    r = exec("SELECT c.relname, to_char(to_date(substr(c.relname, 17), 'YYYY_MM'), 'YYYY-MM') "
             "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
             "WHERE i.inhparent = 'stendzorva.journal_entries'::regclass "
             "AND c.relname ~ '^journal_entries_[0-9]{4}_[0-9]{2}$' "
             "AND to_date(substr(c.relname, 17), 'YYYY_MM') < $1::date ORDER BY 1",
             {before});
    if (!r.ok)
        return failed(r.error);
    ArchivedMonths out;
    std::vector<std::string> tables;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        tables.push_back("stendzorva." + r.text(i, 0));
        out.months.push_back(r.text(i, 1));
    }
    if (tables.empty()) {
        exec("ROLLBACK");
        return out;
    }
    // No line goes into these months while they are written out; the rest of
    // the journal ships on.
    for (const std::string& t : tables)
        if (!(r = exec("LOCK TABLE " + t + " IN SHARE MODE")).ok)
            return failed(r.error);

    ArchiveFile file(path);
    if (!file.open())
        return failed(file.why());
    bool written = file.write("-- StendZorva record: the journal's lines of " + out.months.front() + " to " +
                              out.months.back() + ".\n-- Load back with: psql -v ON_ERROR_STOP=1 -f FILE "
                              "(a record of schema version " + std::to_string(kJournalLayoutSchemaVersion) +
                              " or later: stendzorva-cli db init)\n"
                              "SET client_encoding = 'UTF8';\nSET datestyle = 'ISO, YMD';\nBEGIN;\n");
    // The journals and words the lines refer to by number.
    r = exec("SELECT format('INSERT INTO stendzorva.journals (stand_name, journal_id, host, seq, first_shipped, "
             "next_offset, lines, refused) VALUES (%L, %L, %L, %s, %L, %s, %s, %s) ON CONFLICT DO NOTHING;', "
             "stand_name, journal_id, host, seq, first_shipped, next_offset, lines, refused) "
             "FROM stendzorva.journals ORDER BY seq");
    if (!r.ok)
        return failed(r.error);
    // Each row is already a complete INSERT built by format() with %L quoting; ON CONFLICT DO
    // NOTHING lets the file load into a record that already holds those journals.
    for (size_t i = 0; i < r.rows.size() && written; ++i)
        written = file.write(r.text(i, 0) + "\n");
    r = exec("SELECT format('INSERT INTO stendzorva.journal_words (id, word) VALUES (%s, %L) ON CONFLICT DO NOTHING;', "
             "id, word) FROM stendzorva.journal_words ORDER BY id");
    if (!r.ok)
        return failed(r.error);
    for (size_t i = 0; i < r.rows.size() && written; ++i)
        written = file.write(r.text(i, 0) + "\n");
    // The sequences move past the highest loaded ids, so later inserts after a load get fresh
    // ones.
    written = written &&
              file.write("SELECT setval('stendzorva.journals_seq_seq', (SELECT max(seq) FROM stendzorva.journals));\n"
                         "SELECT setval(pg_get_serial_sequence('stendzorva.journal_words', 'id'), "
                         "(SELECT max(id) FROM stendzorva.journal_words));\n");
    for (size_t m = 0; m < tables.size() && written; ++m) {
        written = file.write("SELECT stendzorva.journal_month('" + out.months[m] + "-01');\nCOPY stendzorva.journal_entries (" +
                             kColumns + ") FROM stdin;\n");
        // One cursor name serves every month, since each is closed before the next DECLARE.
        if (!(r = exec("DECLARE lines NO SCROLL CURSOR FOR SELECT " + std::string(kColumns) + " FROM " + tables[m])).ok)
            return failed(r.error);
        for (;;) {
            // Fetching 20000 rows at a time keeps each PgResult small, as PgConnection copies a
            // whole result into memory.
            r = exec("FETCH 20000 FROM lines");
            if (!r.ok)
                return failed(r.error);
            if (r.empty())
                break;
            std::string rows;
            for (const auto& row : r.rows) {
                for (size_t c = 0; c < row.size(); ++c) {
                    if (c > 0)
                        rows += '\t';
                    // Values arrive as UTF-8 text, hence utf8 true; SQL NULL becomes \N, the null
                    // of COPY's text format.
                    if (row[c])
                        appendCopyText(rows, *row[c], true);
                    else
                        rows += "\\N";
                }
                rows += '\n';
            }
            out.lines += static_cast<long long>(r.rows.size());
            // A failed write stops fetching but still closes the cursor; written stays false and
            // the rest of the file is skipped.
            if (!(written = file.write(rows)))
                break;
        }
        if (!(r = exec("CLOSE lines")).ok)
            return failed(r.error);
        written = written && file.write("\\.\n");
    }
    written = written && file.write("COMMIT;\n");
    if (!written || !file.finish())
        return failed(file.why());
    // The file is on disk: now the months go, all or none.
    for (const std::string& t : tables)
        if (!(r = exec("DROP TABLE " + t)).ok)
            return failed(r.error);
    // Drops and commit go together: a failed commit leaves every month in place, with the file
    // already on disk.
    if (!(r = exec("COMMIT")).ok)
        return failed(r.error);
    return out;
}

namespace {

const char* const kCompacted = "stendzorva: built again after its month";

}  // namespace

// Returns one entry per rebuilt unique index, so a month with two unique indexes appears twice,
// each with its index size before and after.
std::optional<std::vector<CompactedMonth>> compactJournalMonths(PgConnection& db, std::string* error)
{
    auto failed = [&](const PgResult& r) -> std::optional<std::vector<CompactedMonth>> {
        if (error)
            *error = r.error;
        return std::nullopt;
    };
    // Six hours for one rebuild, still bounded by the connection's time-out cap.
    constexpr int kMonthMs = 6 * 3600 * 1000;
    // ORDER BY 2 sorts by month; quote_ident makes each index name usable in the statements built
    // below.
    PgResult r = db.exec(
        "SELECT quote_ident(ic.relname), to_char(to_date(substr(c.relname, 17), 'YYYY_MM'), 'YYYY-MM'), "
        "pg_relation_size(ic.oid) "
        "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
        "JOIN pg_index x ON x.indrelid = c.oid AND x.indisunique JOIN pg_class ic ON ic.oid = x.indexrelid "
        "WHERE i.inhparent = 'stendzorva.journal_entries'::regclass "
        "AND c.relname ~ '^journal_entries_[0-9]{4}_[0-9]{2}$' "
        "AND to_date(substr(c.relname, 17), 'YYYY_MM') < date_trunc('month', localtimestamp)::date "
        "AND obj_description(ic.oid, 'pg_class') IS DISTINCT FROM $1 ORDER BY 2",
        {std::string(kCompacted)});
    if (!r.ok)
        return failed(r);
    // A month's rebuild takes as long as it takes; the connection's own
    // time-out comes back after.
    const PgResult timeout = db.exec("SHOW statement_timeout");
    if (!timeout.ok)
        return failed(timeout);
    if (const PgResult none = db.exec("SET statement_timeout = 0"); !none.ok)
        return failed(none);
    std::vector<CompactedMonth> out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const std::string index = "stendzorva." + r.text(i, 0);
        CompactedMonth m;
        m.month = r.text(i, 1);
        m.keyBytesBefore = std::atoll(r.text(i, 2).c_str());
        // Not in a transaction: a month done stays done when a later one fails.
        PgResult step = db.exec("REINDEX INDEX CONCURRENTLY " + index, {}, kMonthMs);
        // The comment marks the index as done, so the query above leaves it out next time.
        if (step.ok)
            step = db.exec("COMMENT ON INDEX " + index + " IS '" + kCompacted + "'");
        if (step.ok)
            step = db.exec("SELECT pg_relation_size($1::regclass)", {index});
        if (!step.ok)
            return failed(step);
        m.keyBytesAfter = std::atoll(step.text(0, 0).c_str());
        out.push_back(m);
    }
    // The saved session value goes back through set_config; the result of this call is not
    // checked.
    db.exec("SELECT set_config('statement_timeout', $1, false)", {timeout.text(0, 0)});
    return out;
}
