// Each stand's states in the record: shipped from its StendZorva.states as
// the journal is, and asked as intervals that cover a period without gap or
// overlap whatever the stand, its program and the database did meanwhile.
#include "RecordTestSupport.h"
#include "StandProgram.h"

#include "record/RecordQueries.h"
#include "record/StandStateQueries.h"

using namespace record_test;

namespace {

long long WallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool WaitFor(long long untilWallMs)
{
    return WaitUntil([&] { return WallMs() >= untilWallMs; }, static_cast<int>(untilWallMs - WallMs()) + 1000);
}

}  // namespace

TEST(StandStates, IntervalsCoverThePeriodThroughAReplugARestartAndAnOutage)
{
    TestDatabase t;
    Stand stand(t.connInfo(), "stand-s", 11);
    const JournalTime lo = nowAsJournalTime();
    stand.Start();
    auto inRecord = [&] {
        return t.count("SELECT count(*) FROM stendzorva.stand_events WHERE stand_name = 'stand-s'");
    };
    auto states = [&] { return stand.dir().read("StendZorva.states"); };
    ASSERT_TRUE(WaitUntil([&] { return inRecord() >= 2; }, 60000));

    // Pulled out and plugged in again.
    ASSERT_TRUE(stand.Unplug());
    ASSERT_TRUE(WaitUntil([&] { return states().find("port_closed") != std::string::npos; }, 20000));
    const long long beforeReplug = stand.StateLines();
    ASSERT_TRUE(stand.Replug());
    ASSERT_TRUE(WaitUntil([&] { return stand.StateLines() > beforeReplug; }, 20000));

    // Killed, and started again three seconds later.
    stand.Kill();
    const long long killedMs = WallMs();
    ASSERT_TRUE(WaitFor(killedMs + 3000));
    const long long startedMs = WallMs();
    stand.Start();

    // The database goes away while the stand goes on.
    ASSERT_TRUE(WaitUntil([&] { return inRecord() == stand.StateLines(); }, 60000));
    ASSERT_TRUE(Cluster({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("immediate")}));
    const long long atOutage = stand.StateLines();
    ASSERT_TRUE(WaitUntil([&] { return stand.StateLines() >= atOutage + 2; }, 60000));
    ASSERT_TRUE(Cluster({QStringLiteral("start")}));
    ASSERT_TRUE(WaitUntil([&] { return inRecord() == stand.StateLines(); }, 60000));

    const JournalTime hi = nowAsJournalTime();
    RecordRunFilter period;
    period.since = recordTimeText(lo);
    period.until = recordTimeText(hi);
    period.standName = QStringLiteral("stand-s");
    PgConnection db;
    ASSERT_TRUE(db.connect(t.connInfo(), 5000)) << db.error();
    std::string error;
    const auto intervals = recordStateIntervals(db, period, &error);
    ASSERT_TRUE(intervals) << error;
    ASSERT_FALSE(intervals->empty());
    EXPECT_EQ(intervals->front().from, lo);
    EXPECT_EQ(intervals->back().to, hi);
    std::map<StandActivity, int> seen;
    double killedFor = -1;
    for (size_t i = 0; i < intervals->size(); ++i) {
        const StandStateInterval& v = (*intervals)[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(v.stand, QStringLiteral("stand-s"));
        EXPECT_LE(v.from, v.to);  // whole seconds: a state of a few ticks may round to none
        if (i > 0) {
            EXPECT_EQ(v.from, (*intervals)[i - 1].to);
        }
        ++seen[v.activity];
        if (v.activity == StandActivity::NotRunning && i > 0)
            killedFor = static_cast<double>(v.to - v.from);
    }
    EXPECT_GT(seen[StandActivity::PortClosed], 0);
    EXPECT_GT(seen[StandActivity::Idle] + seen[StandActivity::Testing] + seen[StandActivity::Programming], 0);
    // Whole seconds at both ends: within a second and a tick of what was done.
    EXPECT_NEAR(killedFor, static_cast<double>(startedMs - killedMs) / 1000.0, 2.0);

    const auto times = recordStateTimes(db, period, &error);
    ASSERT_TRUE(times) << error;
    ASSERT_EQ(times->size(), 2u);  // the stand, and the sum
    EXPECT_NEAR(times->front().total(), static_cast<double>(hi - lo), 0.001);
    EXPECT_NEAR(times->back().total(), times->front().total(), 0.001);
}
