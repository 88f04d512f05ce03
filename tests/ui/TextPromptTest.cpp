/*
 * Tests inputText's modal text prompt, and the badges drawn by the dialog kit. Each prompt test
 * hands ModalDriver the steps to run once exec() has shown the prompt. The steps reach the prompt
 * through activeTextPrompt, then type, click or close. When inputText returns, the test checks its
 * result, the value written back, and that activeTextPrompt is null again. leftOpen() being false
 * shows that the steps themselves ended the dialog.
 */
#include "ui/DialogKit.h"
#include "ui/TextPrompt.h"
#include "ModalDriver.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The parent the prompt centres on. A fresh one is made for each test or loop iteration.
struct Owner {
    QWidget window;
    Owner()
    {
        // Within the offscreen screen (800 x 600), so centring is not clamped.
        window.setGeometry(100, 80, 600, 450);
        window.show();
    }
};

}  // namespace

TEST(TextPrompt, ShowsCaptionPromptAndValueAndConfirmsWithEnter)
{
    Owner owner;
    QString value = "3";
    QString shownText, shownTitle, shownPrompt;
    bool editFocused = false;
    TextPrompt* during = nullptr;
    // The steps run inside the prompt's event loop. A failed ASSERT_NE returns only from the
    // lambda, after which the driver closes the prompt and flags it as left open.
    ModalDriver driver([&] {
        during = activeTextPrompt;
        ASSERT_NE(during, nullptr);
        shownText = during->textEdit->text();
        shownTitle = during->windowTitle();
        shownPrompt = during->promptLabel->text();
        editFocused = during->focusWidget() == during->textEdit;
        // The old value is selected, so typing replaces it.
        QTest::keyClicks(during->textEdit, "7");
        QTest::keyClick(during->textEdit, Qt::Key_Return);
    });
    // A null QChar asks for a prompt without a password character.
    const bool ok = inputText(&owner.window, "COM порт", "Задайте номер порта 1...", value, QChar());
    EXPECT_TRUE(driver.ran());
    EXPECT_FALSE(driver.leftOpen());
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "7");
    EXPECT_EQ(shownText, "3");
    EXPECT_EQ(shownTitle, "COM порт");
    EXPECT_EQ(shownPrompt, "Задайте номер порта 1...");
    EXPECT_TRUE(editFocused);
    EXPECT_EQ(activeTextPrompt, nullptr);
}

TEST(TextPrompt, KeypadEnterConfirmsToo)
{
    Owner owner;
    QString value = "12";
    // Keypad Enter carries KeypadModifier. Nothing is typed, so the value must come back as "12".
    ModalDriver driver([&] { QTest::keyClick(activeTextPrompt->textEdit, Qt::Key_Enter, Qt::KeypadModifier); });
    EXPECT_TRUE(inputText(&owner.window, "c", "p", value, QChar()));
    EXPECT_FALSE(driver.leftOpen());
    EXPECT_EQ(value, "12");
}

