/*
 * Implements the service-user subcommands, which keep the file of service user names and code
 * hashes that the service config names. It also provides the sign-in a stand session needs before
 * a service command. Every path reads the service config first. add and remove then reread the
 * users file, change the list in memory and write it back whole through writeUsersFile, and they
 * do so only as root. Secrets come from the terminal with echo off, or from one line of stdin when
 * input is not a terminal. check and signInForService both judge a name and secret through
 * ServiceAccess and share refusalText for the message.
 */
#include "ServiceUserCommands.h"
#include "Output.h"

#include "core/service/ServiceAccess.h"
#include "core/stand/StandSession.h"

#include <QJsonArray>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using cli::error;
using cli::kFailed;
using cli::kOk;
using cli::kRefused;

// The longest line kept; any later characters up to the newline are read and dropped.
constexpr size_t kMaxLine = 4096;

// One line of stdin without its end; false at its end with nothing read.
bool readLine(std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    // Reads byte by byte up to a newline or the end of input. any records that something was read,
    // even a lone newline, so an empty line still returns true.
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += static_cast<char>(c);
    }
    // A CRLF line ending loses its carriage return as well.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// From the terminal without echo, or a line of stdin for a script.
bool readSecret(const char* prompt, std::string& secret)
{
    // When stdin is a pipe or a file, no prompt is printed and the echo setting is left alone.
    if (!isatty(STDIN_FILENO))
        return readLine(secret);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerm = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        // Turning echo off hides the secret, while ECHONL still echoes the final newline so later
        // output starts on a fresh line. TCSAFLUSH drops anything typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = readLine(secret);
    // Restores the saved settings whether or not a line was read. If tcgetattr failed, the secret
    // was read with echo on.
    if (haveTerm)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return ok;
}

ServiceConfigRead readConfig(const CliOptions& options)
{
    return readServiceConfig(serviceConfigPath(options.value("service-conf")));
}

QString configText(const ServiceConfigRead& read)
{
    QString text = QStringLiteral("%1: service is closed: ").arg(QString::fromStdString(read.path));
    if (read.problem == ConfigProblem::Unreadable)
        return text + QStringLiteral("cannot read it (%1)").arg(QString::fromStdString(read.detail));
    if (read.line > 0)
        text += QStringLiteral("line %1: ").arg(read.line);
    return text + QString::fromStdString(read.detail);
}

QString refusalText(AccessVerdict verdict, const ServiceConfig& config)
{
    switch (verdict) {
    case AccessVerdict::Granted:
        return {};
    case AccessVerdict::WrongCode:
    case AccessVerdict::WrongPassword:
    case AccessVerdict::UnknownName:
        // Wrong code, wrong password and unknown name share one message, so the output does not
        // tell which names exist.
        return config.access == AccessMethod::Pam ? QStringLiteral("wrong name or password")
                                                  : QStringLiteral("wrong name or code");
    case AccessVerdict::NotInGroup:
        return QStringLiteral("not a member of the group %1").arg(QString::fromStdString(config.group));
    case AccessVerdict::ConfigError:
        return QStringLiteral("%1 cannot be read or is damaged").arg(QString::fromStdString(config.usersFile));
    case AccessVerdict::ServiceError:
        break;
    }
    // Reached for ServiceError and for any value outside the listed cases.
    return QStringLiteral("PAM could not check the password (service %1)").arg(QLatin1String(kPamServiceName));
}

// Writes the file next to itself and renames it over, so a reader sees the old
// list or the new one: root's, readable by the stands' group (dialout).
bool writeUsersFile(const std::string& path, const std::string& text, std::string& why)
{
    // The directory used for mkdir, for the temporary file's place and for the final fsync. For
    // example, "users" gives ".", "/users" gives "/", and "/etc/stand/users" gives "/etc/stand".
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".")
                                                                     : path.substr(0, slash);
    // Only the last directory level is created. A missing parent makes mkdir fail with ENOENT, and
    // the write stops here.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X's in place with a unique suffix and opens the file exclusively.
    // temp then holds the real name that rename and unlink use.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // Mode 0640 gives the owner read-write and the group read-only. When no dialout group exists,
    // the group is left as created and the write still goes on.
    bool ok = ::fchmod(fd, 0640) == 0;
    if (const group* dialout = ::getgrnam("dialout"); ok && dialout)
        ok = ::fchown(fd, 0, dialout->gr_gid) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        // After a partial write the loop continues from done.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // fsync before rename makes the new contents durable before the name points at them.
    ok = ok && ::fsync(fd) == 0;
    // Kept before close, so the cause of a failed write or fsync is the one reported.
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        // Syncing the directory makes the rename itself durable; a failure at this point no longer
        // changes the result.
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return true;
    }
    // After a failed rename, errno comes from rename. The temporary file is removed on every
    // failure path here.
    why = path + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return false;
}

