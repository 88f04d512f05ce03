// Who may open the service menu: service.conf, the users file, the codes'
// hashes, the delay after refusals, and the session's sign-in lines. PAM runs
// in tests/cli, in a child process under pam_wrapper.
#include "core/service/ServiceAccess.h"
#include "core/service/ServiceLog.h"
#include "core/stand/StandSession.h"
#include "support/ServiceLogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// A users file of the test's own, its codes hashed as add hashes them.
ServiceConfig usersConfig(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& codes)
{
    // Only the hash of each code goes into the file, never the plain code. The returned config
    // points Users access at that file.
    std::vector<ServiceUser> users;
    for (const auto& [name, code] : codes)
        users.push_back({name, hashServiceCode(code)});
    dir.write("service-users", serviceUsersText(users));
    ServiceConfig config;
    config.access = AccessMethod::Users;
    config.usersFile = dir.file("service-users");
    return config;
}

}  // namespace

TEST(ServiceConfig, ParsesWhatIsKnownAndRefusesAnythingElse)
{
    const std::string hash = "$y$j9T$abcdefghijklmnop$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
    struct Case {
        const char* name;
        std::string text;
        ConfigProblem problem;
        AccessMethod access;
        int line;  // of the problem
    };
    // Each line is 1-based. A line of 0 goes with no problem, and also with the NUL case. The NUL
    // case passes the length 26 (13 + 1 + 12) so the bytes after the NUL stay in the text; built
    // from the pointer alone, the string would end at the NUL. Method names are case-sensitive,
    // and AccessCode must hold a hash, not a plain code. A section header other than [Service] is
    // refused on its own line.
    const Case cases[] = {
        {"empty", "", ConfigProblem::None, AccessMethod::Code, 0},
        {"comments and blanks", "# stands\n; old style\n\n   \n", ConfigProblem::None, AccessMethod::Code, 0},
        {"users", "Access=users\n", ConfigProblem::None, AccessMethod::Users, 0},
        {"pam, spaces, CRLF, section", "[Service]\r\n Access = pam \r\nGroup=qa-lab\r\n", ConfigProblem::None,
         AccessMethod::Pam, 0},
        {"own code", "Access=code\nAccessCode=" + hash + "\n", ConfigProblem::None, AccessMethod::Code, 0},
        {"users file", "Access=users\nUsersFile=/srv/zorva/users\n", ConfigProblem::None, AccessMethod::Users, 0},
        {"unknown method", "Access=everyone\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"method in capitals", "Access=Users\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"a typo in a key", "Acess=users\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"given twice", "Access=users\nAccess=code\n", ConfigProblem::Malformed, AccessMethod::Code, 2},
        {"no '='", "Access=users\nusers\n", ConfigProblem::Malformed, AccessMethod::Code, 2},
        {"the code itself", "AccessCode=Zv4Tk9Rm2Q\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"empty code", "AccessCode=\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"relative users file", "UsersFile=users\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"group with ':'", "Group=a:b\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"other section", "[Record]\nAccess=users\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"control character", "Access=users\x1b[2J\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
        {"NUL byte", std::string("Access=users\n\0Access=code\n", 26), ConfigProblem::Malformed, AccessMethod::Code, 0},
        {"10 kB key", std::string(10000, 'A') + "=1\n", ConfigProblem::Malformed, AccessMethod::Code, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceConfigRead read = parseServiceConfig(c.text);
        EXPECT_EQ(read.problem, c.problem) << read.detail;
        EXPECT_EQ(read.line, c.line);
        // On success only the access method is compared. On failure the detail text must be
        // non-empty, so the reason can be shown.
        if (c.problem == ConfigProblem::None)
            EXPECT_EQ(read.config.access, c.access);
        else
            EXPECT_FALSE(read.detail.empty());
    }
    // Access=pam with no UsersFile leaves usersFile at kServiceUsersPath. An empty text gives
    // builtInCode(), and an AccessCode hash turns it off.
    const ServiceConfigRead pam = parseServiceConfig("Access=pam\nGroup=qa-lab\n");
    EXPECT_EQ(pam.config.group, "qa-lab");
    EXPECT_EQ(pam.config.usersFile, kServiceUsersPath);
    EXPECT_EQ(parseServiceConfig("AccessCode=" + hash).config.accessCodeHash, hash);
    EXPECT_TRUE(parseServiceConfig("").config.builtInCode());
    EXPECT_FALSE(parseServiceConfig("AccessCode=" + hash).config.builtInCode());
}

TEST(ServiceConfig, MissingIsTheCodeAndAnUnreadableFileClosesService)
{
    TempDir dir;
    // A missing file is not an error: it means the built-in code.
    const ServiceConfigRead missing = readServiceConfig(dir.file("service.conf"));
    EXPECT_TRUE(missing.ok());
    EXPECT_TRUE(missing.config.builtInCode());

    // A folder where the file should be, a pipe, a file too large to be one.
    ASSERT_EQ(::mkdir(dir.file("folder.conf").c_str(), 0755), 0);
    EXPECT_EQ(readServiceConfig(dir.file("folder.conf")).problem, ConfigProblem::Unreadable);
    ASSERT_EQ(::mkfifo(dir.file("pipe.conf").c_str(), 0644), 0);
    EXPECT_EQ(readServiceConfig(dir.file("pipe.conf")).problem, ConfigProblem::Unreadable);
    // 2 << 20 is 2,097,152 bytes of '#'. That is text that would parse as comments alone, so
    // Malformed shows that the size itself is refused.
    dir.write("huge.conf", std::string(2 << 20, '#'));
    EXPECT_EQ(readServiceConfig(dir.file("huge.conf")).problem, ConfigProblem::Malformed);

    dir.write("service.conf", "Access=users\nUsersFile=" + dir.file("u") + "\n");
    const ServiceConfigRead read = readServiceConfig(dir.file("service.conf"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.config.access, AccessMethod::Users);
    // The result records the path it was read from.
    EXPECT_EQ(read.path, dir.file("service.conf"));
}

TEST(ServiceConfig, PathFromTheOptionThenTheEnvironmentThenEtc)
{
    const char* old = std::getenv(kServiceConfigEnv);
    // The variable is saved here and restored at the end, so later tests in the same process see
    // the environment unchanged.
    const std::string saved = old ? old : "";
    ::unsetenv(kServiceConfigEnv);
    EXPECT_EQ(serviceConfigPath(), kServiceConfigPath);
    ::setenv(kServiceConfigEnv, "/tmp/a.conf", 1);
    EXPECT_EQ(serviceConfigPath(), "/tmp/a.conf");
    // An explicit path wins over the environment variable.
    EXPECT_EQ(serviceConfigPath("/tmp/b.conf"), "/tmp/b.conf");
    if (old)
        ::setenv(kServiceConfigEnv, saved.c_str(), 1);
    else
        ::unsetenv(kServiceConfigEnv);
}

TEST(ServiceUsers, FileReadsBackAndDamageIsRefused)
{
    const std::string h = "$y$j9T$salt$hash";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t users;
    };
    // Any damage yields no users at all, not the good lines before it. A name of 65 bytes is too
    // long. A value not shaped as a hash is refused, and so is a name given twice. Names need not
    // be ASCII.
    const Case cases[] = {
        {"two", "# c\nanna:" + h + "\nборис:" + h + "\n", true, 2},
        {"blank lines and CRLF", "\r\nanna:" + h + "\r\n\n", true, 1},
        {"no hash", "anna\n", false, 0},
        {"empty name", ":" + h + "\n", false, 0},
        {"name with a blank", "an na:" + h + "\n", false, 0},
        {"name with a control character", "an\x01na:" + h + "\n", false, 0},
        {"name too long", std::string(65, 'a') + ":" + h + "\n", false, 0},
        {"a code in place of a hash", "anna:secret\n", false, 0},
        {"twice", "anna:" + h + "\nanna:" + h + "\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceUsersRead read = parseServiceUsers(c.text);
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(read.users.size(), c.users);
    }
    const std::vector<ServiceUser> users{{"anna", h}, {"борис", h}};
    // Text written by serviceUsersText parses back to the same names and hashes, in order.
    const ServiceUsersRead back = parseServiceUsers(serviceUsersText(users));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.users.size(), 2u);
    EXPECT_EQ(back.users[1].name, "борис");
    EXPECT_EQ(back.users[1].hash, h);
}

TEST(ServiceAccess, PersonalCodesFromTheUsersFile)
{
    TempDir dir;
    ServiceAccess access(usersConfig(dir, {{"anna", "anna-code-1"}, {"boris", "boris-code-2"}}));
    // A sleeper that returns at once keeps the refusal delays from slowing the test.
    access.setSleeper([](int) {});
    EXPECT_TRUE(dir.read("service-users").find("$y$") != std::string::npos);
    EXPECT_EQ(dir.read("service-users").find("anna-code-1"), std::string::npos);
    struct Case {
        std::string name;
        std::string code;
        AccessVerdict verdict;
    };
    // Names match exactly and by case. A name holding a line break or ':' cannot match any line of
    // the file. An unknown name is told apart from a known name with a wrong code. A prefix of a
    // right code is still a wrong code.
    const Case cases[] = {
        {"anna", "anna-code-1", AccessVerdict::Granted},
        {"boris", "boris-code-2", AccessVerdict::Granted},
        {"anna", "boris-code-2", AccessVerdict::WrongCode},
        {"anna", "anna-code-", AccessVerdict::WrongCode},
        {"anna", "", AccessVerdict::WrongCode},
        {"Anna", "anna-code-1", AccessVerdict::UnknownName},
        {"nobody", "anna-code-1", AccessVerdict::UnknownName},
        {"anna\nboris", "boris-code-2", AccessVerdict::UnknownName},
        {"anna:x", "anna-code-1", AccessVerdict::UnknownName},
        {std::string(10000, '"'), "x", AccessVerdict::UnknownName},
        {"", "anna-code-1", AccessVerdict::UnknownName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + " / " + c.code);
        EXPECT_EQ(access.check(c.name, c.code), c.verdict);
    }
    // A person's sign-in carries the name and the method "user".
    const ServiceSignIn who = access.signInFor("anna");
    EXPECT_EQ(who.person, QStringLiteral("anna"));
    EXPECT_EQ(who.method, QStringLiteral("user"));

    // A damaged users file lets no one in, not even with a right code.
    dir.write("service-users", dir.read("service-users") + "garbage\n");
    // check sees the file as it is at the time of the call. Damage added after construction gives
    // ConfigError.
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::ConfigError);
    ::unlink(dir.file("service-users").c_str());
    // A removed users file gives UnknownName, not ConfigError.
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::UnknownName);
}

TEST(ServiceAccess, TheCodeAsItWasAndAPlantsOwnHash)
{
    // A default config means the single built-in code, with no name asked.
    ServiceAccess builtIn{ServiceConfig{}};
    builtIn.setSleeper([](int) {});
    EXPECT_FALSE(builtIn.needsName());
    EXPECT_EQ(builtIn.check("", kBuiltInAccessCode), AccessVerdict::Granted);
    EXPECT_EQ(builtIn.check("", "Zv4Tk9Rm2"), AccessVerdict::WrongCode);
    EXPECT_EQ(builtIn.check("", "Zv4Tk9Rm2Q7"), AccessVerdict::WrongCode);
    // The code method never names a person, even when a name is passed.
    EXPECT_EQ(builtIn.signInFor("").method, QStringLiteral("code"));
    EXPECT_TRUE(builtIn.signInFor("someone").person.isEmpty());

    ServiceConfig own;
    own.accessCodeHash = hashServiceCode("plant-code-77");
    ASSERT_EQ(own.accessCodeHash.rfind("$y$", 0), 0u) << own.accessCodeHash;
    // Two hashes of the same code differ, so the stored hash cannot be compared by plain equality.
    EXPECT_NE(hashServiceCode("plant-code-77"), own.accessCodeHash);  // salted
    ServiceAccess plant(own);
    plant.setSleeper([](int) {});
    EXPECT_EQ(plant.check("", "plant-code-77"), AccessVerdict::Granted);
    // Once a hash of the plant's own is set, the built-in code no longer opens the menu.
    EXPECT_EQ(plant.check("", kBuiltInAccessCode), AccessVerdict::WrongCode);
    // A stored value that is not a hash, or is empty, matches no code.
    EXPECT_FALSE(serviceCodeMatches("x", "not a hash"));
    EXPECT_FALSE(serviceCodeMatches("x", ""));
}

TEST(ServiceAccess, RefusalsInARowWaitLongerUpToHalfAMinute)
{
    TempDir dir;
    ServiceAccess access(usersConfig(dir, {{"anna", "anna-code-1"}}));
    std::vector<int> waited;
    access.setSleeper([&waited](int ms) { waited.push_back(ms); });
    // Refusals alternate between an unknown name and a wrong code, and both count.
    for (int i = 0; i < 7; ++i)
        access.check(i % 2 ? "anna" : "ghost", "wrong-code");
    // The wait doubles from 1000 ms and is capped at 30000 ms: 1000, 2000, 4000, 8000, 16000, then
    // 32000 is cut to 30000.
    EXPECT_EQ(waited, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(access.refusalsInRow(), 7);
    // A right code waits for nothing and starts the count again.
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::Granted);
    // A right code adds no wait, and it resets the count.
    EXPECT_EQ(waited.size(), 7u);
    EXPECT_EQ(access.refusalsInRow(), 0);
    access.check("anna", "wrong-code");
    EXPECT_EQ(waited.back(), 1000);
    // A broken file is not a guess: it does not wait and does not count.
    dir.write("service-users", "broken\n");
    // A ConfigError adds no wait (size stays 8, the seven before plus one) and leaves the count at
    // 1.
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::ConfigError);
    EXPECT_EQ(waited.size(), 8u);
    EXPECT_EQ(access.refusalsInRow(), 1);
}

TEST(ServiceSignInLog, LinesNameThePersonAndTheWayAndNeverTheCode)
{
    TempDir data;
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    session.openPort(0);  // the first port is no change, and no line
    session.noteRefusedSignIn(QStringLiteral("anna"), QStringLiteral("user"), QStringLiteral("wrong_code"));
    session.signInService({QStringLiteral("anna"), QStringLiteral("user")});
    session.openPort(1);  // a service line while signed in
    session.signOutService();
    session.openPort(2);
    session.noteRefusedSignIn(QStringLiteral("x\"\n\x01y"), QStringLiteral("pam"), QStringLiteral("unknown_name"));

    // Six line breaks for six entries shows that the newline in the hostile name is escaped inside
    // its own line.
    const std::string bytes = data.read(kServiceLogFileName);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6);
    const std::vector<ServiceLogEntry> log = ServiceLogEntriesIn(bytes);
    ASSERT_EQ(log.size(), 6u);
    struct Want {
        ServiceAction action;
        const char* result;
        QString person;
        const char* signIn;
    };
    // The port change made while signed in carries anna and user. The one made after sign-out
    // carries no person. The hostile name reads back unchanged.
    const Want want[] = {
        {ServiceAction::SignIn, "wrong_code", QStringLiteral("anna"), "user"},
        {ServiceAction::SignIn, "accepted", QStringLiteral("anna"), "user"},
        {ServiceAction::PortChange, "not_open", QStringLiteral("anna"), "user"},
        {ServiceAction::SignOut, "done", QStringLiteral("anna"), "user"},
        {ServiceAction::PortChange, "not_open", QString(), ""},
        {ServiceAction::SignIn, "unknown_name", QStringLiteral("x\"\n\x01y"), "pam"},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].action, want[i].action);
        EXPECT_EQ(log[i].result, QLatin1String(want[i].result));
        EXPECT_EQ(log[i].person, want[i].person);
        EXPECT_EQ(log[i].signIn, QLatin1String(want[i].signIn));
    }
    // After sign-out, the session holds no sign-in method.
    EXPECT_EQ(session.serviceSignIn().method, QString());
}

