/*
 * Turns the journal's lines into a one-sheet .xlsx workbook. The lines come from a LineSource: the
 * grid in memory or the journal file, which is reread on each pass. exportLines walks the source
 * twice. The first pass counts the lines and measures each column's longest field. The second pass
 * feeds each line through SheetWriter, which builds the sheet XML row by row, picks a style for
 * each cell and hands the XML to the ZipWriter in pieces. The styles and the other package members
 * are written only after the sheet, into a ".part" file that is renamed over the target once the
 * workbook is complete.
 */
#include "core/journal/JournalExport.h"

#include "core/journal/JournalBytes.h"
#include "core/journal/JournalLoader.h"
#include "core/journal/ZipWriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads count characters from at as a decimal number, e.g. "2024" gives 2024. Callers must already
// have checked that every one of them is an ASCII digit.
int digits(std::string_view s, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value * 10 + (s[at + i] - '0');
    return value;
}

// "dd<s>mm<s>yyyy" / "hh<s>mm<s>ss": the three numbers and the separator, when
// the text is exactly that.
bool splitThree(std::string_view s, size_t lastDigits, int* a, int* b, int* c, std::string_view* sep)
{
    // The separator is the run of non-digits after the first two digits, so "01.03.2024" gives a
    // separator of ".".
    if (s.size() < 2 || !isDigit(s[0]) || !isDigit(s[1]))
        return false;
    size_t i = 2;
    while (i < s.size() && !isDigit(s[i]))
        ++i;
    const size_t sepLength = i - 2;
    // The whole text must be exactly two digits, the separator, two digits, the separator again
    // and then lastDigits digits. For "01.03.2024" with lastDigits 4 that is 2+1+2+1+4 = 10 bytes.
    // "1.03.2024" fails this check, and so does a separator longer than three bytes.
    if (sepLength == 0 || sepLength > 3 || s.size() != 2 + sepLength + 2 + sepLength + lastDigits)
        return false;
    const std::string_view first = s.substr(2, sepLength);
    const std::string_view second = s.substr(4 + sepLength, sepLength);
    // Both separators must be the same bytes, so "01.03-2024" stays text.
    if (first != second)
        return false;
    for (size_t k : {size_t(2 + sepLength), size_t(3 + sepLength)})
        if (!isDigit(s[k]))
            return false;
    for (size_t k = 4 + 2 * sepLength; k < s.size(); ++k)
        if (!isDigit(s[k]))
            return false;
    // The separator ends up inside a quoted part of the number format, where a quote would end the
    // quoting. Separators holding a quote, a zero byte or a line break are therefore refused.
    for (const char ch : first)
        if (ch == '"' || ch == '\0' || ch == '\r' || ch == '\n')
            return false;
    *a = digits(s, 0, 2);
    *b = digits(s, 2 + sepLength, 2);
    *c = digits(s, 4 + 2 * sepLength, lastDigits);
    *sep = first;
    return true;
}

// Quoted, so "/" stays "/" and is not read as the reader's own date separator.
std::string quoted(std::string_view sep)
{
    std::string out = "\"";
    // The separator is Windows-1251 bytes, and the number format is stored as UTF-8.
    appendCp1251AsUtf8(out, sep);
    out += '"';
    return out;
}

bool plainInteger(std::string_view s)
{
    // Up to 15 digits, so the value fits stoll and converts to a double exactly. A leading zero
    // keeps the text as text, so "007" keeps its zeros, while "0" alone is a number.
    if (s.empty() || s.size() > 15)
        return false;
    if (s[0] == '0' && s.size() > 1)
        return false;
    return std::all_of(s.begin(), s.end(), isDigit);
}

}  // namespace

