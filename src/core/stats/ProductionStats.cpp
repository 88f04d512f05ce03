#include "core/stats/ProductionStats.h"

#include "core/journal/JournalGrid.h"
#include "core/platform/Cp1251.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// Days from 01.01.1970 of a civil date (proleptic Gregorian), without tables.
int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
int Two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }
bool Separator(char c) { return !Digit(c) && static_cast<unsigned char>(c) > ' '; }

enum class Kind { Programmed, Reprogrammed, Failed, Passed, Other };

// The texts the stand's program writes, in the file's bytes.
struct Words {
    std::string programming = ToCp1251(QStringLiteral("Программирование"));
    std::string reprogramming = ToCp1251(QStringLiteral("Повтор програм."));
    std::string testing = ToCp1251(QStringLiteral("Тестирование"));
    std::string error = ToCp1251(QStringLiteral("Ошибка"));
};

struct Fields {
    std::string_view f[7];
    int count = 0;
};

// As the journal's reader: fields end at ";", the line at CR, LF or its end.
// One pass over the bytes: a line is short, so a call per field costs more
// than the bytes.
Fields Split(std::string_view line)
{
    Fields out;
    const char* p = line.data();
    const char* end = p + line.size();
    const char* field = p;
    for (; p != end && out.count < 7; ++p) {
        const char c = *p;
        if (c == ';') {
            out.f[out.count++] = std::string_view(field, static_cast<size_t>(p - field));
            field = p + 1;
        } else if (c == '\r' || c == '\n') {
            break;
        }
    }
    return out;
}

