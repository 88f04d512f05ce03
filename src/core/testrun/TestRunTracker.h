#pragma once
// Follows one stand's test runs from the poll: each accepted status reply or
// missed poll is fed once, with the tick's UTC time, and a run comes back
// when it ends. What lies between two ticks is not seen.
#include "core/port/StandLink.h"
#include "core/testrun/TestRun.h"

#include <QString>
#include <bitset>
#include <optional>

// What one tick did to the runs.
struct TestRunChange {
    std::optional<TestRun> finished;  // the run that ended on this tick
    bool started = false;             // a run began (openSerial() names its board)
};

class TestRunTracker {
public:
    // Missed polls in a row a run survives; the next one interrupts it.
    static constexpr int kMaxMissedPolls = 3;

    // Taken into the runs that end from now on.
    void setStandName(const QString& name) { standName_ = name; }
    void setStandInfo(int standNumber, int firmwareVersion);
    void setProgramVersion(const QString& version) { programVersion_ = version; }

    // An accepted status reply.
    TestRunChange reply(const StandStatus& status, qint64 utcMs);
    // A tick without an accepted reply.
    TestRunChange missedPoll(qint64 utcMs);
    // The stand is gone for this run (port closed or lost, the program
    // stopping): the open run ends without a verdict.
    std::optional<TestRun> interrupt(qint64 utcMs);

    bool runOpen() const { return open_; }
    // The open run's board as the stand shows it, "" when none is open.
    QString openSerial() const;

private:
    void openRun(const StandStatus& status, qint64 utcMs);
    void seeTestReply(const StandStatus& status, qint64 utcMs);
    // Empty when the run never got past stage 0: the stand was waiting, not testing.
    std::optional<TestRun> closeRun(TestOutcome outcome, qint64 utcMs);

    QString standName_;
    int standNumber_ = -1;
    int firmwareVersion_ = -1;
    QString programVersion_;

    bool open_ = false;
    bool counted_ = false;  // got past stage 0 or passed: a run worth keeping
    qint64 startMs_ = 0;
    uint8_t year_ = 0;
    uint16_t number_ = 0;
    StandStatus last_{};  // the run's latest test-mode reply
    int missedInRow_ = 0;
    std::bitset<256> stagesSeen_;
    // After a pass the stand may show the finished test for a while: no new
    // run until it leaves test mode, goes back to stage 0 or shows another board.
    bool afterPass_ = false;
    uint8_t passedYear_ = 0;
    uint16_t passedNumber_ = 0;
    TestRun run_;
};
