/*
 * Converts between UTF-8 and Windows-1251 with iconv. Each character that cannot be converted
 * becomes '?' and the conversion carries on past it; an iconv that cannot be opened gives an empty
 * result.
 */
#include "core/platform/Cp1251.h"

#include <iconv.h>

namespace {

std::string convert(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    // Four output bytes per input byte plus 16 leaves room for either direction; if the room still
    // runs out, the loop stops and the text is cut short.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        // A call that does not fail has converted everything left, so the loop ends.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        // A character the other side cannot hold becomes '?', never a lost tail.
        if (dstLeft == 0)
            break;
        *dst++ = '?';
        --dstLeft;
        // Skip one whole UTF-8 sequence, or one byte of anything else.
        size_t skip = 1;
        if (std::string(from) == "UTF-8") {
            unsigned char c = static_cast<unsigned char>(*src);
            // The lead byte gives the sequence length (0xF0 and up: 4, 0xE0: 3, 0xC0: 2), capped
            // at the bytes left; a stray continuation byte skips just one.
            skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (skip > srcLeft)
                skip = srcLeft;
        }
        src += skip;
        srcLeft -= skip;
    }
    // The buffer is trimmed to the bytes actually written.
    out.resize(out.size() - dstLeft);
    iconv_close(cd);
    return out;
}

}  // namespace

std::string toCp1251(const QString& text)
{
    return convert("CP1251", "UTF-8", text.toStdString());
}

QString fromCp1251(const std::string& bytes)
{
    return QString::fromStdString(convert("UTF-8", "CP1251", bytes));
}
