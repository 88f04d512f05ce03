// Sign-in per person on the command line: the service-user commands, the
// service commands under Access=users, and PAM through pam_wrapper's
// pam_matrix with nss_wrapper's accounts, in the CLI as a child process.
// Nothing here reads or writes the machine's accounts or its /etc.
#include "core/service/ServiceAccess.h"
#include "core/service/ServiceLog.h"
#include "SimProcess.h"
#include "support/ServiceLogLines.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result of one CLI run. status stays -1 when the process did not start, hung, or ended by a
// signal.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the CLI with env as its whole environment and writes input to its standard input. The write
// channel is then closed, so a command that reads a code sees the end of input rather than
// waiting. Not starting within 10 s or not finishing within 60 s is reported through err with
// status -1.
CliRun Cli(const QStringList& args, const QByteArray& input, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), args);
    CliRun r;
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("(did not start)");
        return r;
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Parses the service log in the data folder into its entries, in file order.
std::vector<ServiceLogEntry> Log(const TempDir& data) { return ServiceLogEntriesIn(data.read(kServiceLogFileName)); }

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

TEST(ServiceUserCommands, AddListRemoveKeepHashesInTheirOwnFile)
{
    TempDir dir;
    dir.write("service.conf", "Access=users\nUsersFile=" + dir.file("etc/service-users") + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The CLI finds service.conf through this environment variable. UsersFile points at
    // etc/service-users, which does not exist until the first add.
    env.insert(QLatin1String(kServiceConfigEnv), Q(dir.file("service.conf")));

    // The code is read from standard input, one line, so it never appears in the arguments.
    CliRun add = Cli({"service-user", "add", "anna"}, "anna-code-1\n", env);
    ASSERT_EQ(add.status, 0) << add.err.toStdString();
    CliRun second = Cli({"service-user", "add", "борис"}, "boris-code-2\n", env);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("etc/service-users").c_str(), &st), 0);
    // The users file must be created with mode 0640 and owned by uid 0.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);

    const std::string file = dir.read("etc/service-users");
    // The file must not hold the code in clear text. It is checked in process through
    // ServiceAccess instead.
    EXPECT_EQ(file.find("anna-code-1"), std::string::npos);
    ServiceAccess access(readServiceConfig(dir.file("service.conf")).config);
    // The sleeper is replaced by one that does nothing, so any wait after a refused code costs no
    // time.
    access.setSleeper([](int) {});
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::Granted);
    EXPECT_EQ(access.check("борис", "boris-code-2"), AccessVerdict::Granted);

    CliRun list = Cli({"service-user", "list"}, {}, env);
    EXPECT_EQ(list.status, 0);
    // Names are listed one per line in the order they were added. No $ appears, so nothing of a
    // hash is shown.
    EXPECT_EQ(list.out, QStringLiteral("anna\nборис\n"));
    EXPECT_FALSE(list.out.contains(QLatin1Char('$')));

    // A new code for the same name replaces the old one.
    EXPECT_EQ(Cli({"service-user", "add", "anna"}, "anna-code-3\n", env).status, 0);
    EXPECT_EQ(access.check("anna", "anna-code-1"), AccessVerdict::WrongCode);
    EXPECT_EQ(access.check("anna", "anna-code-3"), AccessVerdict::Granted);

    EXPECT_EQ(Cli({"service-user", "remove", "anna"}, {}, env).status, 0);
    // Removing a name that is no longer there fails with status 1.
    EXPECT_EQ(Cli({"service-user", "remove", "anna"}, {}, env).status, 1);
    EXPECT_EQ(Cli({"service-user", "list"}, {}, env).out, QStringLiteral("борис\n"));

    // Names and codes that are not taken, and a file left as it was.
    const std::string before = dir.read("etc/service-users");
    // A name with a colon or a newline, or one 70 characters long, is a usage error, status 2. A
    // code that is too short, or no input at all, fails with status 1.
    EXPECT_EQ(Cli({"service-user", "add", "a:b"}, "good-code\n", env).status, 2);
    EXPECT_EQ(Cli({"service-user", "add", "a\nb"}, "good-code\n", env).status, 2);
    EXPECT_EQ(Cli({"service-user", "add", QString(70, QLatin1Char('x'))}, "good-code\n", env).status, 2);
    EXPECT_EQ(Cli({"service-user", "add", "vera"}, "short\n", env).status, 1);
    EXPECT_EQ(Cli({"service-user", "add", "vera"}, {}, env).status, 1);
    EXPECT_EQ(dir.read("etc/service-users"), before);
    // No temporary file stays beside it.
    int entries = 0;
    if (DIR* d = ::opendir(dir.file("etc").c_str())) {
        while (dirent* e = ::readdir(d))
            entries += e->d_name[0] != '.';
        ::closedir(d);
    }
    // Only service-users itself remains in etc.
    EXPECT_EQ(entries, 1);

    // A damaged service.conf closes everything, the users' list included.
    dir.write("service.conf", "Access=users\nAccess=code\n");
    CliRun broken = Cli({"service-user", "list"}, {}, env);
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.contains(QStringLiteral("line 2"))) << broken.err.toStdString();
}