JournalCell journalCellOf(int column, std::string_view bytes)
{
    JournalCell cell;
    // Every cell starts as text with format "@". The switch changes it only when the bytes pass
    // the test for their column.
    cell.format = "@";
    int a = 0, b = 0, c = 0;
    std::string_view sep;
    switch (column) {
    case 0:
    case 5:
    case 7:
        if (plainInteger(bytes)) {
            cell.kind = JournalCell::Number;
            // This cannot throw: plainInteger has already limited the text to 15 digits.
            cell.number = static_cast<double>(std::stoll(std::string(bytes)));
            cell.format = "0";
        }
        break;
    case 1:
        if (splitThree(bytes, 4, &a, &b, &c, &sep)) {
            // a, b and c are day, month and year, so "01.03.2024" becomes QDate(2024, 3, 1).
            const QDate date(c, b, a);
            // Impossible dates such as 31.02 fail isValid. Dates before 1 March 1900 stay text,
            // because from then on the count of days from 30.12.1899 matches the spreadsheet's own
            // serial numbers. For example, 01.03.1900 gives 2 + 31 + 28 = 61.
            if (date.isValid() && date >= QDate(1900, 3, 1)) {
                cell.kind = JournalCell::Date;
                cell.number = static_cast<double>(QDate(1899, 12, 30).daysTo(date));
                // With "." as the separator, the format reads dd"."mm"."yyyy, so the cell shows
                // the operator's own separator.
                cell.format = "dd" + quoted(sep) + "mm" + quoted(sep) + "yyyy";
            }
        }
        break;
    case 2:
        // For a time, a, b and c are hours, minutes and seconds, and must lie within a day.
        // "12:30:15" gives (43200 + 1800 + 15) / 86400 ≈ 0.521 of a day.
        if (splitThree(bytes, 2, &a, &b, &c, &sep) && a < 24 && b < 60 && c < 60) {
            cell.kind = JournalCell::Time;
            cell.number = (a * 3600 + b * 60 + c) / 86400.0;
            cell.format = "hh" + quoted(sep) + "mm" + quoted(sep) + "ss";
        }
        break;
    default:
        break;
    }
    return cell;
}

// Example: 10 characters give ceil(11.5) + 1 = 13. 221 characters would give 256, so the result is
// capped at 255. An empty column gets 0.
double fitWidth(size_t characters)
{
    if (characters == 0)
        return 0;
    // Letters run wider than the digits the unit is measured in.
    return std::min(255.0, std::ceil(static_cast<double>(characters) * 1.15) + 1.0);
}

namespace {

constexpr int kColumns = JournalGrid::kColumns;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The lines of the journal, in order, whatever holds them.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Calls each(line) for every line; false (error set) when reading failed.
    virtual bool forEach(const std::function<bool(std::string_view)>& each, QString* error) = 0;
};

// Rows 1..entryCount of the grid, read from the bytes the grid already holds, so both passes see
// the same lines.
class GridSource : public LineSource {
public:
    explicit GridSource(const JournalGrid& grid) : grid_(grid) {}
    // Reading from memory cannot fail, so error is never set. A callback that returns false only
    // stops the walk, and the walk still reports success.
    bool forEach(const std::function<bool(std::string_view)>& each, QString*) override
    {
        const int count = grid_.entryCount();
        for (int row = 1; row <= count; ++row)
            if (!each(grid_.lineBytes(row)))
                return true;
        return true;
    }

private:
    const JournalGrid& grid_;
};

// Opens the file anew on each forEach, so the second pass rereads the file from its start.
class FileSource : public LineSource {
public:
    explicit FileSource(const QString& path) : path_(path) {}
    bool forEach(const std::function<bool(std::string_view)>& each, QString* error) override
    {
        JournalFileReader reader;
        if (!reader.open(path_, error))
            return false;
        JournalChunk chunk;
        while (reader.read(chunk, 1u << 20)) {
            // Line i of a chunk runs from starts[i] to the next start, or to chunk.size for the
            // last line.
            for (size_t i = 0; i < chunk.starts.size(); ++i) {
                const size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.size;
                if (!each(std::string_view(chunk.bytes.get() + chunk.starts[i], end - chunk.starts[i])))
                    return true;
            }
        }
        // The read loop ends both at the end of the file and on a read error; failed() tells the
        // two apart.
        if (reader.failed()) {
            if (error)
                *error = reader.error();
            return false;
        }
        return true;
    }

private:
    QString path_;
};

