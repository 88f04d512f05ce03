/*
 * Drives one stand over a serial port. poll(), run on each tick, asks for the stand's identity
 * until it is known, then for its status, and from the reply updates the view, the state log, the
 * test-run tracker, the journal and label printing. Service commands such as the serial write,
 * firmware transfers, stand number, serial range, board version and memory dumps run their
 * exchanges inside holdingLine or runFirmwareCommand. Both set lineHeld_, so a poll entered
 * meanwhile returns untouched. Journal, test-run, state and service-log writers hold the records,
 * and Qt signals tell the front ends of each change.
 */
#include "core/stand/StandSession.h"

#include "core/stand/SerialNumber.h"
#include "core/stand/StandConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

// Only the two failure states have text; noteState records it as the detail of a NoAnswer tick.
QString StandView::pollText() const
{
    switch (poll) {
    case Poll::StandUnavailable: return QStringLiteral("Стенд недоступен...");
    case Poll::ReplyRejected: return QStringLiteral("Error");
    case Poll::NotYet:
    case Poll::Ok: break;
    }
    return {};
}

// The previous flag is restored rather than cleared, so a hold nested inside another leaves the
// outer one held.
template <typename Exchanges>
auto StandSession::holdingLine(Exchanges exchanges)
{
    const bool held = lineHeld_;
    lineHeld_ = true;
    auto result = exchanges();
    lineHeld_ = held;
    return result;
}

// The serial writer reads time through tick_ at each call, so a source set later by setTickSource
// reaches it too.
StandSession::StandSession(QObject* parent)
    : QObject(parent)
    , serialWriter_(std::make_unique<SerialWriter>([this] { return tick_(); }))
    , labelLauncher_([this](const LabelLaunch& launch) { return labelJobs_.start(launch); })
{
    tracker_.setProgramVersion(
        QStringLiteral("%1.%2.%3").arg(ZORVA_VERSION_MAJOR).arg(ZORVA_VERSION_MINOR).arg(ZORVA_VERSION_PATCH));
}

StandSession::~StandSession()
{
    // A board in the stand when the program closes: its run is kept as
    // interrupted, with nobody left to tell.
    if (std::optional<TestRun> run = tracker_.interrupt(wallClock_()); run && testRuns_)
        testRuns_->write(*run);
    // Closed after the interrupted run is written, at the current wall time.
    if (states_)
        states_->close(wallNow());
    // Entries still waiting for the journal file must not die with the session.
    flushJournal();
}

// After this, every poll() returns at once; an open test run is ended as interrupted and written.
void StandSession::stop()
{
    stopped_ = true;
    interruptTestRun();
    if (states_)
        states_->close(wallNow());
}

QDateTime StandSession::wallNow() const
{
    // wallClock_ gives milliseconds since the epoch, shown here in local time.
    return QDateTime::fromMSecsSinceEpoch(wallClock_()).toLocalTime();
}

void StandSession::noteState()
{
    if (!states_)
        return;
    // A closed port counts as PortClosed, an Ok poll as the stand's own state code, and anything
    // else, including a rejected reply, as NoAnswer.
    if (!port_.isOpen())
        states_->tick(StandActivity::PortClosed, {}, wallNow());
    else if (view_.poll == StandView::Poll::Ok)
        states_->tick(activityOfStandState(status_.state), view_.stateText, wallNow());
    else
        states_->tick(StandActivity::NoAnswer, view_.pollText(), wallNow());
}

void StandSession::setTickSource(TickSource source)
{
    tick_ = std::move(source);
}

