// Firmware upload and comparison of a full 32 KiB image through UploadFirmware
// and CompareFirmware against stand-sim --pace (the stand's real byte rate).
// Each is 1024 block exchanges of 69 bytes (36 + 33) at 115200 baud, 10 bits a
// byte: 6.13 s of wire time. Printed: the ratio of each run to that, goal <= 1.10;
// for the comparison also the ratio to its own line time (1024 x 37 bytes, 3.29 s).
// Then the upload once more through a simulated USB adapter (stand-sim
// --adapter-latency-ms): at 16 ms, the common adapters' default, and at 1 ms,
// what the port's low-latency request and the udev rule set; best and median
// of the runs, as ratios to the wire time.
// usage: firmware_bench [path/to/stand-sim] [runs]   (default: beside this program, or ../sim/)
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/stand/FirmwareTransfer.h"
#include "words/ServiceWords.h"

#include "BenchSupport.h"
#include "SimProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoal = 1.10;
constexpr double kWireSeconds = 1024.0 * 69 * 10 / 115200;
// A FLASH read is a 4-byte command and a 33-byte reply: the comparison's own line time.
constexpr double kReadWireSeconds = 1024.0 * 37 * 10 / 115200;

}  // namespace

int main(int argc, char** argv)
{
    const std::string exe = bench::findSim(argc > 1 ? argv[1] : nullptr);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (exe.empty()) {
        std::fprintf(stderr, "firmware_bench: stand-sim not found\n");
        return 2;
    }
    char dirTemplate[] = "/tmp/firmware_bench.XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 2;
    const std::string dir = dirTemplate;
    SimProcess sim(exe);
    SerialPort com;
    int status = 0;
    if (!sim.Start(dir + "/COM1", {"--pace"})) {
        std::fprintf(stderr, "firmware_bench: stand-sim did not start\n");
        status = 2;
    } else {
        com.setSpeed(115200);
        com.setParity(SerialPort::Parity::None);
        com.setStopBits(SerialPort::StopBits::One);
        com.setTimeout(500);
        if (!com.open(dir + "/COM1")) {
            std::fprintf(stderr, "firmware_bench: cannot open the link\n");
            status = 2;
        }
    }
    if (status == 0) {
        StandLink link(com);
        auto fw = std::make_unique<FirmwareImage>();
        clearFirmwareImage(*fw);
        std::mt19937 rng(1);
        for (int i = 0; i < kMaxFirmwareLength; ++i)
            fw->image[i] = static_cast<uint8_t>(rng());
        int blocks = 0;
        const TransferProgress progress{[](int) {}, [&blocks](int) { ++blocks; }, {}};
        std::printf("firmware_bench: 32768 bytes, 1024 blocks, wire time %.2f s, goal ratio <= %.2f\n", kWireSeconds, kGoal);
        double worstUp = 0, worstCmp = 0;
        for (int run = 0; run < runs; ++run) {
            blocks = 0;
            auto t0 = Clock::now();
            const UploadResult up = uploadFirmware(link, *fw, kMaxFirmwareLength, progress);
            const double upSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
            const int upBlocks = blocks;
            blocks = 0;
            t0 = Clock::now();
            const CompareResult cmp = compareFirmware(link, *fw, kMaxFirmwareLength, progress);
            const double cmpSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (up != UploadResult::Ok || cmp != CompareResult::Match || upBlocks != 1024 || blocks != 1024) {
                std::fprintf(stderr, "firmware_bench: run %d failed: %s / %s\n", run + 1,
                             words::firmwareText(up).toStdString().c_str(), words::firmwareText(cmp).toStdString().c_str());
                status = 1;
                break;
            }
            // The upload also writes 18 EPROM bytes (4 + 2 bytes each) and the comparison
            // reads one EPROM block (3 + 33); they are part of the command, so they are counted.
            std::printf("run %d: upload %.3f s, ratio %.3f; compare %.3f s, ratio %.3f (%.3f to its own line time)\n",
                        run + 1, upSeconds, upSeconds / kWireSeconds, cmpSeconds, cmpSeconds / kWireSeconds,
                        cmpSeconds / kReadWireSeconds);
            worstUp = std::max(worstUp, upSeconds / kWireSeconds);
            worstCmp = std::max(worstCmp, cmpSeconds / kWireSeconds);
        }
        if (status == 0) {
            std::printf("worst: upload ratio %.3f %s; compare ratio %.3f %s\n", worstUp, worstUp <= kGoal ? "ok" : "OVER GOAL",
                        worstCmp, worstCmp <= kGoal ? "ok" : "OVER GOAL");
            if (worstUp > kGoal || worstCmp > kGoal)
                status = 1;
        }
    }
    com.close();
    sim.Stop();
    // Measured even when the direct line missed its goal: the figures are what the README shows.
    if (status != 2) {
        for (const char* latency : {"16", "1"}) {
            SimProcess adapter(exe);
            SerialPort port;
            if (!adapter.Start(dir + "/COM1", {"--pace", "--adapter-latency-ms", latency})) {
                std::fprintf(stderr, "firmware_bench: stand-sim did not start\n");
                status = 2;
                break;
            }
            port.setSpeed(115200);
            port.setStopBits(SerialPort::StopBits::One);
            port.setTimeout(500);
            if (!port.open(dir + "/COM1")) {
                status = 2;
                break;
            }
            StandLink link(port);
            auto fw = std::make_unique<FirmwareImage>();
            clearFirmwareImage(*fw);
            std::vector<double> ratios;
            for (int run = 0; run < runs; ++run) {
                const auto t0 = Clock::now();
                const UploadResult up = uploadFirmware(link, *fw, kMaxFirmwareLength);
                const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                if (up != UploadResult::Ok) {
                    std::fprintf(stderr, "firmware_bench: adapter %s ms: %s\n", latency, words::firmwareText(up).toStdString().c_str());
                    status = 1;
                    break;
                }
                ratios.push_back(seconds / kWireSeconds);
            }
            port.close();
            adapter.Stop();
            if (ratios.empty())
                break;
            std::sort(ratios.begin(), ratios.end());
            std::printf("upload through a USB adapter, latency timer %s ms: best ratio %.3f, median %.3f (%d runs)\n",
                        latency, ratios.front(), ratios[ratios.size() / 2], static_cast<int>(ratios.size()));
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return status;
}
