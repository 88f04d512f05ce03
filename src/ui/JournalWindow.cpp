/*
 * Builds the journal window: a QTableView over a JournalModel of the grid, whose fixed header
 * views stand for the header row and the number column, plus a search bar, a load bar and a popup
 * menu. Selection is handled in grid rows; selectRow and selectedRow translate through the model,
 * so the filter hides rows without renumbering them. fitColumns recomputes every width from the
 * table's client width after resizes, model resets, a number column that must widen, and filter
 * changes. Files up to kLoadAtOnceBytes load at once; larger ones go through JournalLoad, whose
 * progress and finished signals drive the load bar and loadDone.
 */
#include "ui/JournalWindow.h"
#include "ui/StatisticsWindow.h"
#include "core/store/Settings.h"

#include "core/journal/JournalExport.h"
#include "ui/RecordViews.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Example: clientWidth 600, numberWidth 40 leaves rest 560; columns 1..6 get 15*560/100 = 84 and
// column 7 gets 56. With actionWidth 100, column 4 gets 100, left is 460, and the others get
// 15*460/85 = 81 and 10*460/85 = 54. Truncation can leave a few pixels unused.
std::array<int, JournalGrid::kColumns> journalColumnWidths(int clientWidth, int numberWidth, int actionWidth)
{
    // Index 0 is unused because column 0 takes numberWidth; index 4 is the action column.
    static constexpr int kShares[JournalGrid::kColumns] = {0, 15, 15, 15, 15, 15, 15, 10};
    constexpr int kAction = 4;
    std::array<int, JournalGrid::kColumns> widths{};
    widths[0] = numberWidth;
    const int rest = clientWidth - numberWidth;
    for (int c = 1; c < JournalGrid::kColumns; ++c)
        widths[c] = std::max(0, kShares[c] * rest / 100);
    // With actionWidth 0 (the default) the share always suffices. A rest of 0 or less makes every
    // share clamp to 0, and there is nothing to redistribute.
    if (widths[kAction] >= actionWidth || rest <= 0)
        return widths;
    // "Программирование" whole: the other columns give way in their proportions.
    widths[kAction] = std::min(actionWidth, rest);
    const int left = rest - widths[kAction];
    const int otherShares = 100 - kShares[kAction];
    for (int c = 1; c < JournalGrid::kColumns; ++c)
        if (c != kAction)
            widths[c] = std::max(0, kShares[c] * left / otherShares);
    return widths;
}

int journalNumberColumnWidth(const QFont& gridFont, int lastRow)
{
    const int width = QFontMetrics(gridFont).horizontalAdvance(QStringLiteral("00990"));
    // A long journal's row numbers would otherwise show cut, as a wrong number.
    QFont bold = gridFont;
    bold.setBold(true);
    // Callers pass rowCount() - 1, the bottom data row, since grid row 0 is the header row. The +2
    // leaves a pixel on each side of the bold number.
    const int needed = QFontMetrics(bold).horizontalAdvance(QString::number(lastRow)) + 2;
    return std::max(width, needed);
}

int journalActionColumnWidth(const QFont& gridFont)
{
    const QFontMetrics metrics(gridFont);
    int widest = 0;
    for (const QString& text : {QStringLiteral("Программирование"), QStringLiteral("Повтор програм."),
                                QStringLiteral("Тестирование")})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest + 4;  // a little air on either side of the centred text
}

namespace {

// Files up to this size are read at once: a thread and a progress bar for a
// few milliseconds of reading would only flicker.
constexpr qint64 kLoadAtOnceBytes = 1 << 20;

}  // namespace

JournalWindow::JournalWindow(QWidget* owner)
    : JournalWindow(nullptr, owner)
{
}

JournalWindow::JournalWindow(JournalGrid& rows, QWidget* owner)
    : JournalWindow(&rows, owner)
{
}