// The stand under Access=users: no change without a person, and the person in the log.
TEST(ServiceSignInCli, ServiceCommandsNeedAPersonUnderUsers)
{
    TempDir data;
    TempDir state;
    TempDir etc;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(data.file("COM1"), {"--state-dir", state.path()}));
    // The users file holds only anna, with a hash of her code made by the same functions the CLI
    // uses.
    etc.write("service-users", serviceUsersText({{"anna", hashServiceCode("anna-code-1")}}));
    etc.write("service.conf", "Access=users\nUsersFile=" + etc.file("service-users") + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment variable is removed, so only --service-conf decides which configuration
    // applies.
    env.remove(QLatin1String(kServiceConfigEnv));
    const QStringList dataDir{"--data-dir", Q(data.path())};
    const QStringList conf{"--service-conf", Q(etc.file("service.conf"))};

    // Reading asks no one.
    CliRun read = Cli(QStringList{"stand-number"} + dataDir + conf, {}, env);
    ASSERT_EQ(read.status, 0) << read.err.toStdString();
    const QString number = read.out.trimmed();

    // A change without --user is refused with status 77, and the message points at --user.
    CliRun nobody = Cli(QStringList{"stand-number", "9"} + dataDir + conf, {}, env);
    EXPECT_EQ(nobody.status, 77);
    EXPECT_TRUE(nobody.err.contains(QStringLiteral("--user"))) << nobody.err.toStdString();
    CliRun wrong = Cli(QStringList{"stand-number", "9", "--user", "anna"} + dataDir + conf, "anna-code-2\n", env);
    EXPECT_EQ(wrong.status, 77);
    CliRun ghost = Cli(QStringList{"board-version", "5", "--user", "ghost"} + dataDir + conf, "anna-code-1\n", env);
    EXPECT_EQ(ghost.status, 77);
    // The message text from the second colon on must be the same for a wrong code and an unknown
    // name, so a refusal does not tell which of the two was wrong.
    EXPECT_EQ(wrong.err.section(QLatin1Char(':'), 2), ghost.err.section(QLatin1Char(':'), 2));
    // Changing the serial range needs a person too.
    CliRun range = Cli(QStringList{"serial-range", "--count", "5"} + dataDir + conf, {}, env);
    EXPECT_EQ(range.status, 77);
    // None of the refused attempts changed the stand number.
    EXPECT_EQ(Cli(QStringList{"stand-number"} + dataDir + conf, {}, env).out.trimmed(), number);

    CliRun anna = Cli(QStringList{"stand-number", "9", "--user", "anna"} + dataDir + conf, "anna-code-1\n", env);
    ASSERT_EQ(anna.status, 0) << anna.err.toStdString();
    EXPECT_EQ(Cli(QStringList{"stand-number"} + dataDir + conf, {}, env).out.trimmed(), QStringLiteral("9"));

    const std::vector<ServiceLogEntry> log = Log(data);
    // Four entries in order: anna's wrong code, ghost's unknown name, anna's accepted sign-in, and
    // the written stand number. The two attempts without --user leave no entry.
    ASSERT_EQ(log.size(), 4u) << data.read(kServiceLogFileName);
    EXPECT_EQ(log[0].result, QStringLiteral("wrong_code"));
    EXPECT_EQ(log[0].person, QStringLiteral("anna"));
    EXPECT_EQ(log[1].result, QStringLiteral("unknown_name"));
    EXPECT_EQ(log[1].person, QStringLiteral("ghost"));
    EXPECT_EQ(log[2].action, ServiceAction::SignIn);
    EXPECT_EQ(log[2].result, QStringLiteral("accepted"));
    EXPECT_EQ(log[3].action, ServiceAction::StandNumber);
    EXPECT_EQ(log[3].result, QStringLiteral("written"));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].signIn, QStringLiteral("user"));
        EXPECT_EQ(log[i].person, i == 1 ? QStringLiteral("ghost") : QStringLiteral("anna"));
    }
    // The log never holds any part of the code itself.
    EXPECT_EQ(data.read(kServiceLogFileName).find("anna-code"), std::string::npos);

    // Without a service.conf the command runs as it always did: no one asked.
    CliRun code = Cli(QStringList{"stand-number", "11", "--service-conf", Q(etc.file("none.conf"))} + dataDir, {}, env);
    EXPECT_EQ(code.status, 0) << code.err.toStdString();
    const std::vector<ServiceLogEntry> after = Log(data);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4].action, ServiceAction::StandNumber);
    // Without a service.conf the entry has an empty person and an empty sign-in.
    EXPECT_EQ(after[4].person, QString());
    EXPECT_EQ(after[4].signIn, QString());

    // A damaged one refuses.
    etc.write("bad.conf", "Access=users\nGroup=\x01\n");
    CliRun bad = Cli(QStringList{"stand-number", "12", "--user", "anna", "--service-conf", Q(etc.file("bad.conf"))} +
                      dataDir, "anna-code-1\n", env);
    EXPECT_EQ(bad.status, 77);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("line 2"))) << bad.err.toStdString();
    EXPECT_EQ(Cli(QStringList{"stand-number"} + dataDir + conf, {}, env).out.trimmed(), QStringLiteral("11"));
}

