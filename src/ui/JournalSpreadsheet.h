#pragma once
// The journal's export through the desktop: a workbook handed to the
// spreadsheet program.
#include "core/journal/JournalGrid.h"

#include <QString>
#include <QWidget>

#include <functional>

// What the export needs from the desktop. Every member may be left empty for
// the real one; tests put their own in so that no program is started and no
// message box is shown.
struct SpreadsheetDesk {
    QWidget* window = nullptr;  // parent of the error messages
    // Opens a written workbook in the spreadsheet program; false when no
    // program could be started for it.
    std::function<bool(const QString& file)> open;
    // Shows an error to the operator (caption "Ошибка").
    std::function<void(const QString& caption, const QString& text)> report;
    QString tempDir;  // where the workbooks go; empty: QDir::tempPath()
};

// The journal window's "Экспорт в Microsoft Excel": the whole grid as a new
// workbook in the temporary folder, opened in the desktop's spreadsheet
// program, where the operator saves or prints it. The sheet is named after
// the title, or after the window's caption when the title is empty. False
// when the workbook could not be written or opened (the operator has been
// told, with the file's name).
bool exportJournalToSpreadsheet(QWidget* window, const JournalGrid& grid, const QString& title,
                                const SpreadsheetDesk& desk = {});
