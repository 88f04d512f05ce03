/*
 * Builds the printable report pages: a full HTML document around a body that the caller supplies,
 * with an embedded print stylesheet. The plant name is marked in the header with string-set, and
 * the bottom-left page margin box repeats it on every printed page. The file also formats times,
 * durations, decimals and counts in the Russian style used by the journal and the statistics.
 * Every piece of plain text that reportPage puts into the markup passes through htmlText first.
 */
#include "record/ReportHtml.h"

#include "core/journal/Journal.h"

#include <cmath>

namespace {

// Chromium prints the margin boxes, so the page numbers need no script.
const char* const kReportStyle = R"css(
@page { size: A4; margin: 16mm 14mm 18mm 14mm;
  @bottom-right { content: "стр. " counter(page) " из " counter(pages); font: 9pt sans-serif; color: #444; }
  @bottom-left { content: string(plant); font: 9pt sans-serif; color: #444; } }
html { font: 10pt/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #111; background: #fff; }
body { margin: 0 auto; max-width: 190mm; padding: 8mm 6mm; }
header.report { border-bottom: 2px solid #222; margin-bottom: 6mm; padding-bottom: 2mm; }
header.report .plant { string-set: plant content(); font-size: 9pt; color: #444; text-transform: uppercase; letter-spacing: .05em; }
header.report h1 { font-size: 16pt; margin: 1mm 0; }
header.report .sub { font-size: 11pt; }
header.report .made { font-size: 8.5pt; color: #555; }
nav.screen { margin-bottom: 4mm; font-size: 9pt; }
nav.screen a { margin-right: 1em; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1px solid #999; break-after: avoid; }
h3 { font-size: 10.5pt; margin: 4mm 0 1.5mm; break-after: avoid; }
table { border-collapse: collapse; width: 100%; margin-bottom: 3mm; font-size: 9pt; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
th, td { border: 1px solid #bbb; padding: .6mm 1.4mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: 600; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.total td { font-weight: 700; background: #f6f6f6; }
tr.refused td { color: #8a1c1c; }
.flag { color: #8a1c1c; font-weight: 600; }
.ok { color: #1d6b1d; }
.bad { color: #8a1c1c; }
.muted { color: #666; }
.mono { font-family: "DejaVu Sans Mono", monospace; font-size: 8.5pt; word-break: break-all; }
.bar { display: flex; height: 4mm; width: 100%; min-width: 30mm; border: 1px solid #888; }
.bar span { display: block; height: 100%; }
.s-work { background: #2e8b57; } .s-idle { background: #c8c8c8; } .s-error { background: #d9534f; }
.s-noanswer { background: #f0ad4e; } .s-closed { background: #8e7cc3; } .s-off { background: #333; }
.legend span.key { display: inline-block; width: 3mm; height: 3mm; border: 1px solid #888; margin: 0 1mm 0 3mm; vertical-align: middle; }
.section { break-inside: auto; }
.empty { color: #666; font-style: italic; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@media print { nav.screen { display: none; } body { padding: 0; max-width: none; } }
)css";

}  // namespace

QString htmlText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        default:
            // Newlines and carriage returns are below 0x20 too, so they are replaced like any
            // other control character; only the tab passes through.
            if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f || c.isNonCharacter())
                out += QChar(0xFFFD);
            else
                out += c;
        }
    }
    return out;
}

QString reportPage(const ReportFrame& frame, const QString& body)
{
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    // With a plant name, the document title reads "title — plant", as in a browser tab or a saved
    // file name.
    out += htmlText(frame.plantName.isEmpty() ? frame.title : frame.title + QStringLiteral(" — ") + frame.plantName);
    out += QStringLiteral("</title>\n<style>");
    out += QString::fromUtf8(kReportStyle);
    out += QStringLiteral("</style>\n</head>\n<body>\n");
    if (!frame.navigation.isEmpty())
        out += QStringLiteral("<nav class=\"screen\">") + frame.navigation + QStringLiteral("</nav>\n");
    out += QStringLiteral("<header class=\"report\">\n");
    if (!frame.plantName.isEmpty())
        out += QStringLiteral("<div class=\"plant\">") + htmlText(frame.plantName) + QStringLiteral("</div>\n");
    out += QStringLiteral("<h1>") + htmlText(frame.title) + QStringLiteral("</h1>\n");
    if (!frame.subtitle.isEmpty())
        out += QStringLiteral("<div class=\"sub\">") + htmlText(frame.subtitle) + QStringLiteral("</div>\n");
    // An invalid made time leaves the line out rather than printing "-".
    if (frame.made.isValid())
        out += QStringLiteral("<div class=\"made\">Составлен ") + htmlText(reportTimeText(frame.made)) +
               QStringLiteral("</div>\n");
    out += QStringLiteral("</header>\n");
    out += body;
    out += QStringLiteral("\n</body>\n</html>\n");
    return out;
}

QString reportTimeText(const QDateTime& when)
{
    if (!when.isValid())
        return QStringLiteral("-");
    const DateTimeSeparators seps;
    return journalDateText(when.date(), seps) + u' ' + journalTimeText(when.time(), seps);
}

QString reportTimeText(JournalTime when)
{
    // A journal time counts seconds of the wall clock as if it were UTC.
    return reportTimeText(QDateTime::fromSecsSinceEpoch(when, Qt::UTC));
}

QString reportNumberText(double value, int decimals)
{
    if (!std::isfinite(value))
        return QStringLiteral("-");
    // The value is rounded to the given decimals, then the point becomes a comma: 12.34 with one
    // decimal gives "12,3". NaN and infinity give "-".
    return QString::number(value, 'f', decimals).replace(u'.', u',');
}

QString reportHoursText(double seconds)
{
    // To the second: a supervisor compares a stop of a few minutes with what happened.
    const long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    // Hours are not wrapped at a day: 26103.4 s rounds to 26103 and gives "7:15:03", and 90000 s
    // gives "25:00:00". Zero, negative and non-finite input gives "0:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString reportCountText(long long value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Spaces are inserted from the right in steps of three: "1234567" gets one at 4, giving "1234
    // 567", then one at 1, giving "1 234 567". U+202F is a narrow no-break space, so the number
    // never splits across lines.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x202F));
    return value < 0 ? u'-' + digits : digits;
}
