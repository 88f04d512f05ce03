#pragma once
// One stand for one run: its port and link, the latest status and identity,
// the serial-number write, the journal and the label printing. poll() is the
// once-a-second tick; front ends (the main window, stendzorva-cli watch, the
// tests) drive it and render what it reports. Every exchange with the stand
// goes through here: the service commands below keep the line to themselves
// until they return, so a tick that comes meanwhile does nothing. Exchanges are
// synchronous on the thread that owns the session.
#include "core/journal/Journal.h"
#include "core/journal/JournalGrid.h"
#include "core/labels/LabelLaunch.h"
#include "core/platform/Clock.h"
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/service/ServiceAccess.h"
#include "core/service/ServiceLog.h"
#include "core/stand/FirmwareTransfer.h"
#include "core/stand/MemoryView.h"
#include "core/stand/SerialWrite.h"
#include "core/stand/ServiceResults.h"
#include "core/stand/StandConfig.h"
#include "core/stand/StatusDisplay.h"
#include "core/store/DataFolder.h"
#include "core/store/Settings.h"
#include "core/testrun/TestRunTracker.h"
#include "core/stand/StandStateLog.h"
#include "core/testrun/TestRunWriter.h"

#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

// What the stand's display shows after the latest tick.
struct StandView {
    enum class Poll { NotYet, StandUnavailable, ReplyRejected, Ok };
    Poll poll = Poll::NotYet;
    QString stateText = QStringLiteral("----");
    CurrentView current{QStringLiteral("----"), QStringLiteral("[мА]"), CurrentRange::Microamps};
    QString serialText = QStringLiteral("----");  // what "Напечатать этикетку" prints
    bool testMode = false;
    QString stageText = QStringLiteral("---");
    std::array<LampState, 14> lamps{};  // all unlit
    QString lastPassedSerial = QStringLiteral("----");
    QString lastPassedCurrent = QStringLiteral("----");
    bool writeSerialEnabled = false;

    // Status bar text of the poll: "", "Стенд недоступен..." or "Error".
    QString pollText() const;
};

class StandSession : public QObject {
    Q_OBJECT
public:
    explicit StandSession(QObject* parent = nullptr);
    ~StandSession() override;

    // Where COM<n> entries are looked up.
    void setDataFolder(DataFolder folder)
    {
        dataFolder_ = std::move(folder);
        serviceLog_.reset();
    }
    const DataFolder& dataFolder() const { return dataFolder_; }

    // Opens COM<index+1> at the stand's line settings, closing the one before;
    // a device path, when given, is opened in its place.
    void openPort(int index, const std::string& device = {});
    void closePort();
    int portIndex() const { return portIndex_; }
    bool portOpen() const { return port_.isOpen(); }
    // "COM1: OK" or "COM1: Не открыт".
    QString portText();

    // The journal file the events go to; the rows get every entry too. The
    // board's test runs go to the tests file beside it (StendZorva.tests).
    void openJournal(const std::string& path);
    // The journal as the session's viewers show it: every entry of this run,
    // below the lines of a file a viewer has loaded into them. A viewer
    // observes them as their listener.
    JournalGrid& journalRows() { return journalRows_; }
    const JournalGrid& journalRows() const { return journalRows_; }
    JournalWriter* journal() const { return journal_.get(); }
    int journalPending() const;
    // Writes entries that wait for a held journal file; at close too.
    void flushJournal();

    // Test runs: followed from every tick's reply, written with the journal.
    TestRunWriter* testRunWriter() const { return testRuns_.get(); }
    // What the stand did over time (StendZorva.states beside the journal):
    // a line at each change seen by a tick, and for each label that ended.
    StandStateLog* stateLog() const { return states_.get(); }
    int testRunsPending() const;
    // The stand's name as the runs keep it (the record's name for it); "" by default.
    void setTestStandName(const QString& name) { tracker_.setStandName(name); }

    // The one-second tick. Does nothing while stopped or while a firmware
    // command owns the line. A port whose device went away is closed, and
    // opened again on later ticks until the device is back.
    void poll();
    // No more ticks: the program is closing. A run in progress ends interrupted.
    void stop();

    const StandView& view() const { return view_; }
    const StandStatus& status() const { return status_; }
    const StandInfo& info() const { return info_; }
    bool standInfoKnown() const { return standInfoKnown_; }
    // The poll asks for the stand's identity again on its next tick.
    void forgetStandInfo() { standInfoKnown_ = false; }
    bool queryStandInfo();

    ProgramSettings& settings() { return settings_; }
    const ProgramSettings& settings() const { return settings_; }

    // Labels: the external program for the chosen side, never waited for;
    // how it ended is picked up on the following ticks.
    void setLabelLauncher(LabelLauncher launcher) { labelLauncher_ = std::move(launcher); }
    void printLabel(const QString& serialText);
    void collectLabels();
    // The last label that did not print, "" once a later one did.
    const QString& labelFailure() const { return labelFailure_; }

    // The serial-number write from the number fields (settings' serialYear and
    // serialNumber); the fields take the values as the stand read them.
    void writeSerialNumber();
    SerialLamp serialLamp() const { return serialLamp_; }
    void setSerialLamp(SerialLamp lamp);
    SerialWriter& serialWriter() { return *serialWriter_; }

