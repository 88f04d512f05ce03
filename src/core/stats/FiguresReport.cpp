/*
 * Turns one ProductionFigures into two reports: a JSON object with every total, the per-group
 * rows, the current summary and the serial lists, and a list of text lines for people. Both only
 * read the figures. The grouping picks how each group's start is written and names the group
 * column. The helpers when and groupForm make both forms write times the same way.
 */
#include "core/stats/FiguresReport.h"

#include <QJsonArray>

namespace {

// No time (no line was counted) becomes an empty string, so JSON "first" and "last" are "" rather
// than absent.
QString when(const std::optional<JournalTime>& t)
{
    return t ? journalTimeText(*t, TimeText::Seconds) : QString();
}

// A day group always starts at midnight, so the date alone names it; hour and shift groups also
// need hours and minutes.
TimeText groupForm(StatsGrouping grouping)
{
    return grouping == StatsGrouping::Day ? TimeText::Date : TimeText::Minutes;
}

}  // namespace

QString yieldText(long long part, long long whole)
{
    // No boards means nothing to divide by, so "-" stands in place of a percentage.
    if (whole <= 0)
        return QStringLiteral("-");
    // One decimal, rounded by QString: 7 of 8 boards gives 87.5, written "87.5 %".
    return QStringLiteral("%1 %").arg(100.0 * double(part) / double(whole), 0, 'f', 1);
}

QJsonObject figuresJson(const ProductionFigures& f, StatsGrouping grouping)
{
    QJsonObject out;
    out[QStringLiteral("lines")] = f.lines;
    out[QStringLiteral("programmed")] = f.programmed;
    out[QStringLiteral("reprogrammed")] = f.reprogrammed;
    out[QStringLiteral("failedProgramming")] = f.failedProgramming;
    out[QStringLiteral("passed")] = f.passed;
    out[QStringLiteral("distinctPassed")] = f.distinctPassed;
    out[QStringLiteral("other")] = f.other;
    out[QStringLiteral("first")] = when(f.first);
    out[QStringLiteral("last")] = when(f.last);
    out[QStringLiteral("boards")] = f.boards;
    out[QStringLiteral("firstPass")] = f.firstPass;
    out[QStringLiteral("firstPassYield")] = f.firstPassYield();
    // A JSON object keeps one value per key, so each failure result text and each stand name
    // becomes one key with its count.
    QJsonObject failures;
    for (const auto& [result, n] : f.failuresByResult)
        failures[result] = n;
    out[QStringLiteral("failuresByResult")] = failures;
    QJsonObject stands;
    for (const auto& [stand, n] : f.passedByStand)
        stands[stand] = n;
    out[QStringLiteral("passedByStand")] = stands;
    // The same name parseGrouping accepts, so a reader of the JSON knows how the groups were cut.
    out[QStringLiteral("by")] = groupingName(grouping);
    QJsonArray groups;
    // Groups keep the order of f.groups; their starts use the same form as the text table.
    for (const StatsGroup& g : f.groups) {
        QJsonObject o;
        o[QStringLiteral("start")] = journalTimeText(g.start, groupForm(grouping));
        o[QStringLiteral("programmed")] = g.programmed;
        o[QStringLiteral("failed")] = g.failed;
        o[QStringLiteral("passed")] = g.passed;
        o[QStringLiteral("boards")] = g.boards;
        o[QStringLiteral("firstPass")] = g.firstPass;
        o[QStringLiteral("firstPassYield")] = g.firstPassYield();
        groups.append(o);
    }
    out[QStringLiteral("groups")] = groups;
    QJsonObject current;
    current[QStringLiteral("count")] = f.current.count;
    current[QStringLiteral("min")] = f.current.min;
    current[QStringLiteral("max")] = f.current.max;
    current[QStringLiteral("median")] = f.current.median;
    current[QStringLiteral("p5")] = f.current.p5;
    current[QStringLiteral("p95")] = f.current.p95;
    out[QStringLiteral("current")] = current;
    QJsonArray never;
    for (const QString& s : f.neverPassed)
        never.append(s);
    out[QStringLiteral("neverPassed")] = never;
    QJsonArray again;
    // Each repeated serial goes out as an object so the number of its passed tests stays paired
    // with it.
    for (const SerialCount& s : f.testedAgain)
        again.append(QJsonObject{{QStringLiteral("serial"), s.serial}, {QStringLiteral("tests"), s.tests}});
    out[QStringLiteral("testedAgain")] = again;
    return out;
}

QStringList figuresText(const ProductionFigures& f, StatsGrouping grouping)
{
    QStringList out;
    out << QStringLiteral("lines:                %1").arg(f.lines);
    out << QStringLiteral("from:                 %1").arg(when(f.first));
    out << QStringLiteral("to:                   %1").arg(when(f.last));
    out << QStringLiteral("programmed:           %1").arg(f.programmed);
    out << QStringLiteral("programmed again:     %1").arg(f.reprogrammed);
    out << QStringLiteral("failed programmings:  %1").arg(f.failedProgramming);
    for (const auto& [result, n] : f.failuresByResult)
        out << QStringLiteral("  %1: %2").arg(result).arg(n);
    out << QStringLiteral("passed tests:         %1 (%2 serial numbers)").arg(f.passed).arg(f.distinctPassed);
    for (const auto& [stand, n] : f.passedByStand)
        out << QStringLiteral("  stand %1: %2").arg(stand).arg(n);
    out << QStringLiteral("first-pass yield:     %1 (%2 of %3 boards)").arg(yieldText(f.firstPass, f.boards)).arg(f.firstPass).arg(f.boards);
    // The current line is printed only when at least one passed test carried a readable current;
    // with none there is nothing to summarise.
    if (f.current.count > 0)
        out << QStringLiteral("current, µA:          median %1, 5%: %2, 95%: %3 (%4..%5)")
                   .arg(f.current.median).arg(f.current.p5).arg(f.current.p95).arg(f.current.min).arg(f.current.max);
    // Lines outside the known kinds are mentioned only when there are some.
    if (f.other > 0)
        out << QStringLiteral("other lines:          %1").arg(f.other);
    // A blank line, then the table header; the grouping name padded on the right to 16 characters
    // lines up with the group column below.
    out << QString() << QStringLiteral("%1  programmed  failed  passed  first-pass yield").arg(groupingName(grouping), -16);
    // A negative width pads on the right, a positive one on the left, so each number ends under
    // its header word: "programmed" is 10 characters, "failed" and "passed" 6, "first-pass yield"
    // 16.
    for (const StatsGroup& g : f.groups)
        out << QStringLiteral("%1  %2  %3  %4  %5")
                   .arg(journalTimeText(g.start, groupForm(grouping)), -16)
                   .arg(g.programmed, 10).arg(g.failed, 6).arg(g.passed, 6)
                   .arg(yieldText(g.firstPass, g.boards), 16);
    // Each list is printed only when it has entries, after a blank line for the first.
    if (!f.neverPassed.empty())
        out << QString() << QStringLiteral("never passed: %1").arg(f.neverPassed.join(QStringLiteral(", ")));
    if (!f.testedAgain.empty()) {
        QStringList again;
        for (const SerialCount& s : f.testedAgain)
            again << QStringLiteral("%1 (%2)").arg(s.serial).arg(s.tests);
        out << QStringLiteral("tested more than once: %1").arg(again.join(QStringLiteral(", ")));
    }
    return out;
}