void StandSession::openPort(int index, const std::string& device)
{
    interruptTestRun();
    // A port change is logged only when a port was opened before and the index differs; the first
    // open logs nothing.
    const bool change = portOpened_ && index != portIndex_;
    const int before = portIndex_;
    portOpened_ = true;
    // The old port is closed before the new settings are applied.
    port_.close();
    portIndex_ = index;
    port_.setSpeed(115200);
    port_.setParity(SerialPort::Parity::None);
    port_.setStopBits(SerialPort::StopBits::One);
    // Fixed line settings: 115200, no parity, one stop bit, timeout 500.
    port_.setTimeout(500);
    awayPath_.clear();
    // An explicit device path wins over the data folder's path for the index. When opening fails
    // for lack of the device, its path is kept so that followDevice retries it on each poll.
    if (!port_.open(device.empty() ? dataFolder_.comDevicePath(index) : device) && port_.noDevice())
        awayPath_ = port_.path();
    // Kept as the chosen port even when it did not open.
    settings_.comPort = index;
    // COM numbers are 1-based: index 0 is COM1.
    if (change)
        logService(ServiceAction::PortChange, port_.isOpen() ? QStringLiteral("open") : QStringLiteral("not_open"),
                   QStringLiteral("COM%1").arg(before + 1), QStringLiteral("COM%1").arg(index + 1));
    emit portChanged();
}

void StandSession::closePort()
{
    // Clearing awayPath_ stops followDevice from reopening the port on later polls.
    interruptTestRun();
    awayPath_.clear();
    port_.close();
}

QString StandSession::portText()
{
    // Index 2 with the port open reads "COM3: OK".
    return QStringLiteral("COM%1: %2")
        .arg(static_cast<qint64>(portIndex_) + 1)
        .arg(port_.isOpen() ? QStringLiteral("OK") : QStringLiteral("Не открыт"));
}

void StandSession::openJournal(const std::string& path)
{
    journal_ = std::make_unique<JournalWriter>(path);
    // The test-run and state files go in the journal file's folder.
    const QDir folder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).dir();
    testRuns_ = std::make_unique<TestRunWriter>(folder.filePath(QString::fromLatin1(kTestsFileName)).toStdString());
    states_ = std::make_unique<StandStateLog>(folder.filePath(QString::fromLatin1(kStatesFileName)).toStdString(),
                                              wallNow());
    emit journalPendingChanged(journalPending());
}

int StandSession::testRunsPending() const
{
    return testRuns_ ? testRuns_->pendingCount() : 0;
}

int StandSession::journalPending() const
{
    return journal_ ? journal_->pendingCount() : 0;
}

void StandSession::flushJournal()
{
    // The pending count is signalled only when journal entries were waiting; the other two writers
    // flush regardless.
    if (journal_ && journal_->pendingCount() > 0) {
        journal_->flush();
        emit journalPendingChanged(journalPending());
    }
    if (testRuns_)
        testRuns_->flush();
    if (states_)
        states_->flush();
}

bool StandSession::queryStandInfo()
{
    // On failure standInfoKnown_ stays as it was; poll() calls this only while it is false, so the
    // next tick asks again.
    if (!holdingLine([&] { return link_.queryStandInfo(info_); }))
        return false;
    standInfoKnown_ = true;
    // The tracker gets the stand number and firmware version for the runs it records.
    tracker_.setStandInfo(info_.standNumber, info_.firmwareVersion);
    emit standInfoChanged();
    return true;
}

bool StandSession::followDevice()
{
    // Returns true while the port is open and its device present, or once a lost device's path
    // opens again; otherwise false.
    if (port_.isOpen()) {
        if (!port_.deviceLost())
            return true;
        // Pulled out: the descriptor is dead for good, even when the same
        // adapter comes back under the same name.
        awayPath_ = port_.path();
        port_.close();
        interruptTestRun();
        forgetStandInfo();
        emit portChanged();
        return false;
    }
    // There is nothing to retry without a remembered path, as after closePort.
    if (awayPath_.empty() || !openAwayPort())
        return false;
    awayPath_.clear();
    emit portChanged();
    return true;
}

