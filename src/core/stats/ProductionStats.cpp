/*
 * Counts production figures from journal lines: each line is split into semicolon fields, its date
 * and time parsed, checked against the query's period and sorted into programmed, reprogrammed,
 * failed, passed or other. Counter holds the running state: totals, an ordered map of time groups,
 * a SerialTable that follows each board up to its first pass, and counts of failure results and
 * stand names. Lines come in batches from a JournalGrid, a file or a vector, and finish() is
 * called once at the end to sort, convert from Cp1251 and total the groups. The public functions
 * also parse and write journal times, periods, shift starts and group bounds, and build current
 * histograms.
 */
#include "core/stats/ProductionStats.h"

#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// Days from 01.01.1970 of a civil date (proleptic Gregorian), without tables.
int64_t daysFromCivil(int y, int m, int d)
{
    // Counting the year from March puts the leap day last, so month lengths before it never depend
    // on the year. Worked: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // Rounds toward minus infinity, unlike "/": floorDiv(-1, 86400) is -1, so a time just before
    // 1970 falls on the day before, not on day 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool digit(char c) { return c >= '0' && c <= '9'; }
int two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }
// Any printable byte that is not a digit may separate date or time parts, so "01.02.2024"-style
// and "01/02/2024"-style both pass.
bool separator(char c) { return !digit(c) && static_cast<unsigned char>(c) > ' '; }

enum class Kind { Programmed, Reprogrammed, Failed, Passed, Other };

// The texts the stand's program writes, in the file's bytes.
struct Words {
    std::string programming = toCp1251(QStringLiteral("Программирование"));
    std::string reprogramming = toCp1251(QStringLiteral("Повтор програм."));
    std::string testing = toCp1251(QStringLiteral("Тестирование"));
    std::string error = toCp1251(QStringLiteral("Ошибка"));
};

// At most seven fields; a field is kept only when a ";" ends it, so the seventh needs a trailing
// ";" and unfilled ones stay empty views.
struct Fields {
    std::string_view f[7];
    int count = 0;
};

// As the journal's reader: fields end at ";", the line at CR, LF or its end.
// Sixteen bytes at a time where the processor can: a million lines are
// mostly this loop otherwise.
Fields split(std::string_view line)
{
    Fields out;
    const char* base = line.data();
    const size_t n = line.size();
    size_t field = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Each block's compare masks carry one bit per byte, bit k for byte at+k, which ctz turns back
    // into a position.
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // Sixteen bytes from at, those before `from` already seen; true when the
    // line's fields end in them.
    auto block = [&](size_t at, size_t from) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        // Bits for bytes already handled are cleared: from == at on the main loop gives no bits,
        // while the tail call re-reads up to fifteen seen bytes.
        const unsigned seen = (1u << (from - at)) - 1;
        unsigned semicolons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, semicolon))) & ~seen;
        const unsigned ends = static_cast<unsigned>(
                                  _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)))) &
                              ~seen;
        if (ends)
            semicolons &= (ends & (0u - ends)) - 1;  // only those before the first line end
        while (semicolons) {
            const size_t where = at + static_cast<size_t>(__builtin_ctz(semicolons));
            out.f[out.count++] = std::string_view(base + field, where - field);
            if (out.count == 7)
                return true;
            field = where + 1;
            semicolons &= semicolons - 1;
        }
        return ends != 0;
    };
    // A block returns true once seven fields are found or the line has ended, and the fields found
    // so far are the answer.
    for (; i + 16 <= n; i += 16)
        if (block(i, i))
            return out;
    // The rest of a line of sixteen bytes or more: its last sixteen, again.
    if (i < n && n >= 16) {
        block(n - 16, i);
        return out;
    }
#endif
    // Short lines, lines with no SSE2, and any bytes the vector path left over are read one at a
    // time by the same rules.
    for (; i < n && out.count < 7; ++i) {
        const char c = base[i];
        if (c == ';') {
            out.f[out.count++] = std::string_view(base + field, i - field);
            field = i + 1;
        } else if (c == '\r' || c == '\n') {
            break;
        }
    }
    return out;
}

