/*
 * Parses label template text line by line into a LabelTemplate, then checks it as a whole. The
 * first word of each line picks a directive. Field lines go through Attributes, which splits
 * key=value words from bare flags; every take removes its key, so finish can reject any key left
 * over. A problem anywhere in parsing is thrown as LineError and caught once in parseTemplate,
 * which prefixes the current line number. After the last line, the code requires a size, at least
 * one field, a positive printable area and every field box inside the margins.
 */
#include "label/LabelTemplate.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <map>

namespace {

// Upper bound for every position, size and margin in mm.
constexpr double kMaxMm = 1000;

struct LineError {
    QString text;
};

QString quoted(const QString& s) { return QStringLiteral("«%1»").arg(s); }

// The C locale makes '.' the only decimal separator, whatever the system locale is. Infinite or
// NaN values are refused as not numbers; a value outside min…max is refused with its key=value
// quoted.
double number(const QString& key, const QString& value, double min, double max)
{
    bool ok = false;
    double v = QLocale::c().toDouble(value, &ok);
    if (!ok || !std::isfinite(v))
        throw LineError{QStringLiteral("%1 — не число").arg(quoted(key + QLatin1Char('=') + value))};
    if (v < min || v > max)
        throw LineError{QStringLiteral("%1 вне пределов %2…%3").arg(quoted(key + QLatin1Char('=') + value)).arg(min).arg(max)};
    return v;
}

// key=value words and bare flags of one field line.
class Attributes {
public:
    // The duplicate check spans values and flags, so "x=1 x=2", "bold bold" and "bold=1 bold" are
    // all rejected. A bare word must be an allowed flag; any key with '=' is accepted here and
    // judged later by take and finish.
    Attributes(const QStringList& words, const QStringList& flags) : allowedFlags_(flags)
    {
        for (const QString& word : words) {
            int eq = word.indexOf(QLatin1Char('='));
            QString key = eq < 0 ? word : word.left(eq);
            if (values_.count(key) || flags_.contains(key))
                throw LineError{QStringLiteral("%1 указан дважды").arg(quoted(key))};
            if (eq < 0) {
                if (!allowedFlags_.contains(word))
                    throw LineError{QStringLiteral("непонятное слово %1").arg(quoted(word))};
                flags_ << word;
            } else {
                values_[key] = word.mid(eq + 1);
            }
        }
    }

    // A required key: if it is absent, the error names it as "key=". Once read, the key is removed
    // so that finish does not flag it.
    double take(const QString& key, double min, double max)
    {
        auto it = values_.find(key);
        if (it == values_.end())
            throw LineError{QStringLiteral("нет %1").arg(quoted(key + QLatin1Char('=')))};
        double v = number(key, it->second, min, max);
        values_.erase(it);
        return v;
    }

    // The fallback is used only when the key is absent. A key that is present but invalid still
    // throws.
    double take(const QString& key, double min, double max, double fallback)
    {
        return values_.count(key) ? take(key, min, max) : fallback;
    }

    // Returns the raw word unchecked, and the caller validates it; an absent key is not an error.
    std::optional<QString> takeWord(const QString& key)
    {
        auto it = values_.find(key);
        if (it == values_.end())
            return std::nullopt;
        QString v = it->second;
        values_.erase(it);
        return v;
    }

    // Flags are not consumed. Unknown flags were already rejected in the constructor, so finish
    // looks only at values.
    bool flag(const QString& name) const { return flags_.contains(name); }

    // Every key must have been taken: a misspelt one is an error, not a default.
    void finish() const
    {
        // The map is ordered by key, so when several keys are left over the alphabetically first
        // one is reported.
        if (!values_.empty())
            throw LineError{QStringLiteral("неизвестный параметр %1").arg(quoted(values_.begin()->first))};
    }

private:
    std::map<QString, QString> values_;
    QStringList flags_;
    QStringList allowedFlags_;
};

QStringList splitWords(const QString& s)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return s.split(space, Qt::SkipEmptyParts);
}

