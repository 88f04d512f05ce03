/*
 * Shows the plant record in the windows without blocking them: a dialog that lists one serial's
 * rows from every stand, and a red line in the serial range form naming other stands that already
 * recorded serials from the typed range. Each query goes through offThread. It opens its own
 * PgConnection on a worker thread, bounds the connect and every statement, and runs the query. The
 * answer comes back to the window's thread and is dropped if the receiving widget is gone by then.
 */
#include "ui/RecordViews.h"

#include "record/PgConnection.h"
#include "record/RecordQueries.h"
#include "ui/OffThread.h"
#include "ui/SerialRangeDialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// A missing rows value means the query got no answer (no connection, or findSerialInRecord gave
// none), and error says why; rows present but empty means the serial is not in the record.
struct FindAnswer {
    std::optional<std::vector<RecordRow>> rows;
    std::string error;
};

}  // namespace

RecordFindDialog::RecordFindDialog(QWidget* owner, const std::string& connInfo, const QString& serial)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("recordFindDialog"));
    setWindowTitle(QStringLiteral("Номер %1 на всех стендах").arg(serial));
    // The dialog deletes itself when closed, so the pointer showRecordFind returns is not owned by
    // the caller; if it closes before the answer, offThread's guard drops the answer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    stateLabel = new QLabel(QStringLiteral("Поиск в базе..."), this);
    stateLabel->setObjectName(QStringLiteral("recordFindState"));
    // Six columns, matching the six cells filled per row below.
    table = new QTableWidget(0, 6, this);
    table->setObjectName(QStringLiteral("recordFindTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Стенд"), QStringLiteral("Дата"), QStringLiteral("Время"),
                                      QStringLiteral("Действие"), QStringLiteral("Ток, мкА"),
                                      QStringLiteral("Результат")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(stateLabel);
    layout->addWidget(table, 1);
    resize(760, 320);

    offThread<FindAnswer>(
        this,
        [connInfo, serial](PgConnection& db) {
            FindAnswer a;
            // On a failed connect or timeout setup, rows stays empty, so the answer shows as no
            // connection with the database's error.
            if (!db.connect(connInfo, 5000) || !db.setStatementTimeout(15000)) {
                a.error = db.error();
                return a;
            }
            a.rows = findSerialInRecord(db, serial, &a.error);
            return a;
        },
        [this](const FindAnswer& a) {
            if (!a.rows) {
                stateLabel->setText(QStringLiteral("База: нет связи (%1)").arg(QString::fromStdString(a.error)));
            } else {
                // The row count is set first so that setItem can fill rows 0..size-1.
                table->setRowCount(static_cast<int>(a.rows->size()));
                int i = 0;
                for (const RecordRow& r : *a.rows) {
                    // A line the database refused shows as it stands in its journal.
                    const QString cells[] = {r.stand, r.date, r.time, r.action, r.current,
                                             r.refused ? QStringLiteral("не принята базой: %1").arg(r.raw) : r.result};
                    for (int c = 0; c < 6; ++c)
                        table->setItem(i, c, new QTableWidgetItem(cells[c]));
                    ++i;
                }
                table->resizeColumnsToContents();
                stateLabel->setText(a.rows->empty() ? QStringLiteral("Номер не найден")
                                                    : QStringLiteral("Записей: %1").arg(a.rows->size()));
            }
            // Emitted for both outcomes, so a waiter learns that the query has finished even when
            // it failed.
            emit answered();
        });
}

RecordFindDialog* showRecordFind(QWidget* owner, const std::string& connInfo, const QString& serial)
{
    auto* dialog = new RecordFindDialog(owner, connInfo, serial);
    dialog->show();
    return dialog;
}

// The label is a child of rangePanel, so it goes away with the dialog. At y 228 it sits below the
// count row (196) and inside the panel, which is 280 high.
QLabel* watchSerialRangeOverlap(SerialRangeDialog& dialog, const std::string& connInfo, const QString& ownStand)
{
    auto* warning = new QLabel(dialog.rangePanel);
    warning->setObjectName(QStringLiteral("rangeOverlapWarning"));
    warning->setGeometry(40, 228, 470, 48);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("QLabel { color: #C00000; }"));
    warning->hide();
    // Each check takes the next number, and an answer is shown only if its number is still the
    // latest. Example: two quick edits start checks 1 and 2; if answer 1 arrives after answer 2,
    // generation is 2, mine is 1, and answer 1 is dropped.
    auto generation = std::make_shared<int>(0);
    auto check = [&dialog, warning, connInfo, ownStand, generation] {
        const SerialRangeTexts t = dialog.texts();
        bool ok[4] = {};
        const int values[4] = {t.curYear.toInt(&ok[0]), t.curNum.toInt(&ok[1]), t.lastYear.toInt(&ok[2]),
                               t.lastNum.toInt(&ok[3])};
        // A field that is not a number starts no query and only hides the warning.
        if (!(ok[0] && ok[1] && ok[2] && ok[3])) {
            warning->hide();
            return;
        }
        const int mine = ++*generation;
        using Answer = std::optional<std::vector<RecordOverlap>>;
        // The warning is the receiver, so the answer is dropped once the form and its label are
        // destroyed.
        offThread<Answer>(
            warning,
            [connInfo, ownStand, values](PgConnection& db) -> Answer {
                // A failed connection gives no answer, which hides the warning rather than
                // reporting the database.
                if (!db.connect(connInfo, 5000) || !db.setStatementTimeout(15000))
                    return std::nullopt;
                return serialRangeOverlaps(db, ownStand, values[0], values[1], values[2], values[3]);
            },
            [warning, generation, mine](const Answer& a) {
                if (mine != *generation)
                    return;  // the range changed since
                if (!a || a->empty()) {
                    warning->hide();
                    return;
                }
                QStringList stands;
                for (const RecordOverlap& o : *a)
                    stands << QStringLiteral("%1 (%2: %3..%4)").arg(o.stand).arg(o.rows).arg(o.first, o.last);
                warning->setText(QStringLiteral("Внимание: номера из этого диапазона уже записаны другими стендами: %1")
                                     .arg(stands.join(QStringLiteral(", "))));
                warning->show();
            });
    };
    // The warning is the connection context, so these connections end when the label does and
    // check never runs on a destroyed form.
    for (QLineEdit* edit : {dialog.startYearEdit, dialog.startNumberEdit, dialog.lastYearEdit, dialog.lastNumberEdit})
        QObject::connect(edit, &QLineEdit::textChanged, warning, check);
    // One check straight away covers the range the form was opened with.
    check();
    return warning;
}

// The counter is shared by every offThread call and falls when an answer reaches the window's
// thread, even one whose receiver is gone.
int recordQueriesInFlight()
{
    return offThreadInFlight;
}