std::optional<int> microamps(std::string_view text)
{
    // Nine digits at most keep the value below 1,000,000,000, inside int; empty or non-digit text
    // gives no current and the test adds no point.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct SerialState {
    // Kept from the first failure only, so a board that never passes is counted once, in the group
    // where it first failed.
    JournalTime failedGroup = 0;  // group of the first failed programming
    // Counted passes; the first one decides the board's group and whether it passed first time.
    int32_t passes = 0;
    bool reworked = false;   // failed or repeated programming before the first pass
    bool programmed = false;
    bool failed = false;
};

// Asks for huge pages over the whole 2 MiB pages of a large buffer not yet
// touched: a table of a million serials then costs a few page faults instead
// of thousands. Only a hint; without it, small pages.
void adviseHugePages(const void* data, size_t bytes)
{
    // Begin rounds up and end rounds down to 2 MiB, so only whole huge pages inside the buffer are
    // advised; a 3 MiB buffer starting at 1 MiB advises exactly the page from 2 MiB to 4 MiB.
    constexpr uintptr_t kHugePage = 2u << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Equal bytes; short texts (a serial, an action) compared eight bytes at a
// time in place, without a library call per line.
[[gnu::always_inline]] inline bool same(std::string_view a, std::string_view b)
{
    const size_t n = a.size();
    if (n != b.size())
        return false;
    // Two eight-byte loads, one from the front and one ending at the last byte, cover every byte
    // of 8 to 16; for 10 bytes they read 0-7 and 2-9, overlapping harmlessly.
    if (n >= 8 && n <= 16) {
        uint64_t x1, y1, x2, y2;
        std::memcpy(&x1, a.data(), 8);
        std::memcpy(&y1, b.data(), 8);
        std::memcpy(&x2, a.data() + n - 8, 8);
        std::memcpy(&y2, b.data() + n - 8, 8);
        return ((x1 ^ y1) | (x2 ^ y2)) == 0;
    }
    return a == b;
}

// Storage for the large tables of a count, on huge pages from their first
// byte when large (as the journal's rows are).
template <class T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return reinterpret_cast<T*>(allocateJournalBytes(n * sizeof(T)).release()); }
    void deallocate(T* p, size_t n) noexcept
    {
        JournalBytesFree{journalBytesMapped(std::max<size_t>(n * sizeof(T), 1))}(reinterpret_cast<char*>(p));
    }
    // The allocator holds no state, so any two compare equal and containers can hand storage to
    // each other.
    friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};
template <class T>
using Table = std::vector<T, TableAllocator<T>>;

uint64_t hashBytes(std::string_view key)
{
    // The length is mixed into the seed, so keys that differ only by trailing zero bytes still
    // hash apart.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    const char* p = key.data();
    size_t n = key.size();
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (n > 0) {
        uint64_t word = 0;
        // The tail of fewer than eight bytes is zero-padded into one word and mixed with its own
        // multiplier.
        std::memcpy(&word, p, n);
        h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
    }
    // Folding high bits down matters because the slot index uses the low bits and the tag the high
    // half.
    h ^= h >> 29;
    return h;
}

// The boards by serial: a flat table over keys copied into one array, so a
// journal's hundreds of thousands of serials cost neither a node nor an
// allocation each, and the lines need not outlive the count. Lines of one
// board follow each other, so the last serial is looked at first.
class SerialTable {
public:
    struct Entry {
        uint32_t offset;
        uint32_t length;
        SerialState state;
    };

    explicit SerialTable(size_t expected)
    {
        // The slot count stays a power of two, so hash & mask finds a slot, and starts at no more
        // than three quarters full: 1000 expected serials give 2048 slots.
        size_t size = 1024;
        while (size * 3 < expected * 4)
            size *= 2;
        slots_.assign(size, 0);
        entries_.reserve(expected);
        // Eight bytes a serial is the usual length; longer ones only make bytes_ grow.
        bytes_.reserve(expected * 8);  // "YY-NNNNN"
    }

