// Firmware upload through the serial channel and the stand protocol:
// 1024 WriteFlashBlock exchanges (32 KiB at 8000h..FFFFh) against stand-sim.
//   paced:   ratio to the wire time of 115200 baud (69 bytes a block, 10 bits a byte), goal <= 1.10
//   unpaced: ratio to a bare pseudo-terminal round trip of the same byte counts
//            (36 bytes out, 33 back) measured in this run, goal <= 1.5
//   channel alone: the unpaced uploads against a minimal stand on a thread,
//            the program's own share of the unpaced ratio
//   plain calls: the same frames against stand-sim with bare write/read, the
//            floor the simulator and the scheduler allow; the last line gives
//            the program's time over that floor
//   time-outs: the per-byte rule (c ms after the last byte, m*n + c in all)
//            as it holds on a terminal nobody answers from
// usage: protocol_bench [path/to/stand-sim]   (default: beside this program, or ../sim/)
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"

#include "BenchSupport.h"
#include "SimProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 1024;
// Rounds interleave the program and its peers, so that a busy moment of the
// machine does not fall on one side only; the best of each is reported.
constexpr int kPacedRuns = 3;
constexpr int kUnpacedRuns = 15;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds for the whole image, or a negative value when a block failed.
double Upload(const std::string& simExe, const std::string& dir, bool pace, const std::vector<uint8_t>& image)
{
    SimProcess sim(simExe);
    if (!sim.Start(dir + "COM1", pace ? std::vector<std::string>{"--pace"} : std::vector<std::string>{})) {
        std::fprintf(stderr, "stand-sim did not start\n");
        return -1;
    }
    SerialPort com;
    com.setSpeed(115200);
    com.setParity(SerialPort::Parity::None);
    com.setStopBits(SerialPort::StopBits::One);
    com.setTimeout(500);
    if (!com.open(dir + "COM1")) {
        std::fprintf(stderr, "the port did not open\n");
        return -1;
    }
    StandLink link(com);
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlocks; ++i) {
        if (!link.writeFlashBlock(static_cast<uint16_t>(0x8000 + 32 * i), image.data() + 32 * i)) {
            std::fprintf(stderr, "block %d failed\n", i);
            return -1;
        }
    }
    const double s = Seconds(t0);
    com.close();
    return s;
}

bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 2000) <= 0)
            return false;
        ssize_t r = read(fd, p, n);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The floor: 36 bytes out through a raw pseudo-terminal and 33 back from an
// echoing peer, with nothing else in the way. The peer is a process of its
// own, as the stand (or its simulator) always is.
double BarePty()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return -1;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    pid_t peer = fork();
    if (peer == 0) {
        uint8_t in[36];
        for (int i = 0; i < kBlocks; ++i) {
            if (!ReadAll(master, in, sizeof in) || !WriteAll(master, in, 33))
                break;
        }
        _exit(0);
    }
    uint8_t out[36];
    uint8_t back[33];
    std::memset(out, 0x5A, sizeof out);
    const auto t0 = Clock::now();
    bool ok = peer > 0;
    for (int i = 0; i < kBlocks && ok; ++i)
        ok = WriteAll(slave, out, sizeof out) && ReadAll(slave, back, sizeof back);
    const double s = Seconds(t0);
    if (peer > 0)
        waitpid(peer, nullptr, 0);
    close(slave);
    close(master);
    return ok ? s : -1;
}

