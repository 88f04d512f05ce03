/*
 * Exercises the journal window and the drawing helpers it is built on: the row gradient, the
 * painting of a single cell, the sharing of the client width among the columns, the window's
 * construction, printing, opening files at once or on a thread, and searching with a filter. The
 * helpers below build entries, write them through a JournalWriter into the window's grid, place a
 * cell in window coordinates and wait for a load to end. The grid is indexed from 1 for entries,
 * with row 0 and column 0 as the header and number column, while the view's model is indexed from
 * 0. Most tests show the window and process events before they measure or grab it. Tests that
 * change the application's palette or style sheet put them back afterwards.
 */
#include "core/journal/Journal.h"
#include "ui/JournalWindow.h"
#include "ui/Skin.h"
#include "ui/GradientFill.h"
#include "core/platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <string>
#include <vector>

namespace {

QRgb Rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

// Drops the alpha byte and pads the value to six uppercase hex digits, so a failed comparison
// prints a readable colour and alpha plays no part; for example 0xFFEFEFEF becomes "EFEFEF".
QString Hex(QRgb c)
{
    return QStringLiteral("%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

JournalEntry Entry(int n, const QString& result = QStringLiteral("OK"))
{
    // The seconds wrap with n % 60 so that any n gives a valid time. The serial pads n to five
    // digits (n = 2 gives "17-00002"), every third entry takes the longer action name, and the
    // current is 150 + n.
    return makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, n % 60)),
                            DateTimeSeparators{QStringLiteral("."), QStringLiteral(":")},
                            QStringLiteral("17-%1").arg(n, 5, 10, QLatin1Char('0')),
                            n % 3 == 0 ? QStringLiteral("Программирование") : QStringLiteral("Тестирование"),
                            150u + n, result, 3u);
}

// Writes entries 1 to count into the window's grid. Only entry 2 gets an error result, which the
// colour test uses to check that an error cell on the selected row is still painted in the
// selection colours.
void Fill(JournalWindow& form, int count)
{
    TempDir dir;
    JournalWriter writer(dir.file("StendZorva.log"));
    for (int i = 1; i <= count; ++i)
        writeJournalEntry(form.grid(), writer, Entry(i, i == 2 ? QStringLiteral("Ошибка 2") : QStringLiteral("OK")));
}

// Where a grid cell lies in the window's own coordinates (the cell without its grid line).
QRect CellRect(JournalWindow& form, int row, int column)
{
    // Column 0 is the vertical header, which holds the row numbers, so its x comes from that
    // header. Any other window column c is model column c - 1 in the horizontal header. Row 0 is
    // the header row and is handled the same way. The height leaves out the one-pixel grid line
    // under each row.
    QTableView* view = form.table;
    QHeaderView* top = view->horizontalHeader();
    QHeaderView* side = view->verticalHeader();
    const int x = column == 0 ? side->mapTo(&form, QPoint(0, 0)).x()
                              : top->mapTo(&form, QPoint(top->sectionViewportPosition(column - 1), 0)).x();
    const int y = row == 0 ? top->mapTo(&form, QPoint(0, 0)).y()
                           : side->mapTo(&form, QPoint(0, side->sectionViewportPosition(row - 1))).y();
    return QRect(x, y, form.columnWidth(column), kJournalRowHeight);
}

