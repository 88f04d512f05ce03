/*
 * Shows a rendered label image centred on a grey background and rescales it to the window on every
 * paint, keeping the aspect ratio; Escape closes the window.
 */
#include "label/PreviewWindow.h"

#include <QKeyEvent>
#include <QPainter>

PreviewWindow::PreviewWindow(QImage label) : label_(std::move(label))
{
    // The window opens at half the image's pixel size plus 40 px. A 686x473 image gives a 383x276
    // window.
    resize(label_.size() / 2 + QSize(40, 40));
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x80, 0x80, 0x80));
    QSize room = size() - QSize(20, 20);
    // expandedTo keeps the target at least 1x1 when the window is smaller than the 20 px border.
    QSize shown = label_.size().scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, label_);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
}
