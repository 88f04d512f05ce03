/*
 * Shows a sign-in form, hands the typed name and code to ServiceAccess::check on a worker through
 * OffThreadWork, and takes the verdict back in finishCheck. submit sets checking_ and disables the
 * inputs. finishCheck either records the sign-in and accepts, or reports the refusal and
 * re-enables the inputs. askServiceSignIn creates the dialog, publishes it in
 * activeServiceSignInDialog for as long as exec runs, reads signedIn() when the dialog was
 * accepted, and deletes the dialog.
 */
#include "ui/ServiceSignInDialog.h"

#include "ui/DialogKit.h"
#include "ui/OffThread.h"
#include "words/ServiceWords.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Set only by askServiceSignIn, from just before exec until just after the dialog is deleted.
ServiceSignInDialog* activeServiceSignInDialog = nullptr;

ServiceSignInDialog::ServiceSignInDialog(std::shared_ptr<ServiceAccess> access,
                                         std::function<void(const QString&, AccessVerdict)> refused,
                                         QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , access_(std::move(access))
    , refused_(std::move(refused))
{
    setObjectName(QStringLiteral("serviceSignInDialog"));
    setWindowTitle(QStringLiteral("Вход в сервис"));
    setFont(tahomaFont(16));

    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setMaxLength(64);
    codeEdit = new QLineEdit(this);
    codeEdit->setObjectName(QStringLiteral("codeEdit"));
    codeEdit->setEchoMode(QLineEdit::Password);
    codeEdit->setMaxLength(128);
    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setWordWrap(true);
    messageLabel->setStyleSheet(QStringLiteral("QLabel { color: #C00000; }"));
    signInButton = new QPushButton(QStringLiteral("Войти"), this);
    signInButton->setObjectName(QStringLiteral("signInButton"));
    signInButton->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(signInButton, &QPushButton::clicked, this, &ServiceSignInDialog::submit);

    // Under PAM the second field is labelled as a password; otherwise it is labelled as a code.
    // The field works the same either way.
    const bool pam = access_->config().access == AccessMethod::Pam;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Имя:"), nameEdit);
    form->addRow(pam ? QStringLiteral("Пароль:") : QStringLiteral("Код:"), codeEdit);
    // When the access method needs no name, the row is hidden rather than removed, so nameEdit
    // still exists and submit can read it. It then reads an empty name.
    if (!access_->needsName())
        form->setRowVisible(nameEdit, false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(signInButton);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(messageLabel);
    column->addLayout(buttons);
    resize(432, sizeHint().height());
    (access_->needsName() ? nameEdit : codeEdit)->setFocus();
}

void ServiceSignInDialog::submit()
{
    // A second press, or Enter on the default button, while a check is out would start another
    // worker; checking_ turns it away until finishCheck clears it.
    if (checking_)
        return;
    const QString name = nameEdit->text().trimmed();
    // The empty-name check only applies when a name is needed; an empty code is passed on to check
    // as it is.
    if (access_->needsName() && name.isEmpty()) {
        messageLabel->setText(QStringLiteral("Введите имя."));
        nameEdit->setFocus();
        return;
    }
    checking_ = true;
    for (QWidget* w : {static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(codeEdit),
                       static_cast<QWidget*>(signInButton)})
        w->setEnabled(false);
    messageLabel->setText(QStringLiteral("Проверка..."));
    // askServiceSignIn deletes the dialog once exec returns, and the user may close it while a
    // check is still running. The QPointer becomes null in that case, and the posted result is
    // dropped.
    QPointer<ServiceSignInDialog> guard(this);
    // Plain std::string copies go to the worker, so it reads no widget off the GUI thread.
    const std::string nameBytes = name.toStdString();
    const std::string secret = codeEdit->text().toStdString();
    // The code is cleared at once, so after a refusal the user types it afresh.
    codeEdit->clear();
    // offThreadInFlight is raised before the work starts and lowered in the posted step, even when
    // the dialog is gone by then.
    ++offThreadInFlight;
    OffThreadWork::instance().start([guard, access = access_, nameBytes, secret, name] {
        const AccessVerdict verdict = access->check(nameBytes, secret);
        OffThreadWork::instance().post([guard, name, verdict] {
            --offThreadInFlight;
            if (guard)
                guard->finishCheck(name, verdict);
        });
    });
}

void ServiceSignInDialog::finishCheck(const QString& name, AccessVerdict verdict)
{
    checking_ = false;
    if (verdict == AccessVerdict::Granted) {
        // signedIn_ must be filled before accept(), because askServiceSignIn reads it only after
        // exec returns.
        signedIn_ = access_->signInFor(name.toStdString());
        messageLabel->clear();
        emit checked(verdict);
        accept();
        return;
    }
    // The refused callback is optional; it sees every turned-down try, with the name that was
    // typed.
    if (refused_)
        refused_(name, verdict);
    messageLabel->setText(words::accessRefusedText(verdict, access_->config().access,
                                                   QString::fromStdString(access_->config().group)));
    for (QWidget* w : {static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(codeEdit),
                       static_cast<QWidget*>(signInButton)})
        w->setEnabled(true);
    codeEdit->setFocus();
    // Both outcomes emit checked only after the label and the inputs show the result.
    emit checked(verdict);
}

std::optional<ServiceSignIn> askServiceSignIn(QWidget* owner, std::shared_ptr<ServiceAccess> access,
                                              std::function<void(const QString&, AccessVerdict)> refused)
{
    // The dialog can be destroyed during exec, for example with its owner. The QPointer lets the
    // code after exec notice that.
    QPointer<ServiceSignInDialog> form = new ServiceSignInDialog(std::move(access), std::move(refused), owner);
    activeServiceSignInDialog = form;
    const bool granted = form->exec() == QDialog::Accepted;
    std::optional<ServiceSignIn> who;
    // A dialog that was destroyed during exec gives no sign-in, even if it was accepted.
    if (granted && form)
        who = form->signedIn();
    // If the dialog is already gone, data() is null and deleting null does nothing.
    delete form.data();
    activeServiceSignInDialog = nullptr;
    return who;
}
