// stendzorva-cli's commands that talk to the stand over its serial port (and
// hex check, which reads a firmware file as upload does).
#include "StandCommands.h"
#include "Output.h"
#include "ServiceUserCommands.h"

#include "core/platform/TerminationSignals.h"
#include "record/StandRecord.h"
#include "core/stand/EpromMap.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/MemoryView.h"
#include "core/stand/SerialNumber.h"
#include "core/stand/SerialRange.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"
#include "words/ServiceWords.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace {

using cli::error;
using cli::kFailed;
using cli::kJournalFieldNames;
using cli::kOk;
using cli::kUsage;
using cli::print;
using cli::printJson;
using cli::ProgressBar;

// The command names this file handles. isStandCommand checks names against this set, so a name
// that run() knows but this set lacks is never routed here.
const std::set<std::string> kStandCommands{"status",        "watch",      "upload",       "compare", "dump",
                                           "stand-number", "board-version", "board-info", "serial-range", "hex"};

// Formats a value as upper-case hex with an 'h' suffix, padded with leading zeros to at least four
// digits. For example, 0x1A3 gives "01A3h". rightJustified does not cut longer text by default, so
// 0x12345 gives "12345h".
QString hex4(long long value)
{
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')) + QLatin1Char('h');
}

// Runs one stand command. The data folder, its settings and the StandSession are built lazily,
// only when a handler first signs in or opens the port. Argument checks in the handlers come
// before that point, so a usage error never touches the folder or the serial port.
class StandCli {
public:
    // Keeps only a reference to the options, so the CliOptions must outlive the object.
    // runStandCommand meets this by building the StandCli as a temporary inside its own call.
    StandCli(const CliOptions& o, std::string command, std::vector<std::string> args)
        : o_(o), command_(std::move(command)), args_(std::move(args))
    {
    }

    // Dispatches on the command name. Each branch checks the word count first and returns kUsage
    // when it does not fit. Otherwise the branch returns the handler's own exit status.
    int run()
    {
        const std::string& command = command_;
        if (command == "status")
            return expect(0, 0) ? status() : kUsage;
        if (command == "watch")
            return expect(0, 0) ? watch() : kUsage;
        if (command == "upload" || command == "compare")
            return expect(1, 1) ? firmware(command == "upload") : kUsage;
        if (command == "dump")
            return expect(1, 1) ? dump() : kUsage;
        if (command == "stand-number")
            return expect(0, 1) ? standNumber() : kUsage;
        if (command == "board-version")
            return expect(0, 1) ? boardVersion() : kUsage;
        if (command == "board-info")
            return expect(0, 0) ? boardInformation() : kUsage;
        if (command == "serial-range")
            return expect(0, 0) ? serialNumbers() : kUsage;
        // hex accepts only the form "check FILE": exactly two words, the first being "check".
        // Anything else is answered with the usage line for that form.
        if (command == "hex")
            return expect(2, 2) && args_[0] == "check" ? hexCheck(args_[1]) : usage("use: hex check FILE.hex");
        return usage("unknown command '" + command + "'");
    }

private:
    // Forwards to cli::usage. Its return value is passed back unchanged as the command's exit
    // status.
    static int usage(const std::string& text) { return cli::usage(text); }

    // Accepts from min to max words after the command, both ends included. For example,
    // stand-number uses expect(0, 1), so it takes no word (read) or one word (write). On a
    // mismatch it prints usage and returns false, and run() then returns kUsage.
    bool expect(size_t min, size_t max)
    {
        if (args_.size() < min || args_.size() > max) {
            usage("wrong number of arguments for '" + command_ + "'");
            return false;
        }
        return true;
    }

    // The data folder and, from its settings, the window's port.
    void findDataFolder()
    {
        // The folder is kept in folder_ so that later steps use this same folder: the session, the
        // journal path in watch, and the [Record] settings in attachRecord.
        folder_ = DataFolder::locate("StendZorva", o_.dataDir);
        const std::string ini = folder_.iniPath();
        // Read only when it exists: reading would otherwise create it.
        if (QFileInfo::exists(QString::fromStdString(ini))) {
            IniFile file(ini);
            // When no ini file exists, settings_ stays default-constructed. openPort then falls
            // back to its default comPort.
            settings_ = readProgramSettings(file);
        }
    }

