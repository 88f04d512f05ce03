/*
 * Checks ParseOptions, which fills an Options from an argument list, returns Run, Help or Error,
 * and puts a message in the error string. The first test pins the defaults with only --link given,
 * sets every option in one call, tries the accepted forms of --test-fail-rate and the --name=value
 * spelling, and shows that --help gives Help even after valid options. The second test feeds
 * malformed lists, and each must give Error with a non-empty message.
 */
#include "Options.h"

#include <gtest/gtest.h>

using namespace standsim;

TEST(Options, DefaultsAndEveryOption)
{
    Options o;
    std::string err;
    // --link alone is enough to run, so every other field keeps its default here.
    ASSERT_EQ(ParseOptions({"--link", "/tmp/x"}, o, &err), ParseResult::Run) << err;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.model.scenario, Scenario::Idle);
    EXPECT_EQ(o.model.stand, 1);
    EXPECT_FALSE(o.standGiven);
    EXPECT_EQ(o.model.fwVersion, 2);
    EXPECT_EQ(o.model.cycleMs, 30000);
    EXPECT_EQ(o.model.seed, 1u);
    EXPECT_FALSE(o.pace);
    EXPECT_EQ(o.adapterLatencyMs, 0);
    // With no --faults, FaultPlan reports no fault at all.
    EXPECT_FALSE(o.faults.Any());
    EXPECT_TRUE(o.stateDir.empty());
    EXPECT_EQ(o.model.testFailRate, 0.0);

    // The same Options object is reused, so each expectation below shows a value this call set,
    // not a leftover from the call above.
    ASSERT_EQ(ParseOptions({"--link", "L", "--scenario", "production", "--stand", "7", "--fw-version", "1",
                            "--cycle-ms", "2000", "--pace", "--faults", "drop=1,after=18", "--seed", "99",
                            "--state-dir", "D", "--adapter-latency-ms", "16", "--test-fail-rate", "0.25"},
                           o, &err),
              ParseResult::Run)
        << err;
    EXPECT_EQ(o.model.scenario, Scenario::Production);
    EXPECT_EQ(o.model.stand, 7);
    EXPECT_TRUE(o.standGiven);
    EXPECT_EQ(o.model.fwVersion, 1);
    EXPECT_EQ(o.model.cycleMs, 2000);
    EXPECT_TRUE(o.pace);
    EXPECT_EQ(o.adapterLatencyMs, 16);
    EXPECT_DOUBLE_EQ(o.faults.drop, 1);
    EXPECT_EQ(o.faults.after, 18u);
    EXPECT_EQ(o.model.seed, 99u);
    EXPECT_EQ(o.stateDir, "D");
    EXPECT_DOUBLE_EQ(o.model.testFailRate, 0.25);
    // Plain integers, decimals and exponent form are all accepted, and the stored rate must equal
    // what std::stod reads from the same text.
    for (const char* rate : {"0", "1", "1.0", "0.3", "1e-3"}) {
        ASSERT_EQ(ParseOptions({"--link", "L", "--test-fail-rate", rate}, o, &err), ParseResult::Run) << rate;
        EXPECT_DOUBLE_EQ(o.model.testFailRate, std::stod(rate));
    }
    // The --name=value form works for options that take a value.
    ASSERT_EQ(ParseOptions({"--link=L", "--scenario=silent"}, o, &err), ParseResult::Run);
    EXPECT_EQ(o.model.scenario, Scenario::Silent);

    // Help wins over a valid run even when --link came first.
    EXPECT_EQ(ParseOptions({"--link", "L", "--help"}, o, &err), ParseResult::Help);
    EXPECT_EQ(ParseOptions({"--help"}, o, &err), ParseResult::Help);
}

TEST(Options, BadOnes)
{
    // The cases include no --link at all (including the empty list), a missing value, out-of-range
    // numbers, trailing junk, nan and inf, a value given to a flag, an unknown option and a stray
    // positional word.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--scenario", "idle"},
        {"--link"},
        {"--link", "L", "--scenario", "busy"},
        {"--link", "L", "--stand", "256"},
        {"--link", "L", "--stand", "x"},
        {"--link", "L", "--fw-version", "-1"},
        {"--link", "L", "--cycle-ms", "5"},
        {"--link", "L", "--seed", "1.5"},
        {"--link", "L", "--faults", "drop=2"},
        {"--link", "L", "--pace=1"},
        {"--link", "L", "--adapter-latency-ms", "256"},
        {"--link", "L", "--adapter-latency-ms"},
        {"--link", "L", "--verbose"},
        {"--link", "L", "extra"},
        {"--link", "L", "--test-fail-rate"},
        {"--link", "L", "--test-fail-rate", ""},
        {"--link", "L", "--test-fail-rate", "1.5"},
        {"--link", "L", "--test-fail-rate", "-0.1"},
        {"--link", "L", "--test-fail-rate", "nan"},
        {"--link", "L", "--test-fail-rate", "inf"},
        {"--link", "L", "--test-fail-rate", "30%"},
        {"--link", "L", "--test-fail-rate", "0.3x"},
        {"--link", "L", "--test-fail-rate=2"},
    };
    for (const auto& args : bad) {
        // A fresh Options for each case, so one case's partial parse cannot affect the next.
        Options o;
        std::string err;
        // Joined only to name the failing case in the test output.
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(ParseOptions(args, o, &err), ParseResult::Error) << joined;
        EXPECT_FALSE(err.empty()) << joined;
    }
}
