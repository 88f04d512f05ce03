/*
 * Decides whether someone may enter service mode by one of three methods named in a Key=Value
 * config. The methods are an access code checked against a crypt(3) hash or a built-in code, a
 * name:hash users file, or PAM plus membership in a Unix group. Both files go through
 * readSmallFile and a line parser that stops at the first malformed line and reports its number.
 * ServiceAccess::check runs one check at a time, resets a refusal count on success and, on a
 * refusal, sleeps a delay that doubles with each refusal in a row; stopWaiting cuts such sleeps
 * short for good. It also hashes new codes and writes users-file text in the form the parser reads
 * back.
 */
#include "core/service/ServiceAccess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <crypt.h>

namespace {

// Neither file is ever large; more than this is not one we wrote.
constexpr size_t kMaxFileBytes = 1 << 20;
// Longest user or group name accepted, in bytes.
constexpr size_t kMaxNameBytes = 64;
// Refusal delays start here and double per refusal in a row, up to kMaxDelayMs.
constexpr int kFirstDelayMs = 1000;
constexpr int kMaxDelayMs = 30000;

// Removes spaces and tabs at both ends and a CR at the end, so CRLF files parse like LF ones.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// True for any byte below 0x20 or DEL; bytes from 0x80 up, as in UTF-8, pass.
bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// A crypt(3) hash as libcrypt writes one: "$id$...", printable, no blanks or ':'.
bool looksLikeHash(std::string_view s)
{
    // Must be 4 to 512 bytes starting with '$'. ':' is barred because it separates name from hash
    // in the users file.
    if (s.size() < 4 || s.size() > 512 || s.front() != '$')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7F && c != ':'; });
}

enum class ReadOutcome { Ok, Missing, Unreadable, TooLarge };

ReadOutcome readSmallFile(const std::string& path, std::string& text, std::string& why)
{
    // O_NONBLOCK keeps open from hanging on a FIFO; such files are then turned away by the
    // regular-file test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file is Missing; any other open error, such as permission denied, is
        // Unreadable with strerror's text in why.
        if (errno == ENOENT)
            return ReadOutcome::Missing;
        why = std::strerror(errno);
        return ReadOutcome::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return ReadOutcome::Unreadable;
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return ReadOutcome::Unreadable;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked after each chunk, so reading stops as soon as the text passes 1 MiB.
        if (text.size() > kMaxFileBytes) {
            ::close(fd);
            return ReadOutcome::TooLarge;
        }
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

// Calls line(number, text) for each line; stops at the first false.
template <typename Line>
bool eachLine(std::string_view text, Line line)
{
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view one = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line(++number, one))
            return false;
    }
    return true;
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    // A length mismatch sets diff up front, yet all shared bytes are still compared, so the time
    // does not depend on where the first differing byte lies.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// crypt_rn's output for code under setting; "" when libcrypt refuses.
std::string cryptWith(std::string_view code, const char* setting)
{
    // crypt_rn writes its result into data, and out points into it, so the text is copied into the
    // returned string before data is freed.
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(code);
    const char* out = crypt_rn(phrase.c_str(), setting, data.get(), static_cast<int>(sizeof(crypt_data)));
    // libcrypt's failure tokens start with '*'.
    if (!out || out[0] == '*')
        return {};
    return out;
}

// Reaches the PAM conversation through its data pointer; both pointers refer to verifyPam's
// arguments and are used only during that call.
struct PamAnswers {
    const std::string* name;
    const std::string* secret;
};

