/*
 * Turns the program's argument words into a CliOptions: global options such as --data-dir, --port
 * or --json set fields, command options listed in kValued or kFlags go into the values map, and
 * every other word is kept in order as the command and its arguments. Parsing stops at the first
 * error, and that error names the option. parseNumber reads the decimal or hexadecimal numbers
 * that --port and commands such as "db stats --stand" take. CliOptions::value reads the map back
 * with a fallback.
 */
#include "Options.h"

#include <cctype>
#include <set>

namespace {

// Options of the commands that take a value; the rest are flags.
const std::set<std::string> kValued{"address", "count", "interval-ms", "ticks", "start", "last",
                                    "db", "stand-name", "since", "until", "stand", "grant", "grant-viewer",
                                    "by", "service-conf", "user", "before", "date", "shift", "html",
                                    "plant-name"};
// Flags are stored with the empty value. Written as "--journal=x", a flag is rejected as an
// unknown option.
const std::set<std::string> kFlags{"journal"};

}  // namespace

// Gives the fallback only when the option is absent: a flag that is present returns "" and not the
// fallback.
std::string CliOptions::value(const std::string& name, const std::string& fallback) const
{
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// For example, "8000h" drops the h, reads "8000" in base 16 and gives 32768. "0x1F" gives 31, and
// "-5" fails because '-' is not a digit.
std::optional<long long> parseNumber(const std::string& text, long long min, long long max)
{
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
        digits.pop_back();
        base = 16;
    }
    // At most 12 digits keeps the value below 16^12 (2^48), so value * base + d cannot overflow a
    // long long. A lone "0x" or "h" is not a prefix or suffix and fails as a non-digit.
    if (digits.empty() || digits.size() > 12)
        return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        int d;
        if (std::isdigit(static_cast<unsigned char>(c)))
            d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            return std::nullopt;
        value = value * base + d;
    }
    // The range is checked after the whole text is read, so "0" with min 1 fails even though it
    // parses.
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

bool parseCliOptions(const std::vector<std::string>& args, CliOptions& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // After "--", every remaining word is an argument, even one starting with '-'.
        if (arg == "--") {
            o.words.insert(o.words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // A lone "-" is kept as a word, like any word that does not start with '-'.
        if (arg.size() < 2 || arg[0] != '-') {
            o.words.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only the long form splits at '=': "--since=8h" gives the name "--since" and the value
        // "8h", while "-q=1" stays whole and is unknown.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // The lambda takes the inline value if there is one. Otherwise it consumes the next word
        // by advancing i, so that word is not parsed again as an option or a command word.
        auto takeValue = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "-q" || name == "--quiet") {
            o.quiet = true;
        } else if (name == "--data-dir") {
            if (!takeValue(o.dataDir))
                return false;
        } else if (name == "--device") {
            if (!takeValue(o.device))
                return false;
        } else if (name == "--port") {
            std::string text;
            if (!takeValue(text))
                return false;
            // The port is checked against 1..256 and may be hexadecimal, as parseNumber allows.
            auto n = parseNumber(text, 1, 256);
            if (!n) {
                error = "option --port takes a port number 1..256 (COM<N>), not '" + text + "'";
                return false;
            }
            o.port = static_cast<int>(*n);
        } else if (name.rfind("--", 0) == 0 && kValued.count(name.substr(2))) {
            std::string text;
            if (!takeValue(text))
                return false;
            o.values[name.substr(2)] = text;
        } else if (name.rfind("--", 0) == 0 && kFlags.count(name.substr(2)) && !inlineValue) {
            o.values[name.substr(2)] = "";
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    return true;
}
