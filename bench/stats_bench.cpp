// Production figures over a generated journal of 1,000,000 lines (a few
// months of one stand): reading the file into the rows and computing every
// figure the statistics window and `journal stats` show, and the figures
// alone over rows already held (what the window does as entries arrive).
// Several runs, best and median, against the goal of one second.
//
//   stats_bench [LINES] [RUNS]
#include "BenchSupport.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"
#include "core/stats/ProductionStats.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kGoalSeconds = 1.0;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* what, std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    const double best = seconds.front();
    const double median = seconds[seconds.size() / 2];
    std::printf("%-28s best %.3f s, median %.3f s; best/goal %.2f, median/goal %.2f %s\n", what, best, median,
                best / kGoalSeconds, median / kGoalSeconds, median < kGoalSeconds ? "(under the goal)" : "(OVER THE GOAL)");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("StendZorva.log")).toStdString();
    if (!dir.isValid() || bench::writeProductionJournal(lines, path) != lines) {
        std::fprintf(stderr, "cannot write the journal\n");
        return 1;
    }
    std::printf("journal: %ld lines, %d runs each, goal %.1f s\n", lines, runs, kGoalSeconds);

    std::vector<double> loadAndCompute, compute;
    long long passed = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        JournalGrid grid;
        QString error;
        if (!loadJournalFile(path, grid, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        StatsQuery query;
        query.grouping = StatsGrouping::Shift;
        ProductionFigures f = computeFigures(grid, query);
        loadAndCompute.push_back(Since(start));
        const auto again = Clock::now();
        query.grouping = StatsGrouping::Hour;
        f = computeFigures(grid, query);
        compute.push_back(Since(again));
        passed = f.passed;
        if (f.lines != lines || f.other != 0) {
            std::fprintf(stderr, "wrong figures: %lld lines, %lld other\n", f.lines, f.other);
            return 1;
        }
    }
    std::printf("passed tests counted: %lld\n", passed);
    Report("file -> rows -> figures:", loadAndCompute);
    Report("figures over held rows:", compute);
    return 0;
}