// Waits for the window's load to end, with a deadline; true when it did.
bool WaitForLoad(JournalWindow& form, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    // Processing events in 50 ms slices lets the load's queued results reach the window. The
    // return value reads the final state, so a load that ends just as the deadline passes still
    // counts as finished.
    while (form.isLoading() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !form.isLoading();
}

QImage Shot(JournalWindow& form)
{
    // Converting to RGB32 makes pixel() return opaque values that do not depend on the device's
    // own image format.
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// ---- the shading and the cells ---------------------------------------------------

TEST(GradientFillRect, RowsDarkenByThreeDownToBlack)
{
    // Each case lists the colour expected in every row. Each channel drops by 3 per row and stops
    // at 0, so the start 0x05,0x80,0x01 gives 0x02,0x7D,0x00 next, because 1 - 3 stops at 0.
    struct Case {
        QRgb start;
        int rows;
        std::vector<QRgb> expected;  // row by row, from the top
    };
    const Case cases[] = {
        {Rgb(0xEF, 0xEF, 0xEF), 10,
         {Rgb(0xEF, 0xEF, 0xEF), Rgb(0xEC, 0xEC, 0xEC), Rgb(0xE9, 0xE9, 0xE9), Rgb(0xE6, 0xE6, 0xE6),
          Rgb(0xE3, 0xE3, 0xE3), Rgb(0xE0, 0xE0, 0xE0), Rgb(0xDD, 0xDD, 0xDD), Rgb(0xDA, 0xDA, 0xDA),
          Rgb(0xD7, 0xD7, 0xD7), Rgb(0xD4, 0xD4, 0xD4)}},
        {Rgb(0x02, 0x02, 0x02), 3, {Rgb(2, 2, 2), Rgb(0, 0, 0), Rgb(0, 0, 0)}},
        {Rgb(0x05, 0x80, 0x01), 3, {Rgb(5, 0x80, 1), Rgb(2, 0x7D, 0), Rgb(0, 0x7A, 0)}},
    };
    for (const Case& c : cases) {
        // A two-pixel magenta border on every side shows whether the fill spills outside the
        // rectangle it was given.
        QImage image(12, c.rows + 4, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        {
            QPainter painter(&image);
            gradientFillRect(painter, QRect(2, 2, 8, c.rows), QColor(c.start));
        }
        // Every pixel across the 8-pixel width is checked, so the colour must be the same along
        // the whole row, not only in its centre.
        for (int i = 0; i < c.rows; ++i)
            for (int x = 2; x < 10; ++x)
                ASSERT_EQ(Hex(image.pixel(x, 2 + i)), Hex(c.expected[i])) << "row " << i << " x " << x;
        // Nothing outside the rectangle.
        EXPECT_EQ(image.pixel(1, 2), QColor(Qt::magenta).rgb());
        EXPECT_EQ(image.pixel(10, 2), QColor(Qt::magenta).rgb());
        EXPECT_EQ(image.pixel(5, 1), QColor(Qt::magenta).rgb());
        EXPECT_EQ(image.pixel(5, 2 + c.rows), QColor(Qt::magenta).rgb());
    }
}

TEST(GradientFillRect, ACellOfTheRowHeightEndsAsTheWindowShowsIt)
{
    const struct {
        QRgb start, last;
    } cases[] = {{Rgb(0xFF, 0xFF, 0xFF), Rgb(0xC0, 0xC0, 0xC0)},
                 {Rgb(0xEF, 0xEF, 0xEF), Rgb(0xB0, 0xB0, 0xB0)},
                 {Rgb(0x00, 0x00, 0xFF), Rgb(0x00, 0x00, 0xC0)}};
    // Each start colour drops by the same 0x3F by the bottom row of a cell that is one row high.
    // These colours are the ones the window's cells must show at their bottom edge.
    for (const auto& c : cases) {
        QImage image(4, kJournalRowHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        gradientFillRect(painter, image.rect(), QColor(c.start));
        // The painter is ended before the image is read, so the painting has finished on the
        // image.
        painter.end();
        EXPECT_EQ(Hex(image.pixel(1, kJournalRowHeight - 1)), Hex(c.last));
    }
}

TEST(DrawJournalCell, TextIsCentredOrStartsAtTheLeftEdge)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    const QRect cell(10, 0, 60, kJournalRowHeight);
    struct Case {
        QString text;
        bool fixed;
    };
    const Case cases[] = {{QStringLiteral("OK"), false},
                          {QStringLiteral("Стенд"), true},
                          {QStringLiteral("Программирование очень длинное"), false}};
    for (const Case& c : cases) {
        // The image is wider than the cell on both sides, so ink that spills past either edge of
        // the cell would show against the magenta.
        QImage image(80, kJournalRowHeight, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        drawJournalCell(painter, cell, c.text, c.fixed, false, font);
        painter.end();
        // Ink: clearly darker than the shading under it.
        int first = -1, last = -1;
        // Gray values under 100 count as ink. This finds the leftmost and rightmost columns that
        // hold any dark text pixel.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 100) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
        ASSERT_GE(first, 0) << c.text.toStdString();
        QFont f = font;
        // The fixed flag is measured as bold text, so the expected width matches what
        // drawJournalCell paints for a fixed cell.
        f.setBold(c.fixed);
        const int width = QFontMetrics(f).horizontalAdvance(c.text);
        // Text wider than the cell starts at the left edge and is cut at the right edge. Narrower
        // text is centred: in the 60-pixel cell at x 10, text 20 pixels wide starts at 10 + 20 =
        // 30, with 2 pixels allowed for side bearings.
        if (width > cell.width()) {
            EXPECT_LE(first, cell.left() + 1);
            EXPECT_EQ(last, cell.right());  // cut at the right edge
        } else {
            const int x = cell.left() + (cell.width() - width) / 2;
            EXPECT_NEAR(first, x, 2) << c.text.toStdString();
            EXPECT_LE(last, x + width);
        }
        // Nothing painted outside the cell.
        EXPECT_EQ(image.pixel(cell.left() - 1, 5), QColor(Qt::magenta).rgb());
        EXPECT_EQ(image.pixel(cell.right() + 1, 5), QColor(Qt::magenta).rgb());
    }
}

// ---- the window ------------------------------------------------------------------

TEST(JournalWindow, IsBuiltAsDesigned)
{
    JournalWindow form;
    EXPECT_EQ(form.objectName(), QStringLiteral("LogForm"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Журнал"));
    EXPECT_EQ(form.size(), QSize(573, 194));
    EXPECT_TRUE(form.isWindow());
    // The flags leave a plain window with no close, minimise, maximise or system-menu buttons.
    EXPECT_EQ(form.windowType(), Qt::Window);
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(form.font().pixelSize(), 11);

    QTableView* grid = form.table;
    // The model has seven field columns. The row numbers live in the vertical header, which makes
    // eight visible columns in all.
    EXPECT_EQ(grid->model()->columnCount() + 1, 8);  // number column + seven fields
    EXPECT_EQ(grid->model()->rowCount(), 1);         // the empty row 1
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Each row section is one pixel taller than kJournalRowHeight, which leaves room for its grid
    // line.
    EXPECT_EQ(grid->verticalHeader()->sectionSize(0), kJournalRowHeight + 1);
    EXPECT_EQ(grid->horizontalHeader()->height(), kJournalRowHeight + 1);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(grid->horizontalHeader()->sectionsMovable());
    // The selection starts on row 1, the empty row a new grid holds, so selectedRow counts from 1.
    EXPECT_EQ(form.selectedRow(), 1);

    std::vector<QString> headers;
    for (int c = 0; c < 7; ++c)
        headers.push_back(grid->model()->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (std::vector<QString>{"Дата", "Время", "Номер", "Действие", "Ток, мкА",
                                             "Результат", "Стенд"}));
    // The grid keeps its header in row 0 and its numbers in column 0, so its cells are indexed one
    // higher than the model's.
    EXPECT_EQ(form.grid().cell(0, 0), QStringLiteral("№"));

    std::vector<QString> menu;
    for (QAction* a : form.popupMenu->actions())
        menu.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (std::vector<QString>{"Открыть файл журнала...", "Найти...", "-", "Напечатать этикетку", "Статистика", "-",
                                          "Экспорт в Microsoft Excel"}));
    EXPECT_EQ(form.findAction->shortcut(), QKeySequence(QKeySequence::Find));
    EXPECT_FALSE(form.searchBar->isVisibleTo(&form));
    EXPECT_FALSE(form.loadBar->isVisibleTo(&form));
}

TEST(JournalWindow, ColumnWidthsShareTheClientWidth)
{
    struct Case {
        int client, number, action;
        std::array<int, 8> widths;
    };
    // The widths hold the number column, then the seven fields. The six shares of 15 and the last
    // of 10 add up to 100. For client 569 the rest is 534, so each 15 share is 534*15/100 = 80 and
    // the last is 53. When the action column needs 110, it takes 110 first and the other shares
    // split 424 over 85: 424*15/85 = 74 and 424*10/85 = 49. An action width larger than the rest
    // is capped at the rest.
    const Case cases[] = {
        {569, 35, 0, {35, 80, 80, 80, 80, 80, 80, 53}},    // rest 534: 8010/100, 5340/100
        {135, 35, 0, {35, 15, 15, 15, 15, 15, 15, 10}},
        {134, 35, 0, {35, 14, 14, 14, 14, 14, 14, 9}},     // 1485/100, 990/100 truncated
        {35, 35, 0, {35, 0, 0, 0, 0, 0, 0, 0}},
        {20, 35, 0, {35, 0, 0, 0, 0, 0, 0, 0}},            // narrower than the number column
        {569, 35, 80, {35, 80, 80, 80, 80, 80, 80, 53}},   // the share is enough
        {569, 35, 110, {35, 74, 74, 74, 110, 74, 74, 49}}, // the rest 424 in 15:15:15:15:15:10 of 85
        {135, 35, 150, {35, 0, 0, 0, 100, 0, 0, 0}},       // never beyond the client width
    };
    for (const Case& c : cases)
        EXPECT_EQ(journalColumnWidths(c.client, c.number, c.action), c.widths) << c.client << " " << c.action;

    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    // For few rows the number column is at least as wide as five digits, and for a million rows it
    // holds the count's digits in bold.
    EXPECT_EQ(journalNumberColumnWidth(font, 1), QFontMetrics(font).horizontalAdvance("00990"));
    QFont bold = font;
    bold.setBold(true);
    EXPECT_GE(journalNumberColumnWidth(font, 1000000), QFontMetrics(bold).horizontalAdvance("1000000"));
}

TEST(JournalWindow, ResizeRecomputesTheWidths)
{
    JournalWindow form;
    form.show();
    for (int width : {573, 800, 300}) {
        form.resize(width, 194);
        // Processing events lets the resize event reach the grid, which then recomputes its
        // widths.
        QCoreApplication::processEvents();
        QTableView* grid = form.table;
        // Few rows: no scroll bar, so the client width is the inside of the frame.
        ASSERT_FALSE(grid->verticalScrollBar()->isVisible());
        const int client = grid->width() - 2 * grid->frameWidth();
        const int number = QFontMetrics(form.font()).horizontalAdvance("00990");
        EXPECT_EQ(form.columnWidth(0), number);
        // The cells share what the eight grid lines leave.
        const auto widths = journalColumnWidths(client - 8, number, journalActionColumnWidth(form.gridFont()));
        for (int c = 1; c <= 7; ++c)
            EXPECT_EQ(form.columnWidth(c), widths[c]) << width << " column " << c;
        int total = 0;
        for (int c = 0; c < 8; ++c)
            total += form.columnWidth(c) + 1;
        // The widths plus their grid lines fit inside the client, and integer truncation loses
        // fewer than 8 pixels.
        EXPECT_LE(total, client);
        EXPECT_GT(total, client - 8);
    }
}

// Declared ahead so that the plain run and the skinned run share one body.
void ExpectJournalColours(const char* screenshotName);

TEST(JournalWindow, CellsArePaintedInTheJournalColours)
{
    ExpectJournalColours("journal-window");
}

TEST(JournalWindow, CellsKeepTheirColoursUnderTheSkin)
{
    // The application object is shared by every test in the process, so its style sheet and
    // palette are saved here and put back after the check.
    const QString sheet = qApp->styleSheet();
    const QPalette palette = QApplication::palette();
    qApp->setPalette(SkinManager::builtInPalette());
    qApp->setStyleSheet(SkinManager::builtInStyleSheet());
    ExpectJournalColours("journal-window-skin");
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

void ExpectJournalColours(const char* screenshotName)
{
    SCOPED_TRACE(screenshotName);
    JournalWindow form;
    // Three entries with row 2 selected. Row 2 holds the error result, so the selected colours are
    // checked on an error cell as well.
    Fill(form, 3);
    form.selectRow(2);
    form.show();
    QCoreApplication::processEvents();
    const QImage shot = Shot(form);

    struct Case {
        const char* what;
        int row, column;
        QRgb top, bottom;
    };
    // The header, corner and number cells keep the grey gradient, even on the selected row.
    // Selected field cells run from blue to a darker blue, and the others run from white to
    // silver.
    const Case cases[] = {
        {"corner", 0, 0, Rgb(0xEF, 0xEF, 0xEF), Rgb(0xB0, 0xB0, 0xB0)},
        {"header", 0, 4, Rgb(0xEF, 0xEF, 0xEF), Rgb(0xB0, 0xB0, 0xB0)},
        {"number", 1, 0, Rgb(0xEF, 0xEF, 0xEF), Rgb(0xB0, 0xB0, 0xB0)},
        {"number of the selected row", 2, 0, Rgb(0xEF, 0xEF, 0xEF), Rgb(0xB0, 0xB0, 0xB0)},
        {"selected", 2, 3, Rgb(0x00, 0x00, 0xFF), Rgb(0x00, 0x00, 0xC0)},
        {"selected, error result", 2, 6, Rgb(0x00, 0x00, 0xFF), Rgb(0x00, 0x00, 0xC0)},
        {"unselected", 1, 3, Rgb(0xFF, 0xFF, 0xFF), Rgb(0xC0, 0xC0, 0xC0)},
        {"unselected, last column", 3, 7, Rgb(0xFF, 0xFF, 0xFF), Rgb(0xC0, 0xC0, 0xC0)},
    };
    for (const Case& c : cases) {
        const QRect cell = CellRect(form, c.row, c.column);
        EXPECT_EQ(Hex(shot.pixel(cell.center().x(), cell.top())), Hex(c.top)) << c.what;
        EXPECT_EQ(Hex(shot.pixel(cell.center().x(), cell.bottom())), Hex(c.bottom)) << c.what;
        // The top-left pixel matches the top-centre pixel, so the gradient starts at the left edge
        // of the cell and not only in its middle.
        EXPECT_EQ(Hex(shot.pixel(cell.left(), cell.top())), Hex(c.top)) << c.what;
    }

    // The texts are there: white on the selected row, black on the others.
    auto inkIn = [&](const QRect& cell, auto isInk) {
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (isInk(shot.pixel(x, y)))
                    return true;
        return false;
    };
    // On the blue selection only the text has high red and green, so this finds the white text.
    // Dark pixels stand for text on the white rows and in the header.
    EXPECT_TRUE(inkIn(CellRect(form, 2, 3), [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200; }));
    EXPECT_TRUE(inkIn(CellRect(form, 1, 3), [](QRgb p) { return qGray(p) < 80; }));
    EXPECT_TRUE(inkIn(CellRect(form, 0, 3), [](QRgb p) { return qGray(p) < 80; }));

    // Below the rows, the number column included, the grid's silver background.
    const QRect last = CellRect(form, 3, 0);
    // Ten pixels below the last row, both the number column and a field column show the silver
    // background.
    EXPECT_EQ(Hex(shot.pixel(last.center().x(), last.bottom() + 10)), Hex(Rgb(0xC0, 0xC0, 0xC0)));
    EXPECT_EQ(Hex(shot.pixel(CellRect(form, 3, 4).center().x(), last.bottom() + 10)),
              Hex(Rgb(0xC0, 0xC0, 0xC0)));

    // The screenshots are saved only when the variable is set. The wider resize comes after every
    // check, so it cannot change their outcome.
    if (const QByteArray dir = qgetenv("ZORVA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        const QString base = QString::fromLocal8Bit(dir) + u'/' + QString::fromUtf8(screenshotName);
        form.grab().save(base + QStringLiteral(".png"));
        form.resize(760, 194);
        QCoreApplication::processEvents();
        form.grab().save(base + QStringLiteral("-wide.png"));
    }
}

TEST(JournalWindow, PrintTakesTheNumberOfTheSelectedRow)
{
    JournalWindow form;
    std::vector<QString> printed;
    // The callback stands in for real printing and records each serial it is passed.
    form.setPrintLabel([&](const QString& serial) { printed.push_back(serial); });

    // A new grid has only its empty row 1, so the callback receives an empty serial.
    form.printLabelAction->trigger();  // the empty row 1 of a new grid
    EXPECT_EQ(printed, std::vector<QString>{QString()});

    Fill(form, 3);
    form.selectRow(2);
    form.printSelectedLabel();
    // Row 2 holds Entry(2), whose serial is "17-00002". Printing leaves the selection as it was.
    EXPECT_EQ(printed.back(), QStringLiteral("17-00002"));
    EXPECT_EQ(form.selectedRow(), 2);

    printed.clear();
    // With no current index the selection is 0, and printing then does not call the callback at
    // all.
    form.table->setCurrentIndex(QModelIndex());
    EXPECT_EQ(form.selectedRow(), 0);
    form.printSelectedLabel();
    EXPECT_TRUE(printed.empty());
}

TEST(JournalWindow, OpenLogReplacesTheRowsAndKeepsThemOnCancelOrFailure)
{
    TempDir dir;
    // The blank line between the two entries becomes a row of its own, so the loaded view shows
    // three rows.
    dir.write("a.log", "01.02.2020;10:00:00;20-00001;T;1;OK;1;\r\n\r\n01.02.2020;10:00:01;20-00002;T;2;OK;1;\r\n");
    JournalWindow form;
    Fill(form, 5);
    form.selectRow(4);

    QString answer;
    int asked = 0;
    form.setOpenDialog([&](QWidget*) {
        ++asked;
        return answer;
    });
    // An empty answer from the dialog stands for Cancel, which leaves the rows and the selection
    // unchanged.
    form.openFileAction->trigger();  // Cancel
    EXPECT_EQ(asked, 1);
    // The grid counts its header row, so five entries give 6 rows in the grid and 5 in the model.
    EXPECT_EQ(form.grid().rowCount(), 6);
    EXPECT_EQ(form.selectedRow(), 4);

    answer = QString::fromStdString(dir.file("missing.log"));
    form.openJournalFile();
    EXPECT_EQ(form.grid().rowCount(), 6);
    EXPECT_EQ(form.table->model()->rowCount(), 5);

    answer = QString::fromStdString(dir.file("a.log"));
    form.openJournalFile();
    QAbstractItemModel* model = form.table->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QString());
    EXPECT_EQ(model->index(2, 2).data().toString(), QStringLiteral("20-00002"));
    // After a file is loaded the selection goes back to row 1.
    EXPECT_EQ(form.selectedRow(), 1);

    // An entry after the load comes below it, and the view sees it.
    JournalWriter writer(dir.file("StendZorva.log"));
    // The returned number is the new entry's row, the fourth after the three loaded rows.
    EXPECT_EQ(writeJournalEntry(form.grid(), writer, Entry(9)), 4);
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->headerData(3, Qt::Vertical).toString(), QStringLiteral("4"));
    EXPECT_EQ(model->index(3, 2).data().toString(), QStringLiteral("17-00009"));
}

TEST(JournalWindow, RowsKeptElsewhereAreObservedAndOutliveTheWindow)
{
    TempDir dir;
    dir.write("a.log", "01.02.2020;10:00:00;20-00001;T;1;OK;1;\r\n01.02.2020;10:00:01;20-00002;T;2;OK;1;\r\n");
    // The grid is made outside the window, so it outlives the window and the window only observes
    // it.
    JournalGrid rows;  // as the stand session keeps them
    rows.appendEntry(Entry(1));
    {
        JournalWindow form(rows);
        QAbstractItemModel* model = form.table->model();
        EXPECT_EQ(model->rowCount(), 1);
        rows.appendEntry(Entry(2));
        ASSERT_EQ(model->rowCount(), 2);
        EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("17-00002"));
        // A file opened for viewing goes into the same rows.
        ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("a.log"))));
        EXPECT_EQ(rows.entryCount(), 2);
        EXPECT_EQ(rows.cell(2, 3), QStringLiteral("20-00002"));
        EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("20-00001"));
    }
    // No window hears of them any more; they keep taking entries.
    EXPECT_EQ(rows.appendEntry(Entry(3)), 3);
}

