// The journal window's export: the workbook handed to the desktop, read back
// by openpyxl.
#include "SpreadsheetDeskFake.h"
#include "journal/JournalBook.h"
#include "core/journal/Journal.h"
#include "core/platform/Cp1251.h"
#include "ui/JournalWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Title given to most exports; the written workbook's file name must begin with it followed by a
// space.
const QString kTitle = QStringLiteral("Журнал стенда");

// Builds a grid of `entries` lines, each encoded with toCp1251 and ended by CRLF. Line i gets
// minute i % 60 as two digits, serial i + 1 as five zero-padded digits and value 1200 + i; for
// example, i = 2 gives "10:02:00", "24-00003" and 1202.
JournalGrid GridOf(int entries)
{
    JournalGrid grid;
    for (int i = 0; i < entries; ++i)
        grid.appendLine(toCp1251(QStringLiteral("11.12.2024;10:%1:00;24-%2;Тестирование;%3;OK;3;\r\n")
                                     .arg(i % 60, 2, 10, QChar(u'0'))
                                     .arg(i + 1, 5, 10, QChar(u'0'))
                                     .arg(1200 + i)));
    return grid;
}

}  // namespace

// Two exports of the same grid must give two different paths, both in the fake desk's folder, and
// both must read back as the grid. The folder must then hold exactly those two files, so any
// intermediate file the export writes has been removed.
TEST(JournalWindowExport, TheWorkbookGoesToTheTemporaryFolderAndIsOpened)
{
    FakeDesk desk;
    const JournalGrid grid = GridOf(3);
    ASSERT_TRUE(exportJournalToSpreadsheet(nullptr, grid, kTitle, desk.Make()));
    ASSERT_TRUE(exportJournalToSpreadsheet(nullptr, grid, kTitle, desk.Make()));
    EXPECT_TRUE(desk.reports.isEmpty()) << desk.reports.join("|").toStdString();
    ASSERT_EQ(desk.opened.size(), 2);
    EXPECT_NE(desk.opened[0], desk.opened[1]);
    for (const QString& file : desk.opened) {
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(desk.folder()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(kTitle + " "));
        ExpectJournalBook(ReadXlsx(file), grid);
    }
    EXPECT_EQ(desk.files().size(), 2);  // no scratch files left
}

// A null title falls back to the parent widget's window title, both for the first sheet's name and
// for the start of the file name.
TEST(JournalWindowExport, EmptyTitleNamesTheSheetAfterTheWindow)
{
    FakeDesk desk;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Журнал"));
    ASSERT_TRUE(exportJournalToSpreadsheet(&window, GridOf(1), QString(), desk.Make()));
    ASSERT_EQ(desk.opened.size(), 1);
    EXPECT_EQ(FirstSheet(ReadXlsx(desk.opened[0]))["name"].toString(), QStringLiteral("Журнал"));
    EXPECT_TRUE(QFileInfo(desk.opened[0]).fileName().startsWith(QStringLiteral("Журнал ")));
}

// With programFound false, the fake's open returns false. The export then returns false, but the
// file has still been handed over once, and the single report carries the "Ошибка" caption and the
// file's path.
TEST(JournalWindowExport, WithoutASpreadsheetProgramTheOperatorIsToldWhereTheWorkbookIs)
{
    FakeDesk desk;
    desk.programFound = false;
    const JournalGrid grid = GridOf(2);
    EXPECT_FALSE(exportJournalToSpreadsheet(nullptr, grid, kTitle, desk.Make()));
    ASSERT_EQ(desk.opened.size(), 1);
    ASSERT_EQ(desk.reports.size(), 1);
    const QString file = desk.opened[0];
    EXPECT_TRUE(desk.reports[0].startsWith(QStringLiteral("Ошибка\n")));
    EXPECT_TRUE(desk.reports[0].contains(file)) << desk.reports[0].toStdString();
    // The workbook is there and complete: the export is not lost.
    ExpectJournalBook(ReadXlsx(file), grid);
}

// TMPDIR points at a plain file, so the system temporary folder cannot take the workbook, and
// clearing tempDir makes the export use that folder. TMPDIR is restored, or unset if it was unset,
// before any assertion can end the test early.
TEST(JournalWindowExport, AnUnwritableTemporaryFolderIsReported)
{
    FakeDesk desk;
    desk.tmp.write("not-a-folder", "x");
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(desk.tmp.file("not-a-folder"))));
    SpreadsheetDesk d = desk.Make();
    d.tempDir.clear();  // the system's temporary folder
    const bool ok = exportJournalToSpreadsheet(nullptr, GridOf(2), kTitle, d);
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(desk.opened.isEmpty());
    ASSERT_EQ(desk.reports.size(), 1);
    EXPECT_TRUE(desk.reports[0].startsWith(QStringLiteral("Ошибка\nНе удалось записать книгу Excel")))
        << desk.reports[0].toStdString();
    EXPECT_TRUE(desk.reports[0].contains(QStringLiteral("not-a-folder")));
    // Only the blocking file remains, so nothing partial is left behind by the failed write.
    EXPECT_EQ(desk.files(), QStringList{QStringLiteral("not-a-folder")});
}

// Four entries are written through the window's own grid, and the popup action is triggered. The
// desk given by setSpreadsheetDesk must receive one workbook that matches form.grid().
TEST(JournalWindowExport, ThePopupItemExportsWhatTheWindowHolds)
{
    FakeDesk desk;
    JournalWindow form;
    form.setSpreadsheetDesk(desk.Make());
    TempDir dir;
    JournalWriter writer(dir.file("StendZorva.log"));
    for (int i = 0; i < 4; ++i)
        writeJournalEntry(form.grid(), writer,
                          makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, i)), DateTimeSeparators{},
                                           QStringLiteral("17-0000%1").arg(i), QStringLiteral("Повтор програм."),
                                           150u + i, QStringLiteral("OK"), 3u));
    form.exportAction->trigger();
    ASSERT_EQ(desk.opened.size(), 1);
    EXPECT_TRUE(desk.reports.isEmpty());
    ExpectJournalBook(ReadXlsx(desk.opened[0]), form.grid());
}
