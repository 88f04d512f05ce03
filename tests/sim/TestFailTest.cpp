// Boards that fail their test (--test-fail-rate): where they stop, how long the
// stand holds them, what events.log says, and that seeds without it are untouched.
#include "Responder.h"
#include "SimProcess.h"
#include "SimTestUtil.h"
#include "StandModel.h"
#include "core/stand/StatusDisplay.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

using namespace standsim;
using simtest::Cmd;

namespace {

ModelConfig Production(uint64_t seed, double failRate, int64_t cycleMs = 1000)
{
    ModelConfig c;
    c.scenario = Scenario::Production;
    c.cycleMs = cycleMs;
    c.seed = seed;
    c.stand = 4;
    c.testFailRate = failRate;
    return c;
}

StatusReply Poll(StandModel& m, int64_t now)
{
    auto r = m.Answer(Cmd({'S'}), now);
    EXPECT_TRUE(r && r->size() == 13 && Checksum8(*r) == 0);
    return r ? StatusReply::Decode(*r) : StatusReply{};
}

std::string SerialText(const Serial& s)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u-%05u", unsigned(s.year), unsigned(s.number));
    return buf;
}

// A board's test as a program polling every stepMs saw it.
struct SeenTest {
    Serial serial;
    int lastStage = -1;
    StatusReply last;       // the last test-mode reply
    int64_t lastStageFirstSeen = 0;
    int64_t endedAt = 0;    // the first reply out of test mode, or the passed-test event
    bool passedEvent = false;
};

struct PolledRun {
    std::vector<StatusReply> events;   // event replies
    std::vector<SeenTest> tests;       // every test mode seen, in order
    std::vector<TestResult> results;   // what the model told
    std::vector<int64_t> resultTimes;
};

PolledRun PollRun(StandModel& m, int64_t stepMs, int64_t endMs)
{
    PolledRun run;
    int64_t now = 0;
    m.onTestEnded = [&](const TestResult& r) {
        run.results.push_back(r);
        run.resultTimes.push_back(now);
    };
    bool inTest = false;
    for (now = 0; now <= endMs; now += stepMs) {
        const StatusReply s = Poll(m, now);
        if (s.events) {
            run.events.push_back(s);
            if (s.events & status::kEvPassed) {
                EXPECT_TRUE(inTest);
                run.tests.back().passedEvent = true;
                run.tests.back().endedAt = now;
                inTest = false;
            }
            continue;
        }
        if (s.state == status::kTesting) {
            if (!inTest) {
                run.tests.emplace_back();
                run.tests.back().serial = s.serial;
                inTest = true;
            }
            SeenTest& t = run.tests.back();
            EXPECT_EQ(t.serial, s.serial);
            if (s.stage != t.lastStage)
                t.lastStageFirstSeen = now;
            t.lastStage = s.stage;
            t.last = s;
        } else if (inTest) {
            run.tests.back().endedAt = now;
            inTest = false;
        }
    }
    if (inTest)
        run.tests.pop_back(); // still being tested when the run ended
    m.onTestEnded = nullptr;
    return run;
}

// The lamps a board that passes shows at each stage (cycle 1000 ms, seed 3: its first board programs fine).
std::map<int, StatusReply> PassingBoardByStage()
{
    StandModel m(Production(3, 0), 0);
    std::map<int, StatusReply> byStage;
    for (int64_t t = 0; t < 1000; ++t) {
        const StatusReply s = Poll(m, t);
        if (s.state == status::kTesting && !s.events && !byStage.count(s.stage))
            byStage[s.stage] = s;
    }
    return byStage;
}

StandStatus AsStandStatus(const StatusReply& r)
{
    StandStatus s;
    const Bytes b = r.Encode();
    std::memcpy(&s, b.data(), sizeof s);
    return s;
}

} // namespace

