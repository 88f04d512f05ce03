/*
 * Sends one serial number to the stand and then, on later polls, collects the stand's verdict on
 * it. startWrite sets serialWriteState to 1 and stamps the start tick, and checkSerialWrite uses
 * these to wait for a report or to time out.
 */
#include "core/stand/SerialWrite.h"

#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/store/Decimal.h"

uint16_t serialWireNumber(int32_t number)
{
    const auto low = static_cast<uint8_t>(number & 0xFF);
    // 1000 (03E8h) goes as low byte E8h and high byte 03h.
    const auto high = static_cast<uint8_t>((number / 256) & 0xFF);
    return static_cast<uint16_t>(low | (high << 8));
}

SerialWriter::Start SerialWriter::startWrite(StandLink& link, const QString& yearText, const QString& numberText)
{
    Start start{SerialLamp::Unlit, std::nullopt, std::nullopt};
    if (!link.channel().isOpen())
        return start;
    const int32_t year = leadingInt(yearText.toStdString());
    const int32_t number = leadingInt(numberText.toStdString());
    start.yearText = QString::number(year);
    start.numberText = QString::number(number);
    // On a refused write the lamp stays Unlit, but the values as read still come back for the
    // fields.
    if (!link.writeSerialNumber(serialWireNumber(number), static_cast<uint8_t>(year & 0xFF)))
        return start;
    serialWriteState = 1;
    serialWriteStart = clock_();
    start.lamp = SerialLamp::Waiting;
    return start;
}

std::optional<SerialLamp> SerialWriter::checkSerialWrite(StandLink& link)
{
    if (!link.channel().isOpen()) {
        serialWriteState = 0;
        return std::nullopt;
    }
    // The difference is taken as uint32_t, so a tick count that has wrapped still gives the
    // elapsed time.
    if (static_cast<uint32_t>(clock_() - serialWriteStart) > kSerialWriteTimeoutMs) {
        serialWriteState = 0;
        return SerialLamp::NoReport;
    }
    uint8_t code = 0;
    if (!link.querySerialWriteResult(code))
        return std::nullopt;
    // Any code is kept as the state. Codes other than 2 and 3 change no lamp, and only 1 keeps
    // awaited() true for the next poll.
    serialWriteState = code;
    if (code == 2)
        return SerialLamp::Written;
    if (code == 3)
        return SerialLamp::Refused;
    return std::nullopt;
}
