#include "core/journal/JournalExport.h"

#include "core/journal/JournalBytes.h"
#include "core/journal/JournalLoader.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Digits(std::string_view s, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value * 10 + (s[at + i] - '0');
    return value;
}

// "dd<s>mm<s>yyyy" / "hh<s>mm<s>ss": the three numbers and the separator, when
// the text is exactly that.
bool SplitThree(std::string_view s, size_t lastDigits, int* a, int* b, int* c, std::string_view* sep)
{
    if (s.size() < 2 || !IsDigit(s[0]) || !IsDigit(s[1]))
        return false;
    size_t i = 2;
    while (i < s.size() && !IsDigit(s[i]))
        ++i;
    const size_t sepLength = i - 2;
    if (sepLength == 0 || sepLength > 3 || s.size() != 2 + sepLength + 2 + sepLength + lastDigits)
        return false;
    const std::string_view first = s.substr(2, sepLength);
    const std::string_view second = s.substr(4 + sepLength, sepLength);
    if (first != second)
        return false;
    for (size_t k : {size_t(2 + sepLength), size_t(3 + sepLength)})
        if (!IsDigit(s[k]))
            return false;
    for (size_t k = 4 + 2 * sepLength; k < s.size(); ++k)
        if (!IsDigit(s[k]))
            return false;
    for (const char ch : first)
        if (ch == '"' || ch == '\0' || ch == '\r' || ch == '\n')
            return false;
    *a = Digits(s, 0, 2);
    *b = Digits(s, 2 + sepLength, 2);
    *c = Digits(s, 4 + 2 * sepLength, lastDigits);
    *sep = first;
    return true;
}

// Quoted, so "/" stays "/" and is not read as the reader's own date separator.
std::string Quoted(std::string_view sep)
{
    std::string out = "\"";
    AppendCp1251AsUtf8(out, sep);
    out += '"';
    return out;
}

bool PlainInteger(std::string_view s)
{
    if (s.empty() || s.size() > 15)
        return false;
    if (s[0] == '0' && s.size() > 1)
        return false;
    return std::all_of(s.begin(), s.end(), IsDigit);
}

}  // namespace

JournalCell JournalCellOf(int column, std::string_view bytes)
{
    JournalCell cell;
    cell.format = "@";
    int a = 0, b = 0, c = 0;
    std::string_view sep;
    switch (column) {
    case 0:
    case 5:
    case 7:
        if (PlainInteger(bytes)) {
            cell.kind = JournalCell::Number;
            cell.number = static_cast<double>(std::stoll(std::string(bytes)));
            cell.format = "0";
        }
        break;
    case 1:
        if (SplitThree(bytes, 4, &a, &b, &c, &sep)) {
            const QDate date(c, b, a);
            if (date.isValid() && date >= QDate(1900, 3, 1)) {
                cell.kind = JournalCell::Date;
                cell.number = static_cast<double>(QDate(1899, 12, 30).daysTo(date));
                cell.format = "dd" + Quoted(sep) + "mm" + Quoted(sep) + "yyyy";
            }
        }
        break;
    case 2:
        if (SplitThree(bytes, 2, &a, &b, &c, &sep) && a < 24 && b < 60 && c < 60) {
            cell.kind = JournalCell::Time;
            cell.number = (a * 3600 + b * 60 + c) / 86400.0;
            cell.format = "hh" + Quoted(sep) + "mm" + Quoted(sep) + "ss";
        }
        break;
    default:
        break;
    }
    return cell;
}

double FitWidth(size_t characters)
{
    if (characters == 0)
        return 0;
    // Letters run wider than the digits the unit is measured in.
    return std::min(255.0, std::ceil(static_cast<double>(characters) * 1.15) + 1.0);
}

namespace {

constexpr int kColumns = JournalGrid::kColumns;
constexpr lxw_color_t kGrey = 0xF7F7F7;
constexpr lxw_color_t kWhite = 0xFFFFFF;

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The lines of the journal, in order, whatever holds them.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Calls each(line) for every line; false (error set) when reading failed.
    virtual bool ForEach(const std::function<bool(std::string_view)>& each, QString* error) = 0;
};

class GridSource : public LineSource {
public:
    explicit GridSource(const JournalGrid& grid) : grid_(grid) {}
    bool ForEach(const std::function<bool(std::string_view)>& each, QString*) override
    {
        const int count = grid_.EntryCount();
        for (int row = 1; row <= count; ++row)
            if (!each(grid_.LineBytes(row)))
                return true;
        return true;
    }

private:
    const JournalGrid& grid_;
};

