// What following the board's test runs adds to the poll's tick.
//   tick:    StandSession::poll() against stand-sim --scenario production,
//            paced (the real 115200-baud byte rate) and unpaced; the replies
//            seen are kept for the next part
//   tracker: those replies fed again to a TestRunTracker, each with the UTC
//            clock read as the session reads it: ns per reply, and its share
//            of a tick; the replies that end a run (the local time, the
//            lamps' captions) are timed on their own
// Best and median of the rounds. usage: testrun_bench [path/to/stand-sim]
#include "core/platform/Clock.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "core/testrun/TestRunTracker.h"

#include "BenchSupport.h"
#include "SimProcess.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTickRounds = 5;
// Enough ticks a round for several boards: an unpaced tick is some 30 µs, a
// paced one some 1.7 ms (the reply's bytes at 115200 baud).
int ticksPerRound(bool paced) { return paced ? 600 : 4000; }
const char* cycleMs(bool paced) { return paced ? "500" : "100"; }
constexpr int kTrackerRounds = 31;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double best(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

struct Ticks {
    std::vector<double> nsPerTick;  // one figure per round
    std::vector<StandStatus> replies;
    int runs = 0;
};

// Rounds of polls back to back.
bool measureTicks(const std::string& simExe, bool paced, Ticks& out)
{
    char tmpl[] = "/tmp/testrun-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    const std::string dir = std::string(tmpl) + "/";
    bool ok = false;
    {
        SimProcess sim(simExe);
        std::vector<std::string> args{"--scenario", "production", "--cycle-ms", cycleMs(paced)};
        if (paced)
            args.push_back("--pace");
        if (sim.Start(dir + "COM1", args)) {
            StandSession session;
            session.setDataFolder(DataFolder(dir));
            session.openJournal(dir + "StendZorva.log");
            QObject::connect(&session, &StandSession::testRunFinished, [&out](const TestRun&) { ++out.runs; });
            session.openPort(0);
            session.poll();
            ok = session.view().poll == StandView::Poll::Ok;
            const int ticks = ticksPerRound(paced);
            for (int round = 0; ok && round < kTickRounds; ++round) {
                const auto t0 = Clock::now();
                for (int i = 0; i < ticks; ++i) {
                    session.poll();
                    if (session.view().poll == StandView::Poll::Ok)
                        out.replies.push_back(session.status());
                }
                out.nsPerTick.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / ticks);
            }
        }
    }
    std::string rm = "rm -rf " + std::string(tmpl);
    (void)!std::system(rm.c_str());
    return ok;
}

struct TrackerCost {
    std::vector<double> nsPerReply;
    std::vector<double> nsPerEnd;  // replies that ended a run
    int runsPerRound = 0;
};

TrackerCost measureTracker(const std::vector<StandStatus>& replies)
{
    TrackerCost cost;
    std::vector<double> ends;
    for (int round = 0; round < kTrackerRounds; ++round) {
        TestRunTracker tracker;
        tracker.setStandInfo(1, 2);
        tracker.setProgramVersion(QStringLiteral("1.0.0"));
        int runs = 0;
        const auto t0 = Clock::now();
        for (const StandStatus& reply : replies) {
            const TestRunChange change = tracker.reply(reply, utcMilliseconds());
            runs += change.finished ? 1 : 0;
        }
        cost.nsPerReply.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                                  static_cast<double>(replies.size()));
        cost.runsPerRound = runs;
    }
    // The ending replies alone: each fed after the reply before it, timed one by one.
    TestRunTracker tracker;
    for (int round = 0; round < 3; ++round) {
        for (const StandStatus& reply : replies) {
            const bool ends = tracker.runOpen() && (testPassed(reply) || reply.state != kStateTestMode);
            const auto t0 = Clock::now();
            const TestRunChange change = tracker.reply(reply, utcMilliseconds());
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            if (ends && change.finished)
                cost.nsPerEnd.push_back(ns);
        }
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string simExe = bench::findSim(argc > 1 ? argv[1] : nullptr);
    if (simExe.empty()) {
        std::fprintf(stderr, "stand-sim not found; give its path\n");
        return 1;
    }
    std::printf("%d rounds of ticks; tracker: %d rounds over the replies seen\n", kTickRounds, kTrackerRounds);
    int status = 0;
    for (bool paced : {false, true}) {
        Ticks ticks;
        if (!measureTicks(simExe, paced, ticks) || ticks.replies.empty()) {
            std::fprintf(stderr, "%s: the stand did not answer\n", paced ? "paced" : "unpaced");
            status = 1;
            continue;
        }
        const TrackerCost cost = measureTracker(ticks.replies);
        const double tickBest = best(ticks.nsPerTick), tickMedian = median(ticks.nsPerTick);
        const double replyBest = best(cost.nsPerReply), replyMedian = median(cost.nsPerReply);
        const auto inTest = std::count_if(ticks.replies.begin(), ticks.replies.end(),
                                          [](const StandStatus& r) { return r.state == kStateTestMode; });
        std::printf("%-8s tick %10.0f ns best %10.0f median  (board every %s ms; %zu replies, %ld in test mode, "
                    "%d runs in the session, %d in a replay)\n",
                    paced ? "paced" : "unpaced", tickBest, tickMedian, cycleMs(paced), ticks.replies.size(),
                    static_cast<long>(inTest), ticks.runs, cost.runsPerRound);
        std::printf("         tracker %7.1f ns best %7.1f median per reply: %.4f %% of the median tick\n", replyBest,
                    replyMedian, 100.0 * replyMedian / tickMedian);
        std::printf("         a reply that ends a run: %.0f ns best %.0f median (%zu timed)\n", best(cost.nsPerEnd),
                    median(cost.nsPerEnd), cost.nsPerEnd.size());
    }
    return status;
}
