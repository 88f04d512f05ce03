/*
 * Turns 32-byte blocks read over StandLink into uppercase hex lines of 16 bytes each. dumpEprom
 * walks the whole EPROM once, while FlashView keeps the next FLASH address so that each next()
 * call continues from the last.
 */
#include "core/stand/MemoryView.h"

#include "core/port/StandLink.h"
#include "core/store/Decimal.h"

namespace {

// Each byte is zero-padded to two digits and followed by a space, so a row of 16 bytes ends with a
// trailing space.
QString dumpLine(const QString& label, const uint8_t* bytes16)
{
    QString line = label + QStringLiteral(": ");
    for (int i = 0; i < 16; ++i)
        line += QStringLiteral("%1 ").arg(bytes16[i], 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

}  // namespace

QString epromDumpLine(uint8_t address, const uint8_t* bytes16)
{
    return dumpLine(QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')).toUpper(), bytes16);
}

QString flashDumpLine(uint16_t address, const uint8_t* bytes16)
{
    return dumpLine(QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0')).toUpper(), bytes16);
}

QStringList dumpEprom(StandLink& link)
{
    QStringList lines;
    for (int a = 0; a < 256; a += 32) {
        uint8_t block[32];
        // A failed read ends the dump, so the lines always come in pairs.
        if (!link.readEpromBlock(static_cast<uint8_t>(a), block))
            break;
        lines << epromDumpLine(static_cast<uint8_t>(a), block) << epromDumpLine(static_cast<uint8_t>(a + 16), block + 16);
    }
    return lines;
}

void FlashView::setAddressText(const QString& typed)
{
    const int32_t value = leadingInt(typed.toStdString());
    // Values above FFFFh are kept as typed; next() masks them to 16 bits.
    address = value < 0 ? 0 : value;
}

bool FlashView::next(StandLink& link, QStringList& lines)
{
    const uint16_t asked = static_cast<uint16_t>(address & 0xFFFF);
    uint8_t block[32];
    if (!link.readFlashBlock(asked, block))
        return false;
    lines << flashDumpLine(asked, block) << flashDumpLine(static_cast<uint16_t>(asked + 16), block + 16);
    // Wraps at 10000h: from FFF0h the labels read FFF0 and 0000, and the next block asked for is
    // 0010h.
    address = (asked + 32) & 0xFFFF;
    return true;
}
