/*
 * Reads one tests-file line, a JSON object whose keys come in one fixed order, into a TestRunGist
 * without a general JSON parser, and builds the same gist from a TestRun. plainText runs first:
 * once a line has no control character, no backslash and only valid UTF-8, every string is just
 * the bytes up to the next quote, which is what lets Cursor read strings without unescaping.
 * Cursor then walks the line key by key, and any mismatch makes scanTestRunLine return false. The
 * gist's texts are views, into the line or into testRunGist's storage, so those bytes must outlive
 * the gist.
 */
#include "core/testrun/TestRunScanner.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The length of a valid UTF-8 sequence of two to four bytes at q, 0 for none.
[[gnu::always_inline]] inline int utf8Length(const unsigned char* q, const unsigned char* end)
{
    // Checks the bound before reading, so a sequence cut off by the end of the text gives 0 rather
    // than reading past it.
    const auto cont = [&](int i) { return q + i < end && (q[i] & 0xc0) == 0x80; };
    const unsigned c = q[0];
    // C0 and C1 are left out because they could only encode ASCII again, which would be overlong.
    if (c >= 0xc2 && c <= 0xdf)
        return cont(1) ? 2 : 0;
    // For example, E0 80 80 would encode U+0000 in three bytes; the check below rejects it because
    // 80 is below A0.
    if (c >= 0xe0 && c <= 0xef) {
        if (!cont(1) || !cont(2))
            return 0;
        if ((c == 0xe0 && q[1] < 0xa0) || (c == 0xed && q[1] > 0x9f))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        // F0 with a second byte below 90 is overlong; F4 with one above 8F encodes past U+10FFFF.
        if ((c == 0xf0 && q[1] < 0x90) || (c == 0xf4 && q[1] > 0x8f))
            return 0;
        return 4;
    }
    // A lone continuation byte 80..BF, C0, C1 or F5..FF starts no valid sequence.
    return 0;
}

// No control character, no backslash, valid UTF-8: then every string of the
// line ends at the next quote and holds what its bytes say.
bool plainText(std::string_view text)
{
    const auto* q = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = q + text.size();
    while (q < end) {
#if defined(__SSE2__)
        // The compares are signed, so flipping the high bit maps bytes 00..1F to the lowest
        // values, below 0x20 - 128, and nothing else lands there; bytes with the high bit are
        // picked up by the movemask at the next step instead.
        const __m128i below = _mm_set1_epi8(0x20 - 128);
        const __m128i flip = _mm_set1_epi8(-128);
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i contLimit = _mm_set1_epi8(static_cast<char>(0xc0));  // 80..BF: below C0, signed
        const __m128i leadLow = _mm_set1_epi8(static_cast<char>(0xc1));   // C2..DF: above C1 and below E0
        const __m128i leadHigh = _mm_set1_epi8(static_cast<char>(0xe0));
        const auto* start = reinterpret_cast<const unsigned char*>(text.data());
        // Whole 16-byte blocks are checked here; a block that fails stops the loop and the scalar
        // code below judges its first suspect byte.
        while (end - q >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // Signed after the flip: below 0x20 is below 0x20 - 128; a high bit is negative as it is.
            const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(_mm_xor_si128(v, flip), below), _mm_cmpeq_epi8(v, slash));
            const int high = _mm_movemask_epi8(v);
            // Pure ASCII with no control character or backslash: the whole block passes.
            if (high == 0 && _mm_movemask_epi8(bad) == 0) {
                q += 16;
                continue;
            }
            // Cyrillic and the like: two-byte sequences, each lead followed by a
            // continuation and each continuation led, the neighbours included.
            if (_mm_movemask_epi8(bad) == 0 && q > start && end - q >= 17) {
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
                const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
                const int cont = _mm_movemask_epi8(_mm_cmplt_epi8(v, contLimit));
                const int lead = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, leadLow), _mm_cmplt_epi8(v, leadHigh)));
                const int contAfter = _mm_movemask_epi8(_mm_cmplt_epi8(after, contLimit));
                const int leadBefore =
                    _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(before, leadLow), _mm_cmplt_epi8(before, leadHigh)));
                // Every high byte is a continuation or a two-byte lead, each continuation has a
                // lead right before it, and each lead has a continuation right after it. With D0
                // BF at positions 3 and 4, bit 3 is set in lead and in contAfter, and bit 4 in
                // cont and in leadBefore. A lead in the last position is paired with the byte
                // after the block.
                if ((cont | lead) == high && cont == leadBefore && lead == contAfter) {
                    q += 16;
                    continue;
                }
            }
            // Moves to the first byte with the high bit or a bad flag; everything before it has
            // already passed.
            q += __builtin_ctz(static_cast<unsigned>(high | _mm_movemask_epi8(bad)));
            // A continuation whose lead ended the block before: checked from its lead.
            if (q > start && (*q & 0xc0) == 0x80 && q[-1] >= 0xc2 && q[-1] <= 0xdf)
                --q;
            break;
        }
        // The vector loop may have used up the text exactly.
        if (q == end)
            break;