bool StandSession::openAwayPort()
{
    // The same name again, never the /dev/ttyS<n> a missing COM<n> entry
    // would fall back to: that is another port.
    const bool opened = port_.open(awayPath_);
    // It may be another stand now, or one that restarted meanwhile.
    if (opened)
        forgetStandInfo();
    return opened;
}

void StandSession::poll()
{
    // Skipped while stopped or while a service command holds the line, so its exchanges are not
    // interleaved with poll queries.
    if (stopped_ || lineHeld_)
        return;
    // Finished label jobs are collected on every tick, even one that gets no reply.
    collectLabels();
    followDevice();
    // The write button follows the reply of the tick before.
    view_.writeSerialEnabled = writeSerialEnabled(false, status_, info_);
    // Pending journal, test-run and state records are flushed once per tick.
    flushJournal();

    // The identity is asked for only until it is known; forgetStandInfo clears it after a
    // reconnect or a stand-number change.
    if (!standInfoKnown_ && !queryStandInfo()) {
        failPoll(StandView::Poll::StandUnavailable);
        return;
    }
    // A pending serial-write report is collected before the status query, and the lamp changes
    // only when a report or a timeout decides it.
    if (serialWriter_->awaited()) {
        if (auto lamp = serialWriter_->checkSerialWrite(link_))
            setSerialLamp(*lamp);
    }
    if (!link_.queryStatus(status_)) {
        failPoll(StandView::Poll::ReplyRejected);
        return;
    }
    // After a good reply the order is: the view first, then the state log and polled(), then test
    // runs, then journal events built from the same status.
    view_.poll = StandView::Poll::Ok;
    showStatus();
    noteState();
    emit polled();
    followTestRun();
    handleEvents();
}

void StandSession::failPoll(StandView::Poll why)
{
    // A vanished device is closed here too, so the next tick does not keep using a dead
    // descriptor.
    if (port_.isOpen() && port_.deviceLost())
        followDevice();
    // The rest of the display keeps what the last good reply showed.
    view_.poll = why;
    view_.lamps.fill(LampState::Unlit);
    view_.current = {QStringLiteral("-"), QString(), CurrentRange::Microamps};
    noteState();
    emit polled();
    // A missed reply may end the open test run in the tracker.
    missTestRunPoll();
}

void StandSession::followTestRun()
{
    const TestRunChange change = tracker_.reply(status_, wallClock_());
    // A whole test between two ticks begins and ends on this one.
    const bool startedAndFinished = change.started && change.finished && !tracker_.runOpen();
    if (startedAndFinished)
        emit testRunStarted(change.finished->serial);
    if (change.finished)
        finishTestRun(*change.finished);
    // Otherwise a finished old run is handled first, and then the start of the new open run is
    // signalled.
    if (change.started && !startedAndFinished)
        emit testRunStarted(tracker_.openSerial());
}

void StandSession::missTestRunPoll()
{
    if (const TestRunChange change = tracker_.missedPoll(wallClock_()); change.finished)
        finishTestRun(*change.finished);
}

void StandSession::interruptTestRun()
{
    if (std::optional<TestRun> run = tracker_.interrupt(wallClock_()))
        finishTestRun(*run);
}

void StandSession::finishTestRun(const TestRun& run)
{
    // Written only when the test-run file is open; the signal is sent either way.
    if (testRuns_)
        testRuns_->write(run);
    emit testRunFinished(run);
}

void StandSession::showStatus()
{
    view_.current = currentDisplay(status_);
    // When standStateText gives nothing, the previous text stays.
    if (auto text = standStateText(status_.state))
        view_.stateText = *text;
    view_.testMode = status_.state == kStateTestMode;
    // The lamps and stage text change only in test mode; outside it they keep their last values.
    if (view_.testMode) {
        view_.lamps = lampStates(status_);
        if (auto text = stageText(status_.stage))
            view_.stageText = *text;
    }
    view_.serialText = formatSerialNumber(status_.year, status_.number);
    // The last passed current and serial are replaced only on a reply where testPassed holds.
    if (testPassed(status_)) {
        view_.lastPassedCurrent = QString::number(status_.currentMicroamps);
        view_.lastPassedSerial = view_.serialText;
    }
}