TEST(JournalWindow, TheFirstEntryFillsTheEmptyRowOne)
{
    JournalWindow form;
    QAbstractItemModel* model = form.table->model();
    // The empty row 1 of a new grid carries no number until an entry fills it.
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QString());
    Fill(form, 1);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    // Model column 6 is the stand column, which holds the 3 that Entry writes.
    EXPECT_EQ(model->index(0, 6).data().toString(), QStringLiteral("3"));
    // A second Fill adds its two entries below the first, because serials are not checked for
    // duplicates. That makes 3 rows.
    Fill(form, 2);
    EXPECT_EQ(model->rowCount(), 3);
}

TEST(JournalWindow, ALongJournalShowsItsLastRowNumbersWhole)
{
    TempDir dir;
    std::string bytes;
    const std::string line = "05.03.2017;14:07:09;17-00023;T;152;OK;3;\r\n";
    for (int i = 0; i < 100000; ++i)
        bytes += line;
    dir.write("long.log", bytes);
    JournalWindow form;
    form.show();
    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("long.log"))));
    ASSERT_TRUE(WaitForLoad(form));
    QTableView* grid = form.table;
    ASSERT_EQ(grid->model()->rowCount(), 100000);
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
    QFont bold = form.font();
    bold.setBold(true);
    // At 100000 rows the number column holds the longest number in bold.
    EXPECT_GE(form.columnWidth(0), QFontMetrics(bold).horizontalAdvance("100000"));
    // The last visible pixel row belongs to the last model row, so the final row is fully
    // reachable.
    EXPECT_EQ(grid->rowAt(grid->viewport()->height() - 1), 99999);
    // The widths still fill the client width, now without the scroll bar's part.
    int total = 0;
    for (int c = 0; c < 8; ++c)
        total += form.columnWidth(c) + 1;
    // With the scroll bar showing, the client width also leaves out the bar's width.
    const int client = grid->width() - 2 * grid->frameWidth() - grid->verticalScrollBar()->width();
    EXPECT_LE(total, client);
    EXPECT_GT(total, client - 8);
}

