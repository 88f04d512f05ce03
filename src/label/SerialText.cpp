/*
 * Validates a serial's bytes into printable text and turns any bytes into a one-line form for the
 * log. Both paths decode UTF-8 and share unprintable to classify code points and codePoint to name
 * them. checkSerial refuses the whole serial at the first problem; serialForLog never refuses, it
 * escapes instead.
 */
#include "label/SerialText.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Controls, format characters (bidi overrides among them), line separators,
// unassigned code points: nothing a reader could check against the barcode.
bool unprintable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Hex is padded to at least four digits and uppercased: 0x7 becomes "U+0007".
QString codePoint(char32_t c) { return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

SerialText checkSerial(const QByteArray& utf8)
{
    // Any invalid UTF-8 sets hasError, and the whole serial is refused with empty text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError())
        return {QString(), QStringLiteral("номер не в кодировке UTF-8")};
    if (text.isEmpty())
        return {text, QStringLiteral("пустой номер")};
    // Length is counted in code points, not UTF-16 units, so a character outside the BMP counts
    // once.
    const QList<uint> chars = text.toUcs4();
    if (chars.size() > kMaxSerialLength)
        return {text, QStringLiteral("номер длиннее %1 символов (%2)").arg(kMaxSerialLength).arg(chars.size())};
    for (uint c : chars) {
        if (unprintable(c))
            return {text, QStringLiteral("номер содержит непечатаемый символ %1").arg(codePoint(c))};
    }
    return {text, QString()};
}

QString serialForLog(const QByteArray& utf8)
{
    constexpr int kShownBytes = 80;
    QString out;
    // The cut is by bytes, before decoding, so at most 80 bytes are shown. Backslashes are doubled
    // so that the "\U+…" escapes stay unambiguous.
    for (uint c : QString::fromUtf8(utf8.left(kShownBytes)).toUcs4()) {
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (unprintable(c))
            out += QLatin1Char('\\') + codePoint(c);
        else
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    if (utf8.size() > kShownBytes)
        out += QStringLiteral("… (%1 байт)").arg(utf8.size());
    return out;
}
