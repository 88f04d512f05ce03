/*
 * Reads the operator's typed stand number and board version down to one byte, writes the stand
 * number followed by a restart, and picks the serial record out of a board information reply.
 */
#include "core/stand/StandConfig.h"

#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/store/Decimal.h"

namespace {

// Keeps the low 8 bits of the leading integer: "300" becomes 44, and "256" becomes 0 and is
// refused.
uint8_t lowByteOf(const QString& typed) { return static_cast<uint8_t>(leadingInt(typed.toStdString()) & 0xFF); }

}  // namespace

QString standNumberInitialText(uint8_t standNumber) { return QString::number(standNumber); }

std::optional<uint8_t> standNumberFromText(const QString& typed)
{
    const uint8_t number = lowByteOf(typed);
    if (number == 0 || number == 255)
        return std::nullopt;
    return number;
}

StandNumberResult writeStandNumber(StandLink& link, uint8_t number)
{
    if (!link.writeEpromByte(kStandNumberEpromAddress, number))
        return StandNumberResult::WriteFailed;
    // The restart runs only after the byte has been written.
    if (!link.restartStand())
        return StandNumberResult::RestartFailed;
    return StandNumberResult::Written;
}

QString boardVersionInitialText(uint8_t version) { return QString::number(version); }

std::optional<uint8_t> boardVersionFromText(const QString& typed)
{
    const uint8_t version = lowByteOf(typed);
    if (version == 0)
        return std::nullopt;
    return version;
}

BoardInfoRead parseBoardInfo(const uint8_t reply[10])
{
    BoardInfoRead info;
    info.status = BoardInfoResult::Ok;
    // The record counts only when these fixed marker bytes match; otherwise the reply stays Ok
    // with no fields filled.
    info.hasRecord = reply[4] == 0x00 && reply[5] == 0x62 && reply[6] == 0x19 && reply[8] == 0x01;
    if (info.hasRecord) {
        info.number = static_cast<uint16_t>(reply[1] | (reply[2] << 8));
        info.year = reply[3];
        info.standNumber = reply[7];
    }
    return info;
}
