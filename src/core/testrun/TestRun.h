#pragma once
// One board's test as the stand showed it, tick by tick: from the reply that
// put the stand into test mode for the board to the one that ended it. What
// happened between two ticks is not seen: a stage shorter than a tick may be
// missing from stages.
//
// A finished run is one line of "StendZorva.tests": a JSON object (UTF-8)
// and '\n'. Readers take the keys they know and ignore the rest, so a later
// program may add keys.
#include "core/stand/StatusDisplay.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kTestsFileName = "StendZorva.tests";

enum class TestOutcome {
    Passed,       // the stand reported the passed test
    NotPassed,    // the stand left the test without passing it
    Interrupted,  // the program lost the stand (port, silence, closing): no verdict
};
// "passed", "not_passed", "interrupted": the values of the file and the record.
const char* testOutcomeName(TestOutcome outcome);
bool testOutcomeFromName(std::string_view name, TestOutcome& outcome);

// A stage as first seen during the run.
struct TestStage {
    int stage = 0;
    qint64 atMs = 0;      // since the run's start
    QString current;      // the current as the display showed it then
    QString unit;         // "[mkA]" or "[mA]"

    bool operator==(const TestStage&) const = default;
};

struct TestRun {
    int standNumber = -1;
    QString standName;
    QString serial;  // as displayed, "17-00023"
    QDateTime start;
    QDateTime end;
    TestOutcome outcome = TestOutcome::Interrupted;
    int lastStage = -1;
    QString lastStageText;
    std::vector<TestStage> stages;  // in the order first seen
    std::array<LampState, 14> lamps{};  // at the end; index 0 is lamp 1
    QStringList failedFunctions;  // captions of the lamps red at the end, in display order
    int pollsSeen = 0;
    int pollsMissed = 0;
    int firmwareVersion = -1;
    QString programVersion;

    // How long the run's stage took: until the next stage seen, the last
    // one until the end. -1 when the stage was not seen.
    qint64 stageMs(int stage) const;
    bool operator==(const TestRun&) const = default;
};

// The run's line, '\n' included.
std::string testRunLine(const TestRun& run);
// A line as testRunLine() writes it (with or without '\n'); false for
// anything that is not one (the run is then unspecified).
bool parseTestRunLine(std::string_view line, TestRun& run);