int answerPam(int count, const pam_message** messages, pam_response** responses, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !responses)
        return PAM_CONV_ERR;
    const auto* answers = static_cast<const PamAnswers*>(data);
    // calloc and strdup are used because PAM releases the responses with free; messages that need
    // no answer keep a null resp.
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            text = answers->secret->c_str();
            break;
        case PAM_PROMPT_ECHO_ON:
            text = answers->name->c_str();
            break;
        default:
            break;  // information and errors: nothing to answer
        }
        if (text) {
            replies[i].resp = ::strdup(text);
            if (!replies[i].resp) {
                // On a failed strdup the answers made so far are freed before PAM_BUF_ERR is
                // returned.
                for (int j = 0; j < i; ++j)
                    std::free(replies[j].resp);
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

}  // namespace

const char* accessMethodName(AccessMethod method)
{
    switch (method) {
    case AccessMethod::Users:
        return "user";
    case AccessMethod::Pam:
        return "pam";
    case AccessMethod::Code:
        break;
    }
    // Code, and any value outside the enum, give "code".
    return "code";
}

std::string serviceConfigPath(const std::string& option)
{
    // The command-line option wins, then a non-empty environment variable, then the built-in path.
    if (!option.empty())
        return option;
    const char* env = std::getenv(kServiceConfigEnv);
    if (env && *env)
        return env;
    return kServiceConfigPath;
}

ServiceConfigRead parseServiceConfig(std::string_view text)
{
    ServiceConfigRead read;
    bool seenAccess = false, seenCode = false, seenGroup = false, seenUsers = false;
    // Records the problem and returns false, which stops eachLine, so only the first bad line is
    // reported.
    auto malformed = [&read](int line, std::string detail) {
        read.problem = ConfigProblem::Malformed;
        read.line = line;
        read.detail = std::move(detail);
        return false;
    };
    if (text.find('\0') != std::string_view::npos) {
        malformed(0, "holds a NUL byte");
        return read;
    }
    eachLine(text, [&](int number, std::string_view raw) {
        const std::string_view line = trimmed(raw);
        // Blank lines and lines starting with '#' or ';' are skipped as comments.
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return true;
        if (hasControl(line))
            return malformed(number, "holds a control character");
        if (line.front() == '[') {
            // Only the [Service] header is accepted, and it may appear any number of times.
            if (line == "[Service]")
                return true;
            return malformed(number, "unknown section " + std::string(line));
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return malformed(number, "not a Key=Value line");
        // Key and value are both trimmed, so "Access = pam" reads as key Access and value pam.
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        // Returns false and records the problem when this key was already seen, so a key given
        // twice fails on its second line.
        auto once = [&](bool& seen) {
            if (seen)
                return malformed(number, std::string(key) + " is given twice");
            seen = true;
            return true;
        };
        if (key == "Access") {
            if (!once(seenAccess))
                return false;
            if (value == "code")
                read.config.access = AccessMethod::Code;
            else if (value == "users")
                read.config.access = AccessMethod::Users;
            else if (value == "pam")
                read.config.access = AccessMethod::Pam;
            else
                return malformed(number, "Access is code, users or pam");
        } else if (key == "AccessCode") {
            if (!once(seenCode))
                return false;
            if (!looksLikeHash(value))
                return malformed(number, "AccessCode holds a crypt(3) hash (stendzorva-cli service-user hash), "
                                         "never the code itself");
            read.config.accessCodeHash = std::string(value);
        } else if (key == "Group") {
            if (!once(seenGroup))
                return false;
            if (!isValidServiceName(value))
                return malformed(number, "Group is not a group's name");
            read.config.group = std::string(value);
        } else if (key == "UsersFile") {
            if (!once(seenUsers))
                return false;
            // A value must start with '/' and be at most 4096 bytes; an empty or relative path is
            // refused.
            if (value.empty() || value.front() != '/' || value.size() > 4096)
                return malformed(number, "UsersFile is an absolute path");
            read.config.usersFile = std::string(value);
        } else {
            // At most 64 bytes of the unknown key go into detail.
            return malformed(number, "unknown key " + std::string(key.substr(0, 64)));
        }
        return true;
    });
    return read;
}

ServiceConfigRead readServiceConfig(const std::string& path)
{
    std::string text, why;
    switch (readSmallFile(path, text, why)) {
    case ReadOutcome::Missing: {
        // A missing file is not a problem: the defaults stand, with only the path filled in.
        ServiceConfigRead read;
        read.path = path;
        return read;
    }
    case ReadOutcome::Unreadable: {
        ServiceConfigRead read;
        read.path = path;
        read.problem = ConfigProblem::Unreadable;
        read.detail = why;
        return read;
    }
    case ReadOutcome::TooLarge: {
        ServiceConfigRead read;
        read.path = path;
        read.problem = ConfigProblem::Malformed;
        read.detail = "larger than any service.conf";
        return read;
    }
    case ReadOutcome::Ok:
        break;
    }
    ServiceConfigRead read = parseServiceConfig(text);
    read.path = path;
    return read;
}

bool isValidServiceName(std::string_view name)
{
    // Names are 1 to 64 bytes, not starting with '#' or '-', with no space, control byte, DEL or
    // ':'.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '#' || name.front() == '-')
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == ':';
    });
}