    // A firmware upload or comparison owns the line until it returns.
    bool firmwareCommandRunning() const { return firmwareRunning_; }
    // file: the file the image was read from, for the service log.
    UploadResult uploadFirmware(const FirmwareImage& image, int length, const TransferProgress& progress = {},
                                const FirmwareFileFacts& file = {});
    CompareResult compareFirmware(const FirmwareImage& image, int length, const TransferProgress& progress = {},
                                  const FirmwareFileFacts& file = {});

    StandNumberResult writeStandNumber(uint8_t number);

    // The service commands. One that needs the operator in between (the
    // serial range, the board version) is a read and a write, and the poll
    // runs between them as it does between any two commands.
    SerialRangeRead readSerialRange();
    // Writes what differs between read and edited (SerialRangeWrites).
    SerialRangeWrite writeSerialRange(const SerialRange& read, const SerialRangeTexts& edited, OnRefusal onRefusal);
    // The range as this program first read it, followed through its own
    // writes: a read that differs was changed by someone else. Nothing before
    // the first read, and after a write the stand did not take whole.
    std::optional<SerialRange> ownSerialRange() const;
    BoardVersionRead readBoardVersion();
    BoardVersionWrite writeBoardVersion(uint8_t version);
    BoardInfoRead readBoardInfo();
    MemoryDump dumpEprom();
    // blocks 32-byte blocks from view's address on; the view moves past each
    // block that came. blockDone gets the count done so far.
    MemoryDump dumpFlash(FlashView& view, int blocks, const std::function<void(int done)>& blockDone = {});

    // The port's device path, and why it did not open (an errno, 0 if it did).
    std::string portPath() const { return port_.path(); }
    int portOpenError() const { return port_.openError(); }

    // The service log (StendZorva.service in the data folder): every service
    // command above writes its line there. A sign-in is the front end's to
    // report; the code typed never reaches the log. Later lines carry who
    // signed in and how, until the sign-out.
    void signInService(const ServiceSignIn& who);
    // A try that did not open the menu: the name typed (or "" with the access
    // code), how it was tried, and why (an AccessVerdict's name).
    void noteRefusedSignIn(const QString& name, const QString& method, const QString& result = QStringLiteral("refused"));
    void signOutService();
    const ServiceSignIn& serviceSignIn() const { return signIn_; }
    ServiceLogWriter& serviceLog();

    void setTickSource(TickSource source);
    void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }

signals:
    // The port was opened or closed: by openPort(), or by the tick when its
    // device went away or came back.
    void portChanged();
    // After every tick that ran: view() holds the display.
    void polled();
    void standInfoChanged();
    // A journal entry has been written (or waits for the file).
    void journalEntry(const JournalEntry& entry);
    void journalPendingChanged(int count);
    void serialLampChanged(SerialLamp lamp);
    void settingsChanged();
    void firmwareCommandChanged(bool running);
    void labelFailureChanged(const QString& text);
    // A board's test began, and its run ended (written, or waiting for the file).
    void testRunStarted(const QString& serial);
    void testRunFinished(const TestRun& run);
    // Each line the service log was given, after it was written or queued.
    void serviceActionLogged(const ServiceLogEntry& entry);

private:
    bool followDevice();
    bool openAwayPort();
    void failPoll(StandView::Poll why);
    void showStatus();
    void handleEvents();
    void writeJournalEntry(const QString& action, const QString& result);
    void followTestRun();
    void missTestRunPoll();
    void interruptTestRun();
    void finishTestRun(const TestRun& run);
    void noteState();
    QDateTime wallNow() const;
    template <typename Exchanges>
    auto holdingLine(Exchanges exchanges);
    template <typename Result, typename Command>
    Result runFirmwareCommand(Command command, const FirmwareImage& image, int length,
                              const TransferProgress& progress, int& blocks);
    void logFirmware(ServiceAction action, const char* result, const FirmwareImage& image, int length, int blocks,
                     const FirmwareFileFacts& file);
    void logService(ServiceAction action, const QString& result, const QString& before = {},
                    const QString& after = {});
    ServiceLogEntry serviceEntry(ServiceAction action, const QString& result) const;

    DataFolder dataFolder_;
    int portIndex_ = 0;
    SerialPort port_;
    StandLink link_{port_};
    StandStatus status_{};
    StandInfo info_{};
    bool standInfoKnown_ = false;
    bool stopped_ = false;
    bool firmwareRunning_ = false;
    bool lineHeld_ = false;
    StandView view_;
    // The device path of a port whose device went away; empty while none did.
    std::string awayPath_;
    ProgramSettings settings_;
    TickSource tick_ = monotonicTickCount;
    WallClock wallClock_ = utcMilliseconds;
    std::unique_ptr<SerialWriter> serialWriter_;
    SerialLamp serialLamp_ = SerialLamp::Idle;
    LabelJobs labelJobs_;
    LabelLauncher labelLauncher_;
    QString labelFailure_;
    std::unique_ptr<JournalWriter> journal_;
    JournalGrid journalRows_;
    TestRunTracker tracker_;
    std::unique_ptr<TestRunWriter> testRuns_;
    std::unique_ptr<StandStateLog> states_;
    std::unique_ptr<ServiceLogWriter> serviceLog_;
    ServiceSignIn signIn_;  // method "" while no one is signed in
    int boardVersionRead_ = -1;  // as last read, for the log's "before"
    std::optional<std::array<uint8_t, 32>> ownSerialBlock_;  // EPROM from 92h, see ownSerialRange()
    bool portOpened_ = false;  // a port was chosen before: the next one is a change
};