    SerialState& operator[](std::string_view key)
    {
        // The last serial found is tried first, since one board's lines follow each other.
        if (last_ < entries_.size() && same(keyOf(entries_[last_]), key))
            return entries_[last_].state;
        const uint64_t hash = hashBytes(key);
        // A slot holds an entry's index + 1 and the hash's high half, so a
        // probe past other serials reads no entry.
        const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        // Linear probing: an empty slot (0) ends the search and is where a new key goes; a stored
        // index + 1 is never 0.
        for (;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            if (slot == 0)
                break;
            if ((slot & 0xFFFFFFFF00000000ull) == tag && same(keyOf(entries_[(slot & 0xFFFFFFFFu) - 1]), key)) {
                last_ = (slot & 0xFFFFFFFFu) - 1;
                return entries_[last_].state;
            }
        }
        entries_.push_back({static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(key.size()), {}});
        bytes_.insert(bytes_.end(), key.begin(), key.end());
        last_ = entries_.size() - 1;
        // Growing at three quarters keeps probe runs short; grow() rebuilds every slot, so the
        // free slot found above is not used then.
        if (entries_.size() * 4 > slots_.size() * 3)
            grow();  // places every entry, this one too
        else
            slots_[i] = tag | (last_ + 1);
        return entries_.back().state;
    }

    void prefetch(std::string_view key) const
    {
        // Only the first probed slot is prefetched; it is where most lookups end.
        __builtin_prefetch(&slots_[hashBytes(key) & (slots_.size() - 1)]);
    }

    const Table<Entry>& entries() const { return entries_; }
    std::string_view keyOf(const Entry& e) const { return std::string_view(bytes_.data() + e.offset, e.length); }

private:
    void place(size_t index, uint64_t hash)
    {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = (hash & 0xFFFFFFFF00000000ull) | (index + 1);
    }

    void grow()
    {
        // Doubling keeps the size a power of two; entries keep their indexes, so only the slots
        // are rebuilt.
        slots_.assign(slots_.size() * 2, 0);
        for (size_t i = 0; i < entries_.size(); ++i)
            place(i, hashBytes(keyOf(entries_[i])));
    }

    Table<Entry> entries_;
    Table<uint64_t> slots_;  // 0 empty
    Table<char> bytes_;      // the keys back to back
    size_t last_ = SIZE_MAX;
};

// Few distinct texts (results, stand names) counted by their bytes; the
// text of the line before is nearly always the one looked for.
class TextCounts {
public:
    [[gnu::always_inline]] void add(std::string_view text)
    {
        // A linear search is enough for a handful of texts; the last hit is tried first.
        if (last_ < counts_.size() && counts_[last_].first == text) {
            ++counts_[last_].second;
            return;
        }
        for (size_t i = 0; i < counts_.size(); ++i)
            if (counts_[i].first == text) {
                ++counts_[last_ = i].second;
                return;
            }
        last_ = counts_.size();
        counts_.emplace_back(std::string(text), 1);
    }
    const std::vector<std::pair<std::string, long long>>& counts() const { return counts_; }

private:
    std::vector<std::pair<std::string, long long>> counts_;
    size_t last_ = SIZE_MAX;
};

// Interpolated percentile of n ascending values, the i-th given by at(i).
template <class At>
double percentileOf(size_t n, double percent, At at)
{
    if (n == 0)
        return 0;
    // h is the zero-based position between two values: n=5 at 95 gives h=3.8, so the result is the
    // fourth value plus 0.8 of the way to the fifth.
    const double h = (static_cast<double>(n) - 1) * std::clamp(percent, 0.0, 100.0) / 100.0;
    const size_t lo = static_cast<size_t>(std::floor(h));
    // At 100 percent lo is already the last index, so hi is held to it.
    const size_t hi = std::min(lo + 1, n - 1);
    const int low = at(lo);
    return low + (h - static_cast<double>(lo)) * (at(hi) - low);
}