void StandSession::handleEvents()
{
    for (const EventEntry& entry : eventEntries(status_))
        writeJournalEntry(entry.action, entry.result);
    // With autoPrint set, a label is printed on each reply where testPassed holds, using the
    // serial that showStatus just set.
    if (testPassed(status_) && settings_.autoPrint)
        printLabel(view_.serialText);
}

void StandSession::writeJournalEntry(const QString& action, const QString& result)
{
    // The entry's time is the local current date and time, not wallClock_; the serial and current
    // come from the latest status.
    JournalEntry entry = makeJournalEntry(QDateTime::currentDateTime(), systemDateTimeSeparators(),
                                          formatSerialNumber(status_.year, status_.number), action,
                                          status_.currentMicroamps, result, info_.standNumber);
    // Kept in the in-memory rows, written to the file when one is open, then signalled.
    journalRows_.appendEntry(entry);
    if (journal_)
        journal_->write(entry);
    emit journalEntry(entry);
    emit journalPendingChanged(journalPending());
}

void StandSession::printLabel(const QString& serialText)
{
    // The label log path follows the working directory at print time.
    labelJobs_.setLogPath(QDir::current().filePath(QString::fromLatin1(kLabelLogName)));
    ::printLabel(settings_.rightSide, serialText, labelLauncher_);
}

void StandSession::collectLabels()
{
    for (const LabelJobs::Ended& ended : labelJobs_.collect()) {
        // Exit code 0 gives empty text, so a success after a failure clears the failure shown.
        const QString text = ended.exitCode == 0 ? QString() : labelFailureText(ended);
        if (states_)
            states_->label(labelSerialOf(ended.launch), ended.exitCode == 0, text, wallNow());
        // Signalled only when the text changes.
        if (text != labelFailure_) {
            labelFailure_ = text;
            emit labelFailureChanged(text);
        }
    }
}

void StandSession::setSerialLamp(SerialLamp lamp)
{
    // Stored and signalled even when the lamp is unchanged.
    serialLamp_ = lamp;
    emit serialLampChanged(lamp);
}

namespace {

const char* uploadResultName(UploadResult result)
{
    switch (result) {
    case UploadResult::Ok: return "ok";
    case UploadResult::EpromWriteFailed: return "eprom_write_failed";
    // The last enumerator breaks out of the switch, so its name also answers any value outside the
    // enum; the other name functions below do the same.
    case UploadResult::FlashWriteFailed: break;
    }
    return "flash_write_failed";
}

const char* compareResultName(CompareResult result)
{
    switch (result) {
    case CompareResult::Match: return "match";
    case CompareResult::EpromReadFailed: return "eprom_read_failed";
    case CompareResult::FusesDiffer: return "fuses_differ";
    case CompareResult::LengthDiffers: return "length_differs";
    case CompareResult::FlashReadFailed: return "flash_read_failed";
    case CompareResult::FlashDiffers: break;
    }
    return "flash_differs";
}

const char* standNumberResultName(StandNumberResult result)
{
    switch (result) {
    case StandNumberResult::Written: return "written";
    case StandNumberResult::WriteFailed: return "write_failed";
    case StandNumberResult::RestartFailed: break;
    }
    return "restart_failed";
}

const char* serialLampName(SerialLamp lamp)
{
    switch (lamp) {
    case SerialLamp::Idle: return "idle";
    case SerialLamp::Unlit: return "not_taken";
    case SerialLamp::Waiting: return "taken";
    case SerialLamp::Written: return "written";
    case SerialLamp::Refused: return "refused";
    case SerialLamp::NoReport: break;
    }
    return "no_report";
}

QString serialRangeText(const SerialRangeTexts& t)
{
    // Example: "17-23..17-500 count 478", used for the before and after texts of the service log.
    return QStringLiteral("%1-%2..%3-%4 count %5").arg(t.curYear, t.curNum, t.lastYear, t.lastNum, t.count);
}

}  // namespace

