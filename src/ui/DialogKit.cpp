/*
 * Supplies the dialogs' font and draws their badge pictures in code. drawBadge paints a shaded
 * circle with a white mark on a transparent square; badgeImage picks the green check or red cross
 * by index at BadgeSize, and questionBadgeIcon puts the question-mark badge at two sizes into one
 * icon.
 */
#include "ui/DialogKit.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

QFont tahomaFont(int pixelSize)
{
    QFont font;
    // Case-insensitive, so a family registered with other capitals still counts as installed.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) {
        font = QFont(QStringLiteral("Tahoma"));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    // Set after the family is chosen, so both branches get the same height.
    font.setPixelSize(pixelSize);
    return font;
}

namespace {

enum class Mark { Check, Cross, Question };

QPixmap drawBadge(int size, const QColor& fill, Mark mark)
{
    QPixmap pixmap(size, size);
    // Transparent, so the corners outside the circle show what lies behind.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every measure below is a fraction of s: at 48 px the rim pen and inset are 2 px, at 24 px 1
    // px.
    const qreal s = size;

    // A darker rim and a lighter upper half give the badge some depth at 48 px
    // and stay clean at 24 px.
    p.setPen(QPen(fill.darker(140), s / 24.0));
    // The focus up and left of centre lights the upper-left of the badge.
    QRadialGradient gradient(QPointF(s * 0.4, s * 0.3), s * 0.75);
    gradient.setColorAt(0, fill.lighter(135));
    gradient.setColorAt(1, fill);
    p.setBrush(gradient);
    const qreal inset = s / 24.0;
    // Inset by the rim pen's width, so the stroke stays inside the pixmap.
    p.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));

    // A stroke of 0.11 of the side, about 5 px at 48, with rounded ends for the check and cross.
    QPen white(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(white);
    switch (mark) {
    case Mark::Check: {
        QPainterPath path;
        path.moveTo(s * 0.28, s * 0.52);
        path.lineTo(s * 0.44, s * 0.68);
        path.lineTo(s * 0.73, s * 0.35);
        p.drawPath(path);
        break;
    }
    case Mark::Cross:
        p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
        p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
        break;
    case Mark::Question: {
        QFont font;
        font.setStyleHint(QFont::SansSerif);
        font.setBold(true);
        font.setPixelSize(qRound(s * 0.72));
        p.setFont(font);
        // A plain white pen replaces the thick stroke pen; the text's size comes from the font.
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    return pixmap;
}

const QColor kBadgeGreen(0x2E, 0xA0, 0x43);
const QColor kBadgeRed(0xD3, 0x2F, 0x2F);

}  // namespace

QPixmap badgeImage(int index)
{
    switch (index) {
    case 0: return drawBadge(BadgeSize, kBadgeGreen, Mark::Check);
    case 1: return drawBadge(BadgeSize, kBadgeRed, Mark::Cross);
    default: return QPixmap();
    }
}

QIcon questionBadgeIcon()
{
    QIcon icon;
    // Two sizes, so the icon can use the nearer one instead of scaling a single pixmap.
    icon.addPixmap(drawBadge(24, kBadgeRed, Mark::Question));
    icon.addPixmap(drawBadge(48, kBadgeRed, Mark::Question));
    return icon;
}
