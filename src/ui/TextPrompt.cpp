#include "ui/TextPrompt.h"

#include "ui/DialogKit.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

TextPrompt* activeTextPrompt = nullptr;

namespace {
constexpr int kDesignWidth = 447;
constexpr int kDesignHeight = 221;
constexpr int kBottomPanelHeight = 91;
constexpr int kButtonLeft = 122, kButtonTop = 14, kButtonWidth = 217, kButtonHeight = 63;
}  // namespace

TextPrompt::TextPrompt(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("textPrompt"));
    setWindowIcon(questionBadgeIcon());
    setFont(tahomaFont(16));
    resize(kDesignWidth, kDesignHeight);

    promptPanel = new QFrame(this);
    promptPanel->setObjectName(QStringLiteral("promptPanel"));
    promptPanel->setFrameShape(QFrame::StyledPanel);
    promptPanel->setFrameShadow(QFrame::Raised);

    promptLabel = new QLabel(promptPanel);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    promptLabel->move(12, 28);

    textEdit = new QLineEdit(promptPanel);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setGeometry(12, 76, 417, 31);
    textEdit->setFont(tahomaFont(19));
    setPasswordChar(QChar());

    buttonPanel = new QFrame(this);
    buttonPanel->setObjectName(QStringLiteral("buttonPanel"));
    buttonPanel->setFrameShape(QFrame::StyledPanel);
    buttonPanel->setFrameShadow(QFrame::Raised);

    okButton = new QPushButton(QStringLiteral("    ОК"), buttonPanel);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight);
    okButton->setFont(tahomaFont(21));
    okButton->setIcon(badgeImage(0));
    okButton->setIconSize(QSize(BadgeSize, BadgeSize));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    layOut();
    textEdit->setFocus();
}

void TextPrompt::setPasswordChar(QChar passwordChar)
{
    // The edit stays white with black text whatever the skin; the password
    // character can only be chosen through a style sheet, which an unpolished
    // edit would not take up a second time.
    textEdit->ensurePolished();
    QString sheet = QStringLiteral("QLineEdit { background-color: #FFFFFF; color: #000000;"
                                   " selection-background-color: #3875D7; selection-color: #FFFFFF;");
    if (!passwordChar.isNull())
        sheet += QStringLiteral(" lineedit-password-character: %1;").arg(passwordChar.unicode());
    sheet += QStringLiteral(" }");
    textEdit->setStyleSheet(sheet);
    // The edit takes its password character from the style only when the echo
    // mode changes, so pass through Normal.
    textEdit->setEchoMode(QLineEdit::Normal);
    if (!passwordChar.isNull())
        textEdit->setEchoMode(QLineEdit::Password);
}

void TextPrompt::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layOut();
}

void TextPrompt::layOut()
{
    const int w = width();
    const int bottomTop = qMax(0, height() - kBottomPanelHeight);
    promptPanel->setGeometry(0, 0, w, bottomTop);
    buttonPanel->setGeometry(0, bottomTop, w, height() - bottomTop);
    promptLabel->adjustSize();
    // Anchored to the top only: the button keeps its centre at the same
    // fraction of the width as in the design.
    const double centre = (kButtonLeft + kButtonWidth / 2.0) * w / kDesignWidth;
    okButton->move(qRound(centre - kButtonWidth / 2.0), kButtonTop);
}

void TextPrompt::keyPressEvent(QKeyEvent* event)
{
    handleKey(event);
    if (!event->isAccepted())
        QDialog::keyPressEvent(event);
}

void TextPrompt::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        event->accept();
        return;
    }
    event->ignore();
}

bool inputText(QWidget* owner, const QString& caption, const QString& prompt, QString& value,
               QChar passwordChar)
{
    QPointer<TextPrompt> form = new TextPrompt(owner);
    activeTextPrompt = form;
    form->setWindowTitle(caption);
    form->promptLabel->setText(prompt);
    form->promptLabel->adjustSize();
    form->textEdit->setText(value);
    form->setPasswordChar(passwordChar);
    // Selected as the edit takes the focus, so typing replaces the old value.
    form->textEdit->selectAll();
    form->textEdit->setFocus();

    const bool confirmed = form->exec() == QDialog::Accepted && form;
    if (confirmed)
        value = form->textEdit->text();
    delete form.data();
    activeTextPrompt = nullptr;
    return confirmed;
}
