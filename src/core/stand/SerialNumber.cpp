/*
 * Formats a board's year and number as one dash-joined serial text.
 */
#include "core/stand/SerialNumber.h"

QString formatSerialNumber(uint8_t year, uint16_t number)
{
    return QString::asprintf("%02u-%05u", static_cast<unsigned>(year), static_cast<unsigned>(number));
}