// Text as XML character data. Characters XML cannot hold go as _xHHHH_, the
// spreadsheet's own escape, and so does the "_" of a text that reads like one.
void appendXmlText(std::string& out, std::string_view utf8)
{
    // Quotes are escaped as well, because this text also goes into attribute values such as
    // formatCode.
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t':
        // Tab and line feed are the control characters kept as they are. Every other byte below
        // 0x20, CR included, goes to the default branch.
        case '\n': out += static_cast<char>(c); break;
        case '_':
            // A "_" followed by "xHHHH_" would be read back as an escaped character. Writing the
            // "_" as _x005F_ keeps, for example, "_x0041_" as that literal text rather than "A".
            if (i + 6 < utf8.size() && utf8[i + 1] == 'x' && utf8[i + 6] == '_'
                && std::all_of(utf8.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                               utf8.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                               [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; }))
                out += "_x005F_";
            else
                out += '_';
            break;
        default:
            // Example: byte 0x01 becomes "_x0001_". Bytes from 0x80 up are passed through
            // unchanged as parts of UTF-8 characters.
            if (c < 0x20) {
                out += "_x00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
                out += '_';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

void appendNumber(std::string& out, double value)
{
    char digits[32];
    // to_chars without a format writes the shortest text that reads back to the same double, with
    // "." as the decimal point whatever the locale. For example, 0.5 becomes "0.5".
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// value in decimal, in digits.
std::string_view integerText(qint64 value, char (&digits)[24])
{
    // The view points into the caller's digits buffer and is valid only while that buffer lives
    // and is not reused.
    return {digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)};
}

void appendInteger(std::string& out, qint64 value)
{
    char digits[24];
    out += integerText(value, digits);
}

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The cell looks in use, each an <xf> of styles.xml; a journal needs a few
// dozen at most (a date or time format per separator written in it).
class Styles {
public:
    // Position: whether the cell is in the first/last row/column of the table.
    int xfFor(bool top, bool bottom, bool left, bool right, bool grey, const std::string& numberFormat)
    {
        // try_emplace inserts the next index only for a format not seen before. If the result
        // equals the current size, the format is new and is appended, so format ids stay dense
        // from 0.
        const auto format = formatIds_.try_emplace(numberFormat, static_cast<int>(formats_.size())).first->second;
        if (format == static_cast<int>(formats_.size()))
            formats_.push_back(numberFormat);
        // Example: the header cell of the first column gets top | left = 8 | 2 = 10.
        const int border = (top ? 8 : 0) | (bottom ? 4 : 0) | (left ? 2 : 0) | (right ? 1 : 0);
        const Look look{format, grey, border};
        // Index 0 is the default xf written first by xml(), so looks are numbered from 1. An
        // identical look found again returns its existing index.
        const auto [it, added] = xfs_.try_emplace(look.key(), static_cast<int>(looks_.size()) + 1);  // xf 0: default
        if (added)
            looks_.push_back(look);
        return it->second;
    }

    std::string xml() const
    {
        std::string x(kXmlHead);
        x += "<styleSheet xmlns=\"";
        x += kMainNs;
        x += "\"><numFmts count=\"" + std::to_string(formats_.size()) + "\">";
        for (size_t i = 0; i < formats_.size(); ++i) {
            // Custom number format ids start at kFirstFormatId. Look.format indexes formats_, so
            // format i is written as 164 + i.
            x += "<numFmt numFmtId=\"" + std::to_string(kFirstFormatId + i) + "\" formatCode=\"";
            appendXmlText(x, formats_[i]);
            x += "\"/>";
        }
        // Fills 0 and 1 are the "none" and "gray125" fills that spreadsheet programs expect in
        // those places. Fill 2 is the grey F7F7F7 and fill 3 is white, which the look's grey flag
        // chooses between.
        x += "</numFmts><fonts count=\"1\"><font><sz val=\"11\"/><color rgb=\"FF000000\"/><name val=\"Calibri\"/>"
             "<family val=\"2\"/></font></fonts>"
             "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill>"
             "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF7F7F7\"/><bgColor indexed=\"64\"/>"
             "</patternFill></fill>"
             "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFFFF\"/><bgColor indexed=\"64\"/>"
             "</patternFill></fill>"
             "</fills><borders count=\"17\"><border><left/><right/><top/><bottom/><diagonal/></border>";
        // Border 1 + b: its bits say which sides are thick (top, bottom, left, right).
        for (int b = 0; b < 16; ++b) {
            const auto side = [&](const char* name, bool thick) {
                x += std::string("<") + name + " style=\"" + (thick ? "thick" : "thin") + "\"><color auto=\"1\"/></"
                     + name + ">";
            };
            x += "<border>";
            // The bits are the ones xfFor sets: 8 top, 4 bottom, 2 left, 1 right. Sides whose bit
            // is clear get a thin line.
            side("left", b & 2);
            side("right", b & 1);
            side("top", b & 8);
            side("bottom", b & 4);
            x += "<diagonal/></border>";
        }
        x += "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
             "</cellStyleXfs><cellXfs count=\"" + std::to_string(looks_.size() + 1) + "\">"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        // One xf per look, in the order xfFor numbered them, after the default xf. This is why the
        // count is looks_.size() + 1.
        for (const Look& l : looks_)
            x += "<xf numFmtId=\"" + std::to_string(kFirstFormatId + l.format) + "\" fontId=\"0\" fillId=\""
                 + (l.grey ? "2" : "3") + "\" borderId=\"" + std::to_string(1 + l.border)
                 + "\" xfId=\"0\" applyNumberFormat=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\">"
                   "<alignment horizontal=\"center\"/></xf>";
        x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
             "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
        return x;
    }

private:
    static constexpr size_t kFirstFormatId = 164;  // the first one not built in
    struct Look {
        int format;
        bool grey;
        int border;
        // The low 4 bits hold the border and bit 4 holds grey, so format must be shifted by 5.
        // Example: format 2, grey, border 10 gives 64 | 16 | 10 = 90.
        qint64 key() const { return (qint64(format) << 5) | (grey ? 16 : 0) | border; }
    };
    // Maps, not searches: a journal may write its dates with many separators.
    std::vector<std::string> formats_;
    std::unordered_map<std::string, int> formatIds_;
    std::vector<Look> looks_;
    std::unordered_map<qint64, int> xfs_;
};

// The width as the file holds it: the characters plus the cell's padding of
// 5 pixels, in 1/256 of a 7-pixel digit, as spreadsheet programs store it.
double storedWidth(double characters)
{
    if (characters <= 0)
        return 0;
    // Example: fitWidth of 13 gives floor(91.5) + 5 = 96 pixels. Then 96 / 7 * 256 = 3510.86,
    // floored to 3510, and divided by 256 gives 13.7109375. Widths below one character use 12
    // pixels each and get no padding.
    const double pixels = characters < 1 ? std::floor(characters * 12 + 0.5) : std::floor(characters * 7 + 0.5) + 5;
    return std::floor(pixels / 7 * 256) / 256;
}

// Excel's rules for a sheet name.
bool validSheetName(const QString& name)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    // size() counts UTF-16 units, so the 31 limit applies to those units.
    if (name.isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\''))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || forbidden.contains(c); });
}