    // Ports are shown 1-based in COMn style, so portIndex 0 is shown as COM1. This must only be
    // called once session_ exists.
    QString portName() const
    {
        return QStringLiteral("COM%1").arg(session_->portIndex() + 1);
    }

    // Builds the session only once. When a command signs in and then opens the port, both steps
    // share this one session. The settings are copied into the session before any port is opened.
    void makeSession()
    {
        if (session_)
            return;
        findDataFolder();
        session_ = std::make_unique<StandSession>();
        session_->setDataFolder(folder_);
        session_->settings() = settings_;
    }

    // A command that changes the stand: with sign-in per person, only for
    // someone who signs in now. kOk, or the refusal's exit status.
    int signIn()
    {
        // The session is made before sign-in because signInForService works on that session.
        makeSession();
        return signInForService(o_, *session_);
    }

    // Opens the port; false (and said why) when it cannot be opened.
    bool openPort()
    {
        makeSession();
        // --port counts from 1, so --port 3 gives index 2. Without --port, the settings' comPort
        // is used as it is stored. A negative result is clamped to 0; for example, --port 0 gives
        // -1 and then opens index 0.
        const int index = o_.port ? *o_.port - 1 : settings_.comPort;
        session_->openPort(index < 0 ? 0 : index, o_.device);
        if (session_->portOpen())
            return true;
        // When the session reports no error number, ENODEV is used instead, so the message still
        // names a cause from strerror.
        const int err = session_->portOpenError();
        error(QStringLiteral("%1 (%2): cannot open: %3")
                  .arg(portName(), QString::fromStdString(session_->portPath()),
                       QString::fromLocal8Bit(std::strerror(err ? err : ENODEV))));
        return false;
    }

    // Reports a stand that did not reply on the current port. It returns kFailed, so callers can
    // return its result directly.
    int noAnswer()
    {
        error(QStringLiteral("%1 (%2): the stand does not answer")
                  .arg(portName(), QString::fromStdString(session_->portPath())));
        return kFailed;
    }

    // Builds the JSON form of the last poll from the session's status, view and info. Stage and
    // lamps appear only in test mode. Each lamp becomes "passed", "failed", or "unlit" for any
    // other state.
    QJsonObject standJson()
    {
        const StandStatus& s = session_->status();
        const StandView& v = session_->view();
        QJsonObject stand;
        stand[QStringLiteral("state")] = s.state;
        stand[QStringLiteral("stateText")] = v.stateText;
        // The current text is turned into an integer with QString::toLongLong. Text that is not a
        // whole number therefore becomes 0.
        stand[QStringLiteral("current")] = v.current.value.toLongLong();
        // JSON uses the ASCII units "mA" and "uA", while currentText uses Cyrillic units for
        // human-readable output.
        stand[QStringLiteral("currentUnit")] = v.current.range == CurrentRange::Milliamps ? QStringLiteral("mA") : QStringLiteral("uA");
        stand[QStringLiteral("serial")] = v.serialText;
        stand[QStringLiteral("testMode")] = v.testMode;
        if (v.testMode) {
            stand[QStringLiteral("stage")] = v.stageText;
            QJsonArray lamps;
            for (LampState lamp : v.lamps)
                lamps.append(lamp == LampState::Passed ? QStringLiteral("passed")
                             : lamp == LampState::Failed ? QStringLiteral("failed") : QStringLiteral("unlit"));
            stand[QStringLiteral("lamps")] = lamps;
        }
        stand[QStringLiteral("standNumber")] = session_->info().standNumber;
        stand[QStringLiteral("firmwareVersion")] = session_->info().firmwareVersion;
        return stand;
    }

    // Human-readable current: the view's current text followed by a Cyrillic milliamp or microamp
    // unit, chosen by the range.
    QString currentText(const StandView& v) const
    {
        return v.current.value + (v.current.range == CurrentRange::Milliamps ? QStringLiteral(" мА") : QStringLiteral(" мкА"));
    }

