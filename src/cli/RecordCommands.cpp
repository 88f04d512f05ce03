/*
 * Runs the "db" subcommands against the PostgreSQL record. RecordCli picks a subcommand by its
 * first word and exact word count, checks the options that need no server, then opens its one
 * PgConnection through connect() and calls the record's query and maintenance functions. Each
 * result is printed either as one compact JSON object or as text lines, through the shared cli
 * output helpers. Failures exit 1 with a "database: ..." style message, bad usage exits 2, and
 * lookups that find nothing exit 1 as grep does. "db backfill" streams a local journal file into
 * the record in batches. "db report shift" is handed to runReportCommand with a callback that
 * connects only when asked.
 */
#include "RecordCommands.h"
#include "Output.h"
#include "ReportCommands.h"

#include "core/journal/Journal.h"
#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/BoardSheet.h"
#include "record/RecordArchive.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "record/RecordCells.h"
#include "record/RecordSettings.h"
#include "record/ServiceLogQueries.h"
#include "record/TestRunQueries.h"
#include "record/ShipCursor.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"

#include <QDate>
#include <QFileInfo>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cli::kFailed;
using cli::kOk;
using cli::kUsage;
using cli::print;
using cli::printJson;

// A schema step over a plant's record reads every line once (the kept
// figures): minutes, not the 30 s a stand's question may take.
constexpr int kSchemaStepTimeoutMs = 6 * 3600 * 1000;

// Printed whenever the words after "db" match no subcommand with its expected number of words.
const char* const kDbUsage =
    "use: db status | db init [--grant ROLE] [--grant-viewer ROLE] | db backfill FILE.log [--stand-name NAME] | db find SERIAL |\n"
    "     db stats --since TIME [--stand N] | db stands | db tests SERIAL |\n"
    "     db failures --since TIME [--until TIME] [--stand N|NAME] [--by stage|function] |\n"
    "     db service-log [--since TIME] [--until TIME] [--stand N|NAME] | db archive --before YYYY-MM-01 FILE |\n"
    "     db compact | db report board SERIAL [--html FILE] [--plant-name NAME] |\n"
    "     db report shift [--date DATE] [--shift N] [--html FILE] [--plant-name NAME]";

// The reports by name, each with the words it takes.
const char* const kReportUsage = "use: db report board SERIAL [--html FILE] [--plant-name NAME] |\n"
                                 "     db report shift [--date DATE] [--shift N] [--html FILE] [--plant-name NAME]";

// A local shorthand, so the calls in this file need no cli:: prefix; it prints the error and
// returns kFailed.
int fail(const QString& text)
{
    return cli::fail(text);
}

// Prints the message and the --help hint, and returns kUsage.
int usage(const QString& text)
{
    return cli::usage(text);
}

