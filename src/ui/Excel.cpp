/*
 * TExcel keeps a workbook in memory and edits its first sheet through a selected range. Open
 * builds the sheets, SelectCell or SelectRange sets range_, and the Set... calls write into every
 * cell of that range through ForEachCell. Close writes the workbook as .xlsx to the temporary
 * folder and hands it to the desktop's program, saves it to a path, or drops it; each way the
 * workbook and range are cleared. Edits work only between Open and Close, since sheet() returns
 * null otherwise.
 */
#include "ui/Excel.h"

#include "ui/ExcelXlsx.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <algorithm>

namespace {

const QString kXlsxMime = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

// xdg-open says yes as soon as it has started, whether or not anything can
// open the file; so ask the desktop first whether it has a program for
// workbooks at all.
bool OpenInSpreadsheetProgram(const QString& file)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), kXlsxMime});
    // Gives up only when xdg-mime ran, exited normally with code 0 and printed no program; if
    // xdg-mime is missing or fails, opening is tried anyway.
    if (query.waitForStarted(3000) && query.waitForFinished(5000)
        && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0
        && query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    // xdg-open is started directly only when openUrl reports failure.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        return true;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {file});
}

}  // namespace

TExcel::TExcel(int connectionKind, ExcelDesk desk) : connectionKind_(connectionKind), desk_(std::move(desk))
{
    // An empty open member gets the real desktop routine; a test's own stays.
    if (!desk_.open)
        desk_.open = OpenInSpreadsheetProgram;
}

TExcel::~TExcel()
{
    if (open_)
        Close(true, QString());
}

bool TExcel::Open(int sheetCount, const QString& templatePath)
{
    // Opening again drops the previous workbook unsaved, as quit with no path.
    if (open_)
        Close(true, QString());
    if (sheetCount < 1 || sheetCount > 255)
        return false;
    // Only a template that exists as a file fails; a path naming no file is ignored.
    if (!templatePath.isEmpty() && QFileInfo(templatePath).isFile())
        return false;
    workbook_ = std::make_unique<ExcelWorkbook>();
    workbook_->sheets.resize(sheetCount);
    for (int i = 0; i < sheetCount; ++i)
        workbook_->sheets[i].name = QStringLiteral("Лист%1").arg(i + 1);
    open_ = true;
    visible_ = false;  // a new instance starts hidden
    range_ = {};
    lastError_.clear();
    return true;
}

bool TExcel::Close(bool quit, const QString& savePath)
{
    if (!open_)
        return false;
    bool ok = true;
    lastError_.clear();
    if (!quit) {
        // Let go of the workbook: it goes on in the spreadsheet program,
        // unsaved as far as the operator is concerned.
        const QString folder = desk_.tempDir.isEmpty() ? QDir::tempPath() : desk_.tempDir;
        QString why;
        // Named from the first sheet's name and the current time; an empty result means nothing
        // was written and why says the reason.
        const QString file = CreateWorkbookFile(folder, workbook_->sheets.front().name,
                                                QDateTime::currentDateTime(), &why);
        if (file.isEmpty()) {
            lastError_ = QStringLiteral("Не удалось записать книгу Excel в папку временных файлов\n%1\n(%2)")
                             .arg(QDir::toNativeSeparators(folder), why);
            ok = false;
        } else if (!WriteXlsx(*workbook_, file, folder, &why)) {
            // A partly written file is removed so no broken workbook is left behind.
            QFile::remove(file);
            lastError_ = QStringLiteral("Не удалось записать книгу Excel в файл\n%1\n(%2)")
                             .arg(QDir::toNativeSeparators(file), why);
            ok = false;
        } else {
            // Set before the open attempt, so after a failed open it still names the written file
            // the message points to.
            lastFile_ = file;
            if (!desk_.open(file)) {
                lastError_ = QStringLiteral("Не удалось открыть книгу Excel: не найдена программа для "
                                            "таблиц.\nЖурнал сохранён в файле\n%1")
                                 .arg(QDir::toNativeSeparators(file));
                ok = false;
            }
        }
    } else if (!savePath.isEmpty()) {
        QString why;
        if (WriteXlsx(*workbook_, savePath, QFileInfo(savePath).absolutePath(), &why)) {
            lastFile_ = savePath;
        } else {
            lastError_ = QStringLiteral("Не удалось записать книгу Excel в файл\n%1\n(%2)")
                             .arg(QDir::toNativeSeparators(savePath), why);
            ok = false;
        }
    }
    // Whatever the outcome the workbook is discarded, so a failed Close cannot be retried.
    open_ = false;
    workbook_.reset();
    range_ = {};
    return ok;
}

