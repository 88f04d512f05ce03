/*
 * Drives the modal dialog that askServiceAccess opens through a ModalDriver callback, which each
 * test builds before the call and which reaches the dialog through the global
 * activeAccessCodeDialog and its codeEdit field. The callback types, pastes, edits or closes, and
 * stores what it sees part-way into captured locals. Afterwards the test checks the returned bool,
 * that driver.leftOpen() is false, and those stored values. The exact code accepts on its own with
 * no key to confirm it, while wrong text keeps the dialog open until Return, Enter, Esc or the
 * close box cancels it. The last test checks the key and modifier table of isServiceUnlockKey.
 */
#include "ui/AccessCodeDialog.h"
#include "ModalDriver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Ten characters with seven letters among them; the wrong-text test makes one case-flipped variant
// per letter, so its list depends on this count.
const QString Code = "Zv4Tk9Rm2Q";

// Gives the dialog a shown parent window with a known geometry to centre on; each test builds its
// own so no window carries over.
struct Owner {
    QWidget window;
    Owner()
    {
        window.setGeometry(100, 80, 600, 450);
        window.show();
    }
};

// Sends Ctrl+V after setting the clipboard, so the whole text reaches the edit as one change
// instead of one key at a time; this replaces whatever the clipboard held.
void Paste(QLineEdit* edit, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

}  // namespace

TEST(AccessCodeDialog, TypingTheCodeAcceptsAtTheTenthCharacter)
{
    Owner owner;
    bool openAfterNine = false;
    QString echo;
    AccessCodeDialog* during = nullptr;
    ModalDriver driver([&] {
        during = activeAccessCodeDialog;
        // A failed ASSERT inside the lambda only returns from the lambda, so the test goes on and
        // fails on the later expectations instead.
        ASSERT_NE(during, nullptr);
        QTest::keyClicks(during->codeEdit, Code.left(9));
        openAfterNine = during->isVisible();
        echo = during->codeEdit->displayText();
        QTest::keyClicks(during->codeEdit, Code.mid(9));
    });
    EXPECT_TRUE(askServiceAccess(&owner.window));
    EXPECT_FALSE(driver.leftOpen());
    EXPECT_TRUE(openAfterNine);
    // The field masks its input: nine typed characters show as nine asterisks.
    EXPECT_EQ(echo, QString(9, '*'));
    // Once askServiceAccess has returned, the global pointer is expected to be back at nullptr.
    EXPECT_EQ(activeAccessCodeDialog, nullptr);
}

TEST(AccessCodeDialog, PastingTheCodeAccepts)
{
    Owner owner;
    ModalDriver driver([&] { Paste(activeAccessCodeDialog->codeEdit, Code); });
    EXPECT_TRUE(askServiceAccess(&owner.window));
    EXPECT_FALSE(driver.leftOpen());
}

// Code plus one character is eleven characters, and it must not match even though its first ten
// do; Backspace removes the extra one and the remaining ten accept.
TEST(AccessCodeDialog, ElevenCharactersDoNotMatchUntilTheLastIsDeleted)
{
    Owner owner;
    bool openWithEleven = false;
    ModalDriver driver([&] {
        Paste(activeAccessCodeDialog->codeEdit, Code + "7");
        openWithEleven = activeAccessCodeDialog->isVisible();
        QTest::keyClick(activeAccessCodeDialog->codeEdit, Qt::Key_Backspace);
    });
    EXPECT_TRUE(askServiceAccess(&owner.window));
    EXPECT_TRUE(openWithEleven);
    EXPECT_FALSE(driver.leftOpen());
}

TEST(AccessCodeDialog, CodeInsertedInTheMiddleAccepts)
{
    // The check runs on every change, not only on typing at the end.
    Owner owner;
    ModalDriver driver([&] {
        // Types the code without its fifth character, so nine characters sit in the field; Home
        // and four Right presses then leave the cursor after the fourth, where the missing
        // character is inserted.
        QTest::keyClicks(activeAccessCodeDialog->codeEdit, Code.left(4) + Code.mid(5));
        QTest::keyClick(activeAccessCodeDialog->codeEdit, Qt::Key_Home);
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(activeAccessCodeDialog->codeEdit, Qt::Key_Right);
        QTest::keyClicks(activeAccessCodeDialog->codeEdit, Code.mid(4, 1));
    });
    EXPECT_TRUE(askServiceAccess(&owner.window));
    EXPECT_FALSE(driver.leftOpen());
}

