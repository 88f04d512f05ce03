// The journal at scale: loading a generated journal of a year (1,000,000
// lines by default) into the compact rows against reading the same file's
// bytes and counting its lines, and searching one serial number in it. Each
// measured step runs in a child process of its own, so its wall time and
// peak memory are its own; several runs, best and median.
//
//   journal_bench [LINES] [RUNS]
//   journal_bench child raw|load|base FILE   (one measured step; prints its figures)
#include "BenchSupport.h"
#include "core/journal/JournalLoader.h"
#include "core/journal/JournalSearch.h"
#include "core/platform/Cp1251.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The load goal is checked against the median of each run's load/raw ratio: for example, a raw
// read of 0.20 s and a load of 0.90 s give 4.5, which passes.
constexpr double kLoadGoal = 5.0;        // load wall time / raw read, at most
// Measured as resident growth during the load, minus the file's size, divided by the rows loaded.
constexpr double kBytesPerRowGoal = 32;  // heap beyond the file's bytes, at most
constexpr double kSearchGoal = 0.1;      // seconds

using Clock = std::chrono::steady_clock;

// Wall seconds as a double since start, on the monotonic clock.
double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines as a stand writes them: about three per board.
bool WriteJournal(int lines, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    // The words are converted once, before the loop, so each written line carries the single-byte
    // encoding the loader is given.
    const std::string testing = toCp1251(QStringLiteral("Тестирование"));
    const std::string programming = toCp1251(QStringLiteral("Программирование"));
    const std::string error = toCp1251(QStringLiteral("Ошибка 2"));
    char line[256];
    // The loop stops at the first failed write, and the stream's state becomes the result.
    for (int i = 0; i < lines && out; ++i) {
        // Three consecutive lines share one board, so they share its serial and date. For example,
        // i = 7 gives board 2 and the line "01.01.2024;00:00:07;24-00002;" followed by the testing
        // word, 1107, OK and 3; every 97th line ends in the error word instead.
        const int board = i / 3;
        const int n = std::snprintf(line, sizeof line, "%02d.%02d.2024;%02d:%02d:%02d;24-%05d;%s;%d;%s;3;\r\n",
                                    1 + board / 12000 % 28, 1 + board / 336000 % 12, board / 3600 % 24,
                                    board / 60 % 60, i % 60, board % 100000,
                                    i % 3 == 0 ? programming.c_str() : testing.c_str(), 1100 + i % 400,
                                    i % 97 == 0 ? error.c_str() : "OK");
        out.write(line, n);
    }
    return static_cast<bool>(out);
}

using bench::ProcessRun;

// The children run this same executable, found by resolving the /proc/self/exe link.
std::string Self()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
}

// Reads the number right after the first occurrence of key in a child's output, or returns -1 when
// the key is missing.
double Value(const std::string& output, const char* key)
{
    const auto at = output.find(key);
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + std::strlen(key));
}

using Stats = bench::Figures;