// The passed boards' current: when the values lie close together (a stand's
// current does) they are counted by value, with no sorted copy of them all.
CurrentSummary summarizeCurrents(const std::vector<CurrentPoint>& points)
{
    CurrentSummary c;
    c.count = static_cast<long long>(points.size());
    if (points.empty())
        return c;
    int lo = points.front().microamps, hi = lo;
    for (const CurrentPoint& p : points) {
        lo = std::min(lo, p.microamps);
        hi = std::max(hi, p.microamps);
    }
    c.min = lo;
    c.max = hi;
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    // Counting by value costs memory for the whole span; past max(n, 4096) values of width a
    // sorted copy is cheaper.
    if (span > std::max<uint64_t>(points.size(), 4096)) {
        std::vector<int> values;
        values.reserve(points.size());
        for (const CurrentPoint& p : points)
            values.push_back(p.microamps);
        std::sort(values.begin(), values.end());
        c.median = percentile(values, 50);
        c.p5 = percentile(values, 5);
        c.p95 = percentile(values, 95);
        return c;
    }
    // before[v]: how many values are below lo + v.
    std::vector<size_t> before(static_cast<size_t>(span) + 1, 0);
    for (const CurrentPoint& p : points)
        ++before[static_cast<size_t>(p.microamps - lo) + 1];
    for (size_t v = 1; v < before.size(); ++v)
        before[v] += before[v - 1];
    auto at = [&](size_t i) {
        // The first cell holding more than i values belongs to the value one above the i-th.
        // Worked: values 5, 5, 7 give cells 0, 2, 2, 3; at(2) finds cell 3, giving 5+3-1 = 7;
        // at(1) finds cell 1, giving 5.
        const auto above = std::upper_bound(before.begin(), before.end(), i);  // first count past i
        return lo + static_cast<int>(above - before.begin()) - 1;
    };
    c.median = percentileOf(points.size(), 50, at);
    c.p5 = percentileOf(points.size(), 5, at);
    c.p95 = percentileOf(points.size(), 95, at);
    return c;
}

class Counter {
public:
    // Two or three lines a board: room for the serials saves rehashing.
    Counter(const StatsQuery& query, size_t lines) : query_(query), serials_(lines / 2 + 16)
    {
        f_.currents.reserve(lines / 2);  // about one passed test in two lines
        // Advised right after reserve, before any point is written, so the buffer can start on
        // huge pages.
        adviseHugePages(f_.currents.data(), f_.currents.capacity() * sizeof(CurrentPoint));
    }

    // Lines a few at a time: the serials' places in the table are asked of
    // the memory together, not waited for one line after another.
    void add(const std::string_view* lines, size_t count)
    {
        constexpr size_t kBatch = 16;
        Fields fields[kBatch];
        // Splitting a whole batch first lets the prefetches for all sixteen serials run while the
        // earlier lines are counted.
        for (size_t at = 0; at < count; at += kBatch) {
            const size_t n = std::min(kBatch, count - at);
            for (size_t i = 0; i < n; ++i) {
                fields[i] = split(lines[at + i]);
                if (fields[i].count >= 3)
                    serials_.prefetch(fields[i].f[2]);
            }
            for (size_t i = 0; i < n; ++i)
                add(fields[i]);
        }
    }