// The zip's other members; they hold nothing of the journal but its name.
std::vector<std::pair<std::string_view, std::string>> otherMembers(const QString& sheetName)
{
    std::string name;
    // The sheet name is escaped once and used in both app.xml and workbook.xml.
    appendXmlText(name, sheetName.toUtf8().toStdString());
    const std::string now =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
    const std::string head(kXmlHead);
    const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
    std::string contentTypes =
        head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // Each pair is a part's path and the end of its content type after
    // "application/vnd.openxmlformats-".
    const std::pair<const char*, const char*> overrides[] = {
        {"/docProps/app.xml", "officedocument.extended-properties+xml"},
        {"/docProps/core.xml", "package.core-properties+xml"},
        {"/xl/styles.xml", "officedocument.spreadsheetml.styles+xml"},
        {"/xl/workbook.xml", "officedocument.spreadsheetml.sheet.main+xml"},
        {"/xl/worksheets/sheet1.xml", "officedocument.spreadsheetml.worksheet+xml"},
    };
    for (const auto& [member, type] : overrides)
        contentTypes += std::string("<Override PartName=\"") + member
                        + "\" ContentType=\"application/vnd.openxmlformats-" + type + "\"/>";
    contentTypes += "</Types>";
    // workbook.xml's sheet uses r:id rId1, which must match the worksheet relationship rId1 in
    // xl/_rels/workbook.xml.rels.
    return {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels",
         head + "<Relationships xmlns=\"" + rels + "\">"
                "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                "<Relationship Id=\"rId2\" Type=\"" + rels + "/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                "<Relationship Id=\"rId3\" Type=\"" + std::string(kRelNs) + "/extended-properties\" Target=\"docProps/app.xml\"/>"
                "</Relationships>"},
        {"docProps/app.xml",
         head + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
                "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
                "</vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
                "<vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>" + name + "</vt:lpstr></vt:vector></TitlesOfParts>"
                "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
                "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>"},
        {"docProps/core.xml",
         head + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + now + "</dcterms:created>"
                "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now + "</dcterms:modified></cp:coreProperties>"},
        {"xl/workbook.xml",
         head + "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\">"
                "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/>"
                "</bookViews><sheets><sheet name=\"" + name + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         head + "<Relationships xmlns=\"" + rels + "\">"
                "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelNs) + "/styles\" Target=\"styles.xml\"/>"
                "</Relationships>"},
    };
}

