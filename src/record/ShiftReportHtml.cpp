// The shift report on paper: Russian words are chosen here and nowhere
// before, every text of the record goes through htmlText, and nothing needs
// a script, so the page prints as the browser shows it.
#include "record/ShiftReport.h"

#include "record/ReportHtml.h"
#include "core/stats/FiguresReport.h"

#include <QStringList>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace {

// Numeric cells get class "n" so the page's styles can set them apart; html is inserted as given,
// so callers escape record text first.
QString cell(const QString& html, bool number = false)
{
    return (number ? QStringLiteral("<td class=\"n\">") : QStringLiteral("<td>")) + html + QStringLiteral("</td>");
}

// A count in the report's number format, in a numeric cell.
QString count(long long n)
{
    return cell(reportCountText(n), true);
}

// Each column is a name (UTF-8) and whether it is numeric, which picks the header's class the same
// way cell does.
QString head(std::initializer_list<std::pair<const char*, bool>> columns)
{
    QString out = QStringLiteral("<thead><tr>");
    for (const auto& [name, number] : columns)
        out += (number ? QStringLiteral("<th class=\"n\">") : QStringLiteral("<th>")) + QString::fromUtf8(name) +
               QStringLiteral("</th>");
    return out + QStringLiteral("</tr></thead>\n");
}

// The statistics' rounding with a Russian decimal comma.
QString percent(long long part, long long whole)
{
    // Fixes a decimal point to a comma only after yieldText has rounded, so the rounding matches
    // the statistics.
    return yieldText(part, whole).replace(u'.', u',');
}

QString shareText(double share)
{
    // The share is a fraction: 0.25 prints as 25 with " %"; a share that is not finite prints "-".
    return std::isfinite(share) ? reportNumberText(share * 100.0) + QStringLiteral(" %") : QStringLiteral("-");
}

QString secondsText(long long ms)
{
    // Milliseconds to seconds: 1500 prints as 1.5 in the report's number format, then " с".
    return reportNumberText(double(ms) / 1000.0) + QStringLiteral(" с");
}

QString section(const char* title, const QString& body)
{
    return QStringLiteral("<section class=\"section\">\n<h2>") + QString::fromUtf8(title) + QStringLiteral("</h2>\n") +
           body + QStringLiteral("</section>\n");
}

// The placeholder paragraph a section shows when it has nothing to list.
QString empty(const char* text)
{
    return QStringLiteral("<p class=\"empty\">") + QString::fromUtf8(text) + QStringLiteral("</p>\n");
}

QString standName(const QString& stand)
{
    // The empty name gets a label of its own; every other name is escaped.
    return stand.isEmpty() ? QStringLiteral("(без имени)") : htmlText(stand);
}

// The activities as the report groups them: working is programming and testing.
struct Activity {
    // The column header and legend label.
    const char* name;
    // Picks the bar segment's and the legend key's colour through the page's styles.
    const char* cssClass;
    // The StandActivity values whose seconds add up to this group.
    std::vector<StandActivity> of;
};
// The order sets the columns, the bar's segments and the legend; workingSeconds relies on work
// being first.
const std::array<Activity, 6> kActivities{{
    {"Работа", "s-work", {StandActivity::Programming, StandActivity::Testing}},
    {"Простой", "s-idle", {StandActivity::Idle}},
    {"Ошибка", "s-error", {StandActivity::Error}},
    {"Нет ответа", "s-noanswer", {StandActivity::NoAnswer}},
    {"Порт закрыт", "s-closed", {StandActivity::PortClosed}},
    {"Не запущена", "s-off", {StandActivity::NotRunning}},
}};

std::array<double, kActivities.size()> grouped(const StandStateTime& s)
{
    // Reads each activity's seconds by its enum value; negative, NaN or infinite seconds count as
    // 0, so one bad value cannot spoil a row.
    std::array<double, kActivities.size()> out{};
    for (size_t i = 0; i < kActivities.size(); ++i)
        for (StandActivity a : kActivities[i].of) {
            const double v = s.seconds[size_t(a)];
            out[i] += std::isfinite(v) && v > 0 ? v : 0.0;
        }
    return out;
}

