// The record over a network that misbehaves without closing anything: a
// polling stand session ships through a proxy of the test's own that makes
// the link slow, holds it (before a COPY's data is all there, around a
// COMMIT), drops every byte or resets it. Nothing lost, nothing doubled, the
// status bar says "нет связи" within the time-outs, the poll keeps its pace.
#include "RecordTestSupport.h"

#include "SimProcess.h"
#include "core/stand/StandSession.h"
#include "record/RecordSchema.h"
#include "record/RecordSettings.h"
#include "record/StandRecord.h"
#include "support/TcpProxy.h"
#include "support/TempDir.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace record_test;

namespace {

constexpr int kStatementMs = 1500;
constexpr int kReplyMs = 2500;
constexpr long long kTickBoundMs = 500;  // the stand's own reply time-out bounds a poll
constexpr long long kPollEveryMs = 1000;

// A stand session polled every second, its record shipped through a proxy.
class ProxiedStand {
public:
    ProxiedStand(const std::string& dbName)
        : proxy_("127.0.0.1", static_cast<uint16_t>(std::atoi(std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432")))
    {
        EXPECT_TRUE(sim_.Start(dir_.file("COM1"), {"--scenario", "production", "--cycle-ms", "300", "--seed", "7"}));
        session_.openPort(0, dir_.file("COM1"));
        dir_.write("StendZorva.log", JournalLines(0, 20000));
        session_.openJournal(dir_.file("StendZorva.log"));
        ShipperOptions o = StandShipperOptions(
            dir_, "host=127.0.0.1 port=" + std::to_string(proxy_.port()) + " dbname=" + dbName, "stand-net", "pc",
            WithTests);
        o.batchLines = 500;
        o.minBackoffMs = 100;
        o.maxBackoffMs = 400;
        o.connectTimeoutMs = kReplyMs;
        o.statementTimeoutMs = kStatementMs;
        o.replyTimeoutMs = kReplyMs;
        o.liveIntervalMs = 200;
        o.fileCheckMs = 100;
        record_ = std::make_unique<StandRecord>(session_, o);
        QObject::connect(record_.get(), &StandRecord::statusChanged, [this] {
            const bool ok = record_->status().link == RecordStatus::Link::Ok;
            if (!ok && noLinkSince_ < 0) {
                noLinkSince_ = NowMs();
                ++linkLosses_;
            }
            if (ok)
                noLinkSince_ = -1;
        });
        timer_.setInterval(static_cast<int>(kPollEveryMs));
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const long long t0 = NowMs();
            session_.poll();
            pollStarts_.push_back(t0);
            longestPollMs_ = std::max(longestPollMs_, NowMs() - t0);
        });
        timer_.start();
    }
    ~ProxiedStand() { sim_.Stop(); }

    void AddRuns(int from, int count)
    {
        std::ofstream(dir_.file("StendZorva.tests"), std::ios::app | std::ios::binary) << RunLines(from, count);
        record_->shipper().wake();
    }
    TcpProxy& proxy() { return proxy_; }
    StandRecord& record() { return *record_; }
    bool linkOk() const { return record_->status().link == RecordStatus::Link::Ok; }
    long long noLinkSince() const { return noLinkSince_; }
    int linkLosses() const { return linkLosses_; }
    std::string Journal() const { return dir_.read("StendZorva.log"); }
    std::string Runs() const { return dir_.read("StendZorva.tests"); }
    void StopStand() { sim_.Stop(); }
    long long LongestGapMs() const
    {
        long long gap = 0;
        for (size_t i = 1; i < pollStarts_.size(); ++i)
            gap = std::max(gap, pollStarts_[i] - pollStarts_[i - 1]);
        return gap;
    }
    size_t Polls() const { return pollStarts_.size(); }
    long long LongestPollMs() const { return longestPollMs_; }

private:
    TempDir dir_;
    SimProcess sim_;
    StandSession session_;
    TcpProxy proxy_;
    std::unique_ptr<StandRecord> record_;
    QTimer timer_;
    std::vector<long long> pollStarts_;
    long long longestPollMs_ = 0;
    long long noLinkSince_ = -1;
    int linkLosses_ = 0;
};

// A run's serial as its JSON line spells it: only in the COPY data of the runs.
std::string RunSerialInJson(int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "\"24-%05d\"", i % 65536);
    return buf;
}

}  // namespace

