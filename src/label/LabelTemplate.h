#pragma once
// A label template: a small text file, one directive per line.
//
//   label 58 40                       width and height, mm
//   margins 2  |  margins 2 1 2 1     unprinted edge (all, or left top right bottom), mm
//   font DejaVu Sans                  family of every text field
//   text x=2 y=28 w=37 h=10 size=18 [bold] [align=left|center|right]: Зав. № {SN}
//   barcode code128 x=2 y=7 w=54 h=15 [min-module=0.25]
//   barcode datamatrix x=41 y=23 size=15 [min-module=0.25]
//
// Positions are from the label's top left corner; every field lies inside the
// margins. "{SN}" in a text stands for the serial; barcodes always carry it.
// '#' starts a comment line.
#include "label/Side.h"

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

enum class FieldKind { Text, Code128, DataMatrix };
enum class TextAlign { Left, Center, Right };

struct LabelField {
    FieldKind kind = FieldKind::Text;
    QRectF boxMm;              // a Data Matrix's box is square
    double fontPt = 0;
    bool bold = false;
    TextAlign align = TextAlign::Left;
    QString text;              // with "{SN}" unexpanded
    double minModuleMm = 0.25; // narrowest bar or cell the printer renders reliably
    int line = 0;              // in the template file, for messages
};

struct LabelTemplate {
    QSizeF sizeMm;
    QMarginsF marginsMm;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    std::vector<LabelField> fields;
};

struct TemplateParse {
    std::optional<LabelTemplate> label;
    QString error;  // "строка N: ...", when label is empty
};

TemplateParse parseTemplate(const QString& text);

// The compiled-in template of a side (the files in src/label/templates/).
QString builtInTemplate(Side side);

// A text field's text with "{SN}" replaced, in one pass: a serial that itself
// holds "{SN}" stays as it is.
QString expandText(const QString& text, const QString& serial);
