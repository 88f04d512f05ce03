// `stendzorva-cli journal find` and `journal stats` as whole processes
// against the tools an operator would reach for on the same file: GNU
// `grep -F -c` for the same serial, and `awk -F';'` counting the action and
// result pairs. A generated journal of 1,000,000 lines (a few months of one
// stand); every run starts each program once, in turn, so the ratios compare
// programs that ran under the same load. Wall time of the process (fork and
// exec included) and its peak RSS; best and median.
//
//   cli_journal_bench [LINES] [RUNS] [--cli PATH] [--keep FILE]
//   (--keep: the journal is written to FILE and left there, for a profiler)
#include "BenchSupport.h"
#include "core/platform/Cp1251.h"
#include "core/stats/ProductionStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kFindGoal = 2.0;   // find / grep, at most
constexpr double kStatsGoal = 0.5;  // stats / awk, at most

using Clock = std::chrono::steady_clock;

using bench::bestAndMedian;
using bench::Figures;
using bench::ProcessRun;

long countLines(const std::string& text)
{
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<bench::CliBench> args = bench::cliBenchArgs(argc, argv);
    if (!args)
        return 2;
    const std::string& cli = args->cli;
    const std::string& keep = args->keep;
    const long lines = args->count;
    const int runs = args->repeats;
    QTemporaryDir tmp;
    const std::string file = keep.empty() ? tmp.filePath(QStringLiteral("StendZorva.log")).toStdString() : keep;
    if (!tmp.isValid() || bench::writeProductionJournal(lines, file) != lines) {
        std::fprintf(stderr, "cannot write the journal\n");
        return 2;
    }
    // The settings the program would read: an empty data folder of its own,
    // so the figures do not depend on the machine's.
    const std::string dataDir = tmp.filePath(QStringLiteral("data")).toStdString();
    QDir().mkpath(QString::fromStdString(dataDir));
    // A board of the middle of the file: its programming and test lines.
    const long board = lines / 3 / 2;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%02ld-%05ld", 24 + board / 100000 % 76, board % 100000);
    std::printf("journal: %ld lines, %lld bytes; %d runs; serial %s; %s\n", lines,
                static_cast<long long>(QFileInfo(QString::fromStdString(file)).size()), runs, serial, cli.c_str());

    const std::vector<std::string> find{cli, "--data-dir", dataDir, "-q", "journal", "find", serial, file};
    const std::vector<std::string> grep{"grep", "-F", "-c", serial, file};
    const std::vector<std::string> stats{cli, "--data-dir", dataDir, "journal", "stats", file};
    const std::vector<std::string> awk{"awk", "-F;", "{ n[$4 FS $6]++ } END { for (k in n) print n[k], k }", file};

    std::vector<double> findS, grepS, statsS, awkS, findRatio, statsRatio, findRss, grepRss, statsRss, awkRss;
    std::vector<double> findCpu, statsCpu;  // CPU time ratios: what the load of other programs changes least
    for (int i = 0; i < runs; ++i) {
        const ProcessRun f = bench::runProcess(find), g = bench::runProcess(grep), s = bench::runProcess(stats),
                         a = bench::runProcess(awk);
        if (!f.ran || !g.ran || !s.ran || !a.ran || f.status != 0 || g.status != 0 || s.status != 0 || a.status != 0) {
            std::fprintf(stderr, "a program failed (find %d, grep %d, stats %d, awk %d)\n", f.status, g.status,
                         s.status, a.status);
            return 2;
        }
        // Both must have found the same lines, or the race is not the same.
        if (countLines(f.output) != std::atol(g.output.c_str())) {
            std::fprintf(stderr, "find printed %ld rows, grep counted %s", countLines(f.output), g.output.c_str());
            return 2;
        }
        if (i == 0)
            std::printf("find and grep: %ld lines; stats printed %ld lines, awk %ld pairs\n", countLines(f.output),
                        countLines(s.output), countLines(a.output));
        findS.push_back(f.seconds);
        grepS.push_back(g.seconds);
        statsS.push_back(s.seconds);
        awkS.push_back(a.seconds);
        findRatio.push_back(f.seconds / g.seconds);
        statsRatio.push_back(s.seconds / a.seconds);
        findCpu.push_back(f.cpuSeconds / std::max(g.cpuSeconds, 1e-3));
        statsCpu.push_back(s.cpuSeconds / std::max(a.cpuSeconds, 1e-3));
        findRss.push_back(f.peakMiB);
        grepRss.push_back(g.peakMiB);
        statsRss.push_back(s.peakMiB);
        awkRss.push_back(a.peakMiB);
    }
    auto line = [](const char* what, const std::vector<double>& seconds, const std::vector<double>& rss) {
        const Figures t = bestAndMedian(seconds), m = bestAndMedian(rss);
        std::printf("%-22s best %.3f s, median %.3f s; peak RSS best %.1f MiB, median %.1f MiB\n", what, t.best,
                    t.median, m.best, m.median);
    };
    line("journal find:", findS, findRss);
    line("grep -F -c:", grepS, grepRss);
    line("journal stats:", statsS, statsRss);
    line("awk -F';' pairs:", awkS, awkRss);
    const Figures fr = bestAndMedian(findRatio), sr = bestAndMedian(statsRatio), fc = bestAndMedian(findCpu), sc = bestAndMedian(statsCpu);
    std::printf("CPU time ratios:         find / grep best %.2f, median %.2f; stats / awk best %.2f, median %.2f\n",
                fc.best, fc.median, sc.best, sc.median);
    std::printf("find / grep (same run):  best %.2f, median %.2f (goal <= %.1f) %s\n", fr.best, fr.median, kFindGoal,
                fr.median <= kFindGoal ? "PASS" : "FAIL");
    std::printf("stats / awk (same run):  best %.2f, median %.2f (goal <= %.1f) %s\n", sr.best, sr.median, kStatsGoal,
                sr.median <= kStatsGoal ? "PASS" : "FAIL");
    return fr.median <= kFindGoal && sr.median <= kStatsGoal ? 0 : 1;
}