bool isAcceptableCode(std::string_view code)
{
    // Codes are 6 to 128 bytes with no control characters.
    return code.size() >= 6 && code.size() <= 128 && !hasControl(code);
}

ServiceUsersRead parseServiceUsers(std::string_view text)
{
    ServiceUsersRead read;
    auto malformed = [&read](int line, std::string detail) {
        read.ok = false;
        read.line = line;
        read.detail = std::move(detail);
        // A malformed file yields no users at all, not the lines before the bad one.
        read.users.clear();
        return false;
    };
    if (text.find('\0') != std::string_view::npos) {
        malformed(0, "holds a NUL byte");
        return read;
    }
    eachLine(text, [&](int number, std::string_view raw) {
        std::string_view line = raw;
        // Only a CR is stripped; name and hash are not trimmed, so a blank next to ':' fails the
        // name or the hash test.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Whitespace-only lines and lines starting with '#' are skipped; a '#' after leading
        // blanks is not taken as a comment.
        if (trimmed(line).empty() || line.front() == '#')
            return true;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return malformed(number, "not a name:hash line");
        const std::string_view name = line.substr(0, colon);
        const std::string_view hash = line.substr(colon + 1);
        if (!isValidServiceName(name))
            return malformed(number, "not a valid name");
        if (!looksLikeHash(hash))
            return malformed(number, "not a crypt(3) hash");
        // Duplicates are found by a linear scan over the users kept so far.
        for (const ServiceUser& u : read.users)
            if (u.name == name)
                return malformed(number, "the name is given twice");
        read.users.push_back({std::string(name), std::string(hash)});
        return true;
    });
    return read;
}

ServiceUsersRead readServiceUsers(const std::string& path)
{
    std::string text, why;
    switch (readSmallFile(path, text, why)) {
    case ReadOutcome::Missing: {
        ServiceUsersRead read;
        // Only missing is set; the rest keeps the struct's defaults.
        read.missing = true;
        return read;
    }
    case ReadOutcome::Unreadable: {
        ServiceUsersRead read;
        read.ok = false;
        read.detail = why;
        return read;
    }
    case ReadOutcome::TooLarge: {
        ServiceUsersRead read;
        read.ok = false;
        read.detail = "larger than any users file";
        return read;
    }
    case ReadOutcome::Ok:
        break;
    }
    return parseServiceUsers(text);
}

std::string serviceUsersText(const std::vector<ServiceUser>& users)
{
    // The header starts with '#', so parseServiceUsers skips it when the text is read back.
    std::string text = "# name:yescrypt hash, kept by stendzorva-cli service-user\n";
    for (const ServiceUser& u : users)
        text += u.name + ':' + u.hash + '\n';
    return text;
}

std::string hashServiceCode(std::string_view code)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A "$y$" prefix with count 0 asks libcrypt for its default cost and, with no random bytes
    // passed, for a salt of its own; if that fails the result is empty.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        return {};
    return cryptWith(code, setting);
}