TEST(TestFailures, NoneWithoutTheOptionAndTheSameBoardsEitherWay)
{
    // Rate 0 is the simulator without the option: every programmed board passes.
    StandModel plain(Production(1, 0), 0);
    const PolledRun p = PollRun(plain, 10, 40'000);
    ASSERT_GT(p.tests.size(), 30u);
    for (const SeenTest& t : p.tests) {
        EXPECT_TRUE(t.passedEvent) << SerialText(t.serial);
        EXPECT_EQ(t.lastStage, 19);
    }
    ASSERT_EQ(p.results.size(), p.tests.size());
    for (size_t i = 0; i < p.results.size(); ++i) {
        EXPECT_TRUE(p.results[i].passed);
        EXPECT_EQ(p.results[i].serial, p.tests[i].serial);
    }

    // With failures the boards are the same ones (programming results, serials, currents):
    // only whether a programmed board passes its test differs.
    StandModel failing(Production(1, 0.5), 0);
    const PolledRun f = PollRun(failing, 10, 40'000);
    auto programming = [](const PolledRun& r) {
        std::vector<std::string> out;
        for (const StatusReply& e : r.events)
            if (!(e.events & status::kEvPassed))
                out.push_back(SerialText(e.serial) + " " + std::to_string(e.events) + " " + std::to_string(e.state) +
                              " " + std::to_string(e.microamps));
        return out;
    };
    const auto pp = programming(p), fp = programming(f);
    const size_t n = std::min(pp.size(), fp.size());
    ASSERT_GT(n, 20u);
    EXPECT_TRUE(std::equal(pp.begin(), pp.begin() + static_cast<long>(n), fp.begin()));
    EXPECT_NE(p.events.size(), f.events.size()); // yet the failures were there
}

TEST(TestFailures, EveryProgrammedBoardFailsAtRateOneAtAStageOfItsOwn)
{
    const auto passing = PassingBoardByStage();
    ASSERT_EQ(passing.size(), 20u);
    const std::vector<uint8_t>& failable = StandModel::FailableStages();
    EXPECT_EQ(failable, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 13, 15, 16, 17}));

    StandModel m(Production(2, 1.0), 0);
    const PolledRun r = PollRun(m, 1, 60'000);
    ASSERT_GT(r.tests.size(), 25u);
    for (const StatusReply& e : r.events)
        EXPECT_FALSE(e.events & status::kEvPassed) << SerialText(e.serial);
    ASSERT_EQ(r.results.size(), r.tests.size());

    std::set<int> stages;
    uint16_t number = 1;
    for (size_t i = 0; i < r.tests.size(); ++i) {
        const SeenTest& t = r.tests[i];
        const TestResult& res = r.results[i];
        SCOPED_TRACE(SerialText(t.serial));
        EXPECT_EQ(t.serial, (Serial{number++, 17})) << "a failed board keeps its number: the next one gets the next";
        EXPECT_FALSE(t.passedEvent);
        EXPECT_FALSE(res.passed);
        EXPECT_EQ(res.serial, t.serial);
        EXPECT_EQ(res.stage, t.lastStage);
        ASSERT_TRUE(std::count(failable.begin(), failable.end(), t.lastStage)) << t.lastStage;
        stages.insert(t.lastStage);
        // Held for max(c/4, 200 ms) from the stage's start, then out of test mode, stage 0.
        EXPECT_EQ(t.endedAt - t.lastStageFirstSeen, 250);
        EXPECT_EQ(r.resultTimes[i], t.endedAt);
        // The lamps are those of a passing board at the same stage, so its function
        // stays red: lit for a passing board one stage on, red here.
        EXPECT_EQ(t.last.checks1, passing.at(t.lastStage).checks1);
        EXPECT_EQ(t.last.checks2, passing.at(t.lastStage).checks2);
        const auto failedLamps = lampStates(AsStandStatus(t.last));
        const auto nextLamps = lampStates(AsStandStatus(passing.at(t.lastStage + 1)));
        int turnedRed = 0;
        for (size_t lamp = 0; lamp < 14; ++lamp)
            turnedRed += failedLamps[lamp] == LampState::Failed && nextLamps[lamp] == LampState::Passed;
        EXPECT_GT(turnedRed, 0) << "stage " << t.lastStage << " fails no function";
    }
    EXPECT_GE(stages.size(), 6u) << "boards stop at stages of their own";
    EXPECT_EQ(m.Count(), r.tests.size());
}

TEST(TestFailures, TheHoldScalesWithTheCycle)
{
    // {cycle ms, hold ms}: a quarter of the cycle, never less than 200 ms.
    for (const auto& [cycle, hold] : std::vector<std::pair<int64_t, int64_t>>{
             {30'000, 7'500}, {4'000, 1'000}, {800, 200}, {100, 200}, {10, 200}}) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(StandModel::FailHoldMs(cycle), hold);
        StandModel m(Production(2, 1.0, cycle), 0);
        const PolledRun r = PollRun(m, 1, cycle * 4 + hold * 4);
        ASSERT_GE(r.tests.size(), 2u);
        for (const SeenTest& t : r.tests)
            EXPECT_EQ(t.endedAt - t.lastStageFirstSeen, hold) << SerialText(t.serial) << " stage " << t.lastStage;
    }
}

