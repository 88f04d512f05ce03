#pragma once
// What the figures need of a run, read straight from its line: a million
// lines through a JSON parser take seconds, through this a fraction of one.
// It takes only lines exactly as testRunLine() writes them and is unsure of
// anything else (escapes, spaces, other keys or their order, other number or
// time forms); such a line goes to parseTestRunLine(), which decides.
#include "core/stats/ProductionStats.h"
#include "core/testrun/TestRun.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TestRunGist {
    bool hasStart = false;
    JournalTime wallTime = 0;  // the start by the stand's clock
    TestOutcome outcome = TestOutcome::Interrupted;
    int lastStage = -1;
    std::string_view lastStageText;  // UTF-8
    std::vector<std::pair<int, qint64>> stages;  // stage, ms since the start
    qint64 runMs = 0;  // start to end
    std::vector<std::string_view> failed;  // UTF-8 captions

    bool operator==(const TestRunGist&) const = default;
};

// True with gist filled when the line (without or with '\n') is one the
// scanner is sure of; false when it is not (the gist is then unspecified).
bool scanTestRunLine(std::string_view line, TestRunGist& gist);

// The gist of a parsed run; its texts live in storage.
TestRunGist testRunGist(const TestRun& run, std::vector<std::string>& storage);
