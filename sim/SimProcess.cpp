/*
 * Runs stand-sim as a child process for tests. Start forks and execs it with --link and extra
 * arguments, reads its stdout through a pipe until the ready line appears, and records the pid,
 * the pipe and the link. Stop ends it with SIGTERM and returns its exit code. Kill uses SIGKILL
 * and removes the link itself. Unplug and Replug send SIGUSR1 or SIGUSR2 and wait for the link to
 * vanish or reappear.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <cstdlib>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

SimProcess::SimProcess(std::string executable)
    : executable_(executable.empty() ? BuiltExecutable() : std::move(executable))
{
}

std::string SimProcess::BuiltExecutable()
{
    return STAND_SIM_BUILT_PATH;
}

SimProcess::~SimProcess()
{
    if (pid_ > 0)
        Stop();
}

bool SimProcess::Start(const std::string& linkPath, const std::vector<std::string>& args, const std::string& tracePath)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return false;
    // Opened before the fork so the child can put it on stderr. dup2's copy does not carry
    // O_CLOEXEC, so only the original closes at exec. If the open fails, tracing is simply off.
    const int trace = tracePath.empty() ? -1 : ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv{executable_, "--link", linkPath};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        if (trace >= 0) {
            dup2(trace, STDERR_FILENO);
            setenv("STAND_SIM_LOG", "1", 1);
        } else {
            // Cleared so that a STAND_SIM_LOG inherited from the test's environment does not send
            // traces to the test's stderr.
            unsetenv("STAND_SIM_LOG");
        }
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails. The pipe's write end then closes, and the parent's read
        // sees end of file.
        _exit(127);
    }
    close(pipefd[1]);
    if (trace >= 0)
        close(trace);
    pid_ = pid;
    out_ = pipefd[0];
    link_ = linkPath;
    // The simulator prints one line "stand-sim: ready ..." once the link exists.
    std::string got;
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        // Each wait allows 10 s without output. A timeout, end of file or read error leads to Stop
        // and false.
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buf[256];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        // Both "ready" and a newline must have arrived, so a line split across reads is still
        // recognised.
        if (got.find("ready") != std::string::npos && got.find('\n') != std::string::npos)
            return true;
    }
    Stop();
    return false;
}

int SimProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    // A child that ended by a signal, not by exit, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SimProcess::Kill()
{
    if (pid_ <= 0)
        return;
    char target[256];
    // The target is read before the kill, so it can later be compared with what the link points
    // to.
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    // The terminal's name goes with it, as a pulled adapter's device node
    // does. Left behind, the link would lead to whatever terminal the system
    // numbers the same next: with tests side by side, within milliseconds,
    // another test's simulator, which a program reopening its port would
    // then take for its own stand.
    char now[256];
    // Removed only if the link still has the same target, so a link made meanwhile by another
    // process stays.
    if (n > 0 && readlink(link_.c_str(), now, sizeof now - 1) == n && std::memcmp(now, target, static_cast<size_t>(n)) == 0)
        unlink(link_.c_str());
}

bool SimProcess::Unplug()
{
    return SignalAndWaitForLink(SIGUSR1, false);
}

bool SimProcess::Replug()
{
    return SignalAndWaitForLink(SIGUSR2, true);
}

bool SimProcess::SignalAndWaitForLink(int signal, bool present)
{
    if (pid_ <= 0 || kill(pid_, signal) != 0)
        return false;
    // Checks every 1 ms, up to 5000 times, until whether the link exists matches present.
    for (int i = 0; i < 5000; ++i) {
        struct stat st{};
        if ((lstat(link_.c_str(), &st) == 0) == present)
            return true;
        const timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    return false;
}
