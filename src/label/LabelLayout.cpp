/*
 * Turns a parsed template and one serial into a LabelLayout in millimetres, then paints that
 * layout onto a PDF page or an image. layOutLabel walks the fields in template order and sends
 * text fields to layOutText and barcode fields to layOutBarcode; both append to the same
 * LabelLayout, and the first error ends the walk with no layout. Text is measured against a fixed
 * 1200 dpi reference so that fitting agrees with the PDF. paint serves both labelPdf and
 * labelImage, which differ only in the dots-per-mm scale they pass.
 */
#include "label/LabelLayout.h"

#include "label/Barcode.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr int kPdfDpi = 1200;
// Quiet zones are counted in modules: Code 128 reserves 10 on each side inside its box and Data
// Matrix reserves 1. They shrink the module size but are never drawn, because the background stays
// blank.
constexpr int kCode128QuietModules = 10;
constexpr int kDataMatrixQuietModules = 1;

// Size of a text in mm, measured at a high resolution with hinting off, as a
// PDF and a printer draw it.
QSizeF textSizeMm(const QFont& font, const QString& text)
{
    // A 1x1 monochrome image that only carries the resolution, so that QFontMetricsF built on it
    // reports 1200 dpi dots. It is built once, on the first call: 1200 / 25.4 * 1000 rounds to
    // about 47244 dots per metre.
    static QImage reference = [] {
        QImage image(1, 1, QImage::Format_Mono);
        image.setDotsPerMeterX(qRound(kPdfDpi / kMmPerInch * 1000));
        image.setDotsPerMeterY(qRound(kPdfDpi / kMmPerInch * 1000));
        return image;
    }();
    QFontMetricsF metrics(font, &reference);
    // 1200 dots make 25.4 mm, so one dot is about 0.0212 mm.
    const double mmPerDot = kMmPerInch / kPdfDpi;
    return QSizeF(metrics.horizontalAdvance(text) * mmPerDot, metrics.height() * mmPerDot);
}

QString fieldName(const LabelField& field)
{
    return QStringLiteral("поле в строке %1 шаблона").arg(field.line);
}

std::optional<QString> layOutText(const LabelTemplate& label, const LabelField& field, const QString& serial,
                                  LabelLayout& out)
{
    LaidText laid;
    laid.boxMm = field.boxMm;
    laid.align = field.align;
    laid.text = expandText(field.text, serial);
    laid.font = QFont(label.fontFamily);
    laid.font.setStyleHint(QFont::SansSerif);
    laid.font.setHintingPreference(QFont::PreferNoHinting);
    laid.font.setBold(field.bold);
    // Each try shrinks the size by 10%, clamped at kMinFontPt: from 18 pt the tries are 18, 16.2,
    // 14.58 and so on. A start size at or below kMinFontPt gets a single try, and at the floor the
    // check below ends with an error.
    for (double pt = field.fontPt;; pt = std::max(kMinFontPt, pt * 0.9)) {
        laid.font.setPointSizeF(pt);
        QSizeF size = textSizeMm(laid.font, laid.text);
        // Both width and height must fit. The height is the font's line height, not the ink of
        // this particular text.
        if (size.width() <= field.boxMm.width() && size.height() <= field.boxMm.height())
            break;
        if (pt <= kMinFontPt)
            return QStringLiteral("текст «%1» не помещается (%2)").arg(laid.text, fieldName(field));
    }
    out.texts.push_back(laid);
    return std::nullopt;
}

