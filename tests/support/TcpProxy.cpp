/*
 * Relays TCP between loopback clients and one target on a background thread. Tests switch the
 * link's behaviour at chosen moments. Each accepted client gets its own blocking connection to the
 * target, and bytes travel in two per-direction queues of timed pieces. The public setters change
 * mode, delay and trigger under mutex_ and write a byte to the wake pipe so the loop's poll
 * returns at once. Each pass of the loop takes those values once, closes links as the mode
 * requires, polls, accepts, reads into the queues and, only in Pass and Slow, sends what is due.
 * Ends are passed on as half-closes, and a link is reset once both of its ways are done.
 */
#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A steady clock, so due times do not jump when the wall clock is changed.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Once a way holds 1 MiB, its source is no longer polled for reading, so the kernel buffers fill
// and the peer's sends block.
constexpr size_t kMaxBuffered = 1 << 20;  // then the sender waits, as on a full link

// The bytes of one recv, and the time from which they may be sent.
struct Piece {
    std::string bytes;
    long long dueMs;
};

// One way of a connection: what src sent that waits for dst.
struct Way {
    int* src;
    int* dst;
    std::deque<Piece> queue;
    // The total size of the pieces in the queue, counting the part of the front piece already
    // sent.
    size_t queued = 0;
    // A send may take only part of the front piece, and this is where the next send resumes.
    size_t sentOfFront = 0;
    bool srcEnded = false;  // src sent its end
    bool done = false;      // end passed on, or dst is gone
    std::string tail;       // the last bytes seen, so a trigger split over two reads is still found
};

struct Link {
    int client = -1;
    int server = -1;
    // These pointers aim at this Link's own fields, so a Link must stay where it is; run keeps
    // each one behind a unique_ptr.
    Way up{&client, &server, {}, 0, 0, false, false, {}};    // client to server
    Way down{&server, &client, {}, 0, 0, false, false, {}};  // server to client
    bool lostBytes = false;
};

// Sets fd to -1, so a second call does nothing and run can tell that a link is closed.
void closeHard(int& fd)
{
    if (fd < 0)
        return;
    // A reset, not an orderly end: as a link that broke.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
}

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Sends what is due; false when dst is gone.
bool flush(Way& w, long long now)
{
    // Front pieces go out in order while they are due. For a 10-byte piece of which send takes 4,
    // sentOfFront becomes 4 and the call returns true; the next call sends from offset 4. EAGAIN
    // counts as dst still there, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    while (!w.queue.empty() && w.queue.front().dueMs <= now) {
        Piece& p = w.queue.front();
        const ssize_t n = ::send(*w.dst, p.bytes.data() + w.sentOfFront, p.bytes.size() - w.sentOfFront, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        w.sentOfFront += static_cast<size_t>(n);
        if (w.sentOfFront < p.bytes.size())
            return true;
        w.queued -= p.bytes.size();
        w.sentOfFront = 0;
        w.queue.pop_front();
    }
    return true;
}

}  // namespace

// Binding port 0 lets the kernel choose the port, which getsockname reads back. On any failure no
// thread starts and port_ stays 0.
TcpProxy::TcpProxy(const std::string& targetHost, uint16_t targetPort)
    : targetHost_(targetHost), targetPort_(targetPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    thread_ = std::thread([this] { run(); });
}

// The wake byte ends a poll that could otherwise last up to 100 ms. The join comes before the
// close, since the thread still uses these descriptors.
TcpProxy::~TcpProxy()
{
    stopping_ = true;
    if (wakeFds_[1] >= 0) {
        const char c = 0;
        ssize_t ignored = ::write(wakeFds_[1], &c, 1);
        (void)ignored;
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0)
            ::close(fd);
}

// The byte is written after the lock is released; the loop picks up the new mode at the start of
// its next pass.
void TcpProxy::setMode(Mode mode, int delayMs)
{
    {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        delayMs_ = delayMs;
    }
    const char c = 0;
    ssize_t ignored = ::write(wakeFds_[1], &c, 1);
    (void)ignored;
}