    void add(const Fields& fields)
    {
        std::optional<JournalTime> when;
        // A time needs the first two fields; a line without one can still be counted, as other,
        // when the period has no bounds.
        if (fields.count >= 2)
            when = timeOf(fields.f[0], fields.f[1]);
        if (when) {
            // The period includes its start and excludes its end.
            if ((query_.period.from && *when < *query_.period.from) || (query_.period.to && *when >= *query_.period.to))
                return;
        } else if (query_.period.bounded()) {
            return;
        }
        // Every line inside the period counts toward lines, other lines too.
        ++f_.lines;
        // Only a line with a time and at least six fields can be one of the known kinds; field 4
        // is the action and field 6 the result.
        const Kind kind = when && fields.count >= 6 ? kindOf(fields.f[3], fields.f[5]) : Kind::Other;
        if (kind == Kind::Other) {
            ++f_.other;
            return;
        }
        if (!f_.first || *when < *f_.first)
            f_.first = when;
        if (!f_.last || *when > *f_.last)
            f_.last = when;
        StatsGroup& group = groupOf(*when);
        // A line with an empty serial still adds to the totals and its group, but its state is
        // thrown away and names no board.
        SerialState unnamed;  // a line without a serial counts, but names no board
        SerialState& serial = fields.f[2].empty() ? unnamed : serials_[fields.f[2]];
        switch (kind) {
        case Kind::Programmed:
        case Kind::Reprogrammed:
            (kind == Kind::Programmed ? f_.programmed : f_.reprogrammed) += 1;
            ++group.programmed;
            // A repeated programming, or a second programming of the same serial, before any pass
            // marks the board as reworked, so its later pass is not first-pass.
            if (serial.passes == 0 && (serial.programmed || kind == Kind::Reprogrammed))
                serial.reworked = true;
            serial.programmed = true;
            break;
        case Kind::Failed:
            ++f_.failedProgramming;
            ++group.failed;
            failures_.add(fields.f[5]);
            if (serial.passes == 0)
                serial.reworked = true;
            if (!serial.failed)
                serial.failedGroup = group.start;
            serial.failed = true;
            break;
        case Kind::Passed:
            ++f_.passed;
            ++group.passed;
            stands_.add(fields.f[6]);
            // Boards are counted at their first pass, in that pass's group; later passes only add
            // to passed.
            if (++serial.passes == 1) {
                ++group.boards;
                if (!serial.reworked)
                    ++group.firstPass;
            }
            // A pass whose current field is not plain digits still counts as passed but adds no
            // current point.
            if (auto ua = microamps(fields.f[4]))
                f_.currents.push_back({*when, *ua});
            break;
        case Kind::Other:
            break;
        }
    }

    ProductionFigures finish()
    {
        std::vector<std::pair<std::string_view, long long>> again;
        std::vector<std::string_view> never;
        for (const SerialTable::Entry& e : serials_.entries()) {
            const SerialState& s = e.state;
            if (s.passes > 0)
                ++f_.distinctPassed;
            if (s.passes > 1)
                again.emplace_back(serials_.keyOf(e), s.passes);
            if (s.passes == 0) {
                never.push_back(serials_.keyOf(e));
                if (s.failed)
                    ++groups_[s.failedGroup].boards;  // a board that failed and never came through
            }
        }
        // Sorted by serial bytes, then count, before conversion, so the lists come out in a stable
        // order.
        std::sort(again.begin(), again.end());
        std::sort(never.begin(), never.end());
        for (const auto& [serial, n] : again)
            f_.testedAgain.push_back({fromCp1251(std::string(serial)), n});
        for (std::string_view serial : never)
            f_.neverPassed.push_back(fromCp1251(std::string(serial)));
        for (const auto& [text, n] : failures_.counts())
            f_.failuresByResult[fromCp1251(text)] += n;
        for (const auto& [text, n] : stands_.counts())
            f_.passedByStand[fromCp1251(text)] += n;
        // The map keeps groups by start time, so f_.groups runs forward in time.
        for (auto& [start, group] : groups_) {
            f_.boards += group.boards;
            f_.firstPass += group.firstPass;
            f_.groups.push_back(group);
        }
        f_.current = summarizeCurrents(f_.currents);
        // f_ is moved out, so finish() can give its figures only once.
        return std::move(f_);
    }

private:
    Kind kindOf(std::string_view action, std::string_view result) const
    {
        // Only the exact two bytes "OK" mean success; a programming result that starts with the
        // error text is a failure.
        const bool ok = result.size() == 2 && result[0] == 'O' && result[1] == 'K';
        if (same(action, words_.programming)) {
            if (ok)
                return Kind::Programmed;
            if (result.substr(0, words_.error.size()) == words_.error)
                return Kind::Failed;
            return Kind::Other;
        }
        if (ok && same(action, words_.reprogramming))
            return Kind::Reprogrammed;
        if (ok && same(action, words_.testing))
            return Kind::Passed;
        return Kind::Other;
    }

