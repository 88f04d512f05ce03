/*
 * Builds the fixed-size serial range form and runs it against the stand session.
 * runSerialRangeDialog reads the stand's range and fills the form, warning when the range differs
 * from the one the session holds as its own. It then shows the form through the caller's show
 * function or exec(), and on OK writes the typed texts back. Widgets sit at fixed pixel positions
 * on two panels, the range above and the buttons below, and the font is chosen so the captions fit
 * left of the fields.
 */
#include "ui/SerialRangeDialog.h"

#include "core/service/RangeChange.h"
#include "core/stand/StandSession.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// Used both as label texts and by formFont to measure widths: 0 is the start row, 1 the last row,
// 2 the count row.
const char* const kCaptions[] = {"Начальный серийный номер", "Последний серийный номер", "Выделено серийных номеров:"};

// Tahoma 16 px. Another family is wider at that size and its captions would run
// under the fields at 276, so it is taken a pixel smaller until they fit.
QFont formFont()
{
    QFont font;
    const bool tahoma = QFontDatabase::families().contains(QStringLiteral("Tahoma"));
    font.setFamily(tahoma ? QStringLiteral("Tahoma") : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(16);
    // Captions start at x 40 and fields at x 276, so with a 6 px gap a caption may be 276 - 40 - 6
    // = 230 px wide.
    const int room = 276 - 40 - 6;
    // Without Tahoma the size falls from 16 px until the widest caption fits, for example stopping
    // at 14 if that is the first size where it is 230 px or less; it never goes below 11 px, even
    // if the captions are still too wide.
    while (!tahoma && font.pixelSize() > 11) {
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const char* caption : kCaptions)
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(caption)));
        if (widest <= room)
            break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

QLabel* makeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    // Only a position is given, so the label is sized to its text.
    label->adjustSize();
    return label;
}

QLineEdit* makeEdit(QWidget* parent, int left, int top, int width)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(left, top, width, 27);
    // Its own sheet, so a skin cannot make the figures unreadable.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background-color: #FFFFFF; color: #000000; }"));
    return edit;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int left, int top, int width)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(left, top, width, 29);
    // No button here becomes the default on Enter, so Enter in a field cannot trigger the zeroing
    // button; OK alone is made default below.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

SerialRangeDialog::SerialRangeDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("serialRangeDialog"));
    setWindowTitle(QStringLiteral("Серийные номера"));
    // CustomizeWindowHint turns off the default decorations, so only the title, the system menu
    // and the close button appear.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(formFont());
    // The height is split at 341 - 61 = 280: the range panel takes the top 280 px and the button
    // panel the rest.
    setFixedSize(535, 341);

    buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(QStringLiteral("buttonPanel"));
    buttonPanel->setGeometry(0, 341 - 61, 535, 61);
    rangePanel = new QWidget(this);
    rangePanel->setObjectName(QStringLiteral("rangePanel"));
    rangePanel->setGeometry(0, 0, 535, 341 - 61);

    startCaption = makeLabel(rangePanel, QString::fromUtf8(kCaptions[0]), 40, 64);
    startYearEdit = makeEdit(rangePanel, 276, 60, 37);
    startDash = makeLabel(rangePanel, QStringLiteral("-"), 319, 64);
    startNumberEdit = makeEdit(rangePanel, 331, 60, 57);
    lastCaption = makeLabel(rangePanel, QString::fromUtf8(kCaptions[1]), 40, 116);
    lastYearEdit = makeEdit(rangePanel, 276, 112, 37);
    lastDash = makeLabel(rangePanel, QStringLiteral("-"), 319, 116);
    lastNumberEdit = makeEdit(rangePanel, 331, 112, 57);
    // Sits above the first row, which is at y 60, and stays hidden until runSerialRangeDialog
    // finds a changed range.
    changedWarning = new QLabel(rangePanel);
    changedWarning->setObjectName(QStringLiteral("rangeChangedWarning"));
    changedWarning->setGeometry(40, 6, 470, 50);
    changedWarning->setWordWrap(true);
    changedWarning->setStyleSheet(QStringLiteral("QLabel { color: #C00000; }"));
    changedWarning->hide();
    countCaption = makeLabel(rangePanel, QString::fromUtf8(kCaptions[2]), 40, 196);
    // A placeholder until setTexts puts in the stand's count.
    countLabel = makeLabel(rangePanel, QStringLiteral("-----"), 276, 196);
    zeroCountButton = makeButton(rangePanel, QStringLiteral("Обнулить"), 341, 196, 116);

    okButton = makeButton(buttonPanel, QStringLiteral("OK"), 128, 16, 141);
    okButton->setAutoDefault(true);
    okButton->setDefault(true);
    cancelButton = makeButton(buttonPanel, QStringLiteral("Отмена"), 275, 16, 141);

    // Zeroing changes only the label; texts() reads that label, so the zero is written only if OK
    // follows.
    connect(zeroCountButton, &QPushButton::clicked, this, &SerialRangeDialog::zeroCount);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects as well
}

void SerialRangeDialog::setTexts(const SerialRangeTexts& texts)
{
    startYearEdit->setText(texts.curYear);
    startNumberEdit->setText(texts.curNum);
    lastYearEdit->setText(texts.lastYear);
    lastNumberEdit->setText(texts.lastNum);
    countLabel->setText(texts.count);
    // Resized after each change so that a longer count is not clipped.
    countLabel->adjustSize();
}

SerialRangeTexts SerialRangeDialog::texts() const
{
    // The order must match SerialRangeTexts: current year, current number, last year, last number,
    // count.
    return {startYearEdit->text(), startNumberEdit->text(), lastYearEdit->text(), lastNumberEdit->text(), countLabel->text()};
}

void SerialRangeDialog::zeroCount()
{
    countLabel->setText(QStringLiteral("0"));
    countLabel->adjustSize();
}

void SerialRangeDialog::showEvent(QShowEvent* event)
{
    // The whole window, frame included, over the middle of the owner's window.
    if (QWidget* owner = parentWidget()) {
        // An owner that is not a window is measured in global coordinates. Example: an owner frame
        // of 1000x700 at the origin has its center at (499, 349), so a 540x370 frame is moved to
        // (229, 164).
        const QRect area = owner->isWindow() ? owner->frameGeometry()
                                             : QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
        const QSize frame = frameGeometry().size();
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    QDialog::showEvent(event);
}

Notice runSerialRangeDialog(StandSession& session, QWidget* owner, const std::function<int(SerialRangeDialog&)>& show)
{
    // No own range means no comparison, so the changed warning stays hidden.
    const std::optional<SerialRange> own = session.ownSerialRange();
    const SerialRangeRead read = session.readSerialRange();
    // A failed read returns its notice and the form is never built.
    if (!read.read)
        return words::serialRangeRead(read);
    SerialRangeDialog form(owner);
    form.setTexts(serialRangeToTexts(read.range));
    // The warning names the own range and the change found for the stand's range in the service
    // log under the data folder.
    if (own && !sameSerialRange(*own, read.range)) {
        form.changedWarning->setText(words::serialRangeChangedText(
            *own, findSerialRangeChangeInFile(session.dataFolder().serviceLogPath(), read.range)));
        form.changedWarning->show();
    }
    const int result = show ? show(form) : form.exec();
    // Cancel, Esc or any other non-accepted code returns an empty notice, which showMessage
    // ignores.
    if (result != QDialog::Accepted)
        return {};
    // The stand's confirmations are not looked at: the next opening shows what it holds.
    session.writeSerialRange(read.range, form.texts(), OnRefusal::GoOn);
    // Nothing is reported after the write, so the caller shows no box.
    return {};
}
