#pragma once
// The journal window: the grid of journal rows (a model over JournalGrid
// and a table view, so a journal of years scrolls as fast as a short one),
// its popup menu, the search bar and the load's progress. Its cells are
// painted by JournalCellPainter, its rows modelled by JournalModel, its
// export handed to the desktop by JournalSpreadsheet.
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "ui/JournalCellPainter.h"
#include "ui/JournalModel.h"
#include "ui/JournalSpreadsheet.h"

#include <QFont>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class IniFile;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;

// Cell widths of columns 0 to 7 for a grid client width: column 0 gets
// numberWidth, columns 1 to 7 share the rest 15,15,15,15,15,15,10 % (the
// product first, then the division, truncated; never below 0). When the
// action column's share is below actionWidth it gets actionWidth (at most the
// rest) and the other six share what is left in the same proportions.
std::array<int, JournalGrid::kColumns> journalColumnWidths(int clientWidth, int numberWidth, int actionWidth = 0);

// Width of the number column: the text "00990" in the grid's font, or more
// when the bottom row's number in bold would not fit.
int journalNumberColumnWidth(const QFont& gridFont, int lastRow);
// Width the action column needs to show its longest text whole.
int journalActionColumnWidth(const QFont& gridFont);

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window of its own (so it gets its own taskbar entry); the
    // owner, when given, destroys it with itself, as the main window does.
    // It shows rows of its own: a viewer of journal files.
    explicit JournalWindow(QWidget* owner = nullptr);
    // It shows and observes rows kept elsewhere (the stand session's), which
    // must outlive it; a file opened here is loaded into them.
    explicit JournalWindow(JournalGrid& rows, QWidget* owner = nullptr);
    ~JournalWindow() override;

    JournalGrid& grid() { return grid_; }
    const JournalGrid& grid() const { return grid_; }
    JournalModel* model() const { return model_; }

    // The label printing of the main window, called with the "Номер" text.
    void setPrintLabel(std::function<void(const QString&)> printLabel);
    // Replaces the file dialog (tests); returns the chosen path, "" on Cancel.
    void setOpenDialog(std::function<QString(QWidget*)> chooseFile);
    // Replaces the desktop the export hands its workbook to (tests).
    void setSpreadsheetDesk(const SpreadsheetDesk& desk);

    void fitColumns();
    void openJournalFile();
    void printSelectedLabel();
    void exportToSpreadsheet();

    // openJournalFile without the dialog: false (grid unchanged) when the file
    // cannot be opened. A small file is read at once; a larger one on a
    // thread of its own, its rows showing as they come, with a progress bar
    // and "Отменить" (LoadFinished follows).
    bool openLogFile(const QString& path);
    bool isLoading() const;
    void cancelLoad();

    // The search bar (Ctrl+F, "Найти..."): next/previous match from the
    // selected row on, wrapping; false when nothing matches.
    void showSearch();
    void setSearchText(const QString& text);
    bool findNext();
    bool findPrevious();
    void setFilter(bool on);
    QString searchStatus() const;  // the count shown beside the search field

    // "Найти номер на всех стендах...": shown once a record is configured.
    void setRecordConnection(const std::string& connInfo);
    // Where the statistics read the shift starts; the defaults without one.
    void setSettingsFile(IniFile* settings) { settingsFile = settings; }
    // This stand's tests file, for the statistics' failures and stage times.
    void setTestsPath(const std::string& path) { testsPath = path; }
    // The rows of serial on all stands, in a window of their own.
    class RecordFindDialog* findOnAllStands(const QString& serial);
    // "Статистика": over these rows, and the record when one is configured.
    class StatisticsWindow* openStatistics();

    int selectedRow() const;     // grid row of the selection, 0 when none
    void selectRow(int row);     // grid row >= 1
    int columnWidth(int column) const;  // cell width of grid column 0..7
    const QFont& gridFont() const { return gridFont_; }

    QTableView* table = nullptr;
    QMenu* popupMenu = nullptr;
    QAction* openFileAction = nullptr;
    QAction* findAction = nullptr;
    QAction* recordFindAction = nullptr;  // in the popup only with a record configured
    std::string recordConnInfo;
    IniFile* settingsFile = nullptr;
    std::string testsPath;
    QAction* printLabelAction = nullptr;
    QAction* exportAction = nullptr;

    // The load's bar and the search bar, for the tests to look at.
    QWidget* loadBar = nullptr;
    QProgressBar* loadProgress = nullptr;
    QPushButton* loadCancel = nullptr;
    QWidget* searchBar = nullptr;
    QLineEdit* searchEdit = nullptr;
    QLabel* searchCount = nullptr;
    QCheckBox* searchFilter = nullptr;

signals:
    void loadFinished(bool complete);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    JournalWindow(JournalGrid* rows, QWidget* owner);
    bool find(bool forward);
    void updateSearchStatus();
    void loadDone(bool complete, const QString& error);

    std::unique_ptr<JournalGrid> ownRows_;  // none when the rows are kept elsewhere
    JournalGrid& grid_;
    QFont gridFont_;  // Tahoma 11 px, or the system's sans-serif
    JournalModel* model_ = nullptr;
    JournalLoad* load_ = nullptr;
    QLabel* loadText_ = nullptr;
    QWidget* corner_ = nullptr;  // the cell "№" above the number column
    std::function<void(const QString&)> printLabel_;
    std::function<QString(QWidget*)> chooseFile_;
    SpreadsheetDesk desk_;
    int numberWidth_ = 0;
    int actionWidth_ = 0;
};
