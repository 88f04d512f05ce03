// The serial channel over a real pseudo-terminal: port mapping, time-outs,
// purging, exclusivity, the trace and a port that vanishes.
#include "PtyPort.h"

#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/platform/Cp1251.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes waiting in the port's input queue.
int InputQueued(const SerialPort& com)
{
    int n = -1;
    ioctl(com.fd(), FIONREAD, &n);
    return n;
}

// Runs the test body in a temporary current folder, and returns to the old one.
class CwdGuard {
public:
    explicit CwdGuard(const std::string& dir)
    {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf))
            saved_ = buf;
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~CwdGuard()
    {
        if (!saved_.empty())
            (void)chdir(saved_.c_str());
    }
    bool Ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// m of the time-outs for each speed the line takes, and a fresh port.
TEST(SerialPort, MsPerByteAndDefaults)
{
    const std::pair<uint32_t, uint32_t> speeds[] = {
        {110, 100}, {300, 35},   {600, 18},   {1200, 9},   {2400, 5},    {4800, 3},
        {9600, 2},  {19200, 1},  {38400, 1},  {56000, 1},  {57600, 1},   {115200, 1},
    };
    for (const auto& [baud, ms] : speeds)
        EXPECT_EQ(SerialPort::msPerByte(baud), ms) << baud;
    SerialPort fresh;
    EXPECT_EQ(fresh.speed(), 19200u);
    EXPECT_EQ(fresh.parity(), SerialPort::Parity::None);
    EXPECT_EQ(fresh.stopBits(), SerialPort::StopBits::Two);
    EXPECT_EQ(fresh.timeout(), 100u);
    EXPECT_EQ(fresh.fd(), -1);
    EXPECT_FALSE(fresh.isOpen());
}

TEST(SerialPort, DevicePathMapping)
{
    PtyPort pty(9);
    ASSERT_TRUE(pty.Ok());
    const DataFolder folder = pty.Folder();
    // Port 9 is COM10: the entry in the data folder wins.
    EXPECT_EQ(folder.comDevicePath(9), pty.Dir().dir() + "COM10");
    EXPECT_EQ(folder.comDevicePath(0), "/dev/ttyS0");
    EXPECT_EQ(folder.comDevicePath(3), "/dev/ttyS3");
    // A dangling link is still the entry: the open fails on it, not elsewhere.
    ASSERT_EQ(symlink(pty.Dir().file("nowhere").c_str(), pty.Dir().file("COM4").c_str()), 0);
    EXPECT_EQ(folder.comDevicePath(3), pty.Dir().dir() + "COM4");
    SerialPort com;
    pty.Configure(com);
    EXPECT_FALSE(com.open(folder.comDevicePath(3)));
    EXPECT_EQ(com.fd(), -1);
    EXPECT_TRUE(com.noDevice());
    EXPECT_EQ(com.path(), pty.Dir().dir() + "COM4");
    // Something that is not a terminal does not take line settings.
    pty.Dir().write("COM6", "not a port");
    EXPECT_FALSE(com.open(folder.comDevicePath(5)));
    EXPECT_EQ(com.fd(), -1);
    EXPECT_FALSE(com.noDevice());

    SerialPort ten;
    ASSERT_TRUE(pty.Open(ten));
    EXPECT_EQ(ten.openError(), 0);
    pty.Send({0x5A});
    uint8_t b = 0;
    EXPECT_TRUE(ten.read(&b, 1));
    EXPECT_EQ(b, 0x5A);
}

TEST(SerialPort, ReplyThatNeverComesCostsTheTimeOut)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 500));
    uint8_t buf[13];
    auto t0 = Clock::now();
    EXPECT_FALSE(com.read(buf, 13));
    const int64_t ms = ElapsedMs(t0);
    EXPECT_GE(ms, 450);
    EXPECT_LE(ms, 900);
    EXPECT_EQ(com.bytesRead(), 0u);
}

TEST(SerialPort, ShortReplyKeepsTheBytesThatCame)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 100));
    pty.Send({1, 2, 3, 4, 5});
    uint8_t buf[13];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_FALSE(com.read(buf, 13));
    EXPECT_EQ(com.bytesRead(), 5u);
    const uint8_t expected[13] = {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(buf, expected, 13));

    pty.Send({9, 8, 7});
    EXPECT_TRUE(com.read(buf, 3));
    EXPECT_EQ(com.bytesRead(), 3u);
    EXPECT_EQ(buf[2], 7);
}