bool serviceCodeMatches(std::string_view code, const std::string& hash)
{
    // The stored hash serves as the setting, and crypt reproduces it exactly only for the right
    // code.
    if (!looksLikeHash(hash))
        return false;
    const std::string out = cryptWith(code, hash.c_str());
    return !out.empty() && constantTimeEqual(out, hash);
}

const char* accessVerdictName(AccessVerdict verdict)
{
    switch (verdict) {
    case AccessVerdict::Granted:
        return "granted";
    case AccessVerdict::WrongCode:
        return "wrong_code";
    case AccessVerdict::WrongPassword:
        return "wrong_password";
    case AccessVerdict::UnknownName:
        return "unknown_name";
    case AccessVerdict::NotInGroup:
        return "not_in_group";
    case AccessVerdict::ConfigError:
        return "config_error";
    case AccessVerdict::ServiceError:
        break;
    }
    return "service_error";
}

bool isRefusal(AccessVerdict verdict)
{
    // Config and service errors are not refusals, so they neither grow the count nor cause a
    // delay.
    return verdict == AccessVerdict::WrongCode || verdict == AccessVerdict::WrongPassword
        || verdict == AccessVerdict::UnknownName || verdict == AccessVerdict::NotInGroup;
}

bool isInGroup(const std::string& name, const std::string& group)
{
    if (!isValidServiceName(name) || group.empty())
        return false;
    struct group grBuf {};
    struct group* gr = nullptr;
    std::vector<char> buffer(1 << 16);
    // A lookup error and an unknown group both give false.
    if (getgrnam_r(group.c_str(), &grBuf, buffer.data(), buffer.size(), &gr) != 0 || !gr)
        return false;
    const gid_t wanted = gr->gr_gid;
    // Membership is checked in the group's member list, then the user's primary group, then every
    // group getgrouplist reports.
    for (char** m = gr->gr_mem; m && *m; ++m)
        if (name == *m)
            return true;
    struct passwd pwBuf {};
    struct passwd* pw = nullptr;
    std::vector<char> pwBuffer(1 << 16);
    if (getpwnam_r(name.c_str(), &pwBuf, pwBuffer.data(), pwBuffer.size(), &pw) != 0 || !pw)
        return false;
    if (pw->pw_gid == wanted)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 slots are too few, getgrouplist returns -1 and sets count to the number needed; the
    // list is fetched again at that size, and counts above 65536 are refused.
    if (getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        if (count <= 0 || count > 65536)
            return false;
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // count now holds how many groups were filled in.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

ServiceAccess::ServiceAccess(ServiceConfig config)
    : config_(std::move(config))
    , sleeper_([this](int ms) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
    })
{
}

void ServiceAccess::stopWaiting()
{
    std::lock_guard lock(mutex_);
    // stopped_ is never cleared, so every later refusal returns without waiting.
    stopped_ = true;
    wake_.notify_all();
}

int ServiceAccess::refusalsInRow() const
{
    std::lock_guard lock(mutex_);
    return refusals_;
}

int ServiceAccess::nextDelayMs() const
{
    std::lock_guard lock(mutex_);
    // 1000 ms shifted left by the refusals so far, at most 5 places: 0 refusals give 1000, 3 give
    // 8000, and 5 give 32000, which is capped to 30000.
    const int shift = std::min(refusals_, 5);
    return std::min(kFirstDelayMs << shift, kMaxDelayMs);
}

AccessVerdict ServiceAccess::check(const std::string& name, const std::string& secret)
{
    // Only one check runs at a time, so a caller sleeping out a delay also holds back the next
    // check.
    std::lock_guard one(checking_);
    const AccessVerdict verdict = verify(name, secret);
    if (verdict == AccessVerdict::Granted) {
        std::lock_guard lock(mutex_);
        refusals_ = 0;
    } else if (isRefusal(verdict)) {
        // The delay is read before the count grows: the first refusal waits 1000 ms, the second
        // 2000 ms.
        const int delay = nextDelayMs();
        {
            std::lock_guard lock(mutex_);
            ++refusals_;
        }
        // mutex_ is released here, and the sleeper's wait lets stopWaiting and refusalsInRow take
        // it.
        sleeper_(delay);
    }
    return verdict;
}

ServiceSignIn ServiceAccess::signInFor(const std::string& name) const
{
    ServiceSignIn who;
    who.method = QLatin1String(accessMethodName(config_.access));
    // Under the code method person stays empty; otherwise it holds the name given.
    if (config_.access != AccessMethod::Code)
        who.person = QString::fromUtf8(name);
    return who;
}

AccessVerdict ServiceAccess::verify(const std::string& name, const std::string& secret) const
{
    switch (config_.access) {
    case AccessMethod::Code:
        // With no hash configured, the secret is compared with the built-in code.
        if (config_.accessCodeHash.empty())
            return constantTimeEqual(secret, kBuiltInAccessCode) ? AccessVerdict::Granted : AccessVerdict::WrongCode;
        return serviceCodeMatches(secret, config_.accessCodeHash) ? AccessVerdict::Granted : AccessVerdict::WrongCode;
    case AccessMethod::Users:
        return verifyUser(name, secret);
    case AccessMethod::Pam:
        return verifyPam(name, secret);
    }
    // Reached only for an access value outside the enum.
    return AccessVerdict::ConfigError;
}

AccessVerdict ServiceAccess::verifyUser(const std::string& name, const std::string& secret) const
{
    // The users file is read again on every check, so edits apply to the next check; an unreadable
    // or malformed file is a config error.
    const ServiceUsersRead read = readServiceUsers(config_.usersFile);
    if (!read.ok)
        return AccessVerdict::ConfigError;
    const ServiceUser* found = nullptr;
    // A name that fails isValidServiceName matches no user.
    if (isValidServiceName(name))
        for (const ServiceUser& u : read.users)
            if (u.name == name)
                found = &u;
    if (!found) {
        // As long as a wrong code takes: a setting of the same cost as add's.
        static const std::string unknownNameSetting = [] {
            // The setting is made once per process; if libcrypt cannot make one, a fixed yescrypt
            // setting is used instead.
            char setting[CRYPT_GENSALT_OUTPUT_SIZE];
            return crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) ? std::string(setting)
                                                                                    : std::string("$y$j9T$");
        }();
        // The result is discarded; only the time spent hashing matters.
        cryptWith(secret, unknownNameSetting.c_str());
        return AccessVerdict::UnknownName;
    }
    return serviceCodeMatches(secret, found->hash) ? AccessVerdict::Granted : AccessVerdict::WrongCode;
}

