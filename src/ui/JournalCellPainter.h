#pragma once
// How the journal's grid looks: its cells, the fixed header row and number
// column, their colours and the row height.
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QStyledItemDelegate>

class QPainter;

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
void drawJournalCell(QPainter& painter, const QRect& cell, const QString& text, bool fixed,
                     bool selected, const QFont& gridFont);

// A fixed cell in its section (header row, number column, the corner): the
// cell, then the grid lines to its right and below.
void drawJournalFixedSection(QPainter& painter, const QRect& section, const QString& text, const QFont& font);

// The header row and the number column: fixed cells that never scroll away.
class JournalFixedHeader : public QHeaderView {
public:
    // The grid's font is given, not inherited: a skin's style sheet on the
    // header would otherwise choose it.
    JournalFixedHeader(Qt::Orientation orientation, const QFont& gridFont, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QFont gridFont_;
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
