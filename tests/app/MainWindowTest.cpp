/*
 * Checks the main window that AppFixture builds: its design captions, menus, shortcuts and labels
 * before any reply, then what the poll shows with no port, with a live simulator that is killed
 * mid-run, and after the port number is chosen again. Each test makes its own fixture, so the data
 * folder and simulator are fresh. The poll timer is stopped and ticks are driven by hand through
 * Ticks, so each expectation follows a known number of polls. The port-choice test swaps the input
 * box for askTextHook to feed it typed numbers.
 */
#include "app/AppFixture.h"
#include "core/platform/Cp1251.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What the menu shows: "Выйти из сервиса" only while service is open.
QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    // Hidden actions are skipped, so the list holds only what the operator sees. A separator
    // stands as a dash, so its place between items is compared too.
    for (QAction* a : menu->actions())
        if (a->isVisible())
            texts << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return texts;
}

}  // namespace

TEST(MainWindow, DesignCaptionsMenusAndPanels)
{
    AppFixture app;
    // COM1 becomes a dangling link, so the window opens with no stand answering.
    app.NoPort();
    MainWindow& w = app.Open();

    // The version part comes from the build's version macros, so this holds for whatever version
    // is compiled in.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Стенд ЗОРВА-ТК GSM  (Lite) v%1.%2.%3")
                                   .arg(ZORVA_VERSION_MAJOR).arg(ZORVA_VERSION_MINOR).arg(ZORVA_VERSION_PATCH));
    EXPECT_EQ(MenuTexts(w.fileMenu), (QStringList{"Информация о плате", "—", "Выход"}));
    EXPECT_EQ(MenuTexts(w.settingsMenu),
              (QStringList{"COM порт", "—", "Автоматическая печать этикеток", "Напечатать этикетку для номера...", "—",
                           "Печать правой этикетки (начало ленты)", "Печать левой этикетки (после правой)", "—",
                           "Статистика", "Журнал"}));
    EXPECT_EQ(MenuTexts(w.standMenu), (QStringList{"Загрузить прошивку...", "Сравнить прошивку с файлом...", "—",
                                              "Серийные номера...", "—", "Задать номер стенда", "—",
                                              "Задать версию платы счётчика газа"}));
    EXPECT_EQ(MenuTexts(w.dumpMenu), (QStringList{"Чтение EPROM", "—", "Чтение FLASH", "Продолжить чтение FLASH"}));
    EXPECT_EQ(w.fileMenu->title(), QStringLiteral("&Файл"));
    EXPECT_TRUE(w.fileMenu->menuAction()->isVisible());
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    EXPECT_FALSE(w.dumpMenu->menuAction()->isVisible());
    EXPECT_EQ(w.dumpEpromAction->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_EQ(w.dumpFlashAction->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_EQ(w.nextFlashAction->shortcut(), QKeySequence(Qt::Key_F8));

    // Before the first reply the value labels show their design texts.
    for (QLabel* l : {w.stateLabel, w.currentLabel, w.serialLabel, w.lastSerialLabel, w.lastCurrentLabel})
        EXPECT_EQ(l->text(), QStringLiteral("----")) << l->objectName().toStdString();
    EXPECT_EQ(w.stageLabel->text(), QStringLiteral("---"));
    EXPECT_EQ(w.currentUnitLabel->text(), QStringLiteral("[мА]"));
    EXPECT_EQ(w.printButton->text(), QStringLiteral("Напечатать этикетку"));
    EXPECT_EQ(w.writeSerialButton->text(), QStringLiteral("Записать"));
    EXPECT_FALSE(w.writeSerialButton->isEnabled());
    EXPECT_TRUE(w.testPanel->isHidden());
    EXPECT_TRUE(w.progressPanel->isHidden());
    // The interval still reads 1000 ms although the fixture stopped the timer, because
    // QTimer::stop leaves the interval as it was.
    EXPECT_EQ(w.pollTimer()->interval(), 1000);
}

TEST(MainWindow, NoPortAtAllShowsNotOpenAndThePollSaysUnavailable)
{
    AppFixture app;
    app.NoPort();
    MainWindow& w = app.Open();
    // Panel 0 reports the port as soon as the window opens, before any tick.
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
    app.Ticks(2);
    EXPECT_EQ(w.statusText(1), QStringLiteral("Стенд недоступен..."));
    // With no reply the current shows a dash and the design unit text "[мА]" is blanked.
    EXPECT_EQ(w.currentLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(w.currentUnitLabel->text(), QString());
}

TEST(MainWindow, PollsTheStandAndGoesOnWhenThePortVanishes)
{
    AppFixture app;
    // The stand number 3 and firmware version 2 given to the simulator are what panel 2 reads back
    // as "Стенд №3 ПО v2".
    ASSERT_TRUE(app.StartSim({"--stand", "3", "--fw-version", "2"}));
    MainWindow& w = app.Open();
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));

    app.Ticks(2);
    EXPECT_EQ(w.statusText(2), QStringLiteral("Стенд №3 ПО v2"));
    EXPECT_EQ(w.statusText(1), QString());
    EXPECT_EQ(w.stateLabel->text(), QStringLiteral("Нет действий"));
    EXPECT_TRUE(w.writeSerialButton->isEnabled());

    // The adapter is pulled: the exchange fails, the port shows as not opened,
    // the stand as unavailable, and the window keeps the last state.
    app.sim.Kill();
    // The first tick after the kill shows "Error" for the failed exchange and the port as not
    // opened. Only the next tick says the stand is unavailable.
    app.Ticks(1);
    EXPECT_EQ(w.statusText(1), QStringLiteral("Error"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
    app.Ticks(1);
    EXPECT_EQ(w.statusText(1), QStringLiteral("Стенд недоступен..."));
    EXPECT_EQ(w.stateLabel->text(), QStringLiteral("Нет действий"));
    EXPECT_EQ(w.currentLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
}

TEST(MainWindow, PortChoiceReopensAndKeepsTheFirstIdentity)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim({"--stand", "4"}));
    MainWindow& w = app.Open();
    app.Ticks(1);
    ASSERT_EQ(w.statusText(2), QStringLiteral("Стенд №4 ПО v2"));

    // The cases run in order on one window, so each starts from the port the one before left.
    // After COM300 fails to open, typing 0 brings back COM1. The negative, non-numeric and
    // cancelled entries after it leave COM1 open.
    struct Case {
        QString typed;
        bool confirm;
        QString panel;
    } cases[] = {
        {"300", true, "COM300: Не открыт"}, {"0", true, "COM1: OK"},   {"-5", true, "COM1: OK"},
        {"abc", true, "COM1: OK"},          {"7", false, "COM1: OK"},
    };
    for (const Case& c : cases) {
        QString offered;
        // The hook stands in for the input box. Returning false acts as Cancel, and the text is
        // overwritten only when the case confirms.
        w.askTextHook = [&](const QString& caption, const QString& prompt, QString& text) {
            EXPECT_EQ(caption, QStringLiteral("COM порт"));
            EXPECT_EQ(prompt, QStringLiteral("Задайте номер порта 1..."));
            offered = text;
            if (c.confirm)
                text = c.typed;
            return c.confirm;
        };
        w.choosePort();
        EXPECT_EQ(w.statusText(0), c.panel) << c.typed.toStdString();
    }
    // The session's index is zero-based: it is 0 here while the panel reads COM1.
    EXPECT_EQ(w.session().portIndex(), 0);
    // The identity of the stand that answered first stays.
    EXPECT_EQ(w.statusText(2), QStringLiteral("Стенд №4 ПО v2"));
}