std::optional<int> Microamps(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!Digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct SerialState {
    long long passes = 0;
    bool reworked = false;   // failed or repeated programming before the first pass
    bool programmed = false;
    bool failed = false;
    JournalTime failedGroup = 0;  // group of the first failed programming
};

class Counter {
public:
    // About three lines a board: room for the serials saves rehashing.
    Counter(const StatsQuery& query, size_t lines) : query_(query) { serials_.reserve(lines / 3 + 16); }

    void Add(std::string_view line)
    {
        const Fields fields = Split(line);
        std::optional<JournalTime> when;
        if (fields.count >= 2)
            when = When(fields.f[0], fields.f[1]);
        if (when) {
            if ((query_.period.from && *when < *query_.period.from) || (query_.period.to && *when >= *query_.period.to))
                return;
        } else if (query_.period.Bounded()) {
            return;
        }
        ++f_.lines;
        const Kind kind = when && fields.count >= 6 ? KindOf(fields.f[3], fields.f[5]) : Kind::Other;
        if (kind == Kind::Other) {
            ++f_.other;
            return;
        }
        if (!f_.first || *when < *f_.first)
            f_.first = when;
        if (!f_.last || *when > *f_.last)
            f_.last = when;
        StatsGroup& group = GroupOf(*when);
        SerialState unnamed;  // a line without a serial counts, but names no board
        SerialState& serial = fields.f[2].empty() ? unnamed : serials_[fields.f[2]];
        switch (kind) {
        case Kind::Programmed:
        case Kind::Reprogrammed:
            (kind == Kind::Programmed ? f_.programmed : f_.reprogrammed) += 1;
            ++group.programmed;
            if (serial.passes == 0 && (serial.programmed || kind == Kind::Reprogrammed))
                serial.reworked = true;
            serial.programmed = true;
            break;
        case Kind::Failed:
            ++f_.failedProgramming;
            ++group.failed;
            ++failures_[fields.f[5]];
            if (serial.passes == 0)
                serial.reworked = true;
            if (!serial.failed)
                serial.failedGroup = group.start;
            serial.failed = true;
            break;
        case Kind::Passed:
            ++f_.passed;
            ++group.passed;
            ++stands_[fields.f[6]];
            if (++serial.passes == 1) {
                ++group.boards;
                if (!serial.reworked)
                    ++group.firstPass;
            }
            if (auto ua = Microamps(fields.f[4]))
                f_.currents.push_back({*when, *ua});
            break;
        case Kind::Other:
            break;
        }
    }

    ProductionFigures Finish()
    {
        std::vector<std::pair<std::string_view, long long>> again;
        std::vector<std::string_view> never;
        for (const auto& [serial, s] : serials_) {
            if (s.passes > 0)
                ++f_.distinctPassed;
            if (s.passes > 1)
                again.emplace_back(serial, s.passes);
            if (s.passes == 0) {
                never.push_back(serial);
                if (s.failed)
                    ++groups_[s.failedGroup].boards;  // a board that failed and never came through
            }
        }
        std::sort(again.begin(), again.end());
        std::sort(never.begin(), never.end());
        for (const auto& [serial, n] : again)
            f_.testedAgain.push_back({FromCp1251(std::string(serial)), n});
        for (std::string_view serial : never)
            f_.neverPassed.push_back(FromCp1251(std::string(serial)));
        for (const auto& [text, n] : failures_)
            f_.failuresByResult[FromCp1251(std::string(text))] += n;
        for (const auto& [text, n] : stands_)
            f_.passedByStand[FromCp1251(std::string(text))] += n;
        for (auto& [start, group] : groups_) {
            f_.boards += group.boards;
            f_.firstPass += group.firstPass;
            f_.groups.push_back(group);
        }
        std::vector<int> values;
        values.reserve(f_.currents.size());
        for (const CurrentPoint& p : f_.currents)
            values.push_back(p.microamps);
        std::sort(values.begin(), values.end());
        CurrentSummary& c = f_.current;
        c.count = static_cast<long long>(values.size());
        if (!values.empty()) {
            c.min = values.front();
            c.max = values.back();
            c.median = Percentile(values, 50);
            c.p5 = Percentile(values, 5);
            c.p95 = Percentile(values, 95);
        }
        return std::move(f_);
    }

private:
    Kind KindOf(std::string_view action, std::string_view result) const
    {
        const bool ok = result == "OK";
        if (action == words_.programming) {
            if (ok)
                return Kind::Programmed;
            if (result.substr(0, words_.error.size()) == words_.error)
                return Kind::Failed;
            return Kind::Other;
        }
        if (action == words_.reprogramming && ok)
            return Kind::Reprogrammed;
        if (action == words_.testing && ok)
            return Kind::Passed;
        return Kind::Other;
    }

    // Lines of one day follow each other: the day is worked out once.
    std::optional<JournalTime> When(std::string_view date, std::string_view time)
    {
        if (date.size() != 10 || time.size() != 8)
            return std::nullopt;
        if (!std::equal(date.begin(), date.end(), lastDate_)) {
            lastDay_ = ParseJournalDateTime(date, "00:00:00");
            std::copy(date.begin(), date.end(), lastDate_);
        }
        if (!lastDay_)
            return std::nullopt;
        const char* t = time.data();
        for (int i : {0, 1, 3, 4, 6, 7})
            if (!Digit(t[i]))
                return std::nullopt;
        const int hour = Two(t), minute = Two(t + 3), second = Two(t + 6);
        if (!Separator(t[2]) || t[5] != t[2] || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        return *lastDay_ + hour * 3600 + minute * 60 + second;
    }

    // A journal runs forward in time, so the group of the last line is
    // nearly always the group of the next.
    StatsGroup& GroupOf(JournalTime when)
    {
        if (!current_ || when < currentStart_ || when >= currentEnd_) {
            currentStart_ = GroupStart(when, query_.grouping, query_.shifts);
            currentEnd_ = NextGroupStart(currentStart_, query_.grouping, query_.shifts);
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
    std::unordered_map<std::string_view, SerialState> serials_;
    std::map<std::string_view, long long> failures_;
    std::map<std::string_view, long long> stands_;
};

}  // namespace

JournalTime JournalTimeOf(int year, int month, int day, int hour, int minute, int second)
{
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::optional<JournalTime> ParseJournalDateTime(std::string_view date, std::string_view time)
{
    if (date.size() != 10 || time.size() != 8)
        return std::nullopt;
    const char* d = date.data();
    const char* t = time.data();
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!Digit(d[i]))
            return std::nullopt;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!Digit(t[i]))
            return std::nullopt;
    if (!Separator(d[2]) || d[5] != d[2] || !Separator(t[2]) || t[5] != t[2])
        return std::nullopt;
    const int day = Two(d), month = Two(d + 3), year = Two(d + 6) * 100 + Two(d + 8);
    const int hour = Two(t), minute = Two(t + 3), second = Two(t + 6);
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return JournalTimeOf(year, month, day, hour, minute, second);
}

QString JournalTimeText(JournalTime t, TimeText form)
{
    const int64_t days = FloorDiv(t, kSecondsPerDay);
    const int64_t secs = t - days * kSecondsPerDay;
    const QDate date = QDate::fromJulianDay(days + 2440588);
    QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
    auto two = [](int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (form != TimeText::Date)
        text += QLatin1Char(' ') + two(secs / 3600) + QLatin1Char(':') + two(secs / 60 % 60);
    if (form == TimeText::Seconds)
        text += QLatin1Char(':') + two(secs % 60);
    return text;
}

JournalTime NowAsJournalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return JournalTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::optional<StatsPeriod> ParseSince(const QString& text, JournalTime now, const ShiftStarts& shifts)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("shift"))
        return StatsPeriod{ThisShift(now, shifts).from, {}};
    if (t == QLatin1String("today"))
        return StatsPeriod{Today(now).from, {}};
    for (const char* format : {"dd.MM.yyyy", "yyyy-MM-dd", "dd.MM.yyyy hh:mm", "yyyy-MM-dd hh:mm"}) {
        const QDateTime when = QDateTime::fromString(t, QLatin1String(format));
        if (when.isValid()) {
            const QDate d = when.date();
            return StatsPeriod{JournalTimeOf(d.year(), d.month(), d.day(), when.time().hour(), when.time().minute()), {}};
        }
    }
    return std::nullopt;
}

std::optional<StatsGrouping> ParseGrouping(const QString& text)
{
    for (StatsGrouping g : {StatsGrouping::Hour, StatsGrouping::Shift, StatsGrouping::Day})
        if (text == GroupingName(g))
            return g;
    return std::nullopt;
}

QString GroupingName(StatsGrouping grouping)
{
    switch (grouping) {
    case StatsGrouping::Hour:
        return QStringLiteral("hour");
    case StatsGrouping::Shift:
        return QStringLiteral("shift");
    case StatsGrouping::Day:
        break;
    }
    return QStringLiteral("day");
}

ShiftStarts DefaultShiftStarts()
{
    return {8 * 60, 20 * 60};
}

std::optional<ShiftStarts> ParseShiftStarts(const QString& text)
{
    ShiftStarts out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        const QTime time = QTime::fromString(t, t.size() == 4 ? QStringLiteral("h:mm") : QStringLiteral("hh:mm"));
        if (!time.isValid())
            return std::nullopt;
        out.push_back(time.hour() * 60 + time.minute());
    }
    if (out.empty())
        return std::nullopt;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QString ShiftStartsText(const ShiftStarts& starts)
{
    QStringList parts;
    for (int m : starts)
        parts << QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
    return parts.join(QLatin1Char(','));
}

JournalTime GroupStart(JournalTime t, StatsGrouping grouping, const ShiftStarts& shifts)
{
    const JournalTime day = FloorDiv(t, kSecondsPerDay) * kSecondsPerDay;
    if (grouping == StatsGrouping::Hour)
        return FloorDiv(t, 3600) * 3600;
    if (grouping == StatsGrouping::Day || shifts.empty())
        return day;
    const int minute = static_cast<int>((t - day) / 60);
    auto it = std::upper_bound(shifts.begin(), shifts.end(), minute);
    if (it == shifts.begin())  // before the first start: the last shift of the day before
        return day - kSecondsPerDay + shifts.back() * 60;
    return day + *(it - 1) * 60;
}

JournalTime NextGroupStart(JournalTime start, StatsGrouping grouping, const ShiftStarts& shifts)
{
    if (grouping == StatsGrouping::Hour)
        return start + 3600;
    const JournalTime day = FloorDiv(start, kSecondsPerDay) * kSecondsPerDay;
    if (grouping == StatsGrouping::Day || shifts.empty())
        return day + kSecondsPerDay;
    const int minute = static_cast<int>((start - day) / 60);
    auto it = std::upper_bound(shifts.begin(), shifts.end(), minute);
    if (it == shifts.end())
        return day + kSecondsPerDay + shifts.front() * 60;
    return day + *it * 60;
}

StatsPeriod ThisShift(JournalTime now, const ShiftStarts& shifts)
{
    const JournalTime start = GroupStart(now, StatsGrouping::Shift, shifts);
    return {start, NextGroupStart(start, StatsGrouping::Shift, shifts)};
}

StatsPeriod Today(JournalTime now)
{
    const JournalTime start = GroupStart(now, StatsGrouping::Day, {});
    return {start, start + kSecondsPerDay};
}

StatsPeriod DateRange(JournalTime firstDay, JournalTime lastDay)
{
    return {GroupStart(firstDay, StatsGrouping::Day, {}), GroupStart(lastDay, StatsGrouping::Day, {}) + kSecondsPerDay};
}

ProductionFigures ComputeFigures(const JournalGrid& grid, const StatsQuery& query)
{
    const int entries = grid.EntryCount();
    Counter counter(query, static_cast<size_t>(entries));
    for (int row = 1; row <= entries; ++row)
        counter.Add(grid.LineBytes(row));
    return counter.Finish();
}

ProductionFigures ComputeFigures(const std::vector<std::string_view>& lines, const StatsQuery& query)
{
    Counter counter(query, lines.size());
    for (std::string_view line : lines)
        counter.Add(line);
    return counter.Finish();
}

double Percentile(const std::vector<int>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    const double h = (static_cast<double>(sorted.size()) - 1) * std::clamp(percent, 0.0, 100.0) / 100.0;
    const size_t lo = static_cast<size_t>(std::floor(h));
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

std::vector<HistogramBin> MakeHistogram(const std::vector<CurrentPoint>& points, int binCount)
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
    const int width = static_cast<int>(std::max<long long>(1, (span + binCount - 1) / binCount));
    const int count = static_cast<int>((span + width - 1) / width);
    for (int i = 0; i < count; ++i)
        bins.push_back({lo + i * width, lo + (i + 1) * width, 0});
    for (const CurrentPoint& p : points)
        ++bins[static_cast<size_t>((p.microamps - lo) / width)].count;
    return bins;
}
