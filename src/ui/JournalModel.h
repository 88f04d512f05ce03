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
    void setSearch(const QString& text);
    const QString& search() const { return search_; }
    const std::vector<int>& matches() const { return matches_; }  // grid rows, in order
    void setFilter(bool on);
    bool filtered() const { return filtered_; }

    int gridRow(int modelRow) const;  // 0 when none
    int modelRowOf(int gridRow) const;  // -1 when the row is not shown

signals:
    void matchesChanged();

private:
    void gridAboutToReset() override;
    void gridReset() override;
    void rowsAboutToBeAdded(int first, int last) override;
    void rowsAdded(int first, int last) override;
    void rowChanged(int row) override;
    void recount();

    JournalGrid& grid_;
    QString search_;
    std::unique_ptr<JournalMatcher> matcher_;
    std::vector<int> matches_;
    bool filtered_ = false;
};