TEST(ServiceSignInLog, TheAccessCodesLinesAreAsBefore)
{
    TempDir data;
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    const qint64 now = 1767225600000;
    // A fixed wall clock lets the expected lines be built with the same time.
    session.setWallClock([now] { return now; });
    // This refusal comes before any sign-in, so its sign-in field is empty. The later refusal
    // comes while signed in by code, so it carries "code".
    session.noteRefusedSignIn(QString(), QStringLiteral("code"));
    session.signInService({QString(), QStringLiteral("code")});
    session.noteRefusedSignIn(QString(), QStringLiteral("code"));
    // The entries as the access code's sign-in made them before there were persons.
    auto before = [now](const char* result, const char* signIn) {
        ServiceLogEntry e;
        e.action = ServiceAction::SignIn;
        e.result = QLatin1String(result);
        e.time = QDateTime::fromMSecsSinceEpoch(now).toLocalTime();
        e.host = serviceHostName();
        e.osUser = serviceOsUser();
        e.signIn = QLatin1String(signIn);
        return serviceLogLine(e);
    };
    EXPECT_EQ(data.read(kServiceLogFileName),
              before("refused", "") + before("accepted", "code") + before("refused", "code"));
}

TEST(ServiceAccess, AtTheProgramsEndNoDelayHoldsIt)
{
    TempDir dir;
    ServiceAccess access(usersConfig(dir, {{"anna", "anna-code-1"}}));
    // Waited out, the six refusals would take 1 + 2 + 4 + 8 + 16 + 30 = 61 s. After stopWaiting
    // they must finish in under 20 s, and still count.
    access.stopWaiting();
    // Waited out, these would take a minute.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(access.check("anna", "wrong-code"), AccessVerdict::WrongCode);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(access.refusalsInRow(), 6);
}
