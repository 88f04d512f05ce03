/*
 * Simulates the stand the PC talks to: a 256-byte EPROM holding the stand number and serial range,
 * a 64 KiB FLASH, and, in the Production scenario, a timeline of boards being programmed and
 * tested. Answer checks a frame, runs Advance up to the caller's time, then dispatches on the
 * command letter. Advance steps a phase machine (Programming, then Failed or Programmed, Testing,
 * Resting, and UsedUp when the range runs out), queueing event replies that 'S' hands out before
 * it falls back to Live(). Two generators seeded from the config make each seed give the same
 * boards, and callbacks report EPROM and FLASH changes made by the stand and test ends.
 */
#include "StandModel.h"

#include <algorithm>

namespace standsim {

namespace {

// Bytes moved by one 'e', 'f' or 'F' command.
constexpr size_t kBlock = 32;

// Lamps that come on when a test stage is passed: {Checks1, Checks2}.
struct Lit {
    uint8_t c1, c2;
};
// Indexed by stage; LampsUpTo ORs the entries of the stages already passed, and FailableStages
// picks the stages with any bit set.
constexpr Lit kLitAfterStage[status::kStages] = {
    {0x00, 0x00}, // 0 waiting for the meter
    {0x00, 0x01}, // 1 meter connected: +3.6 V regulator
    {0x01, 0x00}, // 2 temperature sensor
    {0x02, 0x00}, // 3 magnetic pulse sensor
    {0x04, 0x00}, // 4 reed switch
    {0x08, 0x00}, // 5 radio transceiver and signal level
    {0x90, 0x06}, // 6 self-test result: radio receive/send, button, tamper
    {0x00, 0x00}, // 7
    {0x00, 0x00}, // 8
    {0x00, 0x00}, // 9
    {0x00, 0x00}, // 10
    {0x00, 0x00}, // 11
    {0x00, 0x00}, // 12
    {0x00, 0x20}, // 13 valve
    {0x00, 0x00}, // 14
    {0x00, 0x08}, // 15 GSM modem
    {0x40, 0x00}, // 16 battery voltage
    {0x00, 0x10}, // 17 supercapacitor
    {0x00, 0x00}, // 18
    {0x00, 0x00}, // 19
};

// Programming failure states; one is drawn by index, with equal odds.
constexpr uint8_t kFailCodes[] = {1, 2, 4, 5, 6};

// Mixed into the seed for the test failures' own generator.
constexpr uint64_t kFailSeedMix = 0x9E3779B97F4A7C15ull;

// Little-endian; at + 1 must lie inside m.
uint16_t Le16(const std::vector<uint8_t>& m, size_t at) { return static_cast<uint16_t>(m[at] | (m[at + 1] << 8)); }

// Truncates: 2399 µA gives 2 mA.
uint16_t MilliampsOf(uint16_t microamps) { return static_cast<uint16_t>(microamps / 1000); }

} // namespace

// Field order on the wire: state, microamps, milliamps (16-bit, low byte first), stage, both lamp
// bytes, serial number (low byte first), year, events; AppendCheck then adds the check byte.
Bytes StatusReply::Encode() const
{
    Bytes b{state,
            static_cast<uint8_t>(microamps & 0xFF), static_cast<uint8_t>(microamps >> 8),
            static_cast<uint8_t>(milliamps & 0xFF), static_cast<uint8_t>(milliamps >> 8),
            stage, checks1, checks2,
            static_cast<uint8_t>(serial.number & 0xFF), static_cast<uint8_t>(serial.number >> 8), serial.year,
            events};
    AppendCheck(b);
    return b;
}

// Mirrors Encode's layout; the check byte is not verified.
StatusReply StatusReply::Decode(const Bytes& b)
{
    StatusReply r;
    r.state = b[0];
    r.microamps = static_cast<uint16_t>(b[1] | (b[2] << 8));
    r.milliamps = static_cast<uint16_t>(b[3] | (b[4] << 8));
    r.stage = b[5];
    r.checks1 = b[6];
    r.checks2 = b[7];
    r.serial.number = static_cast<uint16_t>(b[8] | (b[9] << 8));
    r.serial.year = b[10];
    r.events = b[11];
    return r;
}

StandModel::StandModel(const ModelConfig& config, int64_t nowMs)
    : cfg_(config), eprom_(256, 0xFF), flash_(65536, 0xFF), now_(nowMs), rng_(config.seed),
      failRng_(config.seed ^ kFailSeedMix)
{
    // Floors the cycle at 10 ms so that the fractions of it taken in Advance and StageAt stay
    // positive.
    cfg_.cycleMs = std::max<int64_t>(cfg_.cycleMs, 10);
    eprom_[eprom::kStandNumber] = cfg_.stand;
    for (int i = 0; i < 16; ++i)
        eprom_[eprom::kFuses + i] = 0xFF;
    eprom_[eprom::kLength] = 0;
    eprom_[eprom::kLength + 1] = 0;
    eprom_[eprom::kCount] = eprom_[eprom::kCount + 1] = eprom_[eprom::kCount + 2] = 0;
    eprom_[eprom::kStartSerial] = 1;
    eprom_[eprom::kStartSerial + 1] = 0;
    eprom_[eprom::kStartSerial + 2] = 17;
    eprom_[eprom::kLastSerial] = 0xFF;
    eprom_[eprom::kLastSerial + 1] = 0xFF;
    eprom_[eprom::kLastSerial + 2] = 17;
    eprom_[eprom::kBoardVersion] = 1;
    // Re-applies its own EPROM so that the reported stand number and the idle board follow the
    // defaults just written.
    SetEprom(eprom_);
    if (cfg_.scenario == Scenario::Production)
        StartBoard(nowMs);
}

const std::vector<uint8_t>& StandModel::FailableStages()
{
    // Computed once on first call; with the table as shown it holds 10 stages.
    static const std::vector<uint8_t> stages = [] {
        std::vector<uint8_t> s;
        for (int i = 0; i < status::kStages; ++i)
            if (kLitAfterStage[i].c1 | kLitAfterStage[i].c2)
                s.push_back(static_cast<uint8_t>(i));
        return s;
    }();
    return stages;
}

void StandModel::SetEprom(const std::vector<uint8_t>& e)
{
    // A vector of the wrong size is ignored, yet the reported stand number is still re-read from
    // the current EPROM.
    if (e.size() == eprom_.size())
        eprom_ = e;
    reportedStand_ = eprom_[eprom::kStandNumber];
    // The board in an idle stand is the one that got the last number handed out.
    if (cfg_.scenario == Scenario::Idle && !boardHasRecord_ && Count() > 0)
        boardSerial_ = Serial{static_cast<uint16_t>(StartSerial().number + Count() - 1), StartSerial().year};
}

void StandModel::SetFlash(const std::vector<uint8_t>& f)
{
    if (f.size() == flash_.size())
        flash_ = f;
}

uint32_t StandModel::Count() const
{
    // 24-bit little-endian, so the count tops out at 16777215.
    return eprom_[eprom::kCount] | (eprom_[eprom::kCount + 1] << 8) | (uint32_t(eprom_[eprom::kCount + 2]) << 16);
}

Serial StandModel::StartSerial() const
{
    return {Le16(eprom_, eprom::kStartSerial), eprom_[eprom::kStartSerial + 2]};
}

Serial StandModel::LastSerial() const
{
    return {Le16(eprom_, eprom::kLastSerial), eprom_[eprom::kLastSerial + 2]};
}

std::optional<Serial> StandModel::NextSerial() const
{
    // Example: start 1 and count 0xFFFF give 0x10000, which is past 16 bits, so nothing is
    // returned even when the last number is 0xFFFF.
    const uint32_t next = StartSerial().number + Count();
    if (next > LastSerial().number || next > 0xFFFF)
        return std::nullopt;
    return Serial{static_cast<uint16_t>(next), StartSerial().year};
}

void StandModel::SetCount(uint32_t count)
{
    // Only the low 24 bits are kept; the callback fires because this change is the stand's own.
    eprom_[eprom::kCount] = static_cast<uint8_t>(count);
    eprom_[eprom::kCount + 1] = static_cast<uint8_t>(count >> 8);
    eprom_[eprom::kCount + 2] = static_cast<uint8_t>(count >> 16);
    if (onEpromChanged)
        onEpromChanged();
}

void StandModel::Push(const StatusReply& r)
{
    // At kMaxPending the oldest event is dropped to make room.
    if (pending_.size() >= kMaxPending)
        pending_.pop_front();
    pending_.push_back(r);
}

void StandModel::StartBoard(int64_t at)
{
    board_ = Board{};
    board_.start = at;
    // Every board takes the same draws, so a seed always gives the same boards.
    const bool fails = Rand(6) == 0;
    // Drawn even for a board that programs fine, so that rng_ is advanced the same way for every
    // board.
    const uint8_t code = kFailCodes[Rand(sizeof kFailCodes)];
    board_.failCode = fails ? code : 0;
    board_.repeat = Rand(5) == 0;
    // Programming current 3000..5999 µA, passing current 1900..2399 µA.
    board_.progMicroamps = static_cast<uint16_t>(3000 + Rand(3000));
    board_.passMicroamps = static_cast<uint16_t>(1900 + Rand(500));
    if (cfg_.testFailRate > 0) {
        // Two draws for every board, so the boards after it do not depend on how this one went.
        const double u = static_cast<double>(failRng_() >> 11) * 0x1.0p-53;
        const auto& stages = FailableStages();
        const uint8_t stage = stages[failRng_() % stages.size()];
        // Only a board that programmed without failure can fail its test.
        board_.testFailStage = board_.failCode == 0 && u < cfg_.testFailRate ? stage : 0;
    }
    ++boards_;
    boardHasRecord_ = false;
    // A used-up range leaves a default Serial; the board gets no record until Advance counts it.
    boardSerial_ = NextSerial().value_or(Serial{});
    phase_ = Phase::Programming;
}

int StandModel::StageAt(int64_t nowMs) const
{
    const int64_t testStart = board_.start + cfg_.cycleMs / 4;
    const int64_t testLen = std::max<int64_t>(cfg_.cycleMs - cfg_.cycleMs / 4, 1);
    // The test takes the last three quarters of the cycle, split into kStages equal slices. With a
    // 30000 ms cycle the test starts 7500 ms in and is 22500 ms long, so 18750 ms in gives (11250
    // * 20) / 22500 = stage 10.
    const int64_t s = (nowMs - testStart) * status::kStages / testLen;
    const int stage = static_cast<int>(std::clamp<int64_t>(s, 0, status::kStages - 1));
    // A failing board never gets past its fail stage.
    return board_.testFailStage != 0 ? std::min<int>(stage, board_.testFailStage) : stage;
}

int64_t StandModel::StageStart(int stage) const
{
    const int64_t testLen = std::max<int64_t>(cfg_.cycleMs - cfg_.cycleMs / 4, 1);
    // Rounds up, giving the first millisecond at which StageAt reports the stage: stage 10 of a
    // 30000 ms cycle gives (225000 + 19) / 20 = 11250, so start + 18750, as traced in StageAt.
    return board_.start + cfg_.cycleMs / 4 + (stage * testLen + status::kStages - 1) / status::kStages;
}

void StandModel::EndTest(bool passed)
{
    if (onTestEnded)
        onTestEnded(TestResult{boardSerial_, passed, passed ? uint8_t(0) : board_.testFailStage});
}

uint8_t StandModel::LampsUpTo(int stage, bool second) const
{
    uint8_t bits = 0;
    // Stages below stage only: at stage 6 this gives checks1 0x0F and checks2 0x01.
    for (int s = 0; s < stage && s < status::kStages; ++s)
        bits |= second ? kLitAfterStage[s].c2 : kLitAfterStage[s].c1;
    return bits;
}

void StandModel::Advance(int64_t nowMs)
{
    // Model time never goes back, and serial writes finish in every scenario.
    now_ = std::max(now_, nowMs);
    FinishSerialWrite(now_);
    if (cfg_.scenario != Scenario::Production)
        return;
    const int64_t c = cfg_.cycleMs;
    const int64_t rest = std::max<int64_t>(c / 10, 1);
    // Loops until a phase's time has not yet come, so one late call catches up on any number of
    // boards. The times come from board_.start and phaseEnd_, not now_, so a late call causes no
    // drift. With a 30000 ms cycle: result at +6000, test from +7500, end at +30000, next board at
    // +33000.
    for (;;) {
        switch (phase_) {
        case Phase::Programming: {
            const int64_t t = board_.start + c / 5;
            if (now_ < t)
                return;
            StatusReply r;
            r.serial = boardSerial_;
            r.microamps = board_.progMicroamps;
            r.milliamps = MilliampsOf(r.microamps);
            // A board that fails programming pushes its failure event and takes no serial from the
            // range.
            if (board_.failCode != 0) {
                r.state = board_.failCode;
                r.events = status::kEvFailed;
                phase_ = Phase::Failed;
                phaseEnd_ = t + c / 10;
            } else {
                r.state = status::kProgrammed;
                r.events = board_.repeat ? status::kEvProgrammed : status::kEvProgrammed | status::kEvFirstTime;
                phase_ = Phase::Programmed;
                phaseEnd_ = board_.start + c / 4;
            }
            Push(r);
            break;
        }
        case Phase::Failed:
            if (now_ < phaseEnd_)
                return;
            phase_ = Phase::Resting;
            phaseEnd_ += rest;
            break;
        case Phase::Programmed:
            if (now_ < phaseEnd_)
                return;
            phase_ = Phase::Testing;
            // A failing board stays at its stage, its lamp red, until the stand gives it up.
            phaseEnd_ = board_.testFailStage != 0 ? StageStart(board_.testFailStage) + FailHoldMs(c)
                                                  : board_.start + c;
            break;
        case Phase::Testing: {
            if (now_ < phaseEnd_)
                return;
            const auto next = NextSerial();
            // Checked before counting, so a board that finds the range used up is not counted.
            if (!next) {
                // The stand stops here until the range is widened or the count cleared.
                phase_ = Phase::UsedUp;
                break;
            }
            // Programmed means numbered: a board that fails its test keeps its serial too.
            SetCount(Count() + 1);
            boardSerial_ = *next;
            boardHasRecord_ = true;
            boardWriter_ = reportedStand_;
            if (board_.testFailStage != 0) {
                // No event tells the PC: the stage just goes back to 0.
                EndTest(false);
                phase_ = Phase::Resting;
                phaseEnd_ += rest;
                break;
            }
            EndTest(true);
            StatusReply r;
            r.state = status::kTesting;
            r.stage = status::kStages - 1;
            r.checks1 = status::kAllChecks1;
            r.checks2 = status::kAllChecks2;
            r.serial = boardSerial_;
            r.microamps = board_.passMicroamps;
            r.milliamps = MilliampsOf(r.microamps);
            r.events = status::kEvPassed;
            Push(r);
            phase_ = Phase::Resting;
            phaseEnd_ += rest;
            break;
        }
        case Phase::UsedUp:
            // Waits until an EPROM change makes NextSerial give a number again. The rest is
            // counted from now_, because the time spent stuck has no bound.
            if (!NextSerial())
                return;
            phase_ = Phase::Resting;
            phaseEnd_ = now_ + rest;
            break;
        case Phase::Resting:
            if (now_ < phaseEnd_)
                return;
            // Starts at the planned time, not now_, keeping the timeline on schedule.
            StartBoard(phaseEnd_);
            break;
        }
    }
}

StatusReply StandModel::Live() const
{
    StatusReply r;
    r.serial = boardSerial_;
    // Cycles through 5..8 µA, stepping once a second; the state stays kIdle.
    r.microamps = static_cast<uint16_t>(5 + (now_ / 1000) % 4); // a board asleep
    if (cfg_.scenario != Scenario::Production)
        return r;
    switch (phase_) {
    case Phase::Programming:
        r.state = status::kProgramming;
        r.microamps = board_.progMicroamps;
        break;
    case Phase::Failed:
        r.state = board_.failCode;
        r.microamps = 0;
        break;
    case Phase::Programmed:
        r.state = status::kProgrammed;
        r.microamps = board_.passMicroamps;
        break;
    case Phase::Testing: {
        r.state = status::kTesting;
        const int stage = StageAt(now_);
        r.stage = static_cast<uint8_t>(stage);
        r.checks1 = LampsUpTo(stage, false);
        r.checks2 = LampsUpTo(stage, true);
        // Lamps show the stages passed so far; stage 14 shows 45000 µA in place of the board's
        // passing current.
        r.microamps = stage == 14 ? uint16_t(45000) : board_.passMicroamps; // the modem draws
        break;
    }
    case Phase::UsedUp:
        r.state = status::kSerialsUsedUp;
        r.microamps = 0;
        break;
    // Shows an idle board at the sleeping current.
    case Phase::Resting:
        break;
    }
    r.milliamps = MilliampsOf(r.microamps);
    return r;
}

uint8_t StandModel::SerialWriteResult(int64_t nowMs) const
{
    using namespace writeresult;
    // Checked in this order: the year hook comes first, so kFailNumber with kNoStatusYear gives
    // kNone after the 300 ms. kStuckNumber stays in progress for ever; any other number becomes
    // written, or failed for kFailNumber, once 300 ms have passed.
    if (!write_.active)
        return kNone;
    const bool busy = nowMs - write_.at < kWriteMs;
    if (write_.serial.year == kNoStatusYear)
        return busy ? kInProgress : kNone;
    if (write_.serial.number == kStuckNumber || busy)
        return kInProgress;
    return write_.serial.number == kFailNumber ? kFailed : kWritten;
}

void StandModel::FinishSerialWrite(int64_t nowMs)
{
    // Applied once; after that, done keeps later calls from applying it again.
    if (!write_.active || write_.done || SerialWriteResult(nowMs) != writeresult::kWritten)
        return;
    write_.done = true;
    boardSerial_ = write_.serial;
    boardHasRecord_ = true;
    boardWriter_ = reportedStand_;
}

Bytes StandModel::BoardInfo() const
{
    // Outside the idle state the reply is one 0x00 byte with no check byte.
    if (Live().state != status::kIdle)
        return Bytes{0x00};
    Bytes b(9, 0);
    b[0] = 1;
    // Without a record the serial and writer bytes stay zero.
    if (boardHasRecord_) {
        b[1] = static_cast<uint8_t>(boardSerial_.number & 0xFF);
        b[2] = static_cast<uint8_t>(boardSerial_.number >> 8);
        b[3] = boardSerial_.year;
        b[4] = 0x00;
        b[5] = 0x62;
        b[6] = 0x19;
        b[7] = boardWriter_;
        b[8] = 1;
    }
    AppendCheck(b);
    return b;
}

std::optional<Bytes> StandModel::Answer(const Bytes& frame, int64_t nowMs)
{
    // Frames of the wrong length for their letter, or with a nonzero Checksum8, get no answer and
    // do not move the model.
    if (frame.empty() || frame.size() != CommandLength(frame[0]) || Checksum8(frame) != 0)
        return std::nullopt;
    Advance(nowMs);
    // A silent stand still runs its timeline.
    if (cfg_.scenario == Scenario::Silent)
        return std::nullopt;

    Bytes r;
    switch (frame[0]) {
    case 'S':
        if (!pending_.empty()) {
            // Encode has appended the check byte already, so this returns before AppendCheck.
            r = pending_.front().Encode();
            pending_.pop_front();
        } else {
            r = Live().Encode();
        }
        return r;
    case 'N':
        r = {reportedStand_, cfg_.fwVersion};
        break;
    case 'R':
        // 'N' reports the stand number as taken here, so an 'E' write to 10h shows in 'N' only
        // after 'R'.
        reportedStand_ = eprom_[eprom::kStandNumber];
        r = {'R'};
        break;
    case 'e':
        r.reserve(kBlock + 1);  // the block and its check byte in one allocation
        for (size_t i = 0; i < kBlock; ++i)
            r.push_back(eprom_[(frame[1] + i) & 0xFF]);
        break;
    case 'E':
        // frame[1] is one byte, so any address lies in the 256-byte EPROM; the reply echoes the
        // stored byte.
        eprom_[frame[1]] = frame[2];
        if (onEpromChanged)
            onEpromChanged();
        r = {eprom_[frame[1]]};
        break;
    case 'f': {
        const size_t at = frame[1] | (frame[2] << 8);
        r.reserve(kBlock + 1);
        for (size_t i = 0; i < kBlock; ++i)
            r.push_back(flash_[(at + i) & 0xFFFF]);
        break;
    }
    case 'F': {
        const size_t at = frame[1] | (frame[2] << 8);
        for (size_t i = 0; i < kBlock; ++i)
            flash_[(at + i) & 0xFFFF] = frame[3 + i];
        if (onFlashChanged)
            onFlashChanged();
        r.reserve(kBlock + 1);
        for (size_t i = 0; i < kBlock; ++i)
            r.push_back(flash_[(at + i) & 0xFFFF]);
        break;
    }
    case 'A':
        // Replaces any earlier write and starts the 300 ms from the model's current time.
        write_ = SerialWrite{true, Serial{static_cast<uint16_t>(frame[1] | (frame[2] << 8)), frame[3]}, now_, false};
        r = {'A'};
        break;
    case 'a':
        r = {'a', SerialWriteResult(now_)};
        break;
    case 'D':
        // BoardInfo carries its own check byte, or none.
        return BoardInfo();
    default:
        return std::nullopt;
    }
    AppendCheck(r);
    return r;
}

} // namespace standsim
