// stendzorva-cli's commands that talk to the stand over its serial port (and
// hex check, which reads a firmware file as upload does).
#include "StandCommands.h"
#include "Output.h"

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

using cli::Error;
using cli::kFailed;
using cli::kJournalFieldNames;
using cli::kOk;
using cli::kUsage;
using cli::Print;
using cli::PrintJson;
using cli::ProgressBar;

const std::set<std::string> kStandCommands{"status",        "watch",      "upload",       "compare", "dump",
                                           "stand-number", "board-version", "board-info", "serial-range", "hex"};

QString Hex4(long long value)
{
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')) + QLatin1Char('h');
}

class StandCli {
public:
    StandCli(const CliOptions& o, std::string command, std::vector<std::string> args)
        : o_(o), command_(std::move(command)), args_(std::move(args))
    {
    }

    int Run()
    {
        const std::string& command = command_;
        if (command == "status")
            return Expect(0, 0) ? Status() : kUsage;
        if (command == "watch")
            return Expect(0, 0) ? Watch() : kUsage;
        if (command == "upload" || command == "compare")
            return Expect(1, 1) ? Firmware(command == "upload") : kUsage;
        if (command == "dump")
            return Expect(1, 1) ? Dump() : kUsage;
        if (command == "stand-number")
            return Expect(0, 1) ? StandNumber() : kUsage;
        if (command == "board-version")
            return Expect(0, 1) ? BoardVersion() : kUsage;
        if (command == "board-info")
            return Expect(0, 0) ? BoardInformation() : kUsage;
        if (command == "serial-range")
            return Expect(0, 0) ? SerialNumbers() : kUsage;
        if (command == "hex")
            return Expect(2, 2) && args_[0] == "check" ? HexCheck(args_[1]) : Usage("use: hex check FILE.hex");
        return Usage("unknown command '" + command + "'");
    }

private:
    static int Usage(const std::string& text) { return cli::usage(text); }

    bool Expect(size_t min, size_t max)
    {
        if (args_.size() < min || args_.size() > max) {
            Usage("wrong number of arguments for '" + command_ + "'");
            return false;
        }
        return true;
    }

    // The data folder and, from its settings, the window's port.
    void FindDataFolder()
    {
        folder_ = DataFolder::locate("StendZorva", o_.dataDir);
        const std::string ini = folder_.iniPath();
        // Read only when it exists: reading would otherwise create it.
        if (QFileInfo::exists(QString::fromStdString(ini))) {
            IniFile file(ini);
            settings_ = ReadProgramSettings(file);
        }
    }

    QString PortName() const
    {
        return QStringLiteral("COM%1").arg(session_->portIndex() + 1);
    }

    // Opens the port; false (and said why) when it cannot be opened.
    bool OpenPort()
    {
        FindDataFolder();
        session_ = std::make_unique<StandSession>();
        session_->setDataFolder(folder_);
        session_->settings() = settings_;
        const int index = o_.port ? *o_.port - 1 : settings_.comPort;
        session_->openPort(index < 0 ? 0 : index, o_.device);
        if (session_->portOpen())
            return true;
        const int err = session_->portOpenError();
        Error(QStringLiteral("%1 (%2): cannot open: %3")
                  .arg(PortName(), QString::fromStdString(session_->portPath()),
                       QString::fromLocal8Bit(std::strerror(err ? err : ENODEV))));
        return false;
    }

    int NoAnswer()
    {
        Error(QStringLiteral("%1 (%2): the stand does not answer")
                  .arg(PortName(), QString::fromStdString(session_->portPath())));
        return kFailed;
    }

    QJsonObject StandJson()
    {
        const StandStatus& s = session_->status();
        const StandView& v = session_->view();
        QJsonObject stand;
        stand[QStringLiteral("state")] = s.State;
        stand[QStringLiteral("stateText")] = v.stateText;
        stand[QStringLiteral("current")] = v.current.value.toLongLong();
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
        stand[QStringLiteral("standNumber")] = session_->info().StandNumber;
        stand[QStringLiteral("firmwareVersion")] = session_->info().FirmwareVersion;
        return stand;
    }

    QString CurrentText(const StandView& v) const
    {
        return v.current.value + (v.current.range == CurrentRange::Milliamps ? QStringLiteral(" мА") : QStringLiteral(" мкА"));
    }