double workingSeconds(const StandStateTime& s)
{
    // Index 0 is Работа, programming plus testing.
    return grouped(s)[0];
}

// Widths in hundredths of a per cent, rounded on the running sum so that a
// stand heard of the whole shift fills the bar exactly; the shift's length is
// the whole unless the times say more (clocks set back during it).
QString stateBar(const StandStateTime& s, double shiftSeconds)
{
    const auto seconds = grouped(s);
    double sum = 0;
    for (double v : seconds)
        sum += v;
    // When the times add up to more than the shift, their sum is used as the whole, so the bar
    // never goes past 100 %.
    const double whole = std::max(shiftSeconds, sum);
    // No shift length and no time: no bar at all.
    if (whole <= 0)
        return QString();
    QString out = QStringLiteral("<div class=\"bar\">");
    double running = 0;
    long long before = 0;
    for (size_t i = 0; i < seconds.size(); ++i) {
        running += seconds[i];
        // Rounds the running total, not each part: for a 43200 s shift with 21600, 10800 and 10800
        // s, the ends fall at 5000, 7500 and 10000, giving widths of 50.00, 25.00 and 25.00 % that
        // add up to exactly 100.
        const long long upTo = std::llround(running * 10000.0 / whole);
        const long long width = upTo - before;
        before = upTo;
        // Activities that round to no width draw no empty segment.
        if (width <= 0)
            continue;
        out += QStringLiteral("<span class=\"%1\" style=\"width:%2%\"></span>")
                   .arg(QString::fromLatin1(kActivities[i].cssClass), QString::number(double(width) / 100.0, 'f', 2));
    }
    return out + QStringLiteral("</div>");
}

QString figuresSection(const ShiftReport& r)
{
    QString t = QStringLiteral("<table class=\"figures\">\n") +
                head({{"Стенд", false}, {"Прошли проверку", true}, {"Ошибки програм.", true},
                      {"Не прошли тест", true}, {"С первого раза", true}}) +
                QStringLiteral("<tbody>\n");
    // The same row serves stands and the plant's total line, which only changes the row's class.
    auto row = [](const ShiftStandFigures& f, const QString& name, bool total) {
        return (total ? QStringLiteral("<tr class=\"total\">") : QStringLiteral("<tr>")) + cell(name) +
               count(f.passed) + count(f.failedProgramming) + count(f.failedRuns) +
               cell(percent(f.firstPass, f.boards), true) + QStringLiteral("</tr>\n");
    };
    // Stands in the report's order, then the plant's total row last.
    for (const ShiftStandFigures& f : r.stands)
        t += row(f, standName(f.stand), false);
    t += row(r.plant, QStringLiteral("Все стенды"), true);
    t += QStringLiteral("</tbody></table>\n");
    t += QStringLiteral("<p class=\"muted\">С первого раза: доля плат, прошедших проверку без повторного "
                        "программирования; у всех стендов плата, проверенная на другом стенде, считается один раз.</p>\n");
    return section("Выпуск", t);
}

