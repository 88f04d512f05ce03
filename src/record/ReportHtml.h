#pragma once
// The printable reports' common parts: one page frame with its print style
// (A4, page numbers, nothing but the report on paper), text made safe for
// HTML, and numbers written as the journal window and the statistics write
// them. stendzorva-plant serves the pages and stendzorva-cli writes them to a
// file; both take them from here, so a printed sheet is the same either way.
#include "core/stats/ProductionStats.h"

#include <QDateTime>
#include <QString>

struct ReportFrame {
    QString plantName;  // from the service's settings; "" leaves it out
    QString title;      // the page's heading and the document's title
    QString subtitle;   // the period or the serial; may be ""
    QDateTime made;     // when the report was made, shown in its head
    QString navigation; // links for the screen only (never printed); HTML, may be ""
};

// Text as HTML character data or an attribute's value: & < > " ' escaped,
// control characters (but tab) shown as U+FFFD, a broken sequence too.
QString htmlText(const QString& text);
// A whole document: the frame's head, then body (HTML made by the caller).
QString reportPage(const ReportFrame& frame, const QString& body);

// "05.03.2017 14:07:09": the journal's date and time with Russian separators.
QString reportTimeText(const QDateTime& when);
QString reportTimeText(JournalTime when);
// "7:15:03": hours, minutes and seconds; "0:00:00" for none.
QString reportHoursText(double seconds);
// "12,3": one decimal with a comma; "-" for a value that is not a number.
QString reportNumberText(double value, int decimals = 1);
// "1 234 567": groups of thousands kept apart by a thin space.
QString reportCountText(long long value);
