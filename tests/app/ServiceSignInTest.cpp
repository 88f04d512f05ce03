// The service menu under sign-in per person: the name and code window, the
// check off the window's thread while the poll goes on, the refusals, the
// sign-out, and no service command while the menu is locked.
#include "app/AppFixture.h"
#include "core/service/ServiceAccess.h"
#include "core/service/ServiceLog.h"
#include "support/ServiceLogLines.h"
#include "support/SimEvents.h"
#include "ui/AccessCodeDialog.h"
#include "ui/ModalDriver.h"
#include "ui/SerialRangeDialog.h"
#include "ui/ServiceSignInDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Every service log entry, of any action, in file order.
std::vector<ServiceLogEntry> Log(const TempDir& data) { return ServiceLogEntriesIn(data.read(kServiceLogFileName)); }

// Fixture giving the window a users file with one person, anna, whose code is stored only as its
// hash. The service.conf is built from the test's own lines followed by a UsersFile line pointing
// at that file.
class SignInWindow : public ::testing::Test {
protected:
    AppFixture app;
    TempDir etc;

    MainWindow& OpenUnder(const std::string& conf)
    {
        etc.write("service-users", serviceUsersText({{"anna", hashServiceCode("anna-code-1")}}));
        etc.write("service.conf", conf + "UsersFile=" + etc.file("service-users") + "\n");
        MainWindow& w = app.Open();
        w.setServiceConfigOption(etc.file("service.conf"));
        w.show();
        return w;
    }
    static void PressUnlockKey(MainWindow& w)
    {
        // Ctrl+Shift+L in the number field asks for sign-in. The call returns only after the modal
        // dialog closes, so tests drive the dialog from ModalDriver or a zero-delay timer.
        QTest::keyClick(w.numberEdit, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    }
    static void Try(const QString& name, const QString& code)
    {
        // Works on whichever sign-in dialog is open at the moment; it must be called while one is.
        ServiceSignInDialog* d = activeServiceSignInDialog;
        d->nameEdit->setText(name);
        d->codeEdit->setText(code);
        QTest::mouseClick(d->signInButton, Qt::LeftButton);
    }
};

}  // namespace