// ownRows_ is declared before grid_, so it is built first and *ownRows_ is valid when grid_ binds
// to it.
JournalWindow::JournalWindow(JournalGrid* rows, QWidget* owner)
    : QWidget(nullptr,
              // No close, minimise or maximise box: the main window's menu alone
              // shows and hides it. A normal window type (not Qt::Tool) keeps
              // its own taskbar entry on X11 desktops.
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ownRows_(rows ? nullptr : std::make_unique<JournalGrid>())
    , grid_(rows ? *rows : *ownRows_)
{
    // The name is the section of the window's placement in the settings.
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Журнал"));
    QFont gridFont(QStringLiteral("Tahoma"));
    gridFont.setStyleHint(QFont::SansSerif);
    gridFont.setPixelSize(11);
    setFont(gridFont);
    // Kept for the width helpers and for painting the corner cell, which use the font directly
    // rather than the widget's.
    gridFont_ = gridFont;

    model_ = new JournalModel(grid_, this);

    table = new QTableView(this);
    table->setObjectName(QStringLiteral("table"));
    table->setFont(gridFont);
    table->setHorizontalHeader(new JournalFixedHeader(Qt::Horizontal, gridFont, table));
    table->setVerticalHeader(new JournalFixedHeader(Qt::Vertical, gridFont, table));
    table->setModel(model_);
    table->setItemDelegate(new JournalCellDelegate(gridFont, table));
    table->setStyleSheet(QStringLiteral("QTableView { background-color: #C0C0C0; gridline-color: #808080; }"));
    table->setShowGrid(true);
    table->setGridStyle(Qt::SolidLine);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No horizontal scrolling: fitColumns always sizes the columns to fit the client width.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);

    QHeaderView* top = table->horizontalHeader();
    top->setMinimumSectionSize(1);
    top->setSectionResizeMode(QHeaderView::Fixed);
    top->setSectionsMovable(false);
    top->setSectionsClickable(false);
    top->setHighlightSections(false);
    // Every row and header is one pixel taller than kJournalRowHeight for its grid line, matching
    // the +1 that fitColumns adds to widths.
    top->setFixedHeight(kJournalRowHeight + 1);
    QHeaderView* side = table->verticalHeader();
    side->setMinimumSectionSize(1);
    side->setDefaultSectionSize(kJournalRowHeight + 1);
    side->setSectionResizeMode(QHeaderView::Fixed);
    side->setSectionsMovable(false);
    side->setSectionsClickable(false);
    side->setHighlightSections(false);

    // The corner cell "№" is drawn like the other fixed cells.
    corner_ = table->findChild<QAbstractButton*>();
    if (corner_)
        corner_->installEventFilter(this);
    // Widths follow the grid's client width, which also changes when the
    // vertical scroll bar comes or goes.
    table->installEventFilter(this);
    // The viewport's own resize is what arrives when the vertical scroll bar appears or
    // disappears.
    table->viewport()->installEventFilter(this);

    // The search bar: hidden until Ctrl+F or "Найти...".
    searchBar = new QWidget(this);
    searchBar->setObjectName(QStringLiteral("searchBar"));
    auto* searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(2, 2, 2, 2);
    searchRow->addWidget(new QLabel(QStringLiteral("Найти:"), searchBar));
    searchEdit = new QLineEdit(searchBar);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("номер платы или любой текст"));
    searchEdit->setClearButtonEnabled(true);
    // Return, Enter and Escape in the field are handled by eventFilter.
    searchEdit->installEventFilter(this);
    searchRow->addWidget(searchEdit, 1);
    auto* previous = new QToolButton(searchBar);
    previous->setText(QStringLiteral("▲"));
    previous->setToolTip(QStringLiteral("Предыдущее (Shift+F3)"));
    auto* next = new QToolButton(searchBar);
    next->setText(QStringLiteral("▼"));
    next->setToolTip(QStringLiteral("Следующее (F3)"));
    searchRow->addWidget(previous);
    searchRow->addWidget(next);
    searchCount = new QLabel(searchBar);
    searchCount->setObjectName(QStringLiteral("searchCount"));
    searchRow->addWidget(searchCount);
    searchFilter = new QCheckBox(QStringLiteral("Только найденные"), searchBar);
    searchFilter->setObjectName(QStringLiteral("searchFilter"));
    searchRow->addWidget(searchFilter);
    auto* closeSearch = new QToolButton(searchBar);
    closeSearch->setText(QStringLiteral("✕"));
    closeSearch->setToolTip(QStringLiteral("Закрыть поиск (Esc)"));
    searchRow->addWidget(closeSearch);
    searchBar->hide();
    connect(searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->setSearch(text);
        if (!model_->filtered() && !model_->matches().empty()) {
            // The first match from the selected row on, as the operator types.
            const int from = selectedRow();
            const auto& m = model_->matches();
            // max(1, from) starts from row 1 when nothing is selected. lower_bound keeps a
            // selected row that itself matches: with matches {3, 8, 15}, selection 8 stays 8,
            // selection 9 moves to 15, and selection 16 wraps to 3.
            const auto it = std::lower_bound(m.begin(), m.end(), std::max(1, from));
            selectRow(it != m.end() ? *it : m.front());
        }
        updateSearchStatus();
    });
    connect(next, &QToolButton::clicked, this, [this] { findNext(); });
    connect(previous, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(searchFilter, &QCheckBox::toggled, this, &JournalWindow::setFilter);
    connect(closeSearch, &QToolButton::clicked, this, [this] {
        // Unchecking the box first calls setFilter(false) through toggled, so all rows are shown
        // again once the bar is hidden.
        searchFilter->setChecked(false);
        searchBar->hide();
        table->setFocus();
    });
    // Matches change as the grid grows, not only as the text changes, so the count is refreshed
    // from the model's signal.
    connect(model_, &JournalModel::matchesChanged, this, &JournalWindow::updateSearchStatus);

    // The load's bar: shown while a large file is read.
    loadBar = new QWidget(this);
    loadBar->setObjectName(QStringLiteral("loadBar"));
    auto* loadRow = new QHBoxLayout(loadBar);
    loadRow->setContentsMargins(2, 2, 2, 2);
    loadText_ = new QLabel(QStringLiteral("Загрузка журнала..."), loadBar);
    loadRow->addWidget(loadText_);
    loadProgress = new QProgressBar(loadBar);
    loadProgress->setRange(0, 1000);
    loadRow->addWidget(loadProgress, 1);
    loadCancel = new QPushButton(QStringLiteral("Отменить"), loadBar);
    loadRow->addWidget(loadCancel);
    loadBar->hide();
    load_ = new JournalLoad(this);
    connect(loadCancel, &QPushButton::clicked, this, &JournalWindow::cancelLoad);
    connect(load_, &JournalLoad::progress, this, [this](qint64 done, qint64 total) {
        // The bar runs from 0 to 1000. For example, 250 of 1000 bytes gives 250; an unknown total
        // of 0 shows the bar full.
        loadProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    });
    connect(load_, &JournalLoad::finished, this, &JournalWindow::loadDone);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(searchBar);
    layout->addWidget(table, 1);
    layout->addWidget(loadBar);

    popupMenu = new QMenu(this);
    openFileAction = popupMenu->addAction(QStringLiteral("Открыть файл журнала..."));
    openFileAction->setObjectName(QStringLiteral("openFileAction"));
    findAction = popupMenu->addAction(QStringLiteral("Найти..."));
    findAction->setObjectName(QStringLiteral("findAction"));
    findAction->setShortcut(QKeySequence::Find);
    findAction->setShortcutContext(Qt::WindowShortcut);
    // Added to the window too, so that the WindowShortcut context makes Ctrl+F work anywhere in
    // the window and not only while the popup is open.
    addAction(findAction);  // Ctrl+F works without the popup
    popupMenu->addSeparator();
    printLabelAction = popupMenu->addAction(QStringLiteral("Напечатать этикетку"));
    printLabelAction->setObjectName(QStringLiteral("printLabelAction"));
    popupMenu->addAction(QStringLiteral("Статистика"), this, [this] { openStatistics(); });
    popupMenu->addSeparator();
    exportAction = popupMenu->addAction(QStringLiteral("Экспорт в Microsoft Excel"));
    exportAction->setObjectName(QStringLiteral("exportAction"));
    connect(openFileAction, &QAction::triggered, this, &JournalWindow::openJournalFile);
    connect(findAction, &QAction::triggered, this, &JournalWindow::showSearch);
    connect(printLabelAction, &QAction::triggered, this, &JournalWindow::printSelectedLabel);
    connect(exportAction, &QAction::triggered, this, &JournalWindow::exportToSpreadsheet);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        popupMenu->popup(table->viewport()->mapToGlobal(pos));
    });
    // F3 and Shift+F3 exist only as window actions, without menu entries.
    auto* findNextAction = new QAction(this);
    findNextAction->setShortcut(QKeySequence::FindNext);
    connect(findNextAction, &QAction::triggered, this, [this] { findNext(); });
    auto* findPreviousAction = new QAction(this);
    findPreviousAction->setShortcut(QKeySequence::FindPrevious);
    connect(findPreviousAction, &QAction::triggered, this, [this] { findPrevious(); });
    addAction(findNextAction);
    addAction(findPreviousAction);

    // The grid always has a current row, row 1 after a start or a load.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        selectRow(1);
        fitColumns();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        // Rows arrive in batches during a load; the columns are refitted only when the bottom
        // row's number needs a different width. With the filter on, row 1 may not be shown, so no
        // row is forced.
        if (journalNumberColumnWidth(gridFont_, grid_.rowCount() - 1) != numberWidth_)
            fitColumns();
        if (!table->currentIndex().isValid() && !model_->filtered())
            selectRow(1);
    });

    actionWidth_ = journalActionColumnWidth(gridFont_);
    resize(573, 194);
    selectRow(1);
    fitColumns();

    // The window has no Qt parent, so nothing else would delete it along with the owner.
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { delete this; });
}