// The sheet's XML, made a row at a time and handed to the zip in pieces of
// some 64 KiB, so it never holds more than one.
class SheetWriter {
public:
    // rows must already be the final row count, header included. It goes into the dimension ref
    // and decides which row gets the bottom border. The column widths come from the first pass.
    // ok_ records whether the zip member could be started.
    SheetWriter(ZipWriter& zip, qint64 rows, const std::array<size_t, kColumns>& longest) : zip_(zip), rows_(rows)
    {
        // Twice the 64 KiB flush threshold, so the buffer rarely has to grow between flushes.
        xml_.reserve(1u << 17);
        xml_ = kXmlHead;
        xml_ += "<worksheet xmlns=\"";
        xml_ += kMainNs;
        xml_ += "\" xmlns:r=\"";
        xml_ += kRelNs;
        xml_ += "\"><dimension ref=\"A1:H";
        appendInteger(xml_, rows);
        xml_ += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
        for (int c = 0; c < kColumns; ++c) {
            xml_ += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"";
            appendNumber(xml_, storedWidth(fitWidth(longest[c])));
            xml_ += "\" customWidth=\"1\"/>";
        }
        xml_ += "</cols><sheetData>";
        ok_ = zip_.begin("xl/worksheets/sheet1.xml");
    }

    // Row 1 holds the headers, texts whatever they look like.
    void headers()
    {
        // Header texts are already Unicode and are only converted to UTF-8. They always stay text,
        // whatever they look like.
        beginRow();
        for (int c = 0; c < kColumns; ++c) {
            JournalCell cell;
            cell.format = "@";
            const std::string utf8 = journalHeaders()[c].toUtf8().toStdString();
            put(c, cell, utf8);
        }
        endRow();
    }

    // One row of the table; fields missing at its end are empty cells.
    // entry: the text of the number column.
    bool row(std::string_view entry, const std::array<std::string_view, kColumns - 1>& fields)
    {
        beginRow();
        // The number column's text is ASCII digits, so it is its own UTF-8. An empty entry makes a
        // framed empty cell.
        put(0, journalCellOf(0, entry), entry);
        for (int c = 1; c < kColumns; ++c) {
            const std::string_view text = fields[c - 1];
            utf8_.clear();
            // journalCellOf judges the raw Windows-1251 bytes, while a text cell shows their UTF-8
            // form.
            appendCp1251AsUtf8(utf8_, text);
            put(c, journalCellOf(c, text), utf8_);
        }
        endRow();
        // A failed write leaves ok_ false from then on. Every later call to row returns false,
        // which stops the caller's loop.
        if (ok_ && xml_.size() >= (1u << 16)) {
            ok_ = zip_.write(xml_);
            xml_.clear();
        }
        return ok_;
    }

    // The rest of the sheet, then the styles its cells use.
    bool finish()
    {
        // The styles member is written after the sheet, because only the finished sheet has asked
        // for all of its looks. The chain stops at the first zip call that fails.
        xml_ += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                "footer=\"0.3\"/></worksheet>";
        return ok_ && zip_.write(xml_) && zip_.end() && zip_.begin("xl/styles.xml") && zip_.write(styles_.xml())
               && zip_.end();
    }

    // Counts the header row as well, so a complete sheet has rowsWritten() == rows.
    qint64 rowsWritten() const { return row_; }

private:
    void beginRow()
    {
        ++row_;
        // The row's number text is kept in rowDigits_, so every cell reference in the row reuses
        // it.
        rowText_ = integerText(row_, rowDigits_);
        xml_ += "<row r=\"";
        xml_ += rowText_;
        xml_ += "\">";
    }

    void endRow() { xml_ += "</row>"; }