AccessVerdict ServiceAccess::verifyPam(const std::string& name, const std::string& secret) const
{
    // An invalid name is refused before PAM is started.
    if (!isValidServiceName(name))
        return AccessVerdict::UnknownName;
    PamAnswers answers{&name, &secret};
    const pam_conv conversation{answerPam, &answers};
    pam_handle_t* handle = nullptr;
    int rc = pam_start(kPamServiceName, name.c_str(), &conversation, &handle);
    if (rc != PAM_SUCCESS)
        return AccessVerdict::ServiceError;
    // PAM_SILENT stops modules from sending messages, and PAM_DISALLOW_NULL_AUTHTOK refuses an
    // empty password. The account check runs only after the password is accepted.
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // pam_end receives the final status and frees the handle before that status is mapped.
    pam_end(handle, rc);
    // Expired accounts, exhausted tries and a required new password all count as a wrong password;
    // other failures are service errors.
    switch (rc) {
    case PAM_SUCCESS:
        break;
    case PAM_USER_UNKNOWN:
        return AccessVerdict::UnknownName;
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
        return AccessVerdict::WrongPassword;
    default:
        return AccessVerdict::ServiceError;
    }
    // Group membership is checked only after PAM accepted both the password and the account.
    return isInGroup(name, config_.group) ? AccessVerdict::Granted : AccessVerdict::NotInGroup;
}