TEST_F(SignInWindow, TheCheckRunsOffTheWindowsThreadWhileThePollGoesOn)
{
    ASSERT_TRUE(app.StartSim());
    MainWindow& w = OpenUnder("Access=users\n");
    const QString lockedTitle = w.windowTitle();
    // The delay after the wrong code holds the check until the test lets it go.
    std::atomic<bool> entered{false}, release{false};
    std::vector<int> delays;
    w.serviceDelayHook = [&](int ms) {
        delays.push_back(ms);
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    int polls = 0;
    QObject::connect(&w.session(), &StandSession::polled, &w, [&polls] { ++polls; });

    bool pollsDuringCheck = false, stillChecking = false, menuHidden = false, codeField = false;
    QString refusal;
    // ModalDriver runs this lambda while the sign-in dialog's modal loop is running.
    ModalDriver driver([&] {
        ASSERT_NE(activeServiceSignInDialog, nullptr);
        ServiceSignInDialog* d = activeServiceSignInDialog;
        // The name field is shown and the code field is masked.
        codeField = d->nameEdit->isVisible() && d->codeEdit->echoMode() == QLineEdit::Password;
        Try(QStringLiteral("anna"), QStringLiteral("anna-code-2"));
        EXPECT_TRUE(d->checking());
        // The button is disabled while the check runs, so a second click cannot start another
        // check.
        EXPECT_FALSE(d->signInButton->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 10000));
        // The window's own timer, quickened, drives the poll meanwhile.
        const int before = polls;
        // A 10 ms interval brings three polls quickly. If the check blocked the window's thread,
        // polled would never fire and the wait would time out.
        w.pollTimer()->setInterval(10);
        w.pollTimer()->start();
        pollsDuringCheck = QTest::qWaitFor([&] { return polls >= before + 3; }, 10000);
        w.pollTimer()->stop();
        // The check is still held in the hook, and the menu must stay hidden until a sign-in is
        // accepted.
        stillChecking = d->checking();
        menuHidden = !w.standMenu->menuAction()->isVisible();
        release = true;
        // Once released, the check finishes and leaves its refusal text on the label.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d->checking(); }, 10000));
        refusal = d->messageLabel->text();
        // The second try is the right one.
        Try(QStringLiteral("anna"), QStringLiteral("anna-code-1"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 10000));
    });
    PressUnlockKey(w);
    EXPECT_TRUE(driver.ran());
    EXPECT_FALSE(driver.leftOpen());
    // askServiceSignIn returned: the dialog closed.
    EXPECT_EQ(activeServiceSignInDialog, nullptr);
    EXPECT_TRUE(codeField);
    EXPECT_TRUE(pollsDuringCheck);
    EXPECT_TRUE(stillChecking);
    EXPECT_TRUE(menuHidden);
    EXPECT_EQ(refusal, QStringLiteral("Неверное имя или код."));
    // There is exactly one delay, 1000 ms, for the single wrong code; the accepted try adds none.
    EXPECT_EQ(delays, std::vector<int>{1000});
    EXPECT_TRUE(w.standMenu->menuAction()->isVisible());
    EXPECT_TRUE(w.serialRangeAction->isEnabled());
    EXPECT_TRUE(w.signOutAction->isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Стенд ЗОРВА-ТК (GSM)"));

    // "Выйти из сервиса" locks it again.
    w.signOutAction->trigger();
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    EXPECT_FALSE(w.serialRangeAction->isEnabled());
    EXPECT_FALSE(w.signOutAction->isVisible());
    EXPECT_EQ(w.windowTitle(), lockedTitle);

    const std::vector<ServiceLogEntry> log = Log(app.data);
    // Three entries: the refused sign-in, the accepted one, and the sign-out, all for anna under
    // the user kind of sign-in.
    ASSERT_EQ(log.size(), 3u) << app.data.read(kServiceLogFileName);
    EXPECT_EQ(log[0].action, ServiceAction::SignIn);
    EXPECT_EQ(log[0].result, QStringLiteral("wrong_code"));
    EXPECT_EQ(log[1].result, QStringLiteral("accepted"));
    EXPECT_EQ(log[2].action, ServiceAction::SignOut);
    for (const ServiceLogEntry& e : log) {
        EXPECT_EQ(e.person, QStringLiteral("anna"));
        EXPECT_EQ(e.signIn, QStringLiteral("user"));
    }
    // No part of either typed code may appear anywhere in the log file.
    EXPECT_EQ(app.data.read(kServiceLogFileName).find("anna-code"), std::string::npos);
}

TEST_F(SignInWindow, RefusalsKeepTheMenuLockedAndWaitLongerEachTime)
{
    // No simulator is started; sign-in is tested without a port.
    app.NoPort();
    MainWindow& w = OpenUnder("Access=users\n");
    std::vector<int> delays;
    // The hook records the delays and returns at once, so the test does not sleep.
    w.serviceDelayHook = [&](int ms) { delays.push_back(ms); };
    struct Case {
        QString name;
        QString code;
        const char* result;
    };
    const Case cases[] = {
        {QStringLiteral("anna"), QStringLiteral("anna-code-2"), "wrong_code"},
        {QStringLiteral("ghost"), QStringLiteral("anna-code-1"), "unknown_name"},
        {QStringLiteral("an\"na\n"), QStringLiteral("anna-code-1"), "unknown_name"},
    };
    QStringList messages;
    ModalDriver driver([&] {
        ServiceSignInDialog* d = activeServiceSignInDialog;
        ASSERT_NE(d, nullptr);
        for (const Case& c : cases) {
            Try(c.name, c.code);
            // Each check must finish before the next try is typed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d->checking(); }, 10000));
            messages << d->messageLabel->text();
        }
        // Rejecting closes the dialog without a sign-in.
        d->reject();
    });
    PressUnlockKey(w);
    EXPECT_TRUE(driver.ran());
    EXPECT_FALSE(driver.leftOpen());
    // Each refusal doubles the previous delay, whatever the reason for it.
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000}));
    // One message for a wrong code and an unknown name alike.
    EXPECT_EQ(messages, QStringList(3, QStringLiteral("Неверное имя или код.")));
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    EXPECT_FALSE(w.signOutAction->isVisible());
    const std::vector<ServiceLogEntry> log = Log(app.data);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].result, QLatin1String(cases[i].result));
        // The person logged is the typed name trimmed, so the third case's trailing newline is
        // dropped.
        EXPECT_EQ(log[i].person, cases[i].name.trimmed());
    }
}

