#include "ui/AccessCodeDialog.h"

#include "ui/DialogKit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

AccessCodeDialog* activeAccessCodeDialog = nullptr;

AccessCodeDialog::AccessCodeDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("accessCodeDialog"));
    setWindowTitle(QStringLiteral("Пароль"));
    setFont(tahomaFont(16));
    resize(432, 102);

    codeEdit = new QLineEdit(this);
    codeEdit->setObjectName(QStringLiteral("codeEdit"));
    codeEdit->setGeometry(60, 36, 289, 27);
    // White whatever the skin. The password character comes from the style
    // sheet, read when the echo mode is set, so the sheet goes first.
    codeEdit->ensurePolished();
    codeEdit->setStyleSheet(QStringLiteral("QLineEdit { background-color: #FFFFFF; color: #000000;"
                                        " selection-background-color: #3875D7; selection-color: #FFFFFF;"
                                        " lineedit-password-character: 42; }"));
    codeEdit->setEchoMode(QLineEdit::Password);
    codeEdit->installEventFilter(this);
    connect(codeEdit, &QLineEdit::textChanged, this, &AccessCodeDialog::codeChanged);
    codeEdit->setFocus();
}

void AccessCodeDialog::codeChanged()
{
    const QString text = codeEdit->text();
    if (text.size() != 10)
        return;
    if (text == QStringLiteral("Zv4Tk9Rm2Q"))
        accept();
}

bool AccessCodeDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Esc or Enter in the field leaves with Cancel.
    if (watched == codeEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool isServiceUnlockKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The physical L key: with the Russian layout active the same key reports Д.
    const bool lKey = key == Qt::Key_L || key == 0x0414;
    return lKey && modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
}

bool askServiceAccess(QWidget* owner)
{
    QPointer<AccessCodeDialog> form = new AccessCodeDialog(owner);
    activeAccessCodeDialog = form;
    const bool granted = form->exec() == QDialog::Accepted;
    delete form.data();
    activeAccessCodeDialog = nullptr;
    return granted;
}
