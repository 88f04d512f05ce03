#pragma once
// The stand simulator as a child process on a pseudo-terminal, for the tests
// and the benchmarks: stand-sim --link <path> <args...>. Start() returns once
// the link exists.
#include <string>
#include <vector>

class SimProcess {
public:
    // The stand-sim built with this tree unless another is named.
    explicit SimProcess(std::string executable = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator with its link at linkPath; false when it did not
    // report ready within a few seconds.
    // With a trace path, the simulator's trace (STAND_SIM_LOG=1) goes there.
    bool Start(const std::string& linkPath, const std::vector<std::string>& args = {},
               const std::string& tracePath = {});
    // SIGTERM, then wait for it; returns its exit status (or -1).
    int Stop();
    // SIGKILL without letting it clean up: the port vanishes under the program,
    // and its link with it (as a pulled adapter's device node does).
    void Kill();
    // The line pulled out as an unplugged USB adapter (SIGUSR1), and plugged in
    // again under the same link (SIGUSR2); each returns once the link is gone,
    // or back, false when that did not happen within a few seconds.
    bool Unplug();
    bool Replug();
    bool Running() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    const std::string& Link() const { return link_; }

    static std::string BuiltExecutable();

private:
    bool SignalAndWaitForLink(int signal, bool present);

    std::string executable_;
    int pid_ = -1;
    int out_ = -1;
    std::string link_;
};
