/*
 * Writes the journal grid to a new workbook in a temporary folder and hands it to the desktop's
 * spreadsheet program, telling the operator of each failure. The steps run in order: create the
 * file, fill it, open it. A failed fill removes the file, while a failed open keeps it and names
 * it in the message. SpreadsheetDesk's members, when set, replace the parent window, the folder,
 * the opener and the reporter; empty ones fall back to the window argument, QDir::tempPath(),
 * xdg-mime with QDesktopServices, and a message box.
 */
#include "ui/JournalSpreadsheet.h"

#include "core/journal/JournalExport.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace {

const QString kXlsxMime = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

// xdg-open says yes as soon as it has started, whether or not anything can
// open the file; so ask the desktop first whether it has a program for
// workbooks at all.
bool openInSpreadsheetProgram(const QString& file)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), kXlsxMime});
    // It gives up only when xdg-mime ran, exited normally with code 0 and printed no default
    // program. If xdg-mime cannot start, times out or fails, opening is still tried.
    if (query.waitForStarted(3000) && query.waitForFinished(5000) && query.exitStatus() == QProcess::NormalExit &&
        query.exitCode() == 0 && query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        return true;
    // Tried only when QDesktopServices refuses the URL; startDetached succeeds once xdg-open has
    // started.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {file});
}

}  // namespace

bool exportJournalToSpreadsheet(QWidget* window, const JournalGrid& grid, const QString& title,
                                const SpreadsheetDesk& desk)
{
    const auto report = [&](const QString& text) {
        const QString caption = QStringLiteral("Ошибка");
        if (desk.report)
            desk.report(caption, text);
        else
            QMessageBox::critical(desk.window ? desk.window : window, caption, text);
    };
    // With an empty title and no window the name stays empty, and the sheet then falls back to
    // kJournalSheetName.
    const QString name = title.isEmpty() && window ? window->windowTitle() : title;
    const QString folder = desk.tempDir.isEmpty() ? QDir::tempPath() : desk.tempDir;
    QString why;
    const QString file = createWorkbookFile(folder, name, QDateTime::currentDateTime(), &why);
    if (file.isEmpty()) {
        report(QStringLiteral("Не удалось записать книгу Excel в папку временных файлов\n%1\n(%2)")
                   .arg(QDir::toNativeSeparators(folder), why));
        return false;
    }
    bool written;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        written = exportJournal(grid, file, &why, {}, name.isEmpty() ? kJournalSheetName : name);
        QApplication::restoreOverrideCursor();
    }
    if (!written) {
        // A half-written workbook is not left behind in the folder; a workbook that could not be
        // opened is kept instead.
        QFile::remove(file);
        report(why);
        return false;
    }
    const auto open = desk.open ? desk.open : openInSpreadsheetProgram;
    if (!open(file)) {
        report(QStringLiteral("Не удалось открыть книгу Excel: не найдена программа для таблиц.\n"
                              "Журнал сохранён в файле\n%1")
                   .arg(QDir::toNativeSeparators(file)));
        return false;
    }
    return true;
}
