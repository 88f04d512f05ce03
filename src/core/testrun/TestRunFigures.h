#pragma once
// Why boards fail and where the test's time goes, over the runs of a period:
// the outcomes, the failed runs by the last stage they reached and by the
// functions they did not pass (each a Pareto: most first, with the
// cumulative share), and the passed runs' stage durations (median and 90th
// percentile). The same figures whether the runs come from this stand's
// tests file or from the record.
#include "core/stats/ProductionStats.h"
#include "core/testrun/TestRun.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One bar of a Pareto. share and cumulative are fractions of the failed
// runs. By stage a run is in one bar, so the shares add up to 1; by
// function a run lists every function it did not pass, so the shares may
// add up past 1, and cumulative is the share of failed runs listing any of
// the functions up to this one (never past 1).
struct ParetoBar {
    int stage = -1;  // by stage; -1 by function
    QString name;    // the stage's text, or the function's caption
    long long count = 0;
    double share = 0;
    double cumulative = 0;

    bool operator==(const ParetoBar&) const = default;
};

// A stage's duration over the passed runs that saw it, in ms. Percentiles
// are nearest-rank: the smallest value with at least that share of values
// at or below it (PostgreSQL's percentile_disc).
struct StageTime {
    int stage = 0;
    QString text;
    long long runs = 0;
    qint64 medianMs = 0;
    qint64 p90Ms = 0;

    bool operator==(const StageTime&) const = default;
};

struct TestRunFigures {
    long long passed = 0;
    long long notPassed = 0;
    long long interrupted = 0;  // no verdict: never a failure
    long long badLines = 0;     // lines that are no run, skipped
    std::optional<JournalTime> first;  // the earliest and latest start counted
    std::optional<JournalTime> last;
    std::vector<ParetoBar> byStage;     // not passed runs by last stage, most first
    std::vector<ParetoBar> byFunction;  // not passed runs by function not passed, most first
    long long failedWithoutFunction = 0;  // not passed with no function red
    std::vector<StageTime> stageTimes;  // ascending by stage

    long long runs() const { return passed + notPassed + interrupted; }
};

// A run's start as the stand's clock showed it (the offset written with it
// is not applied): the time the period is compared with.
JournalTime testRunWallTime(const QDateTime& start);

// The figures of runs started in period (by the stand's clock). A run with
// no valid start counts only without a bound.
TestRunFigures testRunFigures(const std::vector<TestRun>& runs, const StatsPeriod& period);
// The same over a tests file's bytes, one run a line; a line that is no run
// is counted in badLines.
TestRunFigures testRunFigures(std::string_view bytes, const StatsPeriod& period);
// How a file is read: parts on threads, each by pread() in blocks.
struct TestRunReading {
    int threads = 0;  // 0: one per core, fewer for a small file
    size_t blockBytes = size_t(4) << 20;
};
// The same over a tests file, read in parts on threads. Nothing when the
// file cannot be opened or read (error says why, naming the file). A file
// cut short while it is read ends where it ends.
std::optional<TestRunFigures> readTestRunFigures(const std::string& path, const StatsPeriod& period,
                                                 QString* error = nullptr, TestRunReading reading = {});

// The failed runs by function not passed, most first (then by caption),
// from each set of functions left red and how many failed runs left exactly
// it; failed is the shares' whole. One reckoning for the file and the record.
struct FunctionSet {
    QStringList functions;  // each once
    long long runs = 0;
};
std::vector<ParetoBar> functionPareto(const std::vector<FunctionSet>& sets, long long failed);

// Nearest-rank percentile (0 < fraction <= 1) of ascending values; 0 when
// there are none.
qint64 nearestRank(const std::vector<qint64>& sorted, double fraction);
