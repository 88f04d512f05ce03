#pragma once
// SIGTERM (a logout, a shutdown, systemd) and SIGINT (Ctrl+C) turned into a
// call on the event loop, so a program ends the normal way: settings written,
// journal flushed. Catch them as early as possible, so an early signal is not
// lost; the call is made once the loop runs.
#include <QObject>
#include <functional>

// Installs the handlers; false when they could not be installed.
bool catchTerminationSignals();

// Calls `onSignal` (on the loop of `context`'s thread) for every signal caught
// since CatchTerminationSignals(); nothing happens without it.
void onTerminationSignal(QObject* context, std::function<void()> onSignal);
