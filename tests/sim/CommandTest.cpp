// stand-sim as a command, end to end over a real pseudo-terminal.
#include "SimTestUtil.h"
#include "SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace standsim;
using simtest::Cmd;
using simtest::Hex;
using simtest::Port;

namespace {

// exit stays -1 unless the child exited normally, so a run ended by a signal shows up as -1.
struct Outcome {
    int exit = -1;
    std::string out, err;
};

// The -1 defaults are what Spawn returns when a pipe cannot be made, and tests check pid > 0
// before going on.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts stand-sim with its stdout and stderr fed into two pipes. argv[0] is STAND_SIM_PATH and
// args follow it. A failed execv ends the child with 127.
Child Spawn(const std::vector<std::string>& args)
{
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(o[1], STDOUT_FILENO);
        dup2(e[1], STDERR_FILENO);
        close(o[0]);
        close(e[0]);
        std::vector<std::string> a{STAND_SIM_PATH};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // s.data() gives a writable char* into a, which lives until execv replaces the process.
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or reads would never see end of file and Finish would
    // wait for the poll time-out.
    close(o[1]);
    close(e[1]);
    return {pid, o[0], e[0]};
}

// Reads both pipes to their end, then reaps the child.
Outcome Finish(Child c)
{
    Outcome r;
    // Both pipes are polled together so a child that fills one pipe cannot stall while only the
    // other is read.
    pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    int open = 2;
    // Ends when both pipes are closed, on a poll error, or after 10 s with no output.
    while (open > 0 && poll(p, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP. The read then returns 0 and the pipe is
            // closed. Entries set to -1 are ignored by poll.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(c.pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs stand-sim to its end (only for runs that end by themselves).
Outcome RunSim(const std::vector<std::string>& args) { return Finish(Spawn(args)); }

// Reads stdout up to the first newline.
std::string FirstLine(int fd)
{
    // Reads one byte at a time so nothing past the newline is consumed. Later output stays in the
    // pipe for Finish. Returns a partial line on end of file or after 10 s of silence.
    std::string line;
    char ch;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, &ch, 1) != 1)
            break;
        line += ch;
    }
    return line;
}

} // namespace

TEST(StandSimCommand, AnswersOverThePseudoTerminalUntilSigterm)
{
    TempDir dir;
    const std::string link = dir.file("COM1");
    SimProcess sim;
    ASSERT_TRUE(sim.Start(link, {"--stand", "3", "--state-dir", dir.file("state")}));
    struct stat st{};
    // lstat, not stat, so the link itself is checked rather than the terminal it points to.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[256] = {};
    // readlink does not add a terminating zero, and the zeroed buffer minus one byte keeps one.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    // rfind from position 0 is a starts-with test.
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    {
        Port port(link);
        ASSERT_TRUE(port.ok());
        // Cmd adds the trailing checksum byte, and a valid reply's bytes sum to zero.
        const Bytes status = port.Exchange(Cmd({'S'}), 13);
        ASSERT_EQ(status.size(), 13u) << Hex(status);
        EXPECT_EQ(Checksum8(status), 0);
        EXPECT_EQ(status[0], 255);
        EXPECT_EQ(Hex(port.Exchange(Cmd({'N'}), 3)), "03 02 FB");
        // Written through before the reply leaves.
        EXPECT_EQ(Hex(port.Exchange(Cmd({'E', 0x9E, 0x05}), 2)), "05 FB");
        EXPECT_EQ(uint8_t(dir.read("state/eprom.bin")[0x9E]), 5);
    }
    {
        // The program closed its side and opens it again: the stand is still there.
        Port again(link);
        // Checks that the simulator still answers through the same link after the first port was
        // closed.
        EXPECT_EQ(again.Exchange(Cmd({'a'}), 3), Cmd({'a', 0}));
    }
    EXPECT_EQ(sim.Stop(), 0);
    // Stop must leave the simulator having removed its link.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

TEST(StandSimCommand, PrintsOneReadyLineAndEndsCleanlyOnEitherSignal)
{
    // Each signal gets its own directory and process, so one run cannot leave a link that the next
    // would trip on.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string link = dir.file("ttyStand");
        Child c = Spawn({"--link", link, "--scenario", "production"});
        ASSERT_GT(c.pid, 0);
        const std::string line = FirstLine(c.out);
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        // The ready line names the pseudo-terminal the link points to.
        EXPECT_EQ(line, "stand-sim: ready " + std::string(target) + "\n");
        kill(c.pid, sig);
        const Outcome r = Finish(c);
        EXPECT_EQ(r.exit, 0) << sig;
        // out holds only what followed the ready line, since FirstLine already read that line.
        EXPECT_EQ(r.out, "") << "nothing after the ready line";
        EXPECT_EQ(r.err, "") << "quiet by default";
        struct stat st{};
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    }
}

TEST(StandSimCommand, PacedAndLateRepliesArriveWhole)
{
    TempDir dir;
    SimProcess sim;
    // after=1 leaves the first exchange alone, so the 'f' read below is on time and the 'N' after
    // it is the late one.
    ASSERT_TRUE(sim.Start(dir.file("COM1"), {"--pace", "--faults", "late=1,after=1"}));
    Port port(dir.file("COM1"));
    ASSERT_TRUE(port.ok());
    const Bytes block = port.Exchange(Cmd({'f', 0x00, 0x80}), 33);
    // 33 bytes: 32 data bytes of 0xFF plus the checksum that Cmd appends.
    EXPECT_EQ(block, Cmd(Bytes(32, 0xFF)));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Hex(port.Exchange(Cmd({'N'}), 3)), "01 02 FD");
    // Late means after the program's 500 ms time-out has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(690));
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(StandSimCommand, ReplacesOnlyASymlink)
{
    TempDir dir;
    const std::string link = dir.file("COM1");
    // A dangling symlink that is already there is replaced without complaint.
    ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start(link));
        EXPECT_EQ(sim.Stop(), 0);
    }
    // A regular file at the link path must be refused with exit 1 and its content kept.
    dir.write("COM2", "keep");
    const Outcome r = RunSim({"--link", dir.file("COM2")});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("not a symlink"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("COM2"), "keep");
}

TEST(StandSimCommand, HelpAndBadOptions)
{
    const Outcome help = RunSim({"--help"});
    EXPECT_EQ(help.exit, 0);
    // Each fragment must appear somewhere in the help text on stdout.
    for (const char* part : {"--link PATH", "--scenario idle|production|silent", "--faults LIST", "drop=R",
                             "truncate=R", "corrupt=R", "late=R", "noise=R", "after=N", "65535", "0xEE",
                             "events.log", "--test-fail-rate R", "test-failed"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;

    // Each list is invalid: an unknown option, a missing value, no --link, a fault rate above 1,
    // or a fail rate outside 0 to 1. Each must exit 2 with nothing on stdout.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--link"}, {"--scenario", "idle"}, {"--link", "/tmp/x", "--faults", "drop=3"},
             {"--link", "/tmp/x", "--test-fail-rate", "1.01"}, {"--link", "/tmp/x", "--test-fail-rate", "-1"}}) {
        const Outcome r = RunSim(args);
        EXPECT_EQ(r.exit, 2) << args[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(r.err.empty());
    }
    // A comma is not taken as a decimal point, and the message names both the option and the text
    // given.
    const Outcome rate = RunSim({"--link", "/tmp/x", "--test-fail-rate", "0,3"});
    EXPECT_EQ(rate.exit, 2);
    EXPECT_NE(rate.err.find("--test-fail-rate: not a number from 0 to 1: 0,3"), std::string::npos) << rate.err;
}
