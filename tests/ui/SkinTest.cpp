/*
 * Tests the skin manager: its default values, the built-in dark style sheet and palette, picking a
 * skin file by name from a folder, picking the skins folder, and dialogs under the built-in skin.
 * Skins change the whole QApplication, so the Skins fixture saves its style name, palette and
 * style sheet in SetUp and puts them back in TearDown. Look is checked by grabbing widgets into
 * images and comparing pixels at chosen points. Readability is checked with Luminance and
 * Contrast, which follow the sRGB relative luminance and contrast ratio formulas. SaveScreenshot
 * writes PNGs only when ZORVA_SCREENSHOT_DIR is set.
 */
#include "ui/Skin.h"
#include "ui/TextPrompt.h"
#include "ui/AccessCodeDialog.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Skins change the whole application: each test puts back what it found.
class Skins : public testing::Test {
protected:
    void SetUp() override
    {
        styleName_ = qApp->style()->name();
        palette_ = qApp->palette();
        sheet_ = qApp->styleSheet();
    }
    // Restores the style sheet first, then a fresh style of the saved name, and the saved palette
    // last, so that palette is what remains in force.
    void TearDown() override
    {
        qApp->setStyleSheet(sheet_);
        qApp->setStyle(QStyleFactory::create(styleName_));
        qApp->setPalette(palette_);
    }
    TempDir dir;

private:
    QString styleName_;
    QPalette palette_;
    QString sheet_;
};

