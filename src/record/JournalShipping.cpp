#include "record/JournalShipping.h"

#include "core/platform/Cp1251.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"

#include <QCryptographicHash>

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

const char* const kCopyColumns =
    "stand_name, journal_id, line_offset, line_length, host, stand_number, event_time, serial, action, current_ua, "
    "result, raw, refused, refusal";

namespace {

// UTF-8 of every Windows-1251 byte, taken once from the one conversion point.
const std::array<std::string, 256>& cp1251Table()
{
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        for (int b = 0; b < 256; ++b)
            t[static_cast<size_t>(b)] = b == 0 ? std::string("\xEF\xBF\xBD")  // text cannot hold NUL
                                               : fromCp1251(std::string(1, static_cast<char>(b))).toStdString();
        return t;
    }();
    return table;
}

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
        if (digits == 0 || digits > maxDigits[static_cast<size_t>(g)])
            return false;
        out[static_cast<size_t>(g)] = value;
    }
    return at == text.size();
}

void appendNumber(std::string& out, long long v, int width)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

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
    return !field.empty();
}

}  // namespace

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

std::string journalTextUtf8(std::string_view bytes)
{
    const auto& table = cp1251Table();
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : withoutLineEnd(bytes))
        out += c < 0x80 && c != 0 ? std::string(1, static_cast<char>(c)) : table[c];
    return out;
}

