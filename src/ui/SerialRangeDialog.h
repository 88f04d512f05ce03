#pragma once
// SerialRangeDialog: the serial number window, and the command that shows it.
#include "core/stand/SerialRange.h"
#include "words/ServiceWords.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class StandSession;

class SerialRangeDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialRangeDialog(QWidget* owner);

    void setTexts(const SerialRangeTexts& texts);
    SerialRangeTexts texts() const;

    QWidget* rangePanel;
    QLabel* startCaption;
    QLineEdit* startYearEdit;
    QLabel* startDash;
    QLineEdit* startNumberEdit;
    QLabel* lastCaption;
    QLineEdit* lastYearEdit;
    QLabel* lastDash;
    QLineEdit* lastNumberEdit;
    // The range was changed elsewhere since this program read it first.
    QLabel* changedWarning;
    QLabel* countCaption;
    QLabel* countLabel;
    QPushButton* zeroCountButton;
    QWidget* buttonPanel;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    void zeroCount();

protected:
    void showEvent(QShowEvent* event) override;
};

// The serial number command: reads the range, shows the window modally over
// owner (the poll runs meanwhile), and on "OK" writes what changed (their
// results are not looked at). Returns the error box to show
// ("Не удалось прочитать из тестирующего устройства...") or nothing.
// show runs the window modally and gives its result (exec() when empty).
Notice runSerialRangeDialog(StandSession& session, QWidget* owner, const std::function<int(SerialRangeDialog&)>& show = {});
