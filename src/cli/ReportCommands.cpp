/*
 * Runs "db report shift". It checks the date, shift and output options, then picks the shift using
 * the stand's ini shift starts when that file exists. It then asks the record, through the given
 * connection, for the shift's figures. Without --html the figures become a fixed-width table on
 * the terminal via summary; with --html the page from shiftReportHtml is written to the named
 * file. Every option is checked before connect is called, so bad usage exits 2 without touching
 * the database.
 */
#include "ReportCommands.h"
#include "Output.h"

#include "core/stats/FiguresReport.h"
#include "core/store/DataFolder.h"
#include "core/store/IniFile.h"
#include "core/store/Settings.h"
#include "record/PgConnection.h"
#include "record/ReportHtml.h"
#include "record/ShiftReport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

using cli::kFailed;
using cli::kOk;
using cli::kUsage;

// Printed by runReportCommand for any report kind other than shift.
const char* const kReportUsage =
    "use: db report shift [--date DD.MM.YYYY|YYYY-MM-DD] [--shift N] [--html FILE] [--plant-name NAME]";

// A name of the record as one line of a terminal: control characters shown
// as escapes, so a stand's name cannot move the cursor.
QString oneLine(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                   ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                   : QString(c);
    return out;
}

QStringList summary(const ShiftReport& r)
{
    QStringList out;
    out << shiftReportSubtitle(r.shift);
    // One template serves the header and every row, which keeps the columns aligned. The negative
    // width left-aligns the name in 24 characters, and the positive widths right-align the
    // numbers. A longer name pushes the later columns of its row to the right.
    const QString row = QStringLiteral("%1  %2  %3  %4  %5  %6");
    out << row.arg(QStringLiteral("stand"), -24)
               .arg(QStringLiteral("passed"), 7)
               .arg(QStringLiteral("prog. failed"), 12)
               .arg(QStringLiteral("runs failed"), 11)
               .arg(QStringLiteral("first pass"), 10)
               .arg(QStringLiteral("best hour"), 9);
    // Adds one row of figures; it is used for each stand and then once more for the plant total.
    auto line = [&](const ShiftStandFigures& f, const QString& name) {
        out << row.arg(name, -24)
                   .arg(f.passed, 7)
                   .arg(f.failedProgramming, 12)
                   .arg(f.failedRuns, 11)
                   .arg(yieldText(f.firstPass, f.boards), 10)
                   .arg(f.bestHour, 9);
    };
    for (const ShiftStandFigures& f : r.stands)
        line(f, oneLine(f.stand));
    line(r.plant, QStringLiteral("all stands"));
    // The failure breakdown line appears only when failures.failed is above zero. Each item shows
    // its count and yieldText of that count against the failed total.
    if (r.failures.failed > 0) {
        QStringList items;
        for (const FailureCount& c : r.failures.items)
            items << QStringLiteral("%1 %2 (%3)").arg(oneLine(c.text)).arg(c.count).arg(yieldText(c.count, r.failures.failed));
        out << QStringLiteral("failed by function: %1").arg(items.join(QStringLiteral(", ")));
    }
    out << QStringLiteral("service actions: %1").arg(r.service.size());
    return out;
}

int shiftReport(const CliOptions& o, const std::function<PgConnection*()>& connect)
{
    ShiftReportQuery q;
    // The shifts the stand's window counts by, when this is a stand's PC.
    const std::string ini = (o.dataDir.empty() ? getAppDataDir("StendZorva") : o.dataDir + "/") + "StendZorva.ini";
    if (QFileInfo::exists(QString::fromStdString(ini)))
        q.shifts = readShiftStarts(IniFile(ini));
    if (o.has("date")) {
        q.date = parseShiftDate(QString::fromStdString(o.value("date")));
        if (!q.date)
            return cli::usage(QStringLiteral("--date takes DD.MM.YYYY or YYYY-MM-DD, not '%1'")
                                  .arg(QString::fromStdString(o.value("date"))));
    }
    if (o.has("shift")) {
        // Any number from 1 to 99 is accepted here; whether that shift exists is decided by
        // chooseShift below.
        const auto n = parseNumber(o.value("shift"), 1, 99);
        if (!n)
            return cli::usage(QStringLiteral("--shift takes a shift's number from 1"));
        q.number = int(*n);
    }
    if (!chooseShift(q))
        return cli::usage(QStringLiteral("--shift: there are %1 shifts a day (%2)")
                              .arg(q.shifts.size())
                              .arg(shiftStartsText(q.shifts)));
    if (o.has("html") && o.value("html").empty())
        return cli::usage(QStringLiteral("--html takes a file name"));
    q.stateTimes = recordShiftStateTimes();
    // A null connection means connect has already said why, so only the exit status is returned.
    PgConnection* db = connect();
    if (!db)
        return kFailed;
    std::string why;
    const auto report = recordShiftReport(*db, q, &why);
    if (!report)
        return cli::fail(QStringLiteral("database: %1").arg(QString::fromStdString(why)));
    if (!o.has("html")) {
        cli::printLines(summary(*report));
        return kOk;
    }
    ReportFrame frame;
    // Trimmed, so blanks around --plant-name do not reach the page.
    frame.plantName = QString::fromStdString(o.value("plant-name")).trimmed();
    frame.made = report->made;
    // Written beside the file and renamed over it: a reader never sees half a page.
    const QString path = QString::fromStdString(o.value("html"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cli::fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // QSaveFile remembers a failed write, so the result is checked through commit below rather
    // than here.
    file.write(shiftReportHtml(*report, frame).toUtf8());
    if (!file.commit())
        return cli::fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return kOk;
}

}  // namespace

int runReportCommand(const CliOptions& options, const std::string& kind,
                     const std::function<PgConnection*()>& connect)
{
    // Any other kind, including an empty one, prints the usage line and exits with kUsage.
    if (kind == "shift")
        return shiftReport(options, connect);
    cli::usage(QString::fromLatin1(kReportUsage));
    return kUsage;
}