TEST(JournalWindow, TheLongestActionsShowWholeAtTheFirstSize)
{
    JournalWindow form;
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.size(), QSize(573, 194));
    const QFontMetrics metrics(form.gridFont());
    for (const QString& text : {QStringLiteral("Программирование"), QStringLiteral("Повтор програм.")})
        EXPECT_GT(form.columnWidth(4), metrics.horizontalAdvance(text)) << text.toStdString();
    // The other columns gave way, in their proportions.
    EXPECT_EQ(form.columnWidth(1), form.columnWidth(6));
    EXPECT_GT(form.columnWidth(1), form.columnWidth(7));
}

namespace {

std::string ManyLines(int count)
{
    std::string bytes;
    for (int i = 1; i <= count; ++i)
        bytes += "05.03.2017;14:07:09;17-" + std::to_string(100000 + i).substr(1) + ";T;152;" +
                 (i % 1000 == 0 ? "\xCE\xF8\xE8\xE1\xEA\xE0" : "OK") + ";3;\r\n";  // "Ошибка" each 1000th
    return bytes;
}

}  // namespace

TEST(JournalWindow, ALargeFileLoadsOnAThreadWithItsProgressAndEntriesGoBelowIt)
{
    TempDir dir;
    dir.write("big.log", ManyLines(60000));  // over a megabyte: read on a thread
    JournalWindow form;
    form.show();
    // The spy records each loadFinished signal and its argument, which is true for a load that
    // completed.
    QSignalSpy finished(&form, &JournalWindow::loadFinished);
    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("big.log"))));
    ASSERT_TRUE(form.isLoading());
    EXPECT_TRUE(form.loadBar->isVisible());
    // An entry written during the load comes below the file's lines.
    JournalWriter writer(dir.file("StendZorva.log"));
    // This entry goes in while the thread is still reading. It must end up after all 60000 of the
    // file's rows, as row 60001.
    writeJournalEntry(form.grid(), writer, Entry(7));
    ASSERT_TRUE(WaitForLoad(form));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(form.loadBar->isVisible());
    // The progress bar ends at 1000 once the load is over.
    EXPECT_EQ(form.loadProgress->value(), 1000);
    QAbstractItemModel* model = form.table->model();
    ASSERT_EQ(model->rowCount(), 60001);
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("17-00001"));
    EXPECT_EQ(model->index(59999, 2).data().toString(), QStringLiteral("17-60000"));
    EXPECT_EQ(model->headerData(60000, Qt::Vertical).toString(), QStringLiteral("60001"));
    EXPECT_EQ(model->index(60000, 2).data().toString(), QStringLiteral("17-00007"));
    EXPECT_EQ(form.selectedRow(), 1);
}

