#include "core/port/SerialPort.h"

#include "core/platform/Clock.h"
#include "core/platform/Cp1251.h"

#include <QDateTime>
#include <QLocale>

// termios2 (for 56000 baud through BOTHER) comes from the kernel header;
// glibc's <termios.h> would clash with it, so the flushes are ioctls too.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int64_t kMs = 1000000;

enum class Wait { Ready, TimedOut, Failed };

// Waits until the descriptor is ready for `events` or the deadline passes.
// A hung-up or failed descriptor is a failure at once, so a vanished port
// never spins.
Wait waitFor(int fd, short events, int64_t deadlineNs)
{
    for (;;) {
        int64_t left = deadlineNs - nowNs();
        if (left <= 0)
            return Wait::TimedOut;
        timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd p{fd, events, 0};
        int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (r == 0)
            return Wait::TimedOut;
        if (p.revents & events)
            return Wait::Ready;
        return Wait::Failed;  // POLLHUP, POLLERR or POLLNVAL without data
    }
}

struct Speed {
    uint32_t baud;
    tcflag_t code;  // the kernel's code; BOTHER for a rate it has none for
    uint32_t msPerByte;
};

// The rates the line takes.
constexpr Speed kSpeeds[] = {
    {110, B110, 100},     {300, B300, 35},       {600, B600, 18},       {1200, B1200, 9},
    {2400, B2400, 5},     {4800, B4800, 3},      {9600, B9600, 2},      {19200, B19200, 1},
    {38400, B38400, 1},   {56000, BOTHER, 1},    {57600, B57600, 1},    {115200, B115200, 1},
};

const Speed* findSpeed(uint32_t baud)
{
    for (const Speed& s : kSpeeds)
        if (s.baud == baud)
            return &s;
    return nullptr;
}

// The kernel's flush selector for a queue.
int flushSelector(SerialPort::Queue queue)
{
    switch (queue) {
    case SerialPort::Queue::Input: return TCIFLUSH;
    case SerialPort::Queue::Output: return TCOFLUSH;
    case SerialPort::Queue::Both: break;
    }
    return TCIOFLUSH;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

uint32_t SerialPort::msPerByte(uint32_t baud)
{
    const Speed* s = findSpeed(baud);
    return s ? s->msPerByte : 1;
}

bool SerialPort::open(const std::string& path)
{
    if (fd_ != -1)
        return false;
    openError_ = 0;
    deviceLost_ = false;
    path_ = path;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        openError_ = errno;
        return false;
    }
    // Without sharing: the lock stops every other opener (root included),
    // TIOCEXCL stops unprivileged ones that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        openError_ = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL);
    fd_ = fd;

    flush(Queue::Both);

    if (!applyLineSettings()) {
        openError_ = errno ? errno : ENOTTY;
        close();
        return false;
    }
    requestLowLatency();
    msPerByte_ = msPerByte(speed_);
    return true;
}

void SerialPort::requestLowLatency()
{
    // A USB adapter holds a short reply up to its latency timer (16 ms on the
    // common chips) before passing it on; with one reply per 32-byte block
    // that would more than double an upload. Ports without the request (a
    // pseudo-terminal, most built-in UARTs) refuse it, which changes nothing.
    struct serial_struct serial{};
    if (ioctl(fd_, TIOCGSERIAL, &serial) != 0)
        return;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd_, TIOCSSERIAL, &serial);
}

bool SerialPort::noDevice() const
{
    return openError_ == ENOENT || openError_ == ENODEV || openError_ == ENXIO;
}

bool SerialPort::applyLineSettings()
{
    // Built from zero, never read back first: raw 8-bit, no flow control,
    // no character processing.
    struct termios2 tio{};
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    switch (parity_) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    case Parity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
    }
    if (parity_ != Parity::None)
        tio.c_iflag |= INPCK;
    switch (stopBits_) {
    case StopBits::One: break;
    case StopBits::Two: tio.c_cflag |= CSTOPB; break;
    default: return false;
    }
    const Speed* speed = findSpeed(speed_);
    if (!speed) {
        errno = EINVAL;
        return false;
    }
    tio.c_cflag |= speed->code;
    tio.c_ispeed = speed->baud;
    tio.c_ospeed = speed->baud;
    // With O_NONBLOCK a minimum of 1 makes "no data yet" EAGAIN, so that a
    // read of 0 bytes can only mean a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &tio) != 0)
        return false;
    // DTR and RTS stay low: the kernel raised both at open, the stand
    // expects them down (refused on a pseudo-terminal).
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIC, &lines);
    return true;
}