TEST(AccessCodeDialog, WrongTextsAreNotAcceptedAndEnterOrEscCancels)
{
    // Every letter of the code in the wrong case, a wrong digit, and too short.
    QStringList wrong;
    // Flipping the case of one letter at a time checks that the match is case sensitive.
    for (int i = 0; i < Code.size(); ++i) {
        if (!Code[i].isLetter())
            continue;
        QString t = Code;
        t[i] = Code[i].isUpper() ? Code[i].toLower() : Code[i].toUpper();
        wrong << t;
    }
    // Adds the code with its third character replaced, the first nine characters alone, and an
    // empty text.
    wrong << QString(Code).replace(2, 1, "5") << Code.left(9) << "";
    // Seven case variants plus three more give ten entries; the floor of 8 fails if the code held
    // fewer than five letters.
    ASSERT_GE(wrong.size(), 8);

    const Qt::Key leaveKeys[] = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter};
    int n = 0;
    for (const QString& text : wrong) {
        SCOPED_TRACE(text.toStdString());
        // Return, Escape and Enter are used in turn across the texts, so each key is tried with
        // several wrong texts.
        const Qt::Key leave = leaveKeys[n++ % 3];
        // A fresh owner and driver on each pass give every text its own dialog.
        Owner owner;
        bool stillOpen = false;
        ModalDriver driver([&] {
            QTest::keyClicks(activeAccessCodeDialog->codeEdit, text);
            stillOpen = activeAccessCodeDialog->isVisible();
            QTest::keyClick(activeAccessCodeDialog->codeEdit, leave);
        });
        EXPECT_FALSE(askServiceAccess(&owner.window));
        EXPECT_TRUE(stillOpen);
        EXPECT_FALSE(driver.leftOpen());
    }
}

TEST(AccessCodeDialog, CloseBoxCancels)
{
    Owner owner;
    // Closing the window through close() counts as a cancel, the same as Esc.
    ModalDriver driver([&] { activeAccessCodeDialog->close(); });
    EXPECT_FALSE(askServiceAccess(&owner.window));
    EXPECT_FALSE(driver.leftOpen());
}

TEST(AccessCodeDialog, OpensAtDesignSizeCentredOnItsOwner)
{
    Owner owner;
    QRect geometry, edit;
    QString title;
    ModalDriver driver([&] {
        geometry = activeAccessCodeDialog->geometry();
        edit = activeAccessCodeDialog->codeEdit->geometry();
        title = activeAccessCodeDialog->windowTitle();
        activeAccessCodeDialog->close();
    });
    // The result is not checked here; the callback closes the dialog once it has read the geometry
    // and title.
    askServiceAccess(&owner.window);
    EXPECT_EQ(title, "Пароль");
    // The dialog opens at its designed size with the edit at a fixed spot inside it, and its
    // centre lies within two pixels, as a Manhattan distance, of the owner's centre, which leaves
    // room for rounding when odd sizes are halved.
    EXPECT_EQ(geometry.size(), QSize(432, 102));
    EXPECT_EQ(edit, QRect(60, 36, 289, 27));
    EXPECT_LE((geometry.center() - owner.window.geometry().center()).manhattanLength(), 2);
}

// Both Ctrl and Shift must be held with L; Alt and the keypad flag may be added, but Ctrl or Shift
// alone, Alt+Shift, another letter or the Ctrl key itself do not unlock.
TEST(ServiceUnlockKey, CtrlAndShiftWithL)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool unlocks;
    };
    const Case cases[] = {
        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_L, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, true},
        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, true},
        {0x0414, Qt::ControlModifier | Qt::ShiftModifier, true},  // the same key, Russian layout
        {Qt::Key_L, Qt::ControlModifier, false},
        {Qt::Key_L, Qt::ShiftModifier, false},
        {Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::Key_L, Qt::NoModifier, false},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        // Prints the key in hex with the modifier bits so that a failing row can be found.
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.modifiers.toInt());
        EXPECT_EQ(isServiceUnlockKey(c.key, c.modifiers), c.unlocks);
    }
}