// table and corner_ are nulled before the view goes, so the eventFilter and fitColumns calls that
// may arrive during destruction return early.
JournalWindow::~JournalWindow()
{
    // The loader's thread stops first, then the view and the model go while
    // the grid they read still exists.
    delete load_;
    load_ = nullptr;
    QTableView* view = table;
    table = nullptr;
    corner_ = nullptr;
    delete view;
    delete model_;
    model_ = nullptr;
}

void JournalWindow::setPrintLabel(std::function<void(const QString&)> printLabel)
{
    printLabel_ = std::move(printLabel);
}

void JournalWindow::setOpenDialog(std::function<QString(QWidget*)> chooseFile)
{
    chooseFile_ = std::move(chooseFile);
}

void JournalWindow::setSpreadsheetDesk(const SpreadsheetDesk& desk)
{
    desk_ = desk;
}

void JournalWindow::fitColumns()
{
    if (!table)
        return;
    QHeaderView* side = table->verticalHeader();
    // The grid's client width: the number column and the data area, without
    // frame and scroll bar.
    QScrollBar* bar = table->verticalScrollBar();
    // The scroll bar's size hint is subtracted only while it is shown; isVisibleTo also holds
    // before the window is first shown.
    const int client = table->contentsRect().width() -
                       (bar->isVisibleTo(table) ? bar->sizeHint().width() : 0);
    numberWidth_ = journalNumberColumnWidth(gridFont_, grid_.rowCount() - 1);
    // The cells share what their grid lines leave: each column's line comes
    // after its cell, so "Стенд" would otherwise end under the scroll bar.
    const auto widths = journalColumnWidths(client - JournalGrid::kColumns, numberWidth_, actionWidth_);
    side->setFixedWidth(widths[0] + 1);
    QHeaderView* top = table->horizontalHeader();
    for (int c = 1; c < JournalGrid::kColumns; ++c)
        top->resizeSection(c - 1, widths[c] + 1);
}