// Scales each channel to 0..1, linearises it (values up to 0.03928 are divided by 12.92, larger
// ones go through the 2.4 power curve) and weights the three channels. White gives 1.0 and black
// gives 0.0.
double Luminance(QColor c)
{
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Lighter luminance over darker, each plus 0.05, so the ratio runs from 1 for equal colours to 21
// for black on white ((1 + 0.05) / (0 + 0.05)).
double Contrast(QColor a, QColor b)
{
    double la = Luminance(a), lb = Luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Does nothing unless ZORVA_SCREENSHOT_DIR is set. Otherwise it creates the folder if needed and
// saves the grab as name + ".png".
void SaveScreenshot(QWidget& widget, const char* name)
{
    const QByteArray dir = qgetenv("ZORVA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    widget.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
}

// Every kind of widget the program's windows use.
struct SampleWindow {
    // Owns every widget below through Qt's parent chain. The four pointers only give the checks
    // access to particular widgets.
    QMainWindow window;
    QLabel* coloured;
    QProgressBar* progress;
    QWidget* lamp;
    QMenu* menu;

    SampleWindow()
    {
        window.resize(760, 520);
        menu = window.menuBar()->addMenu("Настройки");
        menu->addAction("COM порт");
        menu->addSeparator();
        auto* check = menu->addAction("Автоматическая печать");
        check->setCheckable(true);
        check->setChecked(true);
        menu->addAction("Левая этикетка")->setCheckable(true);
        menu->addAction("Недоступный пункт")->setEnabled(false);
        window.menuBar()->addMenu("Журнал");
        window.menuBar()->addMenu("Стенд");
        window.statusBar()->addWidget(new QLabel("COM1: Открыт"), 1);
        window.statusBar()->addWidget(new QLabel("Стенд № 3, версия 12"), 1);

        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        auto* top = new QHBoxLayout;
        auto* box = new QGroupBox("Последний ОК");
        // The object name is how the test finds this box again with findChild.
        box->setObjectName("GroupBoxLastOk");
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(new QLabel("17-00023"));
        boxLayout->addWidget(new QLabel("1520 мкА"));
        top->addWidget(box);
        auto* panel = new QFrame;
        panel->setFrameShape(QFrame::StyledPanel);
        auto* panelLayout = new QVBoxLayout(panel);
        coloured = new QLabel("Тестирование");
        // The red text is set through the widget's palette; the test checks that the skin does not
        // override it.
        QPalette red = coloured->palette();
        red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
        coloured->setPalette(red);
        panelLayout->addWidget(coloured);
        lamp = new QWidget;
        lamp->setFixedSize(24, 24);
        // Without autoFillBackground the palette's Window colour would not be painted, and the
        // lamp's centre pixel would show the parent's background.
        lamp->setAutoFillBackground(true);
        QPalette lime = lamp->palette();
        lime.setColor(QPalette::Window, QColor(0x00, 0xFF, 0x00));
        lamp->setPalette(lime);
        panelLayout->addWidget(lamp);
        auto* edit = new QLineEdit("17");
        panelLayout->addWidget(edit);
        auto* disabled = new QLineEdit("0");
        disabled->setEnabled(false);
        panelLayout->addWidget(disabled);
        top->addWidget(panel);
        auto* buttons = new QVBoxLayout;
        buttons->addWidget(new QPushButton("Записать номер"));
        auto* off = new QPushButton("Недоступно");
        off->setEnabled(false);
        buttons->addWidget(off);
        top->addLayout(buttons);
        layout->addLayout(top);

        auto* list = new QListWidget;
        for (int i = 0; i < 12; ++i)
            list->addItem(QString("%1: FF FF FF FF 00 12 34 56").arg(i * 8, 4, 16, QChar('0')));
        list->setCurrentRow(2);
        auto* table = new QTableWidget(6, 4);
        table->setHorizontalHeaderLabels({"Дата", "Время", "Номер", "Действие"});
        table->setItem(0, 2, new QTableWidgetItem("17-00023"));
        auto* lists = new QHBoxLayout;
        lists->addWidget(list);
        lists->addWidget(table);
        layout->addLayout(lists);
        progress = new QProgressBar;
        // At 40 % the left part of the bar is filled, which is where the test samples the chunk,
        // at x = 6.
        progress->setValue(40);
        layout->addWidget(progress);
        window.setCentralWidget(central);
    }
};

// A global, because a QtMessageHandler is a plain function pointer and cannot capture state.
QStringList StyleSheetWarnings;
void CollectWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Keeps any message that mentions "style" or "parse", in any case, as a possible style sheet
    // problem.
    if (message.contains("style", Qt::CaseInsensitive) || message.contains("parse", Qt::CaseInsensitive))
        StyleSheetWarnings << message;
}

}  // namespace

TEST_F(Skins, DesignTimeValues)
{
    SkinManager skins;
    // The defaults: the built-in name, a "Skins" folder next to the executable, and a skin file
    // made of that folder, the name and ".qss".
    EXPECT_EQ(SkinManager::builtInSkinName(), "Material Dark (внутренний)");
    EXPECT_EQ(skins.skinName, SkinManager::builtInSkinName());
    EXPECT_EQ(skins.skinDirectory, QDir(QCoreApplication::applicationDirPath()).filePath("Skins"));
    EXPECT_EQ(skins.skinFile(), skins.skinDirectory + "/Material Dark (внутренний).qss");
}

TEST_F(Skins, BuiltInSkinParsesAndKeepsColoursSetByCode)
{
    SkinManager skins;
    // An empty folder, so apply falls back to the built-in skin.
    skins.skinDirectory = QString::fromStdString(dir.path());  // holds no skin files
    SampleWindow sample;
    StyleSheetWarnings.clear();
    // The handler covers apply and the first grab, where the sheet is parsed and widgets are
    // polished. It is put back before any assertion.
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
    const bool applied = skins.apply(*qApp);
    sample.window.show();
    const QImage image = sample.window.grab().toImage();
    qInstallMessageHandler(previous);

    EXPECT_TRUE(applied);
    EXPECT_EQ(qApp->styleSheet(), SkinManager::builtInStyleSheet());
    EXPECT_TRUE(StyleSheetWarnings.isEmpty()) << StyleSheetWarnings.join("\n").toStdString();
    // Texts and lamps coloured through a widget's palette keep their colour.
    EXPECT_EQ(sample.coloured->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
    // The lamp is 24 x 24, so (12, 12) is its centre; mapTo converts that point to window
    // coordinates for the grabbed image.
    const QPoint lampCentre = sample.lamp->mapTo(&sample.window, QPoint(12, 12));
    EXPECT_EQ(image.pixelColor(lampCentre), QColor(0, 0xFF, 0));
    // Dark window, teal progress.
    EXPECT_EQ(image.pixelColor(sample.window.width() - 3, sample.window.menuBar()->height() + 3),
              QColor(0x26, 0x32, 0x38));
    const QPoint chunk = sample.progress->mapTo(&sample.window, QPoint(6, sample.progress->height() / 2));
    EXPECT_EQ(image.pixelColor(chunk), QColor(0x00, 0x89, 0x7B));
    // The group box is wide enough for its whole title.
    QWidget* box = sample.window.findChild<QWidget*>("GroupBoxLastOk");
    ASSERT_NE(box, nullptr);
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance("Последний ОК") + 16);
    SaveScreenshot(sample.window, "skin-material-dark");
    // The menu is popped up so it is polished and laid out before being grabbed. It is then
    // sampled near its right edge at half height, away from item text.
    sample.menu->popup(QPoint(10, 30));
    const QImage menuImage = sample.menu->grab().toImage();
    EXPECT_EQ(menuImage.pixelColor(menuImage.width() - 4, menuImage.height() / 2), QColor(0x26, 0x32, 0x38));
    SaveScreenshot(*sample.menu, "skin-material-dark-menu");
    sample.menu->hide();
}

TEST_F(Skins, BuiltInPaletteIsReadable)
{
    // Each text-on-background role pair needs a ratio of at least 3, body text on base at least 7,
    // and the window's luminance must stay below 0.05.
    const QPalette p = SkinManager::builtInPalette();
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::WindowText, QPalette::Window}, {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase}, {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight}, {QPalette::ToolTipText, QPalette::ToolTipBase}};
    for (auto [fg, bg] : pairs) {
        SCOPED_TRACE(testing::Message() << fg << " on " << bg);
        EXPECT_GE(Contrast(p.color(fg), p.color(bg)), 3.0);
    }
    EXPECT_GE(Contrast(p.color(QPalette::Text), p.color(QPalette::Base)), 7.0);
    EXPECT_LT(Luminance(p.color(QPalette::Window)), 0.05);
}

