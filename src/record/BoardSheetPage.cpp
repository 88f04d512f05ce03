// The board's sheet as a page: the words are chosen here, everything the
// record gave goes through htmlText.
#include "record/BoardSheet.h"

#include <QStringList>

namespace {

// The text goes through htmlText, but cls is inserted as is, so only literal class names are
// passed in.
QString cell(const QString& text, const char* cls = nullptr)
{
    if (cls)
        return QStringLiteral("<td class=\"%1\">").arg(QLatin1String(cls)) + htmlText(text) + QStringLiteral("</td>");
    return QStringLiteral("<td>") + htmlText(text) + QStringLiteral("</td>");
}

// Header names are escaped the same way as cells.
QString headRow(const QStringList& names)
{
    QString out = QStringLiteral("<thead><tr>");
    for (const QString& n : names)
        out += QStringLiteral("<th>") + htmlText(n) + QStringLiteral("</th>");
    return out + QStringLiteral("</tr></thead>\n");
}

// A paragraph shown in place of an empty section's table.
QString emptyNote(const QString& text)
{
    return QStringLiteral("<p class=\"empty\">") + htmlText(text) + QStringLiteral("</p>\n");
}

// Raw HTML, appended unescaped wherever a row or label is marked as refused.
const QString kRefusedFlag = QStringLiteral("<span class=\"flag\">отклонена</span>");

// Gives an empty string for a value outside the three cases.
QString outcomeText(TestOutcome outcome)
{
    switch (outcome) {
    case TestOutcome::Passed: return QStringLiteral("пройдена");
    case TestOutcome::NotPassed: return QStringLiteral("не пройдена");
    case TestOutcome::Interrupted: return QStringLiteral("прервана");
    }
    return QString();
}

QString outcomeCell(TestOutcome outcome)
{
    // Passed is shown as ok, NotPassed as bad, and Interrupted or any other value as muted.
    const char* cls = outcome == TestOutcome::Passed ? "ok" : outcome == TestOutcome::NotPassed ? "bad" : "muted";
    return QStringLiteral("<td class=\"%1\">").arg(QLatin1String(cls)) + htmlText(outcomeText(outcome)) +
           QStringLiteral("</td>");
}

QString verdictHtml(const std::optional<TestOutcome>& verdict)
{
    // The result is HTML inserted unescaped into the summary's value cell. No verdict means no
    // readable run with a stand was found.
    if (!verdict)
        return QStringLiteral("<span class=\"muted\">не проверялась</span>");
    switch (*verdict) {
    case TestOutcome::Passed: return QStringLiteral("<span class=\"ok\">годна: последняя проверка пройдена</span>");
    case TestOutcome::NotPassed: return QStringLiteral("<span class=\"bad\">не годна: последняя проверка не пройдена</span>");
    case TestOutcome::Interrupted: return QStringLiteral("<span class=\"muted\">нет заключения: последняя проверка прервана</span>");
    }
    return QString();
}

QString secondsText(qint64 ms)
{
    // Negative milliseconds print as '-'. For example, 1500 gives reportNumberText of 1.5 followed
    // by the seconds unit.
    return ms < 0 ? QStringLiteral("-") : reportNumberText(double(ms) / 1000.0) + QStringLiteral(" с");
}

// A hash as people compare them by eye: its start, the whole in the title.
QString hashHtml(const QString& hash)
{
    // An empty hash shows a muted dash. A longer one shows its first 12 characters and an
    // ellipsis, with the whole hash in the title attribute so the browser shows it on hover.
    if (hash.isEmpty())
        return QStringLiteral("<td class=\"muted\">-</td>");
    return QStringLiteral("<td><span class=\"mono\" title=\"") + htmlText(hash) + QStringLiteral("\">") +
           htmlText(hash.left(12)) + (hash.size() > 12 ? QStringLiteral("…") : QString()) +
           QStringLiteral("</span></td>");
}

QString summary(const BoardSheet& s)
{
    QString out = QStringLiteral("<h2>Сводка</h2>\n<table>\n<tbody>\n");
    // valueHtml goes in unescaped, so every caller escapes what it passes; the name is escaped
    // here.
    auto row = [&](const QString& name, const QString& valueHtml) {
        out += QStringLiteral("<tr><th>") + htmlText(name) + QStringLiteral("</th><td>") + valueHtml +
               QStringLiteral("</td></tr>\n");
    };
    row(QStringLiteral("Серийный номер"), QStringLiteral("<span class=\"mono\">") + htmlText(s.serial) +
                                              QStringLiteral("</span>"));
    // Invalid bounds, as when only refused lines name the serial, are left for reportTimeText to
    // render.
    row(QStringLiteral("Впервые"), htmlText(reportTimeText(s.firstSeen)));
    row(QStringLiteral("Последний раз"), htmlText(reportTimeText(s.lastSeen)));
    // A dash when no stand handled the board; the joined names are escaped as one text.
    row(QStringLiteral("Стенды"), s.stands.isEmpty() ? QStringLiteral("-") : htmlText(s.stands.join(QStringLiteral(", "))));
    row(QStringLiteral("Строк журнала"), htmlText(reportCountText(static_cast<long long>(s.lines.size()))));
    row(QStringLiteral("Проверок"), htmlText(reportCountText(static_cast<long long>(s.runs.size()))));
    row(QStringLiteral("Заключение"), verdictHtml(s.verdict));
    return out + QStringLiteral("</tbody>\n</table>\n");
}

QString journal(const BoardSheet& s)
{
    QString out = QStringLiteral("<h2>Журнал</h2>\n");
    if (s.lines.empty())
        return out + emptyNote(QStringLiteral("Строк журнала нет"));
    out += QStringLiteral("<table>\n") +
           headRow({QStringLiteral("Дата"), QStringLiteral("Время"), QStringLiteral("Действие"),
                    QStringLiteral("Ток, мкА"), QStringLiteral("Результат"), QStringLiteral("Стенд")}) +
           QStringLiteral("<tbody>\n");
    for (const RecordRow& r : s.lines) {
        // A refused row spans the first five columns with its refusal and raw line. The stand
        // stays in the sixth cell, so the row still matches the six headers.
        if (r.refused) {
            // The line as the stand wrote it, since its columns could not be read.
            out += QStringLiteral("<tr class=\"refused\"><td colspan=\"5\">") + kRefusedFlag + u' ' +
                   htmlText(r.refusal) + QStringLiteral("<br><span class=\"mono\">") + htmlText(r.raw) +
                   QStringLiteral("</span></td>") + cell(r.stand) + QStringLiteral("</tr>\n");
            continue;
        }
        // Date, time and current get class n and are shown as the journal text holds them,
        // unparsed.
        out += QStringLiteral("<tr>") + cell(r.date, "n") + cell(r.time, "n") + cell(r.action) + cell(r.current, "n") +
               cell(r.result) + cell(r.stand) + QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</tbody>\n</table>\n");
}

QString runs(const BoardSheet& s)
{
    QString out = QStringLiteral("<h2>Проверки</h2>\n");
    if (s.runs.empty())
        return out + emptyNote(QStringLiteral("Проверок нет"));
    out += QStringLiteral("<table>\n") +
           headRow({QStringLiteral("Стенд"), QStringLiteral("Начало"), QStringLiteral("Конец"), QStringLiteral("Итог"),
                    QStringLiteral("Последний этап"), QStringLiteral("Не пройдены")}) +
           QStringLiteral("<tbody>\n");
    // Stage tables are gathered separately and added after the runs table, under their own
    // heading, only when some run has stages.
    QString stages;
    for (const RecordTestRun& r : s.runs) {
        // An unreadable run spans five columns with its raw line, flagged as refused or, if not
        // refused, as unreadable.
        if (!r.readable) {
            out += QStringLiteral("<tr class=\"refused\">") + cell(r.stand) + QStringLiteral("<td colspan=\"5\">") +
                   (r.refused ? kRefusedFlag : QStringLiteral("<span class=\"flag\">не читается</span>")) +
                   QStringLiteral("<br><span class=\"mono\">") + htmlText(r.line) + QStringLiteral("</span></td></tr>\n");
            continue;
        }
        const TestRun& run = r.run;
        // A negative lastStage means there is none and shows as '-'. Otherwise the cell shows the
        // stage number, a space and the stage's text.
        const QString lastStage =
            run.lastStage < 0 ? QStringLiteral("-") : QStringLiteral("%1 %2").arg(run.lastStage).arg(run.lastStageText);
        out += QStringLiteral("<tr>") + cell(r.stand) + cell(reportTimeText(run.start), "n") +
               cell(reportTimeText(run.end), "n") + outcomeCell(run.outcome) + cell(lastStage) +
               cell(run.failedFunctions.join(QStringLiteral(", "))) + QStringLiteral("</tr>\n");
        if (run.stages.empty())
            continue;
        // Each run with stages gets a subheading made of its stand and its start time.
        stages += QStringLiteral("<h3>") + htmlText(r.stand) + QStringLiteral(", ") +
                  htmlText(reportTimeText(run.start)) + QStringLiteral("</h3>\n<table>\n") +
                  headRow({QStringLiteral("Этап"), QStringLiteral("С начала"), QStringLiteral("Длительность"),
                           QStringLiteral("Ток")}) +
                  QStringLiteral("<tbody>\n");
        // A stage's offset comes from atMs and its duration from run.stageMs, both through
        // secondsText. The unit follows the current, after a space, only when there is one.
        for (const TestStage& st : run.stages)
            stages += QStringLiteral("<tr>") + cell(QString::number(st.stage), "n") + cell(secondsText(st.atMs), "n") +
                      cell(secondsText(run.stageMs(st.stage)), "n") +
                      cell(st.current + (st.unit.isEmpty() ? QString() : u' ' + st.unit), "n") +
                      QStringLiteral("</tr>\n");
        stages += QStringLiteral("</tbody>\n</table>\n");
    }
    out += QStringLiteral("</tbody>\n</table>\n");
    if (!stages.isEmpty())
        out += QStringLiteral("<h2>Этапы проверок</h2>\n") + stages;
    return out;
}

QString firmware(const BoardSheet& s)
{
    QString out = QStringLiteral("<h2>Прошивка</h2>\n");
    // Empty only when no stand was found, since recordBoardSheet adds one entry per stand.
    if (s.firmware.empty())
        return out + emptyNote(QStringLiteral("Стенды не известны"));
    out += QStringLiteral("<table>\n") +
           headRow({QStringLiteral("Стенд"), QStringLiteral("Плата на стенде"), QStringLiteral("Файл"),
                    QStringLiteral("Хеш файла"), QStringLiteral("Хеш образа"), QStringLiteral("Загружена"),
                    QStringLiteral("Кем")}) +
           QStringLiteral("<tbody>\n");
    for (const BoardFirmware& f : s.firmware) {
        out += QStringLiteral("<tr>") + cell(f.stand) + cell(reportTimeText(f.boardAt), "n");
        // With no known firmware, one cell spans all five firmware columns.
        if (!f.firmware) {
            out += QStringLiteral("<td colspan=\"5\" class=\"empty\">загрузка до этого времени не известна</td></tr>\n");
            continue;
        }
        const StandFirmware& fw = *f.firmware;
        QString uploaded = reportTimeText(fw.uploaded);
        // The live row's upload time is an instant in UTC, unlike the sheet's wall-clock times, so
        // the zone and the source are both written.
        if (f.fromLiveRow)
            uploaded += QStringLiteral(" UTC (по текущей записи стенда)");
        out += cell(fw.fileName) + hashHtml(fw.fileSha256) + hashHtml(fw.imageSha256) + cell(uploaded) +
               cell(fw.uploadedBy) + QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</tbody>\n</table>\n");
}

QString labels(const BoardSheet& s)
{
    QString out = QStringLiteral("<h2>Этикетки</h2>\n");
    if (s.labels.empty())
        return out + emptyNote(QStringLiteral("Этикеток не печаталось"));
    out += QStringLiteral("<table>\n") +
           headRow({QStringLiteral("Стенд"), QStringLiteral("Время стенда"), QStringLiteral("Текст"),
                    QStringLiteral("Печать"), QStringLiteral("Причина")}) +
           QStringLiteral("<tbody>\n");
    for (const BoardLabel& l : s.labels) {
        out += l.refused ? QStringLiteral("<tr class=\"refused\">") : QStringLiteral("<tr>");
        // The stand's own clock is preferred; the instant is shown only when there is none.
        out += cell(l.stand) + cell(reportTimeText(l.atLocal.isValid() ? l.atLocal : l.at), "n") + cell(l.text);
        // ok has three states: unknown, printed and failed, each with its own class.
        if (!l.ok)
            out += QStringLiteral("<td class=\"muted\">не известно</td>");
        else
            out += *l.ok ? QStringLiteral("<td class=\"ok\">напечатана</td>") : QStringLiteral("<td class=\"bad\">ошибка</td>");
        // A refused label carries the flag in its reason cell, ahead of the escaped detail.
        out += QStringLiteral("<td>") + (l.refused ? kRefusedFlag + u' ' : QString()) + htmlText(l.detail) +
               QStringLiteral("</td></tr>\n");
    }
    return out + QStringLiteral("</tbody>\n</table>\n");
}

}  // namespace

QString boardSheetHtml(const BoardSheet& sheet, const ReportFrame& given)
{
    // The given frame is copied so that an empty title or subtitle can be filled with the sheet's
    // own.
    ReportFrame frame = given;
    if (frame.title.isEmpty())
        frame.title = QStringLiteral("Карта прослеживаемости платы");
    if (frame.subtitle.isEmpty())
        frame.subtitle = QStringLiteral("Серийный номер ") + sheet.serial;
    // A serial that was not found gives the frame with one note and no sections.
    if (!sheet.found)
        return reportPage(frame, emptyNote(QStringLiteral("Серийный номер в базе не найден")));
    // The sections come in a fixed order: summary, journal, runs with their stages, firmware,
    // labels.
    return reportPage(frame, summary(sheet) + journal(sheet) + runs(sheet) + firmware(sheet) + labels(sheet));
}
