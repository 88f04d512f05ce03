#pragma once
// The journal's rows as a Qt model, over a JournalGrid it listens to.
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalSearch.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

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
