#pragma once
// The operator's window. It observes the stand session and renders it: the
// stand's display, the test lamps, the serial write, the status bar; menus
// and buttons call the session. The journal window and the skin belong to it.
#include "core/stand/MemoryView.h"
#include "record/StandRecord.h"
#include "core/stand/StandSession.h"
#include "words/ServiceWords.h"

#include "core/store/IniFile.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
class JournalWindow;
class SkinManager;
class SerialRangeDialog;
struct FirmwareImage;

// A small filled square: a test lamp or the serial-write lamp.
class Lamp : public QWidget {
public:
    explicit Lamp(QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static const char* const kDesignCaption;  // "Стенд ЗОРВА-ТК GSM  (Lite)"
    static const char* const kUnlockedCaption;

    explicit MainWindow(const std::string& dataDirOption = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Reads the settings, opens the port and the journal; the close box or
    // "Выход" writes them back.
    void start();
    // A close from outside (SIGTERM, SIGINT) or one that arrives while a
    // dialog or a firmware command runs: the dialogs are cancelled, a command
    // stops between blocks, and the window closes the normal way once control
    // is back in the main loop.
    void requestClose();
    bool closeRequested() const { return closeRequested_; }

    StandSession& session() { return session_; }
    // service.conf's path from the command line ("" : $STENDZORVA_SERVICE_CONF or /etc's).
    void setServiceConfigOption(const std::string& path) { serviceConfigOption_ = path; }
    bool serviceUnlocked() const { return serviceUnlocked_; }
    // Locks the service menu again ("Файл → Выйти из сервиса").
    void signOutService();
    // The poll's timer; tests stop it and call session().poll() themselves.
    QTimer* pollTimer() const { return pollTimer_; }
    JournalWindow* journalWindow() const { return journalWindow_; }
    QString statusText(int panel) const;
    QLabel* journalWarning() const { return journalWarning_; }
    QLabel* labelWarning() const { return labelWarning_; }
    // The board that did not pass, until the next board's test begins.
    QLabel* testRunWarning() const { return testRunWarning_; }
    // The plant's record, when the settings name a database ("База: ..." in the status bar).
    StandRecord* record() const { return record_.get(); }
    QLabel* recordState() const { return recordState_; }
    int32_t flashViewAddress() const { return flashView_.address; }

    // Menu and button commands; the service commands from uploadFirmware()
    // on are in MainWindowService.cpp.
    void choosePort();
    void printCurrentLabel();
    void printLabelForNumber();
    void writeSerialNumber();
    void uploadFirmware();
    void compareFirmware();
    void editSerialRange();
    void editStandNumber();
    void editBoardVersion();
    void showBoardInfo();
    void dumpEprom();
    void dumpFlash();
    void dumpNextFlash();

    // What the operator would answer in the window's modal boxes; tests and
    // drivers set these, the program leaves them empty and shows real boxes.
    std::function<bool(const QString& caption, const QString& prompt, QString& text)> askTextHook;
    std::function<QString()> askFileHook;
    std::function<void(const Notice&)> showMessageHook;
    std::function<int(SerialRangeDialog&)> showSerialRangeHook;
    // How the sign-in waits after a refusal (off the window's thread); tests
    // set it, the program sleeps.
    std::function<void(int ms)> serviceDelayHook;

    // The stand's display.
    QWidget* topPanel = nullptr;
    QFrame* standDisplay = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* currentLabel = nullptr;
    QLabel* currentUnitLabel = nullptr;
    QLabel* serialLabel = nullptr;
    QPushButton* printButton = nullptr;
    QGroupBox* lastPassedBox = nullptr;
    QLabel* lastSerialLabel = nullptr;
    QLabel* lastCurrentLabel = nullptr;
    // The serial write.
    QFrame* serialPanel = nullptr;
    Lamp* serialLamp = nullptr;
    QLineEdit* yearEdit = nullptr;
    QLineEdit* numberEdit = nullptr;
    QPushButton* writeSerialButton = nullptr;
    // EPROM and FLASH dumps.
    QListWidget* dumpList = nullptr;
    // The test.
    QFrame* testPanel = nullptr;
    std::array<Lamp*, 14> lamps{};  // lamp n at index n - 1
    QLabel* stageLabel = nullptr;
    // A firmware command's progress.
    QFrame* progressPanel = nullptr;
    QProgressBar* progressBar = nullptr;
    std::array<QLabel*, 3> statusPanels{};  // port, poll, stand and service results

    QMenu* fileMenu = nullptr;
    QMenu* settingsMenu = nullptr;
    QMenu* standMenu = nullptr;  // the service menu, hidden until unlocked
    QMenu* dumpMenu = nullptr;   // never shown; F6, F7 and F8 reach its commands
    QAction* boardInfoAction = nullptr;
    QAction* signOutAction = nullptr;  // while the service menu is open
    QAction* exitAction = nullptr;
    QAction* portAction = nullptr;
    QAction* autoPrintAction = nullptr;
    QAction* printNumberAction = nullptr;
    QAction* rightLabelAction = nullptr;
    QAction* leftLabelAction = nullptr;
    QAction* journalAction = nullptr;
    QAction* uploadFirmwareAction = nullptr;
    QAction* compareFirmwareAction = nullptr;
    QAction* serialRangeAction = nullptr;
    QAction* standNumberAction = nullptr;
    QAction* boardVersionAction = nullptr;
    QAction* dumpEpromAction = nullptr;
    QAction* dumpFlashAction = nullptr;
    QAction* nextFlashAction = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildMenus();
    void buildStandDisplay();
    void buildSerialPanel();
    void buildTestPanel();
    void applyStartFonts();
    void finish();
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void signInService();
    void setServiceUnlocked(bool unlocked);
    QString lockedTitle() const;
    void setupSkin();
    void renderView();
    void renderPort();
    void renderSerialFields();
    void renderJournalWarning();
    void showTestRunWarning(const QString& text);
    void attachRecord();
    void renderFirmwareCommand(bool running);
    void applyJournalVisibility();
    void setStatusText(int panel, const QString& text);
    // What the service commands (MainWindowService.cpp) ask and show.
    int loadFirmwareFile();
    void showMessage(const Notice& message);
    bool askText(const QString& caption, const QString& prompt, QString& text);
    TransferProgress progressDisplay();
    template <typename Result, typename Run>
    void runFirmwareCommand(Run run);
    bool closeMustWait() const;
    void closeWhenUnwound();

    StandSession session_;
    std::string serviceConfigOption_;
    // Kept across tries, so the delay after refusals keeps growing.
    std::shared_ptr<ServiceAccess> serviceAccess_;
    bool serviceUnlocked_ = false;
    // The settings file of the run, from start() to finish().
    std::unique_ptr<IniFile> settingsFile_;
    std::unique_ptr<StandRecord> record_;  // after session_: it goes first
    QLabel* recordState_ = nullptr;
    bool finished_ = false;
    bool closeRequested_ = false;
    QTimer* pollTimer_ = nullptr;
    JournalWindow* journalWindow_ = nullptr;
    std::unique_ptr<SkinManager> skin_;
    std::unique_ptr<FirmwareImage> firmware_;
    FirmwareFileFacts firmwareFile_;  // the file firmware_ was read from
    FlashView flashView_;
    QLabel* journalWarning_ = nullptr;
    QLabel* labelWarning_ = nullptr;
    QLabel* testRunWarning_ = nullptr;
    const QEvent* lastKeyEvent_ = nullptr;
    QPointer<QWidget> lastKeyReceiver_;
};
