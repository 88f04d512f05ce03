#pragma once
// Who may open the service menu, as the plant's root-owned service.conf says:
// the one access code, a personal code per engineer (crypt(3) hashes in the
// users file), or PAM with a group. The data folder's settings never decide
// it. Checks block (a hash, PAM, the delay after a failure): a window runs
// them off its thread.
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kServiceConfigPath = "/etc/stendzorva/service.conf";
inline constexpr const char* kServiceConfigEnv = "STENDZORVA_SERVICE_CONF";
inline constexpr const char* kServiceUsersPath = "/etc/stendzorva/service-users";
inline constexpr const char* kServiceGroup = "stendzorva-service";
inline constexpr const char* kPamServiceName = "stendzorva";
// The code the menu opened with before any plant set one of its own.
inline constexpr const char* kBuiltInAccessCode = "Zv4Tk9Rm2Q";

enum class AccessMethod { Code, Users, Pam };
// "code", "user", "pam": how a sign-in is written in the service log.
const char* accessMethodName(AccessMethod method);

struct ServiceConfig {
    AccessMethod access = AccessMethod::Code;
    std::string accessCodeHash;  // "": the built-in code
    std::string group = kServiceGroup;
    std::string usersFile = kServiceUsersPath;

    bool builtInCode() const { return access == AccessMethod::Code && accessCodeHash.empty(); }
    bool operator==(const ServiceConfig&) const = default;
};

enum class ConfigProblem { None, Unreadable, Malformed };

struct ServiceConfigRead {
    ServiceConfig config;
    ConfigProblem problem = ConfigProblem::None;
    std::string path;
    int line = 0;        // the offending line of a malformed file; 0: the file as a whole
    std::string detail;  // what is wrong, in the administrator's terms

    bool ok() const { return problem == ConfigProblem::None; }
};

// The option's path when given, else $STENDZORVA_SERVICE_CONF, else /etc's.
std::string serviceConfigPath(const std::string& option = {});
// A missing file is today's access code; a file that is there but cannot be
// read, or holds anything but what is known, refuses service.
ServiceConfigRead readServiceConfig(const std::string& path);
ServiceConfigRead parseServiceConfig(std::string_view text);

// A name of the users file, of PAM or of a group: 1..64 bytes of UTF-8
// without ':', '#' at its start, blanks or control characters.
bool isValidServiceName(std::string_view name);
// A personal code as add takes it: 6..128 bytes, no control characters.
bool isAcceptableCode(std::string_view code);

struct ServiceUser {
    std::string name;
    std::string hash;
};

struct ServiceUsersRead {
    std::vector<ServiceUser> users;
    bool ok = true;
    bool missing = false;  // no file yet: no users
    int line = 0;
    std::string detail;
};
ServiceUsersRead parseServiceUsers(std::string_view text);
ServiceUsersRead readServiceUsers(const std::string& path);
std::string serviceUsersText(const std::vector<ServiceUser>& users);

// A new yescrypt hash of code; "" when libcrypt cannot make one.
std::string hashServiceCode(std::string_view code);
// Whether code gives hash; false for anything that is not a hash.
bool serviceCodeMatches(std::string_view code, const std::string& hash);

enum class AccessVerdict {
    Granted,
    WrongCode,      // the access code or a personal code
    WrongPassword,  // PAM said no to the password
    UnknownName,
    NotInGroup,
    ConfigError,    // service.conf or the users file cannot be trusted: no one gets in
    ServiceError,   // PAM itself failed (its configuration, a module)
};
// "granted", "wrong_code", ...: the values of the service log.
const char* accessVerdictName(AccessVerdict verdict);
bool isRefusal(AccessVerdict verdict);  // a try that counts towards the delay

// Who opened the service menu, and how, for the service log.
struct ServiceSignIn {
    QString person;  // "" with the access code
    QString method;  // "code", "user", "pam"
};

class ServiceAccess {
public:
    explicit ServiceAccess(ServiceConfig config);

    const ServiceConfig& config() const { return config_; }
    bool needsName() const { return config_.access != AccessMethod::Code; }

    // Blocks: the hash or PAM, then, for a refusal, the delay, which doubles
    // with every refusal in a row (1 s, 2 s, 4 s ... 30 s). One check at a
    // time: a second try waits for the first one's delay.
    AccessVerdict check(const std::string& name, const std::string& secret);
    // The program is ending: a delay under way ends now, and no later one waits.
    void stopWaiting();
    ServiceSignIn signInFor(const std::string& name) const;

    int refusalsInRow() const;
    // The delay the next refusal waits, in ms.
    int nextDelayMs() const;
    // Tests wait by their own means.
    void setSleeper(std::function<void(int ms)> sleeper) { sleeper_ = std::move(sleeper); }

private:
    AccessVerdict verify(const std::string& name, const std::string& secret) const;
    AccessVerdict verifyUser(const std::string& name, const std::string& secret) const;
    AccessVerdict verifyPam(const std::string& name, const std::string& secret) const;

    ServiceConfig config_;
    std::mutex checking_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    int refusals_ = 0;
    std::function<void(int ms)> sleeper_;
};

// Whether the account is a member of group, by NSS (primary or supplementary).
bool isInGroup(const std::string& name, const std::string& group);
