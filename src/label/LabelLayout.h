#pragma once
// One label for one serial: every text fitted and every barcode sized in mm,
// then painted on a PDF page or an image. Needs a QGuiApplication (fonts).
#include "label/LabelTemplate.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

struct LaidText {
    QRectF boxMm;
    QFont font;     // point size already shrunk to fit, when it had to be
    TextAlign align;
    QString text;
};

struct LabelLayout {
    QSizeF sizeMm;
    std::vector<LaidText> texts;
    std::vector<QRectF> darkMm;  // bars and cells of every barcode
};

struct LayoutResult {
    std::optional<LabelLayout> layout;
    QString error;
};

// Text shrinks down to this size to fit its box; a text that still does not
// fit, or a barcode whose modules would be narrower than the field's
// min-module, makes the label fail: a label that does not show the whole
// serial is worse than none.
constexpr double kMinFontPt = 5;

LayoutResult layOutLabel(const LabelTemplate& label, const QString& serial);

// A one-page PDF of the label's size.
QByteArray labelPdf(const LabelLayout& layout, const QString& title);
// A white image at the given resolution.
QImage labelImage(const LabelLayout& layout, double dpi);
