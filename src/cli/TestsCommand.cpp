// stendzorva-cli tests FILE: the failed runs as a Pareto (by last stage or by
// function not passed) and the passed runs' stage times, over a tests file.
#include "TestsCommand.h"
#include "Output.h"

#include "core/stats/FiguresReport.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"
#include "core/store/Settings.h"
#include "core/testrun/TestRunFigures.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

using cli::kOk;

// Gives JSON null when there is no time and otherwise the time as seconds text, so an open bound
// or an empty file shows as null rather than as a made-up time.
QJsonValue whenJson(const std::optional<JournalTime>& t)
{
    return t ? QJsonValue(journalTimeText(*t, TimeText::Seconds)) : QJsonValue();
}

// Turns a fraction into a percentage with one decimal: 0.237 gives "23.7 %".
QString percentText(double fraction)
{
    return QStringLiteral("%1 %").arg(100.0 * fraction, 0, 'f', 1);
}

// Turns milliseconds into seconds with one decimal: 12340 gives "12.3".
QString secondsText(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

// The "by" field tells a reader which list "failures" holds; its bars carry "function" in function
// mode and "stage" plus "text" in stage mode.
QJsonObject figuresJson(const TestRunFigures& f, bool byFunction)
{
    QJsonObject out;
    out[QStringLiteral("runs")] = f.runs();
    out[QStringLiteral("passed")] = f.passed;
    out[QStringLiteral("notPassed")] = f.notPassed;
    out[QStringLiteral("interrupted")] = f.interrupted;
    out[QStringLiteral("badLines")] = f.badLines;
    out[QStringLiteral("first")] = whenJson(f.first);
    out[QStringLiteral("last")] = whenJson(f.last);
    out[QStringLiteral("by")] = byFunction ? QStringLiteral("function") : QStringLiteral("stage");
    QJsonArray bars;
    // Both modes use ParetoBar; its name is the function's name in one mode and the stage's text
    // in the other.
    for (const ParetoBar& b : byFunction ? f.byFunction : f.byStage) {
        QJsonObject o;
        if (byFunction)
            o[QStringLiteral("function")] = b.name;
        else {
            o[QStringLiteral("stage")] = b.stage;
            o[QStringLiteral("text")] = b.name;
        }
        o[QStringLiteral("runs")] = b.count;
        o[QStringLiteral("share")] = b.share;
        o[QStringLiteral("cumulative")] = b.cumulative;
        bars.append(o);
    }
    out[QStringLiteral("failures")] = bars;
    // Only function mode needs these: one run may count in several function bars, and runs with no
    // function red are in none of them.
    if (byFunction) {
        out[QStringLiteral("withoutFunction")] = f.failedWithoutFunction;
        out[QStringLiteral("sharesMaySumPast1")] = true;
    }
    QJsonArray times;
    for (const StageTime& t : f.stageTimes)
        times.append(QJsonObject{{QStringLiteral("stage"), t.stage},
                                 {QStringLiteral("text"), t.text},
                                 {QStringLiteral("runs"), t.runs},
                                 {QStringLiteral("medianMs"), t.medianMs},
                                 {QStringLiteral("p90Ms"), t.p90Ms}});
    out[QStringLiteral("stageTimes")] = times;
    return out;
}

// Builds the same figures as fixed-width lines; arg() field widths right-align the columns (8
// wide, 5 for the stage).
QStringList figuresText(const TestRunFigures& f, bool byFunction)
{
    auto when = [](const std::optional<JournalTime>& t) { return t ? journalTimeText(*t, TimeText::Seconds) : QStringLiteral("-"); };
    QStringList out;
    out << QStringLiteral("runs:          %1").arg(f.runs());
    out << QStringLiteral("from:          %1").arg(when(f.first));
    out << QStringLiteral("to:            %1").arg(when(f.last));
    out << QStringLiteral("passed:        %1").arg(f.passed);
    out << QStringLiteral("not passed:    %1").arg(f.notPassed);
    out << QStringLiteral("interrupted:   %1 (no verdict, not a failure)").arg(f.interrupted);
    // The bad-lines row shows only when some lines were skipped.
    if (f.badLines > 0)
        out << QStringLiteral("bad lines:     %1 (skipped)").arg(f.badLines);
    out << QString();
    if (byFunction) {
        out << QStringLiteral("not passed by function  (a run may fail several functions: the shares may sum past 100 %;")
            << QStringLiteral("cumulative: runs failing any function up to that row)");
        out << QStringLiteral("%1  %2  %3  %4").arg(QStringLiteral("runs"), 8).arg(QStringLiteral("share"), 8)
                   .arg(QStringLiteral("cumul."), 8).arg(QStringLiteral("function"));
        for (const ParetoBar& b : f.byFunction)
            out << QStringLiteral("%1  %2  %3  %4").arg(b.count, 8).arg(percentText(b.share), 8)
                       .arg(percentText(b.cumulative), 8).arg(b.name);
        // Runs that failed with no function red belong to no bar, so they get a row of their own
        // after the bars.
        if (f.failedWithoutFunction > 0)
            out << QStringLiteral("%1  (no function red)").arg(f.failedWithoutFunction, 8);
    } else {
        out << QStringLiteral("not passed by last stage");
        out << QStringLiteral("%1  %2  %3  %4  %5").arg(QStringLiteral("stage"), 5).arg(QStringLiteral("runs"), 8)
                   .arg(QStringLiteral("share"), 8).arg(QStringLiteral("cumul."), 8).arg(QStringLiteral("text"));
        for (const ParetoBar& b : f.byStage)
            out << QStringLiteral("%1  %2  %3  %4  %5").arg(b.stage, 5).arg(b.count, 8).arg(percentText(b.share), 8)
                       .arg(percentText(b.cumulative), 8).arg(b.name);
    }
    out << QString() << QStringLiteral("stage times of passed runs, s (nearest rank)");
    out << QStringLiteral("%1  %2  %3  %4  %5").arg(QStringLiteral("stage"), 5).arg(QStringLiteral("runs"), 8)
               .arg(QStringLiteral("median"), 8).arg(QStringLiteral("90 %"), 8).arg(QStringLiteral("text"));
    for (const StageTime& t : f.stageTimes)
        out << QStringLiteral("%1  %2  %3  %4  %5").arg(t.stage, 5).arg(t.runs, 8).arg(secondsText(t.medianMs), 8)
                   .arg(secondsText(t.p90Ms), 8).arg(t.text);
    return out;
}

}  // namespace

