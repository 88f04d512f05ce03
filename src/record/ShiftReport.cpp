/*
 * Builds a ShiftReport from the record. It picks the shift from a query's date, number and clock,
 * using the shift starts. It then asks a chain of record queries over that shift's period: stand
 * names, run counts, optional state times, stand yields, plant figure groups, failures, stage
 * times for the shift and for the baseline days before its end, the service log and the live
 * stands' firmware. The first query that returns nothing makes the whole report nothing, with
 * error as that query left it. The stand list is the union of every name any source gave, except
 * the empty name, which is kept for the plant.
 */
#include "record/ShiftReport.h"

#include "record/PgConnection.h"
#include "record/RecordCells.h"
#include "record/RecordFigures.h"

#include <QDateTime>
#include <algorithm>
#include <map>
#include <set>

using recordcells::failed;
using recordcells::number;
using recordcells::text;

namespace {

// Years a journal's dd.MM.yyyy can write and a timestamp of PostgreSQL holds.
bool journalDate(const QDate& date)
{
    // A QDate can hold years outside this range; the shift helpers use this check to reject any
    // date the journal's text or the record's timestamps cannot hold.
    return date.isValid() && date.year() >= 1970 && date.year() <= 9999;
}

QDate dateOf(JournalTime t)
{
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date();
}

JournalTime midnightOf(const QDate& date)
{
    return journalTimeOf(date.year(), date.month(), date.day());
}

// The most passed boards of one clock hour per stand, and of all stands in
// one hour (the NULL stand), over [since, until): from the counts kept per
// hour, or from the lines where a record has none or the role may not read
// them.
std::optional<std::map<QString, long long>> bestHours(PgConnection& db, JournalTime since, JournalTime until,
                                                      std::string* error)
{
    const PgParams params{recordTimeText(since), recordTimeText(until)};
    // Shared by both sources: each stand's best hourly count, then one row with a NULL stand for
    // the best hour summed over all stands.
    const std::string tail =
        "SELECT stand_name, max(passed)::bigint FROM h GROUP BY stand_name "
        "UNION ALL SELECT NULL, max(p)::bigint FROM (SELECT sum(passed) AS p FROM h GROUP BY hour) s";
    PgResult r = db.exec("WITH h AS (SELECT stand_name, hour, passed FROM stendzorva.journal_hours "
                         "WHERE hour >= $1::timestamp AND hour < $2::timestamp) " + tail,
                         params);
    // The per-hour table is missing, or the role may not read it (SQLSTATE 42501, insufficient
    // privilege): the same hourly counts are made from the lines, counting test lines with result
    // OK.
    if (!r.ok && (recordcells::undefinedTable(r) || r.sqlState == "42501"))
        r = db.exec("WITH h AS (SELECT stand_name, date_trunc('hour', event_time) AS hour, "
                    "count(*) FILTER (WHERE action = 'Тестирование' AND result = 'OK') AS passed "
                    "FROM stendzorva.journal_lines WHERE event_time >= $1::timestamp AND event_time < $2::timestamp "
                    "GROUP BY 1, 2) " + tail,
                    params);
    if (!r.ok)
        return failed<std::map<QString, long long>>(r, error);
    std::map<QString, long long> out;
    for (size_t i = 0; i < r.rows.size(); ++i)
        out[r.isNull(i, 0) ? QString() : text(r, i, 0)] = std::max(0LL, number(r, i, 1));
    return out;
}

// Sums every group's counts into f, so the plant figures cover the whole period whatever the
// grouping split it into.
void addGroups(ShiftStandFigures& f, const std::vector<StatsGroup>& groups)
{
    for (const StatsGroup& g : groups) {
        f.passed += g.passed;
        f.failedProgramming += g.failed;
        f.boards += g.boards;
        f.firstPass += g.firstPass;
    }
}

}  // namespace

std::optional<ShiftChoice> shiftOf(const QDate& date, int number, const ShiftStarts& starts)
{
    // number is 1-based into starts; an out-of-range number, a date outside the journal's years or
    // no starts at all give nothing.
    if (!journalDate(date) || starts.empty() || number < 1 || number > int(starts.size()))
        return std::nullopt;
    ShiftChoice c;
    c.date = date;
    c.number = number;
    c.count = int(starts.size());
    // Starts are minutes after midnight: with starts {480, 1200}, shift 2 begins 1200 * 60 = 72000
    // s after midnight, at 20:00; its end is the next shift start, possibly the next day.
    const JournalTime from = midnightOf(date) + JournalTime(starts[size_t(number - 1)]) * 60;
    c.period = {from, nextGroupStart(from, StatsGrouping::Shift, starts)};
    return c;
}

