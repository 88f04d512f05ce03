/*
 * Turns a text file's Windows-1251 lines into PostgreSQL COPY rows and ships them batch by batch,
 * keeping the database's stored end offset for each file in step with the file. readJournalBatch
 * reads whole lines at a byte offset. shipBatch then works inside a transaction under a per-file
 * advisory lock: it checks that the database's next offset equals that offset, COPYs the rows and
 * commits. For the journal kind it first turns the batch's words into ids and makes its months,
 * and shipJournalBatch writes journal_entries or journal_refused rows and advances the journal's
 * next_offset counter. copyOrSplit finds rows the database refuses by halving the row set under
 * savepoints until one line is left, which is then stored as refused text.
 */
#include "record/JournalShipping.h"

#include "core/platform/Cp1251.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"

#include <QCryptographicHash>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <unistd.h>

// Column order of every row appendCopyRow writes: five common columns from appendCopyCommon, then
// stand number (field 6), timestamp, serial (field 2), action (field 3), current (field 4), result
// (field 5), raw text, refused flag and reason, fourteen in all.
const char* const kCopyColumns =
    "stand_name, journal_id, line_offset, line_length, host, stand_number, event_time, serial, action, current_ua, "
    "result, raw, refused, refusal";

namespace {

// UTF-8 of every Windows-1251 byte, taken once from the one conversion point.
const std::array<std::string, 256>& cp1251Table()
{
    // Built on the first call under the language's one-time static initialisation, one byte at a
    // time, so a byte maps to the same UTF-8 wherever it stands.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        for (int b = 0; b < 256; ++b)
            t[static_cast<size_t>(b)] = b == 0 ? std::string("\xEF\xBF\xBD")  // text cannot hold NUL
                                               : fromCp1251(std::string(1, static_cast<char>(b))).toStdString();
        return t;
    }();
    return table;
}

// Strips every trailing CR and LF, so "a\r\n" and "a\n\r\n" both give "a"; a CR inside the line
// stays.
std::string_view withoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Numbers of a date or time: groups of digits with one separator character
// between them ("05.03.2017", "14:07:09").
bool digitGroups(std::string_view text, std::array<int, 3>& out, const std::array<int, 3>& maxDigits)
{
    // Exactly three groups with any one non-digit between them; group g takes 1 to maxDigits[g]
    // digits. With {2,2,4}, "5.3.2017" gives {5,3,2017} and "05-03-17" gives {5,3,17}, but
    // "05.03.2017x" fails on the final check. The digit limits keep value far from int overflow.
    size_t at = 0;
    for (int g = 0; g < 3; ++g) {
        if (g > 0) {
            if (at >= text.size() || (text[at] >= '0' && text[at] <= '9'))
                return false;
            ++at;
        }
        int digits = 0, value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        // An empty group or one too long fails, such as "123" where two digits are allowed.
        if (digits == 0 || digits > maxDigits[static_cast<size_t>(g)])
            return false;
        out[static_cast<size_t>(g)] = value;
    }
    return at == text.size();
}

void appendNumber(std::string& out, long long v, int width)
{
    char buf[24];
    // Zero-padded to width: (7, 2) gives "07", and a wider value prints in full, so (12345, 4)
    // gives "12345".
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

// Empty fields are allowed: ";;;;;;;" splits into seven empty views, while text after the seventh
// ';' makes the last check fail.
bool fields(std::string_view text, std::array<std::string_view, 7>& fields)
{
    // Seven fields, each followed by ';' and nothing after the last one.
    size_t at = 0;
    for (auto& f : fields) {
        const size_t semi = text.find(';', at);
        if (semi == std::string_view::npos)
            return false;
        f = text.substr(at, semi - at);
        at = semi + 1;
    }
    return at == text.size();
}

bool plainText(std::string_view field)
{
    // A typed field ships as it stands and the database judges it; only the
    // characters COPY would read as structure are kept out.
    for (char c : field)
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == 0)
            return false;
    // An empty field is not plain either, so a line with an empty current or stand number is not
    // readable.
    return !field.empty();
}

}  // namespace

// An empty string becomes COPY's NULL marker; otherwise the UTF-8 text is escaped. The column's
// tab is appended in both cases.
void appendCopyTextOrNull(std::string& out, const QString& text)
{
    if (text.isEmpty())
        out += "\\N";
    else
        appendCopyText(out, text.toStdString(), true);
    out += '\t';
}

// Escapes COPY text format's backslash, tab, LF and CR. Other ASCII bytes go through as they are.
// A NUL always goes through the table, and so does a byte from 0x80 up unless utf8 is set, in
// which case it is copied unchanged. For example 0xC0 becomes its table entry when utf8 is false
// but stays one byte when it is true.
void appendCopyText(std::string& out, std::string_view bytes, bool utf8)
{
    const auto& table = cp1251Table();
    for (unsigned char c : bytes) {
        if (utf8 && c >= 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x80 && c != 0)
                out += static_cast<char>(c);
            else
                out += table[c];
        }
    }
}

