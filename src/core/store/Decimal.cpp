/*
 * Parses a leading signed decimal. Unsigned arithmetic makes overflow wrap modulo 2^32 without
 * signed overflow.
 */
#include "core/store/Decimal.h"

int32_t leadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    // An unsigned negation: "-5" gives 2^32-5, which converts back to -5.
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