int JournalWindow::columnWidth(int column) const
{
    if (column == 0)
        return table->verticalHeader()->width() - 1;
    // Undoes fitColumns' +1, so the result is the cell width from journalColumnWidths.
    return table->horizontalHeader()->sectionSize(column - 1) - 1;
}

int JournalWindow::selectedRow() const
{
    const QModelIndex current = table->currentIndex();
    return current.isValid() ? model_->gridRow(current.row()) : 0;
}

void JournalWindow::selectRow(int row)
{
    // A row hidden by the filter or outside the grid leaves the selection as it was.
    const int modelRow = model_->modelRowOf(row);
    if (modelRow < 0)
        return;
    // Both calls are needed: the current index is what selectedRow and find read, and the
    // selection is what is highlighted.
    table->setCurrentIndex(model_->index(modelRow, 0));
    table->selectRow(modelRow);
}

bool JournalWindow::openLogFile(const QString& path)
{
    // Any running load is cancelled before new rows go into the same grid.
    if (load_->isRunning())
        load_->cancel();
    const QFileInfo info(path);
    if (info.isFile() && info.size() <= kLoadAtOnceBytes) {
        // The path is converted with QFile::encodeName, which gives the local file-system encoding
        // loadJournalFile expects as a std::string.
        if (!loadJournalFile(QFile::encodeName(path).toStdString(), grid_))
            return false;
        table->scrollToTop();
        return true;
    }
    QString error;
    // A path that is not a regular file also comes here, and load_->start's false is returned.
    if (!load_->start(path, grid_, &error))
        return false;
    loadText_->setText(QStringLiteral("Загрузка %1").arg(info.fileName()));
    loadProgress->setValue(0);
    loadBar->show();
    table->scrollToTop();
    return true;
}