// A name from a service log as a terminal may show it: control characters
// (a newline, an escape sequence) written as escapes, so a line stays one
// line and the terminal is told nothing.
QString printable(const QString& text)
{
    // A backslash is doubled first, so an escaped newline "\n" in the output cannot be confused
    // with a name that really contains a backslash followed by n.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Each subcommand method returns the process exit status. The connection in db_ lives as long as
// this object.
class RecordCli {
public:
    RecordCli(const CliOptions& o, std::vector<std::string> args) : o_(o), args_(std::move(args)) {}

    // n counts the words after the subcommand; for example, "db find ABC" has n = 1. "report"
    // checks its own words.
    int run()
    {
        if (args_.empty())
            return usage(QString::fromLatin1(kDbUsage));
        const std::string command = args_[0];
        const size_t n = args_.size() - 1;
        if (command == "status" && n == 0)
            return status();
        if (command == "init" && n == 0)
            return init();
        if (command == "backfill" && n == 1)
            return backfill(args_[1]);
        if (command == "find" && n == 1)
            return find(QString::fromLocal8Bit(args_[1].c_str()));
        if (command == "stats" && n == 0)
            return stats();
        if (command == "stands" && n == 0)
            return stands();
        if (command == "tests" && n == 1)
            return tests(QString::fromLocal8Bit(args_[1].c_str()));
        if (command == "failures" && n == 0)
            return failures();
        if (command == "service-log" && n == 0)
            return serviceLog();
        if (command == "archive" && n == 1)
            return archive(args_[1]);
        if (command == "compact" && n == 0)
            return compact();
        if (command == "report")
            return report();
        return usage(QString::fromLatin1(kDbUsage));
    }

private:
    // --db, otherwise libpq's environment (PGSERVICE, PGHOST, ...), as psql.
    bool connect()
    {
        // With --db, the setting is turned into connection info by connInfoFromSetting; without
        // it, the empty string leaves libpq to its environment. Both connecting and setting the
        // statement timeout must succeed. Either failure prints db_.error(), and callers just
        // return kFailed.
        const std::string info = o_.has("db") ? connInfoFromSetting(o_.value("db")) : std::string();
        if (db_.connect(info, 10000) && db_.setStatementTimeout(60000))
            return true;
        fail(QStringLiteral("database: %1").arg(QString::fromStdString(db_.error())));
        return false;
    }

    RecordSettings localSettings()
    {
        // With no ini file in the data folder, the settings are default-constructed.
        const std::string ini = DataFolder::locate("StendZorva", o_.dataDir).iniPath();
        if (!QFileInfo::exists(QString::fromStdString(ini)))
            return {};
        IniFile file(ini);
        return readRecordSettings(file);
    }

    int status()
    {
        if (!connect())
            return kFailed;
        std::string why;
        // A missing summary is a database failure; why holds the server's reason.
        const auto s = recordSummaryOf(db_, &why);
        if (!s)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("server")] = s->server;
            out[QStringLiteral("database")] = s->database;
            out[QStringLiteral("user")] = s->user;
            out[QStringLiteral("schemaVersion")] = s->schemaVersion;
            out[QStringLiteral("lines")] = s->lines;
            out[QStringLiteral("refused")] = s->refused;
            out[QStringLiteral("stands")] = s->stands;
            out[QStringLiteral("journals")] = s->journals;
            out[QStringLiteral("runs")] = s->runs;
            out[QStringLiteral("refusedRuns")] = s->refusedRuns;
            out[QStringLiteral("testFiles")] = s->testFiles;
            out[QStringLiteral("serviceLines")] = s->serviceLines;
            out[QStringLiteral("refusedServiceLines")] = s->refusedServiceLines;
            out[QStringLiteral("runsEstimated")] = s->runsEstimated;
            out[QStringLiteral("serviceLinesEstimated")] = s->serviceLinesEstimated;
            printJson(out);
            return kOk;
        }
        print(QStringLiteral("server:          PostgreSQL %1").arg(s->server));
        print(QStringLiteral("database:        %1 (as %2)").arg(s->database, s->user));
        // A schema version of 0 gets a hint that the schema has not been created yet.
        print(QStringLiteral("schema version:  %1%2")
                  .arg(s->schemaVersion)
                  .arg(s->schemaVersion == 0 ? QStringLiteral(" (none yet: db init, or the first stand creates it)")
                                             : QString()));
        print(QStringLiteral("journal lines:   %1 (%2 refused, kept as text)").arg(s->lines).arg(s->refused));
        print(QStringLiteral("journals:        %1").arg(s->journals));
        // "≈": from the planner's statistics, the table being too big to count.
        const auto about = [](bool estimated) { return estimated ? QStringLiteral("≈") : QString(); };
        print(QStringLiteral("test runs:       %1%2 (%3 refused, kept as text) in %4 files")
                  .arg(about(s->runsEstimated))
                  .arg(s->runs)
                  .arg(s->refusedRuns)
                  .arg(s->testFiles));
        print(QStringLiteral("service lines:   %1%2 (%3 refused, kept as text)")
                  .arg(about(s->serviceLinesEstimated))
                  .arg(s->serviceLines)
                  .arg(s->refusedServiceLines));
        print(QStringLiteral("stands:          %1").arg(s->stands));
        return kOk;
    }

    // The months that are over, their unique keys built again once.
    int compact()
    {
        // Connecting is the only precondition; the months chosen are whatever compactJournalMonths
        // decides.
        if (!connect())
            return kFailed;
        std::string why;
        const auto done = compactJournalMonths(db_, &why);
        if (!done)
            return fail(QStringLiteral("compact: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonArray months;
            for (const CompactedMonth& m : *done)
                months.append(QJsonObject{{QStringLiteral("month"), QString::fromStdString(m.month)},
                                          {QStringLiteral("keyBytesBefore"), m.keyBytesBefore},
                                          {QStringLiteral("keyBytesAfter"), m.keyBytesAfter}});
            printJson(QJsonObject{{QStringLiteral("months"), months}});
        } else if (done->empty()) {
            print(QStringLiteral("no month to compact"));
        } else {
            for (const CompactedMonth& m : *done)
                print(QStringLiteral("%1: unique key %2 MB, now %3 MB")
                          .arg(QString::fromStdString(m.month))
                          .arg(double(m.keyBytesBefore) / 1e6, 0, 'f', 1)
                          .arg(double(m.keyBytesAfter) / 1e6, 0, 'f', 1));
        }
        return kOk;
    }

    // The months before the date out to a file, then out of the record.
    int archive(const std::string& path)
    {
        const std::string before = o_.value("before");
        // The date must be a valid first day of a month: "2024-05-15" or "2024-5-1" are rejected
        // before any connection is opened.
        const QDate first = QDate::fromString(QString::fromStdString(before), QStringLiteral("yyyy-MM-dd"));
        if (!first.isValid() || first.day() != 1)
            return usage(QStringLiteral("db archive needs --before YYYY-MM-01 (the first month kept)"));
        if (!connect())
            return kFailed;
        std::string why;
        // The file path goes straight to archiveJournalMonths, which reports the months it handled
        // and the lines written.
        const auto done = archiveJournalMonths(db_, before, path, &why);
        if (!done)
            return fail(QStringLiteral("archive: %1 (nothing was dropped)").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            QJsonArray months;
            for (const std::string& m : done->months)
                months.append(QString::fromStdString(m));
            out[QStringLiteral("months")] = months;
            out[QStringLiteral("lines")] = done->lines;
            printJson(out);
        } else if (done->months.empty()) {
            print(QStringLiteral("no month before %1 in the record").arg(QString::fromStdString(before)));
        } else {
            // The range is printed from the first and last entries of done->months, in the order
            // archiveJournalMonths returned them.
            print(QStringLiteral("%1 lines of %2 month(s), %3 to %4, written to %5 and dropped from the record")
                      .arg(done->lines)
                      .arg(done->months.size())
                      .arg(QString::fromStdString(done->months.front()), QString::fromStdString(done->months.back()),
                           QString::fromStdString(path)));
        }
        return kOk;
    }

    int init()
    {
        if (!connect())
            return kFailed;
        std::string why;
        // The schema is brought to kRecordSchemaVersion first, because the grants that follow need
        // its objects. The steps stop at the first failure, in the order schema, --grant,
        // --grant-viewer.
        if (!ensureRecordSchema(db_, &why, kRecordSchemaVersion, kSchemaStepTimeoutMs))
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.has("grant") && !grantStandRole(db_, o_.value("grant"), &why))
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.has("grant-viewer") && !grantViewerRole(db_, o_.value("grant-viewer"), &why))
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        // --quiet suppresses only this confirmation; failures are still printed.
        if (!o_.quiet)
            print(QStringLiteral("schema version %1").arg(recordSchemaVersion(db_)));
        return kOk;
    }

    int backfill(const std::string& path)
    {
        // The descriptor is closed by hand on every return path below, including each early
        // failure.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(QStringLiteral("%1: cannot open").arg(QString::fromStdString(path)));
        struct stat st {};
        ::fstat(fd, &st);
        // The size is taken once here, so lines appended to the journal while the backfill runs
        // are left for a later run.
        const int64_t size = st.st_size;
        // The first complete line is both the check that this is a journal and the source of the
        // journal's id.
        const std::string head = firstJournalLine(fd, size);
        if (head.empty()) {
            ::close(fd);
            return fail(QStringLiteral("%1: no complete journal line").arg(QString::fromStdString(path)));
        }
        // Without --stand-name, the name comes from the local settings and the data folder, as the
        // stand itself would name it.
        QString name = QString::fromStdString(o_.value("stand-name"));
        if (name.isEmpty())
            name = effectiveStandName(localSettings(), DataFolder::locate("StendZorva", o_.dataDir).path());
        if (!connect()) {
            ::close(fd);
            return kFailed;
        }
        std::string why;
        // The schema is ensured before asking where this journal ends in the record.
        if (!ensureRecordSchema(db_, &why, kRecordSchemaVersion, kSchemaStepTimeoutMs)) {
            ::close(fd);
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        }
        // The id comes from the first line, so a second backfill of the same
        // file (or of its longer copy) goes on where the first one ended.
        const ShipTarget target{name.toStdString(), hostName().toStdString(), journalIdOf(head)};
        // The result is the byte offset from which shipping resumes, or nothing when the query
        // failed.
        auto next = databaseNextOffset(db_, target, &why);
        long long shipped = 0, refused = 0;
        cli::ProgressCount progress(!o_.quiet && !o_.json);
        // The bytes the record already held when the run began, reported in the JSON answer.
        const int64_t already = next ? *next : 0;
        while (next && *next < size) {
            // Each batch starts at *next and is capped at 4 MiB (4 << 20 = 4194304 bytes) and
            // 20000 lines. When the batch has no line ends, for example with only a trailing
            // partial line left, the loop stops.
            const JournalLineBatch chunk = readJournalBatch(fd, *next, size, 4 << 20, 20000);
            if (chunk.ends.empty())
                break;
            const ShipResult r = shipBatch(db_, target, *next, chunk);
            if (r.outcome == ShipResult::Failed) {
                why = r.error;
                // Clearing next marks the whole run as failed, and the error in why is printed
                // after the loop.
                next.reset();
                break;
            }
            shipped += r.lines;
            refused += r.refused;
            next = r.next;
            // The percentage is the offset reached over the file size; for example, 3 MB of 12 MB
            // shows 25, padded to three characters.
            progress.show(QStringLiteral("backfill %1 lines, %2%").arg(shipped).arg(static_cast<int>(*next * 100 / size), 3));
        }
        progress.done();
        ::close(fd);
        if (!next)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("stand")] = name;
            out[QStringLiteral("journal")] = QString::fromStdString(target.fileId);
            out[QStringLiteral("shipped")] = shipped;
            out[QStringLiteral("refused")] = refused;
            out[QStringLiteral("alreadyInRecordBytes")] = static_cast<qint64>(already);
            printJson(out);
        } else {
            print(QStringLiteral("%1 lines shipped as stand \"%2\" (%3 refused, kept as text)")
                      .arg(shipped)
                      .arg(name)
                      .arg(refused));
        }
        return kOk;
    }

    int find(const QString& serial)
    {
        // An empty serial is rejected before connecting.
        if (serial.isEmpty())
            return usage(QStringLiteral("db find takes a serial number"));
        if (!connect())
            return kFailed;
        std::string why;
        const auto rows = findSerialInRecord(db_, serial, &why);
        if (!rows)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        QJsonArray found;
        for (const RecordRow& r : *rows) {
            if (o_.json) {
                found.append(recordRowJson(r));
            } else if (r.refused) {
                // A refused row is printed with its refusal and raw text in place of the parsed
                // fields.
                print(QStringLiteral("%1  [refused: %2]  %3").arg(r.stand, r.refusal, r.raw));
            } else {
                print(QStringLiteral("%1  %2 %3  %4  %5  %6  %7")
                          .arg(r.stand, r.date, r.time, r.action, r.current, r.result, r.serial));
            }
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("serial")] = serial;
            out[QStringLiteral("rows")] = found;
            printJson(out);
        }
        // As grep: 1 when nothing matched.
        return rows->empty() ? kFailed : kOk;
    }

    int stats()
    {
        // --since is required, and --stand (0..255) is parsed before any connection is opened.
        if (!o_.has("since"))
            return usage(QStringLiteral("db stats needs --since TIME (2024-05-01, \"2024-05-01 08:00\", 8h, 7d)"));
        std::optional<int> stand;
        if (o_.has("stand")) {
            auto n = parseNumber(o_.value("stand"), 0, 255);
            if (!n)
                return usage(QStringLiteral("--stand takes a stand number 0..255"));
            stand = static_cast<int>(*n);
        }
        if (!connect())
            return kFailed;
        // Checked only after connecting, because checkTime may ask the server to parse the time.
        if (!checkTime("since"))
            return kUsage;
        std::string why;
        // An empty stand asks for every stand.
        const auto figures = recordFigures(db_, o_.value("since"), stand, &why);
        if (!figures)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out = recordFiguresJson(*figures);
            out[QStringLiteral("since")] = QString::fromStdString(o_.value("since"));
            printJson(out);
            return kOk;
        }
        // The header widths match the row widths below. A negative width such as -24 left-aligns
        // the stand column in 24 characters.
        print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                  .arg(QStringLiteral("stand"), -24)
                  .arg(QStringLiteral("lines"), 8)
                  .arg(QStringLiteral("programmed"), 10)
                  .arg(QStringLiteral("again"), 6)
                  .arg(QStringLiteral("failed"), 6)
                  .arg(QStringLiteral("passed"), 7)
                  .arg(QStringLiteral("serials"), 7)
                  .arg(QStringLiteral("refused"), 7));
        for (const RecordStandFigures& f : *figures)
            print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                      .arg(f.stand.isEmpty() ? QStringLiteral("all stands") : f.stand, -24)
                      .arg(f.lines, 8)
                      .arg(f.programmed, 10)
                      .arg(f.reprogrammed, 6)
                      .arg(f.failedProgramming, 6)
                      .arg(f.passed, 7)
                      .arg(f.distinctPassed, 7)
                      .arg(f.refused, 7));
        return kOk;
    }

    int stands()
    {
        if (!connect())
            return kFailed;
        std::string why;
        const auto stands = recordStands(db_, &why);
        if (!stands)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        QJsonArray list;
        for (const RecordStand& s : *stands) {
            if (o_.json) {
                list.append(recordStandJson(s));
            } else {
                // A negative sincePollSeconds means the stand was never polled.
                const QString since = s.sincePollSeconds < 0 ? QStringLiteral("never polled")
                                                             : QStringLiteral("polled %1 s ago").arg(s.sincePollSeconds);
                QString image;
                if (!s.imageSha256.isEmpty())
                    image = QStringLiteral("  image %1 %2%3")
                                .arg(s.imageSha256.left(8), printable(s.firmwareFile),
                                     s.imageDiffers ? QStringLiteral(" (not most stands' image)") : QString());
                // The nine-argument arg fills %1..%9, and the following .arg(since) then fills the
                // lowest placeholder left, %10.
                print(QStringLiteral("%1%2  [%3]  %4  %5  %6  %7  stand %8  fw %9  %10")
                          .arg(s.silent ? QStringLiteral("SILENT ") : QString(), s.name, s.host, s.portState,
                               s.standState, s.current, s.serial, s.standNumber, s.firmwareVersion)
                          .arg(since) +
                      image);
            }
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("stands")] = list;
            printJson(out);
        }
        return kOk;
    }

    // A time the database reads, or hours / days back: anything else is bad usage.
    bool checkTime(const char* option)
    {
        // A relative time such as "8h" or "7d" passes without the server. Anything else is cast to
        // timestamp by PostgreSQL as a bound parameter, and the server's error text becomes the
        // usage message, so db_ must already be connected.
        const std::string text = o_.value(option);
        if (recordcells::relativeTime(text))
            return true;
        const PgResult probe = db_.exec("SELECT $1::timestamp", {text});
        if (probe.ok)
            return true;
        usage(QStringLiteral("--%1: %2").arg(QString::fromLatin1(option), QString::fromStdString(probe.error)));
        return false;
    }

    static QString seconds(qint64 ms)
    {
        // For example, 1234 ms becomes "1.2 s".
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
    }

    // db report NAME ...: a report as a person reads or prints it.
    int report()
    {
        // which is the word after "report", and n counts the words after it; "db report board X"
        // gives n = 1.
        const std::string which = args_.size() > 1 ? args_[1] : std::string();
        const size_t n = args_.size() > 2 ? args_.size() - 2 : 0;
        if (which == "board" && n == 1)
            return reportBoard(QString::fromLocal8Bit(args_[2].c_str()));
        if (which == "shift" && n == 0)
            return runReportCommand(o_, which, [this]() -> PgConnection* { return connect() ? &db_ : nullptr; });
        return usage(QString::fromLatin1(kReportUsage));
    }

    int reportBoard(const QString& serial)
    {
        // The serial is trimmed for both the check and the lookup.
        if (serial.trimmed().isEmpty())
            return usage(QStringLiteral("db report board takes a serial number"));
        const QString html = QString::fromLocal8Bit(o_.value("html").c_str());
        // --html given with an empty value is rejected, not taken as "print text".
        if (o_.has("html") && html.isEmpty())
            return usage(QStringLiteral("--html takes a file name"));
        if (!connect())
            return kFailed;
        std::string why;
        const auto sheet = recordBoardSheet(db_, serial.trimmed(), &why);
        if (!sheet)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        // A sheet that was fetched but not found is a failure (1), with the serial shown through
        // printable.
        if (!sheet->found)
            return fail(QStringLiteral("serial number %1 is not in the record").arg(printable(serial)));
        if (html.isEmpty()) {
            cli::printLines(boardSheetLines(*sheet));
            return kOk;
        }
        ReportFrame frame;
        frame.plantName = QString::fromLocal8Bit(o_.value("plant-name").c_str());
        frame.made = QDateTime::currentDateTime();
        // Written whole or not at all: a printed sheet is never half of one.
        QSaveFile file(html);
        // QSaveFile writes to a temporary file, and only commit() replaces the target, so any
        // earlier failure leaves the old file untouched. The message is the file's own
        // errorString.
        if (!file.open(QIODevice::WriteOnly) || file.write(boardSheetHtml(*sheet, frame).toUtf8()) < 0 ||
            !file.commit())
            return fail(QStringLiteral("%1: %2").arg(html, file.errorString()));
        return kOk;
    }

    // The sheet as text: the summary, then each line, run, firmware and
    // label on a line of its own.
    static QStringList boardSheetLines(const BoardSheet& s)
    {
        // An invalid time prints as "-".
        const auto when = [](const QDateTime& t) {
            return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("-");
        };
        const auto outcome = [](TestOutcome o) {
            // Each '_' in the outcome's name becomes a space.
            return QString::fromLatin1(testOutcomeName(o)).replace(QLatin1Char('_'), QLatin1Char(' '));
        };
        QStringList out;
        out << QStringLiteral("serial %1: seen %2 .. %3 on %4; verdict: %5")
                   .arg(printable(s.serial), when(s.firstSeen), when(s.lastSeen),
                        printable(s.stands.join(QStringLiteral(", "))),
                        s.verdict ? outcome(*s.verdict) : QStringLiteral("not tested"));
        for (const RecordRow& r : s.lines) {
            if (r.refused)
                out << QStringLiteral("line  %1  [refused: %2]  %3").arg(printable(r.stand), printable(r.refusal),
                                                                         printable(r.raw));
            else
                out << QStringLiteral("line  %1  %2 %3  %4  %5  %6")
                           .arg(printable(r.stand), r.date, r.time, printable(r.action), printable(r.current),
                                printable(r.result));
        }
        for (const RecordTestRun& r : s.runs) {
            if (!r.readable) {
                // A run that could not be read shows whether it was refused or unreadable,
                // followed by its raw line.
                out << QStringLiteral("run   %1  [%2]  %3")
                           .arg(printable(r.stand), r.refused ? QStringLiteral("refused") : QStringLiteral("unreadable"),
                                printable(r.line));
                continue;
            }
            QString line = QStringLiteral("run   %1  %2 .. %3  %4  stage %5 %6")
                               .arg(printable(r.stand), when(r.run.start), when(r.run.end), outcome(r.run.outcome))
                               .arg(r.run.lastStage)
                               .arg(printable(r.run.lastStageText));
            if (!r.run.failedFunctions.isEmpty())
                line += QStringLiteral("  failed: ") + printable(r.run.failedFunctions.join(QStringLiteral(", ")));
            out << line;
        }
        for (const BoardFirmware& f : s.firmware) {
            if (!f.firmware) {
                // A board with no known firmware record still gets a line with the time it was
                // seen.
                out << QStringLiteral("firmware  %1  at %2: no upload known").arg(printable(f.stand), when(f.boardAt));
                continue;
            }
            out << QStringLiteral("firmware  %1  at %2: %3  image %4  file %5  uploaded %6 by %7%8")
                       .arg(printable(f.stand), when(f.boardAt), printable(f.firmware->fileName),
                            printable(f.firmware->imageSha256), printable(f.firmware->fileSha256),
                            when(f.firmware->uploaded), printable(f.firmware->uploadedBy),
                            f.fromLiveRow ? QStringLiteral(" (the stand's live row)") : QString());
        }
        // The local time is used when valid, otherwise l.at. An empty l.ok prints "unknown", true
        // prints "printed" and false prints "failed".
        for (const BoardLabel& l : s.labels)
            out << QStringLiteral("label %1  %2  %3  %4%5")
                       .arg(printable(l.stand), when(l.atLocal.isValid() ? l.atLocal : l.at), printable(l.text),
                            !l.ok ? QStringLiteral("unknown") : *l.ok ? QStringLiteral("printed") : QStringLiteral("failed"),
                            l.detail.isEmpty() ? QString() : QStringLiteral(": ") + printable(l.detail));
        return out;
    }

    int tests(const QString& serial)
    {
        if (serial.isEmpty())
            return usage(QStringLiteral("db tests takes a serial number"));
        if (!connect())
            return kFailed;
        std::string why;
        const auto runs = findSerialTestRuns(db_, serial, &why);
        if (!runs)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        QJsonArray found;
        QStringList lines;
        for (const RecordTestRun& r : *runs) {
            if (o_.json) {
                found.append(recordTestRunJson(r));
                continue;
            }
            if (!r.readable) {
                // Unreadable runs keep their raw line, as in the board sheet.
                lines << QStringLiteral("%1  [%2]  %3")
                             .arg(r.stand, r.refused ? QStringLiteral("refused") : QStringLiteral("unreadable"), r.line);
                continue;
            }
            const TestRun& run = r.run;
            // The outcome is left-aligned in 11 characters, and the duration is the run's start to
            // end in seconds.
            QString line = QStringLiteral("%1  %2  %3  %4  stage %5 %6")
                               .arg(r.stand, run.start.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
                               .arg(QString::fromLatin1(testOutcomeName(run.outcome)).replace(QLatin1Char('_'), QLatin1Char(' ')), -11)
                               .arg(seconds(run.start.msecsTo(run.end)), 8)
                               .arg(run.lastStage)
                               .arg(run.lastStageText);
            if (!run.failedFunctions.isEmpty())
                line += QStringLiteral("  failed: ") + run.failedFunctions.join(QStringLiteral(", "));
            lines << line;
            // Each stage is indented under its run, with its duration from run.stageMs and its
            // current with the unit.
            for (const TestStage& st : run.stages)
                lines << QStringLiteral("    stage %1  %2  %3 %4")
                             .arg(st.stage, 3)
                             .arg(seconds(run.stageMs(st.stage)), 8)
                             .arg(st.current, st.unit);
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("serial")] = serial;
            out[QStringLiteral("runs")] = found;
            printJson(out);
        } else {
            cli::printLines(lines);
        }
        // As grep: 1 when nothing matched.
        return runs->empty() ? kFailed : kOk;
    }

    // The period and stand asked for, as the JSON answer repeats them.
    void addAskedPeriod(QJsonObject& out, const RecordRunFilter& filter) const
    {
        // Only options actually given are repeated. since and until come from the filter, which
        // holds the same strings.
        if (o_.has("since"))
            out[QStringLiteral("since")] = QString::fromStdString(filter.since);
        if (o_.has("until"))
            out[QStringLiteral("until")] = QString::fromStdString(filter.until);
        if (o_.has("stand"))
            out[QStringLiteral("stand")] = QString::fromLocal8Bit(o_.value("stand").c_str());
    }

    // --stand as a number 0..255 or a stand's name; false (and said) otherwise.
    bool standFilter(RecordRunFilter& filter)
    {
        if (!o_.has("stand"))
            return true;
        const std::string stand = o_.value("stand");
        if (stand.empty()) {
            usage(QStringLiteral("--stand takes a stand number 0..255 or a stand's name"));
            return false;
        }
        // Only all-digit text is a number: "007" gives 7, and "300" is a usage error. Anything
        // else, such as "0x10" or "12a", is matched as a stand's name.
        if (std::all_of(stand.begin(), stand.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const auto n = parseNumber(stand, 0, 255);
            if (!n) {
                usage(QStringLiteral("--stand takes a stand number 0..255 or a stand's name"));
                return false;
            }
            filter.standNumber = static_cast<int>(*n);
        } else {
            filter.standName = QString::fromLocal8Bit(stand.c_str());
        }
        return true;
    }

    // What was done besides the action and its result: the file and its
    // image, or the setting as it was and became.
    static QString serviceDetails(const ServiceLogEntry& e)
    {
        QStringList parts;
        // The file part appears if either the name or the hash is set. Hashes are cut to their
        // first 16 characters.
        if (!e.file.name.isEmpty() || !e.file.sha256.isEmpty())
            parts << QStringLiteral("file %1 (%2 bytes, sha256 %3)")
                         .arg(printable(e.file.name))
                         .arg(e.file.size)
                         .arg(e.file.sha256.left(16));
        if (!e.imageSha256.isEmpty())
            parts << QStringLiteral("image %1, %2 blocks").arg(e.imageSha256.left(16)).arg(e.blocks);
        if (!e.before.isEmpty() || !e.after.isEmpty())
            parts << QStringLiteral("%1 -> %2").arg(printable(e.before), printable(e.after));
        return parts.join(QStringLiteral(", "));
    }

    int serviceLog()
    {
        // The filter is filled before connecting. An option that is not given leaves since or
        // until as the empty string.
        RecordRunFilter filter;
        filter.since = o_.value("since");
        filter.until = o_.value("until");
        if (!standFilter(filter))
            return kUsage;
        if (!connect())
            return kFailed;
        // Each time that was given is checked by the server after connecting; a bad one is usage
        // (2).
        if ((o_.has("since") && !checkTime("since")) || (o_.has("until") && !checkTime("until")))
            return kUsage;
        std::string why;
        const auto actions = recordServiceLog(db_, filter, &why);
        if (!actions)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonArray list;
            for (const RecordServiceAction& a : *actions)
                list.append(recordServiceActionJson(a));
            QJsonObject out;
            out[QStringLiteral("actions")] = list;
            addAskedPeriod(out, filter);
            printJson(out);
            return kOk;
        }
        QStringList lines;
        for (const RecordServiceAction& a : *actions) {
            if (!a.readable) {
                lines << QStringLiteral("%1  [%2]  %3")
                             .arg(printable(a.stand), a.refused ? QStringLiteral("refused") : QStringLiteral("unreadable"),
                                  printable(a.line));
                continue;
            }
            const ServiceLogEntry& e = a.entry;
            // Without a person's name, the operating-system user is shown with a mark.
            const QString who = e.person.isEmpty() ? printable(e.osUser) + QStringLiteral(" (os user)")
                                                   : printable(e.person);
            QString line = QStringLiteral("%1  %2  %3  %4  %5")
                               .arg(e.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), printable(a.stand), who)
                               .arg(QString::fromLatin1(serviceActionName(e.action)), printable(e.result));
            const QString details = serviceDetails(e);
            if (!details.isEmpty())
                line += QStringLiteral("  ") + details;
            lines << line;
        }
        cli::printLines(lines);
        return kOk;
    }

    int failures()
    {
        if (!o_.has("since"))
            return usage(QStringLiteral("db failures needs --since TIME (2024-05-01, \"2024-05-01 08:00\", 8h, 7d)"));
        RecordRunFilter filter;
        filter.since = o_.value("since");
        filter.until = o_.value("until");
        if (!standFilter(filter))
            return kUsage;
        // Without --by, failures are grouped by stage.
        const auto by = parseFailureGrouping(QString::fromStdString(o_.value("by", "stage")));
        if (!by)
            return usage(QStringLiteral("--by takes stage or function"));
        if (!connect())
            return kFailed;
        // --since is always checked because it is required here; --until only when given.
        if (!checkTime("since") || (o_.has("until") && !checkTime("until")))
            return kUsage;
        std::string why;
        const auto figures = recordFailureFigures(db_, filter, &why);
        if (!figures)
            return fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        // Both groupings come in one answer; --by only chooses which one is shown.
        const RecordFailures* failures = *by == FailureGrouping::Stage ? &figures->byStage : &figures->byFunction;
        // The last entry of counts supplies the totals for the header and the JSON answer.
        const RecordRunCounts& total = figures->counts.back();
        if (o_.json) {
            QJsonObject out = recordFailuresJson(*failures);
            const QJsonObject c = recordRunCountsJson(total);
            // The count fields are merged into the top level of the JSON answer; a key that is
            // already present is overwritten.
            for (auto it = c.begin(); it != c.end(); ++it)
                out[it.key()] = it.value();
            addAskedPeriod(out, filter);
            printJson(out);
            return kOk;
        }
        QStringList lines;
        // Only finished runs (passed plus not passed) form the total, and interrupted runs are
        // reported beside it.
        lines << QStringLiteral("failed runs: %1 of %2 finished (%3 interrupted, not counted)")
                     .arg(failures->failed)
                     .arg(total.passed + total.notPassed)
                     .arg(total.interrupted);
        // A share is a fraction; for example, 0.125 prints as "12.5%".
        auto percent = [](double share) { return QStringLiteral("%1%").arg(share * 100.0, 0, 'f', 1); };
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(QStringLiteral("count"), 6)
                     .arg(QStringLiteral("share"), 6)
                     .arg(QStringLiteral("cumul."), 6)
                     .arg(*by == FailureGrouping::Stage ? QStringLiteral("stage") : QStringLiteral("function"));
        for (const FailureCount& c : failures->items)
            lines << QStringLiteral("%1  %2  %3  %4")
                         .arg(c.count, 6)
                         .arg(percent(c.share), 6)
                         .arg(percent(c.cumulative), 6)
                         .arg(*by == FailureGrouping::Stage ? QStringLiteral("%1 %2").arg(c.stage).arg(c.text) : c.text);
        cli::printLines(lines);
        return kOk;
    }

    // A reference to the caller's options, which must outlive this object.
    const CliOptions& o_;
    std::vector<std::string> args_;
    PgConnection db_;
};

}  // namespace

// Entry point for "db"; args are the words after it, and the return value is the exit status.
int runRecordCommand(const CliOptions& options, const std::vector<std::string>& args)
{
    return RecordCli(options, args).run();
}
