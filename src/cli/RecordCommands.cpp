#include "RecordCommands.h"
#include "Output.h"

#include "core/journal/Journal.h"
#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordQueries.h"
#include "record/RecordSchema.h"
#include "record/RecordSettings.h"
#include "record/ShipCursor.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cli::kFailed;
using cli::kOk;
using cli::kUsage;
using cli::Print;
using cli::PrintJson;

const char* const kDbUsage =
    "use: db status | db init [--grant ROLE] [--grant-viewer ROLE] | db backfill FILE.log [--stand-name NAME] | db find SERIAL |\n"
    "     db stats --since TIME [--stand N] | db stands";

int Fail(const QString& text)
{
    return cli::fail(text);
}

int Usage(const QString& text)
{
    return cli::usage(text);
}

class RecordCli {
public:
    RecordCli(const CliOptions& o, std::vector<std::string> args) : o_(o), args_(std::move(args)) {}

    int Run()
    {
        if (args_.empty())
            return Usage(QString::fromLatin1(kDbUsage));
        const std::string command = args_[0];
        const size_t n = args_.size() - 1;
        if (command == "status" && n == 0)
            return Status();
        if (command == "init" && n == 0)
            return Init();
        if (command == "backfill" && n == 1)
            return Backfill(args_[1]);
        if (command == "find" && n == 1)
            return Find(QString::fromLocal8Bit(args_[1].c_str()));
        if (command == "stats" && n == 0)
            return Stats();
        if (command == "stands" && n == 0)
            return Stands();
        return Usage(QString::fromLatin1(kDbUsage));
    }

private:
    // --db, otherwise libpq's environment (PGSERVICE, PGHOST, ...), as psql.
    bool Connect()
    {
        const std::string info = o_.Has("db") ? ConnInfoFromSetting(o_.Value("db")) : std::string();
        if (db_.connect(info, 10000) && db_.setStatementTimeout(60000))
            return true;
        Fail(QStringLiteral("database: %1").arg(QString::fromStdString(db_.error())));
        return false;
    }

    RecordSettings LocalSettings()
    {
        const std::string ini = DataFolder::locate("StendZorva", o_.dataDir).iniPath();
        if (!QFileInfo::exists(QString::fromStdString(ini)))
            return {};
        IniFile file(ini);
        return ReadRecordSettings(file);
    }

