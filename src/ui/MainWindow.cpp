/*
 * Builds and drives the stand's main window: a top panel with the stand's readout and
 * serial-number editor, a hidden dump list, a lamp test panel, a progress strip and a three-panel
 * status bar, all laid out by buildWindow. The window owns a StandSession. The constructor wires
 * the session's signals to the render methods and starts a one-second timer that calls poll, so
 * the widgets show session state and keep none of their own. start must run after construction: it
 * reads the INI settings, skin, port, journal window and record link, then installs an
 * application-wide key filter that leads to service sign-in. A close is put off while a nested
 * event loop, a modal widget or a firmware command is active, and finish saves settings and
 * placement before the window accepts the close.
 */
#include "ui/MainWindow.h"

#include "core/journal/Journal.h"
#include "core/platform/Cp1251.h"
#include "core/stand/FirmwareImage.h"
#include "core/store/DataFolder.h"
#include "core/store/Decimal.h"
#include "core/store/IniFile.h"
#include "ui/AccessCodeDialog.h"
#include "ui/ServiceSignInDialog.h"
#include "ui/Colors.h"
#include "ui/JournalWindow.h"
#include "ui/Skin.h"
#include "ui/TextPrompt.h"
#include "ui/WindowPlacement.h"
#include "words/ServiceWords.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

// kDesignCaption is the locked caption, to which lockedTitle appends the version; kUnlockedCaption
// replaces it, without a version, while service is signed in.
const char* const MainWindow::kDesignCaption = "Стенд ЗОРВА-ТК GSM  (Lite)";
const char* const MainWindow::kUnlockedCaption = "Стенд ЗОРВА-ТК (GSM)";

