// stand-sim: the test stand on a pseudo-terminal. See Usage() for the command line.
#include "Options.h"
#include "PtyServer.h"
#include "Responder.h"
#include "StandModel.h"
#include "StateStore.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/prctl.h>

using namespace standsim;

namespace {

// Set only by the handlers, and read by the server through the addresses passed to Run; the line
// starts plugged in.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_plugged = 1;

void OnSignal(int) { g_stop = 1; }
void OnUnplug(int) { g_plugged = 0; }
void OnReplug(int) { g_plugged = 1; }

bool Verbose()
{
    // Off when unset, empty or starting with '0'.
    const char* v = std::getenv("STAND_SIM_LOG");
    return v && *v && *v != '0';
}

} // namespace

// Exits with 0 after help or a normal stop, 2 on bad options, and 1 when the state store, the
// pseudo-terminal or the server loop fails.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Options opt;
    std::string err;
    switch (ParseOptions(args, opt, &err)) {
    case ParseResult::Help:
        std::fputs(Usage().c_str(), stdout);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "stand-sim: %s\n(stand-sim --help shows the usage)\n", err.c_str());
        return 2;
    case ParseResult::Run:
        break;
    }

    // Blocked from here on; the server lets them through only while it waits.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGUSR2);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnUnplug;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = OnReplug;
    sigaction(SIGUSR2, &sa, nullptr);
    // Writing to a closed peer then returns an error and does not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The server's clock is in microseconds; the model counts milliseconds.
    StandModel model(opt.model, PtyServer::NowUs() / 1000);
    std::unique_ptr<StateStore> store;
    if (!opt.stateDir.empty()) {
        store = std::make_unique<StateStore>(opt.stateDir);
        // A stand number goes to the store only when the command line gave one.
        const auto standOverride = opt.standGiven ? std::optional<uint8_t>(opt.model.stand) : std::nullopt;
        if (!AttachStore(model, *store, standOverride, &err)) {
            std::fprintf(stderr, "stand-sim: %s\n", err.c_str());
            return 1;
        }
    }

    const bool verbose = Verbose();
    Responder::EventSink sink;
    // With neither a store nor the trace there is no sink, and test ends go unreported.
    if (store || verbose) {
        StateStore* s = store.get();
        sink = [s, verbose](const std::string& line) {
            if (s)
                s->AppendEventLine(line);
            if (verbose)
                std::fprintf(stderr, "stand-sim: event %s\n", line.c_str());
        };
    }
    if (sink)
        model.onTestEnded = [sink](const TestResult& r) { sink(Responder::TestLine(r)); };
    Responder responder(model, opt.faults, opt.model.seed, opt.pace, sink);
    responder.SetAdapterLatencyMs(opt.adapterLatencyMs);
    if (verbose) {
        responder.onExchange = [](const Bytes& frame, const FaultedReply& reply) {
            // A faulted reply's bytes as sent, so a soak can tell which of them a program may accept.
            std::string sent;
            if (reply.kind != FaultKind::None) {
                sent = " =";
                char hex[4];
                for (uint8_t b : reply.bytes) {
                    std::snprintf(hex, sizeof hex, " %02X", b);
                    sent += hex;
                }
            }
            std::fprintf(stderr, "stand-sim: %c -> %zu bytes%s%s%s\n", frame[0], reply.bytes.size(),
                         reply.kind == FaultKind::None ? "" : ", fault: ", reply.kind == FaultKind::None ? "" : FaultName(reply.kind),
                         sent.c_str());
        };
    }
    // Byte-rate pacing wants wake-ups close to the microseconds asked for.
    if (opt.pace)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    PtyServer server;
    if (!server.Open(opt.link, &err)) {
        std::fprintf(stderr, "stand-sim: %s\n", err.c_str());
        return 1;
    }
    // Flushed so that a parent reading stdout through a pipe sees the ready line at once.
    std::printf("stand-sim: ready %s\n", server.SlavePath().c_str());
    std::fflush(stdout);

    const bool ok = server.Run(responder, &g_stop, &err, &g_plugged);
    // Closed before any error is reported, on both paths.
    server.Close();
    if (!ok) {
        std::fprintf(stderr, "stand-sim: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