// The code for add and hash: twice on a terminal, once from a script's stdin.
bool readNewCode(std::string& code)
{
    // readSecret fails only at the end of input with nothing read. An empty line passes this check
    // and is then judged by isAcceptableCode.
    if (!readSecret("New code: ", code)) {
        error(QStringLiteral("no code given"));
        return false;
    }
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!readSecret("The code again: ", again) || again != code) {
            error(QStringLiteral("the two codes differ"));
            return false;
        }
    }
    // This check comes after the confirmation, so a mismatch is reported before a bad length.
    if (!isAcceptableCode(code)) {
        error(QStringLiteral("a code is 6 to 128 characters, without control characters"));
        return false;
    }
    return true;
}

int mustBeRoot()
{
    error(QStringLiteral("only root changes the service users"));
    return kRefused;
}

int addUser(const ServiceConfig& config, const std::string& name)
{
    // The name is checked before the root check, so a bad name is bad usage (exit 2) for anyone.
    if (!isValidServiceName(name))
        return cli::usage(std::string("a name is 1 to 64 bytes without ':', blanks or control characters, not starting with # or -"));
    if (::geteuid() != 0)
        return mustBeRoot();
    // A damaged file is reported with its line number and left unchanged, rather than rewritten
    // from a partial list.
    ServiceUsersRead read = readServiceUsers(config.usersFile);
    if (!read.ok)
        return cli::fail(QStringLiteral("%1: not changed: line %2: %3")
                             .arg(QString::fromStdString(config.usersFile))
                             .arg(read.line)
                             .arg(QString::fromStdString(read.detail)));
    std::string code;
    // The code is asked for only after the file has read cleanly, so a damaged file never prompts
    // for a code.
    if (!readNewCode(code))
        return kFailed;
    const std::string hash = hashServiceCode(code);
    if (hash.empty())
        return cli::fail(QStringLiteral("libcrypt made no yescrypt hash"));
    bool changed = false;
    // Every entry with this name gets the new hash. A new entry is appended only when none
    // matched, and the message tells which of the two happened.
    for (ServiceUser& u : read.users)
        if (u.name == name) {
            u.hash = hash;
            changed = true;
        }
    if (!changed)
        read.users.push_back({name, hash});
    std::string why;
    if (!writeUsersFile(config.usersFile, serviceUsersText(read.users), why))
        return cli::fail(QString::fromStdString(why));
    cli::print(QStringLiteral("%1: %2").arg(QString::fromStdString(name),
                                              changed ? QStringLiteral("code changed") : QStringLiteral("added")));
    return kOk;
}

int removeUser(const ServiceConfig& config, const std::string& name)
{
    if (::geteuid() != 0)
        return mustBeRoot();
    ServiceUsersRead read = readServiceUsers(config.usersFile);
    if (!read.ok)
        return cli::fail(QStringLiteral("%1: not changed: line %2: %3")
                             .arg(QString::fromStdString(config.usersFile))
                             .arg(read.line)
                             .arg(QString::fromStdString(read.detail)));
    const auto before = read.users.size();
    // Removes every entry with this name. If none matched, the file is not rewritten and the
    // command fails.
    std::erase_if(read.users, [&](const ServiceUser& u) { return u.name == name; });
    if (read.users.size() == before)
        return cli::fail(QStringLiteral("%1: no such service user").arg(QString::fromStdString(name)));
    std::string why;
    if (!writeUsersFile(config.usersFile, serviceUsersText(read.users), why))
        return cli::fail(QString::fromStdString(why));
    cli::print(QStringLiteral("%1: removed").arg(QString::fromStdString(name)));
    return kOk;
}

// Needs no root. It prints names only, never hashes, either as lines or, with --json, as {"users":
// [...]}.
int listUsers(const CliOptions& options, const ServiceConfig& config)
{
    const ServiceUsersRead read = readServiceUsers(config.usersFile);
    if (!read.ok)
        return cli::fail(QStringLiteral("%1: line %2: %3")
                             .arg(QString::fromStdString(config.usersFile))
                             .arg(read.line)
                             .arg(QString::fromStdString(read.detail)));
    if (options.json) {
        QJsonArray names;
        for (const ServiceUser& u : read.users)
            names.append(QString::fromStdString(u.name));
        QJsonObject out;
        out[QStringLiteral("users")] = names;
        cli::printJson(out);
        return kOk;
    }
    QStringList lines;
    for (const ServiceUser& u : read.users)
        lines << QString::fromStdString(u.name);
    cli::printLines(lines);
    return kOk;
}

