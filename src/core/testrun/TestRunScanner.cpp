#include "core/testrun/TestRunScanner.h"

#include <cstring>

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return p_ == end_; }

    bool literal(std::string_view text)
    {
        if (static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }

    bool key(const char* name)
    {
        const size_t n = std::strlen(name);
        if (static_cast<size_t>(end_ - p_) < n + 3 || p_[0] != '"' || std::memcmp(p_ + 1, name, n) != 0 ||
            p_[n + 1] != '"' || p_[n + 2] != ':')
            return false;
        p_ += n + 3;
        return true;
    }

    // A JSON integer without leading zeros, at most maxDigits digits.
    bool integer(qint64& value, int maxDigits)
    {
        const bool negative = p_ != end_ && *p_ == '-';
        const char* q = p_ + (negative ? 1 : 0);
        const char* first = q;
        qint64 v = 0;
        while (q != end_ && *q >= '0' && *q <= '9' && q - first < maxDigits)
            v = v * 10 + (*q++ - '0');
        if (q == first || (q - first > 1 && *first == '0'))
            return false;
        // More digits, a fraction or an exponent: the parser's to decide.
        if (q != end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E'))
            return false;
        value = negative ? -v : v;
        p_ = q;
        return true;
    }

    bool integer(int& value)
    {
        qint64 v = 0;
        if (!integer(v, 9))
            return false;
        value = static_cast<int>(v);
        return true;
    }

    // A string with no escape, no control character and valid UTF-8; its
    // bytes between the quotes.
    bool string(std::string_view& text)
    {
        if (p_ == end_ || *p_ != '"')
            return false;
        const char* q = p_ + 1;
        const char* first = q;
        while (true) {
            // Eight ASCII bytes at a time while there are no quotes among them.
            while (end_ - q >= 8) {
                uint64_t w;
                std::memcpy(&w, q, 8);
                constexpr uint64_t kOnes = 0x0101010101010101ULL;
                constexpr uint64_t kHigh = 0x8080808080808080ULL;
                const uint64_t quote = w ^ (kOnes * '"');
                const uint64_t slash = w ^ (kOnes * '\\');
                // A byte below 0x20, a quote, a backslash or a high bit stops the run.
                if (((w - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes) | w) & kHigh)
                    break;
                q += 8;
            }
            if (q == end_)
                return false;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"')
                break;
            if (c == '\\' || c < 0x20)
                return false;
            if (c < 0x80) {
                ++q;
                continue;
            }
            const int n = utf8Length(q);
            if (n == 0)
                return false;
            q += n;
        }
        text = std::string_view(first, static_cast<size_t>(q - first));
        p_ = q + 1;
        return true;
    }

    // "yyyy-MM-ddTHH:mm:ss.zzz" and "Z" or "+HH:MM": the wall clock's
    // seconds, and the instant in ms since 1970 UTC.
    bool time(JournalTime& wall, qint64& instantMs)
    {
        std::string_view t;
        if (!string(t) || (t.size() != 24 && t.size() != 29))
            return false;
        auto num = [&](size_t at, size_t n, int& out) {
            out = 0;
            for (size_t i = at; i < at + n; ++i) {
                if (t[i] < '0' || t[i] > '9')
                    return false;
                out = out * 10 + (t[i] - '0');
            }
            return true;
        };
        int y, mo, d, h, mi, s, ms;
        if (!num(0, 4, y) || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d) || t[10] != 'T' ||
            !num(11, 2, h) || t[13] != ':' || !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s) || t[19] != '.' ||
            !num(20, 3, ms))
            return false;
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap) || h > 23 || mi > 59 || s > 59)
            return false;
        int offset = 0;
        if (t.size() == 24) {
            if (t[23] != 'Z')
                return false;
        } else {
            int oh, om;
            if ((t[23] != '+' && t[23] != '-') || !num(24, 2, oh) || t[26] != ':' || !num(27, 2, om) || om > 59 ||
                oh * 60 + om > 14 * 60)
                return false;
            offset = (t[23] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        }
        wall = journalTimeOf(y, mo, d, h, mi, s);
        instantMs = (wall - offset) * 1000 + ms;
        return true;
    }

