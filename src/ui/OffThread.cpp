#include "ui/OffThread.h"

#include <chrono>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Long enough for a connection to see its wake and close; a lookup of the
// server's name that libpq makes blocking is not waited out.
constexpr int kExitBoundMs = 3000;

}  // namespace

OffThreadWork& OffThreadWork::instance()
{
    static OffThreadWork work;
    return work;
}

OffThreadWork::OffThreadWork()
{
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    qAddPostRoutine([] { instance().finish(kExitBoundMs); });
}

OffThreadWork::~OffThreadWork()
{
    // Only a thread that did not end within the bound is left here.
    for (Worker& w : workers_)
        if (w.thread.joinable())
            w.thread.detach();
}

void OffThreadWork::reapLocked()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void OffThreadWork::start(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    reapLocked();
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, &w, work = std::move(work)] {
        work();
        std::lock_guard lock(mutex_);
        w.done = true;
        ended_.notify_all();
    });
}

void OffThreadWork::post(std::function<void()> done)
{
    std::lock_guard lock(mutex_);
    if (ending_ || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
}

int OffThreadWork::finish(int boundMs)
{
    std::unique_lock lock(mutex_);
    ending_ = true;
    const uint64_t one = 1;
    ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    (void)ignored;
    ended_.wait_for(lock, std::chrono::milliseconds(boundMs), [this] {
        for (const Worker& w : workers_)
            if (!w.done)
                return false;
        return true;
    });
    reapLocked();
    return static_cast<int>(workers_.size());
}

int OffThreadWork::running()
{
    std::lock_guard lock(mutex_);
    reapLocked();
    return static_cast<int>(workers_.size());
}