QString availabilitySection(const ShiftReport& r)
{
    // With no state times, the whole section is the placeholder, so the pace table is left out
    // too.
    if (r.states.empty())
        return section("Работа стендов", empty("Время по состояниям стендов не записано."));
    // An unset end counts as 0, so the shift length can be 0 and the bars then use the times' own
    // sum.
    const double shiftSeconds = double(r.shift.period.to.value_or(0) - r.shift.period.from.value_or(0));
    QString t = QStringLiteral("<table class=\"states\">\n<thead><tr><th style=\"width:22%\">Стенд</th>");
    for (const Activity& a : kActivities)
        t += QStringLiteral("<th class=\"n\">") + QString::fromUtf8(a.name) + QStringLiteral("</th>");
    t += QStringLiteral("<th style=\"width:20%\">Доля смены</th></tr></thead>\n<tbody>\n");
    // The row with an empty stand is the sum over all stands; it is kept aside and printed last,
    // with no bar.
    const StandStateTime* sum = nullptr;
    for (const StandStateTime& s : r.states) {
        if (s.stand.isEmpty()) {
            sum = &s;
            continue;
        }
        t += QStringLiteral("<tr>") + cell(standName(s.stand));
        for (double v : grouped(s))
            t += cell(reportHoursText(v), true);
        t += cell(stateBar(s, shiftSeconds)) + QStringLiteral("</tr>\n");
    }
    if (sum) {
        t += QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("Все стенды"));
        for (double v : grouped(*sum))
            t += cell(reportHoursText(v), true);
        t += cell(QString()) + QStringLiteral("</tr>\n");
    }
    t += QStringLiteral("</tbody></table>\n<p class=\"legend\">");
    for (const Activity& a : kActivities)
        t += QStringLiteral("<span class=\"key %1\"></span>%2").arg(QString::fromLatin1(a.cssClass), QString::fromUtf8(a.name));
    t += QStringLiteral("</p>\n<p class=\"muted\">Время — часы:минуты:секунды. Работа — программирование и тестирование.</p>\n");

    // Boards a working hour against the stand's best clock hour of the month;
    // for all stands, against what each would have made at its best in the
    // hours it worked (the plant's best hour is of several stands at once).
    std::map<QString, double> working;
    // Includes the empty-named sum, which the plant row finds through its own empty stand name.
    for (const StandStateTime& s : r.states)
        working[s.stand] = workingSeconds(s);
    double atBest = 0;
    // Each stand's best rate times its working hours: a best hour of 40 over 7200 s working gives
    // 80 boards.
    for (const ShiftStandFigures& f : r.stands) {
        const auto it = working.find(f.stand);
        if (it != working.end())
            atBest += double(f.bestHour) * it->second / 3600.0;
    }
    t += QStringLiteral("<h3>Плат в час работы</h3>\n<table class=\"pace\">\n") +
         head({{"Стенд", false}, {"Прошли", true}, {"Работа", true}, {"Плат в час", true},
               {"Лучший час за 30 дн.", true}, {"От лучшего", true}}) +
         QStringLiteral("<tbody>\n");
    auto row = [&](const ShiftStandFigures& f, const QString& name, bool total) {
        const auto it = working.find(f.stand);
        const double seconds = it == working.end() ? 0.0 : it->second;
        // Under a minute of work gives no pace, so the share prints "-"; 60 passed over 7200 s is
        // a pace of 30 per hour.
        const double pace = seconds >= 60 ? double(f.passed) * 3600.0 / seconds : NAN;
        // For the plant, best is atBest per hour of all stands' work; the max with 1 s avoids
        // dividing by zero.
        const double best = total ? atBest * 3600.0 / std::max(seconds, 1.0) : double(f.bestHour);
        QString share = QStringLiteral("-");
        // A pace of 30 against a best of 40 prints 75 %; with no best, the share stays "-".
        if (std::isfinite(pace) && best > 0)
            share = reportNumberText(100.0 * pace / best, 0) + QStringLiteral(" %");
        return (total ? QStringLiteral("<tr class=\"total\">") : QStringLiteral("<tr>")) + cell(name) +
               count(f.passed) + cell(reportHoursText(seconds), true) + cell(reportNumberText(pace), true) +
               (total ? cell(QString()) : count(f.bestHour)) + cell(share, true) + QStringLiteral("</tr>\n");
    };
    for (const ShiftStandFigures& f : r.stands)
        t += row(f, standName(f.stand), false);
    t += row(r.plant, QStringLiteral("Все стенды"), true);
    t += QStringLiteral("</tbody></table>\n");
    return section("Работа стендов", t);
}