TEST_F(SignInWindow, NoServiceCommandRunsWhileLocked)
{
    app.NoPort();
    MainWindow& w = OpenUnder("Access=users\n");
    // Every hook counts. Any command that got past the lock would ask for something or show
    // something.
    int asked = 0;
    w.askFileHook = [&] { ++asked; return QString(); };
    w.askTextHook = [&](const QString&, const QString&, QString&) { ++asked; return false; };
    w.showSerialRangeHook = [&](SerialRangeDialog&) { ++asked; return 0; };
    w.showMessageHook = [&](const Notice&) { ++asked; };
    ASSERT_FALSE(w.standMenu->actions().isEmpty());
    for (QAction* a : w.standMenu->actions()) {
        if (a->isSeparator())
            continue;
        SCOPED_TRACE(a->text().toStdString());
        // Each non-separator action is disabled, and triggering it anyway must reach none of the
        // hooks.
        EXPECT_FALSE(a->isEnabled());
        a->trigger();
    }
    w.signOutAction->trigger();  // not signed in: nothing to log
    EXPECT_EQ(asked, 0);
    // The log file stays empty: neither the triggered actions nor the sign-out wrote a line.
    EXPECT_EQ(app.data.read(kServiceLogFileName), "");
}

TEST_F(SignInWindow, ADamagedConfigurationClosesServiceWithOneMessage)
{
    app.NoPort();
    MainWindow& w = OpenUnder("Access=users\nAccessCode=Zv4Tk9Rm2Q\n");
    std::vector<Notice> shown;
    w.showMessageHook = [&](const Notice& n) { shown.push_back(n); };
    bool dialog = false;
    // This zero-delay timer runs once an event loop turns. If a dialog had opened, its modal loop
    // would run the timer, record the dialog and close it, so the test cannot hang.
    QTimer::singleShot(0, [&] {
        dialog = activeServiceSignInDialog || activeAccessCodeDialog;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    PressUnlockKey(w);
    // Lets the timer run here when no modal loop ran it.
    QTest::qWait(0);
    EXPECT_FALSE(dialog);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].isError());
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("строка 2"))) << shown[0].text.toStdString();
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    const std::vector<ServiceLogEntry> log = Log(app.data);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, QStringLiteral("config_error"));
}

