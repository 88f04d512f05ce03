/*
 * parseConfig reads "key = value" lines, skipping blank lines and lines that start with '#'. It
 * stops at the first bad line and reports that line's 1-based number. It knows printer, side,
 * template-left, template-right and options, each allowed at most once; keys left out keep
 * LabelConfig's defaults.
 */
#include "label/LabelConfig.h"

#include <QSet>
#include <QStringList>

const char* const kLabelConfigName = "stendzorva-label.conf";

ConfigParse parseConfig(const QString& text)
{
    LabelConfig config;
    QSet<QString> seen;
    int lineNo = 0;
    auto fail = [&](const QString& why) { return ConfigParse{std::nullopt, QStringLiteral("строка %1: %2").arg(lineNo).arg(why)}; };
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        ++lineNo;
        // trimmed() also drops a trailing '\r', so CRLF files read the same.
        QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first '=' splits the line, so "options = media=Custom.58x40mm" keeps
        // "media=Custom.58x40mm" as the value.
        int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("нужно «ключ = значение»"));
        QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        if (seen.contains(key))
            return fail(QStringLiteral("«%1» указан дважды").arg(key));
        seen.insert(key);
        if (key == QLatin1String("printer")) {
            config.printer = value;
        } else if (key == QLatin1String("side")) {
            config.side = sideFromName(value);
            if (!config.side)
                return fail(QStringLiteral("side = %1: нужно left или right").arg(value));
        } else if (key == QLatin1String("template-left")) {
            config.templateLeft = value;
        } else if (key == QLatin1String("template-right")) {
            config.templateRight = value;
        } else if (key == QLatin1String("options")) {
            config.options = value;
        } else {
            return fail(QStringLiteral("неизвестный ключ «%1»").arg(key));
        }
    }
    return {config, QString()};
}