void StandSession::writeSerialNumber()
{
    // Built from the fields as typed, before startWrite replaces them with the values it read.
    const QString asked = settings_.serialYear + QLatin1Char('-') + settings_.serialNumber;
    const SerialWriter::Start start = holdingLine(
        [&] { return serialWriter_->startWrite(link_, settings_.serialYear, settings_.serialNumber); });
    logService(ServiceAction::SerialWrite, QLatin1String(serialLampName(start.lamp)), {}, asked);
    // The fields are rewritten only when the port was open; settingsChanged is sent once for both.
    if (start.yearText)
        settings_.serialYear = *start.yearText;
    if (start.numberText)
        settings_.serialNumber = *start.numberText;
    if (start.yearText || start.numberText)
        emit settingsChanged();
    setSerialLamp(start.lamp);
}

template <typename Result, typename Command>
Result StandSession::runFirmwareCommand(Command command, const FirmwareImage& image, int length,
                                        const TransferProgress& progress, int& blocks)
{
    const bool held = lineHeld_;
    lineHeld_ = true;
    firmwareRunning_ = true;
    // The write button is disabled for the transfer; the next poll sets it again from the status.
    view_.writeSerialEnabled = false;
    emit firmwareCommandChanged(true);
    blocks = 0;
    TransferProgress counted = progress;
    // Counts every block while still passing each offset on to the caller's callback.
    counted.blockDone = [&blocks, &progress](int offset) {
        ++blocks;
        if (progress.blockDone)
            progress.blockDone(offset);
    };
    Result result = command(link_, image, length, counted);
    firmwareRunning_ = false;
    // The hold is restored to what it was, as in holdingLine.
    lineHeld_ = held;
    emit firmwareCommandChanged(false);
    return result;
}

ServiceLogWriter& StandSession::serviceLog()
{
    // Opened on the first service entry, at the data folder's service log path.
    if (!serviceLog_)
        serviceLog_ = std::make_unique<ServiceLogWriter>(dataFolder_.serviceLogPath());
    return *serviceLog_;
}

ServiceLogEntry StandSession::serviceEntry(ServiceAction action, const QString& result) const
{
    ServiceLogEntry e;
    e.action = action;
    e.result = result;
    e.time = QDateTime::fromMSecsSinceEpoch(wallClock_()).toLocalTime();
    e.host = serviceHostName();
    e.osUser = serviceOsUser();
    e.person = signIn_.person;
    e.signIn = signIn_.method;
    // -1 marks a stand whose identity is not known.
    e.standNumber = standInfoKnown_ ? static_cast<int>(info_.standNumber) : -1;
    return e;
}

void StandSession::logService(ServiceAction action, const QString& result, const QString& before,
                              const QString& after)
{
    ServiceLogEntry e = serviceEntry(action, result);
    e.before = before;
    e.after = after;
    serviceLog().write(e);
    emit serviceActionLogged(e);
}

void StandSession::logFirmware(ServiceAction action, const char* result, const FirmwareImage& image, int length,
                               int blocks, const FirmwareFileFacts& file)
{
    ServiceLogEntry e = serviceEntry(action, QLatin1String(result));
    e.file = file;
    // The stand's whole FLASH window, as the blocks sent fill it.
    e.imageSha256 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(image.image, kMaxFirmwareLength), QCryptographicHash::Sha256).toHex());
    // length and blocks record how much of the image was taken and how many blocks were reported
    // done.
    e.length = length;
    e.blocks = blocks;
    serviceLog().write(e);
    emit serviceActionLogged(e);
}

void StandSession::signInService(const ServiceSignIn& who)
{
    // Set before logging, so the entry names the person signing in.
    signIn_ = who;
    logService(ServiceAction::SignIn, QStringLiteral("accepted"));
}