// Memory the process holds: the rows' blocks are mappings of their own, so
// the resident set, not malloc's count, is what they cost.
size_t HeapInUse()
{
    // The second field of statm is resident pages, turned into bytes here. If the file is
    // unreadable or short, the result is 0.
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs one measured step in its own process and prints key=value figures for the parent to parse
// with Value. "base" does no work, so its peak memory is the process's floor. An unknown step
// returns 2.
int Child(const std::string& what, const std::string& file)
{
    if (what == "base") {
        std::printf("seconds=0\n");
        return 0;
    }
    if (what == "raw") {
        // The floor: the file's bytes read and their lines counted.
        const auto start = Clock::now();
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0)
            return 1;
        // The file is read in 4 MiB chunks; memchr counts the '\n' bytes only within the got bytes
        // of each chunk.
        std::vector<char> buffer(4u << 20);
        long lines = 0;
        ssize_t got;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0)
            for (const char* p = buffer.data(); (p = static_cast<const char*>(
                                                     std::memchr(p, '\n', buffer.data() + got - p))) != nullptr;
                 ++p)
                ++lines;
        close(fd);
        std::printf("seconds=%.6f lines=%ld\n", Since(start), lines);
        return 0;
    }
    if (what == "load") {
        // The growth taken around the load includes the file's bytes held in memory; the parent
        // subtracts the file size later.
        const size_t heapBefore = HeapInUse();
        const auto start = Clock::now();
        JournalGrid grid;
        if (!loadJournalFile(file, grid))
            return 1;
        const double seconds = Since(start);
        const size_t heap = HeapInUse() - heapBefore;
        // One serial of the middle of the year: its programming and test lines.
        const QString serial = grid.cell(grid.entryCount() / 2, 3);
        std::vector<double> searches;
        size_t found = 0;
        // Five timed searches for the same serial; found keeps the last count.
        for (int i = 0; i < 5; ++i) {
            const auto s = Clock::now();
            found = findJournalRows(grid, serial).size();
            searches.push_back(Since(s));
        }
        const Stats search = bench::bestAndMedian(searches);
        std::printf("seconds=%.6f rows=%d heap=%zu held=%zu search_best=%.6f search_median=%.6f found=%zu\n", seconds,
                    grid.entryCount(), heap, grid.heapBytes(), search.best, search.median, found);
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The application object exists before the child dispatch, so child and parent run with the
    // same Qt setup.
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "child")
        return Child(argv[2], argv[3]);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // At least one run, even for 0 or a negative argument.
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    QTemporaryDir tmp;
    const std::string file = tmp.filePath(QStringLiteral("StendZorva.log")).toStdString();
    if (!tmp.isValid() || !WriteJournal(lines, file)) {
        std::fprintf(stderr, "cannot write the journal\n");
        return 2;
    }
    const double fileBytes = static_cast<double>(QFileInfo(QString::fromStdString(file)).size());
    std::printf("journal: %d lines, %.0f bytes (%.1f a line), %d runs each\n", lines, fileBytes, fileBytes / lines,
                runs);

    std::vector<double> raw, load, ratio, rawRss, loadRss, baseRss, perRow, heldPerRow, searchBest;
    for (int i = 0; i < runs; ++i) {
        // Each run starts fresh raw, load and base processes; any nonzero exit or other failure
        // ends the benchmark with 2.
        const ProcessRun r = bench::runProcess({Self(), "child", "raw", file});
        const ProcessRun l = bench::runProcess({Self(), "child", "load", file});
        const ProcessRun b = bench::runProcess({Self(), "child", "base", file});
        if (!r.ok() || !l.ok() || !b.ok()) {
            std::fprintf(stderr, "a run failed\n");
            return 2;
        }
        raw.push_back(Value(r.output, "seconds="));
        load.push_back(Value(l.output, "seconds="));
        // The ratio is taken within each run, so its median is not the ratio of the two medians.
        ratio.push_back(load.back() / raw.back());
        rawRss.push_back(r.peakMiB);
        loadRss.push_back(l.peakMiB);
        baseRss.push_back(b.peakMiB);
        const double rows = Value(l.output, "rows=");
        // For example, 1,000,000 rows, a 60 MB file and 80 MB of resident growth give 20 bytes a
        // row.
        perRow.push_back((Value(l.output, "heap=") - fileBytes) / rows);
        heldPerRow.push_back((Value(l.output, "held=") - fileBytes) / rows);
        // The reported search best and median are therefore taken over the runs' medians.
        searchBest.push_back(Value(l.output, "search_median="));  // each run's median of five
        if (i == 0)
            std::printf("search found %.0f rows of one serial\n", Value(l.output, "found="));
    }
    const Stats rw = bench::bestAndMedian(raw), ld = bench::bestAndMedian(load), rt = bench::bestAndMedian(ratio), pr = bench::bestAndMedian(perRow), hp = bench::bestAndMedian(heldPerRow), sr = bench::bestAndMedian(searchBest);
    const Stats lr = bench::bestAndMedian(loadRss), br = bench::bestAndMedian(baseRss), rr = bench::bestAndMedian(rawRss);
    // In MiB: for example, a 60 MiB file and a 20 MiB base give a limit of 140 MiB for the load's
    // median peak.
    const double rssGoal = 2 * fileBytes / (1 << 20) + br.median;
    std::printf("raw read + line count: best %.3f s, median %.3f s, peak RSS %.1f MiB\n", rw.best, rw.median,
                rr.median);
    std::printf("load into the rows:    best %.3f s, median %.3f s\n", ld.best, ld.median);
    std::printf("load / raw ratio:      best %.2f, median %.2f (goal <= %.0f) %s\n", rt.best, rt.median, kLoadGoal,
                rt.median <= kLoadGoal ? "PASS" : "FAIL");
    std::printf("memory per row beyond the file's bytes: %.1f B resident growth, %.1f B held by the rows (goal <= %.0f) %s\n",
                pr.median, hp.median, kBytesPerRowGoal, pr.median <= kBytesPerRowGoal ? "PASS" : "FAIL");
    std::printf("peak RSS of the load: best %.1f MiB, median %.1f MiB; base %.1f MiB; goal <= 2 x file + base = "
                "%.1f MiB %s\n",
                lr.best, lr.median, br.median, rssGoal, lr.median <= rssGoal ? "PASS" : "FAIL");
    std::printf("search of one serial:  best %.4f s, median %.4f s (goal < %.1f s) %s\n", sr.best, sr.median,
                kSearchGoal, sr.median < kSearchGoal ? "PASS" : "FAIL");
    // Exits 0 only when all four goals pass on their medians; otherwise it returns 1, and setup
    // failures return 2.
    return rt.median <= kLoadGoal && pr.median <= kBytesPerRowGoal && lr.median <= rssGoal && sr.median < kSearchGoal
               ? 0
               : 1;
}
