#pragma once
// The journal window: the grid of journal rows (a model over JournalGrid
// and a table view, so a journal of years scrolls as fast as a short one),
// its popup menu, the search bar, the load's progress, the export, and the
// painting of its cells.
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/journal/JournalSearch.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IniFile;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QPainter;
class QTableView;

// Colours the cells start their shading from.
inline const QColor kJournalFixedColour{0xEF, 0xEF, 0xEF};
inline const QColor kJournalSelectedColour{0x00, 0x00, 0xFF};
inline const QColor kJournalCellColour{0xFF, 0xFF, 0xFF};
inline const QColor kJournalGridLineColour{0x80, 0x80, 0x80};
inline const QColor kJournalBackground{0xC0, 0xC0, 0xC0};
inline constexpr int kJournalRowHeight = 22;  // a cell, without its grid line

// Paints one cell (its rectangle without the grid line): fixed cells bold
// black on shading from EFEFEF, the selected row white on shading from
// 0000FF, other cells black on shading from FFFFFF; the text centred, or
// from the left edge and cut when wider than the cell.
void DrawJournalCell(QPainter& painter, const QRect& cell, const QString& text, bool fixed,
                     bool selected, const QFont& gridFont);

// Cell widths of columns 0 to 7 for a grid client width: column 0 gets
// numberWidth, columns 1 to 7 share the rest 15,15,15,15,15,15,10 % (the
// product first, then the division, truncated; never below 0). When the
// action column's share is below actionWidth it gets actionWidth (at most the
// rest) and the other six share what is left in the same proportions.
std::array<int, JournalGrid::kColumns> JournalColumnWidths(int clientWidth, int numberWidth, int actionWidth = 0);

// Width of the number column: the text "00990" in the grid's font, or more
// when the bottom row's number in bold would not fit.
int JournalNumberColumnWidth(const QFont& gridFont, int lastRow);
// Width the action column needs to show its longest text whole.
int JournalActionColumnWidth(const QFont& gridFont);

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
bool ExportJournalToSpreadsheet(QWidget* window, const JournalGrid& grid, const QString& title,
                                const SpreadsheetDesk& desk = {});

// Data rows of the grid as model rows, columns 1..7 as model columns 0..6;
// the header row and the number column are the header views' sections.
// With the filter on, only the rows that hold the searched text are model
// rows; their numbers stay those of the journal.
class JournalModel : public QAbstractTableModel, public JournalGridListener {
    Q_OBJECT
public:
    explicit JournalModel(JournalGrid& grid, QObject* parent = nullptr);
    ~JournalModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The searched text; the matches follow the grid as it grows.
    void SetSearch(const QString& text);
    const QString& Search() const { return search_; }
    const std::vector<int>& Matches() const { return matches_; }  // grid rows, in order
    void SetFilter(bool on);
    bool Filtered() const { return filtered_; }

    int GridRow(int modelRow) const;  // 0 when none
    int ModelRow(int gridRow) const;  // -1 when the row is not shown

signals:
    void MatchesChanged();

private:
    void GridAboutToReset() override;
    void GridReset() override;
    void RowsAboutToBeAdded(int first, int last) override;
    void RowsAdded(int first, int last) override;
    void RowChanged(int row) override;
    void Recount();

    JournalGrid& grid_;
    QString search_;
    std::unique_ptr<JournalMatcher> matcher_;
    std::vector<int> matches_;
    bool filtered_ = false;
};

class JournalCellDelegate : public QStyledItemDelegate {
public:
    JournalCellDelegate(const QFont& gridFont, QObject* parent)
        : QStyledItemDelegate(parent)
        , gridFont_(gridFont)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QFont gridFont_;
};

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window of its own (so it gets its own taskbar entry); the
    // owner, when given, destroys it with itself, as the main window does.
    explicit JournalWindow(QWidget* owner = nullptr);
    ~JournalWindow() override;

    JournalGrid& Grid() { return grid_; }
    const JournalGrid& Grid() const { return grid_; }
    JournalModel* Model() const { return model_; }

    // The label printing of the main window, called with the "Номер" text.
    void SetPrintLabel(std::function<void(const QString&)> printLabel);
    // Replaces the file dialog (tests); returns the chosen path, "" on Cancel.
    void SetOpenDialog(std::function<QString(QWidget*)> chooseFile);
    // Replaces the desktop the export hands its workbook to (tests).
    void SetSpreadsheetDesk(const SpreadsheetDesk& desk);

    void fitColumns();
    void openJournalFile();
    void printSelectedLabel();
    void exportToSpreadsheet();

    // openJournalFile without the dialog: false (grid unchanged) when the file
    // cannot be opened. A small file is read at once; a larger one on a
    // thread of its own, its rows showing as they come, with a progress bar
    // and "Отменить" (LoadFinished follows).
    bool OpenLogFile(const QString& path);
    bool IsLoading() const;
    void CancelLoad();

    // The search bar (Ctrl+F, "Найти..."): next/previous match from the
    // selected row on, wrapping; false when nothing matches.
    void ShowSearch();
    void SetSearchText(const QString& text);
    bool FindNext();
    bool FindPrevious();
    void SetFilter(bool on);
    QString SearchStatus() const;  // the count shown beside the search field

    // "Найти номер на всех стендах...": shown once a record is configured.
    void SetRecordConnection(const std::string& connInfo);
    // Where the statistics read the shift starts; the defaults without one.
    void setSettingsFile(IniFile* settings) { settingsFile_ = settings; }
    // The rows of serial on all stands, in a window of their own.
    class RecordFindDialog* FindOnAllStands(const QString& serial);
    // "Статистика": over these rows, and the record when one is configured.
    class StatisticsWindow* OpenStatistics();

    int SelectedRow() const;     // grid row of the selection, 0 when none
    void SelectRow(int row);     // grid row >= 1
    int ColumnWidth(int column) const;  // cell width of grid column 0..7
    const QFont& GridFont() const { return gridFont_; }

    QTableView* table = nullptr;
    QMenu* popupMenu = nullptr;
    QAction* openFileAction = nullptr;
    QAction* findAction = nullptr;
    QAction* recordFindAction = nullptr;  // in the popup only with a record configured
    std::string recordConnInfo_;
    IniFile* settingsFile_ = nullptr;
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
    void LoadFinished(bool complete);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Find(bool forward);
    void UpdateSearchStatus();
    void LoadDone(bool complete, const QString& error);

    JournalGrid grid_;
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