// At 110 baud a 13-byte read may last 100*13 + c ms in all, but the gap
// after the last byte ends it after c ms; bytes closer than c keep it going.
TEST(SerialPort, IntervalBetweenBytes)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    pty.Configure(com, 300);
    com.setSpeed(110);
    ASSERT_TRUE(com.open(pty.LinkPath()));

    uint8_t buf[13];
    pty.Send({1, 2, 3, 4, 5});
    auto t0 = Clock::now();
    EXPECT_FALSE(com.read(buf, 13));
    int64_t ms = ElapsedMs(t0);
    EXPECT_EQ(com.bytesRead(), 5u);
    EXPECT_GE(ms, 270);
    EXPECT_LE(ms, 1100);  // well below the total of 1600 ms

    // A slow stand: one byte every 40 ms, 520 ms in all, longer than c.
    std::thread stand([&pty] {
        for (uint8_t i = 0; i < 13; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pty.Send({i});
        }
    });
    t0 = Clock::now();
    bool ok = com.read(buf, 13);
    ms = ElapsedMs(t0);
    stand.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(com.bytesRead(), 13u);
    EXPECT_EQ(buf[12], 12);
    EXPECT_GE(ms, 400);
}

TEST(SerialPort, StaleByteIsPurgedBeforeTheNextCommand)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 300));
    // A late byte of an earlier exchange waits in the input queue.
    pty.Send({0xEE});
    ASSERT_TRUE(WaitReadable(com.fd()));
    EXPECT_EQ(InputQueued(com), 1);

    Bytes frame;
    std::thread stand([&] {
        frame = pty.Receive(2);
        pty.Send({0x07, 0x02, 0xF7});
    });
    StandLink link(com);
    StandInfo info;
    bool ok = link.queryStandInfo(info);
    stand.join();
    EXPECT_EQ(frame, (Bytes{0x4E, 0xB2}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.standNumber, 7);
    EXPECT_EQ(info.firmwareVersion, 2);
}

TEST(SerialPort, OpenCloseAndTimeOutStates)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    pty.Configure(com);
    EXPECT_TRUE(com.close());  // closed: nothing to do
    // Stored while closed, in force from the next open.
    com.setTimeout(150);
    EXPECT_EQ(com.timeout(), 150u);
    EXPECT_FALSE(com.flush(SerialPort::Queue::Input));

    ASSERT_TRUE(com.open(pty.LinkPath()));
    const int fd = com.fd();
    EXPECT_FALSE(com.open(pty.LinkPath()));
    EXPECT_EQ(com.fd(), fd);
    uint8_t buf[13];
    auto t0 = Clock::now();
    EXPECT_FALSE(com.read(buf, 13));
    int64_t ms = ElapsedMs(t0);
    EXPECT_GE(ms, 140);
    EXPECT_LE(ms, 450);

    // Settings the line cannot take close the port again.
    const auto refused = [&](const char* what, const std::function<void()>& set, const std::function<void()>& reset) {
        SCOPED_TRACE(what);
        com.close();
        set();
        EXPECT_FALSE(com.open(pty.LinkPath()));
        EXPECT_FALSE(com.isOpen());
        EXPECT_NE(com.openError(), 0);
        reset();
        EXPECT_TRUE(com.open(pty.LinkPath()));
    };
    refused("one and a half stop bits", [&] { com.setStopBits(static_cast<SerialPort::StopBits>(2)); },
            [&] { com.setStopBits(SerialPort::StopBits::One); });
    refused("parity 5", [&] { com.setParity(static_cast<SerialPort::Parity>(5)); },
            [&] { com.setParity(SerialPort::Parity::None); });
    refused("a speed the line does not take", [&] { com.setSpeed(12345); }, [&] { com.setSpeed(115200); });
}

// A flush drops the queue it names and only that one.
TEST(SerialPort, FlushNamesItsQueue)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 100));
    const struct {
        SerialPort::Queue queue;
        int inputLeft;
    } cases[] = {{SerialPort::Queue::Input, 0}, {SerialPort::Queue::Output, 2}, {SerialPort::Queue::Both, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.queue));
        pty.Send({0xEE, 0xEF});
        ASSERT_TRUE(WaitReadable(com.fd()));
        for (int i = 0; i < 1000 && InputQueued(com) < 2; ++i)
            std::this_thread::yield();
        EXPECT_TRUE(com.flush(c.queue));
        EXPECT_EQ(InputQueued(com), c.inputLeft);
        com.flush(SerialPort::Queue::Input);
    }
}

TEST(SerialPort, ExclusiveOpen)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort first;
    SerialPort second;
    pty.Configure(second, 200);
    ASSERT_TRUE(pty.Open(first, 200));
    EXPECT_FALSE(second.open(pty.LinkPath()));
    EXPECT_EQ(second.fd(), -1);
    EXPECT_EQ(second.openError(), EBUSY);

    pty.Send({0x31, 0x32});
    uint8_t buf[2];
    EXPECT_TRUE(first.read(buf, 2));
    EXPECT_EQ(buf[1], 0x32);
    EXPECT_TRUE(first.write("ab", 2));
    EXPECT_EQ(pty.Receive(2), (Bytes{'a', 'b'}));

    // Once the first lets go, the port is free again.
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.open(pty.LinkPath()));
    pty.Send({0x33});
    EXPECT_TRUE(second.read(buf, 1));
    EXPECT_EQ(buf[0], 0x33);
}