// The first five columns of kCopyColumns, each with its tab. length is the raw line's size
// including its line end, so offset plus length is where the next line starts.
void appendCopyCommon(std::string& out, const ShipTarget& target, int64_t offset, size_t length)
{
    appendCopyText(out, target.standName, true);
    out += '\t';
    appendCopyText(out, target.fileId, true);
    out += '\t';
    out += std::to_string(offset);
    out += '\t';
    out += std::to_string(length);
    out += '\t';
    appendCopyText(out, target.host, true);
    out += '\t';
}

namespace {

// A field's bytes as UTF-8, every byte kept (a CR inside a line is its own).
std::string fieldUtf8(std::string_view bytes)
{
    // Same byte mapping as appendCopyText without COPY escaping, so a tab stays a tab. Its output
    // serves as the key of a word in journalBatchLines and appendJournalRow.
    const auto& table = cp1251Table();
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
        out += c < 0x80 && c != 0 ? std::string(1, static_cast<char>(c)) : table[c];
    return out;
}

}  // namespace

// fieldUtf8's mapping after trailing CR/LF are dropped; it is the journal kind's line text and the
// text of a line the database refused.
std::string journalTextUtf8(std::string_view bytes)
{
    const auto& table = cp1251Table();
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : withoutLineEnd(bytes))
        out += c < 0x80 && c != 0 ? std::string(1, static_cast<char>(c)) : table[c];
    return out;
}

namespace {

// A journal line split into its fields, its date and time read as numbers.
struct JournalParts {
    std::string_view text;  // without its end
    // The seven ';'-ended fields in order; a field is meaningful only when split is true.
    std::array<std::string_view, 7> f;
    // date holds day, month, year and time holds hours, minutes, seconds; they stay zero when
    // parsing stops early.
    std::array<int, 3> date{}, time{};
    bool split = false;
    // True only when the line splits, date and time parse as digit groups, and fields 4 and 6 are
    // non-empty plain text.
    bool readable = false;
};

JournalParts journalParts(std::string_view line)
{
    JournalParts p;
    p.text = withoutLineEnd(line);
    p.split = fields(p.text, p.f);
    // Only digit counts are checked here, so month 13 or hour 25 still read; ranges are judged
    // later or by the database.
    p.readable = p.split && digitGroups(p.f[0], p.date, {2, 2, 4}) && digitGroups(p.f[1], p.time, {2, 2, 2}) &&
                 plainText(p.f[4]) && plainText(p.f[6]);
    return p;
}

// For date {5,3,2017} and time {14,7,9} this writes "2017-03-05 14:07:09".
void appendTimestamp(std::string& out, const JournalParts& p)
{
    // As the database reads a timestamp; an impossible one (31.02) it refuses.
    appendNumber(out, p.date[2], 4);
    out += '-';
    appendNumber(out, p.date[1], 2);
    out += '-';
    appendNumber(out, p.date[0], 2);
    out += ' ';
    appendNumber(out, p.time[0], 2);
    out += ':';
    appendNumber(out, p.time[1], 2);
    out += ':';
    appendNumber(out, p.time[2], 2);
}

// A whole number as the database prints it back: no sign but a minus, no
// leading zeros or spaces.
bool canonicalNumber(std::string_view field, long long min, long long max)
{
    // At most ten digits, so v cannot overflow before the range test. "0" and "-32768" (int16)
    // pass, while "00", "-0", "+5", "007" and "32768" (int16) fail.
    const bool negative = !field.empty() && field[0] == '-';
    const std::string_view digits = field.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return false;
    long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    v = negative ? -v : v;
    return v >= min && v <= max;
}

}  // namespace

// True only for a line in the exact widths: "DD.MM.YYYY", "HH:MM:SS" with hour below 24 and minute
// and second below 60, current a canonical int32, and stand number a canonical int16. The day of
// the month is not checked against its month. appendJournalRow leaves raw empty for such a line.
bool journalLineRebuilds(std::string_view line)
{
    // What stendzorva.journal_text() gives back from the columns: the form
    // journalLineBytes() writes with the default separators.
    const JournalParts p = journalParts(line);
    if (!p.readable)
        return false;
    // Checks separators at at and at+3. With the size test first and digitGroups' limits,
    // "05.03.2017" forces 2, 2 and 4 digit groups.
    const auto twoDigits = [](std::string_view s, char sep, size_t at) {
        return s[at] == sep && s[at + 3] == sep;
    };
    return p.f[0].size() == 10 && twoDigits(p.f[0], '.', 2) && p.f[1].size() == 8 && twoDigits(p.f[1], ':', 2) &&
           p.time[0] < 24 && p.time[1] < 60 && p.time[2] < 60 && canonicalNumber(p.f[4], INT32_MIN, INT32_MAX) &&
           canonicalNumber(p.f[6], INT16_MIN, INT16_MAX);
}