// The floor the simulator allows: the same frames written and read back with
// plain calls on the raw terminal, no channel and no protocol code.
double BareClientToSim(const std::string& simExe, const std::string& dir, bool pace, const std::vector<uint8_t>& image)
{
    SimProcess sim(simExe);
    if (!sim.Start(dir + "COM1", pace ? std::vector<std::string>{"--pace"} : std::vector<std::string>{}))
        return -1;
    int fd = open((dir + "COM1").c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    uint8_t frame[36];
    uint8_t reply[33];
    const auto t0 = Clock::now();
    bool ok = true;
    for (int i = 0; i < kBlocks && ok; ++i) {
        const uint16_t at = static_cast<uint16_t>(0x8000 + 32 * i);
        frame[0] = 'F';
        frame[1] = static_cast<uint8_t>(at);
        frame[2] = static_cast<uint8_t>(at >> 8);
        std::memcpy(frame + 3, image.data() + 32 * i, 32);
        frame[35] = static_cast<uint8_t>(0u - checksum8(frame, 35));
        ok = WriteAll(fd, frame, sizeof frame) && ReadAll(fd, reply, sizeof reply);
    }
    const double s = Seconds(t0);
    close(fd);
    return ok ? s : -1;
}

// The channel and protocol alone: the same uploads against a minimal stand
// on a thread (it echoes the data and seals it), to tell the program's share
// of the unpaced time from the simulator's.
double UploadToEchoPeer(const std::string& dir, const std::vector<uint8_t>& image)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const std::string link = dir + "COM2";
    unlink(link.c_str());
    if (symlink(ptsname(master), link.c_str()) != 0)
        return -1;
    SerialPort com;
    com.setSpeed(115200);
    com.setParity(SerialPort::Parity::None);
    com.setStopBits(SerialPort::StopBits::One);
    com.setTimeout(500);
    if (!com.open(link))
        return -1;
    std::thread peer([master] {
        uint8_t in[36];
        uint8_t out[33];
        for (int i = 0; i < kBlocks; ++i) {
            if (!ReadAll(master, in, sizeof in))
                return;
            std::memcpy(out, in + 3, 32);
            out[32] = static_cast<uint8_t>(0u - checksum8(out, 32));
            if (!WriteAll(master, out, sizeof out))
                return;
        }
    });
    StandLink standLink(com);
    const auto t0 = Clock::now();
    bool ok = true;
    for (int i = 0; i < kBlocks && ok; ++i)
        ok = standLink.writeFlashBlock(static_cast<uint16_t>(0x8000 + 32 * i), image.data() + 32 * i);
    const double s = Seconds(t0);
    peer.join();
    com.close();
    close(master);
    unlink(link.c_str());
    return ok ? s : -1;
}

// The per-byte time-outs as they hold on a pseudo-terminal nobody answers
// from: a read of 13 bytes at 115200 baud that gets none (m*n + c = 1*13 + 500
// ms), and one at 110 baud that gets 5 at once (c = 300 ms after the last,
// though the whole read could last 100*13 + 300). Milliseconds, or negative.
struct TimeOuts {
    double noReply = -1;
    double pause = -1;
};

