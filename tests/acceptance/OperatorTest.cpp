// The operator's shift in the real window, driven only by keys, clicks and
// the answers typed into the program's own modal windows: the stand found
// on COM1, boards tested and journalled, labels printed three ways, the
// journal window's popup, the memory dumps, a port change, and a restart
// that keeps every setting.
#include "ui/Colors.h"
#include "acceptance/Acceptance.h"
#include "app/AppFixture.h"
#include "app/ProductionSupport.h"
#include "ui/TextPrompt.h"
#include "ui/XlsxReader.h"
#include "core/journal/JournalGrid.h"
#include "ui/JournalWindow.h"
#include "core/stand/StatusDisplay.h"
#include "core/platform/Cp1251.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace acceptance;
using namespace production;

namespace {

// The label stand-ins run detached: wait for their lines, not for a timer.
std::vector<std::string> WaitForLines(const TempDir& dir, const std::string& name, size_t count)
{
    // Re-reads the whole file every 20 ms until it holds at least count lines or ten seconds pass,
    // then returns what was read last. The result can be short, so callers check its size
    // themselves.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines;
    while ((lines = Lines(dir.read(name), "\n")).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return lines;
}

// Writes a /bin/sh script and gives it owner read, write and execute, which replaces any other
// permission bits, so it can run when found on PATH.
void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body;
    // Closed before the permissions change, so the body is flushed to disk before anything can run
    // the script.
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Right-clicks a journal row where it is drawn, through the window system, as
// a mouse does; the grid's popup opens at the pointer.
void RightClickRow(JournalWindow& form, int gridRow)
{
    // gridRow counts from 1, so grid row 2 is model row 1; column 2 is the one clicked. The cell
    // centre is mapped from the viewport into the form, because the click goes to the form's
    // QWindow and uses that window's coordinates.
    QTableView* view = form.table;
    const QRect cell = view->visualRect(view->model()->index(gridRow - 1, 2));
    const QPoint at = view->viewport()->mapTo(&form, cell.center());
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, at);
}

::testing::AssertionResult ChooseFromPopup(JournalWindow& form, int gridRow, QAction* item)
{
    // Each failure returns an AssertionFailure with a message, so callers can wrap the call in
    // ASSERT_TRUE: the popup must open over the row, and clicking the item's centre must close it.
    RightClickRow(form, gridRow);
    if (!form.popupMenu->isVisible())
        return ::testing::AssertionFailure() << "no popup over row " << gridRow;
    QTest::mouseClick(form.popupMenu, Qt::LeftButton, {}, form.popupMenu->actionGeometry(item).center());
    if (form.popupMenu->isVisible())
        return ::testing::AssertionFailure() << "the popup stayed open";
    return ::testing::AssertionSuccess();
}

// The texts of one journal file line, without its final ";".
QStringList Fields(const std::string& line)
{
    // The line is decoded from CP1251 and split on ';'. For "a;;c;" that gives "a", "", "c", "",
    // and only the last empty field is dropped. Inner empty fields stay, so a blank current column
    // still counts as a field.
    QStringList fields = fromCp1251(line).split(QLatin1Char(';'));
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

// Reads the display text of every model column for a 1-based grid row, numbered the same way as in
// RightClickRow, so it can be compared with Fields of a file line.
QStringList ShownRow(const JournalWindow& form, int gridRow)
{
    QStringList out;
    const QAbstractItemModel* model = form.table->model();
    for (int c = 0; c < model->columnCount(); ++c)
        out << model->data(model->index(gridRow - 1, c), Qt::DisplayRole).toString();
    return out;
}

// Sets an environment variable for the life of the object. The destructor puts back the earlier
// value, or unsets the variable if there was none.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a std::string before setenv runs, because the pointer
        // getenv returns may not survive setenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(OperatorAcceptance, AShiftAtTheStandFromStartToRestart)
{
    AppFixture app;
    TempDir work;   // the program's current folder, with the label programs
    TempDir stand;  // the simulator's memories and its record of events
    WriteLabelStandIn(work.file("LblPrint.exe"), work.file("labels.txt"));
    WriteLabelStandIn(work.file("LblPrintR.exe"), work.file("labels.txt"));
    CurrentDir cwd(QString::fromStdString(work.path()));
    Modals modals;

    // --- Start: the stand on COM1 of the data folder ---------------------------------------
    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "1200", "--seed", "7", "--stand", "3",
                              "--state-dir", stand.path()}));
    // The simulator runs with stand number 3. That is why the EPROM dump shows 03 at address 10
    // and the status after the restart reads Стенд №3.
    MainWindow& w = app.Open();
    w.show();
    w.activateWindow();
    // Waits until the window is active, so the menu choices and key clicks that follow reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: OK"));
    EXPECT_TRUE(w.windowTitle().startsWith(QString::fromUtf8(MainWindow::kDesignCaption)));
    EXPECT_FALSE(w.standMenu->menuAction()->isVisible());
    EXPECT_FALSE(w.journalWindow()->isVisible());

    // --- Настройки → Журнал, Настройки → Автоматическая печать этикеток --------------------
    ASSERT_TRUE(ChooseFromMenu(w, w.settingsMenu, w.journalAction));
    EXPECT_TRUE(w.journalAction->isChecked());
    JournalWindow& journal = *w.journalWindow();
    ASSERT_TRUE(journal.isVisible());
    ASSERT_TRUE(ChooseFromMenu(w, w.settingsMenu, w.autoPrintAction));
    EXPECT_TRUE(w.autoPrintAction->isChecked());
    // Turning on automatic printing leaves the right label chosen, which is the default the first
    // labels below depend on.
    EXPECT_TRUE(w.rightLabelAction->isChecked());

    // --- The poll until three boards have passed, watching the test panel -------------------
    int testTicks = 0, allLime = 0, mixed = 0, wrongColours = 0, wrongPaint = 0;
    // The clock runs for up to 60 seconds, ticking until the simulator has recorded three passed
    // boards. Each tick with the test panel shown is checked.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PassedBoards(stand) < 3 && std::chrono::steady_clock::now() < deadline) {
        app.Ticks(1);
        // Ticks while the test panel is hidden are not counted.
        if (w.testPanel->isHidden())
            continue;
        ++testTicks;
        int lime = 0, red = 0;
        for (Lamp* shape : w.lamps) {
            const QColor c = shape->colour();
            lime += c == Colors::kLime;
            red += c == Colors::kRed;
            // Lime, red and silver are the only colours a lamp may have; any other colour is
            // counted as wrong.
            wrongColours += c != Colors::kLime && c != Colors::kRed && c != Colors::kSilver;
        }
        // A tick counts as all lime when all 14 lamps are lime. With three passed boards, at least
        // three such ticks are expected.
        allLime += lime == 14;
        // A lamp that is on must show on the screen in its colour, not only in a field.
        if (lime > 0 && red > 0 && mixed++ < 3) {
            for (Lamp* shape : w.lamps) {
                const QImage painted = shape->grab().toImage();
                wrongPaint += painted.pixelColor(painted.rect().center()) != shape->colour();
            }
        }
    }
    // A few extra ticks after the loop let the program handle the last board the simulator
    // recorded, before the journal and labels are read.
    app.Ticks(3);
    ASSERT_GE(PassedBoards(stand), 3) << "the stand passed too few boards in time";
    EXPECT_GT(testTicks, 0);
    EXPECT_GE(allLime, 3) << "each passed board shows every lamp lime";
    EXPECT_GT(mixed, 0) << "lamps came on one by one";
    EXPECT_EQ(wrongColours, 0);
    EXPECT_EQ(wrongPaint, 0);

    // --- The journal file and the journal window --------------------------------------------
    const std::vector<SimEvent> events = ReadSimEvents(stand.read("events.log"));
    const std::vector<std::string> lines = Lines(app.data.read("StendZorva.log"), "\r\n");
    // The journal file, with dates and times removed, must equal what the simulator's record of
    // events predicts for the three boards.
    EXPECT_EQ(JournalWithoutDateTime(app.data.read("StendZorva.log")), ExpectedJournal(events, 3));
    ASSERT_FALSE(lines.empty());
    // Two digits, a non-digit, two digits, a non-digit and four digits, as in 01.02.2016; the
    // separator character is not fixed.
    const QRegularExpression date(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d{4}$"));
    const QRegularExpression time(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d\\d$"));
    for (const std::string& line : lines) {
        QStringList f = Fields(line);
        // Seven fields per line, once the trailing ';' is dropped.
        ASSERT_EQ(f.size(), 7) << line;
        EXPECT_TRUE(date.match(f[0]).hasMatch()) << line;
        EXPECT_TRUE(time.match(f[1]).hasMatch()) << line;
    }
    // The window shows the same rows, cell for cell, as its grid draws them.
    ASSERT_EQ(journal.table->model()->rowCount(), static_cast<int>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ShownRow(journal, static_cast<int>(i) + 1), Fields(lines[i])) << "row " << i + 1;

    // Events with bit 0x08 set are taken as passed boards. Their serials are the expected label
    // numbers, and the last one must match the last serial and current shown.
    std::vector<std::string> passed;
    const SimEvent* lastPassed = nullptr;
    for (const SimEvent& e : events)
        if (e.events & 0x08) {
            passed.push_back(e.serial);
            lastPassed = &e;
        }
    ASSERT_NE(lastPassed, nullptr);
    EXPECT_EQ(w.lastSerialLabel->text().toStdString(), lastPassed->serial);
    EXPECT_EQ(w.lastCurrentLabel->text(), QString::number(lastPassed->microamps));

    // --- Automatic labels: one right label per passed board ---------------------------------
    std::vector<std::string> labels = WaitForLines(work, "labels.txt", passed.size());
    std::vector<std::string> expectedLabels;
    for (const std::string& serial : passed)
        expectedLabels.push_back("LblPrintR.exe SN=" + serial);
    // The label programs run detached, so their lines can arrive in any order; both lists are
    // sorted before they are compared.
    std::vector<std::string> sortedLabels = labels;
    std::sort(sortedLabels.begin(), sortedLabels.end());
    std::sort(expectedLabels.begin(), expectedLabels.end());
    ASSERT_EQ(sortedLabels, expectedLabels);
    // labelCount is the running number of lines expected in labels.txt. Each later print adds one
    // to it before waiting.
    size_t labelCount = labels.size();

    // --- Left side, then a label for a typed number -----------------------------------------
    ASSERT_TRUE(ChooseFromMenu(w, w.settingsMenu, w.leftLabelAction));
    EXPECT_TRUE(w.leftLabelAction->isChecked());
    EXPECT_FALSE(w.rightLabelAction->isChecked());

    modals.Then<QInputDialog>("the number box", [](QInputDialog& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Задайте"));
        EXPECT_EQ(box.labelText(), QStringLiteral("Номер платы для этикетки..."));
        EXPECT_EQ(box.textValue(), QStringLiteral("17-00001"));
        QLineEdit* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        TypeInto(edit, QStringLiteral("17-00777"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    ASSERT_TRUE(ChooseFromMenu(w, w.settingsMenu, w.printNumberAction));
    EXPECT_TRUE(modals.AllAnswered());
    // The typed number is kept as lastPrinted; it must appear in the ini file and come back after
    // the restart.
    EXPECT_EQ(w.session().settings().lastPrinted, QStringLiteral("17-00777"));
    labels = WaitForLines(work, "labels.txt", ++labelCount);
    ASSERT_EQ(labels.size(), labelCount);
    EXPECT_EQ(labels.back(), "LblPrint.exe SN=17-00777");

    // --- "Напечатать этикетку": the board now in the stand ----------------------------------
    const QString inStand = w.serialLabel->text();
    // The serial of the board now in the stand must look like YY-NNNNN before it is printed.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d{5}$")).match(inStand).hasMatch())
        << inStand.toStdString();
    QTest::mouseClick(w.printButton, Qt::LeftButton);
    labels = WaitForLines(work, "labels.txt", ++labelCount);
    ASSERT_EQ(labels.size(), labelCount);
    EXPECT_EQ(labels.back(), "LblPrint.exe SN=" + inStand.toStdString());

    // --- The journal's popup: a label from a row --------------------------------------------
    ASSERT_GE(journal.grid().rowCount(), 3);
    // The popup over grid row 2 selects that row and prints the serial from grid cell (2, 3).
    ASSERT_TRUE(ChooseFromPopup(journal, 2, journal.printLabelAction));
    EXPECT_EQ(journal.selectedRow(), 2);
    labels = WaitForLines(work, "labels.txt", ++labelCount);
    ASSERT_EQ(labels.size(), labelCount);
    EXPECT_EQ(labels.back(), "LblPrint.exe SN=" + toCp1251(journal.grid().cell(2, 3)));

    // --- The journal's popup: export. The workbook goes to the temporary folder and is handed
    // to the desktop, here stand-ins that say a spreadsheet program exists and note the file.
    {
        TempDir tmp, bin;
        WriteScript(bin.file("xdg-mime"), "echo calc.desktop\n");
        WriteScript(bin.file("xdg-open"), "echo \"$1\" >> '" + bin.file("opened.txt") + "'\n");
        EnvVar tmpdir("TMPDIR", tmp.path());
        EnvVar path("PATH", bin.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        ASSERT_TRUE(ChooseFromPopup(journal, 1, journal.exportAction));
        EXPECT_TRUE(modals.AllAnswered());

        std::vector<std::filesystem::path> books;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            books.push_back(entry.path());
        // Exactly one file in tmp means the export wrote the workbook and nothing else there.
        ASSERT_EQ(books.size(), 1u);
        EXPECT_EQ(books[0].extension(), ".xlsx");
        std::vector<std::string> opened = WaitForLines(bin, "opened.txt", 1);
        ASSERT_EQ(opened.size(), 1u);
        // The argument may be a plain path or a file URL; fromUserInput turns either into the same
        // local path.
        EXPECT_EQ(QUrl::fromUserInput(QString::fromStdString(opened[0])).toLocalFile().toStdString(),
                  books[0].string());

        QString error;
        QJsonObject sheet = FirstSheet(ReadXlsx(QString::fromStdString(books[0].string()), &error));
        ASSERT_FALSE(sheet.isEmpty()) << error.toStdString();
        // Grid cell (r, c) goes to column 'A'+c and row r+1, so (1, 1) is B2 and (2, 3) is D3. Row
        // 1 holds the headers, such as "Номер" in D1, and max_row equals the grid's row count.
        EXPECT_EQ(sheet[QStringLiteral("max_row")].toInt(), journal.grid().rowCount());
        EXPECT_EQ(CellOf(sheet, QStringLiteral("D1"))[QStringLiteral("value")].toString(), QStringLiteral("Номер"));
        for (int r = 1; r < journal.grid().rowCount(); ++r)
            for (int c = 1; c < JournalGrid::kColumns; ++c) {
                const QString address = QString(QChar('A' + c)) + QString::number(r + 1);
                EXPECT_EQ(CellOf(sheet, address)[QStringLiteral("value")].toString(), journal.grid().cell(r, c))
                    << address.toStdString();
            }
    }

    // --- The journal's popup: another journal file through the open dialog ------------------
    const std::string other = toCp1251(QStringLiteral("01.02.2016;10:11:12;16-00100;Тестирование;140;OK;9;\r\n"
                                                      "01.02.2016;10:15:40;16-00101;Программирование;;Ошибка 4;9;\r\n"));
    TempDir archive;  // a journal kept elsewhere
    archive.write("other.log", other);
    modals.Then<QFileDialog>("the open dialog", [&](QFileDialog& dialog) {
        AnswerFileDialog(dialog, QString::fromStdString(archive.file("other.log")));
    });
    // Opening another file replaces the rows shown. The two lines from the archive become the only
    // rows, and row 1 is selected.
    ASSERT_TRUE(ChooseFromPopup(journal, 1, journal.openFileAction));
    EXPECT_TRUE(modals.AllAnswered());
    ASSERT_EQ(journal.table->model()->rowCount(), 2);
    const std::vector<std::string> otherLines = Lines(other, "\r\n");
    EXPECT_EQ(ShownRow(journal, 1), Fields(otherLines[0]));
    EXPECT_EQ(ShownRow(journal, 2), Fields(otherLines[1]));
    EXPECT_EQ(journal.selectedRow(), 1);

    // --- F6, F7, F8: the stand's memories in the list ---------------------------------------
    ASSERT_TRUE(Reactivate(w));
    // The simulator keeps running, so the EPROM file is read on both sides of F6. The 16 lines
    // shown must match one of the two reads.
    const std::string epromBefore = stand.read("eprom.bin");
    QTest::keyClick(&w, Qt::Key_F6);
    const std::string epromAfter = stand.read("eprom.bin");
    ASSERT_TRUE(w.dumpList->isVisible());
    ASSERT_EQ(w.dumpList->count(), 16);
    ASSERT_EQ(epromAfter.size(), 256u);
    QStringList shown, before, after;
    for (int i = 0; i < 16; ++i) {
        shown << w.dumpList->item(i)->text();
        before << DumpLine(i * 16, 2, epromBefore);
        after << DumpLine(i * 16, 2, epromAfter);
    }
    EXPECT_TRUE(shown == before || shown == after) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("10: 03 ")));  // the stand number

    modals.Then<QInputDialog>("the FLASH address box", [](QInputDialog& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("FLASH"));
        EXPECT_EQ(box.labelText(), QStringLiteral("Задайте адрес"));
        EXPECT_EQ(box.textValue(), QStringLiteral("0"));
        QLineEdit* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        // 32768 is 0x8000, the address the F8 lines are checked from.
        TypeInto(edit, QStringLiteral("32768"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::keyClick(&w, Qt::Key_F7);
    EXPECT_TRUE(modals.AllAnswered());
    ASSERT_TRUE(Reactivate(w));
    QTest::keyClick(&w, Qt::Key_F8);
    // F8 adds four lines after the 16 EPROM lines, 16 bytes each. That moves the FLASH view
    // address from 0x8000 to 0x8040.
    ASSERT_EQ(w.dumpList->count(), 20);
    const std::string flash = stand.read("flash.bin");  // absent while nothing was written: all FF
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w.dumpList->item(16 + i)->text(), DumpLine(0x8000 + 16 * i, 4, flash)) << "line " << 16 + i;
    EXPECT_EQ(w.flashViewAddress(), 0x8040);

    // --- Настройки → COM порт: the stand moves to COM2 --------------------------------------
    std::filesystem::create_symlink(std::filesystem::read_symlink(app.data.file("COM1")), app.data.file("COM2"));
    modals.Then<TextPrompt>("the port window", [](TextPrompt& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("COM порт"));
        EXPECT_EQ(form.promptLabel->text(), QStringLiteral("Задайте номер порта 1..."));
        EXPECT_EQ(form.textEdit->text(), QStringLiteral("1"));
        // The old number is selected: typing replaces it.
        EXPECT_EQ(form.textEdit->selectedText(), QStringLiteral("1"));
        QTest::keyClicks(form.textEdit, QStringLiteral("2"));
        EXPECT_EQ(form.textEdit->text(), QStringLiteral("2"));
        QTest::mouseClick(form.okButton, Qt::LeftButton);
    });
    ASSERT_TRUE(ChooseFromMenu(w, w.settingsMenu, w.portAction));
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM2: OK"));
    // Port indices count from 0, so COM2 is 1, and 1 is the value the ini file must hold as
    // ComPort.
    EXPECT_EQ(w.session().portIndex(), 1);
    const int passedBefore = PassedBoards(stand);
    // Waits up to 20 seconds for another board to pass, which shows that the stand is being polled
    // over COM2.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PassedBoards(stand) == passedBefore && std::chrono::steady_clock::now() < deadline)
        app.Ticks(1);
    app.Ticks(3);
    EXPECT_GT(PassedBoards(stand), passedBefore) << "the stand answers over COM2";
    EXPECT_TRUE(w.statusText(1).isEmpty()) << w.statusText(1).toStdString();
    // Boards passed now get the left label by themselves.
    std::vector<std::string> leftLabels;
    const std::vector<SimEvent> laterEvents = ReadSimEvents(stand.read("events.log"));
    // Only events after those already read are new; each new passed board must get a left label,
    // printed by LblPrint.exe.
    for (size_t i = events.size(); i < laterEvents.size(); ++i)
        if (laterEvents[i].events & 0x08)
            leftLabels.push_back("LblPrint.exe SN=" + laterEvents[i].serial);
    ASSERT_FALSE(leftLabels.empty());
    labelCount += leftLabels.size();
    labels = WaitForLines(work, "labels.txt", labelCount);
    ASSERT_EQ(labels.size(), labelCount);
    // The last lines of labels.txt, as many as the new passed boards, are sorted and compared with
    // the expected left labels.
    std::vector<std::string> newLabels(labels.end() - static_cast<long>(leftLabels.size()), labels.end());
    std::sort(newLabels.begin(), newLabels.end());
    std::sort(leftLabels.begin(), leftLabels.end());
    EXPECT_EQ(newLabels, leftLabels);

    // --- The serial fields, typed -----------------------------------------------------------
    TypeInto(w.yearEdit, QStringLiteral("18"));
    TypeInto(w.numberEdit, QStringLiteral("00042"));

    // --- Файл → Выход -----------------------------------------------------------------------
    ASSERT_TRUE(ChooseFromMenu(w, w.fileMenu, w.exitAction));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.journalWindow(), nullptr);
    // The closed window is destroyed before the ini file is read, so the next Open builds a new
    // window from the saved settings.
    app.window.reset();
    const std::string ini = app.data.read("StendZorva.ini");
    // The settings must appear as one run of CRLF lines in this order: port index 1, automatic
    // printing on, left side, the typed label number, the journal on and the typed serial fields.
    EXPECT_NE(ini.find("[SETUP]\r\nComPort=1\r\nAutoPrint=1\r\nRightSide=0\r\nLastPrinted=17-00777\r\nLogForm=1\r\n"
                       "Num=00042\r\nYear=18\r\n"),
              std::string::npos)
        << ini;

    // --- Restart: everything as it was left -------------------------------------------------
    MainWindow& again = app.Open();
    again.show();
    EXPECT_EQ(again.statusText(0), QStringLiteral("COM2: OK"));
    EXPECT_EQ(again.session().portIndex(), 1);
    EXPECT_TRUE(again.autoPrintAction->isChecked());
    EXPECT_TRUE(again.leftLabelAction->isChecked());
    EXPECT_FALSE(again.rightLabelAction->isChecked());
    EXPECT_EQ(again.session().settings().lastPrinted, QStringLiteral("17-00777"));
    EXPECT_TRUE(again.journalAction->isChecked());
    ASSERT_NE(again.journalWindow(), nullptr);
    EXPECT_TRUE(again.journalWindow()->isVisible());
    EXPECT_EQ(again.yearEdit->text(), QStringLiteral("18"));
    EXPECT_EQ(again.numberEdit->text(), QStringLiteral("00042"));
    app.Ticks(1);
    // The stand number comes back over COM2 on the first tick after the restart.
    EXPECT_EQ(again.statusText(2), QStringLiteral("Стенд №3 ПО v2"));
    app.Close();
    // Four modal windows were answered in the shift: the label number box, the open dialog, the
    // FLASH address box and the port window.
    EXPECT_EQ(modals.Answered(), 4);
}
