#pragma once
// The command line of stendzorva-cli: global options may stand before or
// after the command, as with git or sigrok-cli.
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    std::string dataDir;             // --data-dir DIR
    std::optional<int> port;         // --port N: COM<N>
    std::string device;              // --device PATH
    bool json = false;               // --json
    bool help = false;               // -h, --help
    bool version = false;            // --version
    bool quiet = false;              // -q, --quiet: no progress bar
    std::vector<std::string> words;  // the command and its arguments, in order
    // Options of the commands: --name VALUE, or --name for a flag (value "").
    std::map<std::string, std::string> values;

    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const;
};

// False with a message (naming the option) for an unknown option, a missing
// value or a bad number.
bool parseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);

// A number as an operator writes it: decimal, or hexadecimal after 0x or with
// a trailing h ("8000h"). Nothing for anything else or out of [min, max].
std::optional<long long> parseNumber(const std::string& text, long long min, long long max);
