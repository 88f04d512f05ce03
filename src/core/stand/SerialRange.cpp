/*
 * Converts the stand's 32-byte serial-range block into a SerialRange, from that into editable
 * texts, and from the edited texts into the EPROM byte writes needed. Each number is stored low
 * byte first, with its year in the byte after it.
 */
#include "core/stand/SerialRange.h"

#include "core/store/Decimal.h"

namespace {

int32_t value(const QString& text) { return leadingInt(text.toStdString()); }

// Writes the three bytes of one number only when the typed year or number differs from what was
// read, in the order low byte, high byte, year.
void addNumber(std::vector<EpromWrite>& writes, uint8_t address, uint8_t typedYear, uint16_t typedNumber,
               uint8_t readYear, uint16_t readNumber)
{
    if (typedYear == readYear && typedNumber == readNumber)
        return;
    writes.emplace_back(address, static_cast<uint8_t>(typedNumber & 0xFF));
    writes.emplace_back(static_cast<uint8_t>(address + 1), static_cast<uint8_t>(typedNumber >> 8));
    writes.emplace_back(static_cast<uint8_t>(address + 2), typedYear);
}

}  // namespace

SerialRange parseSerialRange(const uint8_t block[32])
{
    SerialRange range;
    // Bytes 3, 7 and 11 are skipped: the count takes 0..2, the start number 4..6 and the last
    // number 8..10.
    range.count = block[0] | (block[1] << 8) | (static_cast<uint32_t>(block[2]) << 16);
    range.startNumber = static_cast<uint16_t>(block[4] | (block[5] << 8));
    range.startYear = block[6];
    range.lastNumber = static_cast<uint16_t>(block[8] | (block[9] << 8));
    range.lastYear = block[10];
    return range;
}

SerialRangeTexts serialRangeToTexts(const SerialRange& range)
{
    return {QString::number(range.startYear), QString::number(range.startNumber), QString::number(range.lastYear),
            QString::number(range.lastNumber), QString::number(range.count)};
}

std::vector<EpromWrite> serialRangeWrites(const SerialRange& read, const SerialRangeTexts& edited)
{
    std::vector<EpromWrite> writes;
    addNumber(writes, kSerialStartEpromAddress, static_cast<uint8_t>(value(edited.curYear)), static_cast<uint16_t>(value(edited.curNum)),
              read.startYear, read.startNumber);
    addNumber(writes, kSerialLastEpromAddress, static_cast<uint8_t>(value(edited.lastYear)), static_cast<uint16_t>(value(edited.lastNum)),
              read.lastYear, read.lastNumber);
    // The count goes out low byte first over three bytes: 70000 (011170h) writes 70h, 11h, 01h at
    // 92h, 93h, 94h.
    const uint32_t count = static_cast<uint32_t>(value(edited.count));
    if (count != read.count) {
        writes.emplace_back(kSerialCountEpromAddress, static_cast<uint8_t>(count));
        writes.emplace_back(kSerialCountEpromAddress + 1, static_cast<uint8_t>(count >> 8));
        writes.emplace_back(kSerialCountEpromAddress + 2, static_cast<uint8_t>(count >> 16));
    }
    return writes;
}
