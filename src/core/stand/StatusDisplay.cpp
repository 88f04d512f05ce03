/*
 * Turns the raw status and identity the stand reports into what the display shows: texts for the
 * state and stage codes, fourteen lamp states from two check bytes, the current reading with its
 * unit, whether the serial write is allowed, and journal entries from the event bits. Each
 * function depends only on its arguments. An unknown code yields nothing, leaving the fallback
 * text to the caller.
 */
#include "core/stand/StatusDisplay.h"

std::optional<QString> standStateText(uint8_t state)
{
    switch (state) {
    case 0: return QStringLiteral("Программирование");
    case 1: return QStringLiteral("Слишком большой ток в режиме программирования");
    case 2: return QStringLiteral("Микроконтроллер PIC не найден...");
    case 3: return QStringLiteral("Закончились серийные номера...");
    case 4: return QStringLiteral("Не найдена прошивка...");
    case 5: return QStringLiteral("Ошибка записи во FLASH...");
    case 6: return QStringLiteral("Ошибка записи конфигурации...");
    case 99: return QStringLiteral("Программирование успешно завершено...");
    case 100: return QStringLiteral("Режим тестирования");
    case 200: return QStringLiteral("Режим контроля тока - подано питание");
    case 201: return QStringLiteral("Режим контроля тока - превышен ток - снято питание");
    case 255: return QStringLiteral("Нет действий");
    // Any code not listed, including the gaps between the listed ones, gives no text.
    default: return std::nullopt;
    }
}

std::optional<QString> stageText(uint8_t stage)
{
    // Stages 1, 7 and 18 start with a Latin C, as the stand's texts always have.
    static const char* const texts[] = {
        "Ожидание подключения счётчика...",
        "C\u0447ётчик подключился...",
        "Запрошен байт 0 адреса...",
        "Запрошен байт 1 адреса...",
        "Запрошен байт 2 адреса...",
        "Запрошена КС адреса...",
        "Запрошен байт результата теста...",
        "C\u0447ётчик подключён...",
        "Выполняется открывание клапана...",
        "Контроль тока открывания клапана...",
        "Выполняется закрывание клапана...",
        "Контроль тока закрывания клапана...",
        "Выполняется отключение клапана...",
        "Контроль тока отключения клапана...",
        "Выполняется тест GSM модема...",
        "Выполняется отключение GSM модема...",
        "Выполняется контроль напряжения...",
        "Выполняется контроль скорости разряда ионистора...",
        "C\u0447ётчик переводится в режим низкого потребления...",
        "Тест индикатора...Режим низкого потребления...",
    };
    // The stage is the array index, so only stages 0 to 19 have text.
    if (stage >= std::size(texts))
        return std::nullopt;
    return QString::fromUtf8(texts[stage]);
}

const std::array<LampSpec, 14>& lampLayout()
{
    // Each entry is the lamp's number, caption, which check byte (1 or 2) it reads, and the bit
    // mask within that byte. The entries are in display order, not number order.
    static const std::array<LampSpec, 14> layout{{
        {1, QStringLiteral("Датчик температуры"), 1, 0x01},
        {2, QStringLiteral("Магнитный датчик импульсов"), 1, 0x02},
        {3, QStringLiteral("Геркон переключения режима"), 1, 0x04},
        {4, QStringLiteral("Измерение напряжения батареи"), 1, 0x40},
        {9, QString::fromUtf8("C\u0442абилизатор напряжения +3.6"), 2, 0x01},
        {10, QStringLiteral("Кнопка"), 2, 0x02},
        {11, QStringLiteral("Тамперный контакт"), 2, 0x04},
        {5, QStringLiteral("Приемопередатчик радио"), 1, 0x08},
        {6, QStringLiteral("Измерение уровня радиосигнала"), 1, 0x08},
        {7, QStringLiteral("Приём радиопакетов"), 1, 0x10},
        {8, QStringLiteral("Передача радиопакетов"), 1, 0x80},
        {12, QStringLiteral("GSM модем"), 2, 0x08},
        {13, QStringLiteral("Ионистор"), 2, 0x10},
        {14, QStringLiteral("Клапан"), 2, 0x20},
    }};
    return layout;
}

std::array<LampState, 14> lampStates(const StandStatus& status)
{
    std::array<LampState, 14> states;
    for (const LampSpec& lamp : lampLayout()) {
        // The lamp's number (1–14) picks its slot, so the result is ordered by number whatever the
        // layout order.
        LampState& state = states[static_cast<size_t>(lamp.shape - 1)];
        // Stage 0 shows every lamp unlit, whatever the check bytes hold.
        if (status.stage == 0) {
            state = LampState::Unlit;
            continue;
        }
        uint8_t bits = lamp.checksByte == 1 ? status.checks1 : status.checks2;
        // A set bit passes and a clear bit fails. Example: stage 3 with checks1 = 0x05 gives lamps
        // 1 and 3 passed and lamp 2 failed.
        state = (bits & lamp.mask) ? LampState::Passed : LampState::Failed;
    }
    return states;
}

CurrentView currentDisplay(const StandStatus& status)
{
    // The unit texts are Latin on purpose: only the design-time caption is Cyrillic.
    if (status.currentMilliamps != 0)
        return {QString::number(status.currentMilliamps), QStringLiteral("[mA]"), CurrentRange::Milliamps};
    return {QString::number(status.currentMicroamps), QStringLiteral("[mkA]"), CurrentRange::Microamps};
}

bool writeSerialEnabled(bool firmwareCommandRunning, const StandStatus& last, const StandInfo& info)
{
    // Firmware versions 0 and 1 keep the write disabled, as do any state other than idle and any
    // running firmware command.
    return !firmwareCommandRunning && last.state == kStateIdle && info.firmwareVersion > 1;
}

std::vector<EventEntry> eventEntries(const StandStatus& status)
{
    std::vector<EventEntry> entries;
    const QString ok = QStringLiteral("OK");
    // Bit 0x04 only picks the caption of the 0x01 entry. Example: events 0x05 give one
    // "Программирование"/OK entry; 0x01 alone gives "Повтор програм.".
    if (status.events & 0x01)
        entries.push_back({(status.events & 0x04) ? QStringLiteral("Программирование") : QStringLiteral("Повтор програм."), ok});
    // The error entry quotes the state code. Example: events 0x02 with state 5 give "Ошибка 5".
    if (status.events & 0x02)
        entries.push_back({QStringLiteral("Программирование"), QStringLiteral("Ошибка ") + QString::number(status.state)});
    if (status.events & 0x08)
        entries.push_back({QStringLiteral("Тестирование"), ok});
    // Zero to three entries, always in the order of bits 0x01, 0x02, 0x08.
    return entries;
}
