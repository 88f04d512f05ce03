// The line settings the channel gives the terminal, read back from the kernel.
#include "PtyPort.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

namespace {

// One row per setting: what the channel is given, and the parity bits and stop-bit flag the kernel
// should then report.
struct LineCase {
    uint32_t speed;
    SerialPort::Parity parity;
    SerialPort::StopBits stopBits;
    tcflag_t parityBits;
    bool twoStops;
};

TEST(ComLine, SettingsFromTheLineSettings)
{
    // Speeds include 56000, which has no classic termios constant; Mark expects PARODD|CMSPAR and
    // Space CMSPAR alone.
    const LineCase cases[] = {
        {115200, SerialPort::Parity::None, SerialPort::StopBits::One, 0, false},
        {19200, SerialPort::Parity::None, SerialPort::StopBits::Two, 0, true},
        {56000, SerialPort::Parity::Even, SerialPort::StopBits::One, PARENB, false},
        {110, SerialPort::Parity::Odd, SerialPort::StopBits::One, PARENB | PARODD, false},
        {57600, SerialPort::Parity::Mark, SerialPort::StopBits::Two, PARENB | PARODD | CMSPAR, true},
        {9600, SerialPort::Parity::Space, SerialPort::StopBits::One, PARENB | CMSPAR, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.speed);
        // A fresh pseudo-terminal per row, so no settings or leftover bytes carry over from the
        // row before.
        PtyPort pty;
        ASSERT_TRUE(pty.Ok());
        SerialPort com;
        // Configure sets the defaults; the three setters after it override this row's speed,
        // parity and stop bits.
        pty.Configure(com);
        com.setSpeed(c.speed);
        com.setParity(c.parity);
        com.setStopBits(c.stopBits);
        ASSERT_TRUE(com.open(pty.LinkPath()));
        struct termios2 tio{};
        // TCGETS2 gives the speed as a plain number in c_ospeed, so nonstandard rates compare
        // directly.
        ASSERT_EQ(ioctl(com.fd(), TCGETS2, &tio), 0);
        EXPECT_EQ(tio.c_ospeed, c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // A pseudo-terminal drops PARENB (it has no wire); the rest stays.
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
        // Input parity checking must be on for every parity except None.
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parity != SerialPort::Parity::None);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        // Raw: no echo, no line editing, no translation, no flow control.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // Every byte value passes unchanged in both directions.
        Bytes all;
        // All 256 values, including XON, XOFF and CR, which a cooked terminal would alter or
        // swallow.
        for (int i = 0; i < 256; ++i)
            all.push_back(static_cast<uint8_t>(i));
        pty.Send(all);
        uint8_t got[256];
        ASSERT_TRUE(com.read(got, 256));
        EXPECT_TRUE(std::equal(all.begin(), all.end(), got));
        ASSERT_TRUE(com.write(all.data(), 256));
        EXPECT_EQ(pty.Receive(256), all);
    }
}

}  // namespace