// PAM as a plant with a directory of accounts would have it: pam_matrix's
// password file, nss_wrapper's passwd and group, all in the test's folder.
TEST(ServiceSignInCli, PamChecksThePasswordThenTheGroup)
{
    TempDir dir;
    const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    // Skipped where libpam-wrapper is not installed at this path.
    if (::access(matrix.c_str(), R_OK) != 0)
        GTEST_SKIP() << "libpam-wrapper is not installed";
    ASSERT_EQ(::mkdir(dir.file("pam.d").c_str(), 0755), 0);
    dir.write("passdb", "anna:anna-pass:stendzorva\nboris:boris-pass:stendzorva\n");
    // The test's own PAM service runs both auth and account through pam_matrix against the passdb
    // in the test folder.
    dir.write("pam.d/stendzorva", "auth required " + matrix + " passdb=" + dir.file("passdb") + "\n" +
                                      "account required " + matrix + " passdb=" + dir.file("passdb") + "\n");
    dir.write("passwd", "anna:x:2001:2001:Anna:/nonexistent:/bin/false\n"
                        "boris:x:2002:2002:Boris:/nonexistent:/bin/false\n");
    // Only anna is a member of stendzorva-service. boris is known and has a password, but is
    // outside that group.
    dir.write("group", "anna:x:2001:\nboris:x:2002:\nstendzorva-service:x:3001:anna\n");
    dir.write("service.conf", "Access=pam\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LD_PRELOAD puts pam_wrapper and nss_wrapper in front of the real PAM and NSS, so neither
    // reaches the machine's accounts.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libpam_wrapper.so libnss_wrapper.so"));
#if defined(__SANITIZE_ADDRESS__)
    // The wrappers must come first to take PAM and NSS over; AddressSanitizer
    // then comes in with the program and is content with that when told. Nor
    // does it take libraries opened with RTLD_DEEPBIND, which the wrappers use
    // unless told not to (pam_wrapper reads uid_wrapper's name for it).
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // verify_asan_link_order=0 is appended to any existing ASAN_OPTIONS, keeping them.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    for (const char* name : {"UID_WRAPPER_DISABLE_DEEPBIND", "PAM_WRAPPER_DISABLE_DEEPBIND", "NSS_WRAPPER_DISABLE_DEEPBIND"})
        env.insert(QLatin1String(name), QStringLiteral("1"));
#endif
    // PAM_WRAPPER switches the wrapper on, and the next three variables point it at the test's PAM
    // service folder, passwd and group files.
    env.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
    env.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), Q(dir.file("pam.d")));
    env.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), Q(dir.file("passwd")));
    env.insert(QStringLiteral("NSS_WRAPPER_GROUP"), Q(dir.file("group")));
    env.insert(QLatin1String(kServiceConfigEnv), Q(dir.file("service.conf")));

    struct Case {
        const char* name;
        const char* user;
        const char* password;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"right password, in the group", "anna", "anna-pass", 0, "may open the service menu (pam)"},
        {"right password, outside the group", "boris", "boris-pass", 77, "not a member of the group stendzorva-service"},
        {"wrong password", "anna", "boris-pass", 77, "wrong name or password"},
        {"unknown user", "ghost", "anna-pass", 77, "wrong name or password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The password goes to standard input as one line.
        CliRun r = Cli({"service-user", "check", c.user}, QByteArray(c.password) + "\n", env);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // The expected words may appear on either stream, so both are searched together.
        EXPECT_TRUE((r.out + r.err).contains(QLatin1String(c.said))) << (r.out + r.err).toStdString();
    }
    // Another group named in service.conf takes the other person.
    dir.write("group", "anna:x:2001:\nboris:x:2002:\nstendzorva-service:x:3001:anna\nqa-lab:x:3002:boris\n");
    // With Group=qa-lab, boris is accepted and anna is refused, so membership of
    // stendzorva-service no longer counts.
    dir.write("service.conf", "Access=pam\nGroup=qa-lab\n");
    EXPECT_EQ(Cli({"service-user", "check", "boris"}, "boris-pass\n", env).status, 0);
    EXPECT_EQ(Cli({"service-user", "check", "anna"}, "anna-pass\n", env).status, 77);
}
