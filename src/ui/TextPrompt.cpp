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
constexpr int DesignWidth = 447;
constexpr int DesignHeight = 221;
constexpr int BottomPanelHeight = 91;
constexpr int ButtonLeft = 122, ButtonTop = 14, ButtonWidth = 217, ButtonHeight = 63;
}  // namespace

TextPrompt::TextPrompt(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("textPrompt"));
    setWindowIcon(QuestionBadgeIcon());
    setFont(TahomaFont(16));
    resize(DesignWidth, DesignHeight);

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
    textEdit->setFont(TahomaFont(19));
    SetPasswordChar(QChar());

    buttonPanel = new QFrame(this);
    buttonPanel->setObjectName(QStringLiteral("buttonPanel"));
    buttonPanel->setFrameShape(QFrame::StyledPanel);
    buttonPanel->setFrameShadow(QFrame::Raised);

    okButton = new QPushButton(QStringLiteral("    ОК"), buttonPanel);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(ButtonLeft, ButtonTop, ButtonWidth, ButtonHeight);
    okButton->setFont(TahomaFont(21));
    okButton->setIcon(BadgeImage(0));
    okButton->setIconSize(QSize(BadgeSize, BadgeSize));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    layOut();
    textEdit->setFocus();
}

void TextPrompt::SetPasswordChar(QChar passwordChar)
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
    const int bottomTop = qMax(0, height() - BottomPanelHeight);
    promptPanel->setGeometry(0, 0, w, bottomTop);
    buttonPanel->setGeometry(0, bottomTop, w, height() - bottomTop);
    promptLabel->adjustSize();
    // Anchored to the top only: the button keeps its centre at the same
    // fraction of the width as in the design.
    const double centre = (ButtonLeft + ButtonWidth / 2.0) * w / DesignWidth;
    okButton->move(qRound(centre - ButtonWidth / 2.0), ButtonTop);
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

bool InputText(QWidget* owner, const QString& caption, const QString& prompt, QString& value,
               QChar passwordChar)
{
    QPointer<TextPrompt> form = new TextPrompt(owner);
    activeTextPrompt = form;
    form->setWindowTitle(caption);
    form->promptLabel->setText(prompt);
    form->promptLabel->adjustSize();
    form->textEdit->setText(value);
    form->SetPasswordChar(passwordChar);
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
