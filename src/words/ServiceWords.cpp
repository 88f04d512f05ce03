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
    if (result != BoardVersionWrite::Written)
        return error(QStringLiteral("Не удалось записать в EPROM..."));
    return {QStringLiteral("Успешно"), QStringLiteral("Версия платы счётчика газа записана..."), Notice::Icon::None};
}

QString boardInfoText(const BoardInfoRead& info)
{
    if (!info.hasRecord)
        return QStringLiteral("Прочитано...Нет данных...");
    return QStringLiteral("Номер: ") + formatSerialNumber(info.year, info.number) +
           QStringLiteral(" задан на стенде номер ") + QString::number(info.standNumber);
}

Notice boardInfo(const BoardInfoRead& info)
{
    switch (info.status) {
    case BoardInfoResult::NoAnswer:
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
    QString text = QStringLiteral("%1: тест не пройден, этап %2").arg(run.serial).arg(run.lastStage);
    const QString stage = run.lastStageText.trimmed();
    if (!stage.isEmpty())
        text += QStringLiteral(" «%1»").arg(stage);
    return text;
}

}  // namespace words
