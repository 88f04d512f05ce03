/*
 * Builds the journal's texts and bytes and works out date and time separators from a locale.
 * separatorsOfLocale splits each short format into fields and literal text with splitFormat, then
 * takes the punctuation between the first two numeric fields. journalDateText and journalTimeText
 * pad the numbers and join them with those separators, and makeJournalEntry fills the seven fields
 * from a clock reading. journalLineBytes joins the fields with ';' in Windows-1251 and ends the
 * line with CR LF; JournalWriter hands those bytes to its LineAppender. writeJournalEntry puts one
 * entry into the grid first and into the file second.
 */
#include "core/journal/Journal.h"

#include "core/journal/JournalGrid.h"
#include "core/platform/Cp1251.h"

#include <QLocale>

#include <cstdio>
#include <vector>

// The order here is the column order, and journalLineBytes writes the fields in this order.
std::array<QString, JournalEntry::kFields> JournalEntry::fields() const
{
    return {date, time, serial, action, current, result, stand};
}

namespace {

struct FormatField {
    QChar letter;
    int count = 0;
    // A d or M field with up to two letters is a number ("dd", "M") and with three or more a name;
    // y, h, H, m, s and z fields are always digits.
    bool numeric() const
    {
        // Day and month names ("ddd", "MMM") and the AM/PM marker are words.
        switch (letter.unicode()) {
        case u'd':
        case u'M': return count <= 2;
        case u'y':
        case u'h':
        case u'H':
        case u'm':
        case u's':
        case u'z': return true;
        default: return false;
        }
    }
};

// A QLocale format as fields and the literal text before each of them
// (quotes taken off, '' read as one quote); literal text after the last
// field is of no use here and dropped.
struct FormatPiece {
    QString before;
    FormatField field;
};

// Walks the format once; a run of one Latin letter is one field, so "dd.MM.yyyy" gives ("", d×2),
// (".", M×2), (".", y×4). A single quote switches quoting on or off, and two quotes add one
// literal quote.
std::vector<FormatPiece> splitFormat(const QString& format)
{
    std::vector<FormatPiece> pieces;
    QString literal;
    bool quoted = false;
    for (int i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                literal += c;
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        // Only Latin letters name fields; other letters (年, 月) are text.
        const bool fieldLetter = !quoted && c.unicode() < 128 && c.isLetter();
        if (!fieldLetter) {
            literal += c;
            ++i;
            continue;
        }
        FormatPiece piece{literal, {c, 0}};
        // Any change of letter ends the field, so "HHmm" gives an H field and an m field with
        // empty text between them.
        while (i < format.size() && format[i] == c) {
            ++piece.field.count;
            ++i;
        }
        pieces.push_back(piece);
        literal.clear();
    }
    return pieces;
}

// True only for text that is not empty and is all punctuation or symbols; a space or a letter
// between fields gives false.
bool isSeparatorText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isPunct() && !c.isSymbol())
            return false;
    return true;
}

}  // namespace

QString separatorOfFormat(const QString& format, const QString& fallback)
{
    const std::vector<FormatPiece> pieces = splitFormat(format);
    // A date needs a month in digits: "d MMM yyyy" has no separator of numbers.
    bool date = false;
    bool numericMonth = false;
    // Any d, M or y field makes the format a date; numericMonth needs an M field of at most two
    // letters.
    for (const FormatPiece& p : pieces) {
        const char16_t l = p.field.letter.unicode();
        date = date || l == u'd' || l == u'M' || l == u'y';
        numericMonth = numericMonth || (l == u'M' && p.field.numeric());
    }
    if (date && !numericMonth)
        return fallback;
    // The text between the first two neighbouring numeric fields, as Windows
    // keeps it as the one regional separator; "d. M. yyyy" gives ".".
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (!pieces[i - 1].field.numeric() || !pieces[i].field.numeric())
            continue;
        // The text before the second field is the text between the two; trimming turns ". " in "d.
        // M. yyyy" into ".". Empty text, as in "HHmm", falls back.
        const QString sep = pieces[i].before.trimmed();
        return isSeparatorText(sep) ? sep : fallback;
    }
    return fallback;
}

DateTimeSeparators separatorsOfLocale(const QLocale& locale)
{
    DateTimeSeparators seps;
    // The struct's defaults, "." and ":", serve as the fallbacks.
    seps.date = separatorOfFormat(locale.dateFormat(QLocale::ShortFormat), seps.date);
    seps.time = separatorOfFormat(locale.timeFormat(QLocale::ShortFormat), seps.time);
    return seps;
}

DateTimeSeparators systemDateTimeSeparators()
{
    return separatorsOfLocale(QLocale::system());
}

namespace {

// Pads with zeros to at least width: digits(5, 2) gives "05". A longer value is not cut.
QString digits(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

}  // namespace

QString journalDateText(const QDate& date, const DateTimeSeparators& seps)
{
    // The order is always day, month, year, whatever the locale; only the separator comes from it.
    // 5 March 2017 with "/" gives "05/03/2017".
    return digits(date.day(), 2) + seps.date + digits(date.month(), 2) + seps.date +
           digits(date.year(), 4);
}

QString journalTimeText(const QTime& time, const DateTimeSeparators& seps)
{
    return digits(time.hour(), 2) + seps.time + digits(time.minute(), 2) + seps.time +
           digits(time.second(), 2);
}

JournalEntry makeJournalEntry(const QDateTime& when, const DateTimeSeparators& seps,
                              const QString& serial, const QString& action, unsigned current,
                              const QString& result, unsigned stand)
{
    JournalEntry e;
    e.date = journalDateText(when.date(), seps);
    e.time = journalTimeText(when.time(), seps);
    e.serial = serial;
    e.action = action;
    e.current = QString::number(current);
    e.result = result;
    e.stand = QString::number(stand);
    return e;
}

std::string journalLineBytes(const JournalEntry& entry)
{
    QString line;
    // Every field is followed by ';', the last one too, so each line holds seven semicolons.
    for (const QString& field : entry.fields()) {
        line += field;
        line += u';';
    }
    std::string bytes = toCp1251(line);
    bytes += "\r\n";
    return bytes;
}

// The appender is given CR LF as its line end, the same end journalLineBytes puts on each line.
JournalWriter::JournalWriter(std::string fileName)
    : lines_(std::move(fileName), "\r\n")
{
}

bool JournalWriter::write(const JournalEntry& entry)
{
    return lines_.append(journalLineBytes(entry));
}

// Picks the Russian plural form: a count whose last two digits are 11 to 14 takes the many form;
// otherwise a last digit of 1 takes the singular and 2 to 4 the few form. So 21 is singular, 23 is
// few, and 12 and 25 are many.
QString journalPendingText(int count)
{
    if (count <= 0)
        return {};
    const int tens = count % 100;
    const int ones = count % 10;
    if (tens / 10 != 1 && ones == 1)
        return QStringLiteral("Журнал занят: %1 запись ждёт").arg(count);
    if (tens / 10 != 1 && ones >= 2 && ones <= 4)
        return QStringLiteral("Журнал занят: %1 записи ждут").arg(count);
    return QStringLiteral("Журнал занят: %1 записей ждут").arg(count);
}

int writeJournalEntry(JournalGrid& grid, JournalWriter& writer, const JournalEntry& entry)
{
    // The grid row is added before the file write, and the write's result is not checked here; a
    // line that could not be written shows only through the writer's pending count.
    const int row = grid.appendEntry(entry);
    writer.write(entry);
    return row;
}