TEST(JournalWindow, TheLastColumnEndsInsideTheGridOnceRowsOutnumberIt)
{
    struct Case {
        const char* name;
        int lines;
    };
    const Case cases[] = {
        {"a small file, read at once", 200},
        {"a large file, read on a thread", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("j.log", ManyLines(c.lines));
        JournalWindow form;  // at its first size
        form.show();
        ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("j.log"))));
        ASSERT_TRUE(WaitForLoad(form));
        QCoreApplication::processEvents();
        QTableView* grid = form.table;
        // "Стенд" whole, its grid line included, left of the scroll bar.
        const QHeaderView* top = grid->horizontalHeader();
        // Whether the file is read at once or on a thread, the last section must end inside the
        // viewport once a scroll bar appears, with no horizontal offset.
        const int last = top->count() - 1;
        EXPECT_LE(top->sectionViewportPosition(last) + top->sectionSize(last), grid->viewport()->width());
        EXPECT_EQ(top->offset(), 0);
    }
}

TEST(JournalWindow, ALoadCanBeCancelledAndAnotherFileTakesItsPlace)
{
    TempDir dir;
    dir.write("big.log", ManyLines(200000));
    dir.write("small.log", "a;\r\nb;\r\n");
    JournalWindow form;
    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("big.log"))));
    ASSERT_TRUE(form.isLoading());
    // Cancelling keeps the rows already loaded, which are fewer than the file holds.
    QTest::mouseClick(form.loadCancel, Qt::LeftButton);
    EXPECT_FALSE(form.isLoading());
    EXPECT_LT(form.grid().entryCount(), 200000);
    // Rows already shown stay numbered from 1 on; nothing of the load arrives later.
    const int kept = form.grid().entryCount();
    // After events are processed the count is the same, so no chunk that was still queued is added
    // after the cancel.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.grid().entryCount(), kept);

    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("big.log"))));
    // A second open replaces the running load. The small file is read at once, and nothing from
    // the abandoned load arrives later.
    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("small.log"))));
    EXPECT_FALSE(form.isLoading());
    QCoreApplication::processEvents();
    ASSERT_EQ(form.table->model()->rowCount(), 2);
    // Grid column 1 is the first field, so it holds "b" from the second line.
    EXPECT_EQ(form.grid().cell(2, 1), QStringLiteral("b"));
}