bool SerialPort::close()
{
    if (fd_ == -1)
        return true;
    flush(Queue::Both);
    // DTR and RTS drop, as the stand expects when its PC lets go of the line.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIC, &lines);
    // The exclusive flag outlives this descriptor when someone else holds the
    // terminal (a simulator keeps its side open): clear it for the next open.
    ioctl(fd_, TIOCNXCL);
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
}

bool SerialPort::flush(Queue queue)
{
    // Transfers are synchronous: there is never a pending one to abort.
    return fd_ != -1 && ioctl(fd_, TCFLSH, flushSelector(queue)) == 0;
}

void SerialPort::traceTransfer(const char* format, ...)
{
    if (!trace_)
        return;
    char text[64];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    int fd = ::open("Com.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    QLocale locale = QLocale::system();
    QDateTime now = QDateTime::currentDateTime();
    std::string line = toCp1251(locale.toString(now.date(), QLocale::ShortFormat) + " " +
                                locale.toString(now.time(), QLocale::LongFormat) + ": ");
    line += text;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

bool SerialPort::driverWrite(const void* buffer, uint32_t count, uint32_t& written)
{
    written = 0;
    if (count == 0)
        return true;
    // open() takes terminals only (anything else refuses the line settings),
    // and a terminal reports a vanished peer as EIO, never by SIGPIPE.
    const int64_t deadline = nowNs() + (static_cast<int64_t>(msPerByte_) * count + timeout_) * kMs;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (written < count) {
        ssize_t n = ::write(fd_, p + written, count - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            deviceLost_ = true;
            return false;
        }
        Wait w = waitFor(fd_, POLLOUT, deadline);
        if (w == Wait::TimedOut)
            return true;  // the time-out ends a write; the count tells the rest
        if (w == Wait::Failed) {
            deviceLost_ = true;
            return false;
        }
    }
    return true;
}

bool SerialPort::driverRead(void* buffer, uint32_t count, uint32_t& got)
{
    got = 0;
    if (count == 0)
        return true;
    const uint32_t c = timeout_;
    const int64_t start = nowNs();
    const int64_t total = start + (static_cast<int64_t>(msPerByte_) * count + c) * kMs;
    int64_t lastByte = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // Wait first: right after a command the reply is not there yet, and a
    // read that would only say so costs a call per exchange.
    for (;;) {
        // The interval limit runs from the latest byte, once one has come.
        int64_t deadline = total;
        if (got > 0 && c > 0 && lastByte + c * kMs < deadline)
            deadline = lastByte + c * kMs;
        Wait w = waitFor(fd_, POLLIN, deadline);
        if (w == Wait::Failed) {
            deviceLost_ = true;
            return false;
        }
        ssize_t n = ::read(fd_, p + got, count - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            lastByte = nowNs();
            if (got == count)
                return true;
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            deviceLost_ = true;  // hung up, or the device is gone
            return false;
        }
        if (w == Wait::TimedOut)
            return true;
    }
}

bool SerialPort::write(const void* buffer, uint32_t count)
{
    bytesWritten_ = 0;
    if (fd_ == -1) {
        traceTransfer("W=%d Not opened...\r\n", static_cast<int>(count));
        return false;
    }
    uint32_t written = 0;
    const bool ok = driverWrite(buffer, count, written);
    bytesWritten_ = written;
    if (!ok)
        traceTransfer("W=%d Err=1\r\n", static_cast<int>(count));
    else
        traceTransfer("W=%d\r\n", static_cast<int>(count));
    return ok;
}

bool SerialPort::read(void* buffer, uint32_t count)
{
    bytesRead_ = 0;
    if (fd_ == -1) {
        traceTransfer("R=%d Not opened...\r\n", static_cast<int>(count));
        return false;
    }
    uint32_t got = 0;
    const bool ok = driverRead(buffer, count, got);
    bytesRead_ = got;
    if (!ok) {
        traceTransfer("R=%d Err=1\r\n", static_cast<int>(count));
        return false;
    }
    if (got < count) {
        traceTransfer("R=%d (%d)\r\n", static_cast<int>(count), static_cast<int>(got));
        return false;
    }
    traceTransfer("R=%d\r\n", static_cast<int>(count));
    return true;
}