    int Status()
    {
        if (!OpenPort())
            return kFailed;
        session_->poll();
        const StandView& v = session_->view();
        if (v.poll != StandView::Poll::Ok)
            return NoAnswer();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("port")] = PortName();
            out[QStringLiteral("device")] = QString::fromStdString(session_->portPath());
            out[QStringLiteral("stand")] = StandJson();
            PrintJson(out);
            return kOk;
        }
        Print(QStringLiteral("port:             %1 (%2) OK").arg(PortName(), QString::fromStdString(session_->portPath())));
        Print(QStringLiteral("state:            %1").arg(v.stateText));
        if (v.testMode)
            Print(QStringLiteral("test stage:       %1").arg(v.stageText));
        Print(QStringLiteral("current:          %1").arg(CurrentText(v)));
        Print(QStringLiteral("serial number:    %1").arg(v.serialText));
        Print(QStringLiteral("stand number:     %1").arg(session_->info().StandNumber));
        Print(QStringLiteral("firmware version: %1").arg(session_->info().FirmwareVersion));
        return kOk;
    }

    int Watch()
    {
        int argc = 1;
        char name[] = "stendzorva-cli";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        if (!OpenPort())
            return kFailed;
        long long ticksLeft = -1;
        if (o_.Has("ticks")) {
            auto n = ParseNumber(o_.Value("ticks"), 1, 1LL << 40);
            if (!n)
                return Usage("--ticks takes a positive number");
            ticksLeft = *n;
        }
        auto interval = ParseNumber(o_.Value("interval-ms", "1000"), 1, 3600000);
        if (!interval)
            return Usage("--interval-ms takes a number of milliseconds");
        std::unique_ptr<StandRecord> record;
        if (o_.Has("journal")) {
            session_->openJournal(folder_.journalPath());
            record = AttachRecord(app);
        }

        QString lastLine;
        QObject::connect(session_.get(), &StandSession::polled, &app, [&] {
            const StandView& v = session_->view();
            const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("type")] = QStringLiteral("status");
                out[QStringLiteral("time")] = time;
                out[QStringLiteral("poll")] = v.poll == StandView::Poll::Ok ? QStringLiteral("ok") : v.PollText();
                if (v.poll == StandView::Poll::Ok)
                    out[QStringLiteral("stand")] = StandJson();
                const QString line = QString::fromUtf8(QJsonDocument(out[QStringLiteral("stand")].toObject()).toJson()) + out[QStringLiteral("poll")].toString();
                if (line != lastLine)
                    PrintJson(out);
                lastLine = line;
                return;
            }
            QString line = v.poll == StandView::Poll::Ok
                               ? QStringLiteral("%1  %2  %3").arg(v.stateText, CurrentText(v), v.serialText)
                               : v.PollText();
            if (v.poll == StandView::Poll::Ok && v.testMode)
                line += QStringLiteral("  [%1]").arg(v.stageText);
            if (line != lastLine)
                Print(time + QStringLiteral("  ") + line);
            lastLine = line;
        });
        QObject::connect(session_.get(), &StandSession::journalEntry, &app, [&](const JournalEntry& e) {
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("type")] = QStringLiteral("journal");
                const auto fields = e.Fields();
                for (int i = 0; i < JournalEntry::kFields; ++i)
                    out[QLatin1String(kJournalFieldNames[i])] = fields[static_cast<size_t>(i)];
                PrintJson(out);
            } else {
                Print(QStringLiteral("%1  journal: %2 %3 %4 %5 %6").arg(e.time, e.serial, e.action, e.current, e.result, e.stand));
            }
        });
        QObject::connect(session_.get(), &StandSession::labelFailureChanged, &app, [](const QString& text) {
            if (!text.isEmpty())
                Error(text);
        });
        QObject::connect(session_.get(), &StandSession::journalPendingChanged, &app, [](int pending) {
            if (pending > 0)
                Error(JournalPendingText(pending));
        });

        // Ctrl+C and SIGTERM end the loop; the journal is flushed on the way out.
        CatchTerminationSignals();
        OnTerminationSignal(&app, [&app] { app.quit(); });

        QTimer timer;
        timer.setInterval(static_cast<int>(*interval));
        auto tick = [&] {
            session_->poll();
            if (ticksLeft > 0 && --ticksLeft == 0)
                app.quit();
        };
        QObject::connect(&timer, &QTimer::timeout, &app, tick);
        QTimer::singleShot(0, &app, tick);
        timer.start();
        app.exec();
        session_->stop();
        session_->flushJournal();
        record.reset();
        const int pending = session_->journalPending();
        session_.reset();  // writes what still waits into the side file
        if (pending > 0) {
            Error(QStringLiteral("%1 journal entries wait in %2%3").arg(pending).arg(QString::fromStdString(folder_.journalPath()), QString::fromLatin1(kJournalPendingSuffix)));
            return kFailed;
        }
        return kOk;
    }

    // The shipper of the settings' [Record], when there is one; its state
    // goes to stderr (with --json to stdout) when it changes.
    std::unique_ptr<StandRecord> AttachRecord(QCoreApplication& app)
    {
        const std::string ini = folder_.iniPath();
        if (!QFileInfo::exists(QString::fromStdString(ini)))
            return nullptr;
        IniFile file(ini);
        auto record = StandRecord::Attach(*session_, ReadRecordSettings(file), folder_.path());
        if (record)
            QObject::connect(record.get(), &StandRecord::statusChanged, &app, [this, r = record.get()] {
                const RecordStatus s = r->status();
                if (o_.json) {
                    QJsonObject out;
                    out[QStringLiteral("type")] = QStringLiteral("record");
                    out[QStringLiteral("text")] = RecordStatusText(s);
                    out[QStringLiteral("pending")] = s.pendingLines;
                    out[QStringLiteral("shipped")] = s.shippedLines;
                    PrintJson(out);
                } else if (!o_.quiet) {
                    Error(RecordStatusText(s) + (s.error.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(s.error))));
                }
            });
        return record;
    }

    int Firmware(bool upload)
    {
        const std::string path = args_[0];
        auto image = std::make_unique<FirmwareImage>();
        int length = 0;
        const LoadVerdict verdict = LoadFirmwareFile(*image, path, length);
        if (verdict != LoadVerdict::Ok) {
            Error(QStringLiteral("%1: %2").arg(QString::fromStdString(path), words::loadText(verdict)));
            return kFailed;
        }
        if (!OpenPort())
            return kFailed;
        ProgressBar bar(upload ? "upload " : "compare", !o_.quiet && !o_.json);
        TransferProgress progress;
        progress.blockDone = [&](int offset) { bar.Show(std::min(offset + 32, length), length); };
        bool success;
        QString text;
        if (upload) {
            UploadResult r = session_->uploadFirmware(*image, length, progress);
            success = IsSuccess(r);
            text = words::firmwareText(r);
        } else {
            CompareResult r = session_->compareFirmware(*image, length, progress);
            success = IsSuccess(r);
            text = words::firmwareText(r);
        }
        bar.Done();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("length")] = length;
            out[QStringLiteral("ok")] = success;
            out[QStringLiteral("message")] = text;
            PrintJson(out);
        } else if (success) {
            Print(text);
        } else {
            Error(text);
        }
        return success ? kOk : kFailed;
    }

    void PrintLines(const QStringList& lines, const char* key)
    {
        if (o_.json) {
            QJsonObject out;
            out[QLatin1String(key)] = QJsonArray::fromStringList(lines);
            PrintJson(out);
            return;
        }
        for (const QString& line : lines)
            Print(line.trimmed());
    }

    int Dump()
    {
        const std::string what = args_[0];
        if (what == "eprom") {
            if (!OpenPort())
                return kFailed;
            const MemoryDump dump = session_->dumpEprom();
            if (dump.lines.isEmpty())
                return NoAnswer();
            PrintLines(dump.lines, "eprom");
            // A partial dump means the stand stopped answering on the way.
            return dump.complete ? kOk : NoAnswer();
        }
        if (what != "flash")
            return Usage("use: dump eprom | dump flash [--address A] [--count N]");
        auto address = ParseNumber(o_.Value("address", "0"), 0, 0xFFFF);
        if (!address)
            return Usage("--address takes 0..65535 (or 0x0000..0xFFFF)");
        auto count = ParseNumber(o_.Value("count", "256"), 1, 0x10000);
        if (!count)
            return Usage("--count takes 1..65536 bytes");
        if (!OpenPort())
            return kFailed;
        FlashView view;
        view.address = static_cast<int32_t>(*address);
        const int blocks = static_cast<int>((*count + 31) / 32);
        ProgressBar bar("dump   ", !o_.quiet && !o_.json && blocks > 8);
        const MemoryDump dump = session_->dumpFlash(view, blocks, [&](int done) { bar.Show(done, blocks); });
        bar.Done();
        PrintLines(dump.lines, "flash");
        return dump.complete ? kOk : NoAnswer();
    }

    int StandNumber()
    {
        std::optional<uint8_t> wanted;
        if (!args_.empty()) {
            auto n = ParseNumber(args_[0], 1, 254);
            if (!n)
                return Usage("the stand number is 1..254");
            wanted = static_cast<uint8_t>(*n);
        }
        if (!OpenPort())
            return kFailed;
        if (!wanted) {
            if (!session_->queryStandInfo())
                return NoAnswer();
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("standNumber")] = session_->info().StandNumber;
                out[QStringLiteral("firmwareVersion")] = session_->info().FirmwareVersion;
                PrintJson(out);
            } else {
                Print(QString::number(session_->info().StandNumber));
            }
            return kOk;
        }
        const StandNumberResult result = session_->writeStandNumber(*wanted);
        const QString text = words::standNumberText(result);
        const bool ok = result == StandNumberResult::Written;
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("standNumber")] = *wanted;
            out[QStringLiteral("ok")] = ok;
            out[QStringLiteral("message")] = text;
            PrintJson(out);
        } else if (ok) {
            Print(text);
        } else {
            Error(text);
        }
        return ok ? kOk : kFailed;
    }

    int ShowMessage(const Notice& message)
    {
        const bool failed = message.isError();
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("ok")] = !failed;
            out[QStringLiteral("caption")] = message.caption;
            out[QStringLiteral("message")] = message.text;
            PrintJson(out);
        } else if (failed) {
            Error(message.text);
        } else {
            Print(message.text);
        }
        return failed ? kFailed : kOk;
    }

    int BoardVersion()
    {
        std::optional<uint8_t> wanted;
        if (!args_.empty()) {
            auto n = ParseNumber(args_[0], 1, 255);
            if (!n)
                return Usage("the board version is 1..255");
            wanted = static_cast<uint8_t>(*n);
        }
        if (!OpenPort())
            return kFailed;
        const BoardVersionRead read = session_->readBoardVersion();
        if (!read.read)
            return ShowMessage(words::boardVersionRead(read));
        if (!wanted) {
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("boardVersion")] = read.version;
                PrintJson(out);
            } else {
                Print(QString::number(read.version));
            }
            return kOk;
        }
        return ShowMessage(words::boardVersionWritten(session_->writeBoardVersion(*wanted)));
    }

    int BoardInformation()
    {
        if (!OpenPort())
            return kFailed;
        const BoardInfoRead info = session_->readBoardInfo();
        if (info.status == BoardInfoResult::NoAnswer)
            return NoAnswer();
        // A stand that is not in mode selection has no record to give.
        const bool notReady = info.status == BoardInfoResult::NotReady;
        const Notice message = words::boardInfo(info);
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("ok")] = !notReady;
            out[QStringLiteral("message")] = message.text;
            PrintJson(out);
        } else if (notReady) {
            Error(message.text);
        } else {
            Print(message.text);
        }
        return notReady ? kFailed : kOk;
    }

    // "17-00023" into year and number texts as the serial number window takes them.
    static bool SplitSerial(const std::string& text, QString& year, QString& number)
    {
        const auto dash = text.find('-');
        if (dash == std::string::npos)
            return false;
        auto y = ParseNumber(text.substr(0, dash), 0, 255);
        auto n = ParseNumber(text.substr(dash + 1), 0, 65535);
        if (!y || !n)
            return false;
        year = QString::number(*y);
        number = QString::number(*n);
        return true;
    }

    int SerialNumbers()
    {
        SerialRangeTexts edited;
        const bool change = o_.Has("start") || o_.Has("last") || o_.Has("count");
        QString startYear, startNumber, lastYear, lastNumber;
        if (o_.Has("start") && !SplitSerial(o_.Value("start"), startYear, startNumber))
            return Usage("--start takes a serial number YY-NNNNN (year 0..255, number 0..65535)");
        if (o_.Has("last") && !SplitSerial(o_.Value("last"), lastYear, lastNumber))
            return Usage("--last takes a serial number YY-NNNNN (year 0..255, number 0..65535)");
        if (o_.Has("count") && !ParseNumber(o_.Value("count"), 0, 0xFFFFFF))
            return Usage("--count takes 0..16777215");
        if (!OpenPort())
            return kFailed;
        const SerialRangeRead read = session_->readSerialRange();
        if (!read.read)
            return ShowMessage(words::serialRangeRead(read));
        SerialRange range = read.range;
        if (change) {
            edited = SerialRangeToTexts(range);
            if (o_.Has("start")) {
                edited.curYear = startYear;
                edited.curNum = startNumber;
            }
            if (o_.Has("last")) {
                edited.lastYear = lastYear;
                edited.lastNum = lastNumber;
            }
            if (o_.Has("count"))
                edited.count = QString::number(*ParseNumber(o_.Value("count"), 0, 0xFFFFFF));
            const SerialRangeWrite write = session_->writeSerialRange(range, edited, OnRefusal::Stop);
            if (!write.written) {
                Error(QStringLiteral("%1: the stand did not take the write at EPROM %2")
                          .arg(PortName(), Hex4(write.refusedAddress)));
                return kFailed;
            }
            // Read back, so what is shown is what the stand holds.
            const SerialRangeRead back = session_->readSerialRange();
            if (!back.read)
                return NoAnswer();
            range = back.range;
        }
        const QString start = FormatSerialNumber(range.startYear, range.startNumber);
        const QString last = FormatSerialNumber(range.lastYear, range.lastNumber);
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("start")] = start;
            out[QStringLiteral("last")] = last;
            out[QStringLiteral("count")] = static_cast<qint64>(range.count);
            PrintJson(out);
        } else {
            Print(QStringLiteral("start: %1").arg(start));
            Print(QStringLiteral("last:  %1").arg(last));
            Print(QStringLiteral("count: %1").arg(range.count));
        }
        return kOk;
    }

    int HexCheck(const std::string& path)
    {
        auto image = std::make_unique<FirmwareImage>();
        ClearFirmwareImage(*image);
        HexSummary summary;
        const int read = ReadHexFile(image->image, image->fuses, path, &summary);
        const LoadVerdict verdict = JudgeFirmwareLength(read);
        if (verdict != LoadVerdict::Ok) {
            QString why = words::loadText(verdict);
            if (verdict == LoadVerdict::TooLong)
                why += QStringLiteral(" (%1 bytes, the stand holds %2)").arg(read).arg(MaxFirmwareLength);
            if (o_.json) {
                QJsonObject out;
                out[QStringLiteral("file")] = QString::fromStdString(path);
                out[QStringLiteral("ok")] = false;
                out[QStringLiteral("message")] = why;
                PrintJson(out);
            } else {
                Error(QStringLiteral("%1: %2").arg(QString::fromStdString(path), why));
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
            PrintJson(out);
            return kOk;
        }
        Print(QStringLiteral("length:              %1 bytes (of %2)").arg(read).arg(MaxFirmwareLength));
        Print(QStringLiteral("first address:       %1").arg(summary.firstAddress < 0 ? QStringLiteral("-") : Hex4(summary.firstAddress)));
        Print(QStringLiteral("last address:        %1").arg(summary.lastAddress < 0 ? QStringLiteral("-") : Hex4(summary.lastAddress)));
        Print(QStringLiteral("data bytes:          %1").arg(summary.dataBytes));
        Print(QStringLiteral("configuration bytes: %1").arg(summary.configurationBytes));
        Print(QStringLiteral("stand FLASH:         %1..%2").arg(Hex4(FirmwareFlashAddress), Hex4(FirmwareFlashAddress + read - 1)));
        return kOk;
    }


    const CliOptions& o_;
    std::string command_;
    std::vector<std::string> args_;
    DataFolder folder_;
    ProgramSettings settings_;
    std::unique_ptr<StandSession> session_;
};

}  // namespace

bool isStandCommand(const std::string& command)
{
    return kStandCommands.count(command) > 0;
}

int runStandCommand(const CliOptions& options, const std::string& command, const std::vector<std::string>& args)
{
    return StandCli(options, command, args).Run();
}