void StandSession::noteRefusedSignIn(const QString& name, const QString& method, const QString& result)
{
    ServiceLogEntry e = serviceEntry(ServiceAction::SignIn, result);
    // The access code's refusals read as they always have: the state before.
    if (method != QLatin1String("code")) {
        e.person = name;
        e.signIn = method;
    }
    serviceLog().write(e);
    emit serviceActionLogged(e);
}

void StandSession::signOutService()
{
    // Logged before clearing, so the entry still names the person signing out.
    logService(ServiceAction::SignOut, QStringLiteral("done"));
    signIn_ = {};
}

UploadResult StandSession::uploadFirmware(const FirmwareImage& image, int length, const TransferProgress& progress,
                                          const FirmwareFileFacts& file)
{
    int blocks = 0;
    // blocks holds the count that runFirmwareCommand saw reported, for the log.
    const UploadResult result = runFirmwareCommand<UploadResult>(::uploadFirmware, image, length, progress, blocks);
    logFirmware(ServiceAction::FirmwareUpload, uploadResultName(result), image, length, blocks, file);
    return result;
}

CompareResult StandSession::compareFirmware(const FirmwareImage& image, int length, const TransferProgress& progress,
                                            const FirmwareFileFacts& file)
{
    int blocks = 0;
    const CompareResult result = runFirmwareCommand<CompareResult>(::compareFirmware, image, length, progress, blocks);
    logFirmware(ServiceAction::FirmwareCompare, compareResultName(result), image, length, blocks, file);
    return result;
}

StandNumberResult StandSession::writeStandNumber(uint8_t number)
{
    // Empty when the stand's identity is not known.
    const QString before = standInfoKnown_ ? QString::number(info_.standNumber) : QString();
    const StandNumberResult result = holdingLine([&] { return ::writeStandNumber(link_, number); });
    logService(ServiceAction::StandNumber, QLatin1String(standNumberResultName(result)), before,
               QString::number(number));
    // After a write the identity is forgotten, so the next poll asks for it again.
    if (clearsStandInfoKnown(result))
        forgetStandInfo();
    return result;
}

SerialRangeRead StandSession::readSerialRange()
{
    return holdingLine([&] {
        SerialRangeRead read;
        uint8_t block[32];
        read.read = link_.readEpromBlock(kSerialRangeEpromAddress, block);
        if (read.read) {
            read.range = parseSerialRange(block);
            // Only the first successful read is kept as the session's own block; later reads leave
            // it as it is.
            if (!ownSerialBlock_) {
                ownSerialBlock_.emplace();
                std::copy(std::begin(block), std::end(block), ownSerialBlock_->begin());
            }
        }
        return read;
    });
}

std::optional<SerialRange> StandSession::ownSerialRange() const
{
    // Nothing before a successful read, or after a refused range write.
    if (!ownSerialBlock_)
        return std::nullopt;
    return parseSerialRange(ownSerialBlock_->data());
}

