// The port going wrong under the running window: the stand's terminal closed
// and made again (a pulled and re-plugged USB adapter), a port that answers
// only noise, and a port another program holds.
#include "ui/Colors.h"
#include "app/AppFixture.h"
#include "core/stand/StatusDisplay.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// Where a descriptor of this process leads.
std::string FdTarget(int fd)
{
    char buf[256];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string LinkTarget(const std::string& link)
{
    char buf[256];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Descriptors of this process open on the terminal `tty`.
int OpenOn(const std::string& tty)
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += !tty.empty() && FdTarget(fd) == tty ? 1 : 0;
    return count;
}

void ExpectNormalDisplay(MainWindow& w)
{
    EXPECT_EQ(w.statusText(1), QString());
    const StandStatus& s = w.session().status();
    if (auto text = standStateText(s.state)) {
        EXPECT_EQ(w.stateLabel->text(), *text);
    }
    CurrentView current = currentDisplay(s);
    EXPECT_EQ(w.currentLabel->text(), current.value);
    EXPECT_EQ(w.currentUnitLabel->text(), current.unit);
}

void ExpectFailureDisplay(MainWindow& w, const QString& panel)
{
    EXPECT_EQ(w.statusText(1), panel);
    EXPECT_EQ(w.currentLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(w.currentUnitLabel->text(), QString());
    for (Lamp* lamp : w.lamps)
        EXPECT_EQ(lamp->colour(), Colors::kSilver);
}

void ChoosePort(MainWindow& w, const QString& number)
{
    w.askTextHook = [number](const QString& caption, const QString&, QString& text) {
        EXPECT_EQ(caption, QStringLiteral("COM порт"));
        text = number;
        return true;
    };
    w.choosePort();
}

// A pseudo-terminal that answers every two bytes it receives (the length of a
// status or identity command) with 13 to 40 random bytes in one write, and
// keeps what it sent.
class NoisePeer {
public:
    NoisePeer(const std::string& link, uint32_t seed) : rng_(seed)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        char name[128];
        EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
        // Held open, so the terminal stays up between the program's opens.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        unlink(link.c_str());
        EXPECT_EQ(symlink(name, link.c_str()), 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~NoisePeer()
    {
        stop_ = true;
        thread_.join();
        close(slave_);
        close(master_);
    }
    std::vector<std::vector<uint8_t>> Sent()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    void Run()
    {
        int pending = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            for (pending += n > 0 ? static_cast<int>(n) : 0; pending >= 2; pending -= 2) {
                std::vector<uint8_t> noise(13 + rng_() % 28);
                for (auto& b : noise)
                    b = static_cast<uint8_t>(rng_());
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    sent_.push_back(noise);
                }
                EXPECT_EQ(write(master_, noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
            }
        }
    }

    int master_ = -1, slave_ = -1;
    std::mt19937 rng_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> sent_;
    std::thread thread_;
};

// An Intel HEX file of `length` bytes from address 0, 16 a record.
std::string HexFile(size_t length)
{
    std::string out;
    char line[80];
    for (size_t a = 0; a < length; a += 16) {
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        int len = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(a));
        for (size_t i = 0; i < 16; ++i) {
            const unsigned b = (a + i) * 7 & 0xFF;
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X", b);
            sum += b;
        }
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    }
    return out + ":00000001FF\r\n";
}

}  // namespace

// The stand's terminal disappears (the simulator killed, as a pulled adapter)
// and a new one comes up at the same link: the window lets the dead terminal go
// and shows the port as not opened, the stand comes back by itself on the next
// tick after the new terminal is there, and choosing the port still works.
TEST(PortFaults, APulledAndReplugedPortComesBackByItselfOnTheNextTick)
{
    struct Case {
        const char* name;
        bool identityKnown;  // the stand answered before it went away
        QString failure;     // of the tick that finds the port gone
    };
    for (const Case& c : {Case{"after the identity", true, QStringLiteral("Error")},
                          Case{"before the identity", false, QStringLiteral("Стенд недоступен...")}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_TRUE(app.StartSim({"--stand", "4"}));
        const std::string oldTty = LinkTarget(app.data.file("COM1"));
        MainWindow& w = app.Open();
        ASSERT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
        if (c.identityKnown) {
            app.Ticks(2);
            ExpectNormalDisplay(w);
            ASSERT_EQ(w.stateLabel->text(), QStringLiteral("Нет действий"));
        }

        app.sim.Kill();
        app.Ticks(1);
        ExpectFailureDisplay(w, c.failure);
        EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
        EXPECT_EQ(OpenOn(oldTty), 0) << "the dead terminal is still held";
        for (int i = 0; i < 2; ++i) {
            app.Ticks(1);
            ExpectFailureDisplay(w, QStringLiteral("Стенд недоступен..."));
        }
        // Failure displays leave the last state text on screen.
        EXPECT_EQ(w.stateLabel->text(), c.identityKnown ? QStringLiteral("Нет действий") : QStringLiteral("----"));

        // Plugged in again: a new terminal behind the same name.
        ASSERT_TRUE(app.StartSim({"--stand", "4"}));
        // (It may get the dead one's number: that was let go.)
        const std::string newTty = LinkTarget(app.data.file("COM1"));
        app.Ticks(1);
        EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
        ASSERT_TRUE(w.session().portOpen());
        EXPECT_EQ(OpenOn(newTty), 1) << "the port is the new terminal";
        ExpectNormalDisplay(w);
        EXPECT_EQ(w.stateLabel->text(), QStringLiteral("Нет действий"));
        EXPECT_EQ(w.statusText(2), QStringLiteral("Стенд №4 ПО v2"));

        ChoosePort(w, QStringLiteral("1"));
        EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
        EXPECT_EQ(OpenOn(newTty), 1) << "the port is the new terminal";
        app.Ticks(1);
        ExpectNormalDisplay(w);
    }
}

// Choosing the port while the adapter is out: its name leads nowhere (as a
// /dev/serial/by-id link does), so the port is not open and the poll fails at
// once; the next choice after it is back opens it.
TEST(PortFaults, ChoosingAPortWhoseAdapterIsOutAndThenBack)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim());
    MainWindow& w = app.Open();
    app.Ticks(1);
    ExpectNormalDisplay(w);

    app.sim.Stop();
    app.NoPort();
    ChoosePort(w, QStringLiteral("1"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
    EXPECT_FALSE(w.session().portOpen());
    app.Ticks(2);
    ExpectFailureDisplay(w, QStringLiteral("Error"));

    ASSERT_TRUE(app.StartSim());
    ChoosePort(w, QStringLiteral("1"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
    app.Ticks(1);
    ExpectNormalDisplay(w);
}

// A port that answers only noise: every reply the check byte rejects is an
// Error tick, and no noise becomes a journal entry. (A window of noise that
// happens to sum to 0 is the stand's word to the program; the peer knows which
// it sent, so such a tick is expected to pass.)
TEST(PortFaults, APortThatAnswersOnlyNoiseShowsErrorAndJournalsNothing)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim());
    MainWindow& w = app.Open();
    app.Ticks(2);
    ASSERT_TRUE(w.session().standInfoKnown());
    app.sim.Kill();

    NoisePeer peer(app.data.file("COM1"), 20170305);
    ChoosePort(w, QStringLiteral("1"));
    ASSERT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));

    int errors = 0;
    for (int i = 0; i < 40; ++i) {
        app.Ticks(1);
        std::vector<std::vector<uint8_t>> sent = peer.Sent();
        ASSERT_EQ(sent.size(), static_cast<size_t>(i + 1)) << "one status query a tick";
        unsigned sum = 0;
        for (size_t k = 0; k < 13; ++k)
            sum += sent.back()[k];
        if ((sum & 0xFF) != 0) {
            ++errors;
            ExpectFailureDisplay(w, QStringLiteral("Error"));
        } else {
            ExpectNormalDisplay(w);
        }
    }
    EXPECT_GT(errors, 30);
    EXPECT_EQ(app.data.read("StendZorva.log"), std::string());
}