    // Lines of one day follow each other: the day is worked out once.
    std::optional<JournalTime> timeOf(std::string_view date, std::string_view time)
    {
        if (date.size() != 10 || time.size() != 8)
            return std::nullopt;
        // The day is parsed again only when the ten date bytes change; an unparsable date is
        // remembered too, so its lines fail without parsing again.
        if (!same(date, std::string_view(lastDate_, sizeof lastDate_))) {
            lastDay_ = parseJournalDateTime(date, "00:00:00");
            std::copy(date.begin(), date.end(), lastDate_);
        }
        if (!lastDay_)
            return std::nullopt;
        const char* t = time.data();
        for (int i : {0, 1, 3, 4, 6, 7})
            if (!digit(t[i]))
                return std::nullopt;
        const int hour = two(t), minute = two(t + 3), second = two(t + 6);
        // Both time separators must be the same byte; values past 23:59:59 reject the line.
        if (!separator(t[2]) || t[5] != t[2] || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        return *lastDay_ + hour * 3600 + minute * 60 + second;
    }

    // A journal runs forward in time, so the group of the last line is
    // nearly always the group of the next.
    StatsGroup& groupOf(JournalTime when)
    {
        // A cached group is used while the time lies in its [start, end); a pointer into std::map
        // stays valid as other groups are added.
        if (!current_ || when < currentStart_ || when >= currentEnd_) {
            currentStart_ = groupStart(when, query_.grouping, query_.shifts);
            currentEnd_ = nextGroupStart(currentStart_, query_.grouping, query_.shifts);
            current_ = &groups_[currentStart_];
            current_->start = currentStart_;
        }
        return *current_;
    }

    const StatsQuery& query_;
    const Words words_;
    ProductionFigures f_;
    std::map<JournalTime, StatsGroup> groups_;
    StatsGroup* current_ = nullptr;
    JournalTime currentStart_ = 0;
    JournalTime currentEnd_ = 0;
    char lastDate_[10] = {};
    std::optional<JournalTime> lastDay_;
    SerialTable serials_;
    TextCounts failures_;
    TextCounts stands_;
};

}  // namespace

JournalTime journalTimeOf(int year, int month, int day, int hour, int minute, int second)
{
    // Seconds from 1970 of the wall-clock date and time as written, with no time zone applied.
    return daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::optional<JournalTime> parseJournalDateTime(std::string_view date, std::string_view time)
{
    if (date.size() != 10 || time.size() != 8)
        return std::nullopt;
    const char* d = date.data();
    const char* t = time.data();
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!digit(d[i]))
            return std::nullopt;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!digit(t[i]))
            return std::nullopt;
    // Date and time each need one separator byte used twice, e.g. dd.mm.yyyy and hh:mm:ss.
    if (!separator(d[2]) || d[5] != d[2] || !separator(t[2]) || t[5] != t[2])
        return std::nullopt;
    const int day = two(d), month = two(d + 3), year = two(d + 6) * 100 + two(d + 8);
    const int hour = two(t), minute = two(t + 3), second = two(t + 6);
    // QDate::isValid rejects days the month lacks, so 29.02 is accepted only in a leap year.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return journalTimeOf(year, month, day, hour, minute, second);
}