QString failuresSection(const ShiftReport& r)
{
    const RecordFailures& f = r.failures;
    // No failed runs: the placeholder in place of the table.
    if (f.failed == 0)
        return section("Отказы по функциям", empty("За смену отказов не было."));
    QString t = QStringLiteral("<table class=\"pareto\">\n") +
                head({{"Функция", false}, {"Отказов", true}, {"Доля", true}, {"Накопленная", true}}) +
                QStringLiteral("<tbody>\n");
    // An empty function text gets a label of its own; share and cumulative come from the query as
    // fractions.
    for (const FailureCount& c : f.items)
        t += QStringLiteral("<tr>") + cell(c.text.isEmpty() ? QStringLiteral("(без названия)") : htmlText(c.text)) +
             count(c.count) + cell(shareText(c.share), true) + cell(shareText(c.cumulative), true) +
             QStringLiteral("</tr>\n");
    // Failures with no function marked, as a share of all failed runs; they have no cumulative
    // share.
    if (f.withoutFunction > 0)
        t += QStringLiteral("<tr class=\"muted\">") + cell(QStringLiteral("без отмеченной функции")) +
             count(f.withoutFunction) + cell(percent(f.withoutFunction, f.failed), true) + cell(QString()) +
             QStringLiteral("</tr>\n");
    t += QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("Не прошли тест")) + count(f.failed) +
         cell(QString()) + cell(QString()) + QStringLiteral("</tr>\n</tbody></table>\n");
    t += QStringLiteral("<p class=\"muted\">Доли — от не прошедших тест; у одной платы может быть несколько "
                        "функций, поэтому их сумма может быть больше 100 %.</p>\n");
    return section("Отказы по функциям", t);
}

QString stagesSection(const ShiftReport& r)
{
    if (r.stages.empty())
        return section("Время этапов", empty("За смену нет прошедших тест плат."));
    QString t = QStringLiteral("<table class=\"stages\">\n") +
                head({{"Этап", false}, {"Плат", true}, {"Медиана смены", true}, {"Медиана 30 дн.", true},
                      {"Разница", true}}) +
                QStringLiteral("<tbody>\n");
    long long shiftSum = 0, usualSum = 0;
    bool everyUsual = true;
    // A stage is flagged as bad when it runs 20 % or more over its baseline: 1200 ms against 1000
    // ms prints +20 % in the bad style; a baseline of 0 prints "-".
    auto difference = [](long long now, long long usual) {
        if (usual <= 0)
            return cell(QStringLiteral("-"), true);
        const double d = 100.0 * double(now - usual) / double(usual);
        // A fifth slower is worth a look before the next shift starts.
        const QString text = (d > 0 ? QStringLiteral("+") : QString()) + reportNumberText(d, 0) + QStringLiteral(" %");
        return d >= 20 ? QStringLiteral("<td class=\"n bad\">") + text + QStringLiteral("</td>") : cell(text, true);
    };
    for (const ShiftStageTime& s : r.stages) {
        shiftSum += s.medianMs;
        usualSum += s.baselineMedianMs;
        // The totals are compared only if every stage had baseline runs; one stage without them
        // makes the baseline sum "-".
        everyUsual = everyUsual && s.baselineRuns > 0;
        t += QStringLiteral("<tr>") + cell(QStringLiteral("Этап %1").arg(s.stage)) + count(s.runs) +
             cell(secondsText(s.medianMs), true) +
             cell(s.baselineRuns > 0 ? secondsText(s.baselineMedianMs) : QStringLiteral("-"), true) +
             difference(s.medianMs, s.baselineRuns > 0 ? s.baselineMedianMs : 0) + QStringLiteral("</tr>\n");
    }
    t += QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("Сумма медиан")) + cell(QString()) +
         cell(secondsText(shiftSum), true) + cell(everyUsual ? secondsText(usualSum) : QStringLiteral("-"), true) +
         difference(shiftSum, everyUsual ? usualSum : 0) + QStringLiteral("</tr>\n</tbody></table>\n");
    t += QStringLiteral("<p class=\"muted\">По прошедшим тест платам; 30 дн. — до конца смены.</p>\n");
    return section("Время этапов", t);
}