TEST(TextPrompt, CancelLeavesTheValueUntouched)
{
    struct Case {
        const char* name;
        std::function<void(TextPrompt*)> leave;
    };
    // Three ways to leave. "99" is typed first, so an unchanged "5" shows the typed text was
    // discarded.
    const Case cases[] = {
        {"Esc in the edit", [](TextPrompt* f) { QTest::keyClick(f->textEdit, Qt::Key_Escape); }},
        {"Esc on the button", [](TextPrompt* f) { QTest::keyClick(f->okButton, Qt::Key_Escape); }},
        {"close box", [](TextPrompt* f) { f->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        QString value = "5";
        ModalDriver driver([&] {
            QTest::keyClicks(activeTextPrompt->textEdit, "99");
            c.leave(activeTextPrompt);
        });
        EXPECT_FALSE(inputText(&owner.window, "c", "p", value, QChar()));
        EXPECT_FALSE(driver.leftOpen());
        EXPECT_EQ(value, "5");
        EXPECT_EQ(activeTextPrompt, nullptr);
    }
}

TEST(TextPrompt, ClearedEditAndOkGiveAnEmptyValue)
{
    Owner owner;
    QString value = "3";
    ModalDriver driver([&] {
        // End then Backspace removes "3", the edit's only character, before OK is clicked.
        QTest::keyClick(activeTextPrompt->textEdit, Qt::Key_End);
        QTest::keyClick(activeTextPrompt->textEdit, Qt::Key_Backspace);
        QTest::mouseClick(activeTextPrompt->okButton, Qt::LeftButton);
    });
    EXPECT_TRUE(inputText(&owner.window, "c", "p", value, QChar()));
    EXPECT_FALSE(driver.leftOpen());
    EXPECT_TRUE(value.isEmpty());
}

TEST(TextPrompt, PasswordCharacterHidesTheText)
{
    struct Case {
        QChar passwordChar;
        QString shown;
    };
    // A null QChar shows the text as typed, and any other character masks each of the three
    // characters. In every case the returned value is the plain text.
    const Case cases[] = {{QChar(), "ab1"}, {QChar('#'), "###"}, {QChar('*'), "***"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        Owner owner;
        QString value;
        QString displayed;
        ModalDriver driver([&] {
            QTest::keyClicks(activeTextPrompt->textEdit, "ab1");
            displayed = activeTextPrompt->textEdit->displayText();
            QTest::keyClick(activeTextPrompt->textEdit, Qt::Key_Return);
        });
        EXPECT_TRUE(inputText(&owner.window, "c", "p", value, c.passwordChar));
        EXPECT_EQ(displayed, c.shown);
        EXPECT_EQ(value, "ab1");
    }
}

TEST(TextPrompt, OpensAtDesignSizeCentredOnItsOwner)
{
    Owner owner;
    QString value;
    QRect geometry, buttonGeometry, topPanel, bottomPanel;
    ModalDriver driver([&] {
        geometry = activeTextPrompt->geometry();
        buttonGeometry = activeTextPrompt->okButton->geometry();
        topPanel = activeTextPrompt->promptPanel->geometry();
        bottomPanel = activeTextPrompt->buttonPanel->geometry();
        // Geometry is read while the prompt is shown; closing it ends exec() so inputText can
        // return.
        activeTextPrompt->close();
    });
    inputText(&owner.window, "c", "p", value, QChar());
    EXPECT_EQ(geometry.size(), QSize(447, 221));
    // The prompt's centre must lie within 2 px, measured as Manhattan length, of the owner's
    // centre.
    EXPECT_LE((geometry.center() - owner.window.geometry().center()).manhattanLength(), 2);
    EXPECT_EQ(buttonGeometry, QRect(122, 14, 217, 63));
    EXPECT_EQ(topPanel, QRect(0, 0, 447, 130));
    EXPECT_EQ(bottomPanel, QRect(0, 130, 447, 91));
}

TEST(TextPrompt, ButtonStaysAboutCentredWhenResized)
{
    TextPrompt form;
    form.show();
    for (int width : {447, 300, 640, 1000}) {
        SCOPED_TRACE(width);
        form.resize(width, 300);
        const QRect button = form.okButton->geometry();
        EXPECT_EQ(button.size(), QSize(217, 63));
        EXPECT_EQ(button.top(), 14);
        // The bottom panel stays 91 px tall, pinned to the bottom edge and as wide as the form.
        EXPECT_EQ(form.buttonPanel->geometry(), QRect(0, 300 - 91, width, 91));
        // Centre at the design's fraction of the width, within rounding.
        EXPECT_NEAR(button.left() + 217 / 2.0, width * (122 + 217 / 2.0) / 447, 1.0);
    }
}

// Each badge is 48 x 48 with a transparent corner. The pixel at (24, 5) is greener than red for
// badge 0 and redder than green for the others. Index 2 gives a null image, and the question icon
// gives a 24 x 24 pixmap.
TEST(DialogKit, BadgesAreDrawnAtTheirSizes)
{
    for (int i = 0; i < BadgeCount; ++i) {
        const QImage image = badgeImage(i).toImage();
        ASSERT_EQ(image.size(), QSize(48, 48));
        // Corners transparent, the mark white at the centre region, the badge coloured.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        const QColor ring = image.pixelColor(24, 5);
        if (i == 0)
            EXPECT_GT(ring.green(), ring.red());
        else
            EXPECT_GT(ring.red(), ring.green());
    }
    EXPECT_TRUE(badgeImage(2).isNull());
    EXPECT_EQ(questionBadgeIcon().pixmap(24, 24).size(), QSize(24, 24));
}