    // Polls the stand once, then prints. A poll that is not Ok ends in noAnswer with kFailed. With
    // --json, the port name and device path are wrapped around the standJson object.
    int status()
    {
        if (!openPort())
            return kFailed;
        session_->poll();
        const StandView& v = session_->view();
        if (v.poll != StandView::Poll::Ok)
            return noAnswer();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("port")] = portName();
            out[QStringLiteral("device")] = QString::fromStdString(session_->portPath());
            out[QStringLiteral("stand")] = standJson();
            printJson(out);
            return kOk;
        }
        print(QStringLiteral("port:             %1 (%2) OK").arg(portName(), QString::fromStdString(session_->portPath())));
        print(QStringLiteral("state:            %1").arg(v.stateText));
        if (v.testMode)
            print(QStringLiteral("test stage:       %1").arg(v.stageText));
        print(QStringLiteral("current:          %1").arg(currentText(v)));
        print(QStringLiteral("serial number:    %1").arg(v.serialText));
        print(QStringLiteral("stand number:     %1").arg(session_->info().standNumber));
        print(QStringLiteral("firmware version: %1").arg(session_->info().firmwareVersion));
        return kOk;
    }

    // Needs a local QCoreApplication because signals and timers only work inside its event loop.
    // argc and argv must stay valid for the application's whole life; they do, since they share
    // its scope.
    int watch()
    {
        int argc = 1;
        char name[] = "stendzorva-cli";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        if (!openPort())
            return kFailed;
        // -1 means poll without limit. With --ticks N, the loop quits after the Nth poll. For
        // example, --ticks 3 counts down 3→2→1→0 and quits on the third poll.
        long long ticksLeft = -1;
        if (o_.has("ticks")) {
            auto n = parseNumber(o_.value("ticks"), 1, 1LL << 40);
            if (!n)
                return usage("--ticks takes a positive number");
            ticksLeft = *n;
        }
        // Defaults to 1000 ms. The accepted range is 1 ms up to 3600000 ms, which is one hour.
        auto interval = parseNumber(o_.value("interval-ms", "1000"), 1, 3600000);
        if (!interval)
            return usage("--interval-ms takes a number of milliseconds");
        std::unique_ptr<StandRecord> record;
        // With --journal, the journal is opened at the data folder's journal path and the record
        // shipper is attached. record is held here, so the shipper lives through the loop and is
        // released before the session.
        if (o_.has("journal")) {
            session_->openJournal(folder_.journalPath());
            record = attachRecord(app);
        }

        QString lastLine;
        // On each poll, a line is printed only when it differs from the previous one, so a steady
        // stand prints just once. The clock time is left out of the comparison, so the passing
        // time alone never causes a new line.
        QObject::connect(session_.get(), &StandSession::polled, &app, [&] {
            const StandView& v = session_->view();
            const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("type")] = QStringLiteral("status");
                out[QStringLiteral("time")] = time;
                out[QStringLiteral("poll")] = v.poll == StandView::Poll::Ok ? QStringLiteral("ok") : v.pollText();
                if (v.poll == StandView::Poll::Ok)
                    out[QStringLiteral("stand")] = standJson();
                // The JSON comparison key is the stand object's JSON text followed by the poll
                // text. When the poll fails, "stand" is absent and becomes an empty object, so
                // only the poll text varies.
                const QString line = QString::fromUtf8(QJsonDocument(out[QStringLiteral("stand")].toObject()).toJson()) + out[QStringLiteral("poll")].toString();
                if (line != lastLine)
                    printJson(out);
                lastLine = line;
                return;
            }
            // In text mode, an Ok poll shows state, current and serial number; in test mode the
            // stage is added in brackets. Any other poll shows the poll's own text. The time is
            // added only when printing, after the comparison.
            QString line = v.poll == StandView::Poll::Ok
                               ? QStringLiteral("%1  %2  %3").arg(v.stateText, currentText(v), v.serialText)
                               : v.pollText();
            if (v.poll == StandView::Poll::Ok && v.testMode)
                line += QStringLiteral("  [%1]").arg(v.stageText);
            if (line != lastLine)
                print(time + QStringLiteral("  ") + line);
            lastLine = line;
        });
        // Journal entries are printed as they arrive, with no deduplication. In JSON, keys come
        // from kJournalFieldNames, paired by index with e.fields(). Both must therefore list
        // JournalEntry::kFields values in the same order.
        QObject::connect(session_.get(), &StandSession::journalEntry, &app, [&](const JournalEntry& e) {
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("type")] = QStringLiteral("journal");
                const auto fields = e.fields();
                for (int i = 0; i < JournalEntry::kFields; ++i)
                    out[QLatin1String(kJournalFieldNames[i])] = fields[static_cast<size_t>(i)];
                printJson(out);
            } else {
                print(QStringLiteral("%1  journal: %2 %3 %4 %5 %6").arg(e.time, e.serial, e.action, e.current, e.result, e.stand));
            }
        });
        // Label failures go to stderr. An empty text, meaning the failure was cleared, prints
        // nothing.
        QObject::connect(session_.get(), &StandSession::labelFailureChanged, &app, [](const QString& text) {
            if (!text.isEmpty())
                error(text);
        });
        // A pending count is reported only while it is above zero.
        QObject::connect(session_.get(), &StandSession::journalPendingChanged, &app, [](int pending) {
            if (pending > 0)
                error(journalPendingText(pending));
        });

        // Ctrl+C and SIGTERM end the loop; the journal is flushed on the way out.
        catchTerminationSignals();
        // The handler only quits the loop. All cleanup runs after exec() returns, so a signal and
        // the tick limit end watch the same way.
        onTerminationSignal(&app, [&app] { app.quit(); });

        QTimer timer;
        timer.setInterval(static_cast<int>(*interval));
        // tick shares ticksLeft by reference. The > 0 test leaves -1, meaning unlimited,
        // untouched.
        auto tick = [&] {
            session_->poll();
            if (ticksLeft > 0 && --ticksLeft == 0)
                app.quit();
        };
        QObject::connect(&timer, &QTimer::timeout, &app, tick);
        // A zero-delay single shot polls as soon as the loop starts, instead of after one full
        // interval. This first poll counts as a tick.
        QTimer::singleShot(0, &app, tick);
        timer.start();
        app.exec();
        // After the loop, the order is: stop, flush the journal, drop the shipper, then read the
        // pending counts and the test-run file name. Those values belong to the session, so they
        // must be read before it is reset.
        session_->stop();
        session_->flushJournal();
        record.reset();
        const int pending = session_->journalPending();
        const int runsPending = session_->testRunsPending();
        const std::string testsPath = session_->testRunWriter() ? session_->testRunWriter()->fileName() : std::string();
        session_.reset();  // writes what still waits into the side file
        // The side file is named as the data path plus its suffix. Any journal entry or test run
        // still waiting makes watch exit with kFailed.
        if (pending > 0)
            error(QStringLiteral("%1 journal entries wait in %2%3").arg(pending).arg(QString::fromStdString(folder_.journalPath()), QString::fromLatin1(kJournalPendingSuffix)));
        if (runsPending > 0)
            error(QStringLiteral("%1 test runs wait in %2%3").arg(runsPending).arg(QString::fromStdString(testsPath), QString::fromLatin1(kPendingSuffix)));
        if (pending > 0 || runsPending > 0)
            return kFailed;
        return kOk;
    }

    // The shipper of the settings' [Record], when there is one; its state
    // goes to stderr (with --json to stdout) when it changes.
    std::unique_ptr<StandRecord> attachRecord(QCoreApplication& app)
    {
        // Without a settings file, no shipper is made, and the file is not opened, so it is not
        // created. The test stand name is still set, from default RecordSettings and the folder
        // path.
        const std::string ini = folder_.iniPath();
        if (!QFileInfo::exists(QString::fromStdString(ini))) {
            session_->setTestStandName(effectiveStandName(RecordSettings{}, folder_.path()));
            return nullptr;
        }
        IniFile file(ini);
        // attach may return null, and then no connection is made. The lambda holds a raw pointer
        // to the shipper; Qt removes the connection when that sender is destroyed.
        auto record = StandRecord::attach(*session_, readRecordSettings(file), folder_.path());
        if (record)
            QObject::connect(record.get(), &StandRecord::statusChanged, &app, [this, r = record.get()] {
                const RecordStatus s = r->status();
                // With --json, the shipper's counts go to stdout whatever --quiet says. Text goes
                // to stderr unless --quiet is set, and the error is added in parentheses only when
                // it is not empty.
                if (o_.json) {
                    QJsonObject out;
                    out[QStringLiteral("type")] = QStringLiteral("record");
                    out[QStringLiteral("text")] = recordStatusText(s);
                    out[QStringLiteral("pending")] = s.pendingLines;
                    out[QStringLiteral("shipped")] = s.shippedLines;
                    out[QStringLiteral("pendingRuns")] = s.pendingRuns;
                    out[QStringLiteral("shippedRuns")] = s.shippedRuns;
                    out[QStringLiteral("refusedRuns")] = s.refusedRuns;
                    printJson(out);
                } else if (!o_.quiet) {
                    error(recordStatusText(s) + (s.error.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(s.error))));
                }
            });
        return record;
    }

    // Loads and checks the file before anything else, so a bad file fails without sign-in or port.
    // Only upload asks for sign-in; compare does not. The file facts are read before loading and
    // passed to the transfer.
    int firmware(bool upload)
    {
        const std::string path = args_[0];
        auto image = std::make_unique<FirmwareImage>();
        // Set by loadFirmwareFile. It is the byte count used for both the transfer and the
        // progress bar.
        int length = 0;
        const FirmwareFileFacts file = readFirmwareFileFacts(path);
        const LoadVerdict verdict = loadFirmwareFile(*image, path, length);
        if (verdict != LoadVerdict::Ok) {
            error(QStringLiteral("%1: %2").arg(QString::fromStdString(path), words::loadText(verdict)));
            return kFailed;
        }
        if (upload)
            if (const int refused = signIn(); refused != kOk)
                return refused;
        if (!openPort())
            return kFailed;
        // The bar is hidden with --quiet or --json, so JSON on stdout stays parseable.
        ProgressBar bar(upload ? "upload " : "compare", !o_.quiet && !o_.json);
        TransferProgress progress;
        // Adds 32 to each offset it receives and caps the total at length. For example, with
        // length 1000, an offset of 992 shows 1000 rather than 1024.
        progress.blockDone = [&](int offset) { bar.show(std::min(offset + 32, length), length); };
        bool success;
        QString text;
        if (upload) {
            UploadResult r = session_->uploadFirmware(*image, length, progress, file);
            success = isSuccess(r);
            text = words::firmwareText(r);
        } else {
            CompareResult r = session_->compareFirmware(*image, length, progress, file);
            success = isSuccess(r);
            text = words::firmwareText(r);
        }
        // The bar is finished before the result is printed, so the result does not share a line
        // with it.
        bar.done();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("length")] = length;
            out[QStringLiteral("ok")] = success;
            out[QStringLiteral("message")] = text;
            printJson(out);
        } else if (success) {
            print(text);
        } else {
            error(text);
        }
        // The exit status follows isSuccess on the session's result.
        return success ? kOk : kFailed;
    }

    // With --json, the lines become one array under key. Otherwise each line is printed trimmed of
    // surrounding whitespace.
    void printLines(const QStringList& lines, const char* key)
    {
        if (o_.json) {
            QJsonObject out;
            out[QLatin1String(key)] = QJsonArray::fromStringList(lines);
            printJson(out);
            return;
        }
        for (const QString& line : lines)
            print(line.trimmed());
    }

    // "eprom" takes no options. "flash" takes --address and --count, both checked before the port
    // is opened.
    int dump()
    {
        const std::string what = args_[0];
        if (what == "eprom") {
            if (!openPort())
                return kFailed;
            const MemoryDump dump = session_->dumpEprom();
            // An empty dump is treated as no answer at all, and nothing is printed.
            if (dump.lines.isEmpty())
                return noAnswer();
            printLines(dump.lines, "eprom");
            // A partial dump means the stand stopped answering on the way.
            return dump.complete ? kOk : noAnswer();
        }
        if (what != "flash")
            return usage("use: dump eprom | dump flash [--address A] [--count N]");
        // The start address must be 0 to 0xFFFF; the default is 0. The default count is 256 bytes.
        auto address = parseNumber(o_.value("address", "0"), 0, 0xFFFF);
        if (!address)
            return usage("--address takes 0..65535 (or 0x0000..0xFFFF)");
        auto count = parseNumber(o_.value("count", "256"), 1, 0x10000);
        if (!count)
            return usage("--count takes 1..65536 bytes");
        if (!openPort())
            return kFailed;
        FlashView view;
        view.address = static_cast<int32_t>(*address);
        // The byte count is rounded up to whole 32-byte blocks. --count 256 gives 8 blocks and
        // --count 33 gives 2. The bar appears only for more than 8 blocks, that is, more than 256
        // bytes.
        const int blocks = static_cast<int>((*count + 31) / 32);
        ProgressBar bar("dump   ", !o_.quiet && !o_.json && blocks > 8);
        const MemoryDump dump = session_->dumpFlash(view, blocks, [&](int done) { bar.show(done, blocks); });
        bar.done();
        printLines(dump.lines, "flash");
        return dump.complete ? kOk : noAnswer();
    }

    // With no word, the stand number is read. With one word, 1 to 254, it is written, and sign-in
    // happens before the port is opened.
    int standNumber()
    {
        std::optional<uint8_t> wanted;
        if (!args_.empty()) {
            auto n = parseNumber(args_[0], 1, 254);
            if (!n)
                return usage("the stand number is 1..254");
            wanted = static_cast<uint8_t>(*n);
            if (const int refused = signIn(); refused != kOk)
                return refused;
        }
        if (!openPort())
            return kFailed;
        if (!wanted) {
            // Reading queries the stand info. JSON also carries the firmware version, while text
            // prints only the number.
            if (!session_->queryStandInfo())
                return noAnswer();
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("standNumber")] = session_->info().standNumber;
                out[QStringLiteral("firmwareVersion")] = session_->info().firmwareVersion;
                printJson(out);
            } else {
                print(QString::number(session_->info().standNumber));
            }
            return kOk;
        }
        const StandNumberResult result = session_->writeStandNumber(*wanted);
        const QString text = words::standNumberText(result);
        // Only Written counts as success. Any other result prints its text on stderr and exits
        // with kFailed.
        const bool ok = result == StandNumberResult::Written;
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("standNumber")] = *wanted;
            out[QStringLiteral("ok")] = ok;
            out[QStringLiteral("message")] = text;
            printJson(out);
        } else if (ok) {
            print(text);
        } else {
            error(text);
        }
        return ok ? kOk : kFailed;
    }

    // Prints a Notice and turns it into an exit status. isError decides between stderr with
    // kFailed and stdout with kOk. JSON also carries the caption.
    int showMessage(const Notice& message)
    {
        const bool failed = message.isError();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("ok")] = !failed;
            out[QStringLiteral("caption")] = message.caption;
            out[QStringLiteral("message")] = message.text;
            printJson(out);
        } else if (failed) {
            error(message.text);
        } else {
            print(message.text);
        }
        return failed ? kFailed : kOk;
    }

    // A version of 1 to 255 means write, after sign-in. The version is read first even when
    // writing; a failed read is reported through showMessage and no write is attempted.
    int boardVersion()
    {
        std::optional<uint8_t> wanted;
        if (!args_.empty()) {
            auto n = parseNumber(args_[0], 1, 255);
            if (!n)
                return usage("the board version is 1..255");
            wanted = static_cast<uint8_t>(*n);
            if (const int refused = signIn(); refused != kOk)
                return refused;
        }
        if (!openPort())
            return kFailed;
        const BoardVersionRead read = session_->readBoardVersion();
        if (!read.read)
            return showMessage(words::boardVersionRead(read));
        if (!wanted) {
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("boardVersion")] = read.version;
                printJson(out);
            } else {
                print(QString::number(read.version));
            }
            return kOk;
        }
        // The write's Notice decides both the output stream and the exit status.
        return showMessage(words::boardVersionWritten(session_->writeBoardVersion(*wanted)));
    }

    // NoAnswer ends in noAnswer. NotReady prints the message on stderr and exits with kFailed.
    // Every other status prints the message as success.
    int boardInformation()
    {
        if (!openPort())
            return kFailed;
        const BoardInfoRead info = session_->readBoardInfo();
        if (info.status == BoardInfoResult::NoAnswer)
            return noAnswer();
        // A stand that is not in mode selection has no record to give.
        const bool notReady = info.status == BoardInfoResult::NotReady;
        const Notice message = words::boardInfo(info);
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("ok")] = !notReady;
            out[QStringLiteral("message")] = message.text;
            printJson(out);
        } else if (notReady) {
            error(message.text);
        } else {
            print(message.text);
        }
        return notReady ? kFailed : kOk;
    }

    // "17-00023" into year and number texts as the serial number window takes them.
    static bool splitSerial(const std::string& text, QString& year, QString& number)
    {
        // Splits at the first dash, then parses the year (0 to 255) and the number (0 to 65535).
        // Both texts are rebuilt with QString::number in decimal, so leading zeros are not kept.
        // On false, year and number are left unchanged.
        const auto dash = text.find('-');
        if (dash == std::string::npos)
            return false;
        auto y = parseNumber(text.substr(0, dash), 0, 255);
        auto n = parseNumber(text.substr(dash + 1), 0, 65535);
        if (!y || !n)
            return false;
        year = QString::number(*y);
        number = QString::number(*n);
        return true;
    }

    // Any of --start, --last or --count makes this a write. All three are checked before sign-in
    // and before the port is opened, so bad input never reaches the stand.
    int serialNumbers()
    {
        SerialRangeTexts edited;
        const bool change = o_.has("start") || o_.has("last") || o_.has("count");
        QString startYear, startNumber, lastYear, lastNumber;
        if (o_.has("start") && !splitSerial(o_.value("start"), startYear, startNumber))
            return usage("--start takes a serial number YY-NNNNN (year 0..255, number 0..65535)");
        if (o_.has("last") && !splitSerial(o_.value("last"), lastYear, lastNumber))
            return usage("--last takes a serial number YY-NNNNN (year 0..255, number 0..65535)");
        // The count is checked here and parsed again when the texts are built below; the upper
        // bound 0xFFFFFF is 16777215.
        if (o_.has("count") && !parseNumber(o_.value("count"), 0, 0xFFFFFF))
            return usage("--count takes 0..16777215");
        if (change)
            if (const int refused = signIn(); refused != kOk)
                return refused;
        if (!openPort())
            return kFailed;
        const SerialRangeRead read = session_->readSerialRange();
        if (!read.read)
            return showMessage(words::serialRangeRead(read));
        // Starts from what the stand holds. The texts are built from this range, so any field not
        // given on the command line keeps the stand's value.
        SerialRange range = read.range;
        if (change) {
            edited = serialRangeToTexts(range);
            if (o_.has("start")) {
                edited.curYear = startYear;
                edited.curNum = startNumber;
            }
            if (o_.has("last")) {
                edited.lastYear = lastYear;
                edited.lastNum = lastNumber;
            }
            if (o_.has("count"))
                edited.count = QString::number(*parseNumber(o_.value("count"), 0, 0xFFFFFF));
            // OnRefusal::Stop is passed. When the stand refuses, the refused EPROM address is
            // shown with hex4; for example, 0x40 becomes "0040h".
            const SerialRangeWrite write = session_->writeSerialRange(range, edited, OnRefusal::Stop);
            if (!write.written) {
                error(QStringLiteral("%1: the stand did not take the write at EPROM %2")
                          .arg(portName(), hex4(write.refusedAddress)));
                return kFailed;
            }
            // Read back, so what is shown is what the stand holds.
            const SerialRangeRead back = session_->readSerialRange();
            if (!back.read)
                return noAnswer();
            range = back.range;
        }
        // Shows the range that was read, or after a write, the range read back.
        const QString start = formatSerialNumber(range.startYear, range.startNumber);
        const QString last = formatSerialNumber(range.lastYear, range.lastNumber);
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("start")] = start;
            out[QStringLiteral("last")] = last;
            // Cast to qint64 because QJsonValue has no unsigned constructor.
            out[QStringLiteral("count")] = static_cast<qint64>(range.count);
            printJson(out);
        } else {
            print(QStringLiteral("start: %1").arg(start));
            print(QStringLiteral("last:  %1").arg(last));
            print(QStringLiteral("count: %1").arg(range.count));
        }
        return kOk;
    }

    // Needs no port, session or sign-in. The image is cleared, then readHexFile fills image, fuses
    // and summary and returns the byte count, which judgeFirmwareLength judges.
    int hexCheck(const std::string& path)
    {
        auto image = std::make_unique<FirmwareImage>();
        clearFirmwareImage(*image);
        HexSummary summary;
        const int read = readHexFile(image->image, image->fuses, path, &summary);
        const LoadVerdict verdict = judgeFirmwareLength(read);
        if (verdict != LoadVerdict::Ok) {
            QString why = words::loadText(verdict);
            // For TooLong, the message adds the byte count read and kMaxFirmwareLength.
            if (verdict == LoadVerdict::TooLong)
                why += QStringLiteral(" (%1 bytes, the stand holds %2)").arg(read).arg(kMaxFirmwareLength);
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("file")] = QString::fromStdString(path);
                out[QStringLiteral("ok")] = false;
                out[QStringLiteral("message")] = why;
                printJson(out);
            } else {
                error(QStringLiteral("%1: %2").arg(QString::fromStdString(path), why));
            }
            return kFailed;
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("ok")] = true;
            out[QStringLiteral("length")] = read;
            out[QStringLiteral("firstAddress")] = static_cast<qint64>(summary.firstAddress);
            out[QStringLiteral("lastAddress")] = static_cast<qint64>(summary.lastAddress);
            out[QStringLiteral("dataBytes")] = summary.dataBytes;
            out[QStringLiteral("configurationBytes")] = summary.configurationBytes;
            printJson(out);
            return kOk;
        }
        print(QStringLiteral("length:              %1 bytes (of %2)").arg(read).arg(kMaxFirmwareLength));
        // A negative address in the summary is printed as "-".
        print(QStringLiteral("first address:       %1").arg(summary.firstAddress < 0 ? QStringLiteral("-") : hex4(summary.firstAddress)));
        print(QStringLiteral("last address:        %1").arg(summary.lastAddress < 0 ? QStringLiteral("-") : hex4(summary.lastAddress)));
        print(QStringLiteral("data bytes:          %1").arg(summary.dataBytes));
        print(QStringLiteral("configuration bytes: %1").arg(summary.configurationBytes));
        // Shows where the image would lie in flash: from kFirmwareFlashAddress up to that address
        // plus length minus one. For example, 0x100 bytes end at kFirmwareFlashAddress + 0xFF.
        print(QStringLiteral("stand FLASH:         %1..%2").arg(hex4(kFirmwareFlashAddress), hex4(kFirmwareFlashAddress + read - 1)));
        return kOk;
    }


    // A reference to the caller's options. folder_ and settings_ are filled by findDataFolder, and
    // session_ stays null until makeSession runs.
    const CliOptions& o_;
    std::string command_;
    std::vector<std::string> args_;
    DataFolder folder_;
    ProgramSettings settings_;
    std::unique_ptr<StandSession> session_;
};

}  // namespace

// True only for names in kStandCommands.
bool isStandCommand(const std::string& command)
{
    return kStandCommands.count(command) > 0;
}

int runStandCommand(const CliOptions& options, const std::string& command, const std::vector<std::string>& args)
{
    // Each call builds a fresh StandCli, so any session it makes is destroyed when run() returns.
    return StandCli(options, command, args).run();
}