int checkUser(const ServiceConfig& config, const std::string& name)
{
    ServiceAccess access(config);
    std::string secret;
    // The prompt follows the access method. End of input with nothing read is refused, the same as
    // a wrong secret.
    if (!readSecret(config.access == AccessMethod::Pam ? "Password: " : "Code: ", secret)) {
        error(QStringLiteral("no code given"));
        return kRefused;
    }
    const AccessVerdict verdict = access.check(name, secret);
    if (verdict != AccessVerdict::Granted) {
        error(QStringLiteral("%1: %2").arg(QString::fromStdString(name), refusalText(verdict, config)));
        return kRefused;
    }
    cli::print(QStringLiteral("%1: may open the service menu (%2)")
                   .arg(QString::fromStdString(name), QLatin1String(accessMethodName(config.access))));
    return kOk;
}

}  // namespace

bool isServiceUserCommand(const std::string& command)
{
    return command == "service-user";
}

int runServiceUserCommand(const CliOptions& options, const std::vector<std::string>& args)
{
    // A missing verb becomes empty and falls through to the usage line.
    const std::string verb = args.empty() ? std::string() : args[0];
    // The config is read before the verb is looked at, so with a broken config even bad usage
    // fails with the config message.
    const ServiceConfigRead conf = readConfig(options);
    if (!conf.ok()) {
        error(configText(conf));
        return kFailed;
    }
    // A verb matches only with its exact argument count; anything else gets the usage line.
    if (verb == "add" && args.size() == 2)
        return addUser(conf.config, args[1]);
    if (verb == "remove" && args.size() == 2)
        return removeUser(conf.config, args[1]);
    if (verb == "list" && args.size() == 1)
        return listUsers(options, conf.config);
    if (verb == "check" && args.size() == 2)
        return checkUser(conf.config, args[1]);
    if (verb == "hash" && args.size() == 1) {
        std::string code;
        if (!readNewCode(code))
            return kFailed;
        const std::string hash = hashServiceCode(code);
        if (hash.empty())
            return cli::fail(QStringLiteral("libcrypt made no yescrypt hash"));
        // The hash is printed as an AccessCode= line; no users file is read or written.
        cli::print(QStringLiteral("AccessCode=%1").arg(QString::fromStdString(hash)));
        return kOk;
    }
    return cli::usage(std::string("use: service-user add NAME | remove NAME | list | check NAME | hash"));
}

// Gates a service command on a stand. It returns kOk when the person may go on and kRefused
// otherwise, and it notes each refusal in the session.
int signInForService(const CliOptions& options, StandSession& session)
{
    const ServiceConfigRead conf = readConfig(options);
    if (!conf.ok()) {
        // A broken config is noted as a ConfigError refusal with no name or method, and the
        // command is refused. The service-user commands, by contrast, fail with kFailed.
        session.noteRefusedSignIn({}, {}, QLatin1String(accessVerdictName(AccessVerdict::ConfigError)));
        error(configText(conf));
        return kRefused;
    }
    // The access code guards the window's menu only, as it always has.
    if (conf.config.access == AccessMethod::Code)
        return kOk;
    const QString method = QLatin1String(accessMethodName(conf.config.access));
    // --user takes precedence. The name is asked for only on a terminal, so a script without
    // --user is refused.
    std::string name = options.value("user");
    if (name.empty() && isatty(STDIN_FILENO)) {
        std::fputs("Service user: ", stderr);
        std::fflush(stderr);
        readLine(name);
    }
    if (name.empty()) {
        error(QStringLiteral("a service command needs a signed-in person here: --user NAME, and the code on "
                             "stdin or the terminal"));
        return kRefused;
    }
    std::string secret;
    if (!readSecret(conf.config.access == AccessMethod::Pam ? "Password: " : "Code: ", secret)) {
        // End of input with no secret is noted as a WrongCode refusal.
        session.noteRefusedSignIn(QString::fromStdString(name), method,
                                  QLatin1String(accessVerdictName(AccessVerdict::WrongCode)));
        error(QStringLiteral("no code given"));
        return kRefused;
    }
    ServiceAccess access(conf.config);
    const AccessVerdict verdict = access.check(name, secret);
    if (verdict != AccessVerdict::Granted) {
        session.noteRefusedSignIn(QString::fromStdString(name), method, QLatin1String(accessVerdictName(verdict)));
        error(QStringLiteral("%1: %2").arg(QString::fromStdString(name), refusalText(verdict, conf.config)));
        return kRefused;
    }
    // Only a granted check reaches this point; the session is signed in with what ServiceAccess
    // gives for this name.
    session.signInService(access.signInFor(name));
    return kOk;
}