    int Status()
    {
        if (!Connect())
            return kFailed;
        std::string why;
        const auto s = RecordSummaryOf(db_, &why);
        if (!s)
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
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
            PrintJson(out);
            return kOk;
        }
        Print(QStringLiteral("server:          PostgreSQL %1").arg(s->server));
        Print(QStringLiteral("database:        %1 (as %2)").arg(s->database, s->user));
        Print(QStringLiteral("schema version:  %1%2")
                  .arg(s->schemaVersion)
                  .arg(s->schemaVersion == 0 ? QStringLiteral(" (none yet: db init, or the first stand creates it)")
                                             : QString()));
        Print(QStringLiteral("journal lines:   %1 (%2 refused, kept as text)").arg(s->lines).arg(s->refused));
        Print(QStringLiteral("journals:        %1").arg(s->journals));
        Print(QStringLiteral("stands:          %1").arg(s->stands));
        return kOk;
    }

    int Init()
    {
        if (!Connect())
            return kFailed;
        std::string why;
        if (!EnsureRecordSchema(db_, &why))
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.Has("grant") && !GrantStandRole(db_, o_.Value("grant"), &why))
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.Has("grant-viewer") && !GrantViewerRole(db_, o_.Value("grant-viewer"), &why))
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (!o_.quiet)
            Print(QStringLiteral("schema version %1").arg(RecordSchemaVersion(db_)));
        return kOk;
    }

    int Backfill(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Fail(QStringLiteral("%1: cannot open").arg(QString::fromStdString(path)));
        struct stat st {};
        ::fstat(fd, &st);
        const int64_t size = st.st_size;
        const std::string head = FirstJournalLine(fd, size);
        if (head.empty()) {
            ::close(fd);
            return Fail(QStringLiteral("%1: no complete journal line").arg(QString::fromStdString(path)));
        }
        QString name = QString::fromStdString(o_.Value("stand-name"));
        if (name.isEmpty())
            name = EffectiveStandName(LocalSettings(), DataFolder::locate("StendZorva", o_.dataDir).path());
        if (!Connect()) {
            ::close(fd);
            return kFailed;
        }
        std::string why;
        if (!EnsureRecordSchema(db_, &why)) {
            ::close(fd);
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        }
        // The id comes from the first line, so a second backfill of the same
        // file (or of its longer copy) goes on where the first one ended.
        const ShipTarget target{name.toStdString(), HostName().toStdString(), JournalIdOf(head)};
        auto next = DatabaseNextOffset(db_, target, &why);
        long long shipped = 0, refused = 0;
        cli::ProgressCount progress(!o_.quiet && !o_.json);
        const int64_t already = next ? *next : 0;
        while (next && *next < size) {
            const JournalLineBatch chunk = ReadJournalBatch(fd, *next, size, 4 << 20, 20000);
            if (chunk.ends.empty())
                break;
            const ShipResult r = ShipBatch(db_, target, *next, chunk);
            if (r.outcome == ShipResult::Failed) {
                why = r.error;
                next.reset();
                break;
            }
            shipped += r.lines;
            refused += r.refused;
            next = r.next;
            progress.show(QStringLiteral("backfill %1 lines, %2%").arg(shipped).arg(static_cast<int>(*next * 100 / size), 3));
        }
        progress.done();
        ::close(fd);
        if (!next)
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("stand")] = name;
            out[QStringLiteral("journal")] = QString::fromStdString(target.journalId);
            out[QStringLiteral("shipped")] = shipped;
            out[QStringLiteral("refused")] = refused;
            out[QStringLiteral("alreadyInRecordBytes")] = static_cast<qint64>(already);
            PrintJson(out);
        } else {
            Print(QStringLiteral("%1 lines shipped as stand \"%2\" (%3 refused, kept as text)")
                      .arg(shipped)
                      .arg(name)
                      .arg(refused));
        }
        return kOk;
    }

    int Find(const QString& serial)
    {
        if (serial.isEmpty())
            return Usage(QStringLiteral("db find takes a serial number"));
        if (!Connect())
            return kFailed;
        std::string why;
        const auto rows = FindSerialInRecord(db_, serial, &why);
        if (!rows)
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        QJsonArray found;
        for (const RecordRow& r : *rows) {
            if (o_.json) {
                found.append(RecordRowJson(r));
            } else if (r.refused) {
                Print(QStringLiteral("%1  [refused: %2]  %3").arg(r.stand, r.refusal, r.raw));
            } else {
                Print(QStringLiteral("%1  %2 %3  %4  %5  %6  %7")
                          .arg(r.stand, r.date, r.time, r.action, r.current, r.result, r.serial));
            }
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("serial")] = serial;
            out[QStringLiteral("rows")] = found;
            PrintJson(out);
        }
        // As grep: 1 when nothing matched.
        return rows->empty() ? kFailed : kOk;
    }

    int Stats()
    {
        if (!o_.Has("since"))
            return Usage(QStringLiteral("db stats needs --since TIME (2024-05-01, \"2024-05-01 08:00\", 8h, 7d)"));
        std::optional<int> stand;
        if (o_.Has("stand")) {
            auto n = ParseNumber(o_.Value("stand"), 0, 255);
            if (!n)
                return Usage(QStringLiteral("--stand takes a stand number 0..255"));
            stand = static_cast<int>(*n);
        }
        if (!Connect())
            return kFailed;
        std::string why;
        PgResult probe = db_.exec("SELECT $1::timestamp", {o_.Value("since")});
        const bool relative = QString::fromStdString(o_.Value("since")).contains(QRegularExpression(QStringLiteral("^\\s*\\d+\\s*[hd]\\s*$")));
        if (!probe.ok && !relative)
            return Usage(QStringLiteral("--since: %1").arg(QString::fromStdString(probe.error)));
        const auto figures = RecordFigures(db_, o_.Value("since"), stand, &why);
        if (!figures)
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        if (o_.json) {
            QJsonObject out = RecordFiguresJson(*figures);
            out[QStringLiteral("since")] = QString::fromStdString(o_.Value("since"));
            PrintJson(out);
            return kOk;
        }
        Print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                  .arg(QStringLiteral("stand"), -24)
                  .arg(QStringLiteral("lines"), 8)
                  .arg(QStringLiteral("programmed"), 10)
                  .arg(QStringLiteral("again"), 6)
                  .arg(QStringLiteral("failed"), 6)
                  .arg(QStringLiteral("passed"), 7)
                  .arg(QStringLiteral("serials"), 7)
                  .arg(QStringLiteral("refused"), 7));
        for (const RecordStandFigures& f : *figures)
            Print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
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

    int Stands()
    {
        if (!Connect())
            return kFailed;
        std::string why;
        const auto stands = RecordStands(db_, &why);
        if (!stands)
            return Fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
        QJsonArray list;
        for (const RecordStand& s : *stands) {
            if (o_.json) {
                list.append(RecordStandJson(s));
            } else {
                const QString since = s.sincePollSeconds < 0 ? QStringLiteral("never polled")
                                                             : QStringLiteral("polled %1 s ago").arg(s.sincePollSeconds);
                Print(QStringLiteral("%1%2  [%3]  %4  %5  %6  %7  stand %8  fw %9  %10")
                          .arg(s.silent ? QStringLiteral("SILENT ") : QString(), s.name, s.host, s.portState,
                               s.standState, s.current, s.serial, s.standNumber, s.firmwareVersion)
                          .arg(since));
            }
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("stands")] = list;
            PrintJson(out);
        }
        return kOk;
    }

    const CliOptions& o_;
    std::vector<std::string> args_;
    PgConnection db_;
};

}  // namespace

int RunRecordCommand(const CliOptions& options, const std::vector<std::string>& args)
{
    return RecordCli(options, args).Run();
}
