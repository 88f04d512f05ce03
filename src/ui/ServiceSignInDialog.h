#pragma once
// The sign-in window of the service menu when the plant gives each engineer a
// name: the name and the personal code (or PAM password), checked off the
// window's thread, so the poll keeps running while a hash, PAM or the delay
// after a refusal takes its time. With a plant's own access code the name
// field is hidden.
#include "core/service/ServiceAccess.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class ServiceSignInDialog : public QDialog {
    Q_OBJECT
public:
    // refused: each try that was turned down, with the name typed.
    ServiceSignInDialog(std::shared_ptr<ServiceAccess> access,
                        std::function<void(const QString& name, AccessVerdict verdict)> refused,
                        QWidget* owner = nullptr);

    QLineEdit* nameEdit;
    QLineEdit* codeEdit;
    QLabel* messageLabel;
    QPushButton* signInButton;

    bool checking() const { return checking_; }
    const ServiceSignIn& signedIn() const { return signedIn_; }

signals:
    // A check came back; the dialog has shown its outcome.
    void checked(AccessVerdict verdict);

private:
    void submit();
    void finishCheck(const QString& name, AccessVerdict verdict);

    std::shared_ptr<ServiceAccess> access_;
    std::function<void(const QString&, AccessVerdict)> refused_;
    bool checking_ = false;
    ServiceSignIn signedIn_;
};

// The sign-in window while askServiceSignIn shows it; null otherwise.
extern ServiceSignInDialog* activeServiceSignInDialog;

// Shows the sign-in window modally; who signed in, or nothing when it was
// closed without a sign-in.
std::optional<ServiceSignIn> askServiceSignIn(QWidget* owner, std::shared_ptr<ServiceAccess> access,
                                              std::function<void(const QString& name, AccessVerdict verdict)> refused);