#endif
        // One character is judged here; the outer loop then goes back into the vector loop for the
        // bytes after it.
        const unsigned c = *q;
        if (c < 0x20 || c == '\\')
            return false;
        if (c < 0x80) {
            ++q;
            continue;
        }
        const int n = utf8Length(q, end);
        if (n == 0)
            return false;
        q += n;
    }
    return true;
}

// A forward-only reader over one line. Each method consumes its token only when it matches. time
// may have consumed its string before failing, but scanTestRunLine gives up on the line at any
// false, so a partly advanced position is never read again.
class Cursor {
public:
    explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    [[gnu::always_inline]] inline bool atEnd() const { return p_ == end_; }

    [[gnu::always_inline]] inline bool ch(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    // "name": with its quotes and colon.
    template <size_t N>
    [[gnu::always_inline]] inline bool key(const char (&text)[N])
    {
        // N counts the literal's terminating zero.
        constexpr size_t kKeyLength = N - 1;
        static_assert(kKeyLength <= 16);
        if (static_cast<size_t>(end_ - p_) < kKeyLength)
            return false;
        // Keys of eight bytes and more are compared as two eight-byte words. "\"outcome\":" has
        // ten bytes, so the two loads overlap by six; "\"lastStageText\":" has sixteen, so they do
        // not overlap.
        if constexpr (kKeyLength < 8) {
            if (std::memcmp(p_, text, kKeyLength) != 0)
                return false;
            p_ += kKeyLength;
            return true;
        }
        // Two loads of eight bytes, overlapping for the shorter keys.
        uint64_t a, b, x, y;
        std::memcpy(&a, p_, 8);
        std::memcpy(&b, p_ + kKeyLength - 8, 8);
        std::memcpy(&x, text, 8);
        std::memcpy(&y, text + kKeyLength - 8, 8);
        if (((a ^ x) | (b ^ y)) != 0)
            return false;
        p_ += kKeyLength;
        return true;
    }

    // A JSON integer without leading zeros, at most maxDigits digits.
    [[gnu::always_inline]] inline bool integer(qint64& value, int maxDigits)
    {
        const bool negative = p_ != end_ && *p_ == '-';
        const char* q = p_ + (negative ? 1 : 0);
        const char* first = q;
        qint64 v = 0;
        // maxDigits bounds the value: nine digits always fit an int, fifteen a qint64.
        while (q != end_ && static_cast<unsigned>(*q - '0') < 10 && q - first < maxDigits)
            v = v * 10 + (*q++ - '0');
        // No digit, or a leading zero as in "012", is rejected; "0" alone is accepted.
        if (q == first || (q - first > 1 && *first == '0'))
            return false;
        // More digits, a fraction or an exponent: the parser's to decide.
        if (q != end_ && (static_cast<unsigned>(*q - '0') < 10 || *q == '.' || *q == 'e' || *q == 'E'))
            return false;
        value = negative ? -v : v;
        p_ = q;
        return true;
    }

    [[gnu::always_inline]] inline bool integer(int& value)
    {
        qint64 v = 0;
        if (!integer(v, 9))
            return false;
        // At most nine digits, so the value is within ±999999999 and the cast keeps it.
        value = static_cast<int>(v);
        return true;
    }

    // A string of a plain line (plainText()): its bytes between the quotes.
    [[gnu::always_inline]] inline bool string(std::string_view& text)
    {
        if (p_ == end_ || *p_ != '"')
            return false;
        const char* first = p_ + 1;
        const char* q = first;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        // Only quotes are searched for: plainText has ruled out escapes, so the first quote closes
        // the string.
        while (end_ - q >= 16) {
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), quote));
            if (mask != 0) {
                q += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            q += 16;
        }
#endif
        while (q != end_ && *q != '"')
            ++q;
        // A string with no closing quote makes the line no run.
        if (q == end_)
            return false;
        text = std::string_view(first, static_cast<size_t>(q - first));
        p_ = q + 1;
        return true;
    }

    // "yyyy-MM-ddTHH:mm:ss.zzz" and "Z" or "+HH:MM": the wall clock's
    // seconds, and the instant in ms since 1970 UTC.
    bool time(JournalTime& wall, qint64& instantMs)
    {
        std::string_view t;
        // Twenty-four characters for the "Z" form, twenty-nine with "+HH:MM".
        if (!string(t) || (t.size() != 24 && t.size() != 29))
            return false;
        const char* c = t.data();
        bool digits = true;
        // A non-digit does not stop the chain: it clears digits, which is tested after the fields
        // are read, and num always returns true so it fits inside the || chain.
        auto num = [&](size_t at, size_t n, int& out) {
            out = 0;
            for (size_t i = at; i < at + n; ++i) {
                const unsigned d = static_cast<unsigned>(c[i] - '0');
                digits &= d < 10;
                out = out * 10 + static_cast<int>(d);
            }
            return true;
        };
        int y, mo, d, h, mi, s, ms;
        if (!num(0, 4, y) || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d) || t[10] != 'T' ||
            !num(11, 2, h) || t[13] != ':' || !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s) || t[19] != '.' ||
            !num(20, 3, ms) || !digits)
            return false;
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // February gets its 29th day only in a leap year: a year divisible by 100 is not one
        // unless it is also divisible by 400.
        if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap) || h > 23 || mi > 59 || s > 59)
            return false;
        int offset = 0;
        if (t.size() == 24) {
            if (t[23] != 'Z')
                return false;
        } else {
            int oh, om;
            if ((t[23] != '+' && t[23] != '-') || !num(24, 2, oh) || t[26] != ':' || !num(27, 2, om) || !digits ||
                om > 59 || oh * 60 + om > 14 * 60)
                return false;
            // For "+03:00" the offset is 10800 s, so a wall time of 12:00 is the instant 09:00
            // UTC.
            offset = (t[23] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        }
        // wall keeps the clock's reading with the offset not applied, the same time
        // testRunWallTime gives.
        wall = journalTimeOf(y, mo, d, h, mi, s);
        instantMs = (wall - offset) * 1000 + ms;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace

bool scanTestRunLine(std::string_view line, TestRunGist& gist)
{
    // Strips the line end, so a CRLF line is read like an LF one.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (!plainText(line))
        return false;
    Cursor c(line);
    std::string_view text;
    qint64 n = 0;
    int stand = 0;
    JournalTime endWall = 0;
    qint64 startMs = 0, endMs = 0;
    // standName and serial are read only to move past them; among the texts only the outcome's
    // name is checked, through testOutcomeFromName.
    if (!c.ch('{') || !c.key("\"stand\":") || !c.integer(stand) || !c.ch(',') || !c.key("\"standName\":") ||
        !c.string(text) || !c.ch(',') || !c.key("\"serial\":") || !c.string(text) || !c.ch(',') ||
        !c.key("\"start\":") || !c.time(gist.wallTime, startMs) || !c.ch(',') || !c.key("\"end\":") ||
        !c.time(endWall, endMs) || !c.ch(',') || !c.key("\"outcome\":") || !c.string(text) ||
        !testOutcomeFromName(text, gist.outcome) || !c.ch(',') || !c.key("\"lastStage\":") ||
        !c.integer(gist.lastStage) || !c.ch(',') || !c.key("\"lastStageText\":") || !c.string(gist.lastStageText) ||
        !c.ch(',') || !c.key("\"stages\":") || !c.ch('['))
        return false;
    // Set only once both times have been read.
    gist.hasStart = true;
    // From the two instants, so a start and end written with different offsets still give the true
    // duration.
    gist.runMs = endMs - startMs;
    // gist may come from an earlier line, so its lists are emptied before they are refilled.
    gist.stages.clear();
    if (!c.ch(']')) {
        do {
            int stage = 0;
            // Each stage is [stage, ms, text, text]; both strings are skipped.
            if (!c.ch('[') || !c.integer(stage) || !c.ch(',') || !c.integer(n, 15) || !c.ch(',') ||
                !c.string(text) || !c.ch(',') || !c.string(text) || !c.ch(']'))
                return false;
            gist.stages.emplace_back(stage, n);
        } while (c.ch(','));
        if (!c.ch(']'))
            return false;
    }
    gist.failed.clear();
    // lamps is read but not kept.
    if (!c.ch(',') || !c.key("\"lamps\":") || !c.string(text) || !c.ch(',') || !c.key("\"failed\":") || !c.ch('['))
        return false;
    if (!c.ch(']')) {
        do {
            if (!c.string(text))
                return false;
            // These views point into line, whose bytes must outlive the gist.
            gist.failed.push_back(text);
        } while (c.ch(','));
        if (!c.ch(']'))
            return false;
    }
    int number = 0;
    // The remaining numbers and program are read only to check the form; the object must close
    // with nothing after it.
    return c.ch(',') && c.key("\"pollsSeen\":") && c.integer(number) && c.ch(',') && c.key("\"pollsMissed\":") &&
           c.integer(number) && c.ch(',') && c.key("\"firmware\":") && c.integer(number) && c.ch(',') &&
           c.key("\"program\":") && c.string(text) && c.ch('}') && c.atEnd();
}

TestRunGist testRunGist(const TestRun& run, std::vector<std::string>& storage)
{
    storage.clear();
    // storage[0] holds the stage text and the failed functions follow from index 1.
    storage.push_back(run.lastStageText.toStdString());
    for (const QString& f : run.failedFunctions)
        storage.push_back(f.toStdString());
    TestRunGist gist;
    gist.hasStart = run.start.isValid();
    if (gist.hasStart) {
        const QDate d = run.start.date();
        const QTime t = run.start.time();
        // The date and time fields as the clock showed them, with the offset not applied;
        // milliseconds are dropped.
        gist.wallTime = journalTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
        // A run with no valid end gets a duration of 0.
        gist.runMs = run.end.isValid() ? run.start.msecsTo(run.end) : 0;
    }
    gist.outcome = run.outcome;
    gist.lastStage = run.lastStage;
    gist.lastStageText = storage[0];
    for (const TestStage& s : run.stages)
        gist.stages.emplace_back(s.stage, s.atMs);
    // Views are taken only after every push_back, because growing storage can move its strings and
    // leave earlier views dangling.
    for (size_t i = 1; i < storage.size(); ++i)
        gist.failed.push_back(storage[i]);
    return gist;
}