namespace {

// Runs the command-line program at its build-time path. The input is written and stdin closed, so
// a prompt reading stdin sees the end of input. The wait is up to 60 s. Returns -1 if the program
// fails to start, times out (it is killed) or crashes, and otherwise its exit code.
int RunCli(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

// Another program (here stendzorva-cli, signed in as anna) changes the range
// while this one has its port closed; the window says so, and who it was.
TEST_F(SignInWindow, TheSerialRangeWindowWarnsOfAChangeMadeElsewhere)
{
    ASSERT_TRUE(app.StartSim());
    MainWindow& w = OpenUnder("Access=users\n");
    struct Seen {
        bool warned = false;
        QString text;
    };
    Seen seen;
    QString typedCount;  // what "OK" writes, when set
    // Records whether the warning is visible and its text. With typedCount empty the hook rejects;
    // otherwise it sets the count and accepts, so the window writes the range.
    w.showSerialRangeHook = [&](SerialRangeDialog& d) {
        seen = {d.changedWarning->isVisibleTo(&d), d.changedWarning->text()};
        if (typedCount.isEmpty())
            return int(QDialog::Rejected);
        d.countLabel->setText(typedCount);
        return int(QDialog::Accepted);
    };
    w.editSerialRange();
    // The first open, before any change elsewhere, shows no warning.
    EXPECT_FALSE(seen.warned) << seen.text.toStdString();

    w.session().closePort();
    const QStringList cli{"--data-dir", QString::fromStdString(app.data.path()), "--service-conf",
                          QString::fromStdString(etc.file("service.conf"))};
    // The other program points at the same data directory and service.conf. It signs in as anna
    // with the code given on stdin and writes a count of 4321; it must exit with 0.
    ASSERT_EQ(RunCli(QStringList{"serial-range", "--count", "4321", "--user", "anna"} + cli, "anna-code-1\n"), 0);
    w.session().openPort(0);
    w.editSerialRange();
    EXPECT_TRUE(seen.warned);
    // The warning names who made the change.
    EXPECT_TRUE(seen.text.contains(QStringLiteral("Изменил: anna ("))) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Внимание: диапазон изменён"))) << seen.text.toStdString();

    // Once this program writes the range itself, it is its own again.
    typedCount = QStringLiteral("777");
    w.editSerialRange();
    // The warning still shows on the open that writes 777; only the next open, after this window's
    // own write, shows none.
    EXPECT_TRUE(seen.warned);
    typedCount.clear();
    w.editSerialRange();
    EXPECT_FALSE(seen.warned) << seen.text.toStdString();
}

// A plant's own access code: the same window without the name, the code
// checked against its hash, and the lines as the access code's.
TEST_F(SignInWindow, APlantsOwnAccessCodeAsksForTheCodeAlone)
{
    app.NoPort();
    // Access=code with AccessCode set to the hash of the plant's code, so the typed code is
    // checked against that hash.
    MainWindow& w = OpenUnder("Access=code\nAccessCode=" + hashServiceCode("plant-code-77") + "\n");
    // No delay after the wrong code.
    w.serviceDelayHook = [](int) {};
    bool nameHidden = false;
    QString refusal;
    ModalDriver driver([&] {
        ServiceSignInDialog* d = activeServiceSignInDialog;
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(activeAccessCodeDialog, nullptr);
        nameHidden = !d->nameEdit->isVisible() && d->codeEdit->isVisible();
        Try(QString(), QStringLiteral("Zv4Tk9Rm2Q"));  // the built-in code no longer opens it
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d->checking(); }, 10000));
        refusal = d->messageLabel->text();
        Try(QString(), QStringLiteral("plant-code-77"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 10000));
    });
    PressUnlockKey(w);
    EXPECT_FALSE(driver.leftOpen());
    EXPECT_TRUE(nameHidden);
    // The refusal text differs from the one used for sign-in by name.
    EXPECT_EQ(refusal, QStringLiteral("Неверный код доступа."));
    EXPECT_TRUE(w.standMenu->menuAction()->isVisible());
    const std::vector<ServiceLogEntry> log = Log(app.data);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].result, QStringLiteral("wrong_code"));
    EXPECT_EQ(log[1].result, QStringLiteral("accepted"));
    // As the access code's lines read: a refusal has the state before it.
    EXPECT_EQ(log[0].signIn, QString());
    EXPECT_EQ(log[1].signIn, QStringLiteral("code"));
    EXPECT_EQ(log[0].person, QString());
    EXPECT_EQ(log[1].person, QString());
}