ShiftChoice shiftAt(JournalTime t, const ShiftStarts& given)
{
    // An empty list falls back to the default starts, so groupStart always has shifts to work
    // with.
    const ShiftStarts starts = given.empty() ? defaultShiftStarts() : given;
    const JournalTime from = groupStart(t, StatsGrouping::Shift, starts);
    ShiftChoice c;
    c.date = dateOf(from);
    // The shift's number comes from its start minute's index in starts: a start at 20:00 is minute
    // 1200, index 1 in {480, 1200}, so shift 2. A night shift takes the date it began on.
    const int minute = int((from - midnightOf(c.date)) / 60);
    c.number = int(std::find(starts.begin(), starts.end(), minute) - starts.begin()) + 1;
    c.count = int(starts.size());
    c.period = {from, nextGroupStart(from, StatsGrouping::Shift, starts)};
    return c;
}

std::optional<ShiftChoice> previousShift(const ShiftChoice& shift, const ShiftStarts& starts)
{
    if (!shift.period.from)
        return std::nullopt;
    // The last second before this shift's start lies in the previous shift.
    ShiftChoice c = shiftAt(*shift.period.from - 1, starts);
    return journalDate(c.date) ? std::optional(c) : std::nullopt;
}

std::optional<ShiftChoice> nextShift(const ShiftChoice& shift, const ShiftStarts& starts)
{
    if (!shift.period.to)
        return std::nullopt;
    // The period is half-open, so its end is already the next shift's first second.
    ShiftChoice c = shiftAt(*shift.period.to, starts);
    return journalDate(c.date) ? std::optional(c) : std::nullopt;
}

std::optional<QDate> parseShiftDate(const QString& given)
{
    const QString text = given.trimmed();
    // Only the full ten characters are accepted; a parse in either form outside the journal's
    // years gives nothing.
    if (text.size() != 10)
        return std::nullopt;
    QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!journalDate(d))
        return std::nullopt;
    return d;
}

std::optional<ShiftChoice> chooseShift(const ShiftReportQuery& q)
{
    const ShiftStarts starts = q.shifts.empty() ? defaultShiftStarts() : q.shifts;
    // Neither given: the shift running at q.now, or at this machine's time.
    if (!q.date && !q.number)
        return shiftAt(q.now.value_or(nowAsJournalTime()), starts);
    // A number without a date takes the running shift's date; a date without a number takes shift
    // 1.
    const QDate date = q.date ? *q.date : shiftAt(q.now.value_or(nowAsJournalTime()), starts).date;
    return shiftOf(date, q.number.value_or(1), starts);
}

