/*
 * Serves the stand's side of a pseudo-terminal. Open creates an eventfd for stop requests, and
 * OpenTerminal opens a raw 115200 master/slave pair and points the link at the slave. Run loops:
 * it follows the plugged flag, flushes queued output that is due, and waits in ppoll on the master
 * and the eventfd until the earliest chunk is due. It then hands what it read to the Responder and
 * inserts the returned chunks into queue_ by due time. Unplug and Plug close and reopen the
 * terminal while wake_ stays; Close also drops the eventfd.
 */
#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace standsim {

PtyServer::~PtyServer() { Close(); }

int64_t PtyServer::NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example 2 s and 500,000 ns give 2,000,500 us.
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool PtyServer::Open(const std::string& link, std::string* err)
{
    // Non-blocking, so a RequestStop write cannot block when the counter is full.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        *err = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    if (!OpenTerminal(link, err)) {
        // OpenTerminal has already unplugged on failure; Close also releases the eventfd made
        // above.
        Close();
        return false;
    }
    return true;
}

bool PtyServer::OpenTerminal(const std::string& link, std::string* err)
{
    // err is formatted before Unplug runs, so strerror reports the failing call's errno and not
    // one from Unplug's close calls. Unplug then closes whatever was opened so far. Because link_
    // is still empty here, plugLink_ keeps its value for a later Plug.
    auto fail = [&](const std::string& what) {
        *err = what + ": " + std::strerror(errno);
        Unplug();
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        return fail("ptsname");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        return fail("open " + slavePath_);
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0)
        return fail("tcgetattr");
    // Raw mode, 8 data bits, no parity, one stop bit, no RTS/CTS flow control, receiver on and
    // modem lines ignored: 115200 8N1, set through the slave.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    // A non-blocking master makes Flush's write return EAGAIN rather than hang when nobody drains
    // the slave.
    const int fl = fcntl(master_, F_GETFL);
    if (fl < 0 || fcntl(master_, F_SETFL, fl | O_NONBLOCK) != 0)
        return fail("fcntl");

    struct stat st{};
    if (::lstat(link.c_str(), &st) == 0) {
        // errno is set by hand because lstat succeeded and errno would otherwise hold an unrelated
        // value for fail's message. When the path does not exist, lstat fails and the code goes
        // straight to symlink.
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            return fail(link + " exists and is not a symlink");
        }
        if (::unlink(link.c_str()) != 0)
            return fail("unlink " + link);
    }
    if (::symlink(slavePath_.c_str(), link.c_str()) != 0)
        return fail("symlink " + link);
    // link_ marks a live link that Unplug must remove; plugLink_ is what Plug recreates.
    link_ = link;
    plugLink_ = link;
    return true;
}

void PtyServer::Close()
{
    Unplug();
    if (wake_ >= 0)
        ::close(wake_);
    wake_ = -1;
}

bool PtyServer::Plug(std::string* err)
{
    if (Plugged())
        return true;
    return OpenTerminal(plugLink_, err);
}

void PtyServer::Unplug()
{
    // Pending output is dropped so it is never sent on the next terminal after a replug.
    queue_.clear();
    written_ = 0;
    if (!link_.empty()) {
        char target[256];
        // readlink does not add a terminator, so the target is compared as exactly n bytes. A link
        // that now points elsewhere is left in place.
        const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slavePath_)
            ::unlink(link_.c_str());
        plugLink_ = link_;
        link_.clear();
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

void PtyServer::RequestStop()
{
    // Adds 1 to the eventfd counter, which makes Run's ppoll see POLLIN on wake_.
    const uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full, Run returns anyway.
    }
}