QString actionWord(const ServiceLogEntry& e)
{
    // Any value not listed falls through to "?".
    switch (e.action) {
    case ServiceAction::SignIn: return QStringLiteral("вход в сервис");
    case ServiceAction::FirmwareUpload: return QStringLiteral("загрузка прошивки");
    case ServiceAction::FirmwareCompare: return QStringLiteral("сравнение прошивки");
    case ServiceAction::StandNumber: return QStringLiteral("номер стенда");
    case ServiceAction::BoardVersion: return QStringLiteral("версия платы");
    case ServiceAction::SerialRange: return QStringLiteral("диапазон серийных номеров");
    case ServiceAction::SerialWrite: return QStringLiteral("запись серийного номера");
    case ServiceAction::PortChange: return QStringLiteral("смена порта");
    case ServiceAction::SignOut: return QStringLiteral("выход из сервиса");
    }
    return QStringLiteral("?");
}

QString resultWord(const QString& result)
{
    // Results not in the table are shown as written.
    static const std::map<QString, QString> words{
        {QStringLiteral("ok"), QStringLiteral("выполнено")},
        {QStringLiteral("match"), QStringLiteral("совпадает")},
        {QStringLiteral("written"), QStringLiteral("записано")},
        {QStringLiteral("accepted"), QStringLiteral("вход выполнен")},
        {QStringLiteral("refused"), QStringLiteral("отказ")},
        {QStringLiteral("open"), QStringLiteral("порт открыт")},
        {QStringLiteral("not_open"), QStringLiteral("порт не открыт")},
        {QStringLiteral("taken"), QStringLiteral("принят стендом")},
        {QStringLiteral("not_taken"), QStringLiteral("не принят стендом")},
        {QStringLiteral("eprom_write_failed"), QStringLiteral("ошибка записи EEPROM")},
        {QStringLiteral("flash_write_failed"), QStringLiteral("ошибка записи FLASH")},
        {QStringLiteral("eprom_read_failed"), QStringLiteral("ошибка чтения EEPROM")},
        {QStringLiteral("flash_read_failed"), QStringLiteral("ошибка чтения FLASH")},
        {QStringLiteral("fuses_differ"), QStringLiteral("фьюзы отличаются")},
        {QStringLiteral("length_differs"), QStringLiteral("длина отличается")},
        {QStringLiteral("flash_differs"), QStringLiteral("FLASH отличается")},
        {QStringLiteral("write_failed"), QStringLiteral("ошибка записи")},
        {QStringLiteral("restart_failed"), QStringLiteral("стенд не перезапустился")},
        {QStringLiteral("no_report"), QStringLiteral("стенд не ответил")},
    };
    const auto it = words.find(result);
    return it == words.end() ? result : it->second;
}

bool goodResult(const QString& result)
{
    // Anything outside this set, unknown results included, gets the bad style.
    static const std::set<QString> good{QStringLiteral("ok"), QStringLiteral("match"), QStringLiteral("written"),
                                        QStringLiteral("accepted"), QStringLiteral("open"), QStringLiteral("taken")};
    return good.count(result) > 0;
}

QString serviceSection(const ShiftReport& r)
{
    if (r.service.empty())
        return section("Сервисные действия", empty("За смену сервисных действий не было."));
    QString t = QStringLiteral("<table class=\"service\">\n") +
                head({{"Время", false}, {"Стенд", false}, {"Кто", false}, {"Действие", false}, {"Результат", false}}) +
                QStringLiteral("<tbody>\n");
    for (const RecordServiceAction& a : r.service) {
        // A line that is not a service action has no time and no fields: the first 200 characters
        // of its text fill the last three columns.
        if (!a.readable) {
            t += QStringLiteral("<tr class=\"refused\">") + cell(QStringLiteral("-")) + cell(standName(a.stand)) +
                 QStringLiteral("<td colspan=\"3\" class=\"mono\">") + htmlText(a.line.left(200)) +
                 QStringLiteral("</td></tr>\n");
            continue;
        }
        const ServiceLogEntry& e = a.entry;
        // The signed-in person first; without one the OS user, marked "(код)"; with neither, "-".
        const QString who = !e.person.isEmpty() ? e.person
                            : e.osUser.isEmpty() ? QStringLiteral("-")
                                                 : e.osUser + QStringLiteral(" (код)");
        const bool good = goodResult(e.result);
        t += QStringLiteral("<tr>") + cell(htmlText(reportTimeText(e.time))) + cell(standName(a.stand)) +
             cell(htmlText(who)) + cell(htmlText(actionWord(e))) +
             (good ? cell(htmlText(resultWord(e.result)))
                   : QStringLiteral("<td class=\"bad\">") + htmlText(resultWord(e.result)) + QStringLiteral("</td>")) +
             QStringLiteral("</tr>\n");
    }
    // The count covers every row, unreadable lines included.
    t += QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("Всего")) +
         QStringLiteral("<td colspan=\"4\">") + reportCountText(qsizetype(r.service.size())) +
         QStringLiteral("</td></tr>\n</tbody></table>\n");
    return section("Сервисные действия", t);
}