std::optional<ShiftReport> recordShiftReport(PgConnection& db, const ShiftReportQuery& q, std::string* error)
{
    const std::optional<ShiftChoice> shift = chooseShift(q);
    if (!shift) {
        if (error)
            *error = "no such shift";
        return std::nullopt;
    }
    ShiftReport report;
    report.shift = *shift;
    report.made = QDateTime::currentDateTime();
    const StatsPeriod period = shift->period;
    const RecordRunFilter runs = recordRunFilter(period);
    // The baseline runs kShiftReportBaselineDays up to the shift's end, so it includes the shift
    // itself.
    const JournalTime baselineFrom = *period.to - kShiftReportBaselineDays * kSecondsPerDay;
    StatsQuery figures;
    figures.period = period;
    figures.grouping = StatsGrouping::Shift;
    figures.shifts = q.shifts.empty() ? defaultShiftStarts() : q.shifts;

    auto names = recordStandNames(db, error);
    if (!names)
        return std::nullopt;
    auto counts = recordRunCounts(db, runs, error);
    if (!counts)
        return std::nullopt;
    // A query with no stateTimes function leaves report.states empty, and the page then prints its
    // placeholder.
    if (q.stateTimes) {
        auto states = q.stateTimes(db, runs, error);
        if (!states)
            return std::nullopt;
        report.states = std::move(*states);
    }
    std::set<QString> stands(names->begin(), names->end());
    for (const RecordRunCounts& c : *counts)
        if (!c.stand.isEmpty())
            stands.insert(c.stand);
    for (const StandStateTime& s : report.states)
        if (!s.stand.isEmpty())
            stands.insert(s.stand);
    // A row without a name would read as the plant's.
    stands.erase(QString());

    // Best hours come from the baseline window, not the shift, so they give a typical best to
    // compare against.
    const auto best = bestHours(db, baselineFrom, *period.to, error);
    if (!best)
        return std::nullopt;
    auto bestOf = [&](const QString& stand) {
        const auto it = best->find(stand);
        return it == best->end() ? 0LL : it->second;
    };
    // Every stand's figures in one statement: asked stand by stand, each
    // question would read the whole shift's lines again.
    const auto yields = recordStandYields(db, period, error);
    if (!yields)
        return std::nullopt;
    for (const auto& [name, y] : *yields)
        if (!name.isEmpty())
            stands.insert(name);
    // The std::set orders the names, so report.stands comes out sorted by name; a stand with no
    // yields keeps zero counts.
    for (const QString& name : stands) {
        ShiftStandFigures f;
        f.stand = name;
        const auto it = yields->find(name);
        if (it != yields->end()) {
            f.passed = it->second.passed;
            f.failedProgramming = it->second.failedProgramming;
            f.boards = it->second.boards;
            f.firstPass = it->second.firstPass;
        }
        f.bestHour = bestOf(name);
        report.stands.push_back(f);
    }
    // Asked with an empty stand, so a board tested on several stands counts once for the plant
    // rather than once per stand.
    const auto all = recordFigureGroups(db, QString(), figures, error);
    if (!all)
        return std::nullopt;
    addGroups(report.plant, *all);
    report.plant.bestHour = bestOf(QString());
    // The row with an empty stand is the plant's failed runs; a named row for a stand missing from
    // the list is dropped.
    for (const RecordRunCounts& c : *counts) {
        auto it = std::find_if(report.stands.begin(), report.stands.end(),
                               [&](const ShiftStandFigures& f) { return f.stand == c.stand; });
        if (c.stand.isEmpty())
            report.plant.failedRuns = c.notPassed;
        else if (it != report.stands.end())
            it->failedRuns = c.notPassed;
    }

    auto failures = recordFailures(db, runs, FailureGrouping::Function, error);
    if (!failures)
        return std::nullopt;
    report.failures = std::move(*failures);

    const auto shiftStages = recordStageTimes(db, period, error);
    if (!shiftStages)
        return std::nullopt;
    const auto usualStages = recordStageTimes(db, StatsPeriod{baselineFrom, period.to}, error);
    if (!usualStages)
        return std::nullopt;
    // Keyed by stage, so report.stages comes out in ascending stage order.
    std::map<int, ShiftStageTime> stages;
    for (const RecordStageTime& s : *shiftStages) {
        ShiftStageTime& t = stages[s.stage];
        t.stage = s.stage;
        t.runs = s.runs;
        t.medianMs = s.medianMs;
    }
    // Only the stages the shift showed: a stage of the month no run of the
    // shift reached tells the next shift nothing.
    for (const RecordStageTime& s : *usualStages) {
        const auto it = stages.find(s.stage);
        if (it != stages.end()) {
            it->second.baselineRuns = s.runs;
            it->second.baselineMedianMs = s.medianMs;
        }
    }
    for (const auto& [stage, t] : stages)
        report.stages.push_back(t);

    auto service = recordServiceLog(db, runs, error);
    if (!service)
        return std::nullopt;
    report.service = std::move(*service);

    const auto live = recordStands(db, error);
    if (!live)
        return std::nullopt;
    for (const RecordStand& s : *live) {
        // Stands that report neither a firmware file nor an image hash are left out of the
        // firmware table.
        if (s.firmwareFile.isEmpty() && s.imageSha256.isEmpty())
            continue;
        ShiftFirmware fw;
        fw.stand = s.name;
        fw.file = s.firmwareFile;
        fw.imageSha256 = s.imageSha256;
        fw.uploadedBy = s.firmwareUploadedBy;
        // Text that is not ISO gives an invalid QDateTime, which the page prints as "-".
        fw.uploaded = QDateTime::fromString(s.firmwareUploaded, Qt::ISODate);
        fw.differs = s.imageDiffers;
        report.firmware.push_back(fw);
    }
    return report;
}