namespace {

// Readout labels show this until a successful poll fills them.
const QString kPlaceholder = QStringLiteral("----");

// Sized in pixels so the first layout pass is stable; applyStartFonts later replaces it with a
// 12-point font.
QFont designFont(int pixelHeight)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

// A label's own sheet wins over the panel's, so the current keeps its colour.
void setTextColour(QLabel* label, const QColor& colour)
{
    // QColor::name() gives the #rrggbb form, so any alpha in the colour is dropped.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour.name()));
}

QLabel* makeLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text so that values coming from the session or the settings are never read as
    // rich-text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// A fixed 18x18 square filled with one colour; it starts silver.
Lamp::Lamp(QWidget* parent) : QWidget(parent), colour_(Colors::kSilver)
{
    setFixedSize(18, 18);
}

void Lamp::setColour(const QColor& colour)
{
    // renderView sets every lamp on each poll, so an unchanged colour skips the repaint.
    if (colour_ == colour)
        return;
    colour_ = colour;
    update();
}

void Lamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(colour_);
    // Shrunk by one pixel so the 1-pixel pen's right and bottom edges fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

MainWindow::MainWindow(const std::string& dataDirOption, QWidget* parent) : QMainWindow(parent)
{
    // The widgets are built first because every handler connected below touches them.
    buildWindow();
    firmware_ = std::make_unique<FirmwareImage>();
    clearFirmwareImage(*firmware_);
    session_.setDataFolder(DataFolder::locate("StendZorva", dataDirOption));
    // setServiceUnlocked swaps this title for the unlocked caption and back.
    setWindowTitle(lockedTitle());

    connect(&session_, &StandSession::polled, this, &MainWindow::renderView);
    connect(&session_, &StandSession::portChanged, this, &MainWindow::renderPort);
    // Panel 2 is the one that stretches, so the stand's identity text has the most room.
    connect(&session_, &StandSession::standInfoChanged, this,
            [this] { setStatusText(2, QString::fromStdString(standIdentityText(session_.info()))); });
    connect(&session_, &StandSession::serialLampChanged, this,
            [this](SerialLamp lamp) { serialLamp->setColour(Colors::forSerialLamp(lamp)); });
    connect(&session_, &StandSession::settingsChanged, this, &MainWindow::renderSerialFields);
    connect(&session_, &StandSession::journalPendingChanged, this, &MainWindow::renderJournalWarning);
    connect(&session_, &StandSession::firmwareCommandChanged, this, &MainWindow::renderFirmwareCommand);
    connect(&session_, &StandSession::labelFailureChanged, this, [this](const QString& text) {
        // Until a later label prints: the operator reprints from the journal.
        labelWarning_->setText(text);
        labelWarning_->setToolTip(text);
        labelWarning_->setVisible(!text.isEmpty());
    });

    // A new run clears the previous run's warning at once.
    connect(&session_, &StandSession::testRunStarted, this, [this] { showTestRunWarning({}); });
    connect(&session_, &StandSession::testRunFinished, this, [this](const TestRun& run) {
        // An interrupted run says nothing about the board: the message stays as it was.
        if (run.outcome != TestOutcome::Interrupted)
            showTestRunWarning(words::testRunNotPassedText(run));
    });

    // Polling begins here, before start has read the settings or opened the port; finish stops the
    // timer.
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(1000);
    connect(pollTimer_, &QTimer::timeout, &session_, &StandSession::poll);
    pollTimer_->start();
}

MainWindow::~MainWindow()
{
    // The journal window observes the session's rows: it must go first, and
    // the session goes before the children do.
    delete journalWindow_;
    // The application-wide filter installed by start is removed so no key reaches the window while
    // it is torn down.
    qApp->removeEventFilter(this);
}

void MainWindow::buildWindow()
{
    // The name is the section of the window's placement in the settings.
    setObjectName(QStringLiteral("MainZorvaForm"));
    // A 15-pixel base font until applyStartFonts runs.
    setFont(designFont(15));
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    topPanel = new QWidget(central);
    topPanel->setObjectName(QStringLiteral("topPanel"));
    topPanel->setFixedHeight(129);
    auto* top = new QHBoxLayout(topPanel);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    buildStandDisplay();
    buildSerialPanel();
    top->addWidget(standDisplay);
    top->addWidget(serialPanel);

    dumpList = new QListWidget(central);
    dumpList->setObjectName(QStringLiteral("dumpList"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    dumpList->setFont(mono);
    dumpList->setStyleSheet(QStringLiteral("QListWidget { background: #263138; color: #E6EEFF; }"
                                           "QListWidget::item { height: 14px; }"));
    dumpList->setSelectionMode(QAbstractItemView::SingleSelection);
    dumpList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A dump line is read whole, and the window keeps its size: the list takes
    // the band under the top panel across the window's whole width (a line is
    // half of it), and never asks for more room than the band has.
    dumpList->setMinimumSize(1, 1);
    dumpList->hide();
    // The top panel keeps its width to the right empty.
    top->addStretch(0);

    layout->addWidget(topPanel);
    // Stretch factor 1 gives the dump list the spare height whenever it is shown; while it is
    // hidden, the trailing zero stretch takes that height.
    layout->addWidget(dumpList, 1);
    layout->addStretch(0);

    buildTestPanel();
    layout->addWidget(testPanel);

    progressPanel = new QFrame(central);
    progressPanel->setObjectName(QStringLiteral("progressPanel"));
    progressPanel->setFixedHeight(41);
    auto* progressLayout = new QHBoxLayout(progressPanel);
    progressLayout->setContentsMargins(8, 6, 8, 6);
    progressBar = new QProgressBar(progressPanel);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setTextVisible(false);
    progressLayout->addWidget(progressBar);
    progressPanel->hide();
    layout->addWidget(progressPanel);

    auto* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setSizeGripEnabled(false);
    // Panels 0 and 1 get fixed widths of 150 and 200; panel 2 is at least 50 wide and grows.
    const int widths[3] = {150, 200, 50};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        panel->setTextFormat(Qt::PlainText);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // The last panel takes the rest of the bar, as the service texts need it.
        if (i < 2)
            panel->setFixedWidth(widths[i]);
        else
            panel->setMinimumWidth(widths[i]);
        bar->addWidget(panel, i == 2 ? 1 : 0);
        // Panel 0 shows the port, panel 1 the poll text and panel 2 the stand identity, as the
        // render methods use them.
        statusPanels[static_cast<size_t>(i)] = panel;
    }

    // The three red warnings are permanent widgets on the bar's right side, in the order journal,
    // label, test run, and each is hidden while its text is empty.
    journalWarning_ = new QLabel(bar);
    journalWarning_->setObjectName(QStringLiteral("JournalWarning"));
    journalWarning_->setStyleSheet(QStringLiteral("QLabel { color: #C00000; font-weight: bold; }"));
    journalWarning_->hide();
    bar->addPermanentWidget(journalWarning_);

    labelWarning_ = new QLabel(bar);
    labelWarning_->setObjectName(QStringLiteral("labelWarning"));
    labelWarning_->setTextFormat(Qt::PlainText);
    labelWarning_->setStyleSheet(QStringLiteral("QLabel { color: #C00000; font-weight: bold; }"));
    labelWarning_->hide();
    bar->addPermanentWidget(labelWarning_);

    testRunWarning_ = new QLabel(bar);
    testRunWarning_->setObjectName(QStringLiteral("testRunWarning"));
    testRunWarning_->setTextFormat(Qt::PlainText);
    testRunWarning_->setStyleSheet(QStringLiteral("QLabel { color: #C00000; font-weight: bold; }"));
    testRunWarning_->hide();
    bar->addPermanentWidget(testRunWarning_);

    buildMenus();
    // The menus exist by now, so the menu bar's size hint is real; the client area gets 472 pixels
    // whatever height the platform gives the two bars.
    resize(1082, 472 + menuBar()->sizeHint().height() + bar->sizeHint().height());
}

void MainWindow::buildStandDisplay()
{
    standDisplay = new QFrame(topPanel);
    standDisplay->setObjectName(QStringLiteral("standDisplay"));
    standDisplay->setFrameShape(QFrame::StyledPanel);
    // 724 here plus the serial panel's 176 makes 900 of the window's 1082 pixels; the stretch
    // added in buildWindow takes the rest.
    standDisplay->setFixedWidth(724);
    // The stand's display keeps a light face whatever the skin: its current
    // is painted black or red, and both must stay readable.
    standDisplay->setStyleSheet(QStringLiteral("QFrame#standDisplay { background-color: #ECEFF1; }"
                                          "QFrame#standDisplay QLabel, QFrame#standDisplay QGroupBox { color: #1B2327; }"));
    auto* grid = new QGridLayout(standDisplay);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);

    stateLabel = makeLabel(kPlaceholder, standDisplay);
    stateLabel->setObjectName(QStringLiteral("stateLabel"));
    currentLabel = makeLabel(kPlaceholder, standDisplay);
    currentLabel->setObjectName(QStringLiteral("currentLabel"));
    currentUnitLabel = makeLabel(QStringLiteral("[мА]"), standDisplay);
    currentUnitLabel->setObjectName(QStringLiteral("currentUnitLabel"));
    serialLabel = makeLabel(kPlaceholder, standDisplay);
    serialLabel->setObjectName(QStringLiteral("serialLabel"));
    // Only the weight is set, so the size still follows the window's font.
    QFont bold;
    bold.setBold(true);
    // applyStartFonts later tells these value labels apart by their bold weight and keeps them
    // bold.
    for (QLabel* value : {stateLabel, currentLabel, currentUnitLabel, serialLabel})
        value->setFont(bold);

    grid->addWidget(makeLabel(QStringLiteral("Состояние:"), standDisplay), 0, 0);
    // The state text spans columns 1 to 3; the print button and the last-passed box sit under it
    // in columns 2 and 3.
    grid->addWidget(stateLabel, 0, 1, 1, 3);
    grid->addWidget(makeLabel(QStringLiteral("Ток:"), standDisplay), 1, 0);
    auto* current = new QHBoxLayout;
    current->setSpacing(6);
    current->addWidget(currentLabel);
    current->addWidget(currentUnitLabel);
    current->addStretch(1);
    grid->addLayout(current, 1, 1);
    grid->addWidget(makeLabel(QStringLiteral("Номер:"), standDisplay), 2, 0);
    grid->addWidget(serialLabel, 2, 1);

    printButton = new QPushButton(QStringLiteral("Напечатать этикетку"), standDisplay);
    printButton->setObjectName(QStringLiteral("printButton"));
    // Tab focus only: a click on the button leaves the focus with the control that had it.
    printButton->setFocusPolicy(Qt::TabFocus);
    connect(printButton, &QPushButton::clicked, this, &MainWindow::printCurrentLabel);
    grid->addWidget(printButton, 1, 2, 2, 1, Qt::AlignVCenter);

    lastPassedBox = new QGroupBox(QStringLiteral("Последний ОК"), standDisplay);
    lastPassedBox->setObjectName(QStringLiteral("lastPassedBox"));
    auto* box = new QGridLayout(lastPassedBox);
    box->setContentsMargins(8, 4, 8, 4);
    box->setVerticalSpacing(2);
    lastSerialLabel = makeLabel(kPlaceholder, lastPassedBox);
    lastSerialLabel->setObjectName(QStringLiteral("lastSerialLabel"));
    lastCurrentLabel = makeLabel(kPlaceholder, lastPassedBox);
    lastCurrentLabel->setObjectName(QStringLiteral("lastCurrentLabel"));
    box->addWidget(makeLabel(QStringLiteral("Номер:"), lastPassedBox), 0, 0);
    box->addWidget(lastSerialLabel, 0, 1);
    box->addWidget(makeLabel(QStringLiteral("Ток, мкА:"), lastPassedBox), 1, 0);
    box->addWidget(lastCurrentLabel, 1, 1);
    lastPassedBox->setMinimumWidth(230);
    grid->addWidget(lastPassedBox, 1, 3, 2, 1);
    // Column 1 takes any extra width, so the button and the box stay to the right.
    grid->setColumnStretch(1, 1);
}

void MainWindow::buildSerialPanel()
{
    serialPanel = new QFrame(topPanel);
    serialPanel->setObjectName(QStringLiteral("serialPanel"));
    serialPanel->setFrameShape(QFrame::StyledPanel);
    serialPanel->setFixedWidth(176);
    auto* column = new QVBoxLayout(serialPanel);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(6);
    column->addWidget(makeLabel(QStringLiteral("Серийный номер"), serialPanel), 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    serialLamp = new Lamp(serialPanel);
    serialLamp->setObjectName(QStringLiteral("serialLamp"));
    serialLamp->setColour(Colors::kSilver);
    // Both defaults are replaced by renderSerialFields in start with the values from the settings.
    yearEdit = new QLineEdit(QStringLiteral("17"), serialPanel);
    yearEdit->setObjectName(QStringLiteral("yearEdit"));
    yearEdit->setFixedWidth(36);
    numberEdit = new QLineEdit(QStringLiteral("12345"), serialPanel);
    numberEdit->setObjectName(QStringLiteral("numberEdit"));
    numberEdit->setFixedWidth(72);
    row->addWidget(serialLamp);
    row->addWidget(yearEdit);
    row->addWidget(makeLabel(QStringLiteral("-"), serialPanel));
    row->addWidget(numberEdit);
    row->addStretch(1);
    column->addLayout(row);

    writeSerialButton = new QPushButton(QStringLiteral("Записать"), serialPanel);
    writeSerialButton->setObjectName(QStringLiteral("writeSerialButton"));
    // renderView enables it only when the view allows writing and no firmware command is running.
    writeSerialButton->setEnabled(false);
    connect(writeSerialButton, &QPushButton::clicked, this, &MainWindow::writeSerialNumber);
    column->addWidget(writeSerialButton);
    column->addStretch(1);
}

void MainWindow::buildTestPanel()
{
    testPanel = new QFrame(centralWidget());
    testPanel->setObjectName(QStringLiteral("testPanel"));
    testPanel->setFrameShape(QFrame::StyledPanel);
    testPanel->setFixedHeight(280);
    auto* grid = new QGridLayout(testPanel);
    grid->setContentsMargins(24, 10, 24, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    const auto& layout = lampLayout();
    // Lamps fill columns of seven: entry i goes to row i % 7 and column pair (i / 7) * 2, so entry
    // 9 lands on row 2, with its lamp in column 2 and its caption in column 3.
    for (size_t i = 0; i < layout.size(); ++i) {
        const LampSpec& lamp = layout[i];
        int row = static_cast<int>(i % 7);
        int col = static_cast<int>(i / 7) * 2;
        auto* shape = new Lamp(testPanel);
        shape->setObjectName(QStringLiteral("lamp%1").arg(lamp.shape));
        // Slots are indexed by shape - 1, not by i, so the layout's shape numbers must cover 1 to
        // lamps.size(); renderView dereferences every slot.
        lamps[static_cast<size_t>(lamp.shape - 1)] = shape;
        grid->addWidget(shape, row, col);
        grid->addWidget(makeLabel(lamp.caption, testPanel), row, col + 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    stageLabel = makeLabel(QStringLiteral("---"), testPanel);
    stageLabel->setObjectName(QStringLiteral("stageLabel"));
    QFont bold;
    bold.setBold(true);
    stageLabel->setFont(bold);
    // Row 7 sits below the seven lamp rows and spans both column pairs.
    grid->addWidget(stageLabel, 7, 0, 1, 4);
    // renderView shows the panel only while the view reports test mode.
    testPanel->hide();
}

void MainWindow::buildMenus()
{
    auto* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    fileMenu = bar->addMenu(QStringLiteral("&Файл"));
    boardInfoAction = fileMenu->addAction(QStringLiteral("Информация о плате"), this, &MainWindow::showBoardInfo);
    signOutAction = fileMenu->addAction(QStringLiteral("Выйти из сервиса"), this, &MainWindow::signOutService);
    // Shown only while service is unlocked.
    signOutAction->setVisible(false);
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(QStringLiteral("Выход"), this, [this] { close(); });

    settingsMenu = bar->addMenu(QStringLiteral("Настройки"));
    portAction = settingsMenu->addAction(QStringLiteral("COM порт"), this, &MainWindow::choosePort);
    settingsMenu->addSeparator();
    autoPrintAction = settingsMenu->addAction(QStringLiteral("Автоматическая печать этикеток"));
    autoPrintAction->setCheckable(true);
    // The checked state is written straight into the session's settings; start's setChecked goes
    // through here too and writes back the value it read.
    connect(autoPrintAction, &QAction::toggled, this, [this](bool on) { session_.settings().autoPrint = on; });
    printNumberAction = settingsMenu->addAction(QStringLiteral("Напечатать этикетку для номера..."), this, &MainWindow::printLabelForNumber);
    settingsMenu->addSeparator();
    auto* side = new QActionGroup(this);
    side->setExclusive(true);
    rightLabelAction = settingsMenu->addAction(QStringLiteral("Печать правой этикетки (начало ленты)"));
    leftLabelAction = settingsMenu->addAction(QStringLiteral("Печать левой этикетки (после правой)"));
    for (QAction* a : {rightLabelAction, leftLabelAction}) {
        a->setCheckable(true);
        side->addAction(a);
    }
    rightLabelAction->setChecked(true);
    // Only the right action is connected: checking the left one unchecks the right in the
    // exclusive group, whose toggled(false) sets rightSide to false.
    connect(rightLabelAction, &QAction::toggled, this, [this](bool on) { session_.settings().rightSide = on; });
    settingsMenu->addSeparator();
    settingsMenu->addAction(QStringLiteral("Статистика"), this, [this] {
        // journalWindow_ is null before start and after finish, so the command then does nothing.
        if (journalWindow_)
            journalWindow_->openStatistics();
    });
    journalAction = settingsMenu->addAction(QStringLiteral("Журнал"));
    journalAction->setCheckable(true);
    // triggered fires only on the operator's click, not on start's setChecked, which is why start
    // calls applyJournalVisibility itself.
    connect(journalAction, &QAction::triggered, this, [this](bool on) {
        session_.settings().journalShown = on;
        applyJournalVisibility();
    });

    standMenu = bar->addMenu(QStringLiteral("Стенд"));
    uploadFirmwareAction = standMenu->addAction(QStringLiteral("Загрузить прошивку..."), this, &MainWindow::uploadFirmware);
    compareFirmwareAction = standMenu->addAction(QStringLiteral("Сравнить прошивку с файлом..."), this, &MainWindow::compareFirmware);
    standMenu->addSeparator();
    serialRangeAction = standMenu->addAction(QStringLiteral("Серийные номера..."), this, &MainWindow::editSerialRange);
    standMenu->addSeparator();
    standNumberAction = standMenu->addAction(QStringLiteral("Задать номер стенда"), this, &MainWindow::editStandNumber);
    standMenu->addSeparator();
    boardVersionAction = standMenu->addAction(QStringLiteral("Задать версию платы счётчика газа"), this, &MainWindow::editBoardVersion);
    // Stays hidden and disabled until setServiceUnlocked(true).
    standMenu->menuAction()->setVisible(false);
    // Hidden is not enough: no action of the menu runs while it is locked.
    for (QAction* a : standMenu->actions())
        a->setEnabled(false);

    // Never shown: its commands are reached only through F6, F7 and F8.
    dumpMenu = bar->addMenu(QStringLiteral("Выполнить"));
    dumpEpromAction = dumpMenu->addAction(QStringLiteral("Чтение EPROM"), this, &MainWindow::dumpEprom);
    dumpEpromAction->setShortcut(Qt::Key_F6);
    dumpMenu->addSeparator();
    dumpFlashAction = dumpMenu->addAction(QStringLiteral("Чтение FLASH"), this, &MainWindow::dumpFlash);
    dumpFlashAction->setShortcut(Qt::Key_F7);
    nextFlashAction = dumpMenu->addAction(QStringLiteral("Продолжить чтение FLASH"), this, &MainWindow::dumpNextFlash);
    nextFlashAction->setShortcut(Qt::Key_F8);
    dumpMenu->menuAction()->setVisible(false);
    // A hidden menu's shortcuts must still work, so the window carries the actions too.
    for (QAction* a : {dumpEpromAction, dumpFlashAction, nextFlashAction}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
}

QString MainWindow::statusText(int panel) const
{
    // panel must be 0, 1 or 2; statusPanels is indexed without a check.
    return statusPanels[static_cast<size_t>(panel)]->text();
}

void MainWindow::setStatusText(int panel, const QString& text)
{
    statusPanels[static_cast<size_t>(panel)]->setText(text);
}

void MainWindow::renderPort()
{
    setStatusText(0, session_.portText());
}

void MainWindow::renderView()
{
    const StandView& view = session_.view();
    // The view's own flag is overridden while a firmware command runs, matching
    // renderFirmwareCommand.
    writeSerialButton->setEnabled(view.writeSerialEnabled && !session_.firmwareCommandRunning());
    setStatusText(1, view.pollText());
    // Lamp i takes the colour of view.lamps[i], in the slot order set up by buildTestPanel.
    for (size_t i = 0; i < lamps.size(); ++i)
        lamps[i]->setColour(Colors::forLamp(view.lamps[i]));
    // After a failed poll only the current changes, and only its value turns black.
    if (view.poll != StandView::Poll::Ok) {
        currentUnitLabel->setText(QString());
        setTextColour(currentLabel, Colors::kBlack);
        currentLabel->setText(view.current.value);
        return;
    }
    for (QLabel* label : {currentLabel, currentUnitLabel})
        setTextColour(label, Colors::forCurrent(view.current.range));
    currentLabel->setText(view.current.value);
    currentUnitLabel->setText(view.current.unit);
    stateLabel->setText(view.stateText);
    // The stage text and the test panel's visibility follow the view's test mode on every good
    // poll.
    if (view.testMode) {
        stageLabel->setText(view.stageText);
        if (testPanel->isHidden())
            testPanel->show();
    } else {
        testPanel->hide();
    }
    // The state, serial and last-passed labels change only on good polls; after a failed one they
    // keep their last values.
    serialLabel->setText(view.serialText);
    lastSerialLabel->setText(view.lastPassedSerial);
    lastCurrentLabel->setText(view.lastPassedCurrent);
}

void MainWindow::renderSerialFields()
{
    const ProgramSettings& settings = session_.settings();
    // Only a field that differs is reset, so an edit the operator is typing in is left alone when
    // the settings already match it.
    if (yearEdit->text() != settings.serialYear)
        yearEdit->setText(settings.serialYear);
    if (numberEdit->text() != settings.serialNumber)
        numberEdit->setText(settings.serialNumber);
}

void MainWindow::renderJournalWarning()
{
    QString text = journalPendingText(session_.journalPending());
    // The whole status bar carries the text as its tooltip; an empty text hides the warning and
    // clears the tooltip.
    statusBar()->setToolTip(text);
    journalWarning_->setText(text);
    journalWarning_->setVisible(!text.isEmpty());
}

void MainWindow::showTestRunWarning(const QString& text)
{
    testRunWarning_->setText(text);
    testRunWarning_->setToolTip(text);
    // An empty text hides the warning, as the test-run start handler in the constructor does.
    testRunWarning_->setVisible(!text.isEmpty());
}

void MainWindow::renderFirmwareCommand(bool running)
{
    // The button is disabled at once; when the command ends, only the progress strip is hidden and
    // the next poll's renderView decides the button again.
    if (running)
        writeSerialButton->setEnabled(false);
    else
        progressPanel->hide();
}

void MainWindow::printCurrentLabel()
{
    // Prints the serial shown in the readout, not the one in the edit fields.
    session_.printLabel(session_.view().serialText);
}

// Closes the open popup, then rejects modal widgets from the top down, stopping at an invisible
// one or one that stays active.
void MainWindow::requestClose()
{
    closeRequested_ = true;
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->isVisible())
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;  // it refused; its own loop is asked again below
    }
    // A dialog's exec() and a firmware command return only once control goes
    // back to them; the window is closed after that, never under them.
    QTimer::singleShot(0, this, &MainWindow::closeWhenUnwound);
}

bool MainWindow::closeMustWait() const
{
    // A loop level above 1 means control is inside a nested exec, such as a dialog's; from the
    // main loop alone the level is 1 and nothing else blocks.
    return QThread::currentThread()->loopLevel() > 1 || session_.firmwareCommandRunning() ||
           QApplication::activeModalWidget() != nullptr;
}

// Retries every 10 ms until nothing waits, and any modal that appeared in between is dismissed on
// each pass.
void MainWindow::closeWhenUnwound()
{
    if (finished_)
        return;
    if (!closeMustWait()) {
        close();
        return;
    }
    // A dialog opened after the first was cancelled is cancelled too.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    QTimer::singleShot(10, this, &MainWindow::closeWhenUnwound);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing under a running dialog or command would delete what they use.
    if (!finished_ && closeMustWait()) {
        event->ignore();
        requestClose();
        return;
    }
    // finished_ keeps finish from running twice if a second close arrives.
    if (!finished_)
        finish();
    event->accept();
    QMainWindow::closeEvent(event);
    // The window's close also ends the application's event loop.
    qApp->quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees every key first, whichever of its controls has the focus.
    // A key its controls leave travels on up through their parents: act on it
    // only where it first arrives.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::KeyPress && widget && widget->window() == this) {
        // The same event object reaching an ancestor of its last receiver is the key propagating
        // upward; for example, a key left by numberEdit and then seen at serialPanel is skipped
        // there.
        bool travelling = event == lastKeyEvent_ && lastKeyReceiver_ && widget != lastKeyReceiver_ &&
                          widget->isAncestorOf(lastKeyReceiver_);
        lastKeyEvent_ = event;
        lastKeyReceiver_ = widget;
        if (!travelling) {
            auto* key = static_cast<QKeyEvent*>(event);
            keyPressed(key->key(), key->modifiers());
        }
    }
    // The filter never consumes the key: it goes on to its receiver as usual.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::applyStartFonts()
{
    // The menus, the window and the status bar at 12 points.
    QFont font = this->font();
    font.setPointSize(12);
    setFont(font);
    menuBar()->setFont(font);
    for (QMenu* menu : {fileMenu, settingsMenu, standMenu, dumpMenu})
        menu->setFont(font);
    statusBar()->setFont(font);
    for (QLabel* panel : statusPanels)
        panel->setFont(font);
    // Widgets under a style sheet of their own do not follow the window's font.
    QFont bold = font;
    bold.setBold(true);
    for (QWidget* child : standDisplay->findChildren<QWidget*>())
        child->setFont(child->font().bold() ? bold : font);
    standDisplay->setFont(font);
}

void MainWindow::start()
{
    // Fonts are set before the placement is restored and clamped to the screen.
    applyStartFonts();
    settingsFile_ = std::make_unique<IniFile>(session_.dataFolder().iniPath());
    restoreWindowPlacement(*settingsFile_, this);
    keepWindowInsideScreen(this);
    setupSkin();
    // The settings are loaded before the port opens and before the menu checks and journal window
    // read them.
    session_.settings() = readProgramSettings(*settingsFile_);
    const ProgramSettings& settings = session_.settings();
    session_.openPort(settings.comPort);
    autoPrintAction->setChecked(settings.autoPrint);
    (settings.rightSide ? rightLabelAction : leftLabelAction)->setChecked(true);
    journalAction->setChecked(settings.journalShown);

    // Parented to this window; finish deletes it and nulls the pointer, so the destructor's delete
    // does nothing afterwards.
    journalWindow_ = new JournalWindow(session_.journalRows(), this);
    journalWindow_->setPrintLabel([this](const QString& text) { session_.printLabel(text); });
    journalWindow_->setSettingsFile(settingsFile_.get());
    journalWindow_->setTestsPath(session_.dataFolder().testsPath());
    loadFormPlacement(*settingsFile_, journalWindow_);
    keepWindowInsideScreen(journalWindow_);

    renderSerialFields();
    // Connected after renderSerialFields, so the edits are already filled from the settings when
    // their changes start flowing back.
    connect(yearEdit, &QLineEdit::textChanged, this, [this](const QString& text) { session_.settings().serialYear = text; });
    connect(numberEdit, &QLineEdit::textChanged, this, [this](const QString& text) { session_.settings().serialNumber = text; });
    applyJournalVisibility();
    session_.setSerialLamp(SerialLamp::Idle);

    session_.openJournal(session_.dataFolder().journalPath());
    attachRecord();
    // Installed last, so no unlock key reaches sign-in before the window is fully set up.
    qApp->installEventFilter(this);
}

void MainWindow::attachRecord()
{
    const RecordSettings settings = readRecordSettings(*settingsFile_);
    // A null record means no record link: no status label is added and the journal window gets no
    // connection.
    record_ = StandRecord::attach(session_, settings, session_.dataFolder().path());
    if (!record_)
        return;
    recordState_ = new QLabel(record_->statusText(), statusBar());
    recordState_->setObjectName(QStringLiteral("RecordState"));
    statusBar()->addPermanentWidget(recordState_);
    connect(record_.get(), &StandRecord::statusChanged, this, [this] { recordState_->setText(record_->statusText()); });
    journalWindow_->setRecordConnection(settings.connInfo());
}

// Runs once: closeEvent calls it only while finished_ is false.
void MainWindow::finish()
{
    finished_ = true;
    // A sign-in's delay must not hold the program's end.
    if (serviceAccess_)
        serviceAccess_->stopWaiting();
    // The session and the timer stop first, so no poll runs while state is being saved.
    session_.stop();
    pollTimer_->stop();
    // The journal window's placement is saved while it still exists, just before it is deleted.
    saveFormPlacement(*settingsFile_, journalWindow_);
    writeProgramSettings(*settingsFile_, session_.settings());
    session_.closePort();
    session_.flushJournal();
    delete journalWindow_;
    journalWindow_ = nullptr;
    // Stored in CP1251, the encoding setupSkin reads them back with.
    settingsFile_->writeString(kSkinSection, "SkinName", toCp1251(skin_->skinName));
    settingsFile_->writeString(kSkinSection, "SkinDir", toCp1251(skin_->skinDirectory));
    saveWindowPlacement(*settingsFile_, this);
    // The settings file is released last, after every write; nothing reads it afterwards, since
    // finished_ now blocks a second finish.
    settingsFile_.reset();
}

void MainWindow::setupSkin()
{
    skin_ = std::make_unique<SkinManager>();
    // Needs settingsFile_, so it runs only from start. The stored directory is read through the
    // callback, with the current one as the fallback default.
    skin_->skinDirectory = chooseSkinDirectory(
        QString::fromStdString(programDir()), skin_->skinDirectory,
        [this](const QString& fallback) { return fromCp1251(settingsFile_->readString(kSkinSection, "SkinDir", toCp1251(fallback))); });
    skin_->skinName = fromCp1251(settingsFile_->readString(kSkinSection, "SkinName", toCp1251(skin_->skinName)));
    // The skin is applied to the whole application, not only to this window.
    skin_->apply(*qApp);
}

void MainWindow::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    // Every key from the filter comes here; only the unlock key does anything.
    if (!isServiceUnlockKey(key, modifiers))
        return;
    signInService();
}

QString MainWindow::lockedTitle() const
{
    // With version 1.2.3 this gives the design caption followed by " v1.2.3".
    return QString::fromUtf8(kDesignCaption) +
           QStringLiteral(" v%1.%2.%3").arg(ZORVA_VERSION_MAJOR).arg(ZORVA_VERSION_MINOR).arg(ZORVA_VERSION_PATCH);
}

void MainWindow::signInService()
{
    // Read at every try: a plant's change applies without a restart, and a
    // file that cannot be trusted closes service at once.
    const ServiceConfigRead conf = readServiceConfig(serviceConfigPath(serviceConfigOption_));
    // An unreadable config is logged as a refused sign-in with the ConfigError verdict, and an
    // error message is shown.
    if (!conf.ok()) {
        session_.noteRefusedSignIn({}, {}, QLatin1String(accessVerdictName(AccessVerdict::ConfigError)));
        showMessage(words::error(words::serviceConfigText(conf)));
        return;
    }
    // With the built-in code, one code dialog decides, and both outcomes reach the session,
    // refusals through noteRefusedSignIn.
    if (conf.config.builtInCode()) {
        const bool granted = askServiceAccess(this);
        if (granted)
            session_.signInService({QString(), QStringLiteral("code")});
        else
            session_.noteRefusedSignIn({}, QStringLiteral("code"));
        if (granted)
            setServiceUnlocked(true);
        return;
    }
    // The access object is kept while the config is unchanged, so its state carries from one try
    // to the next; a changed config builds a new one.
    if (!serviceAccess_ || !(serviceAccess_->config() == conf.config)) {
        serviceAccess_ = std::make_shared<ServiceAccess>(conf.config);
        // The optional sleeper hook replaces the default sleeper for sign-in delays.
        if (serviceDelayHook)
            serviceAccess_->setSleeper(serviceDelayHook);
    }
    const QString method = QLatin1String(accessMethodName(conf.config.access));
    const std::optional<ServiceSignIn> who =
        askServiceSignIn(this, serviceAccess_, [this, method](const QString& name, AccessVerdict verdict) {
            session_.noteRefusedSignIn(name, method, QLatin1String(accessVerdictName(verdict)));
        });
    if (!who)
        return;
    session_.signInService(*who);
    setServiceUnlocked(true);
}

void MainWindow::setServiceUnlocked(bool unlocked)
{
    serviceUnlocked_ = unlocked;
    // The stand menu's actions are enabled together with its visibility, so a locked window runs
    // none of them.
    for (QAction* a : standMenu->actions())
        a->setEnabled(unlocked);
    standMenu->menuAction()->setVisible(unlocked);
    signOutAction->setVisible(unlocked);
    setWindowTitle(unlocked ? QString::fromUtf8(kUnlockedCaption) : lockedTitle());
}

void MainWindow::signOutService()
{
    // Signing out while locked does nothing and logs nothing to the session.
    if (!serviceUnlocked_)
        return;
    session_.signOutService();
    setServiceUnlocked(false);
}

void MainWindow::choosePort()
{
    // portIndex is zero-based and shown one-based: index 2 is offered as "3".
    QString text = QString::number(static_cast<qint64>(session_.portIndex()) + 1);
    const QString caption = QStringLiteral("COM порт");
    const QString prompt = QStringLiteral("Задайте номер порта 1...");
    bool ok = askTextHook ? askTextHook(caption, prompt, text) : inputText(this, caption, prompt, text, QChar());
    if (!ok)
        return;
    // Input "5" opens index 4; any result below zero, as from "0", opens index 0.
    int n = leadingInt(toCp1251(text)) - 1;
    session_.openPort(n < 0 ? 0 : n);
}

void MainWindow::printLabelForNumber()
{
    // Prefilled with the last number printed this way; a cancel leaves it unchanged.
    QString text = session_.settings().lastPrinted;
    if (!askText(QStringLiteral("Задайте"), QStringLiteral("Номер платы для этикетки..."), text))
        return;
    // Stored before printing, so the next prompt offers this number even if the print fails.
    session_.settings().lastPrinted = text;
    session_.printLabel(text);
}

void MainWindow::applyJournalVisibility()
{
    if (!journalWindow_)
        return;
    // Raised and activated when shown, so the journal does not stay behind the main window.
    journalWindow_->setVisible(session_.settings().journalShown);
    if (journalWindow_->isVisible()) {
        journalWindow_->raise();
        journalWindow_->activateWindow();
    }
}

void MainWindow::writeSerialNumber()
{
    // The edit fields reach the session only through the settings, which the textChanged handlers
    // connected in start keep up to date.
    session_.writeSerialNumber();
}