bool appendCopyRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line)
{
    const std::string_view text = withoutLineEnd(line);
    std::array<std::string_view, 7> f;
    std::array<int, 3> date{}, time{};
    const bool split = fields(text, f);
    const bool readable = split && digitGroups(f[0], date, {2, 2, 4}) && digitGroups(f[1], time, {2, 2, 2}) &&
                          plainText(f[4]) && plainText(f[6]);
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
    out.append(f[6]);
    out += '\t';
    // As the database reads a timestamp; an impossible one (31.02) it refuses.
    appendNumber(out, date[2], 4);
    out += '-';
    appendNumber(out, date[1], 2);
    out += '-';
    appendNumber(out, date[0], 2);
    out += ' ';
    appendNumber(out, time[0], 2);
    out += ':';
    appendNumber(out, time[1], 2);
    out += ':';
    appendNumber(out, time[2], 2);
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

JournalLineBatch readJournalBatch(int fd, int64_t offset, int64_t fileSize, size_t maxBytes, size_t maxLines)
{
    JournalLineBatch chunk;
    if (offset >= fileSize)
        return chunk;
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
    if (chunk.ends.empty() && got == maxBytes && got > 0) {
        at = got;  // one line longer than a batch: shipped as a broken line
        chunk.ends.push_back(static_cast<uint32_t>(at));
    }
    chunk.bytes.resize(chunk.ends.empty() ? 0 : chunk.ends.back());
    return chunk;
}

std::string firstJournalLine(int fd, int64_t fileSize)
{
    JournalLineBatch c = readJournalBatch(fd, 0, fileSize, 64 * 1024, 1);
    return c.ends.empty() ? std::string() : c.bytes;
}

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

const LineKind& journalLineKind()
{
    static const LineKind kind{"stendzorva.journals", kLinesTable, "journal_id", "raw", kCopyColumns, "", 1,
                               appendCopyRow, journalTextUtf8};
    return kind;
}

std::string hashHex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

std::string journalIdOf(std::string_view firstLine)
{
    return hashHex(firstLine).substr(0, 24);
}

namespace {

std::string nextOffsetSql(const LineKind& kind)
{
    return "SELECT coalesce((SELECT line_offset + line_length FROM " + kind.rowsTable + " WHERE stand_name = $1 AND " +
           kind.idColumn + " = $2 ORDER BY line_offset DESC LIMIT 1), 0)";
}

// Stores rows the database refused one by one, halving the set until each
// refused line is alone; a line alone is then stored as raw text with the
// refused flag. Each try is under a savepoint so the batch goes on.
bool copyOrSplit(PgConnection& db, const LineKind& kind, const ShipTarget& target, int64_t offset,
                 const JournalLineBatch& chunk, size_t first, size_t last, const std::vector<std::string>& rows,
                 ShipResult& result, bool whole)
{
    std::string data;
    for (size_t i = first; i < last; ++i)
        data += rows[i];
    const std::string copy = "COPY " + kind.rowsTable + " (" + kind.copyColumns + ") FROM STDIN";
    if (whole) {
        PgResult r = db.copyIn(copy, data);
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
    if (!step("SAVEPOINT rows"))
        return false;
    PgResult r = db.copyIn(copy, data);
    if (r.ok)
        return step("RELEASE SAVEPOINT rows");
    if (!r.refusedData() || !db.connected()) {
        result.error = r.error;
        return false;
    }
    if (!step("ROLLBACK TO SAVEPOINT rows"))
        return false;
    if (last - first > 1) {
        const size_t mid = first + (last - first) / 2;
        return copyOrSplit(db, kind, target, offset, chunk, first, mid, rows, result, false) &&
               copyOrSplit(db, kind, target, offset, chunk, mid, last, rows, result, false);
    }
    // One line the database refused: kept as text with the reason.
    const size_t begin = first == 0 ? 0 : chunk.ends[first - 1];
    const std::string_view line(chunk.bytes.data() + begin, chunk.ends[first] - begin);
    const std::string reason = (r.sqlState.empty() ? std::string() : r.sqlState + ": ") + r.error;
    const std::string insert = "INSERT INTO " + kind.rowsTable + " (stand_name, " + kind.idColumn +
                               ", line_offset, line_length, host, " + kind.textColumn +
                               ", refused, refusal) VALUES ($1, $2, $3, $4, $5, $6, true, $7)";
    const PgParams params{target.standName, target.fileId, std::to_string(offset + static_cast<int64_t>(begin)),
                          std::to_string(line.size()), target.host, kind.lineText(line), reason};
    if (!step("SAVEPOINT rows"))
        return false;
    PgResult ins = db.exec(insert, params);
    if (!ins.ok && ins.refusedData() && db.connected()) {
        // Even the text is refused (a server encoding without Cyrillic): its
        // bytes in hexadecimal, which every encoding holds.
        if (!step("ROLLBACK TO SAVEPOINT rows"))
            return false;
        PgParams hex = params;
        hex[5] = "\\x" + QByteArray(line.data(), static_cast<qsizetype>(line.size())).toHex().toStdString();
        ins = db.exec(insert, hex);
    }
    if (!ins.ok) {
        result.error = ins.error;
        return false;
    }
    ++result.refused;
    return step("RELEASE SAVEPOINT rows");
}

}  // namespace

std::optional<int64_t> databaseNextOffset(PgConnection& db, const ShipTarget& target, std::string* error,
                                          const LineKind& kind)
{
    PgResult r = db.exec(nextOffsetSql(kind), {target.standName, target.fileId});
    if (!r.ok || r.empty()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return std::strtoll(r.text(0, 0).c_str(), nullptr, 10);
}

ShipResult shipBatch(PgConnection& db, const ShipTarget& target, int64_t offset, const JournalLineBatch& chunk,
                     const LineKind& kind)
{
    ShipResult result;
    result.next = offset;
    if (chunk.ends.empty()) {
        result.outcome = ShipResult::Shipped;
        return result;
    }
    std::vector<std::string> rows;
    rows.reserve(chunk.ends.size());
    size_t begin = 0;
    for (uint32_t end : chunk.ends) {
        std::string row;
        row.reserve((end - begin) * 3 + 96);
        if (!kind.appendRow(row, target, offset + static_cast<int64_t>(begin),
                            std::string_view(chunk.bytes.data() + begin, end - begin)))
            ++result.refused;
        rows.push_back(std::move(row));
        begin = end;
    }
    const int locallyRefused = result.refused;

    auto fail = [&](const PgResult& r) {
        result.outcome = ShipResult::Failed;
        if (result.error.empty())
            result.error = r.error.empty() ? db.error() : r.error;
        if (db.connected())
            db.exec("ROLLBACK");
        return result;
    };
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
        const bool ok = copyOrSplit(db, kind, target, offset, chunk, 0, rows.size(), rows, result, attempt == 0);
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
        result.next = offset + static_cast<int64_t>(chunk.bytes.size());
        return result;
    }
    result.outcome = ShipResult::Failed;
    result.error = "rows refused";
    return result;
}
