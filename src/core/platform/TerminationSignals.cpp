/*
 * Turns SIGTERM and SIGINT into a call on the event loop through a self-pipe. The handler writes
 * one byte to a non-blocking pipe, and a QSocketNotifier on the pipe's read end runs the callback.
 * catchTerminationSignals must run first: onTerminationSignal does nothing while the pipe is not
 * open.
 */
#include "core/platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: wake the loop.
    const char c = 1;
    ssize_t ignored = write(signalPipe[1], &c, 1);
    (void)ignored;
}

}  // namespace

bool catchTerminationSignals()
{
    // The pipe is made only once; a later call just installs the handlers again.
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

void onTerminationSignal(QObject* context, std::function<void()> onSignal)
{
    if (signalPipe[0] < 0)
        return;
    // The notifier belongs to context and is deleted with it.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char buf[16];
        // All pending bytes are drained before the single call, so signals that arrive together
        // give one call.
        while (read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
}