private:
    // The length of a valid UTF-8 sequence of two to four bytes at q, 0 for none.
    int utf8Length(const char* q) const
    {
        const auto b = [&](int i) { return static_cast<unsigned char>(q[i]); };
        const auto cont = [&](int i) { return q + i < end_ && (b(i) & 0xc0) == 0x80; };
        const unsigned c = b(0);
        if (c >= 0xc2 && c <= 0xdf)
            return cont(1) ? 2 : 0;
        if (c >= 0xe0 && c <= 0xef) {
            if (!cont(1) || !cont(2))
                return 0;
            if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) > 0x9f))
                return 0;  // overlong, or a surrogate
            return 3;
        }
        if (c >= 0xf0 && c <= 0xf4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            if ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) > 0x8f))
                return 0;
            return 4;
        }
        return 0;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool scanTestRunLine(std::string_view line, TestRunGist& gist)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    Cursor c(line);
    std::string_view text;
    qint64 n = 0;
    int stand = 0;
    JournalTime endWall = 0;
    qint64 startMs = 0, endMs = 0;
    if (!c.literal("{") || !c.key("stand") || !c.integer(stand) || !c.literal(",") || !c.key("standName") ||
        !c.string(text) || !c.literal(",") || !c.key("serial") || !c.string(text) || !c.literal(",") ||
        !c.key("start") || !c.time(gist.wallTime, startMs) || !c.literal(",") || !c.key("end") ||
        !c.time(endWall, endMs) || !c.literal(",") || !c.key("outcome") || !c.string(text) ||
        !testOutcomeFromName(text, gist.outcome) || !c.literal(",") || !c.key("lastStage") ||
        !c.integer(gist.lastStage) || !c.literal(",") || !c.key("lastStageText") || !c.string(gist.lastStageText) ||
        !c.literal(",") || !c.key("stages") || !c.literal("["))
        return false;
    gist.hasStart = true;
    gist.runMs = endMs - startMs;
    gist.stages.clear();
    if (!c.literal("]")) {
        do {
            int stage = 0;
            if (!c.literal("[") || !c.integer(stage) || !c.literal(",") || !c.integer(n, 15) || !c.literal(",") ||
                !c.string(text) || !c.literal(",") || !c.string(text) || !c.literal("]"))
                return false;
            gist.stages.emplace_back(stage, n);
        } while (c.literal(","));
        if (!c.literal("]"))
            return false;
    }
    gist.failed.clear();
    if (!c.literal(",") || !c.key("lamps") || !c.string(text) || !c.literal(",") || !c.key("failed") || !c.literal("["))
        return false;
    if (!c.literal("]")) {
        do {
            if (!c.string(text))
                return false;
            gist.failed.push_back(text);
        } while (c.literal(","));
        if (!c.literal("]"))
            return false;
    }
    int number = 0;
    return c.literal(",") && c.key("pollsSeen") && c.integer(number) && c.literal(",") && c.key("pollsMissed") &&
           c.integer(number) && c.literal(",") && c.key("firmware") && c.integer(number) && c.literal(",") &&
           c.key("program") && c.string(text) && c.literal("}") && c.atEnd();
}

TestRunGist testRunGist(const TestRun& run, std::vector<std::string>& storage)
{
    storage.clear();
    storage.push_back(run.lastStageText.toStdString());
    for (const QString& f : run.failedFunctions)
        storage.push_back(f.toStdString());
    TestRunGist gist;
    gist.hasStart = run.start.isValid();
    if (gist.hasStart) {
        const QDate d = run.start.date();
        const QTime t = run.start.time();
        gist.wallTime = journalTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
        gist.runMs = run.end.isValid() ? run.start.msecsTo(run.end) : 0;
    }
    gist.outcome = run.outcome;
    gist.lastStage = run.lastStage;
    gist.lastStageText = storage[0];
    for (const TestStage& s : run.stages)
        gist.stages.emplace_back(s.stage, s.atMs);
    for (size_t i = 1; i < storage.size(); ++i)
        gist.failed.push_back(storage[i]);
    return gist;
}