QString journalTimeText(JournalTime t, TimeText form)
{
    // Floor division keeps the time of day between 0 and 86399 even before 1970.
    const int64_t days = floorDiv(t, kSecondsPerDay);
    const int64_t secs = t - days * kSecondsPerDay;
    // days counts from 1970-01-01, so adding that day's Julian number 2440588 gives what QDate
    // expects.
    const QDate date = QDate::fromJulianDay(days + 2440588);
    QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
    auto two = [](int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (form != TimeText::Date)
        text += QLatin1Char(' ') + two(secs / 3600) + QLatin1Char(':') + two(secs / 60 % 60);
    if (form == TimeText::Seconds)
        text += QLatin1Char(':') + two(secs % 60);
    return text;
}

JournalTime nowAsJournalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Local wall-clock fields, so "now" compares with journal times written the same way.
    return journalTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::optional<StatsPeriod> parseSince(const QString& text, JournalTime now, const ShiftStarts& shifts)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("shift"))
        return StatsPeriod{thisShift(now, shifts).from, {}};
    if (t == QLatin1String("today"))
        return StatsPeriod{today(now).from, {}};
    // Formats are tried in this order; the first valid one wins and seconds are not taken.
    for (const char* format : {"dd.MM.yyyy", "yyyy-MM-dd", "dd.MM.yyyy hh:mm", "yyyy-MM-dd hh:mm"}) {
        const QDateTime when = QDateTime::fromString(t, QLatin1String(format));
        if (when.isValid()) {
            const QDate d = when.date();
            return StatsPeriod{journalTimeOf(d.year(), d.month(), d.day(), when.time().hour(), when.time().minute()), {}};
        }
    }
    return std::nullopt;
}

std::optional<StatsGrouping> parseGrouping(const QString& text)
{
    // The name must match groupingName exactly, case included.
    for (StatsGrouping g : {StatsGrouping::Hour, StatsGrouping::Shift, StatsGrouping::Day})
        if (text == groupingName(g))
            return g;
    return std::nullopt;
}

QString groupingName(StatsGrouping grouping)
{
    switch (grouping) {
    case StatsGrouping::Hour:
        return QStringLiteral("hour");
    case StatsGrouping::Shift:
        return QStringLiteral("shift");
    case StatsGrouping::Day:
        // Day, and any value outside the three, give "day".
        break;
    }
    return QStringLiteral("day");
}

ShiftStarts defaultShiftStarts()
{
    // Minutes after midnight: 08:00 and 20:00.
    return {8 * 60, 20 * 60};
}

std::optional<ShiftStarts> parseShiftStarts(const QString& text)
{
    ShiftStarts out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        // Four characters, such as "8:00", take one hour digit; any bad part rejects the whole
        // list.
        const QTime time = QTime::fromString(t, t.size() == 4 ? QStringLiteral("h:mm") : QStringLiteral("hh:mm"));
        if (!time.isValid())
            return std::nullopt;
        out.push_back(time.hour() * 60 + time.minute());
    }
    if (out.empty())
        return std::nullopt;
    // Sorted and without duplicates, as the upper_bound searches in groupStart and nextGroupStart
    // require.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QString shiftStartsText(const ShiftStarts& starts)
{
    QStringList parts;
    for (int m : starts)
        parts << QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
    return parts.join(QLatin1Char(','));
}

JournalTime groupStart(JournalTime t, StatsGrouping grouping, const ShiftStarts& shifts)
{
    const JournalTime day = floorDiv(t, kSecondsPerDay) * kSecondsPerDay;
    if (grouping == StatsGrouping::Hour)
        return floorDiv(t, 3600) * 3600;
    if (grouping == StatsGrouping::Day || shifts.empty())
        return day;
    const int minute = static_cast<int>((t - day) / 60);
    auto it = std::upper_bound(shifts.begin(), shifts.end(), minute);
    // With starts 08:00 and 20:00, 03:00 lies before the first and belongs to the shift that began
    // at 20:00 the day before; 10:00 finds 20:00 as its upper bound and steps back to 08:00.
    if (it == shifts.begin())  // before the first start: the last shift of the day before
        return day - kSecondsPerDay + shifts.back() * 60;
    return day + *(it - 1) * 60;
}

JournalTime nextGroupStart(JournalTime start, StatsGrouping grouping, const ShiftStarts& shifts)
{
    if (grouping == StatsGrouping::Hour)
        return start + 3600;
    const JournalTime day = floorDiv(start, kSecondsPerDay) * kSecondsPerDay;
    if (grouping == StatsGrouping::Day || shifts.empty())
        return day + kSecondsPerDay;
    const int minute = static_cast<int>((start - day) / 60);
    auto it = std::upper_bound(shifts.begin(), shifts.end(), minute);
    // From the last start of a day the next shift is the first start of the next day: 20:00 leads
    // to 08:00 next day.
    if (it == shifts.end())
        return day + kSecondsPerDay + shifts.front() * 60;
    return day + *it * 60;
}

