/*
 * Turns stand-sim's command-line words into an Options value, or into a request for help or an
 * error text. ParseOptions walks the arguments once. It splits "--name=value" words and otherwise
 * takes the next word as the value. Each option checks its value with ParseNumber, ParseShare or
 * ParseFaultPlan and writes it into a local Options. Only when every word passed and --link was
 * given is that copy assigned to out. Usage returns the help text.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace standsim {

namespace {

// The whole string must be one number in [lo, hi]; otherwise out is left as it was and false comes
// back. For example "12x" stops p at 'x' and fails. "300" for uint8_t makes from_chars report out
// of range and fails. "-1" for an unsigned T is not parsed by from_chars at all.
template <typename T>
bool ParseNumber(const std::string& s, T lo, T hi, T& out)
{
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Uses strtod, so forms such as "0.25" or "1e-1" (0.1) are accepted, while "1.5", "nan" or "inf"
// fail. The 32-character cap bounds what strtod is given.
bool ParseShare(const std::string& s, double& out)
{
    // The empty check matters: for "" strtod leaves end at the start, which is also the string's
    // end, so without it "" would pass as 0.0.
    if (s.empty() || s.size() > 32)
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0.0 || v > 1.0)
        return false;
    out = v;
    return true;
}

} // namespace

std::string Usage()
{
    // A raw string keeps its own line breaks and indentation, so the text prints as laid out here.
    return R"(usage: stand-sim --link PATH [--scenario idle|production|silent] [--stand N]
                 [--fw-version V] [--cycle-ms MS] [--pace] [--adapter-latency-ms N]
                 [--test-fail-rate R] [--faults LIST] [--seed N] [--state-dir DIR]
                 [--help]

A test stand on a pseudo-terminal. PATH becomes a symlink to the terminal (an
existing PATH is replaced only when it is a symlink); once it exists the one
line "stand-sim: ready <terminal>" goes to stdout. SIGTERM or SIGINT removes the
link and ends the program. SIGUSR1 pulls the line out as an unplugged USB
adapter would (the terminal closes, the link goes, the stand runs on and keeps
its events); SIGUSR2 plugs it in again (a new terminal behind the same link).

  --link PATH        where the symlink to the terminal goes (required)
  --scenario S       idle: state 255, the serial of the last board (default)
                     production: boards are programmed and tested, events are sent
                     silent: nothing is ever answered
  --stand N          stand number in EPROM 10h, 0..255 (default 1); also
                     overrides the number kept in --state-dir
  --fw-version V     firmware version reported by 'N' (default 2)
  --cycle-ms MS      production: one board from programming to test result
                     (default 30000, at least 10)
  --test-fail-rate R production: the share of programmed boards that fail
                     their test, 0..1 (default 0); such a board stops at a stage
                     of its own with that stage's lamps red, stays there for
                     max(MS/4, 200 ms), then the stage goes back to 0: no
                     passed-test event; it keeps its serial and counts
  --pace             send replies at the real 115200-baud byte rate
  --adapter-latency-ms N
                     a USB serial adapter in the line: each reply is held until
                     the adapter's next N-ms latency tick, 0..255 (default 0:
                     none; 16 is the common adapters' default, 1 low latency)
  --faults LIST      faults on replies, LIST = item{,item}:
                       drop=R      no reply
                       truncate=R  only part of the reply
                       corrupt=R   one byte changed, or the first byte changed
                                   with the check byte fixed
                       late=R      the reply comes after 700 ms
                       noise=R     random bytes before the reply
                       after=N     the first N replies are left alone
                     R is a rate per reply from 0 to 1, one fault per reply, the
                     rates adding up to at most 1; e.g. "drop=1,after=18" fails
                     every reply from the 19th on
  --seed N           seed of the boards' and the faults' random draws (default 1)
  --state-dir DIR    eprom.bin and flash.bin are loaded from DIR and written
                     through after every change; DIR/events.log gets one line per
                     status reply that carried an event:
                       <events hex> <year>-<number> <state> <microamps> intact|faulted
                     and one line per board's test outcome:
                       test-passed <year>-<number>
                       test-failed <year>-<number> <stage>

Test hooks of the serial write ('A', then 'a'): the result is 1 (in progress)
for 300 ms, then 2 (written: the board holds the number); number 0 gives 3
(failed) after 300 ms; number 65535 stays at 1 for ever; year 0xEE (238) gives 0
after 300 ms.

STAND_SIM_LOG=1 in the environment traces frames and events on stderr.
)";
}

ParseResult ParseOptions(const std::vector<std::string>& args, Options& out, std::string* err)
{
    // Options are built in a default-initialised copy, so out changes only when the result is Run;
    // on Help or Error the caller's value stays. A repeated option overwrites its earlier value,
    // because every branch assigns into o.
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only words starting with "--" are split, and at the first '='. For example "--stand=7"
        // gives name "--stand" and value "7", and "--link=a=b" gives value "a=b". "-h=x" is not
        // split and ends up as an unknown option.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Uses the inline value if there is one. Otherwise it takes the next word and advances i
        // so the loop skips it. For ["--stand", "7"], take sets value "7" and i to 1, and the
        // loop's ++i moves on to 2. When "--stand" is the last word, err gets "--stand needs a
        // value". err must be non-null, since every error path writes through it.
        auto take = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                *err = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // Builds messages such as "--stand: not a number 0..255: 300".
        auto bad = [&](const char* what) {
            *err = name + ": " + what + ": " + value;
            return ParseResult::Error;
        };

        // Help returns at once, ahead of any later bad word and before the --link check.
        if (name == "--help" || name == "-h") {
            return ParseResult::Help;
        } else if (name == "--pace") {
            // "--pace=1" is rejected. A bare "--pace" never takes the next word, so "--pace 5"
            // makes "5" an unknown option.
            if (hasValue)
                return bad("takes no value");
            o.pace = true;
        } else if (name == "--adapter-latency-ms") {
            if (!take())
                return ParseResult::Error;
            if (!ParseNumber<int>(value, 0, 255, o.adapterLatencyMs))
                return bad("not a number 0..255");
        } else if (name == "--link") {
            if (!take())
                return ParseResult::Error;
            if (value.empty())
                return bad("empty path");
            o.link = value;
        } else if (name == "--scenario") {
            if (!take())
                return ParseResult::Error;
            if (value == "idle")
                o.model.scenario = Scenario::Idle;
            else if (value == "production")
                o.model.scenario = Scenario::Production;
            else if (value == "silent")
                o.model.scenario = Scenario::Silent;
            else
                return bad("not idle, production or silent");
        } else if (name == "--stand") {
            if (!take())
                return ParseResult::Error;
            // 0..255 is uint8_t's whole range, so here only non-numbers and overflow fail.
            if (!ParseNumber<uint8_t>(value, 0, 255, o.model.stand))
                return bad("not a number 0..255");
            // Recorded apart from the number, because a given 0 looks the same as the
            // default-built field.
            o.standGiven = true;
        } else if (name == "--fw-version") {
            if (!take())
                return ParseResult::Error;
            if (!ParseNumber<uint8_t>(value, 0, 255, o.model.fwVersion))
                return bad("not a number 0..255");
        } else if (name == "--cycle-ms") {
            if (!take())
                return ParseResult::Error;
            if (!ParseNumber<int64_t>(value, 10, 86'400'000, o.model.cycleMs))
                return bad("not a number 10..86400000");
        } else if (name == "--test-fail-rate") {
            if (!take())
                return ParseResult::Error;
            if (!ParseShare(value, o.model.testFailRate))
                return bad("not a number from 0 to 1");
        } else if (name == "--seed") {
            if (!take())
                return ParseResult::Error;
            // The full uint64_t range, so only signs, non-digits, trailing characters or overflow
            // fail.
            if (!ParseNumber<uint64_t>(value, 0, UINT64_MAX, o.model.seed))
                return bad("not a whole number");
        } else if (name == "--faults") {
            if (!take())
                return ParseResult::Error;
            std::string why;
            // ParseFaultPlan's own reason is used with the option name in front, without the value
            // that bad would add.
            if (!ParseFaultPlan(value, o.faults, &why)) {
                *err = "--faults: " + why;
                return ParseResult::Error;
            }
        } else if (name == "--state-dir") {
            if (!take())
                return ParseResult::Error;
            if (value.empty())
                return bad("empty path");
            o.stateDir = value;
        } else {
            *err = "unknown option: " + args[i];
            return ParseResult::Error;
        }
    }
    // Checked after the loop, so --link may appear anywhere in the arguments.
    if (o.link.empty()) {
        *err = "--link PATH is required";
        return ParseResult::Error;
    }
    out = o;
    return ParseResult::Run;
}

} // namespace standsim
