// From "stendzorva-label SN=..." being started to its job being in the CUPS
// queue, against a private cupsd (as the label tests use). The program exits
// once CUPS has taken the job, so its run time is that span; the queue is
// checked after every run. Goal: under 0.5 s. Prints best and median and
// their ratios to the goal.
#include "label/PrivateCups.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kGoalMs = 500;

// Runs the label program once; its wall time in ms, or a negative value when it failed.
double TimedLabel(const std::string& dataDir)
{
    std::string program = STENDZORVA_LABEL_PATH;
    std::string dirArg = "--data-dir=" + dataDir;
    char* argv[] = {program.data(), const_cast<char*>("SN=17-00023"), dirArg.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs < 1)
        runs = 15;
    unsetenv("DISPLAY");  // as on a stand PC's service or over ssh: offscreen rendering only
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");

    PrivateCups cups;
    std::string error;
    if (!cups.Start({"label"}, &error)) {
        std::fprintf(stderr, "label_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string dataDir = cups.Folder() + "/data";
    std::filesystem::create_directories(dataDir);

    std::vector<double> times;
    double first = 0;
    for (int i = 0; i <= runs; ++i) {
        int before = cups.LatestJob("label");
        double ms = TimedLabel(dataDir);
        int job = cups.LatestJob("label");
        if (ms < 0 || job <= before) {
            std::fprintf(stderr, "label_bench: run %d did not put a job into the queue\n", i);
            return 1;
        }
        std::string state;
        if (!cups.WaitForJob("label", job, std::chrono::seconds(20), &state)) {
            std::fprintf(stderr, "label_bench: job %d %s\n", job, state.c_str());
            return 1;
        }
        if (i == 0)
            first = ms;  // fonts and libraries not yet in the page cache
        else
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    double best = times.front();
    double median = times[times.size() / 2];
    std::printf("label SN= to job in the CUPS queue, %d runs after a first one of %.0f ms\n", runs, first);
    std::printf("best   %6.1f ms  ratio to the %.0f ms goal %.2f\n", best, kGoalMs, best / kGoalMs);
    std::printf("median %6.1f ms  ratio to the %.0f ms goal %.2f\n", median, kGoalMs, median / kGoalMs);
    std::printf("worst  %6.1f ms  ratio to the %.0f ms goal %.2f\n", times.back(), kGoalMs, times.back() / kGoalMs);
    return median < kGoalMs ? 0 : 2;
}
