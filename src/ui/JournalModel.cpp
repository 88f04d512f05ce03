/*
 * Presents a JournalGrid to Qt views, leaving out the grid's row 0 and column 0, which serve as
 * the horizontal and vertical header texts. A search keeps matches_, the grid rows that match it.
 * With the filter on, only those rows are shown. The grid calls the model back around resets,
 * added rows and changed rows, and each callback keeps matches_ and the view's rows in step.
 */
#include "ui/JournalModel.h"

#include <algorithm>

JournalModel::JournalModel(JournalGrid& grid, QObject* parent)
    : QAbstractTableModel(parent)
    , grid_(grid)
{
    // The destructor unregisters the model, so the grid stops calling back into it.
    grid_.setListener(this);
}

JournalModel::~JournalModel()
{
    grid_.setListener(nullptr);
}

int JournalModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return filtered_ ? static_cast<int>(matches_.size()) : grid_.rowCount() - 1;
}

int JournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : grid_.columnCount() - 1;
}

int JournalModel::gridRow(int modelRow) const
{
    // Out-of-range rows give 0, the header row, which callers treat as no row.
    if (modelRow < 0 || modelRow >= rowCount())
        return 0;
    return filtered_ ? matches_[static_cast<size_t>(modelRow)] : modelRow + 1;
}

int JournalModel::modelRowOf(int gridRow) const
{
    if (!filtered_)
        return gridRow >= 1 && gridRow < grid_.rowCount() ? gridRow - 1 : -1;
    // This is a binary search, so matches_ must stay in ascending order.
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), gridRow);
    return it != matches_.end() && *it == gridRow ? static_cast<int>(it - matches_.begin()) : -1;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const int row = gridRow(index.row());
    if (row < 1 || index.column() + 1 >= grid_.columnCount())
        return {};
    return grid_.cell(row, index.column() + 1);
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section + 1 < grid_.columnCount() ? grid_.cell(0, section + 1) : QVariant();
    const int row = gridRow(section);
    return row >= 1 ? grid_.cell(row, 0) : QVariant();
}

Qt::ItemFlags JournalModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void JournalModel::recount()
{
    matches_.clear();
    if (matcher_)
        matches_ = findJournalRows(grid_, search_);
}

void JournalModel::setSearch(const QString& text)
{
    // Nothing changes when the text is the same and a matcher exists exactly when the text is
    // non-empty.
    if (text == search_ && (matcher_ != nullptr) == !text.isEmpty())
        return;
    // Matches decide which rows exist only while the filter is on. Otherwise the view keeps its
    // rows and learns of new matches through matchesChanged.
    if (filtered_)
        beginResetModel();
    search_ = text;
    matcher_ = text.isEmpty() ? nullptr : std::make_unique<JournalMatcher>(text);
    recount();
    if (filtered_)
        endResetModel();
    emit matchesChanged();
}

void JournalModel::setFilter(bool on)
{
    if (on == filtered_)
        return;
    beginResetModel();
    filtered_ = on;
    endResetModel();
}

void JournalModel::gridAboutToReset()
{
    beginResetModel();
}

void JournalModel::gridReset()
{
    recount();
    endResetModel();
    emit matchesChanged();
}

void JournalModel::rowsAboutToBeAdded(int first, int last)
{
    // Unfiltered, grid rows first..last are model rows first-1..last-1, announced before the grid
    // grows. Filtered, the announcement waits for rowsAdded, where the new rows can be matched.
    if (!filtered_)
        beginInsertRows(QModelIndex(), first - 1, last - 1);
}

void JournalModel::rowsAdded(int first, int last)
{
    const int count = last - first + 1;
    // Rows from first on moved down; matches among the new rows go in between.
    const auto at = std::lower_bound(matches_.begin(), matches_.end(), first);
    const size_t position = static_cast<size_t>(at - matches_.begin());
    for (auto it = at; it != matches_.end(); ++it)
        *it += count;
    std::vector<int> found;
    if (matcher_)
        for (int row = first; row <= last; ++row)
            if (matcher_->matches(grid_.lineBytes(row)))
                found.push_back(row);
    if (filtered_ && !found.empty())
        beginInsertRows(QModelIndex(), static_cast<int>(position), static_cast<int>(position + found.size()) - 1);
    matches_.insert(matches_.begin() + static_cast<std::ptrdiff_t>(position), found.begin(), found.end());
    if (!filtered_) {
        endInsertRows();
    } else {
        if (!found.empty())
            endInsertRows();
        // Filtered rows after the insertion now stand for shifted grid rows, so their number
        // headers are refreshed.
        const int shifted = static_cast<int>(position + found.size());
        if (shifted < rowCount())
            emit headerDataChanged(Qt::Vertical, shifted, rowCount() - 1);
    }
    if (!found.empty() || !matches_.empty())
        emit matchesChanged();
}

void JournalModel::rowChanged(int row)
{
    if (row < 1)
        return;
    // The first entry fills the empty row 1.
    if (matcher_ && row == 1 && grid_.entryCount() == 1 && matches_.empty() &&
        matcher_->matches(grid_.lineBytes(1))) {
        // Row 1 goes into an empty matches_, so the list stays in order.
        if (filtered_)
            beginInsertRows(QModelIndex(), 0, 0);
        matches_.push_back(1);
        if (filtered_)
            endInsertRows();
        emit matchesChanged();
    }
    const int modelRow = modelRowOf(row);
    if (modelRow < 0)
        return;
    // A row that is not shown has already returned above. A shown row repaints all its cells and
    // its number header.
    emit dataChanged(index(modelRow, 0), index(modelRow, columnCount() - 1), {Qt::DisplayRole});
    emit headerDataChanged(Qt::Vertical, modelRow, modelRow);
}
