/*
 * Byte-level helpers for journal files in Windows-1251: finding where a line ends, splitting a
 * line into ';'-ended fields, decoding to UTF-16 or UTF-8, and lower-case folding. Each decode and
 * fold is a lookup in one set of 256-entry tables that is built once, on first use, from
 * fromCp1251. journalLineLength tells a reader how many bytes one line takes, and journalFieldsOf
 * then gives the field bounds within those bytes.
 */
#include "core/journal/JournalBytes.h"

#include "core/platform/Cp1251.h"

#include <QChar>
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Tables {
    std::array<char16_t, 256> unicode{};
    std::array<std::string, 256> utf8;
    std::array<unsigned char, 256> fold{};

    Tables()
    {
        for (int b = 0; b < 256; ++b) {
            const QString text = fromCp1251(std::string(1, static_cast<char>(b)));
            // A byte that fromCp1251 gives no text for decodes as '?'; its UTF-8 form is that
            // character's UTF-8 text.
            unicode[b] = text.isEmpty() ? u'?' : text[0].unicode();
            utf8[b] = QString(QChar(unicode[b])).toStdString();
        }
        // A byte whose letter has a lower case that Windows-1251 holds too.
        for (int b = 0; b < 256; ++b) {
            fold[b] = static_cast<unsigned char>(b);
            const char16_t lower = QChar(unicode[b]).toLower().unicode();
            if (lower == unicode[b])
                continue;
            for (int other = 0; other < 256; ++other)
                if (unicode[other] == lower) {
                    fold[b] = static_cast<unsigned char>(other);
                    break;
                }
        }
    }
};

const Tables& cp1251Tables()
{
    // A function-local static is built on the first call only, and C++ makes that first build
    // happen once even across threads.
    static const Tables tables;
    return tables;
}

}  // namespace

namespace {

// The first CR or LF of the bytes, or null: sixteen bytes at a time where the
// processor can, as a line is short and a library call per byte kind costs
// more than the bytes.
const char* firstLineEnd(const char* data, size_t size)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Bit k of the mask is set when byte k is CR or LF, and the lowest set bit gives the first
        // such byte.
        const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (ends)
            return data + i + __builtin_ctz(static_cast<unsigned>(ends));
    }
#endif
    // The last bytes, or every byte without SSE2, are checked one at a time.
    for (; i < size; ++i)
        if (data[i] == '\r' || data[i] == '\n')
            return data + i;
    return nullptr;
}

}  // namespace

// Returns the line's length with up to two end bytes, or 0 when more bytes are needed. "ab\r\nX"
// gives 4. "ab\rX" gives 3. "ab\r" gives 0 unless atEnd, since an LF may follow. A line with no
// end within kJournalMaxLineBytes is cut at that limit.
size_t journalLineLength(const char* data, size_t size, bool atEnd)
{
    const size_t limit = std::min(size, kJournalMaxLineBytes);
    const char* first = firstLineEnd(data, limit);
    size_t j = limit;
    int ends = 0;
    if (first) {
        ends = 1;
        for (j = static_cast<size_t>(first - data) + 1; j < limit; ++j) {
            const bool lineEnd = data[j] == '\r' || data[j] == '\n';
            if (!lineEnd || ends == 2)
                return j;
            ++ends;
        }
    }
    // Two line-end bytes end a line whatever follows.
    if (j == kJournalMaxLineBytes || atEnd || ends == 2)
        return j;
    return 0;
}

// Counts only fields closed by ';' and stores each one's start and end with the ';' left out.
// "a;b;c" gives 2 because "c" has no ';'. NUL or CR ends the scan, and so does filling bounds.
int journalFieldsOf(std::string_view line, JournalFieldBounds& bounds)
{
    int taken = 0;
    size_t start = 0;
    const size_t n = line.size();
    while (taken < static_cast<int>(bounds.size())) {
        size_t p = start;
        while (p < n && line[p] != '\0' && line[p] != '\r' && line[p] != ';')
            ++p;
        if (p >= n || line[p] != ';')
            break;
        bounds[taken++] = {start, p};
        start = p + 1;
    }
    return taken;
}

QString decodeCp1251(std::string_view bytes)
{
    const auto& table = cp1251Tables().unicode;
    // Each byte becomes exactly one UTF-16 unit, so the text is sized to the byte count and filled
    // in place.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = table[static_cast<unsigned char>(bytes[i])];
    return text;
}

void appendCp1251AsUtf8(std::string& out, std::string_view bytes)
{
    const auto& table = cp1251Tables().utf8;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        // ASCII bytes are copied as they are; every other byte is replaced by its UTF-8 text from
        // the table.
        if (b < 0x80)
            out += c;
        else
            out += table[b];
    }
}

unsigned char foldCp1251(unsigned char byte)
{
    return cp1251Tables().fold[byte];
}

// The whole table, for callers that fold many bytes without a call for each one.
const std::array<unsigned char, 256>& cp1251FoldTable()
{
    return cp1251Tables().fold;
}