const ExcelSheet* TExcel::Worksheet() const
{
    // No open_ check is needed: workbook_ is null before Open and reset by Close.
    return workbook_ ? &workbook_->sheets.front() : nullptr;
}

ExcelSheet* TExcel::sheet()
{
    return open_ && workbook_ ? &workbook_->sheets.front() : nullptr;
}

void TExcel::SetVisible(bool visible)
{
    if (open_)
        visible_ = visible;
}

bool TExcel::SetSheetName(const QString& name)
{
    ExcelSheet* ws = sheet();
    if (!ws)
        return false;
    // Excel's rules for a sheet's name; it refuses any other.
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    // Refused: empty, over 31 characters, or a quote at either end.
    if (name.isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\''))
        return false;
    for (QChar ch : name)
        if (forbidden.contains(ch) || ch.unicode() < 0x20)
            return false;
    // Unique among the other sheets ignoring case; the sheet itself is skipped, so renaming it to
    // its own name in other capitals is allowed.
    for (const ExcelSheet& other : workbook_->sheets)
        if (&other != ws && other.name.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    ws->name = name;
    return true;
}

bool TExcel::SelectCell(int row, int column)
{
    if (!open_ || row < 1 || column < 1 || row > kExcelMaxRows || column > kExcelMaxColumns)
        return false;
    range_ = {row, column, row, column};
    return true;
}