SerialRangeWrite StandSession::writeSerialRange(const SerialRange& read, const SerialRangeTexts& edited,
                                                OnRefusal onRefusal)
{
    // What the stand holds after a whole write: the range the operator saw,
    // with the writes over it.
    std::array<uint8_t, 32> after{};
    // Same offsets as parseSerialRange: count 0..2, start 4..6, last 8..10; bytes 3, 7 and 11 stay
    // 0.
    after[0] = static_cast<uint8_t>(read.count);
    after[1] = static_cast<uint8_t>(read.count >> 8);
    after[2] = static_cast<uint8_t>(read.count >> 16);
    after[4] = static_cast<uint8_t>(read.startNumber);
    after[5] = static_cast<uint8_t>(read.startNumber >> 8);
    after[6] = read.startYear;
    after[8] = static_cast<uint8_t>(read.lastNumber);
    after[9] = static_cast<uint8_t>(read.lastNumber >> 8);
    after[10] = read.lastYear;
    const SerialRangeWrite result = holdingLine([&] {
        SerialRangeWrite write;
        // Only the writes the stand accepted are applied to after.
        for (const auto& [address, value] : serialRangeWrites(read, edited)) {
            if (link_.writeEpromByte(address, value)) {
                // The offset into the block: with the block at 92h, a write to 9Ah lands at 8, and
                // addresses outside the block are dropped.
                const int at = address - kSerialRangeEpromAddress;
                if (at >= 0 && at < 32)
                    after[static_cast<size_t>(at)] = value;
                continue;
            }
            // Only the first refused address is kept.
            if (write.written)
                write.refusedAddress = address;
            write.written = false;
            if (onRefusal == OnRefusal::Stop)
                break;
        }
        return write;
    });
    // On success the held block becomes the read range with the edits, even when no byte needed
    // writing.
    if (result.written)
        ownSerialBlock_ = after;
    else
        ownSerialBlock_.reset();  // what the stand holds now is not known: the next read tells
    // The before text is the range as read and the after text is the edited texts, whether or not
    // they were written.
    logService(ServiceAction::SerialRange, result.written ? QStringLiteral("written") : QStringLiteral("refused"),
               serialRangeText(serialRangeToTexts(read)), serialRangeText(edited));
    return result;
}

BoardVersionRead StandSession::readBoardVersion()
{
    const BoardVersionRead read = holdingLine([&] {
        BoardVersionRead read;
        uint8_t block[32];
        read.read = link_.readEpromBlock(kBoardVersionEpromAddress, block);
        if (read.read)
            read.version = block[0];
        return read;
    });
    // Set to -1 after a failed read, so a later write logs no before value.
    boardVersionRead_ = read.read ? read.version : -1;
    return read;
}

BoardVersionWrite StandSession::writeBoardVersion(uint8_t version)
{
    const BoardVersionWrite result = holdingLine([&] {
        return link_.writeEpromByte(kBoardVersionEpromAddress, version) ? BoardVersionWrite::Written
                                                                       : BoardVersionWrite::WriteFailed;
    });
    logService(ServiceAction::BoardVersion,
               result == BoardVersionWrite::Written ? QStringLiteral("written") : QStringLiteral("write_failed"),
               boardVersionRead_ >= 0 ? QString::number(boardVersionRead_) : QString(), QString::number(version));
    // The written value becomes the before value of the next write's log.
    if (result == BoardVersionWrite::Written)
        boardVersionRead_ = version;
    return result;
}

BoardInfoRead StandSession::readBoardInfo()
{
    return holdingLine([&] {
        uint8_t reply[10] = {};
        BoardInfoRead info;
        // With the port closed, no exchange is made and the status stays NoAnswer.
        if (port_.isOpen())
            info.status = link_.queryBoardInfo(reply);
        // Any status other than Ok comes back with no record fields.
        return info.status == BoardInfoResult::Ok ? parseBoardInfo(reply) : info;
    });
}

MemoryDump StandSession::dumpEprom()
{
    return holdingLine([&] {
        MemoryDump dump;
        dump.lines = ::dumpEprom(link_);
        // Complete means all eight blocks, two lines each.
        dump.complete = dump.lines.size() == 256 / 16;
        return dump;
    });
}

MemoryDump StandSession::dumpFlash(FlashView& view, int blocks, const std::function<void(int done)>& blockDone)
{
    return holdingLine([&] {
        MemoryDump dump;
        // Each successful block moves view's address on 32 bytes, so the next call continues after
        // it; a failure returns what was read, with complete false.
        for (int done = 0; done < blocks; ++done) {
            if (!view.next(link_, dump.lines))
                return dump;
            // The callback gets the count of blocks done so far, starting from 1.
            if (blockDone)
                blockDone(done + 1);
        }
        dump.complete = true;
        return dump;
    });
}