std::optional<QString> layOutBarcode(const LabelField& field, const QString& serial, LabelLayout& out)
{
    // A non-empty error from the encoder fails this field, and the field's template line is
    // appended to the message.
    BarcodeSymbol symbol = encodeBarcode(field.kind, serial);
    if (!symbol.error.isEmpty())
        return symbol.error + QStringLiteral(" (%1)").arg(fieldName(field));
    const QRectF box = field.boxMm;
    double moduleW = 0, moduleH = 0;
    QPointF origin;
    if (field.kind == FieldKind::Code128) {
        // The box width is shared by the symbol's columns and 20 quiet modules. For example, a 54
        // mm box holding 80 columns gives 54 / 100 = 0.54 mm per module, and the bars start 5.4 mm
        // in. The bars fill the whole box height.
        moduleW = box.width() / (symbol.columns + 2 * kCode128QuietModules);
        moduleH = box.height();
        origin = QPointF(box.left() + kCode128QuietModules * moduleW, box.top());
    } else {
        // Modules are square and sized by the larger of columns and rows, plus one quiet module on
        // each side, from the box width. The parser makes this box square, and the symbol is
        // centred in it: a 15 mm box with a 16x16 symbol gives 15 / 18 ≈ 0.83 mm per module.
        int cells = std::max(symbol.columns, symbol.rows) + 2 * kDataMatrixQuietModules;
        moduleW = moduleH = box.width() / cells;
        origin = QPointF(box.left() + (box.width() - symbol.columns * moduleW) / 2,
                         box.top() + (box.height() - symbol.rows * moduleH) / 2);
    }
    // Only the width is compared. For Data Matrix it equals the height, and Code 128 bars take the
    // full box height.
    if (moduleW < field.minModuleMm)
        return QStringLiteral("штрихкод не помещается: модуль %1 мм, нужно не меньше %2 мм (%3)")
            .arg(moduleW, 0, 'f', 2)
            .arg(field.minModuleMm, 0, 'f', 2)
            .arg(fieldName(field));
    // The encoder's dark rectangles are in module units; here they are scaled to mm and shifted to
    // the symbol's origin.
    for (const QRectF& r : symbol.dark)
        out.darkMm.emplace_back(origin.x() + r.x() * moduleW, origin.y() + r.y() * moduleH, r.width() * moduleW,
                                r.height() * moduleH);
    return std::nullopt;
}

void paint(QPainter& painter, const LabelLayout& layout, double dotsPerMm)
{
    auto toDots = [dotsPerMm](const QRectF& mm) {
        return QRectF(mm.x() * dotsPerMm, mm.y() * dotsPerMm, mm.width() * dotsPerMm, mm.height() * dotsPerMm);
    };
    // Bars and cells are filled with no outline, so their edges are exactly the computed module
    // bounds. The pen is set back to black for the text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRectF& r : layout.darkMm)
        painter.drawRect(toDots(r));
    painter.setPen(Qt::black);
    for (const LaidText& t : layout.texts) {
        painter.setFont(t.font);
        // Text is centred vertically. TextDontClip lets a glyph that overhangs the box still be
        // drawn instead of cut off.
        int align = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;
        align |= t.align == TextAlign::Left ? Qt::AlignLeft : t.align == TextAlign::Center ? Qt::AlignHCenter
                                                                                           : Qt::AlignRight;
        painter.drawText(toDots(t.boxMm), align, t.text);
    }
}

}  // namespace

// Any failure discards the fields laid out so far, so a caller never gets part of a label.
LayoutResult layOutLabel(const LabelTemplate& label, const QString& serial)
{
    LabelLayout layout;
    layout.sizeMm = label.sizeMm;
    for (const LabelField& field : label.fields) {
        std::optional<QString> error = field.kind == FieldKind::Text ? layOutText(label, field, serial, layout)
                                                                     : layOutBarcode(field, serial, layout);
        if (error)
            return {std::nullopt, *error};
    }
    return {layout, QString()};
}

QByteArray labelPdf(const LabelLayout& layout, const QString& title)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter and the writer before bytes is returned, which
        // completes the PDF in the buffer.
        QPdfWriter pdf(&buffer);
        pdf.setResolution(kPdfDpi);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("stendzorva-label"));
        // ExactMatch keeps the page at the label's own size instead of snapping to a nearby
        // standard size. The page has no margins, since the template's margins already limit the
        // fields.
        QPageSize page(layout.sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
        pdf.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter));
        QPainter painter(&pdf);
        // 1200 / 25.4 ≈ 47.24 dots per mm, the same as the writer's resolution, so template mm map
        // onto PDF mm.
        paint(painter, layout, kPdfDpi / kMmPerInch);
    }
    return bytes;
}

QImage labelImage(const LabelLayout& layout, double dpi)
{
    const double dotsPerMm = dpi / kMmPerInch;
    // Sizes are rounded up so that a partial dot at the edge still gets a pixel. A 58x40 mm label
    // at 300 dpi gives 685.04 → 686 by 472.44 → 473 pixels.
    QImage image(qCeil(layout.sizeMm.width() * dotsPerMm), qCeil(layout.sizeMm.height() * dotsPerMm),
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dotsPerMm * 1000));
    image.setDotsPerMeterY(qRound(dotsPerMm * 1000));
    // paint draws only the dark parts, so the image must be filled white first.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paint(painter, layout, dotsPerMm);
    return image;
}