class FileSource : public LineSource {
public:
    explicit FileSource(const QString& path) : path_(path) {}
    bool ForEach(const std::function<bool(std::string_view)>& each, QString* error) override
    {
        JournalFileReader reader;
        if (!reader.Open(path_, error))
            return false;
        JournalChunk chunk;
        while (reader.Read(chunk, 1u << 20)) {
            for (size_t i = 0; i < chunk.starts.size(); ++i) {
                const size_t end = i + 1 < chunk.starts.size() ? chunk.starts[i + 1] : chunk.size;
                if (!each(std::string_view(chunk.bytes.get() + chunk.starts[i], end - chunk.starts[i])))
                    return true;
            }
        }
        if (reader.Failed()) {
            if (error)
                *error = reader.Error();
            return false;
        }
        return true;
    }

private:
    QString path_;
};

// One lxw_format per look; a journal needs a few dozen at most.
class Formats {
public:
    explicit Formats(lxw_workbook* book) : book_(book) {}

    // Position: whether the cell is in the first/last row/column of the table.
    lxw_format* For(bool top, bool bottom, bool left, bool right, bool grey, const std::string& numberFormat)
    {
        const Key key{top, bottom, left, right, grey, numberFormat};
        const auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second;
        lxw_format* f = workbook_add_format(book_);
        if (f) {
            format_set_bg_color(f, grey ? kGrey : kWhite);
            format_set_num_format(f, numberFormat.c_str());
            format_set_align(f, LXW_ALIGN_CENTER);
            format_set_top(f, top ? LXW_BORDER_THICK : LXW_BORDER_THIN);
            format_set_bottom(f, bottom ? LXW_BORDER_THICK : LXW_BORDER_THIN);
            format_set_left(f, left ? LXW_BORDER_THICK : LXW_BORDER_THIN);
            format_set_right(f, right ? LXW_BORDER_THICK : LXW_BORDER_THIN);
        }
        cache_.emplace(key, f);
        return f;
    }

private:
    using Key = std::tuple<bool, bool, bool, bool, bool, std::string>;
    lxw_workbook* book_;
    std::map<Key, lxw_format*> cache_;
};