TcpProxy::Mode TcpProxy::mode() const
{
    std::lock_guard lock(mutex_);
    return mode_;
}

// Clearing triggerFired_ lets the new trigger fire once.
void TcpProxy::holdOn(const std::string& bytes, bool forward)
{
    std::lock_guard lock(mutex_);
    trigger_ = bytes;
    triggerForward_ = forward;
    triggerFired_ = false;
}

bool TcpProxy::holdFired() const
{
    std::lock_guard lock(mutex_);
    return triggerFired_;
}

void TcpProxy::run()
{
    std::vector<std::unique_ptr<Link>> links;
    // The mode of the previous pass, used to notice when the link leaves Drop.
    Mode was = Mode::Pass;
    auto closeLink = [](Link& l) {
        closeHard(l.client);
        closeHard(l.server);
    };
    while (!stopping_) {
        Mode mode;
        int delay;
        {
            std::lock_guard lock(mutex_);
            mode = mode_;
            delay = delayMs_;
        }
        // While in Reset, every link is closed on every pass.
        if (mode == Mode::Reset)
            for (auto& l : links)
                closeLink(*l);
        // A link that lost bytes while in Drop is closed once passing resumes, rather than handing
        // on a stream with a hole.
        if (was == Mode::Drop && mode != Mode::Drop)
            for (auto& l : links)
                if (l->lostBytes)
                    closeLink(*l);
        was = mode;
        // A link is removed only when both of its descriptors are closed.
        std::erase_if(links, [](const std::unique_ptr<Link>& l) { return l->client < 0 && l->server < 0; });
        connections_ = static_cast<int>(links.size());

        const bool passing = mode == Mode::Pass || mode == Mode::Slow;
        const long long now = nowMs();
        // Polls wait at most 100 ms. In Slow the timeout shrinks to the earliest front piece that
        // is not yet due: with now 1000 and the front due at 1030, the wait is 30 ms.
        long long nextDue = now + 100;
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (auto& l : links) {
            short client = 0, server = 0;
            for (Way* w : {&l->up, &l->down}) {
                short& src = w == &l->up ? client : server;
                short& dst = w == &l->up ? server : client;
                // Reading goes on in Hold and Drop too: Hold queues the bytes up to the limit, and
                // Drop discards them.
                if (!w->srcEnded && !w->done && w->queued < kMaxBuffered)
                    src |= POLLIN;
                if (passing && !w->done && !w->queue.empty()) {
                    if (w->queue.front().dueMs <= now)
                        dst |= POLLOUT;
                    else
                        nextDue = std::min(nextDue, w->queue.front().dueMs);
                }
            }
            // A socket that ended reports so at every poll: only asked when
            // there is something to do with it.
            fds.push_back({client ? l->client : -1, client, 0});
            fds.push_back({server ? l->server : -1, server, 0});
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max(1LL, nextDue - now))) < 0 && errno != EINTR)
            break;
        // Drains every pending wake byte; the read is non-blocking, so it stops at EAGAIN.
        if (fds[0].revents) {
            char buf[64];
            while (::read(wakeFds_[0], buf, sizeof buf) > 0) {
            }
        }
        // Links accepted below have no poll entries yet, so only the first polled links are
        // matched against revents.
        const size_t polled = links.size();
        if (fds[1].revents & POLLIN) {
            // Accepts until EAGAIN. The connect to the target blocks, and the socket is made
            // non-blocking only afterwards.
            for (int c; (c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                if (mode == Mode::Reset) {
                    closeHard(c);
                    continue;
                }
                auto l = std::make_unique<Link>();
                l->client = c;
                l->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(targetPort_);
                ::inet_pton(AF_INET, targetHost_.c_str(), &a.sin_addr);
                if (l->server < 0 || ::connect(l->server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    closeLink(*l);
                    continue;
                }
                nonBlocking(l->server);
                links.push_back(std::move(l));
            }
        }
        const long long at = nowMs();
        for (size_t i = 0; i < polled; ++i) {
            Link& l = *links[i];
            const short revents[2] = {fds[2 + i * 2].revents, fds[3 + i * 2].revents};
            // Client to server first: what a client said before it went away
            // reaches the server before the end does.
            for (Way* w : {&l.up, &l.down}) {
                if (w->done || *w->src < 0 || *w->dst < 0)
                    continue;
                const short in = revents[w == &l.up ? 0 : 1];
                // POLLHUP and POLLERR are read too, so that recv reports the end or the error.
                if (in & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[64 * 1024];
                    const ssize_t n = ::recv(*w->src, buf, sizeof buf, 0);
                    if (n == 0) {
                        w->srcEnded = true;
                    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        w->srcEnded = true;
                    } else if (n > 0 && mode == Mode::Drop) {
                        l.lostBytes = true;
                    } else if (n > 0) {
                        std::string bytes(buf, static_cast<size_t>(n));
                        bool fire = false, forward = false;
                        if (w == &l.up) {
                            std::lock_guard lock(mutex_);
                            // The match must use at least one new byte. With a 3-byte trigger and
                            // a 64-byte tail, the search starts at 62.
                            const std::string seen = w->tail + bytes;
                            // Only a match with a byte of this piece: what fired
                            // once, or came before the trigger was set, does not again.
                            const size_t from =
                                w->tail.size() >= trigger_.size() ? w->tail.size() - trigger_.size() + 1 : 0;
                            if (!trigger_.empty() && !triggerFired_ && seen.find(trigger_, from) != std::string::npos) {
                                fire = triggerFired_ = true;
                                forward = triggerForward_;
                            }
                            // Only the last 64 bytes are kept.
                            w->tail = seen.substr(seen.size() > 64 ? seen.size() - 64 : 0);
                        }
                        w->queued += bytes.size();
                        // The delay applies only in Slow, using the mode read at the start of this
                        // pass.
                        w->queue.push_back({std::move(bytes), at + (mode == Mode::Slow ? delay : 0)});
                        // With forward set, every queued piece is made due and flushed for up to 2
                        // s, blocking this thread. Without it, the piece stays queued and Hold
                        // keeps it there. Setting the local mode as well stops this pass from
                        // sending anything more.
                        if (fire) {
                            if (forward) {
                                // Everything up to and with this piece reaches the server, now.
                                for (Piece& p : w->queue)
                                    p.dueMs = at;
                                const long long end = nowMs() + 2000;
                                while (!w->queue.empty() && nowMs() < end && flush(*w, nowMs()))
                                    if (!w->queue.empty()) {
                                        pollfd out{*w->dst, POLLOUT, 0};
                                        ::poll(&out, 1, 50);
                                    }
                            }
                            std::lock_guard lock(mutex_);
                            mode_ = mode = Mode::Hold;
                        }
                    }
                }
            }
            // Bytes already queued are thrown away and count as lost.
            if (mode == Mode::Drop) {
                for (Way* w : {&l.up, &l.down}) {
                    l.lostBytes = l.lostBytes || w->queued > 0;
                    w->queue.clear();
                    w->queued = 0;
                    w->sentOfFront = 0;
                }
            }
            if (mode != Mode::Pass && mode != Mode::Slow)
                continue;
            for (Way* w : {&l.up, &l.down}) {
                if (w->done || *w->dst < 0)
                    continue;
                // flush failed, so the receiver is gone.
                if (!flush(*w, nowMs())) {
                    // The receiver is gone: nothing more goes its way.
                    w->done = true;
                    w->queue.clear();
                    w->queued = 0;
                    continue;
                }
                // The half-close goes out only after every queued byte has been sent.
                if (w->srcEnded && w->queue.empty()) {
                    ::shutdown(*w->dst, SHUT_WR);
                    w->done = true;
                }
            }
            // Both ways done means a hard reset. The link itself is erased on the next pass.
            if (l.up.done && l.down.done)
                closeLink(l);
        }
    }
    for (auto& l : links)
        closeLink(*l);
}