TEST(JournalWindow, SearchFindsCountsStepsAndFilters)
{
    TempDir dir;
    dir.write("j.log", toCp1251(QStringLiteral("05.03.2017;14:07:09;17-00023;Тестирование;152;OK;3;\r\n"
                                                "05.03.2017;14:08:00;17-00024;Программирование;0;Ошибка 2;3;\r\n"
                                                "05.03.2017;14:09:00;17-00023;Повтор програм.;0;OK;3;\r\n"
                                                "05.03.2017;14:10:00;17-00025;Тестирование;160;ошибка 5;3;\r\n")));
    JournalWindow form;
    form.show();
    form.activateWindow();
    // The window must be active so the key clicks below reach it and the search edit can take
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_TRUE(form.openLogFile(QString::fromStdString(dir.file("j.log"))));
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(form.searchBar->isVisible());
    EXPECT_TRUE(form.searchEdit->hasFocus());

    // Typing runs the search at once and selects the first match. The status shows the match's
    // position among all matches.
    QTest::keyClicks(form.searchEdit, QStringLiteral("17-00023"));
    EXPECT_EQ(form.selectedRow(), 1);
    EXPECT_EQ(form.searchStatus(), QStringLiteral("1 из 2"));
    // Return steps to the next match, Shift+Return to the previous one, and findNext wraps from
    // the last match back to the first.
    QTest::keyClick(form.searchEdit, Qt::Key_Return);
    EXPECT_EQ(form.selectedRow(), 3);
    EXPECT_EQ(form.searchStatus(), QStringLiteral("2 из 2"));
    EXPECT_TRUE(form.findNext());  // wraps
    EXPECT_EQ(form.selectedRow(), 1);
    QTest::keyClick(form.searchEdit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form.selectedRow(), 3);

    // Case does not count; the filter shows only the matches, with their numbers.
    form.setSearchText(QStringLiteral("ОШИБКА"));
    EXPECT_EQ(form.model()->matches(), (std::vector<int>{2, 4}));
    form.searchFilter->click();
    QAbstractItemModel* model = form.table->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("2"));
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toString(), QStringLiteral("4"));
    EXPECT_EQ(model->index(1, 5).data().toString(), QStringLiteral("ошибка 5"));
    // When the filter turns on, the selection moves to the first match at or after the row that
    // was selected, here row 3.
    EXPECT_EQ(form.selectedRow(), 4);  // the first match from row 3 on, where the selection was

    // New entries that match join the filtered view; the others wait hidden.
    JournalWriter writer(dir.file("StendZorva.log"));
    // An entry that does not match stays hidden under the filter. A matching entry joins the
    // filtered view under its grid number, 6.
    writeJournalEntry(form.grid(), writer, Entry(30, QStringLiteral("OK")));
    EXPECT_EQ(model->rowCount(), 2);
    writeJournalEntry(form.grid(), writer, Entry(31, QStringLiteral("Ошибка 7")));
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(2, Qt::Vertical).toString(), QStringLiteral("6"));
    // The selection stays on row 4, now the second of three matches.
    EXPECT_EQ(form.searchStatus(), QStringLiteral("2 из 3"));

    form.setSearchText(QStringLiteral("нет такого"));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(form.searchStatus(), QStringLiteral("Не найдено"));
    // With no match the filtered view is empty, the status says nothing was found, and findNext
    // returns false.
    EXPECT_FALSE(form.findNext());

    // Esc closes the bar and brings every row back.
    QTest::keyClick(form.searchEdit, Qt::Key_Escape);
    EXPECT_FALSE(form.searchBar->isVisible());
    EXPECT_EQ(model->rowCount(), 6);
}

TEST(JournalWindow, FindFromThePopupOpensTheSearchBar)
{
    JournalWindow form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.findAction->trigger();
    EXPECT_TRUE(form.searchBar->isVisible());
    EXPECT_TRUE(form.searchEdit->hasFocus());
    // Opened with no text, the search shows no status.
    EXPECT_TRUE(form.searchStatus().isEmpty());
}