bool TExcel::SelectRange(const QString& first, const QString& second)
{
    if (!open_)
        return false;
    int r1, c1, r2, c2;
    if (!ParseCellAddress(first, &r1, &c1) || !ParseCellAddress(second, &r2, &c2))
        return false;
    // Normalised corners: "C5" and "A1" select A1:C5.
    range_ = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

namespace {

template <typename F>
bool ForEachCell(ExcelSheet* ws, const ExcelRange& range, F&& f)
{
    // Nothing is written and false is returned when no workbook is open or no range has been
    // selected.
    if (!ws || range.IsEmpty())
        return false;
    for (int r = range.row1; r <= range.row2; ++r)
        for (int c = range.column1; c <= range.column2; ++c) {
            ExcelCell& cell = ws->At(r, c);
            // Marked used even when f leaves the value as it was.
            cell.used = true;
            f(cell);
        }
    return true;
}

}  // namespace

bool TExcel::SetValue(const QString& text)
{
    // Too long text is refused before any cell changes.
    if (text.size() > kExcelMaxText)
        return false;
    return ForEachCell(sheet(), range_, [&](ExcelCell& cell) { cell.value = text; });
}

bool TExcel::SetNumberFormat(const QString& format)
{
    if (!sheet() || !IsValidNumberFormat(format))
        return false;
    const uint16_t index = workbook_->FormatIndex(format);
    return ForEachCell(sheet(), range_, [&](ExcelCell& cell) { cell.numberFormat = index; });
}

bool TExcel::SetInteriorColor(int colour)
{
    if (colour < 0 || colour > 0xFFFFFF)
        return false;
    return ForEachCell(sheet(), range_, [&](ExcelCell& cell) { cell.fill = colour; });
}

bool TExcel::SetBorder(int weight, int lineStyle)
{
    ExcelSheet* ws = sheet();
    if (!ws || range_.IsEmpty() || !IsKnownBorder(weight, lineStyle))
        return false;
    // LineStyleNone stores a default edge, clearing the lines.
    const ExcelEdge edge = lineStyle == xl::LineStyleNone
                               ? ExcelEdge{}
                               : ExcelEdge{static_cast<int16_t>(weight), static_cast<int16_t>(lineStyle)};
    const ExcelRange& g = range_;
    // Lines are shared with the neighbours: the right and bottom ones are
    // kept by the cells beyond the range, which stay unused.
    for (int c = g.column1; c <= g.column2; ++c) {
        ExcelCell& top = ws->At(g.row1, c);
        top.top = edge;
        top.used = true;
        ws->At(g.row2, c).used = true;
        // For B2:C3 the top lines sit on B2, C2 and on B4, C4, the left lines on B2, B3 and on D2,
        // D3; at the sheet's last row or column there is no cell beyond, so that line is not
        // stored.
        if (g.row2 < kExcelMaxRows)
            ws->At(g.row2 + 1, c).top = edge;
    }
    for (int r = g.row1; r <= g.row2; ++r) {
        ExcelCell& left = ws->At(r, g.column1);
        left.left = edge;
        left.used = true;
        ws->At(r, g.column2).used = true;
        if (g.column2 < kExcelMaxColumns)
            ws->At(r, g.column2 + 1).left = edge;
    }
    return true;
}

bool TExcel::SetHorizontalAlignment(int alignment)
{
    if (!IsKnownAlignment(alignment))
        return false;
    return ForEachCell(sheet(), range_, [&](ExcelCell& cell) { cell.alignment = static_cast<int16_t>(alignment); });
}

bool TExcel::AutoFitColumns()
{
    ExcelSheet* ws = sheet();
    if (!ws || range_.IsEmpty())
        return false;
    for (int c = range_.column1; c <= range_.column2; ++c) {
        double width = 0;
        // Rows past the sheet's last row are not read.
        const int lastRow = std::min(range_.row2, ws->RowCount());
        for (int r = range_.row1; r <= lastRow; ++r)
            if (const ExcelCell* cell = ws->Cell(r, c))
                width = std::max(width, FitWidth(cell->value));
        // A column with no text in the range (width 0) keeps its width.
        if (width > 0)
            ws->SetColumnWidth(c, width);
    }
    return true;
}

void TExcel::WriteCell(int row, int column, const QString& text, int colour, bool border)
{
    // Return values are ignored: before Open every step fails and nothing is written.
    SelectCell(row, column);
    SetValue(text);
    // "@" (text) where the original gave "*", which is no format at all: a
    // spreadsheet program refuses or mangles it. As text, nothing the stand
    // or a loaded file puts into a cell is read as a number or a formula.
    SetNumberFormat(QStringLiteral("@"));
    // A negative colour leaves the fill alone.
    if (colour >= 0)
        SetInteriorColor(colour);
    if (border)
        SetBorder(xl::Thin, xl::Continuous);
}

QString TExcel::CellAddress(int row, int column, bool absoluteRow, bool absoluteColumn)
{
    if (column < 1 || column > 702)
        return QString();
    // Column 28 gives hi 1, lo 2: "AB"; 702 gives hi 27, lo 0, then 26 and 26: "ZZ".
    int hi = column / 26;
    int lo = column % 26;
    // lo 0 means a multiple of 26, whose last letter is Z: borrow one from hi, so 52 becomes "AZ".
    if (lo == 0) {
        hi -= 1;
        lo = 26;
    }
    QString letters;
    if (hi > 0)
        letters += QChar(u'A' + hi - 1);
    letters += QChar(u'A' + lo - 1);
    QString address;
    if (absoluteColumn)
        address += u'$';
    address += letters;
    if (absoluteRow)
        address += u'$';
    // The row is appended as given, without a range check.
    return address + QString::number(row);
}

bool FitsWorksheet(int rows, int columns)
{
    // Both limits inclusive: kExcelMaxRows rows still fit.
    return rows >= 1 && columns >= 1 && rows <= kExcelMaxRows && columns <= kExcelMaxColumns;
}
