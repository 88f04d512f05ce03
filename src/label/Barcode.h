#pragma once
// The serial as a barcode symbol (libzint), in module units: a bar or a dark
// cell of column c, row r covers [c, c+w) × [r, r+h). Quiet zones are not
// included; the layout adds them.
#include "label/LabelTemplate.h"

#include <QRectF>
#include <QString>
#include <vector>

struct BarcodeSymbol {
    int columns = 0;
    int rows = 0;                 // 1 for Code 128
    std::vector<QRectF> dark;
    QString error;                // why the text cannot be encoded; the rest is empty then
};

// Code 128 takes printable ASCII only, so what a scanner reads is exactly the
// text; Data Matrix takes any text, flagged as UTF-8 (ECI 26) when it is not ASCII.
BarcodeSymbol encodeBarcode(FieldKind kind, const QString& text);
