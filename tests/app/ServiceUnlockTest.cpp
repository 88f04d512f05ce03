#include "app/AppFixture.h"
#include "core/service/ServiceLog.h"
#include "support/SimEvents.h"
#include "ui/AccessCodeDialog.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Types into the access-code window as soon as its modal loop runs.
int answered = 0;

void AnswerAccessWindow(const QString& typed, bool thenEnter)
{
    QTimer::singleShot(0, [typed, thenEnter] {
        ++answered;
        ASSERT_NE(activeAccessCodeDialog, nullptr);
        QTest::keyClicks(activeAccessCodeDialog->codeEdit, typed);
        if (thenEnter && activeAccessCodeDialog)
            QTest::keyClick(activeAccessCodeDialog->codeEdit, Qt::Key_Return);
    });
}

}  // namespace

TEST(ServiceUnlock, KeysOpenTheAccessWindowAndOnlyTheCodeUnlocks)
{
    AppFixture app;
    app.NoPort();
    MainWindow& w = app.Open();
    w.show();
    const QString designTitle = w.windowTitle();

    // Keys that must not ask for the code.
    for (auto mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QTest::keyClick(w.numberEdit, Qt::Key_L, mods);
        EXPECT_EQ(activeAccessCodeDialog, nullptr);
    }

    AnswerAccessWindow(QStringLiteral("wrongcode1"), true);
    QTest::keyClick(w.numberEdit, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    EXPECT_EQ(w.windowTitle(), designTitle);

    // Alt is not looked at; the code closes the window as its tenth character is typed.
    AnswerAccessWindow(QStringLiteral("Zv4Tk9Rm2Q"), false);
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(answered, 2);
    EXPECT_TRUE(w.standMenu->menuAction()->isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Стенд ЗОРВА-ТК (GSM)"));
    EXPECT_EQ(activeAccessCodeDialog, nullptr);

    // The service log has both tries, and never the text typed.
    const std::string log = app.data.read(kServiceLogFileName);
    EXPECT_EQ(log.find("wrongcode1"), std::string::npos);
    EXPECT_EQ(log.find("Zv4Tk9Rm2Q"), std::string::npos);
    const std::vector<std::string> lines = production::Lines(log, "\n");
    ASSERT_EQ(lines.size(), 2u) << log;
    ServiceLogEntry refused, accepted;
    ASSERT_TRUE(parseServiceLogLine(lines[0], refused));
    ASSERT_TRUE(parseServiceLogLine(lines[1], accepted));
    EXPECT_EQ(refused.action, ServiceAction::SignIn);
    EXPECT_EQ(refused.result, QStringLiteral("refused"));
    EXPECT_EQ(refused.signIn, QString());
    EXPECT_EQ(accepted.result, QStringLiteral("accepted"));
    EXPECT_EQ(accepted.signIn, QStringLiteral("code"));
}