bool appendCopyRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line)
{
    // Returns whether the line was readable; a false return is counted as refused by the caller.
    const JournalParts p = journalParts(line);
    const std::string_view text = p.text;
    const auto& f = p.f;
    const bool split = p.split;
    const bool readable = p.readable;
    appendCopyCommon(out, target, offset, line.size());
    if (!readable) {
        // stand_number, event_time: none; the texts when the line splits.
        out += "\\N\t\\N\t";
        for (int i : {2, 3}) {
            if (split)
                appendCopyText(out, f[static_cast<size_t>(i)], false);
            else
                out += "\\N";
            out += '\t';
        }
        out += "\\N\t";
        if (split)
            appendCopyText(out, f[5], false);
        else
            out += "\\N";
        out += '\t';
        appendCopyText(out, text, false);
        out += split ? "\tt\tdate, time, current or stand number not readable\n" : "\tt\tnot a journal line\n";
        return false;
    }
    // Stand number and current go unescaped since plainText kept COPY's special characters out;
    // the database decides whether they are numbers.
    out.append(f[6]);
    out += '\t';
    appendTimestamp(out, p);
    out += '\t';
    appendCopyText(out, f[2], false);
    out += '\t';
    appendCopyText(out, f[3], false);
    out += '\t';
    out.append(f[4]);
    out += '\t';
    appendCopyText(out, f[5], false);
    out += '\t';
    appendCopyText(out, text, false);
    out += "\tf\t\\N\n";
    return true;
}

// Reads up to maxBytes at offset with pread, retrying on EINTR and stopping at end of file or on
// an error, which sets readFailed while lines read before it still count. ends holds positions one
// past each '\n', relative to the batch, for at most maxLines lines. Bytes are then cut to the
// last full line. For "ab\ncd\nef", ends is {3,6}, bytes is "ab\ncd\n", and "ef" waits for the
// next batch.
JournalLineBatch readJournalBatch(int fd, int64_t offset, int64_t fileSize, size_t maxBytes, size_t maxLines)
{
    JournalLineBatch chunk;
    if (offset >= fileSize)
        return chunk;
    // Clamped to the bytes left according to the caller's fileSize, so a zero or negative span
    // returned early above.
    const size_t want = static_cast<size_t>(std::min<int64_t>(fileSize - offset, static_cast<int64_t>(maxBytes)));
    chunk.bytes.resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, chunk.bytes.data() + got, want - got, offset + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            chunk.readFailed = true;
            break;
        }
        // The file ended before fileSize said; bytes is cut to what was read.
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    chunk.bytes.resize(got);
    size_t at = 0;
    while (at < got && chunk.ends.size() < maxLines) {
        const void* nl = std::memchr(chunk.bytes.data() + at, '\n', got - at);
        if (!nl)
            break;
        at = static_cast<size_t>(static_cast<const char*>(nl) - chunk.bytes.data()) + 1;
        chunk.ends.push_back(static_cast<uint32_t>(at));
    }
    // A full buffer with no newline is one line longer than the batch; taking it whole keeps the
    // shipper from stalling at that offset.
    if (chunk.ends.empty() && got == maxBytes && got > 0) {
        at = got;  // one line longer than a batch: shipped as a broken line
        chunk.ends.push_back(static_cast<uint32_t>(at));
    }
    chunk.bytes.resize(chunk.ends.empty() ? 0 : chunk.ends.back());
    return chunk;
}

// The file's first complete line with its end, from at most 64 KiB, so a first line longer than
// that is cut to its first 64 KiB. It is empty when the first line is not complete yet.
std::string firstJournalLine(int fd, int64_t fileSize)
{
    JournalLineBatch c = readJournalBatch(fd, 0, fileSize, 64 * 1024, 1);
    return c.ends.empty() ? std::string() : c.bytes;
}