LabelField parseText(const QString& rest)
{
    // The first colon splits attributes from content. The content may hold further colons; an
    // attribute value cannot.
    int colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        throw LineError{QStringLiteral("у текста нет «:» перед содержимым")};
    LabelField f;
    f.kind = FieldKind::Text;
    // The content is trimmed and checked before the attributes, so an empty text is reported even
    // when its attributes are also wrong.
    f.text = rest.mid(colon + 1).trimmed();
    if (f.text.isEmpty())
        throw LineError{QStringLiteral("пустой текст")};
    Attributes a(splitWords(rest.left(colon)), {QStringLiteral("bold")});
    double x = a.take(QStringLiteral("x"), 0, kMaxMm);
    double y = a.take(QStringLiteral("y"), 0, kMaxMm);
    // Width and height must be at least 0.1 mm, while x and y may be 0.
    double w = a.take(QStringLiteral("w"), 0.1, kMaxMm);
    double h = a.take(QStringLiteral("h"), 0.1, kMaxMm);
    f.boxMm = QRectF(x, y, w, h);
    // The starting point size is 2–300; layout may shrink it down to its own floor.
    f.fontPt = a.take(QStringLiteral("size"), 2, 300);
    f.bold = a.flag(QStringLiteral("bold"));
    if (auto align = a.takeWord(QStringLiteral("align"))) {
        if (*align == QLatin1String("left"))
            f.align = TextAlign::Left;
        else if (*align == QLatin1String("center"))
            f.align = TextAlign::Center;
        else if (*align == QLatin1String("right"))
            f.align = TextAlign::Right;
        else
            throw LineError{QStringLiteral("align=%1: нужно left, center или right").arg(*align)};
    }
    a.finish();
    return f;
}

LabelField parseBarcode(const QString& rest)
{
    QStringList words = splitWords(rest);
    if (words.isEmpty())
        throw LineError{QStringLiteral("у штрихкода нет вида (code128 или datamatrix)")};
    QString kind = words.takeFirst();
    LabelField f;
    Attributes a(words, {});
    // x and y are taken before the kind is checked, so an unknown kind with no x= reports the
    // missing x first.
    double x = a.take(QStringLiteral("x"), 0, kMaxMm);
    double y = a.take(QStringLiteral("y"), 0, kMaxMm);
    if (kind == QLatin1String("code128")) {
        f.kind = FieldKind::Code128;
        f.boxMm = QRectF(x, y, a.take(QStringLiteral("w"), 1, kMaxMm), a.take(QStringLiteral("h"), 1, kMaxMm));
    } else if (kind == QLatin1String("datamatrix")) {
        f.kind = FieldKind::DataMatrix;
        double size = a.take(QStringLiteral("size"), 1, kMaxMm);
        // One size gives a square box; the layout relies on the width alone for Data Matrix.
        f.boxMm = QRectF(x, y, size, size);
    } else {
        throw LineError{QStringLiteral("неизвестный вид штрихкода %1 (есть code128 и datamatrix)").arg(quoted(kind))};
    }
    // When min-module is absent, the value stays at LabelField's default of 0.25 mm.
    f.minModuleMm = a.take(QStringLiteral("min-module"), 0.05, 10, f.minModuleMm);
    a.finish();
    return f;
}

QMarginsF parseMargins(const QString& rest)
{
    QStringList words = splitWords(rest);
    // One value applies to all four edges; four values are taken as left, top, right, bottom, the
    // order QMarginsF uses.
    if (words.size() != 1 && words.size() != 4)
        throw LineError{QStringLiteral("margins: одно число или четыре (слева сверху справа снизу)")};
    std::vector<double> v;
    for (const QString& w : words)
        v.push_back(number(QStringLiteral("margins"), w, 0, kMaxMm));
    return words.size() == 1 ? QMarginsF(v[0], v[0], v[0], v[0]) : QMarginsF(v[0], v[1], v[2], v[3]);
}

QString mmText(double v) { return QLocale::c().toString(v, 'g', 6); }

}  // namespace