TimeOuts MeasureTimeOuts(const std::string& dir)
{
    TimeOuts t;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return t;
    const std::string link = dir + "COM3";
    unlink(link.c_str());
    if (symlink(ptsname(master), link.c_str()) == 0) {
        SerialPort com;
        com.setSpeed(115200);
        com.setStopBits(SerialPort::StopBits::One);
        com.setTimeout(500);
        uint8_t buf[13];
        if (com.open(link)) {
            auto t0 = Clock::now();
            if (!com.read(buf, 13) && com.bytesRead() == 0)
                t.noReply = Seconds(t0) * 1000;
            com.close();
        }
        com.setSpeed(110);
        com.setTimeout(300);
        if (com.open(link)) {
            const uint8_t five[5] = {1, 2, 3, 4, 5};
            auto t0 = Clock::now();
            if (WriteAll(master, five, sizeof five) && !com.read(buf, 13) && com.bytesRead() == 5)
                t.pause = Seconds(t0) * 1000;
            com.close();
        }
    }
    close(master);
    unlink(link.c_str());
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string simExe = bench::findSim(argc > 1 ? argv[1] : nullptr);
    if (simExe.empty()) {
        std::fprintf(stderr, "stand-sim not found; give its path as the argument\n");
        return 2;
    }
    char tmpl[] = "/tmp/protocol_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 2;
    const std::string dir = std::string(tmpl) + "/";

    std::vector<uint8_t> image(32 * kBlocks);
    std::mt19937 rng(7);
    for (auto& b : image)
        b = static_cast<uint8_t>(rng());

    const double wire = kBlocks * 69 * 10 / 115200.0;
    double paced = 1e9, unpaced = 1e9, bare = 1e9, echo = 1e9, floorPaced = 1e9, floorUnpaced = 1e9;
    std::vector<double> unpacedAll, bareAll, floorAll;
    bool ok = true;
    for (int run = 0; run < kPacedRuns && ok; ++run) {
        double p = Upload(simExe, dir, true, image);
        double fp = BareClientToSim(simExe, dir, true, image);
        ok = p >= 0 && fp >= 0;
        paced = std::min(paced, p);
        floorPaced = std::min(floorPaced, fp);
    }
    for (int run = 0; run < kUnpacedRuns && ok; ++run) {
        double u = Upload(simExe, dir, false, image);
        double b = BarePty();
        double e = UploadToEchoPeer(dir, image);
        double fu = BareClientToSim(simExe, dir, false, image);
        ok = u >= 0 && b >= 0 && e >= 0 && fu >= 0;
        unpaced = std::min(unpaced, u);
        bare = std::min(bare, b);
        echo = std::min(echo, e);
        floorUnpaced = std::min(floorUnpaced, fu);
        unpacedAll.push_back(u);
        bareAll.push_back(b);
        floorAll.push_back(fu);
    }
    const TimeOuts timeOuts = MeasureTimeOuts(dir);
    ok = ok && timeOuts.noReply >= 0 && timeOuts.pause >= 0;
    unlink((dir + "COM1").c_str());
    rmdir(tmpl);
    if (!ok)
        return 1;

    std::printf("protocol_bench: %d WriteFlashBlock exchanges (32 KiB at 8000h..FFFFh), best of %d paced and %d "
                "unpaced runs\n",
                kBlocks, kPacedRuns, kUnpacedRuns);
    std::printf("  paced:   %.3f s, wire time at 115200 baud %.3f s, ratio %.3f (goal <= 1.10)\n", paced, wire,
                paced / wire);
    std::printf("  unpaced: %.3f s, bare pseudo-terminal round trips %.3f s, ratio %.3f (goal <= 1.5)\n", unpaced,
                bare, unpaced / bare);
    // The bare round trip is fast only when the scheduler keeps both ends on
    // one core, so its best may come from a lucky round; the medians show the
    // usual case beside it.
    std::printf("  unpaced medians: upload %.3f s, bare %.3f s, ratio %.3f; plain calls against stand-sim %.3f s, "
                "ratio %.3f\n",
                Median(unpacedAll), Median(bareAll), Median(unpacedAll) / Median(bareAll), Median(floorAll),
                Median(floorAll) / Median(bareAll));
    std::printf("  channel alone (minimal stand on a thread in place of stand-sim): %.3f s, ratio to bare %.3f\n",
                echo, echo / bare);
    std::printf("  plain calls against stand-sim: paced %.3f s (ratio to wire %.3f), unpaced %.3f s (ratio to bare %.3f)\n",
                floorPaced, floorPaced / wire, floorUnpaced, floorUnpaced / bare);
    std::printf("  channel and protocol over plain calls, same simulator: paced %.3f, unpaced %.3f\n",
                paced / floorPaced, unpaced / floorUnpaced);
    std::printf("  time-outs: no reply to a 13-byte read %.0f ms (m*n + c = 513); 5 of 13 bytes at 110 baud %.0f ms "
                "(c = 300, the whole read may last 1600)\n",
                timeOuts.noReply, timeOuts.pause);
    return 0;
}