TEST(SerialPort, PortVanishingMidRun)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 500));
    std::thread stand([&] {
        pty.Receive(2);
        pty.Send({0x07, 0x02, 0xF7});
    });
    StandLink link(com);
    StandInfo info;
    EXPECT_TRUE(link.queryStandInfo(info));
    stand.join();

    pty.CloseMaster();
    auto t0 = Clock::now();
    EXPECT_FALSE(com.deviceLost());
    EXPECT_FALSE(com.write("SS", 2));
    EXPECT_TRUE(com.deviceLost());
    uint8_t buf[13];
    EXPECT_FALSE(com.read(buf, 13));
    StandStatus status;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(link.queryStatus(status));
        EXPECT_FALSE(link.writeEpromByte(1, 2));
    }
    // Each exchange fails at once rather than after its 500 ms time-out.
    EXPECT_LE(ElapsedMs(t0), 400);
    // The channel stays open until it is closed; the next open clears the loss.
    EXPECT_TRUE(com.isOpen());
    EXPECT_TRUE(com.close());
    EXPECT_FALSE(com.isOpen());
    EXPECT_TRUE(com.deviceLost());
    EXPECT_FALSE(com.open(pty.LinkPath()));
    EXPECT_FALSE(com.deviceLost());
}

// Expected trace stamps for the current second and the one before.
std::vector<std::string> RecentStamps()
{
    std::vector<std::string> stamps;
    QLocale locale = QLocale::system();
    QDateTime now = QDateTime::currentDateTime();
    for (int back = 0; back <= 2; ++back) {
        QDateTime t = now.addSecs(-back);
        stamps.push_back(toCp1251(locale.toString(t.date(), QLocale::ShortFormat) + " " +
                                  locale.toString(t.time(), QLocale::LongFormat) + ": "));
    }
    return stamps;
}

TEST(SerialPort, TraceLines)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    TempDir cwd;
    CwdGuard guard(cwd.path());
    ASSERT_TRUE(guard.Ok());
    SerialPort com;
    pty.Configure(com, 50);
    com.setTrace(true);
    uint8_t buf[13];

    struct Step {
        const char* line;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"W=2 Not opened...\r\n", [&] { com.write("SS", 2); }},
        {"R=13 Not opened...\r\n", [&] { com.read(buf, 13); }},
        {"W=2\r\n", [&] { ASSERT_TRUE(com.open(pty.LinkPath())); com.write("SS", 2); }},
        {"R=3\r\n", [&] { pty.Send({1, 2, 3}); com.read(buf, 3); }},
        {"R=13 (5)\r\n", [&] { pty.Send({1, 2, 3, 4, 5}); com.read(buf, 13); }},
        {"R=1 (0)\r\n", [&] { com.read(buf, 1); }},
        {"W=2 Err=1\r\n", [&] { pty.CloseMaster(); com.write("SS", 2); }},
        {"R=13 Err=1\r\n", [&] { com.read(buf, 13); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        s.act();
        const std::string log = cwd.read("Com.log");
        const std::string line = s.line;
        ASSERT_GE(log.size(), line.size());
        EXPECT_EQ(log.substr(log.size() - line.size()), line);
        const std::string stamp = log.substr(0, log.size() - line.size());
        const auto stamps = RecentStamps();
        EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp), stamps.end()) << stamp;
    }
}

TEST(SerialPort, NoTraceFileWhenTraceIsOff)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    TempDir cwd;
    CwdGuard guard(cwd.path());
    ASSERT_TRUE(guard.Ok());
    SerialPort com;
    pty.Configure(com, 50);
    uint8_t buf[4];
    com.write("SS", 2);
    com.read(buf, 4);
    ASSERT_TRUE(com.open(pty.LinkPath()));
    com.write("SS", 2);
    pty.Send({1, 2});
    com.read(buf, 4);
    struct stat st{};
    EXPECT_NE(lstat(cwd.file("Com.log").c_str(), &st), 0);
}

TEST(SerialPort, ClosedPortSendsNothing)
{
    PtyPort pty;
    ASSERT_TRUE(pty.Ok());
    SerialPort com;
    ASSERT_TRUE(pty.Open(com, 50));
    ASSERT_TRUE(com.close());
    StandLink link(com);
    StandStatus status;
    uint8_t block[32];
    EXPECT_FALSE(link.queryStatus(status));
    EXPECT_FALSE(link.readFlashBlock(0x8000, block));
    EXPECT_FALSE(com.write("SS", 2));
    EXPECT_EQ(com.bytesWritten(), 0u);
    EXPECT_FALSE(com.read(block, 3));
    EXPECT_EQ(com.bytesRead(), 0u);
    EXPECT_TRUE(pty.Drain().empty());
}

}  // namespace