// Another program holds the port first: the window cannot open it and says so;
// once the other lets go, choosing the port again brings the stand. While the
// window holds it, the other cannot take it.
TEST(PortFaults, APortHeldByAnotherProgramIsNotOpenUntilItIsLetGo)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim());
    SerialPort other;
    other.setSpeed(115200);
    other.setStopBits(SerialPort::StopBits::One);
    ASSERT_TRUE(other.open(app.data.file("COM1")));

    MainWindow& w = app.Open();
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
    EXPECT_FALSE(w.session().portOpen());
    app.Ticks(2);
    ExpectFailureDisplay(w, QStringLiteral("Стенд недоступен..."));

    // Choosing it while it is still held changes nothing.
    ChoosePort(w, QStringLiteral("1"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));

    other.close();
    ChoosePort(w, QStringLiteral("1"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
    app.Ticks(2);
    ExpectNormalDisplay(w);
    EXPECT_EQ(w.statusText(2), QStringLiteral("Стенд №1 ПО v2"));

    SerialPort late;
    late.setSpeed(115200);
    late.setStopBits(SerialPort::StopBits::One);
    EXPECT_FALSE(late.open(app.data.file("COM1")));
}

// The port dies in the middle of a firmware upload or comparison: the command
// ends with its error box instead of waiting on the dead port, the progress
// panel goes, and the poll is back and shows the failure.
TEST(PortFaults, APortThatDiesDuringAFirmwareCommandEndsItWithAnError)
{
    struct Case {
        const char* name;
        void (MainWindow::*command)();
    };
    for (const Case& c : {Case{"upload", &MainWindow::uploadFirmware},
                          Case{"comparison", &MainWindow::compareFirmware}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_TRUE(app.StartSim({"--pace"}));  // long enough for the bar to move
        MainWindow& w = app.Open();
        app.Ticks(1);
        app.data.write("fw.hex", HexFile(8192));
        w.askFileHook = [&] { return QString::fromStdString(app.data.file("fw.hex")); };
        std::vector<Notice> messages;
        w.showMessageHook = [&](const Notice& m) { messages.push_back(m); };
        // The comparison needs a firmware in the stand first.
        w.uploadFirmware();
        ASSERT_TRUE(messages.empty());
        // The bar moves a few times a second, so the stand goes once it shows 20 blocks done.
        int shown = 0;
        bool killed = false;
        QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int value) {
            shown = value;
            if (!killed && value >= 20 * 32) {
                killed = true;
                app.sim.Kill();
            }
        });

        (w.*c.command)();
        EXPECT_TRUE(killed);
        EXPECT_LT(shown, 8192 - 32) << "the command went on past the dead port";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caption, QStringLiteral("Ошибка"));
        EXPECT_TRUE(w.progressPanel->isHidden());

        // The next tick finds the port gone.
        app.Ticks(1);
        ExpectFailureDisplay(w, QStringLiteral("Стенд недоступен..."));
        EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
        ASSERT_FALSE(app.sim.Running());
        ASSERT_TRUE(app.StartSim());
        ChoosePort(w, QStringLiteral("1"));
        app.Ticks(1);
        ExpectNormalDisplay(w);
    }
}