TEST_F(Skins, SkinFileFromTheFolder)
{
    // Per case: the skin name, whether a file of that name is written, what apply must return, and
    // whether the built-in sheet must end up active.
    struct Case {
        QString name;
        bool file;
        bool applied;
        bool builtIn;
    };
    const Case cases[] = {
        {"Синяя", true, true, false},
        {"Blue", true, true, false},
        {SkinManager::builtInSkinName(), true, true, false},   // a file of that name wins
        {SkinManager::builtInSkinName(), false, true, true},
        {"Пропавшая", false, false, true},                     // unknown: built-in, name kept
        {"", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TempDir folder;
        const QString sheet = "QPushButton { color: #123456; }";
        if (c.file)
            folder.write((c.name + ".qss").toStdString(), sheet.toStdString());
        SkinManager skins;
        skins.skinDirectory = QString::fromStdString(folder.path());
        skins.skinName = c.name;
        EXPECT_EQ(skins.apply(*qApp), c.applied);
        EXPECT_EQ(skins.skinName, c.name);
        EXPECT_EQ(qApp->styleSheet(), c.builtIn ? SkinManager::builtInStyleSheet() : sheet);
        // ensurePolished applies the current application sheet, so ButtonText equals #123456
        // exactly when the folder's sheet is the active one.
        QPushButton button("x");
        button.ensurePolished();
        EXPECT_EQ(button.palette().color(QPalette::ButtonText) == QColor(0x12, 0x34, 0x56), !c.builtIn);
    }
}

// chooseSkinDirectory receives the program folder, the current folder and a reader for the stored
// folder. The reader is called with the current folder as its fallback. A "Skins" folder inside
// the program folder is returned without calling the reader.
TEST(SkinFolder, ProgramSkinsFolderWinsAndTheStoredOneIsNotRead)
{
    TempDir program;
    const QString programDir = QString::fromStdString(program.path());
    const QString current = programDir + "/Skins";
    int reads = 0;
    QString lastDefault;
    // stored(value) makes a reader that counts calls in reads, records its fallback and returns
    // value, or the fallback when value is null. reads and lastDefault are captured by reference,
    // and value is captured by copy.
    auto stored = [&](QString value) {
        return [&, value](const QString& fallback) {
            ++reads;
            lastDefault = fallback;
            return value.isNull() ? fallback : value;
        };
    };

    // No "Skins" folder: the stored folder, else the current one.
    EXPECT_EQ(chooseSkinDirectory(programDir, current, stored("/opt/skins")), "/opt/skins");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(lastDefault, current);
    EXPECT_EQ(chooseSkinDirectory(programDir, current, stored(QString())), current);
    EXPECT_EQ(chooseSkinDirectory(programDir, current, stored("")), current);
    EXPECT_EQ(reads, 3);

    // A plain file named "Skins" is not a folder.
    program.write("Skins", "");
    EXPECT_EQ(chooseSkinDirectory(programDir, current, stored("/opt/skins")), "/opt/skins");
    EXPECT_EQ(reads, 4);

    TempDir program2;
    const QString programDir2 = QString::fromStdString(program2.path());
    // A second program folder is used, because the first one already holds a plain file named
    // "Skins".
    QDir(programDir2).mkdir("Skins");
    EXPECT_EQ(chooseSkinDirectory(programDir2, current, stored("/opt/skins")), programDir2 + "/Skins");
    EXPECT_EQ(reads, 4);
}

TEST_F(Skins, DialogsUnderTheBuiltInSkin)
{
    SkinManager skins;
    skins.skinDirectory = QString::fromStdString(dir.path());
    skins.apply(*qApp);

    TextPrompt input;
    input.setWindowTitle("COM порт");
    input.promptLabel->setText("Задайте номер порта 1...");
    input.promptLabel->adjustSize();
    input.textEdit->setText("1");
    input.show();
    AccessCodeDialog pass;
    pass.codeEdit->setText("Zv4T");
    pass.show();

    struct Shot {
        QWidget* window;
        QSize client;
        const char* name;
    };
    // Each grab must match the window's client size: 447 x 221 for the text prompt and 432 x 102
    // for the access code dialog.
    const Shot shots[] = {{&input, {447, 221}, "dialog-input-text"},
                          {&pass, {432, 102}, "dialog-pass"}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        const QImage image = s.window->grab().toImage();
        EXPECT_EQ(image.size(), s.client);
        SaveScreenshot(*s.window, s.name);
    }
    // The edits stay white with black text under the dark skin.
    const QImage edit = input.textEdit->grab().toImage();
    // Sampled near the right edge at half height, away from the edit's text.
    EXPECT_EQ(edit.pixelColor(edit.width() - 4, edit.height() / 2), QColor(Qt::white));
    EXPECT_EQ(pass.codeEdit->grab().toImage().pixelColor(pass.codeEdit->width() - 4, 13), QColor(Qt::white));
    // The password characters hold under an application style sheet too.
    EXPECT_EQ(pass.codeEdit->displayText(), "****");
    // Changing the password character after the prompt is shown re-masks the text already in the
    // edit.
    input.setPasswordChar('#');
    EXPECT_EQ(input.textEdit->displayText(), "#");
    // Prompt and question fit their windows uncut.
    EXPECT_LE(input.promptLabel->geometry().right(), input.width());
    EXPECT_GE(input.promptLabel->width(), input.promptLabel->sizeHint().width());
}
