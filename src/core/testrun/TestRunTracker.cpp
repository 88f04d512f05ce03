/*
 * Turns one stand's poll ticks into finished test runs. A test-mode reply opens a run through
 * openRun(), and later replies go through seeTestReply(), which records each new stage with its
 * offset from the start. closeRun() builds the TestRun from the last reply and run_ once the run
 * ends: on a pass, a loss of test mode, a return to stage 0, another board or too many missed
 * polls.
 */
#include "core/testrun/TestRunTracker.h"

#include "core/stand/SerialNumber.h"
#include "core/stand/StatusDisplay.h"

#include <algorithm>

void TestRunTracker::setStandInfo(int standNumber, int firmwareVersion)
{
    standNumber_ = standNumber;
    firmwareVersion_ = firmwareVersion;
}

QString TestRunTracker::openSerial() const
{
    return open_ ? formatSerialNumber(year_, number_) : QString();
}

TestRunChange TestRunTracker::reply(const StandStatus& status, qint64 utcMs)
{
    TestRunChange change;
    missedInRow_ = 0;
    const bool testMode = status.state == kStateTestMode;
    const bool sameBoard = status.year == year_ && status.number == number_;

    if (testPassed(status)) {
        // The board gets its serial with the pass: the reply's serial is the
        // board's even when the test showed another one.
        change.started = !(open_ && counted_);
        if (!open_)
            openRun(status, utcMs);
        else
            seeTestReply(status, utcMs);
        year_ = status.year;
        number_ = status.number;
        counted_ = true;
        // counted_ is set before closeRun(), so even a run seen only at stage 0 is kept.
        change.finished = closeRun(TestOutcome::Passed, utcMs);
        afterPass_ = true;
        passedYear_ = status.year;
        passedNumber_ = status.number;
        return change;
    }

    if (afterPass_) {
        // Only the passed board, still in test mode past stage 0, is ignored; any other reply
        // clears the flag and is handled as new below.
        const bool stillShown = testMode && status.stage != 0 && status.year == passedYear_ &&
                                status.number == passedNumber_;
        if (stillShown)
            return change;
        afterPass_ = false;
    }

    if (open_) {
        // The last_.stage != 0 test keeps a run that waits at stage 0 open across repeated stage-0
        // replies.
        const bool backToZero = testMode && status.stage == 0 && last_.stage != 0;
        if (!testMode || backToZero || !sameBoard) {
            // There is no return here: a reply still in test mode (another board, or back at 0)
            // opens the next run at once below.
            change.finished = closeRun(TestOutcome::NotPassed, utcMs);
        } else {
            const bool wasCounted = counted_;
            seeTestReply(status, utcMs);
            change.started = counted_ && !wasCounted;
            return change;
        }
    }
    if (testMode) {
        openRun(status, utcMs);
        change.started = counted_;
    }
    return change;
}

TestRunChange TestRunTracker::missedPoll(qint64 utcMs)
{
    TestRunChange change;
    if (!open_)
        return change;
    ++run_.pollsMissed;
    // With kMaxMissedPolls at 3, misses one to three in a row are only counted; the fourth ends
    // the run as Interrupted.
    if (++missedInRow_ > kMaxMissedPolls)
        change.finished = closeRun(TestOutcome::Interrupted, utcMs);
    return change;
}

std::optional<TestRun> TestRunTracker::interrupt(qint64 utcMs)
{
    // The flag is cleared even with no run open, so after the stand returns, a test-mode reply
    // opens a run even if it shows the board just passed.
    afterPass_ = false;
    if (!open_)
        return std::nullopt;
    return closeRun(TestOutcome::Interrupted, utcMs);
}

void TestRunTracker::openRun(const StandStatus& status, qint64 utcMs)
{
    open_ = true;
    counted_ = false;
    startMs_ = utcMs;
    year_ = status.year;
    number_ = status.number;
    missedInRow_ = 0;
    stagesSeen_.reset();
    // closeRun() leaves pollsSeen and pollsMissed in run_, so each per-run field is reset here
    // before the opening reply is seen at offset 0.
    run_.stages.clear();
    run_.pollsSeen = 0;
    run_.pollsMissed = 0;
    seeTestReply(status, utcMs);
}

void TestRunTracker::seeTestReply(const StandStatus& status, qint64 utcMs)
{
    ++run_.pollsSeen;
    last_ = status;
    if (stagesSeen_.test(status.stage))
        return;
    stagesSeen_.set(status.stage);
    counted_ = counted_ || status.stage != 0;
    // Texts only when a stage is new: once or twice a run, not every tick.
    const CurrentView current = currentDisplay(status);
    run_.stages.push_back({status.stage, std::max<qint64>(utcMs - startMs_, 0), current.value, current.unit});
}

std::optional<TestRun> TestRunTracker::closeRun(TestOutcome outcome, qint64 utcMs)
{
    open_ = false;
    // open_ is cleared first, so an uncounted run is simply dropped and the tracker is ready for
    // the next one.
    if (!counted_)
        return std::nullopt;
    TestRun run;
    run.standNumber = standNumber_;
    run.standName = standName_;
    run.serial = formatSerialNumber(year_, number_);
    // Local time once per run; the ticks keep UTC milliseconds, which cost nothing.
    run.start = QDateTime::fromMSecsSinceEpoch(startMs_);
    run.end = QDateTime::fromMSecsSinceEpoch(std::max(utcMs, startMs_));
    run.outcome = outcome;
    run.lastStage = last_.stage;
    run.lastStageText = stageText(last_.stage).value_or(QString());
    run.stages = std::move(run_.stages);
    run_.stages.clear();
    run.lamps = lampStates(last_);
    for (const LampSpec& lamp : lampLayout()) {
        if (run.lamps[static_cast<size_t>(lamp.shape - 1)] == LampState::Failed)
            run.failedFunctions.append(lamp.caption);
    }
    run.pollsSeen = run_.pollsSeen;
    run.pollsMissed = run_.pollsMissed;
    run.firmwareVersion = firmwareVersion_;
    run.programVersion = programVersion_;
    return run;
}
