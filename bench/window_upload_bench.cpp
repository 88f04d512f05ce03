// The firmware upload and comparison as the operator runs them: the main
// window's commands with their progress bar, in a real X window (Xvfb, started
// here when there is no display) against stand-sim --pace. A 32 KiB image is
// 1024 block exchanges of 69 bytes at 115200 baud, 6.13 s of wire time.
// Printed: best and median of the runs as ratios to that; goal <= 1.10.
// usage: window_upload_bench [runs]   (default 5)
#include "ui/MainWindow.h"
#include "core/stand/FirmwareTransfer.h"

#include "SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The median ratio each command may reach: with 6.13 s of wire time, a run of up to about 6.75 s
// still meets it.
constexpr double kGoal = 1.10;
// Each byte counts as 10 bits on the wire (start bit, eight data bits, stop bit), so 1024 × 69 ×
// 10 / 115200 = 706560 / 115200 ≈ 6.133 s.
constexpr double kWireSeconds = 1024.0 * 69 * 10 / 115200;

// Xvfb on a display it picks itself (-displayfd); 0 when it did not come up.
pid_t StartXvfb(std::string& display)
{
    // Xvfb writes the display number it chose into the write end of this pipe, ended by a newline.
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when exec failed; _exit keeps the child out of the parent's code, and its
        // end closes the pipe, so the parent reads EOF and returns 0.
        _exit(127);
    }
    // The parent drops its write end, so a read sees EOF once the child is gone and does not wait
    // for the 10 s timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buf[16];
    // Each wait lasts up to 10 s; reading stops on timeout, EOF, error or the first newline, since
    // the number can arrive in more than one read.
    while (poll(&p, 1, 10000) > 0) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(fds[0]);
    // Without a whole line the display is unknown, so the child is stopped and reaped to leave no
    // stray server or zombie.
    if (number.empty() || number.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    // For example, "99\n" gives ":99".
    display = ":" + number.substr(0, number.find('\n'));
    return pid;
}

// Intel HEX text: one data record (type 0) per 16 bytes, then the end record (type 1); the
// checksum byte is the two's complement of the sum of count, both address bytes, type and data, so
// the whole record sums to 0.
std::string HexFile(const std::vector<uint8_t>& image)
{
    std::string out;
    char line[80];
    auto record = [&](uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
        unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
        int len = std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(n), address, type);
        for (size_t i = 0; i < n; ++i) {
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X", data[i]);
            sum += data[i];
        }
        // The outer & 0xFF turns a low byte of 0 into checksum 00 rather than 100; a full 16-byte
        // record is 43 characters plus CRLF, well within line.
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    };
    for (size_t a = 0; a < image.size(); a += 16)
        record(0, static_cast<uint16_t>(a), image.data() + a, std::min<size_t>(16, image.size() - a));
    record(1, 0, nullptr, 0);
    return out;
}

// Takes the ratios by value so that sorting leaves the caller's order alone; the median is element
// size / 2, index 2 of 5, the upper middle one for an even count, and front/back need a non-empty
// vector.
void Report(const char* what, std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: best ratio %.3f, median %.3f, worst %.3f (%zu runs) %s\n", what, ratios.front(),
                ratios[ratios.size() / 2], ratios.back(), ratios.size(),
                ratios[ratios.size() / 2] <= kGoal ? "ok" : "OVER GOAL");
}

}  // namespace

int main(int argc, char** argv)
{
    // A count that is not a number or is below 1 still gives one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pid_t xvfb = 0;
    // A server is started only when no display is set, and DISPLAY is then pointed at it so that
    // Qt connects there.
    if (!std::getenv("DISPLAY")) {
        std::string display;
        xvfb = StartXvfb(display);
        if (!xvfb) {
            std::fprintf(stderr, "window_upload_bench: Xvfb did not start\n");
            return 2;
        }
        setenv("DISPLAY", display.c_str(), 1);
    }
    // Forces the X platform plugin, so the window is a real X window and not an offscreen one.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    char dirTemplate[] = "/tmp/window_upload_bench.XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 2;
    const std::string dir = dirTemplate;
    // Scope ensures the window, QApplication and the simulator are gone before the directory is
    // removed and Xvfb is stopped.
    int status = 0;
    {
        SimProcess sim;
        if (!sim.Start(dir + "/COM1", {"--pace"})) {
            std::fprintf(stderr, "window_upload_bench: stand-sim did not start\n");
            status = 2;
        }
        // Fixed seed 1: every run and every invocation uploads the same bytes.
        std::vector<uint8_t> image(kMaxFirmwareLength);
        std::mt19937 rng(1);
        for (uint8_t& b : image)
            b = static_cast<uint8_t>(rng());
        // The temporary stream is flushed and closed at the end of this statement, before the
        // window reads the file.
        std::ofstream(dir + "/fw.hex", std::ios::binary) << HexFile(image);

        // Created only after DISPLAY and QT_QPA_PLATFORM are set, since Qt picks its platform when
        // the application is built.
        QApplication app(argc, argv);
        std::vector<double> uploads, compares;
        if (status == 0) {
            auto window = std::make_unique<MainWindow>(dir);
            MainWindow& w = *window;
            // The poll timer is stopped both before and after start(), so no periodic polling
            // shares the line with the timed transfers.
            w.pollTimer()->stop();
            w.start();
            w.pollTimer()->stop();
            w.show();
            QElapsedTimer waited;
            waited.start();
            // Waits up to 10 s for the window to be exposed, handling events in slices of up to 50
            // ms.
            while (!(w.windowHandle() && w.windowHandle()->isExposed()) && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // The file dialog is replaced by the generated HEX file; any notice shown is kept as
            // the failure text and ends the runs.
            w.askFileHook = [&] { return QString::fromStdString(dir + "/fw.hex"); };
            QString failure;
            w.showMessageHook = [&](const Notice& m) { failure = m.text; };
            std::printf("window_upload_bench: 32768 bytes in the main window under X (%s), wire time %.2f s, goal "
                        "median ratio <= %.2f\n",
                        std::getenv("DISPLAY"), kWireSeconds, kGoal);
            for (int run = 0; run < runs && failure.isEmpty(); ++run) {
                QElapsedTimer t;
                t.start();
                w.uploadFirmware();
                const double up = t.nsecsElapsed() / 1e9;
                // Pending events are handled between the timed spans, so they do not count towards
                // the next command's time.
                QCoreApplication::processEvents();
                t.start();
                w.compareFirmware();
                const double cmp = t.nsecsElapsed() / 1e9;
                QCoreApplication::processEvents();
                std::printf("run %d: upload %.3f s, ratio %.3f; compare %.3f s, ratio %.3f\n", run + 1, up,
                            up / kWireSeconds, cmp, cmp / kWireSeconds);
                // For example, an upload of 6.5 s gives 6.5 / 6.133 ≈ 1.060.
                uploads.push_back(up / kWireSeconds);
                compares.push_back(cmp / kWireSeconds);
            }
            if (!failure.isEmpty()) {
                std::fprintf(stderr, "window_upload_bench: %s\n", failure.toStdString().c_str());
                status = 1;
            }
            w.close();
        }
        if (status == 0 && !uploads.empty()) {
            Report("upload in the window", uploads);
            Report("comparison in the window", compares);
            // Report sorted its own copies, so these are sorted again to pick the same size / 2
            // medians for the exit status.
            std::sort(uploads.begin(), uploads.end());
            std::sort(compares.begin(), compares.end());
            if (uploads[uploads.size() / 2] > kGoal || compares[compares.size() / 2] > kGoal)
                status = 1;
        }
        sim.Stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