// The line whose last byte is at offset-1, read in one pread from up to 64 KiB before offset. It
// is empty for offset 0, a short read, or a byte before offset that is not '\n'. In "ab\ncd\n",
// offset 6 gives "cd\n" and offset 3 gives "ab\n".
std::string lineEndingAt(int fd, int64_t offset)
{
    if (offset <= 0)
        return {};
    const int64_t from = std::max<int64_t>(0, offset - 64 * 1024);
    std::string bytes(static_cast<size_t>(offset - from), '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), from);
    if (n != static_cast<ssize_t>(bytes.size()) || bytes.back() != '\n')
        return {};
    // A line longer than the window is known by its last 64 KiB.
    const size_t prev = bytes.size() > 1 ? bytes.rfind('\n', bytes.size() - 2) : std::string::npos;
    return prev == std::string::npos ? bytes : bytes.substr(prev + 1);
}

// isJournal compares addresses with this object, so the journal kind must be the reference
// returned here, never a copy.
const LineKind& journalLineKind()
{
    static const LineKind kind{"stendzorva.journals", kLinesTable, "journal_id", "raw", kCopyColumns, "", 1,
                               appendCopyRow, journalTextUtf8};
    return kind;
}

// SHA-1 of the bytes as 40 lowercase hex characters.
std::string hashHex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

// The first 24 hex characters (96 bits) of the first line's SHA-1, so files with the same first
// line share one id.
std::string journalIdOf(std::string_view firstLine)
{
    return hashHex(firstLine).substr(0, 24);
}

namespace {

// Offset plus length of the file's row with the highest offset, or 0 when it has none; a last row
// at 1000 with length 42 gives 1042.
std::string nextOffsetSql(const LineKind& kind)
{
    return "SELECT coalesce((SELECT line_offset + line_length FROM " + kind.rowsTable + " WHERE stand_name = $1 AND " +
           kind.idColumn + " = $2 ORDER BY line_offset DESC LIMIT 1), 0)";
}

// Where the journal ends, from its counter; "42703" (no such column) on a
// schema before the journal's layout of step 5.
const char* const kJournalNextSql =
    "SELECT coalesce((SELECT next_offset FROM stendzorva.journals WHERE stand_name = $1 AND journal_id = $2), 0)";
// SQLSTATE codes PostgreSQL reports for an undefined column and an undefined function.
constexpr const char* kUndefinedColumn = "42703";
constexpr const char* kUndefinedFunction = "42883";

bool isJournal(const LineKind& kind)
{
    return &kind == &journalLineKind();
}

// A batch's rows, each for one of the COPY statements, and how a line the
// database refused alone is kept.
struct BatchRows {
    std::vector<std::string> rows;
    std::vector<uint8_t> copyOf;  // index into copies, per row
    std::vector<std::string> copies;
    std::function<PgResult(std::string_view line, int64_t lineOffset, const std::string& reason, bool hex)> keepRefused;
};

// Stores rows the database refused one by one, halving the set until each
// refused line is alone; a line alone is then stored as raw text with the
// refused flag. Each try is under a savepoint so the batch goes on.
bool copyOrSplit(PgConnection& db, const BatchRows& batch, int64_t offset, const JournalLineBatch& chunk,
                 size_t first, size_t last, ShipResult& result, bool whole)
{
    // For each COPY statement, gathers the range's rows that belong to it and runs one COPY; a
    // statement without rows is skipped, and the first failure stops the loop.
    auto copyRange = [&] {
        PgResult r;
        r.ok = true;
        for (size_t c = 0; c < batch.copies.size() && r.ok; ++c) {
            std::string data;
            for (size_t i = first; i < last; ++i)
                if (batch.copyOf[i] == c)
                    data += batch.rows[i];
            if (!data.empty())
                r = db.copyIn(batch.copies[c], data);
        }
        return r;
    };
    // First attempt without savepoints. It returns false with result.error set only when the
    // refusal is not a data refusal or the connection is gone; an empty error tells the caller to
    // retry with savepoints.
    if (whole) {
        PgResult r = copyRange();
        if (r.ok)
            return true;
        if (!r.refusedData() || !db.connected()) {
            result.error = r.error;
            return false;
        }
        // Any later command needs the transaction back: redo it with savepoints.
        return false;
    }
    auto step = [&](const char* sql) {
        PgResult s = db.exec(sql);
        if (!s.ok)
            result.error = s.error.empty() ? db.error() : s.error;
        return s.ok;
    };
    // ROLLBACK TO keeps this savepoint, and PostgreSQL resolves a reused name to the newest one,
    // so the halves' savepoints nest inside it.
    if (!step("SAVEPOINT rows"))
        return false;
    PgResult r = copyRange();
    if (r.ok)
        return step("RELEASE SAVEPOINT rows");
    if (!r.refusedData() || !db.connected()) {
        result.error = r.error;
        return false;
    }
    if (!step("ROLLBACK TO SAVEPOINT rows"))
        return false;
    // With 8 rows and row 5 bad: [0,8) fails, [0,4) copies, [4,8) fails, [4,6) fails, [4,5)
    // copies, [5,6) is kept refused, then [6,8) copies.
    if (last - first > 1) {
        const size_t mid = first + (last - first) / 2;
        return copyOrSplit(db, batch, offset, chunk, first, mid, result, false) &&
               copyOrSplit(db, batch, offset, chunk, mid, last, result, false);
    }
    // One line the database refused: kept as text with the reason.
    const size_t begin = first == 0 ? 0 : chunk.ends[first - 1];
    const std::string_view line(chunk.bytes.data() + begin, chunk.ends[first] - begin);
    // "SQLSTATE: message", or just the message when the state is empty.
    const std::string reason = (r.sqlState.empty() ? std::string() : r.sqlState + ": ") + r.error;
    const int64_t lineOffset = offset + static_cast<int64_t>(begin);
    if (!step("SAVEPOINT rows"))
        return false;
    PgResult ins = batch.keepRefused(line, lineOffset, reason, false);
    // A failed insert aborts the transaction, so the savepoint is rolled back before the hex try,
    // which follows only a data refusal on a live connection.
    if (!ins.ok && ins.refusedData() && db.connected()) {
        // Even the text is refused (a server encoding without Cyrillic): its
        // bytes in hexadecimal, which every encoding holds.
        if (!step("ROLLBACK TO SAVEPOINT rows"))
            return false;
        ins = batch.keepRefused(line, lineOffset, reason, true);
    }
    if (!ins.ok) {
        result.error = ins.error;
        return false;
    }
    // Counts lines the database refused, on top of the lines the row builders refused.
    ++result.refused;
    return step("RELEASE SAVEPOINT rows");
}

// "\x" then lowercase hex of every byte, line end included: "ab\n" gives "\x61620a".
std::string hexText(std::string_view line)
{
    return "\\x" + QByteArray(line.data(), static_cast<qsizetype>(line.size())).toHex().toStdString();
}

// Text for a text[] parameter.
std::string textArray(const std::vector<std::string>& items)
{
    std::string out = "{";
    for (const std::string& item : items) {
        // Anything after "{" means an item is already out, so a comma goes before every item but
        // the first.
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char c : item) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The journal's lines of a batch, read once: which words and months the batch
// needs before its transaction.
struct JournalBatchLines {
    std::vector<JournalParts> parts;
    std::vector<std::string> words;   // UTF-8, distinct
    std::vector<std::string> months;  // "YYYY-MM-01", distinct
};

JournalBatchLines journalBatchLines(const JournalLineBatch& chunk)
{
    JournalBatchLines out;
    std::map<std::string, int> words;
    std::map<std::string, int> months;
    size_t begin = 0;
    for (uint32_t end : chunk.ends) {
        JournalParts p = journalParts(std::string_view(chunk.bytes.data() + begin, end - begin));
        if (p.readable) {
            words.emplace(fieldUtf8(p.f[3]), 0);
            words.emplace(fieldUtf8(p.f[5]), 0);
            // A month the date can be; 24:00 may be the next month's first.
            for (int next = 0; next <= (p.time[0] >= 24 ? 1 : 0); ++next) {
                int year = p.date[2], month = p.date[1] + next;
                if (month == 13) {
                    month = 1;
                    ++year;
                }
                // A month such as 00 or 14 adds nothing; the line's timestamp is still written and
                // judged by the database.
                if (year >= 1 && year <= 9999 && month >= 1 && month <= 12) {
                    char m[16];
                    std::snprintf(m, sizeof m, "%04d-%02d-01", year, month);
                    months.emplace(m, 0);
                }
            }
        }
        out.parts.push_back(p);
        begin = end;
    }
    for (auto& [w, unused] : words)
        out.words.push_back(w);
    for (auto& [m, unused] : months)
        out.months.push_back(m);
    return out;
}

// appendJournalRow's copy-0 row follows this order: seq, offset, timestamp, length, current (field
// 4), stand number (field 6), action id, result id, serial (field 2), raw.
const char* const kEntriesCopy = "COPY stendzorva.journal_entries (journal_seq, line_offset, event_time, line_length, "
                                 "current_ua, stand_number, action, result, serial, raw) FROM STDIN";
const char* const kRefusedCopy = "COPY stendzorva.journal_refused (journal_seq, line_offset, line_length, "
                                 "stand_number, event_time, serial, action, current_ua, result, raw, refused, refusal) "
                                 "FROM STDIN";

// A line's row of journal_entries (copy 0), or of journal_refused (copy 1)
// when the program refuses it or one of its words has no id.
void appendJournalRow(BatchRows& batch, const std::string& seq, int64_t offset, std::string_view line,
                      const JournalParts& p, const std::map<std::string, std::string>& wordIds, int& refused)
{
    std::string row;
    row.reserve(line.size() * 2 + 64);
    row += seq;
    row += '\t';
    row += std::to_string(offset);
    row += '\t';
    std::string action, result;
    // Converts a field to UTF-8, stored in text, and returns its id; a word missing from wordIds
    // or with an empty id gives null.
    auto idOf = [&](std::string_view field, std::string& text) -> const std::string* {
        text = fieldUtf8(field);
        const auto it = wordIds.find(text);
        return it == wordIds.end() || it->second.empty() ? nullptr : &it->second;
    };
    const std::string* actionId = p.readable ? idOf(p.f[3], action) : nullptr;
    const std::string* resultId = p.readable ? idOf(p.f[5], result) : nullptr;
    if (actionId && resultId) {
        appendTimestamp(row, p);
        row += '\t';
        row += std::to_string(line.size());
        row += '\t';
        row.append(p.f[4]);
        row += '\t';
        row.append(p.f[6]);
        row += '\t';
        row += *actionId;
        row += '\t';
        row += *resultId;
        row += '\t';
        appendCopyText(row, p.f[2], false);
        row += '\t';
        // raw stays an empty string when the line can be rebuilt from its columns.
        if (!journalLineRebuilds(line))
            appendCopyText(row, p.text, false);
        row += '\n';
        batch.copyOf.push_back(0);
    } else {
        row += std::to_string(line.size());
        row += '\t';
        auto field = [&](size_t i) {
            if (p.split)
                appendCopyText(row, p.f[i], false);
            else
                row += "\\N";
            row += '\t';
        };
        if (p.readable) {
            row.append(p.f[6]);
            row += '\t';
            appendTimestamp(row, p);
            row += '\t';
        } else {
            row += "\\N\t\\N\t";
        }
        field(2);
        field(3);
        if (p.readable)
            row.append(p.f[4]);
        else
            row += "\\N";
        row += '\t';
        field(5);
        appendCopyText(row, p.text, false);
        // A readable line here only lacked a word id, so it goes with refused false and a NULL
        // reason and is not counted; an unreadable one is refused and counted.
        if (p.readable) {
            row += "\tf\t\\N\n";
        } else {
            row += p.split ? "\tt\tdate, time, current or stand number not readable\n" : "\tt\tnot a journal line\n";
            ++refused;
        }
        batch.copyOf.push_back(1);
    }
    batch.rows.push_back(std::move(row));
}

namespace {

// The batch's transaction rolled back and why kept: the first error said, as
// the statements after it only say the transaction is aborted.
ShipResult abandonBatch(PgConnection& db, ShipResult& result, const PgResult& r)
{
    result.outcome = ShipResult::Failed;
    if (result.error.empty())
        result.error = r.error.empty() ? db.error() : r.error;
    if (db.connected())
        db.exec("ROLLBACK");
    return result;
}

}  // namespace

// Up to two attempts: the first COPYs whole, and the second, after a data refusal, goes through
// savepoints. Each attempt begins, locks, checks the journal's next_offset, creates its journals
// row when missing, copies, advances the counters and commits.
ShipResult shipJournalBatch(PgConnection& db, const ShipTarget& target, int64_t offset, const JournalLineBatch& chunk,
                            const JournalBatchLines& lines, const std::map<std::string, std::string>& wordIds)
{
    ShipResult result;
    result.next = offset;
    auto fail = [&](const PgResult& r) { return abandonBatch(db, result, r); };
    for (int attempt = 0; attempt < 2; ++attempt) {
        PgResult r = db.exec("BEGIN");
        if (!r.ok)
            return fail(r);
        // The same lock as older programs take for this journal.
        r = db.exec("SELECT pg_advisory_xact_lock(hashtextextended('' || $1 || '/' || $2, 0))",
                    {target.standName, target.fileId});
        if (!r.ok)
            return fail(r);
        r = db.exec("SELECT seq, next_offset FROM stendzorva.journals WHERE stand_name = $1 AND journal_id = $2",
                    {target.standName, target.fileId});
        if (!r.ok)
            return fail(r);
        // A journal without a row counts as next offset 0, so only a batch at offset 0 can create
        // it.
        const int64_t dbNext = r.empty() ? 0 : std::strtoll(r.text(0, 1).c_str(), nullptr, 10);
        // Another shipper has moved the journal; result.next carries the database's offset to
        // resume from.
        if (dbNext != offset) {
            db.exec("ROLLBACK");
            result.outcome = ShipResult::Elsewhere;
            result.next = dbNext;
            return result;
        }
        std::string seq = r.empty() ? std::string() : r.text(0, 0);
        if (seq.empty()) {
            r = db.exec("INSERT INTO stendzorva.journals (stand_name, journal_id, host) VALUES ($1, $2, $3) "
                        "RETURNING seq",
                        {target.standName, target.fileId, target.host});
            if (!r.ok || r.empty())
                return fail(r);
            seq = r.text(0, 0);
        }
        BatchRows batch;
        batch.copies = {kEntriesCopy, kRefusedCopy};
        int locallyRefused = 0;
        size_t begin = 0;
        for (size_t i = 0; i < chunk.ends.size(); ++i) {
            const std::string_view line(chunk.bytes.data() + begin, chunk.ends[i] - begin);
            // lines.parts comes from this same chunk, so parts[i] matches line i.
            appendJournalRow(batch, seq, offset + static_cast<int64_t>(begin), line, lines.parts[i], wordIds,
                             locallyRefused);
            begin = chunk.ends[i];
        }
        batch.keepRefused = [&](std::string_view line, int64_t lineOffset, const std::string& reason, bool hex) {
            return db.exec("INSERT INTO stendzorva.journal_refused (journal_seq, line_offset, line_length, raw, "
                           "refused, refusal) VALUES ($1, $2, $3, $4, true, $5)",
                           {seq, std::to_string(lineOffset), std::to_string(line.size()),
                            hex ? hexText(line) : journalTextUtf8(line), reason});
        };
        // Reset each attempt so database refusals from a rolled-back attempt are not counted
        // twice.
        result.refused = locallyRefused;
        const bool ok = copyOrSplit(db, batch, offset, chunk, 0, batch.rows.size(), result, attempt == 0);
        if (!ok) {
            // A lost connection or a recorded error ends the batch; otherwise the whole COPY met a
            // refused row, and the loop rolls back and retries with savepoints, reading seq and
            // offset again.
            if (!db.connected() || !result.error.empty())
                return fail(PgResult{});
            db.exec("ROLLBACK");
            continue;
        }
        const int64_t next = offset + static_cast<int64_t>(chunk.bytes.size());
        // lines adds every line of the batch, refused ones too; refused adds both local and
        // database refusals.
        r = db.exec("UPDATE stendzorva.journals SET next_offset = $2, lines = lines + $3, refused = refused + $4 "
                    "WHERE seq = $1",
                    {seq, std::to_string(next), std::to_string(chunk.ends.size()), std::to_string(result.refused)});
        if (!r.ok)
            return fail(r);
        r = db.exec("COMMIT");
        if (!r.ok)
            return fail(r);
        result.outcome = ShipResult::Shipped;
        result.lines = static_cast<int>(chunk.ends.size());
        result.next = next;
        return result;
    }
    // Reached only when the savepoint attempt also failed without recording an error.
    result.outcome = ShipResult::Failed;
    result.error = "rows refused";
    return result;
}

}  // namespace

// For the journal, reads its next_offset counter and falls back to the last row's end when that
// column is undefined. Returns 0 for an unknown file, or nullopt with the error on failure.
std::optional<int64_t> databaseNextOffset(PgConnection& db, const ShipTarget& target, std::string* error,
                                          const LineKind& kind)
{
    PgResult r;
    if (isJournal(kind)) {
        r = db.exec(kJournalNextSql, {target.standName, target.fileId});
        if (!r.ok && r.sqlState == kUndefinedColumn)
            r = db.exec(nextOffsetSql(kind), {target.standName, target.fileId});
    } else {
        r = db.exec(nextOffsetSql(kind), {target.standName, target.fileId});
    }
    if (!r.ok || r.empty()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    // strtoll gives 0 for text that is not a number.
    return std::strtoll(r.text(0, 0).c_str(), nullptr, 10);
}

// An empty batch succeeds at the same offset with nothing sent. The journal kind goes to
// shipJournalBatch unless the words' function is undefined, in which case its lines go through the
// generic COPY below.
ShipResult shipBatch(PgConnection& db, const ShipTarget& target, int64_t offset, const JournalLineBatch& chunk,
                     const LineKind& kind)
{
    ShipResult result;
    result.next = offset;
    if (chunk.ends.empty()) {
        result.outcome = ShipResult::Shipped;
        return result;
    }
    if (isJournal(kind)) {
        // Words and months before the batch's transaction, each committed
        // alone: a month's partition is made once and its lock not held
        // through anyone's COPY. The words' function is missing on a schema
        // before step 5: the lines then go into the table journal_lines was.
        const JournalBatchLines lines = journalBatchLines(chunk);
        // One query for all distinct words, returning each word with its id.
        PgResult w = db.exec("SELECT w, stendzorva.journal_word(w) FROM unnest($1::text[]) AS w",
                             {textArray(lines.words)});
        // Words the server cannot hold (an encoding without Cyrillic) get no
        // id: their lines go as text and are judged there.
        if (w.ok || (w.refusedData() && db.connected())) {
            std::map<std::string, std::string> wordIds;
            for (size_t i = 0; i < w.rows.size(); ++i)
                wordIds[w.text(i, 0)] = w.text(i, 1);
            if (!lines.months.empty()) {
                // A month the database refuses only refuses its lines, later.
                PgResult m = db.exec("SELECT stendzorva.journal_month(m::timestamp) FROM unnest($1::text[]) AS m",
                                     {textArray(lines.months)});
                // A data refusal on a live connection still ships; any other failure ends the
                // batch before its transaction.
                if (!m.ok && !(m.refusedData() && db.connected())) {
                    result.outcome = ShipResult::Failed;
                    result.error = m.error.empty() ? db.error() : m.error;
                    return result;
                }
            }
            return shipJournalBatch(db, target, offset, chunk, lines, wordIds);
        }
        // Only an undefined function falls through to the generic path.
        if (w.sqlState != kUndefinedFunction) {
            result.outcome = ShipResult::Failed;
            result.error = w.error.empty() ? db.error() : w.error;
            return result;
        }
    }
    BatchRows batch;
    // One COPY statement, so every row's copyOf is 0.
    batch.copies = {"COPY " + kind.rowsTable + " (" + kind.copyColumns + ") FROM STDIN"};
    batch.rows.reserve(chunk.ends.size());
    size_t begin = 0;
    for (uint32_t end : chunk.ends) {
        std::string row;
        row.reserve((end - begin) * 3 + 96);
        // appendRow returns false for a line it marked refused, counted before the transaction.
        if (!kind.appendRow(row, target, offset + static_cast<int64_t>(begin),
                            std::string_view(chunk.bytes.data() + begin, end - begin)))
            ++result.refused;
        batch.rows.push_back(std::move(row));
        batch.copyOf.push_back(0);
        begin = end;
    }
    // Used for a line the database refused alone: its text, or hex, goes into kind.textColumn with
    // refused true and the reason.
    const std::string insert = "INSERT INTO " + kind.rowsTable + " (stand_name, " + kind.idColumn +
                               ", line_offset, line_length, host, " + kind.textColumn +
                               ", refused, refusal) VALUES ($1, $2, $3, $4, $5, $6, true, $7)";
    batch.keepRefused = [&](std::string_view line, int64_t lineOffset, const std::string& reason, bool hex) {
        return db.exec(insert, {target.standName, target.fileId, std::to_string(lineOffset),
                                std::to_string(line.size()), target.host, hex ? hexText(line) : kind.lineText(line),
                                reason});
    };
    // Kept so each attempt starts from the local count.
    const int locallyRefused = result.refused;

    auto fail = [&](const PgResult& r) { return abandonBatch(db, result, r); };
    for (int attempt = 0; attempt < 2; ++attempt) {
        PgResult r = db.exec("BEGIN");
        if (!r.ok)
            return fail(r);
        // One shipper at a time per file, then the database's own end of it.
        r = db.exec("SELECT pg_advisory_xact_lock(hashtextextended($3 || $1 || '/' || $2, 0))",
                    {target.standName, target.fileId, kind.lockPrefix});
        if (!r.ok)
            return fail(r);
        r = db.exec(nextOffsetSql(kind), {target.standName, target.fileId});
        if (!r.ok || r.empty())
            return fail(r);
        const int64_t dbNext = std::strtoll(r.text(0, 0).c_str(), nullptr, 10);
        if (dbNext != offset) {
            db.exec("ROLLBACK");
            result.outcome = ShipResult::Elsewhere;
            result.next = dbNext;
            return result;
        }
        // The files row is written only with a file's first batch; ON CONFLICT DO NOTHING keeps a
        // repeat harmless.
        if (offset == 0) {
            r = db.exec("INSERT INTO " + kind.filesTable + " (stand_name, " + kind.idColumn +
                            ", host) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                        {target.standName, target.fileId, target.host});
            if (!r.ok)
                return fail(r);
        }
        // Whole batch in one COPY first; on a refused row, again row-set by
        // row-set under savepoints.
        result.refused = locallyRefused;
        const bool ok = copyOrSplit(db, batch, offset, chunk, 0, batch.rows.size(), result, attempt == 0);
        if (!ok) {
            if (!db.connected() || !result.error.empty())
                return fail(PgResult{});
            db.exec("ROLLBACK");
            continue;
        }
        r = db.exec("COMMIT");
        if (!r.ok)
            return fail(r);
        result.outcome = ShipResult::Shipped;
        result.lines = static_cast<int>(chunk.ends.size());
        // Bytes were cut to whole lines, so the next batch starts at a line boundary.
        result.next = offset + static_cast<int64_t>(chunk.bytes.size());
        return result;
    }
    result.outcome = ShipResult::Failed;
    result.error = "rows refused";
    return result;
}
