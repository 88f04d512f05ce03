/*
 * Checks the settings file the window writes on close. On first run it must hold every section and
 * key in a fixed order, with CR LF line endings and Windows-1251 text. Across a restart it must
 * keep the port, the auto-print and label-side choices, the last printed number, and the number
 * and year fields. Layout reduces a file to its headers and key names, so the whole order is
 * compared in one assertion.
 */
#include "app/AppFixture.h"
#include "core/platform/Cp1251.h"

#include <QAction>
#include <QLineEdit>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Section headers and key names of a settings file, in file order.
std::vector<std::string> Layout(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        // Headers are kept whole and other lines are cut at '='. An empty line yields an empty
        // entry, since line[0] then reads the string's terminator.
        out.push_back(line[0] == '[' ? line : line.substr(0, line.find('=')));
        // Skips the two-byte CR LF. A final line without one ends at the file end, and pos then
        // passes the size, ending the loop.
        pos = end + 2;
    }
    return out;
}

}  // namespace

TEST(Settings, FirstRunClosesWithEveryKeyInOrderCrLfAndWindows1251)
{
    AppFixture app;
    app.NoPort();
    MainWindow& w = app.Open();
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM1: Не открыт"));
    EXPECT_FALSE(w.autoPrintAction->isChecked());
    EXPECT_TRUE(w.rightLabelAction->isChecked());
    EXPECT_FALSE(w.journalAction->isChecked());
    EXPECT_EQ(w.session().settings().lastPrinted, QStringLiteral("17-00001"));
    EXPECT_EQ(w.numberEdit->text(), QStringLiteral("17"));
    EXPECT_EQ(w.yearEdit->text(), QStringLiteral("0"));
    app.Close();

    std::string ini = app.data.read("StendZorva.ini");
    std::vector<std::string> expected{"[LogForm]", "Left", "Top", "Width", "Height",
                                      "[SETUP]", "ComPort", "AutoPrint", "RightSide", "LastPrinted", "LogForm", "Num", "Year",
                                      "[Skin]", "SkinName", "SkinDir",
                                      "[MainZorvaForm]", "Left", "Top", "Width", "Height"};
    EXPECT_EQ(Layout(ini), expected);
    EXPECT_NE(ini.find("[SETUP]\r\nComPort=0\r\nAutoPrint=0\r\nRightSide=1\r\nLastPrinted=17-00001\r\nLogForm=0\r\n"
                       "Num=17\r\nYear=0\r\n"),
              std::string::npos);
    // Every line ends in CR LF, and the skin's Cyrillic name is in Windows-1251.
    EXPECT_EQ(ini.substr(ini.size() - 2), "\r\n");
    // As many CR as LF bytes: together with the check above, every line ends in CR LF.
    EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), std::count(ini.begin(), ini.end(), '\r'));
    EXPECT_NE(ini.find("SkinName=" + toCp1251(QStringLiteral("Material Dark (внутренний)")) + "\r\n"), std::string::npos);
}

TEST(Settings, ChangesSurviveARestart)
{
    AppFixture app;
    app.NoPort();
    {
        MainWindow& w = app.Open();
        // The hook answers 5 to every prompt. The port choice stores index 4, shown as COM5, and
        // lastPrinted becomes 5.
        w.askTextHook = [](const QString&, const QString&, QString& text) {
            text = QStringLiteral("5");
            return true;
        };
        w.choosePort();
        w.autoPrintAction->trigger();
        w.leftLabelAction->trigger();
        w.printLabelForNumber();  // prints nothing here (no label program) but keeps the text
        w.numberEdit->setText(QStringLiteral("00042"));
        w.yearEdit->setText(QStringLiteral("год"));
        app.Close();
    }
    // A COM5 entry in the data directory pointing at a missing file. With it present, the reopened
    // window keeps index 4 and reports COM5 as not open.
    std::filesystem::create_symlink(app.data.file("no-such-tty"), app.data.file("COM5"));
    MainWindow& w = app.Open();
    EXPECT_EQ(w.session().portIndex(), 4);
    EXPECT_EQ(w.statusText(0), QStringLiteral("COM5: Не открыт"));
    EXPECT_TRUE(w.autoPrintAction->isChecked());
    EXPECT_TRUE(w.leftLabelAction->isChecked());
    EXPECT_FALSE(w.rightLabelAction->isChecked());
    EXPECT_EQ(w.session().settings().lastPrinted, QStringLiteral("5"));
    EXPECT_EQ(w.numberEdit->text(), QStringLiteral("00042"));
    EXPECT_EQ(w.yearEdit->text(), QStringLiteral("год"));
}