TemplateParse parseTemplate(const QString& text)
{
    LabelTemplate label;
    bool haveSize = false;
    int lineNo = 0;
    try {
        // Trimming drops the '\r' of CRLF files. lineNo counts every line, blank and comment lines
        // included, so messages match the file's line numbers.
        for (const QString& raw : text.split(QLatin1Char('\n'))) {
            ++lineNo;
            QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            // Everything after the first whitespace is the rest, so a font family name may contain
            // spaces.
            int cut = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
            QString directive = cut < 0 ? line : line.left(cut);
            QString rest = cut < 0 ? QString() : line.mid(cut + 1).trimmed();
            if (directive == QLatin1String("label")) {
                // Only label may appear once. margins and font may repeat, and the last one wins.
                if (haveSize)
                    throw LineError{QStringLiteral("размер этикетки указан дважды")};
                QStringList words = splitWords(rest);
                if (words.size() != 2)
                    throw LineError{QStringLiteral("label: нужны ширина и высота в мм")};
                label.sizeMm = QSizeF(number(QStringLiteral("ширина"), words[0], 1, kMaxMm),
                                      number(QStringLiteral("высота"), words[1], 1, kMaxMm));
                haveSize = true;
            } else if (directive == QLatin1String("margins")) {
                label.marginsMm = parseMargins(rest);
            } else if (directive == QLatin1String("font")) {
                if (rest.isEmpty())
                    throw LineError{QStringLiteral("font: нет имени шрифта")};
                label.fontFamily = rest;
            } else if (directive == QLatin1String("text") || directive == QLatin1String("barcode")) {
                LabelField f = directive == QLatin1String("text") ? parseText(rest) : parseBarcode(rest);
                // The line number is kept so that the bounds check below and layout errors can
                // name the field's line.
                f.line = lineNo;
                label.fields.push_back(f);
            } else {
                throw LineError{QStringLiteral("неизвестная директива %1").arg(quoted(directive))};
            }
        }
    } catch (const LineError& e) {
        // lineNo still holds the line being parsed when the error was thrown.
        return {std::nullopt, QStringLiteral("строка %1: %2").arg(lineNo).arg(e.text)};
    }

    if (!haveSize)
        return {std::nullopt, QStringLiteral("нет строки «label ширина высота»")};
    if (label.fields.empty())
        return {std::nullopt, QStringLiteral("на этикетке нет ни одного поля")};
    // The label minus its margins. For example, 58x40 mm with margins 2 leaves x 2…56 and y 2…38.
    QRectF printable = QRectF(QPointF(0, 0), label.sizeMm).marginsRemoved(label.marginsMm);
    if (printable.width() <= 0 || printable.height() <= 0)
        return {std::nullopt, QStringLiteral("отступы больше самой этикетки")};
    // A 1e-9 mm tolerance keeps a box that ends exactly on the margin, such as x=2 w=54 ending at
    // 56, from being rejected by rounding.
    constexpr double kSlack = 1e-9;
    QRectF allowed = printable.adjusted(-kSlack, -kSlack, kSlack, kSlack);
    for (const LabelField& f : label.fields) {
        if (!allowed.contains(f.boxMm))
            return {std::nullopt, QStringLiteral("строка %1: поле выходит за область печати (%2…%3 × %4…%5 мм)")
                                      .arg(f.line)
                                      .arg(mmText(printable.left()), mmText(printable.right()),
                                           mmText(printable.top()), mmText(printable.bottom()))};
    }
    return {label, QString()};
}

QString builtInTemplate(Side side)
{
    // These are Qt resource paths. If the open fails, the empty text returned makes parseTemplate
    // report a missing label line.
    QFile file(side == Side::Right ? QStringLiteral(":/label/right.tpl") : QStringLiteral(":/label/left.tpl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString expandText(const QString& text, const QString& serial)
{
    // Splitting and joining replace every occurrence: with serial "7", "{SN}/{SN}" becomes "7/7".
    // A text without "{SN}" comes back unchanged.
    return text.split(QStringLiteral("{SN}")).join(serial);
}
