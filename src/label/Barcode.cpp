/*
 * Builds the symbol with libzint's vector output and rescales each dark rectangle to module units:
 * columns over the vector width, and rows over the vector height. ZintDeleter frees the symbol on
 * every return, and each failure comes back only as error.
 */
#include "label/Barcode.h"

#include <memory>
#include <zint.h>

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7e)
            return false;
    }
    return true;
}

}  // namespace

BarcodeSymbol encodeBarcode(FieldKind kind, const QString& text)
{
    BarcodeSymbol result;
    if (kind == FieldKind::Code128) {
        for (QChar c : text) {
            // Code 128 text is checked here, before zint, so control characters are refused as
            // well as anything above the printable range.
            if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
                result.error = QStringLiteral("Code 128 не передаёт символ «%1»").arg(c);
                return result;
            }
        }
    }

    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        result.error = QStringLiteral("libzint: нет памяти");
        return result;
    }
    symbol->symbology = kind == FieldKind::Code128 ? BARCODE_CODE128 : BARCODE_DATAMATRIX;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;  // the template places the text itself
    symbol->output_options = BARCODE_NO_QUIET_ZONES;
    if (kind == FieldKind::DataMatrix) {
        symbol->option_3 = DM_SQUARE;
        // isAscii checks only the upper bound, so ECI 26 is set only when some character is above
        // 0x7e.
        if (!isAscii(text))
            symbol->eci = 26;
    }
    QByteArray data = text.toUtf8();
    int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                               static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->width <= 0 || symbol->rows <= 0) {
        result.error = QStringLiteral("штрихкод не построен: %1").arg(QString::fromUtf8(symbol->errtxt));
        return result;
    }
    const zint_vector* v = symbol->vector;
    if (v->width <= 0 || v->height <= 0) {
        result.error = QStringLiteral("штрихкод не построен: пустой символ");
        return result;
    }
    result.columns = symbol->width;
    // rows is forced to 1 for Code 128, so its bars span the single module row whatever zint
    // reports.
    result.rows = kind == FieldKind::Code128 ? 1 : symbol->rows;
    // zint's vector units are its own; only their ratio to the module grid matters.
    const double sx = result.columns / static_cast<double>(v->width);
    const double sy = result.rows / static_cast<double>(v->height);
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next) {
        if (r->colour > 0 && r->colour != 7)  // colour 7 is black; -1 the foreground; others are not ours
            continue;
        result.dark.emplace_back(r->x * sx, r->y * sy, r->width * sx, r->height * sy);
    }
    if (result.dark.empty())
        result.error = QStringLiteral("штрихкод не построен: пустой символ");
    return result;
}