bool JournalWindow::isLoading() const
{
    // load_ is null once the destructor has started.
    return load_ && load_->isRunning();
}

void JournalWindow::cancelLoad()
{
    if (isLoading())
        load_->cancel();
}

void JournalWindow::loadDone(bool complete, const QString& error)
{
    // This runs on both completion and cancel; complete tells them apart for loadFinished's
    // receivers.
    loadBar->hide();
    // Row 1 after a load, as after the load of a small file.
    selectRow(1);
    table->scrollToTop();
    fitColumns();
    if (!error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Журнал"), error);
    emit loadFinished(complete);
}

void JournalWindow::showSearch()
{
    searchBar->show();
    searchEdit->setFocus();
    searchEdit->selectAll();
    updateSearchStatus();
}

void JournalWindow::setSearchText(const QString& text)
{
    searchEdit->setText(text);
}

bool JournalWindow::find(bool forward)
{
    const std::vector<int>& m = model_->matches();
    if (m.empty()) {
        updateSearchStatus();
        return false;
    }
    const int from = selectedRow();
    int row;
    if (forward) {
        // upper_bound moves strictly past the selection going forward, and lower_bound minus one
        // moves strictly before it going backward; each wraps at its end. With matches {3, 8, 15}:
        // from 8, forward gives 15 and backward gives 3; from 15, forward wraps to 3; with no
        // selection (0), backward wraps to 15.
        const auto it = std::upper_bound(m.begin(), m.end(), from);
        row = it != m.end() ? *it : m.front();
    } else {
        const auto it = std::lower_bound(m.begin(), m.end(), from);
        row = it != m.begin() ? *(it - 1) : m.back();
    }
    selectRow(row);
    table->scrollTo(table->currentIndex());
    updateSearchStatus();
    return true;
}

bool JournalWindow::findNext()
{
    return find(true);
}

bool JournalWindow::findPrevious()
{
    return find(false);
}

void JournalWindow::setFilter(bool on)
{
    // The selected grid row is read before the model changes which rows it shows.
    const int selected = selectedRow();
    if (searchFilter->isChecked() != on)
        searchFilter->setChecked(on);  // comes back here through toggled
    model_->setFilter(on);
    if (model_->modelRowOf(selected) >= 0)
        selectRow(selected);
    else if (model_->rowCount() > 0)
        selectRow(model_->gridRow(0));
    if (table->currentIndex().isValid())
        table->scrollTo(table->currentIndex());
    // The number of shown rows changes, so the vertical scroll bar may appear or disappear.
    fitColumns();
}

QString JournalWindow::searchStatus() const
{
    return searchCount->text();
}

void JournalWindow::updateSearchStatus()
{
    const std::vector<int>& m = model_->matches();
    if (model_->search().isEmpty()) {
        searchCount->clear();
        return;
    }
    if (m.empty()) {
        searchCount->setText(QStringLiteral("Не найдено"));
        return;
    }
    // The selected row's position among the matches gives "k из n": with matches {3, 8, 15} and
    // row 8 selected it shows "2 из 3". A selection that is not a match shows the total only.
    const auto it = std::lower_bound(m.begin(), m.end(), selectedRow());
    if (it != m.end() && *it == selectedRow())
        searchCount->setText(QStringLiteral("%1 из %2").arg(it - m.begin() + 1).arg(m.size()));
    else
        searchCount->setText(QStringLiteral("Найдено: %1").arg(m.size()));
}

void JournalWindow::openJournalFile()
{
    const QString path = chooseFile_ ? chooseFile_(this)
                                     : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                    QStringLiteral("*.log"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    openLogFile(path);
}

void JournalWindow::setRecordConnection(const std::string& connInfo)
{
    // The connection string is replaced on every call, but the menu item is created only once.
    recordConnInfo = connInfo;
    if (recordFindAction)
        return;
    // Added only now, so that without a record the menu is as it always was.
    const QList<QAction*> actions = popupMenu->actions();
    const qsizetype afterFind = actions.indexOf(findAction) + 1;
    recordFindAction = new QAction(QStringLiteral("Найти номер на всех стендах..."), popupMenu);
    recordFindAction->setObjectName(QStringLiteral("recordFindAction"));
    // The item goes directly after "Найти..."; when that is the last item, the null anchor appends
    // it.
    popupMenu->insertAction(afterFind < actions.size() ? actions[afterFind] : nullptr, recordFindAction);
    connect(recordFindAction, &QAction::triggered, this, [this] {
        const int row = selectedRow();
        bool ok = false;
        // The field is prefilled with the selected row's column 3, the "Номер" text also used for
        // labels. Cancel or a blank entry starts no search.
        const QString serial = QInputDialog::getText(this, QStringLiteral("Найти номер на всех стендах"),
                                                     QStringLiteral("Номер:"), QLineEdit::Normal,
                                                     row > 0 ? grid_.cell(row, 3) : QString(), &ok)
                                   .trimmed();
        if (ok && !serial.isEmpty())
            findOnAllStands(serial);
    });
}

StatisticsWindow* JournalWindow::openStatistics()
{
    // Without a settings file the statistics use the default shift starts.
    return StatisticsWindow::open(this, grid_, settingsFile ? readShiftStarts(*settingsFile) : defaultShiftStarts(),
                                  recordConnInfo, testsPath);
}

RecordFindDialog* JournalWindow::findOnAllStands(const QString& serial)
{
    return showRecordFind(this, recordConnInfo, serial);
}

void JournalWindow::printSelectedLabel()
{
    const int row = selectedRow();
    // No selection means no label; an unset printLabel_ does nothing either.
    if (row < 1)
        return;
    if (printLabel_)
        printLabel_(grid_.cell(row, 3));
}

void JournalWindow::exportToSpreadsheet()
{
    // A copy, so the fallback parent is not stored in desk_.
    SpreadsheetDesk desk = desk_;
    if (!desk.window)
        desk.window = this;
    // kJournalSheetName is passed as the title, so the sheet never takes the window caption's
    // name.
    exportJournalToSpreadsheet(this, grid_, kJournalSheetName, desk);
}

void JournalWindow::closeEvent(QCloseEvent* event)
{
    // The window manager's close (Alt+F4) would leave the main menu's check
    // mark wrong; only the main window hides or destroys this window.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

bool JournalWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!table)
        return false;
    if (watched == table || watched == table->viewport()) {
        if (event->type() == QEvent::Resize)
            fitColumns();
        // false lets the table and viewport handle their own resize as usual.
        return false;
    }
    if (watched == searchEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter searches forward, Shift+Enter backward; the key is consumed so the field does
            // not see it.
            find(!key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            searchFilter->setChecked(false);
            searchBar->hide();
            table->setFocus();
            return true;
        }
        return false;
    }
    if (watched == corner_ && event->type() == QEvent::Paint) {
        QPainter painter(corner_);
        // The corner shows the grid's cell (0, 0), drawn like the header sections. Returning true
        // keeps the button's own painting from drawing over it.
        drawJournalFixedSection(painter, corner_->rect(), grid_.cell(0, 0), gridFont_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
