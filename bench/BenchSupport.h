#pragma once
// What several benchmarks share: a generated production journal, a program
// measured as a whole process, best and median.
#include "core/stats/ProductionStats.h"
#include "core/platform/Cp1251.h"
#include "core/testrun/TestRun.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A board's run as the stand's program writes it, passed or not passed at
// lastStage, with the stages' times and currents the stands record.
inline std::string benchRunLine(int standNumber, const QString& standName, const QString& serial,
                                const QDateTime& start, bool passed, int lastStage)
{
    TestRun run;
    run.standNumber = standNumber;
    run.standName = standName;
    run.serial = serial;
    run.start = start;
    run.end = run.start.addSecs(38);
    run.outcome = passed ? TestOutcome::Passed : TestOutcome::NotPassed;
    run.lastStage = lastStage;
    run.lastStageText = QStringLiteral("Контроль тока");
    for (int stage = 0; stage <= run.lastStage; ++stage)
        run.stages.push_back({stage, stage * 2500, QString::number(1000 + stage * 37), QStringLiteral("[mkA]")});
    run.lamps.fill(LampState::Passed);
    if (!passed) {
        run.lamps[static_cast<size_t>(run.lastStage)] = LampState::Failed;
        run.failedFunctions = {QStringLiteral("Клапан")};
    }
    run.pollsSeen = 38;
    run.firmwareVersion = 2;
    run.programVersion = QStringLiteral("1.0.0");
    return testRunLine(run);
}

// A board every 36 s in time order: programming (one in fifty fails and is
// programmed again), its test, and now and then a test repeated; serials of
// several years, so a serial names one board. The count written, -1 on failure.
inline long writeProductionJournal(long lines, const std::string& path)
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

struct ProcessRun {
    bool ran = false;  // started and ended by itself (any exit status)
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    double peakMiB = 0;
    std::string output;

    bool ok() const { return ran && status == 0; }
};

// One program as a whole process: from fork to its end, its output read as it comes.
inline ProcessRun runProcess(const std::vector<std::string>& argv)
{
    ProcessRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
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
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

inline Figures bestAndMedian(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

// The benchmark's own folder: programs of the build are found beside it.
inline std::string selfDir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    const std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// stand-sim: the one given, or the build's.
inline std::string findSim(const char* given = nullptr)
{
    if (given && given[0] != '\0')
        return given;
    const std::string dir = selfDir();
    for (const std::string& p : {dir + "/stand-sim", dir + "/../sim/stand-sim"})
        if (access(p.c_str(), X_OK) == 0)
            return p;
    return {};
}

// The arguments of a benchmark that runs stendzorva-cli over a file it
// generates: [COUNT [REPEATS]] [--cli PATH] [--keep FILE].
struct CliBench {
    std::string cli;
    std::string keep;  // the generated file kept there (and taken when it exists)
    long count = 1000000;
    int repeats = 7;
};

// Nothing (after saying why) when stendzorva-cli is not there.
inline std::optional<CliBench> cliBenchArgs(int argc, char** argv)
{
    CliBench b;
    b.cli = selfDir() + "/../src/stendzorva-cli";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cli" && i + 1 < argc)
            b.cli = argv[++i];
        else if (a == "--keep" && i + 1 < argc)
            b.keep = argv[++i];
        else
            words.push_back(a);
    }
    if (!words.empty())
        b.count = std::atol(words[0].c_str());
    if (words.size() > 1)
        b.repeats = std::max(1, std::atoi(words[1].c_str()));
    if (access(b.cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no stendzorva-cli at %s (--cli PATH)\n", b.cli.c_str());
        return std::nullopt;
    }
    return b;
}

}  // namespace bench
