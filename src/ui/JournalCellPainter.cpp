/*
 * Paints the journal grid by hand. drawJournalCell shades a cell and centres its text, and
 * drawJournalFixedSection adds grid lines around fixed cells. The header view and the item
 * delegate route their painting through these functions with the grid's font. The header also
 * fills the space past its last section with the grid's background.
 */
#include "ui/JournalCellPainter.h"

#include "ui/GradientFill.h"

#include <QPainter>

#include <algorithm>

void drawJournalCell(QPainter& painter, const QRect& cell, const QString& text, bool fixed,
                     bool selected, const QFont& gridFont)
{
    QFont font = gridFont;
    font.setBold(fixed);
    // Fixed cells ignore selection, so a header cell never takes the selected colours.
    const QColor fill = fixed ? kJournalFixedColour : selected ? kJournalSelectedColour : kJournalCellColour;
    const QColor ink = (!fixed && selected) ? QColor(0xFF, 0xFF, 0xFF) : QColor(0, 0, 0);

    // The painter belongs to the view, so its clip, font and pen are restored afterwards.
    painter.save();
    painter.setClipRect(cell, Qt::IntersectClip);
    gradientFillRect(painter, cell, fill);
    // Measured in the font the text is drawn in, so bold headers centre too.
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text);
    const int textHeight = metrics.height();
    // In a cell at x 10 and 100 wide, text 40 wide starts at 40. Text 140 wide would start at -10,
    // so it is held at 10 and the clip cuts its right end.
    const int x = std::max(cell.left(), cell.left() + (cell.width() - textWidth) / 2);
    const int y = cell.top() + (cell.height() - textHeight) / 2;
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(x, y + metrics.ascent(), text);
    painter.restore();
}

void drawJournalFixedSection(QPainter& painter, const QRect& section, const QString& text, const QFont& font)
{
    // The last pixel column and row are kept free for the grid lines drawn next.
    const QRect cell = section.adjusted(0, 0, -1, -1);
    drawJournalCell(painter, cell, text, true, false, font);
    painter.fillRect(QRect(section.right(), section.top(), 1, section.height()), kJournalGridLineColour);
    painter.fillRect(QRect(section.left(), section.bottom(), section.width(), 1), kJournalGridLineColour);
}

JournalFixedHeader::JournalFixedHeader(Qt::Orientation orientation, const QFont& gridFont, QWidget* parent)
    : QHeaderView(orientation, parent)
    , gridFont_(gridFont)
{
}

void JournalFixedHeader::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    // Beyond the last section the grid shows its own background, as below
    // the last row.
    const int end = length() - offset();
    QWidget* area = viewport();
    const QRect rest = orientation() == Qt::Vertical
                           ? QRect(0, end, area->width(), area->height() - end)
                           : QRect(end, 0, area->width() - end, area->height());
    if (rest.isValid()) {
        QPainter painter(area);
        painter.fillRect(rest, kJournalBackground);
    }
}

void JournalFixedHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid() || !model())
        return;
    const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    drawJournalFixedSection(*painter, rect, text, gridFont_);
}

void JournalCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    drawJournalCell(*painter, option.rect, index.data(Qt::DisplayRole).toString(), false,
                    option.state.testFlag(QStyle::State_Selected), gridFont_);
}
