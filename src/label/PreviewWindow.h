#pragma once
// --preview: the label as it will print, on a grey desk, scaled to the window.
#include <QImage>
#include <QRasterWindow>

class PreviewWindow : public QRasterWindow {
public:
    explicit PreviewWindow(QImage label);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage label_;
};