    // text: what a text cell shows, UTF-8.
    void put(int column, const JournalCell& cell, std::string_view text)
    {
        // Thick sides go on the table's edges: the header row, the last row, the first column and
        // the last column. The header row and the number column are grey.
        const bool top = row_ == 1;
        const bool bottom = row_ == rows_;
        Recent& r = recent_[column];
        // A new style lookup happens only when this column's format or top/bottom position differs
        // from its previous cell. Ordinary body rows reuse the cached xf.
        if (r.xf < 0 || r.top != top || r.bottom != bottom || r.format != cell.format) {
            r.format = cell.format;
            r.top = top;
            r.bottom = bottom;
            r.xf = styles_.xfFor(top, bottom, column == 0, column == kColumns - 1, top || column == 0, cell.format);
        }
        xml_ += "<c r=\"";
        // The reference uses a single letter, so it is correct only while column < 26.
        xml_ += static_cast<char>('A' + column);
        xml_ += rowText_;
        xml_ += "\" s=\"";
        appendInteger(xml_, r.xf);
        // Numbers, dates and times are written as plain <v> values with no type, so they are read
        // as numbers and displayed through the style's format.
        if (cell.kind != JournalCell::Text) {
            xml_ += "\"><v>";
            appendNumber(xml_, cell.number);
            xml_ += "</v></c>";
        } else if (text.empty()) {
            // The cell still carries its style, so an empty cell keeps its frame.
            xml_ += "\"/>";
        } else {
            // A string, never a formula: "=1+1" stays the operator's text.
            const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
            // Without xml:space="preserve", an XML reader may drop leading or trailing whitespace.
            xml_ += space(text.front()) || space(text.back()) ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                                              : "\" t=\"inlineStr\"><is><t>";
            appendXmlText(xml_, text);
            xml_ += "</t></is></c>";
        }
    }

    // Per column the last look, so a row of the usual kinds finds its
    // styles without a search.
    struct Recent {
        std::string format;
        bool top = false, bottom = false;
        int xf = -1;
    };

    ZipWriter& zip_;
    const qint64 rows_;
    Styles styles_;
    std::array<Recent, kColumns> recent_;
    std::string xml_;
    std::string utf8_;
    qint64 row_ = 0;
    // The buffer that rowText_ views, rewritten by each beginRow.
    char rowDigits_[24] = {};
    std::string_view rowText_;
    bool ok_ = false;
};

// The first pass fixes the row count and the widths. The second pass writes the rows. Any failure
// removes the ".part" file and leaves error set, naming outPath.
bool exportLines(LineSource& source, const QString& outPath, QString* error, const ExportProgress& progress,
            const QString& sheetName)
{
    // A caller may pass null for error, so messages go to a local string instead and need no null
    // checks below.
    QString scratch;
    if (!error)
        error = &scratch;

    // Pass one: how many rows, and the longest text of each column.
    qint64 lines = 0;
    std::array<size_t, kColumns> longest{};
    for (int c = 1; c < kColumns; ++c)
        longest[c] = static_cast<size_t>(journalHeaders()[c].size());
    // The number column is at least one character wide, and is widened once the line count is
    // known.
    longest[0] = 1;
    JournalFieldBounds bounds;
    if (!source.forEach(
            [&](std::string_view line) {
                ++lines;
                const int n = journalFieldsOf(line, bounds);
                for (int i = 0; i < n; ++i)
                    longest[i + 1] = std::max(longest[i + 1], bounds[i].second - bounds[i].first);
                return true;
            },
            error))
        return false;
    // Example: 0 lines give 2 rows, the header plus one empty framed row, while 1000 lines give
    // 1001 rows.
    const qint64 rows = 1 + std::max<qint64>(1, lines);  // the empty row 1 of an empty journal too
    // The size check runs before the zip is opened, so a journal that is too long leaves no file
    // behind.
    if (rows > kSheetMaxRows) {
        *error = QStringLiteral("Журнал не помещается на лист книги: в нём %1 строк, а на листе их не более %2. "
                                "Книга %3 не записана.")
                     .arg(lines)
                     .arg(kSheetMaxRows - 1)
                     .arg(native(outPath));
        return false;
    }
    // Example: 12345 lines make the number column at least 5 characters wide.
    longest[0] = std::max<size_t>(longest[0], QString::number(lines).size());

    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("Не удалось записать книгу %1: %2").arg(native(outPath), why);
        return false;
    };
    if (!validSheetName(sheetName))
        return fail(QStringLiteral("не удалось создать лист \"%1\"").arg(sheetName));

    // Written beside the target and moved over it once complete.
    const QString part = outPath + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    ZipWriter zip;
    // The ".part" path is converted to the platform's 8-bit file-name encoding for ZipWriter.
    if (!zip.open(partName.toStdString()))
        return fail(zip.error());

    SheetWriter sheet(zip, rows, longest);
    sheet.headers();
    qint64 entries = 0;
    bool stopped = false;
    bool ok = true;
    std::array<std::string_view, kColumns - 1> fields;
    // fields is reused for every line. Fields missing at the end of a line become empty views.
    const auto writeLine = [&](std::string_view line) {
        ++entries;
        char number[24];
        const int n = journalFieldsOf(line, bounds);
        for (int c = 0; c < kColumns - 1; ++c)
            fields[c] = c < n ? line.substr(bounds[c].first, bounds[c].second - bounds[c].first) : std::string_view();
        // number lives only in this lambda call, so the entry text must be consumed by sheet.row
        // before the call returns.
        ok = sheet.row(integerText(entries, number), fields);
        if (!ok)
            return false;
        // Progress is reported every 4096 rows against the total of body rows. A false answer
        // marks the export as stopped rather than failed.
        if (progress && (entries % 4096 == 0) && !progress(entries, rows - 1)) {
            stopped = true;
            return false;
        }
        return true;
    };
    bool read = source.forEach(writeLine, error);
    // An empty journal gets its one empty body row here, so the count check below still holds.
    if (read && ok && !stopped && lines == 0) {
        // The empty row 1: framed, without a number.
        ok = sheet.row({}, {});
    }
    // If the second pass saw a different number of lines than the first, the dimension ref and the
    // bottom frame would be wrong. The export is refused instead, e.g. when 100 lines were counted
    // but 101 were read.
    if (read && ok && !stopped && sheet.rowsWritten() != rows) {
        *error = QStringLiteral("файл журнала изменился во время экспорта");
        read = false;
    }
    if (read && ok && !stopped) {
        ok = sheet.finish();
        for (const auto& [name, text] : otherMembers(sheetName))
            ok = ok && zip.begin(name) && zip.write(text) && zip.end();
        ok = ok && zip.close();
    }
    bool done = read && ok && !stopped;
    // The complete ".part" file is renamed over outPath, and an existing outPath is replaced by
    // it.
    if (done && std::rename(partName.constData(), QFile::encodeName(outPath).constData()) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        done = false;
    } else if (!done) {
        // When the export was stopped, error gets its own message. Otherwise the zip's error is
        // used, or the message already left in error by the source or by the count check, wrapped
        // with the file name.
        if (stopped)
            *error = QStringLiteral("Экспорт прерван, книга %1 не записана.").arg(native(outPath));
        else if (!ok)
            fail(zip.error());
        else
            fail(*error);
    }
    if (!done)
        QFile::remove(part);
    else if (progress)
        progress(rows - 1, rows - 1);
    return done;
}

}  // namespace