QString firmwareSection(const ShiftReport& r)
{
    if (r.firmware.empty())
        return section("Прошивки", empty("Ни один стенд не сообщил о загруженной прошивке."));
    QString t = QStringLiteral("<table class=\"firmware\">\n") +
                head({{"Стенд", false}, {"Файл", false}, {"Образ", false}, {"Загружена", false}, {"Кем", false}}) +
                QStringLiteral("<tbody>\n");
    // Counts the distinct non-empty image hashes for the total row.
    std::set<QString> images;
    for (const ShiftFirmware& f : r.firmware) {
        if (!f.imageSha256.isEmpty())
            images.insert(f.imageSha256);
        t += QStringLiteral("<tr>") + cell(standName(f.stand)) +
             cell(f.file.isEmpty() ? QStringLiteral("-") : htmlText(f.file)) +
             QStringLiteral("<td class=\"mono%1\">").arg(f.differs ? QStringLiteral(" flag") : QString()) +
             (f.imageSha256.isEmpty() ? QStringLiteral("-") : htmlText(f.imageSha256.left(12))) +
             (f.differs ? QStringLiteral(" (не как у большинства)") : QString()) + QStringLiteral("</td>") +
             cell(f.uploaded.isValid() ? htmlText(reportTimeText(f.uploaded)) : QStringLiteral("-")) +
             cell(f.uploadedBy.isEmpty() ? QStringLiteral("-") : htmlText(f.uploadedBy)) + QStringLiteral("</tr>\n");
    }
    t += QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("Стендов: %1").arg(r.firmware.size())) +
         QStringLiteral("<td colspan=\"4\">Разных образов: %1</td></tr>\n</tbody></table>\n").arg(images.size());
    return section("Прошивки", t);
}

}  // namespace

QString shiftReportSubtitle(const ShiftChoice& shift)
{
    // Unset ends read as 0.
    const JournalTime from = shift.period.from.value_or(0), to = shift.period.to.value_or(0);
    const QString start = journalTimeText(from, TimeText::Minutes);
    const QString end = journalTimeText(to, TimeText::Minutes);
    // Compares the first ten characters, the date part of the text: a day shift shows its end as
    // HH:mm only, while a night shift into the next day keeps its end's date.
    const bool sameDay = start.left(10) == end.left(10);
    return QStringLiteral("Смена %1, %2 – %3").arg(shift.number).arg(start, sameDay ? end.right(5) : end);
}

QString shiftReportHtml(const ShiftReport& report, const ReportFrame& given)
{
    // Works on a copy, so the caller's frame keeps its own title and subtitle.
    ReportFrame frame = given;
    frame.title = QStringLiteral("Отчёт за смену");
    frame.subtitle = shiftReportSubtitle(report.shift);
    // The sections appear in this order: output, stand work, failures, stage times, service
    // actions, firmware.
    QString body = figuresSection(report);
    body += availabilitySection(report);
    body += failuresSection(report);
    body += stagesSection(report);
    body += serviceSection(report);
    body += firmwareSection(report);
    return reportPage(frame, body);
}
