#pragma once
// The record in the windows: the rows of a serial number on all stands, and
// the serial range window's warning about serials other stands recorded.
// Every query runs on a thread of its own; the window only shows the answer.
#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class QTableWidget;
class SerialRangeDialog;

class RecordFindDialog : public QDialog {
    Q_OBJECT
public:
    RecordFindDialog(QWidget* owner, const std::string& connInfo, const QString& serial);

    QLabel* stateLabel;
    QTableWidget* table;

signals:
    // The answer is in the table (or the state label says why not).
    void answered();
};

// Opens the dialog (not modal) and starts the query.
RecordFindDialog* showRecordFind(QWidget* owner, const std::string& connInfo, const QString& serial);

// Adds the warning line to the window and checks the range whenever it
// changes; the write itself is left to the operator.
QLabel* watchSerialRangeOverlap(SerialRangeDialog& dialog, const std::string& connInfo, const QString& ownStand);

// Queries started and not yet answered on the window's thread.
int recordQueriesInFlight();
