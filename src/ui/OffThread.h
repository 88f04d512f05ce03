#pragma once
// Work that may wait on the database, on a thread of its own; its result is
// handed to the window's thread, unless the receiver is gone by then.
#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

// Started and not yet answered on the window's thread.
inline std::atomic<int> offThreadInFlight{0};

template <typename Result, typename Work, typename Done>
void OffThread(QObject* receiver, Work work, Done done)
{
    QPointer<QObject> guard(receiver);
    ++offThreadInFlight;
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, result, done = std::move(done)] {
            --offThreadInFlight;
            if (guard)
                done(*result);
        }, Qt::QueuedConnection);
    }).detach();
}
