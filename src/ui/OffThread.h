#pragma once
// Database work on a thread of its own; its result is handed to the window's
// thread, unless the receiver is gone by then. The work's connection gives up
// its waits when the application ends, and every such thread is waited for
// then (OffThreadWork::finish), so none outlives the QApplication.
#include "record/PgConnection.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class OffThreadWork {
public:
    static OffThreadWork& instance();

    // Readable once the application is ending: every connection made on
    // behalf of the windows waits on it too.
    int stopFd() const { return stopFd_; }
    void start(std::function<void()> work);
    // From a work's thread: runs done on the application's thread, unless
    // the application is ending.
    void post(std::function<void()> done);
    // Cuts every database wait short and waits at most boundMs for the
    // threads to end; the number still running after that. At the end of
    // the QApplication this runs by itself.
    int finish(int boundMs);
    int running();

private:
    OffThreadWork();
    ~OffThreadWork();
    void reapLocked();

    struct Worker {
        std::thread thread;
        bool done = false;
    };
    int stopFd_ = -1;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Worker> workers_;
    bool ending_ = false;
};

// Started and not yet answered on the window's thread.
inline std::atomic<int> offThreadInFlight{0};

// work(PgConnection&) -> Result on its own thread, then done(const Result&)
// on the receiver's, if it is still there.
template <typename Result, typename Work, typename Done>
void offThread(QObject* receiver, Work work, Done done)
{
    QPointer<QObject> guard(receiver);
    ++offThreadInFlight;
    OffThreadWork::instance().start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>([&] {
            PgConnection db(OffThreadWork::instance().stopFd());
            return work(db);
        }());
        OffThreadWork::instance().post([guard, result, done = std::move(done)] {
            --offThreadInFlight;
            if (guard)
                done(*result);
        });
    });
}
