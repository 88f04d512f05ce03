#pragma once
// Production figures from journal rows: counts per hour, shift or day with
// the first-pass yield, the passed boards' current, and the serial numbers
// that need a look. Pure functions over the grid's bytes, so a million lines
// take a fraction of a second and no QString is made per line.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JournalGrid;

// A moment as the journal writes it: seconds from 01.01.1970 00:00 of the
// stand's wall clock (no time zone: the journal has none).
using JournalTime = int64_t;
inline constexpr JournalTime kSecondsPerDay = 86400;

JournalTime journalTimeOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// "dd.MM.yyyy" (any punctuation between the numbers) and "hh:mm:ss"; nothing
// for anything else, so a damaged line is counted as other.
std::optional<JournalTime> parseJournalDateTime(std::string_view date, std::string_view time);
enum class TimeText { Date, Minutes, Seconds };
QString journalTimeText(JournalTime t, TimeText form);
JournalTime nowAsJournalTime();  // the local wall clock

enum class StatsGrouping { Hour, Shift, Day };

// Shift starts in minutes after midnight, ascending; a shift lasts until the
// next start (the last one until the first start of the next day).
using ShiftStarts = std::vector<int>;
ShiftStarts defaultShiftStarts();  // 08:00 and 20:00
// "08:00,20:00" -> {480, 1200}; nothing when a time is not hh:mm.
std::optional<ShiftStarts> parseShiftStarts(const QString& text);
QString shiftStartsText(const ShiftStarts& starts);
// The start of the shift (or hour, or day) that holds t.
JournalTime groupStart(JournalTime t, StatsGrouping grouping, const ShiftStarts& shifts);
JournalTime nextGroupStart(JournalTime start, StatsGrouping grouping, const ShiftStarts& shifts);

// The lines counted: [from, to). Undated lines count only without a bound.
struct StatsPeriod {
    std::optional<JournalTime> from;
    std::optional<JournalTime> to;
    bool bounded() const { return from || to; }
};
StatsPeriod thisShift(JournalTime now, const ShiftStarts& shifts);
StatsPeriod today(JournalTime now);
StatsPeriod dateRange(JournalTime firstDay, JournalTime lastDay);  // whole days, both included
// What an operator writes after --since: "shift", "today", "dd.MM.yyyy" or
// "yyyy-MM-dd", either with " hh:mm"; nothing for anything else.
std::optional<StatsPeriod> parseSince(const QString& text, JournalTime now, const ShiftStarts& shifts);
std::optional<StatsGrouping> parseGrouping(const QString& text);  // hour, shift, day
QString groupingName(StatsGrouping grouping);

struct StatsGroup {
    JournalTime start = 0;
    long long programmed = 0;         // "Программирование" or "Повтор програм." OK
    long long failed = 0;             // "Программирование" with "Ошибка N"
    long long passed = 0;             // "Тестирование" OK
    // Boards finished here: first passed test, or first failed programming of
    // a board that never passes; the first-pass ones went through with no
    // failed programming and no repeated programming before.
    long long boards = 0;
    long long firstPass = 0;
    double firstPassYield() const { return boards ? double(firstPass) / double(boards) : 0.0; }
};

struct CurrentPoint {
    JournalTime when;
    int microamps;
};

struct SerialCount {
    QString serial;
    long long tests = 0;  // passed tests
};

struct CurrentSummary {
    long long count = 0;
    int min = 0;
    int max = 0;
    double median = 0;  // percentiles interpolated between neighbouring values
    double p5 = 0;
    double p95 = 0;
};

struct HistogramBin {
    int from;  // µA, from included, to excluded (the last bin includes max)
    int to;
    long long count;
};

struct ProductionFigures {
    long long lines = 0;              // lines in the period (or all, undated included, without one)
    long long programmed = 0;
    long long reprogrammed = 0;
    long long failedProgramming = 0;
    long long passed = 0;
    long long other = 0;              // damaged, foreign or undated lines
    long long distinctPassed = 0;
    long long boards = 0;
    long long firstPass = 0;
    std::optional<JournalTime> first;
    std::optional<JournalTime> last;
    std::map<QString, long long> failuresByResult;  // "Ошибка 7" -> count
    std::map<QString, long long> passedByStand;
    std::vector<StatsGroup> groups;                 // ascending, only those with lines
    std::vector<CurrentPoint> currents;             // passed tests in journal order
    CurrentSummary current;
    // From the record: currents holds every currentsEvery-th passed board's
    // current (a period's hundreds of thousands would only blacken a chart),
    // and histogram the bins of all of them (histogramBinCount). From a
    // journal: every current, and no bins (makeHistogram over currents).
    long long currentsEvery = 1;
    std::vector<HistogramBin> histogram;
    QStringList neverPassed;                        // programmed or failed, never passed; sorted
    std::vector<SerialCount> testedAgain;           // passed more than once; sorted by serial

    double firstPassYield() const { return boards ? double(firstPass) / double(boards) : 0.0; }
};

struct StatsQuery {
    StatsPeriod period;
    StatsGrouping grouping = StatsGrouping::Hour;
    ShiftStarts shifts = defaultShiftStarts();
};

// The figures of one line each: the grid's rows, or lines of file bytes.
ProductionFigures computeFigures(const JournalGrid& grid, const StatsQuery& query);
ProductionFigures computeFigures(const std::vector<std::string_view>& lines, const StatsQuery& query);
// The same over a journal file read line by line and kept nowhere: the
// figures LoadJournalFile and ComputeFigures would give. Nothing when the
// file cannot be opened (error says why, naming the file).
std::optional<ProductionFigures> computeFileFigures(const std::string& path, const StatsQuery& query,
                                                   QString* error = nullptr);

// Interpolated percentile (0..100) of ascending values; 0 when empty.
double percentile(const std::vector<int>& sorted, double percent);
// Equal bins of whole µA from the smallest to the largest value.
std::vector<HistogramBin> makeHistogram(const std::vector<CurrentPoint>& points, int binCount);
// The bins the statistics window draws for count currents: about two a bin,
// 5 to 20 of them (few boards in many bins read as noise).
int histogramBinCount(long long count);