StatsPeriod thisShift(JournalTime now, const ShiftStarts& shifts)
{
    const JournalTime start = groupStart(now, StatsGrouping::Shift, shifts);
    return {start, nextGroupStart(start, StatsGrouping::Shift, shifts)};
}

StatsPeriod today(JournalTime now)
{
    const JournalTime start = groupStart(now, StatsGrouping::Day, {});
    return {start, start + kSecondsPerDay};
}

StatsPeriod dateRange(JournalTime firstDay, JournalTime lastDay)
{
    // The end is midnight after the last day, since periods exclude their end.
    return {groupStart(firstDay, StatsGrouping::Day, {}), groupStart(lastDay, StatsGrouping::Day, {}) + kSecondsPerDay};
}

ProductionFigures computeFigures(const JournalGrid& grid, const StatsQuery& query)
{
    const int entries = grid.entryCount();
    Counter counter(query, static_cast<size_t>(entries));
    std::string_view lines[64];
    // Rows run from 1 to entryCount, handed on 64 at a time.
    for (int row = 1; row <= entries;) {
        size_t n = 0;
        for (; n < std::size(lines) && row <= entries; ++n, ++row)
            lines[n] = grid.lineBytes(row);
        counter.add(lines, n);
    }
    return counter.finish();
}

std::optional<ProductionFigures> computeFileFigures(const std::string& path, const StatsQuery& query, QString* error)
{
    // Room for about as many lines as the file holds (some 56 bytes each).
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    // Fifty bytes a line gives a little more room than the usual 56; the cap is 2^26 lines, and a
    // size that cannot be read gives no estimate.
    Counter counter(query, ec ? 0 : static_cast<size_t>(std::min<uintmax_t>(bytes / 50, 1u << 26)));
    // A read error gives no figures and leaves its text to readJournalLines through error.
    if (!readJournalLines(path, [&](std::span<const std::string_view> lines) { counter.add(lines.data(), lines.size()); }, error))
        return std::nullopt;
    return counter.finish();
}

ProductionFigures computeFigures(const std::vector<std::string_view>& lines, const StatsQuery& query)
{
    Counter counter(query, lines.size());
    counter.add(lines.data(), lines.size());
    return counter.finish();
}

double percentile(const std::vector<int>& sorted, double percent)
{
    // sorted must be ascending; an empty vector gives 0.
    return percentileOf(sorted.size(), percent, [&](size_t i) { return sorted[i]; });
}

int histogramBinCount(long long count)
{
    // Half the count, held between 5 and 20: 7 points give 5 bins, 100 give 20.
    return static_cast<int>(std::clamp<long long>(count / 2, 5, 20));
}

std::vector<HistogramBin> makeHistogram(const std::vector<CurrentPoint>& points, int binCount)
{
    std::vector<HistogramBin> bins;
    if (points.empty() || binCount < 1)
        return bins;
    int lo = points.front().microamps, hi = lo;
    for (const CurrentPoint& p : points) {
        lo = std::min(lo, p.microamps);
        hi = std::max(hi, p.microamps);
    }
    const long long span = static_cast<long long>(hi) - lo + 1;
    // Width is the span divided by the bins, rounded up, so bins may be fewer than asked: span 9
    // in 4 bins gives width 3 and only 3 bins.
    const int width = static_cast<int>(std::max<long long>(1, (span + binCount - 1) / binCount));
    const int count = static_cast<int>((span + width - 1) / width);
    for (int i = 0; i < count; ++i)
        bins.push_back({lo + i * width, lo + (i + 1) * width, 0});
    for (const CurrentPoint& p : points)
        ++bins[static_cast<size_t>((p.microamps - lo) / width)].count;
    return bins;
}