QString LibraryError(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

bool Export(LineSource& source, const QString& outPath, QString* error, const ExportProgress& progress,
            const QString& sheetName)
{
    QString scratch;
    if (!error)
        error = &scratch;

    // Pass one: how many rows, and the longest text of each column.
    qint64 lines = 0;
    std::array<size_t, kColumns> longest{};
    for (int c = 1; c < kColumns; ++c)
        longest[c] = static_cast<size_t>(JournalHeaders()[c].size());
    longest[0] = 1;
    JournalFieldBounds bounds;
    if (!source.ForEach(
            [&](std::string_view line) {
                ++lines;
                const int n = JournalFieldsOf(line, bounds);
                for (int i = 0; i < n; ++i)
                    longest[i + 1] = std::max(longest[i + 1], bounds[i].second - bounds[i].first);
                return true;
            },
            error))
        return false;
    const qint64 rows = 1 + std::max<qint64>(1, lines);  // the empty row 1 of an empty journal too
    if (rows > kSheetMaxRows) {
        *error = QStringLiteral("Журнал не помещается на лист книги: в нём %1 строк, а на листе их не более %2. "
                                "Книга %3 не записана.")
                     .arg(lines)
                     .arg(kSheetMaxRows - 1)
                     .arg(Native(outPath));
        return false;
    }
    longest[0] = std::max<size_t>(longest[0], QString::number(lines).size());

    // Written beside the target and moved over it once complete.
    const QString part = outPath + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    QByteArray tmpDir = QFile::encodeName(QFileInfo(outPath).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir.data();
    lxw_workbook* book = workbook_new_opt(partName.constData(), &options);
    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("Не удалось записать книгу %1: %2").arg(Native(outPath), why);
        return false;
    };
    if (!book)
        return fail(QStringLiteral("не удалось создать книгу"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.toUtf8().constData());
    if (!sheet) {
        workbook_close(book);
        QFile::remove(part);
        return fail(QStringLiteral("не удалось создать лист \"%1\"").arg(sheetName));
    }
    for (int c = 0; c < kColumns; ++c)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), FitWidth(longest[c]),
                             nullptr);

    Formats formats(book);
    lxw_error failed = LXW_NO_ERROR;
    bool stopped = false;
    std::string utf8;
    const auto put = [&](lxw_row_t row, int column, std::string_view text) {
        const bool top = row == 0;
        const bool bottom = static_cast<qint64>(row) == rows - 1;
        const bool grey = top || column == 0;
        const JournalCell cell = JournalCellOf(column, text);
        lxw_format* f = formats.For(top, bottom, column == 0, column == kColumns - 1, grey, cell.format);
        const lxw_col_t col = static_cast<lxw_col_t>(column);
        lxw_error e = LXW_NO_ERROR;
        if (cell.kind != JournalCell::Text) {
            e = worksheet_write_number(sheet, row, col, cell.number, f);
        } else if (text.empty()) {
            e = worksheet_write_blank(sheet, row, col, f);
        } else {
            // A string, never a formula: "=1+1" stays the operator's text.
            utf8.clear();
            AppendCp1251AsUtf8(utf8, text);
            e = worksheet_write_string(sheet, row, col, utf8.c_str(), f);
        }
        if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR)
            failed = e;
    };

    for (int c = 0; c < kColumns; ++c) {
        // The headers are ours, texts whatever they look like.
        lxw_format* f = formats.For(true, false, c == 0, c == kColumns - 1, true, "@");
        const lxw_error e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                                   JournalHeaders()[c].toUtf8().constData(), f);
        if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR)
            failed = e;
    }

    lxw_row_t row = 0;
    char number[24];
    const auto writeLine = [&](std::string_view line) {
        ++row;
        const int length = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(row));
        put(row, 0, std::string_view(number, static_cast<size_t>(length)));
        const int n = JournalFieldsOf(line, bounds);
        for (int c = 1; c < kColumns; ++c) {
            const std::string_view text =
                c <= n ? line.substr(bounds[c - 1].first, bounds[c - 1].second - bounds[c - 1].first)
                       : std::string_view();
            put(row, c, text);
        }
        if (failed != LXW_NO_ERROR)
            return false;
        if (progress && (row % 4096 == 0) && !progress(row, rows - 1)) {
            stopped = true;
            return false;
        }
        return true;
    };
    bool read = source.ForEach(writeLine, error);
    if (read && !stopped && failed == LXW_NO_ERROR && lines == 0) {
        // The empty row 1: framed, without a number.
        ++row;
        for (int c = 0; c < kColumns; ++c)
            put(row, c, std::string_view());
    }
    if (read && !stopped && failed == LXW_NO_ERROR && static_cast<qint64>(row) != rows - 1) {
        *error = QStringLiteral("файл журнала изменился во время экспорта");
        read = false;
    }
    const lxw_error closed = workbook_close(book);
    bool ok = read && !stopped && failed == LXW_NO_ERROR && closed == LXW_NO_ERROR;
    if (ok && std::rename(partName.constData(), QFile::encodeName(outPath).constData()) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    } else if (!ok) {
        if (stopped)
            *error = QStringLiteral("Экспорт прерван, книга %1 не записана.").arg(Native(outPath));
        else if (failed != LXW_NO_ERROR)
            fail(LibraryError(failed));
        else if (closed != LXW_NO_ERROR && read)
            fail(LibraryError(closed));
        else
            fail(*error);
    }
    if (!ok)
        QFile::remove(part);
    else if (progress)
        progress(rows - 1, rows - 1);
    return ok;
}

}  // namespace

bool ExportJournal(const JournalGrid& grid, const QString& outPath, QString* error, const ExportProgress& progress,
                   const QString& sheetName)
{
    GridSource source(grid);
    return Export(source, outPath, error, progress, sheetName);
}

bool ExportJournalFile(const QString& journalPath, const QString& outPath, QString* error,
                       const ExportProgress& progress, const QString& sheetName)
{
    FileSource source(journalPath);
    return Export(source, outPath, error, progress, sheetName);
}

QString CreateWorkbookFile(const QString& folder, const QString& name, const QDateTime& when, QString* error)
{
    QString scratch;
    if (error == nullptr)
        error = &scratch;
    QString base = name;
    base.replace(u'/', u'_');
    base.remove(QChar(0));
    if (base.trimmed().isEmpty())
        base = QStringLiteral("Книга");
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    const QDir dir(folder);
    for (int n = 1; n <= 1000; ++n) {
        const QString file = n == 1 ? QStringLiteral("%1 %2.xlsx").arg(base, stamp)
                                    : QStringLiteral("%1 %2 (%3).xlsx").arg(base, stamp).arg(n);
        const QString path = dir.filePath(file);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!f.exists()) {
            *error = f.errorString();
            return {};
        }
    }
    *error = QStringLiteral("все имена файлов заняты");
    return {};
}