// Example: front chunk A has 3 bytes with written_ 1, and B has 2 bytes, both due. The batch is
// A's last 2 bytes plus B, one 4-byte write. If only 3 go out, A is popped and written_ becomes 1
// into B. The short write then ends this flush.
bool PtyServer::Flush(int64_t nowUs)
{
    // Everything that is due goes out in as few writes as possible; a lone
    // chunk (every unpaced reply) is written from where it lies.
    while (!queue_.empty() && queue_.front().dueUs <= nowUs) {
        const Bytes& front = queue_.front().bytes;
        const uint8_t* data = front.data() + written_;
        size_t size = front.size() - written_;
        if (queue_.size() > 1 && queue_[1].dueUs <= nowUs) {
            batch_.assign(front.begin() + static_cast<std::ptrdiff_t>(written_), front.end());
            for (auto it = queue_.begin() + 1; it != queue_.end() && it->dueUs <= nowUs; ++it)
                batch_.insert(batch_.end(), it->bytes.begin(), it->bytes.end());
            data = batch_.data();
            size = batch_.size();
        }
        const ssize_t w = ::write(master_, data, size);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // Nobody reads the line and its buffer is full: like a real line, the
            // bytes are lost rather than kept to surprise a later exchange.
            while (!queue_.empty() && queue_.front().dueUs <= nowUs)
                queue_.pop_front();
            written_ = 0;
            return true;
        }
        size_t left = static_cast<size_t>(w);
        // Spreads the count of bytes written over the queued chunks, popping those now complete
        // and advancing written_ within the first one left.
        while (left > 0 && !queue_.empty()) {
            const size_t rest = queue_.front().bytes.size() - written_;
            if (left >= rest) {
                left -= rest;
                queue_.pop_front();
                written_ = 0;
            } else {
                written_ += left;
                left = 0;
            }
        }
        // A short write means the terminal buffer is full; the rest waits for the next pass of
        // Run.
        if (static_cast<size_t>(w) < size)
            return true;
    }
    return true;
}

bool PtyServer::Run(Responder& responder, volatile std::sig_atomic_t* stop, std::string* err,
                    volatile std::sig_atomic_t* plugged)
{
    // The wait mask is the current mask minus these four signals. They are delivered only inside
    // ppoll, so one that arrives after the *stop check interrupts the wait instead of being
    // missed.
    sigset_t waitMask;
    pthread_sigmask(SIG_SETMASK, nullptr, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGUSR1);
    sigdelset(&waitMask, SIGUSR2);

    uint8_t buf[4096];
    while (!*stop) {
        // For example, a SIGUSR1 handler setting *plugged to 0 closes the terminal here. A later
        // non-zero value reopens it, and a failed Plug ends Run with err.
        if (plugged && (*plugged != 0) != Plugged()) {
            if (*plugged == 0)
                Unplug();
            else if (!Plug(err))
                return false;
        }
        if (!Plugged()) {
            // Pulled out: nothing to answer until a signal or a stop request.
            pollfd w{wake_, POLLIN, 0};
            // No timeout: only a signal, giving EINTR, or a stop request ends this wait.
            const int r = ppoll(&w, 1, nullptr, &waitMask);
            if (r < 0 && errno != EINTR) {
                *err = std::string("ppoll: ") + std::strerror(errno);
                return false;
            }
            if (r > 0 && (w.revents & POLLIN))
                return true;
            continue;
        }
        // Due bytes go out before waiting, so the timeout below only counts chunks that are still
        // pending.
        int64_t now = NowUs();
        if (!Flush(now)) {
            *err = std::string("write: ") + std::strerror(errno);
            return false;
        }
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
        timespec timeout{};
        timespec* tp = nullptr;
        if (!queue_.empty()) {
            // Overdue chunks give a zero wait. For example, 1,250,300 us gives tv_sec 1 and
            // tv_nsec 250,300,000.
            const int64_t wait = std::max<int64_t>(queue_.front().dueUs - now, 0);
            timeout.tv_sec = static_cast<time_t>(wait / 1'000'000);
            timeout.tv_nsec = static_cast<long>((wait % 1'000'000) * 1000);
            tp = &timeout;
        }
        const int r = ppoll(p, 2, tp, &waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *err = std::string("ppoll: ") + std::strerror(errno);
            return false;
        }
        // A stop request wins over input that is ready in the same wake-up.
        if (p[1].revents & POLLIN)
            return true;
        if (r == 0 || !(p[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0) {
            // These errors are treated as passing and the loop waits again.
            if (errno == EINTR || errno == EAGAIN || errno == EIO)
                continue;
            *err = std::string("read: ") + std::strerror(errno);
            return false;
        }
        // The clock is read again after the read, so replies are timed from the bytes' arrival.
        now = NowUs();
        for (OutChunk& c : responder.Feed(buf, static_cast<size_t>(n), now)) {
            // upper_bound puts a chunk after others with the same due time, so same-time chunks
            // keep the order they came in. The search starts at 1 when the front chunk is
            // part-written, so nothing is placed ahead of bytes already half on the line.
            auto at = std::upper_bound(queue_.begin() + (queue_.empty() || written_ == 0 ? 0 : 1), queue_.end(), c.dueUs,
                                       [](int64_t due, const OutChunk& q) { return due < q.dueUs; });
            queue_.insert(at, std::move(c));
        }
    }
    return true;
}

} // namespace standsim
