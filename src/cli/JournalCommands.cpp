// stendzorva-cli journal ...: a journal file's figures, rows and workbook,
// without the stand.
#include "JournalCommands.h"
#include "Output.h"

#include "core/journal/JournalExport.h"
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/journal/JournalSearch.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"
#include "core/store/Settings.h"
#include "core/stats/FiguresReport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using cli::error;
using cli::kFailed;
using cli::kJournalFieldNames;
using cli::kOk;
using cli::kUsage;
using cli::print;
using cli::printJson;
using cli::ProgressBar;

// Runs one "journal" subcommand over a local journal file without contacting the stand. It keeps a
// reference to the options, so they must outlive the object, as they do in runJournalCommand.
class JournalCli {
public:
    JournalCli(const CliOptions& o, std::vector<std::string> args) : o_(o), args_(std::move(args)) {}

    // Chooses the subcommand by its first word and the exact number of words. For example, "find
    // TEXT" without a file has two words, matches nothing and ends in the usage text with exit
    // status 2.
    int run()
    {
        if (args_.size() == 2 && args_[0] == "stats")
            return journalFigures(args_[1]);
        if (args_.size() == 3 && args_[0] == "find")
            return journalFind(args_[1], args_[2]);
        if (args_.size() == 3 && args_[0] == "export")
            return journalToWorkbook(args_[1], args_[2]);
        return usage("use: journal stats FILE.log | journal find TEXT FILE.log | journal export FILE.log OUT.xlsx");
    }

private:
    static int usage(const std::string& text) { return cli::usage(text); }

    int journalFigures(const std::string& path)
    {
        StatsQuery query;
        // Without --by the grouping is "hour"; any text parseGrouping does not accept becomes a
        // usage error before any file is read.
        const auto by = parseGrouping(QString::fromStdString(o_.value("by", "hour")));
        if (!by)
            return usage("option --by takes hour, shift or day, not '" + o_.value("by") + "'");
        query.grouping = *by;
        // The shifts the window counts by: those of its data folder, found as
        // the window finds it when no --data-dir names one.
        const std::string ini = (o_.dataDir.empty() ? getAppDataDir("StendZorva") : o_.dataDir + "/") + "StendZorva.ini";
        // Without the ini file, query.shifts keeps whatever StatsQuery starts with, and the file
        // is not created.
        if (QFileInfo::exists(QString::fromStdString(ini)))
            query.shifts = readShiftStarts(IniFile(ini));
        if (o_.has("since")) {
            // The shift starts have to be read before this point, because "--since shift" is
            // resolved against them and against the current time in the journal's clock.
            const auto since = parseSince(QString::fromStdString(o_.value("since")), nowAsJournalTime(), query.shifts);
            if (!since)
                return usage("option --since takes shift, today, DD.MM.YYYY or YYYY-MM-DD [HH:MM], not '" + o_.value("since") + "'");
            query.period = *since;
        }
        QString why;
        // computeFileFigures fills why when it returns nothing, and that text is printed with the
        // program's name before exit status 1.
        const std::optional<ProductionFigures> read = computeFileFigures(path, query, &why);
        if (!read) {
            error(why);
            return kFailed;
        }
        const ProductionFigures& figures = *read;
        if (o_.json) {
            // The JSON answer is the figures object with the file's path added under "file".
            QJsonObject out = figuresJson(figures, query.grouping);
            out[QStringLiteral("file")] = QString::fromStdString(path);
            printJson(out);
            return kOk;
        }
        cli::printLines(figuresText(figures, query.grouping));
        return kOk;
    }

    int journalFind(const std::string& text, const std::string& path)
    {
        // The search text is decoded from the local 8-bit encoding, as the shell passed it.
        const QString wanted = QString::fromLocal8Bit(text.c_str());
        // Text that no cell can hold is bad usage (2) and not an empty result (1), so a script can
        // tell a typo from "not found".
        if (!JournalMatcher(wanted).isValid())
            return usage("no journal cell can hold '" + text + "'");
        // Streamed: a year of journal is searched without holding its rows.
        const JournalMatcher matcher(wanted);
        QJsonArray found;
        int matched = 0;
        QString why;
        // The callback runs once for each matching row with its row number and raw line. The
        // returned optional holds the file's line count, or nothing when the file could not be
        // read.
        const std::optional<int> lines = findInJournalFile(path, matcher, [&](int row, std::string_view line) {
            ++matched;
            const JournalGrid::Fields fields = journalLineFields(line);
            if (o_.json) {
                QJsonObject r;
                r[QStringLiteral("row")] = row;
                // The seven fields are named in line order from kJournalFieldNames, so the JSON
                // keys follow journalLineFields' order.
                for (int i = 0; i < 7; ++i)
                    r[QLatin1String(kJournalFieldNames[i])] = fields[static_cast<size_t>(i)];
                found.append(r);
            } else {
                QStringList cells;
                for (const QString& f : fields)
                    cells << f;
                // Each plain match is printed at once as "ROW: f1;f2;...;f7", so a pipe sees
                // matches as they are found.
                print(QStringLiteral("%1: %2").arg(row).arg(cells.join(QLatin1Char(';'))));
            }
        }, &why);
        if (!lines) {
            // When the reader gives no reason, the message falls back to "cannot read" after the
            // path.
            error(QStringLiteral("%1: %2").arg(QString::fromStdString(path), why.isEmpty() ? QStringLiteral("cannot read") : why));
            return kFailed;
        }
        if (o_.json) {
            QJsonObject out;
            out[QStringLiteral("file")] = QString::fromStdString(path);
            out[QStringLiteral("text")] = wanted;
            out[QStringLiteral("rows")] = found;
            printJson(out);
        }
        if (!o_.quiet && !o_.json)
            cli::note(QStringLiteral("%1 of %2 rows").arg(matched).arg(std::max(*lines, 1)));  // as the grid counts them
        // As grep: 1 when nothing matched.
        return matched == 0 ? kFailed : kOk;
    }

    int journalToWorkbook(const std::string& log, const std::string& out)
    {
        // The bar is drawn only when neither --quiet nor --json is set, and ProgressBar also
        // requires stderr to be a terminal.
        ProgressBar bar("export ", !o_.quiet && !o_.json);
        QString why;
        // The progress callback returns true on every call, after redrawing the bar with the bytes
        // done and the total.
        const bool ok = exportJournalFile(QString::fromStdString(log), QString::fromStdString(out), &why,
                                          [&](qint64 done, qint64 total) {
                                              bar.show(done, total);
                                              return true;
                                          });
        // The bar's line is ended before any error, so the message starts on a line of its own.
        bar.done();
        if (!ok) {
            error(why);
            return kFailed;
        }
        if (o_.json) {
            // On success, only JSON output says anything; plain output is silent with exit status
            // 0.
            QJsonObject o;
            o[QStringLiteral("file")] = QString::fromStdString(log);
            o[QStringLiteral("workbook")] = QString::fromStdString(out);
            o[QStringLiteral("ok")] = true;
            printJson(o);
        }
        return kOk;
    }

    const CliOptions& o_;
    std::vector<std::string> args_;
};

}  // namespace

// Entry point from the command dispatcher; args are the words after "journal".
int runJournalCommand(const CliOptions& options, const std::vector<std::string>& args)
{
    return JournalCli(options, args).run();
}
