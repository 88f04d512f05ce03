/*
 * Turns the results of stand operations into fixed Russian messages shared by the window and the
 * command line. These cover firmware upload and compare, file loading, the stand number, serial
 * range, board version and info, failed test runs, service access and the service config. Some
 * functions return plain text; others return a Notice whose empty text means nothing is shown.
 * error() builds every stop-icon notice. The functions hold no state and can be called in any
 * order.
 */
#include "words/ServiceWords.h"

#include "core/stand/SerialNumber.h"

namespace words {

Notice error(const QString& text) { return {QStringLiteral("Ошибка"), text, Notice::Icon::Stop}; }

QString firmwareText(UploadResult result)
{
    switch (result) {
    case UploadResult::Ok:
        return QStringLiteral("Успешно записано...");
    case UploadResult::EpromWriteFailed:
        return QStringLiteral("Не удалось записать в EPROM...");
    case UploadResult::FlashWriteFailed:
        return QStringLiteral("Ошибка записи во FLASH...");
    }
    // Reached only for a value outside the listed enumerators, which gives an empty string.
    return {};
}

QString firmwareText(CompareResult result)
{
    switch (result) {
    case CompareResult::Match:
        return QStringLiteral("Файл совпал с прошивкой...");
    case CompareResult::EpromReadFailed:
        return QStringLiteral("Не удаётся прочитать EPROM стенда...");
    case CompareResult::FusesDiffer:
        return QStringLiteral("Несовпадение в области FUSES...");
    case CompareResult::LengthDiffers:
        return QStringLiteral("Несовпадение длины прошивки...");
    case CompareResult::FlashReadFailed:
        return QStringLiteral("Не удалось прочитать прошивку...");
    case CompareResult::FlashDiffers:
        return QStringLiteral("Несовпадение прошивки...");
    }
    return {};
}

QString loadText(LoadVerdict verdict)
{
    switch (verdict) {
    case LoadVerdict::Unreadable:
        return QStringLiteral("Не могу прочитать файл...");
    case LoadVerdict::TooLong:
        return QStringLiteral("Слишком длинный файл...");
    case LoadVerdict::Ok:
        // Ok leaves the switch and falls through to the empty string.
        break;
    }
    return {};
}

QString standNumberText(StandNumberResult result)
{
    switch (result) {
    case StandNumberResult::Written:
        return QStringLiteral("Номера стенда записан...");
    case StandNumberResult::WriteFailed:
        return QStringLiteral("Ошибка записи номера стенда...");
    case StandNumberResult::RestartFailed:
        return QStringLiteral("Ошибка перезапуска стенда...");
    }
    return {};
}

Notice serialRangeRead(const SerialRangeRead& read)
{
    // A successful read gives an empty Notice, for which isEmpty() is true.
    if (read.read)
        return {};
    return error(QStringLiteral("Не удалось прочитать из тестирующего устройства..."));
}

Notice boardVersionRead(const BoardVersionRead& read)
{
    if (read.read)
        return {};
    return error(QStringLiteral("Не удаётся прочитать EPROM стенда..."));
}

Notice boardVersionWritten(BoardVersionWrite result)
{
    // Any result other than Written is reported as an error.
    if (result != BoardVersionWrite::Written)
        return error(QStringLiteral("Не удалось записать в EPROM..."));
    return {QStringLiteral("Успешно"), QStringLiteral("Версия платы счётчика газа записана..."), Notice::Icon::None};
}

QString boardInfoText(const BoardInfoRead& info)
{
    if (!info.hasRecord)
        return QStringLiteral("Прочитано...Нет данных...");
    // The serial part comes from formatSerialNumber with the year and number; the stand number is
    // written in decimal.
    return QStringLiteral("Номер: ") + formatSerialNumber(info.year, info.number) +
           QStringLiteral(" задан на стенде номер ") + QString::number(info.standNumber);
}

Notice boardInfo(const BoardInfoRead& info)
{
    switch (info.status) {
    case BoardInfoResult::NoAnswer:
        // No answer gives an empty Notice, so nothing is shown.
        return {};
    case BoardInfoResult::NotReady:
        return {QStringLiteral("Внимание"), QStringLiteral("Переведите стенд в выбор режима и повторите..."),
                Notice::Icon::None};
    case BoardInfoResult::Ok:
        break;
    }
    return {QStringLiteral("Информация"), boardInfoText(info), Notice::Icon::None};
}

QString testRunNotPassedText(const TestRun& run)
{
    if (run.outcome != TestOutcome::NotPassed)
        return {};
    // When lastStageText holds only spaces, trimming leaves it empty and no quoted stage text is
    // appended.
    QString text = QStringLiteral("%1: тест не пройден, этап %2").arg(run.serial).arg(run.lastStage);
    const QString stage = run.lastStageText.trimmed();
    if (!stage.isEmpty())
        text += QStringLiteral(" «%1»").arg(stage);
    return text;
}

QString accessRefusedText(AccessVerdict verdict, AccessMethod method, const QString& group)
{
    switch (verdict) {
    case AccessVerdict::Granted:
        return {};
    case AccessVerdict::WrongCode:
    case AccessVerdict::WrongPassword:
    case AccessVerdict::UnknownName:
        // These three verdicts share one message for each method; any method other than Code or
        // Pam gets the name-or-code message.
        if (method == AccessMethod::Code)
            return QStringLiteral("Неверный код доступа.");
        if (method == AccessMethod::Pam)
            return QStringLiteral("Неверное имя или пароль.");
        return QStringLiteral("Неверное имя или код.");
    case AccessVerdict::NotInGroup:
        return QStringLiteral("Нет права на сервис: пользователь не входит в группу «%1».").arg(group);
    case AccessVerdict::ConfigError:
        return QStringLiteral("Вход в сервис закрыт: список пользователей не читается или повреждён.");
    case AccessVerdict::ServiceError:
        // ServiceError, and any value outside the listed ones, gets the PAM message.
        break;
    }
    return QStringLiteral("Вход в сервис закрыт: проверка пароля (PAM) не работает.");
}

QString serialRangeChangedText(const SerialRange& own, const std::optional<ServiceLogEntry>& change)
{
    QString text = QStringLiteral("Внимание: диапазон изменён не этой программой после её запуска (было %1..%2, "
                                  "выделено %3).")
                       .arg(formatSerialNumber(own.startYear, own.startNumber),
                            formatSerialNumber(own.lastYear, own.lastNumber))
                       .arg(own.count);
    if (!change)
        return text;
    const QString where = QStringLiteral("%1@%2").arg(change->osUser, change->host);
    // Without a person's name only user@host is shown; with one, user@host follows the name in
    // parentheses.
    const QString who = change->person.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(change->person, where);
    // The time is shown as day.month.year hours:minutes.
    return text + QStringLiteral(" Изменил: %1, %2.").arg(who, change->time.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
}

QString serviceConfigText(const ServiceConfigRead& read)
{
    const QString path = QString::fromStdString(read.path);
    const QString detail = QString::fromStdString(read.detail);
    if (read.problem == ConfigProblem::Unreadable)
        return QStringLiteral("Вход в сервис закрыт: файл %1 не читается (%2).").arg(path, detail);
    // A positive line number is included in the message; zero or below leaves it out.
    if (read.line > 0)
        return QStringLiteral("Вход в сервис закрыт: ошибка в файле %1, строка %2: %3.")
            .arg(path)
            .arg(read.line)
            .arg(detail);
    return QStringLiteral("Вход в сервис закрыт: ошибка в файле %1: %2.").arg(path, detail);
}

}  // namespace words