// Checks usage first, then reads the shift starts, turns --since and --until into the period,
// reads the figures and prints them as JSON or text.
int runTestsCommand(const CliOptions& o, const std::vector<std::string>& args)
{
    // Exactly one word is accepted, the tests file's path.
    if (args.size() != 1)
        return cli::usage(std::string("use: tests FILE [--since TIME] [--until TIME] [--by stage|function]"));
    const std::string by = o.value("by", "stage");
    if (by != "stage" && by != "function")
        return cli::usage("option --by takes stage or function, not '" + by + "'");
    // "shift" is the window's shift: the starts of its data folder.
    ShiftStarts shifts = defaultShiftStarts();
    // StendZorva.ini is looked for in --data-dir, with "/" appended, or else in the app data
    // folder; when it is absent the default shift starts stay, so "shift" still parses.
    const std::string ini = (o.dataDir.empty() ? getAppDataDir("StendZorva") : o.dataDir + "/") + "StendZorva.ini";
    if (QFileInfo::exists(QString::fromStdString(ini)))
        shifts = readShiftStarts(IniFile(ini));
    StatsPeriod period;
    const JournalTime now = nowAsJournalTime();
    // Both options go through the same parser; only the start of the span that parseSince returns
    // is kept, for either bound.
    for (const char* name : {"since", "until"}) {
        if (!o.has(name))
            continue;
        const auto at = parseSince(QString::fromStdString(o.value(name)), now, shifts);
        if (!at)
            return cli::usage("option --" + std::string(name) + " takes shift, today, DD.MM.YYYY or YYYY-MM-DD [HH:MM], not '" +
                              o.value(name) + "'");
        (name == std::string("since") ? period.from : period.to) = at->from;
    }
    const std::string& path = args[0];
    QString why;
    // On failure readTestRunFigures leaves its reason in why, and cli::fail reports it with the
    // file-failed exit status.
    const std::optional<TestRunFigures> figures = readTestRunFigures(path, period, &why);
    if (!figures)
        return cli::fail(why);
    const bool byFunction = by == "function";
    // The JSON adds the file and the period's bounds, with null for a bound that was not given.
    if (o.json) {
        QJsonObject out = figuresJson(*figures, byFunction);
        out[QStringLiteral("file")] = QString::fromStdString(path);
        out[QStringLiteral("since")] = whenJson(period.from);
        out[QStringLiteral("until")] = whenJson(period.to);
        cli::printJson(out);
        return kOk;
    }
    cli::printLines(figuresText(*figures, byFunction));
    return kOk;
}