bool exportJournal(const JournalGrid& grid, const QString& outPath, QString* error, const ExportProgress& progress,
                   const QString& sheetName)
{
    GridSource source(grid);
    return exportLines(source, outPath, error, progress, sheetName);
}

bool exportJournalFile(const QString& journalPath, const QString& outPath, QString* error,
                       const ExportProgress& progress, const QString& sheetName)
{
    // The file is opened and read once per pass. Its lines are never kept in memory beyond a
    // chunk.
    FileSource source(journalPath);
    return exportLines(source, outPath, error, progress, sheetName);
}

QString createWorkbookFile(const QString& folder, const QString& name, const QDateTime& when, QString* error)
{
    QString scratch;
    if (error == nullptr)
        error = &scratch;
    // "/" becomes "_" and zero characters are dropped, so the name stays a single file name. A
    // name that is empty or only whitespace gets a default.
    QString base = name;
    base.replace(u'/', u'_');
    base.remove(QChar(0));
    if (base.trimmed().isEmpty())
        base = QStringLiteral("Книга");
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    const QDir dir(folder);
    // The first try has no number, then " (2)" up to " (1000)". After that the function gives up.
    for (int n = 1; n <= 1000; ++n) {
        const QString file = n == 1 ? QStringLiteral("%1 %2.xlsx").arg(base, stamp)
                                    : QStringLiteral("%1 %2 (%3).xlsx").arg(base, stamp).arg(n);
        const QString path = dir.filePath(file);
        QFile f(path);
        // NewOnly makes the open fail if the file already exists. Creating the empty file and
        // checking the name are one step, so the name is reserved. The file is closed when f goes
        // out of scope.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // The open failed but the file does not exist, so the cause is not a name clash and trying
        // further names would not help.
        if (!f.exists()) {
            *error = f.errorString();
            return {};
        }
    }
    *error = QStringLiteral("все имена файлов заняты");
    return {};
}
