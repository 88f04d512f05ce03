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

// A board every 36 s in time order: programming (one in fifty fails and is
// programmed again), its test, and now and then a test repeated; serials of
// several years, so a serial names one board.
long writeJournal(long lines, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    const std::string programming = toCp1251(QStringLiteral("Программирование"));
    const std::string again = toCp1251(QStringLiteral("Повтор програм."));
    const std::string testing = toCp1251(QStringLiteral("Тестирование"));
    const std::string error = toCp1251(QStringLiteral("Ошибка 2"));
    const JournalTime start = journalTimeOf(2024, 1, 1, 8, 0);
    char line[256];
    long written = 0;
    auto put = [&](JournalTime t, long board, const std::string& action, int ua, const std::string& result) {
        if (written == lines)
            return;
        const QString when = journalTimeText(t, TimeText::Seconds);
        const int n = std::snprintf(line, sizeof line, "%s;%s;%02ld-%05ld;%s;%d;%s;3;\r\n",
                                    when.left(10).toLatin1().constData(), when.mid(11).toLatin1().constData(),
                                    24 + board / 100000 % 76, board % 100000, action.c_str(), ua, result.c_str());
        out.write(line, n);
        ++written;
    };
    for (long board = 0; written < lines && out; ++board) {
        const JournalTime t = start + board * 36;
        if (board % 50 == 7) {
            put(t, board, programming, 3000, error);
            put(t + 5, board, again, 3000, "OK");
        } else {
            put(t, board, programming, 3000, "OK");
        }
        put(t + 30, board, testing, 1100 + static_cast<int>(board * 7919 % 400), "OK");
        if (board % 40 == 3)
            put(t + 33, board, testing, 1100 + static_cast<int>(board % 400), "OK");
    }
    return out ? written : -1;
}

struct Run {
    bool ran = false;  // started and ended by itself (any exit status)
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    double peakMiB = 0;
    std::string output;
};

// One program as a whole process: from fork to its end, its output read as it comes.
Run measure(const std::vector<std::string>& argv)
{
    Run run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[65536];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMiB = usage.ru_maxrss / 1024.0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Figures {
    double best = 0;
    double median = 0;
};

Figures of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

long countLines(const std::string& text)
{
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> words;
    std::string keep;
    std::string cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/stendzorva-cli")).toStdString();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            words.push_back(a);
    }
    const long lines = !words.empty() ? std::atol(words[0].c_str()) : 1000000;
    const int runs = std::max(1, words.size() > 1 ? std::atoi(words[1].c_str()) : 7);
    if (!QFileInfo(QString::fromStdString(cli)).isExecutable()) {
        std::fprintf(stderr, "no stendzorva-cli at %s (--cli PATH)\n", cli.c_str());
        return 2;
    }
    QTemporaryDir tmp;
    const std::string file = keep.empty() ? tmp.filePath(QStringLiteral("StendZorva.log")).toStdString() : keep;
    if (!tmp.isValid() || writeJournal(lines, file) != lines) {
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
        const Run f = measure(find), g = measure(grep), s = measure(stats), a = measure(awk);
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
        const Figures t = of(seconds), m = of(rss);
        std::printf("%-22s best %.3f s, median %.3f s; peak RSS best %.1f MiB, median %.1f MiB\n", what, t.best,
                    t.median, m.best, m.median);
    };
    line("journal find:", findS, findRss);
    line("grep -F -c:", grepS, grepRss);
    line("journal stats:", statsS, statsRss);
    line("awk -F';' pairs:", awkS, awkRss);
    const Figures fr = of(findRatio), sr = of(statsRatio), fc = of(findCpu), sc = of(statsCpu);
    std::printf("CPU time ratios:         find / grep best %.2f, median %.2f; stats / awk best %.2f, median %.2f\n",
                fc.best, fc.median, sc.best, sc.median);
    std::printf("find / grep (same run):  best %.2f, median %.2f (goal <= %.1f) %s\n", fr.best, fr.median, kFindGoal,
                fr.median <= kFindGoal ? "PASS" : "FAIL");
    std::printf("stats / awk (same run):  best %.2f, median %.2f (goal <= %.1f) %s\n", sr.best, sr.median, kStatsGoal,
                sr.median <= kStatsGoal ? "PASS" : "FAIL");
    return fr.median <= kFindGoal && sr.median <= kStatsGoal ? 0 : 1;
}