TEST(TestFailures, AShareOfTheBoardsAndEveryOutcomeToldOnce)
{
    StandModel m(Production(7, 0.3, 200), 0);
    const PolledRun r = PollRun(m, 3, 200 * 400);
    ASSERT_EQ(r.results.size(), r.tests.size());
    size_t failed = 0;
    for (size_t i = 0; i < r.tests.size(); ++i) {
        EXPECT_EQ(r.results[i].serial, r.tests[i].serial);
        EXPECT_EQ(r.results[i].passed, r.tests[i].passedEvent);
        if (!r.results[i].passed) {
            ++failed;
            EXPECT_EQ(r.results[i].stage, r.tests[i].lastStage);
        } else {
            EXPECT_EQ(r.tests[i].lastStage, 19);
        }
    }
    // About 0.3 of some 300 programmed boards: well inside the binomial spread.
    ASSERT_GT(r.tests.size(), 250u);
    EXPECT_GT(failed, r.tests.size() * 2 / 10);
    EXPECT_LT(failed, r.tests.size() * 4 / 10);
}

TEST(TestFailures, OutcomeLines)
{
    EXPECT_EQ(Responder::TestLine(TestResult{{23, 17}, true, 0}), "test-passed 17-00023");
    EXPECT_EQ(Responder::TestLine(TestResult{{65535, 9}, false, 13}), "test-failed 09-65535 13");
    // Readers of the event replies pass them by.
    EXPECT_TRUE(production::ReadSimEvents("test-passed 17-00023\ntest-failed 17-00024 13\n").empty());
    EXPECT_EQ(production::ReadSimTestOutcomes("05 17-00023 99 3000 intact\ntest-passed 17-00023\n"
                                              "test-failed 17-00024 13\n"),
              (std::vector<production::SimTestOutcome>{{"17-00023", true, 0}, {"17-00024", false, 13}}));
}

// The process: events.log holds one line per outcome, in order with the event replies.
TEST(TestFailures, EventsLogOfTheRunningSimulator)
{
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(dir.file("COM1"), {"--scenario", "production", "--cycle-ms", "100", "--test-fail-rate",
                                             "0.5", "--seed", "3", "--state-dir", dir.file("state")}));
    simtest::Port port(dir.file("COM1"));
    ASSERT_TRUE(port.ok());
    // Polled as a program would, quicker than the stand's stages, until enough boards were tested.
    std::map<std::string, int> lastStageSeen;
    std::set<std::string> passedEvent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t outcomes = 0;
    while (outcomes < 12 && std::chrono::steady_clock::now() < deadline) {
        const Bytes b = port.Exchange(Cmd({'S'}), 13);
        ASSERT_EQ(b.size(), 13u);
        const StatusReply s = StatusReply::Decode(b);
        if (s.state == status::kTesting && !s.events)
            lastStageSeen[SerialText(s.serial)] = s.stage;
        if (s.events & status::kEvPassed)
            passedEvent.insert(SerialText(s.serial));
        outcomes = production::ReadSimTestOutcomes(dir.read("state/events.log")).size();
    }
    // The reply that comes after the last outcome, so its passed-test event is read too.
    port.Exchange(Cmd({'S'}), 13);
    EXPECT_EQ(sim.Stop(), 0);

    const std::string log = dir.read("state/events.log");
    const auto results = production::ReadSimTestOutcomes(log);
    ASSERT_GE(results.size(), 12u);
    int failed = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        SCOPED_TRACE(r.serial);
        EXPECT_EQ(r.serial, SerialText(Serial{static_cast<uint16_t>(i + 1), 17}));
        EXPECT_EQ(passedEvent.count(r.serial), r.passed ? 1u : 0u);
        if (!r.passed) {
            ++failed;
            EXPECT_EQ(lastStageSeen[r.serial], r.stage);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, static_cast<int>(results.size()));
    // Every line is one or the other kind; a passed test's line comes right before its event reply.
    const auto lines = production::Lines(log, "\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        const bool outcome = lines[i].rfind("test-", 0) == 0;
        EXPECT_TRUE(outcome || production::IsEventReplyLine(lines[i])) << lines[i];
        if (lines[i].rfind("test-passed ", 0) == 0 && i + 1 < lines.size() && !lines[i + 1].empty()) {
            EXPECT_EQ(lines[i + 1].substr(0, 11), "08 " + lines[i].substr(12)) << "after " << lines[i];
        }
    }
}