TEST(RecordNetwork, SlowHeldDroppedAndResetLinksLoseNothingDoubleNothingAndNeverStallThePoll)
{
    TestDatabase t;
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    ProxiedStand stand(t.name());
    auto lines = [&] { return t.count("SELECT count(*) FROM stendzorva.journal_lines"); };
    auto runs = [&] { return t.count("SELECT count(*) FROM stendzorva.test_runs"); };
    // Sessions the server ended itself (FATAL), such as by idle_in_transaction_session_timeout.
    auto endedByServer = [&] {
        return t.count("SELECT sessions_fatal FROM pg_stat_database WHERE datname = $1", {t.name()});
    };
    ASSERT_TRUE(WaitUntil([&] { return lines() >= 1000; }, 60000));

    // Slow: every piece 150 ms late each way, well inside the time-outs: it
    // ships on and the link never counts as lost.
    stand.proxy().setMode(TcpProxy::Mode::Slow, 150);
    const long long beforeSlow = lines();
    const int losses = stand.linkLosses();
    stand.AddRuns(100000, 1000);
    ASSERT_TRUE(WaitUntil([&] { return lines() >= beforeSlow + 2000 && runs() >= 1000; }, 90000));
    EXPECT_TRUE(stand.linkOk());
    EXPECT_EQ(stand.linkLosses(), losses);
    stand.proxy().setMode(TcpProxy::Mode::Pass);

    struct Fault {
        const char* what;
        std::function<void(int firstRun)> start;
        bool serverEndsTheTransaction;  // the held session sits idle in its transaction, with the file's lock
    };
    const Fault faults[] = {
        {"held with a COPY's data half sent",
         [&](int first) { stand.proxy().holdOn(RunSerialInJson(first + 750), false); }, false},
        {"held with the COMMIT at the server and its reply on the way",
         [&](int) { stand.proxy().holdOn("COMMIT", true); }, false},
        {"held with the COMMIT on the way", [&](int) { stand.proxy().holdOn("COMMIT", false); }, true},
        {"every byte dropped", [&](int) { stand.proxy().setMode(TcpProxy::Mode::Drop); }, false},
        {"reset", [&](int) { stand.proxy().setMode(TcpProxy::Mode::Reset); }, false},
    };
    int nextRun = 200000;
    for (const Fault& f : faults) {
        ASSERT_TRUE(WaitUntil([&] { return stand.linkOk() && stand.noLinkSince() < 0; }, 60000)) << f.what;
        const long long endedBefore = endedByServer();
        f.start(nextRun);
        stand.AddRuns(nextRun, 1500);
        nextRun += 100000;
        ASSERT_TRUE(WaitUntil([&] { return stand.proxy().mode() != TcpProxy::Mode::Pass; }, 60000)) << f.what;
        const long long faultAt = NowMs();
        if (f.serverEndsTheTransaction) {
            // The server, not the network, ends what the silent shipper left
            // open, and the file's lock with it.
            EXPECT_TRUE(WaitUntil([&] { return endedByServer() > endedBefore; }, kReplyMs + 5000)) << f.what;
            EXPECT_EQ(stand.proxy().mode(), TcpProxy::Mode::Hold);
        }
        // As the status bar sees it: through the record's signal.
        ASSERT_TRUE(WaitUntil([&] { return stand.noLinkSince() >= 0; }, kReplyMs + 10000)) << f.what;
        EXPECT_EQ(stand.record().statusText(), QStringLiteral("База: нет связи")) << f.what;
        std::printf("[ figures  ] %s: \"нет связи\" after %lld ms (reply time-out %d ms)\n", f.what,
                    stand.noLinkSince() - faultAt, kReplyMs);
        EXPECT_LE(stand.noLinkSince() - faultAt, kReplyMs + 2000) << f.what;
        // Still without a link through a few more polls and the shipper's tries.
        const size_t polls = stand.Polls();
        ASSERT_TRUE(WaitUntil([&] { return stand.Polls() >= polls + 3; }, 10000));
        EXPECT_FALSE(stand.linkOk()) << f.what;
        stand.proxy().setMode(TcpProxy::Mode::Pass);
    }

    const std::string runsFile = stand.Runs();
    const long long runLines = static_cast<long long>(FileLinesAsText(runsFile).size());
    ASSERT_TRUE(WaitUntil([&] { return runs() >= runLines && lines() >= 20000; }, 120000));
    stand.StopStand();
    ASSERT_TRUE(WaitUntil([&] {
        return stand.record().status().pendingLines == 0 && stand.record().status().pendingRuns == 0 &&
               lines() == static_cast<long long>(FileLinesAsRaw(stand.Journal()).size());
    }, 60000));
    EXPECT_EQ(t.rawLines("stand-net"), FileLinesAsRaw(stand.Journal()));
    EXPECT_EQ(t.runLines("stand-net"), FileLinesAsText(stand.Runs()));
    // One file each, and no line of it twice.
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.journals"), 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM stendzorva.test_files"), 1);
    for (const char* table : {"stendzorva.journal_lines", "stendzorva.test_runs"})
        EXPECT_EQ(t.count(std::string("SELECT count(*) FROM (SELECT 1 FROM ") + table +
                          " GROUP BY stand_name, line_offset HAVING count(*) > 1) d"),
                  0)
            << table;
    std::printf("[ figures  ] %zu polls, longest gap between two %lld ms, longest poll %lld ms\n", stand.Polls(),
                stand.LongestGapMs(), stand.LongestPollMs());
    EXPECT_LT(stand.LongestPollMs(), kTickBoundMs);
    EXPECT_LT(stand.LongestGapMs(), kPollEveryMs + kTickBoundMs);
}
