#include "core/stand/FirmwareImage.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kFusesLinearAddress = 0x0030;
constexpr uint32_t kFusesLastOffset = 13;

// Byte source over a fixed buffer: bounded memory and one pass, whatever the file's size.
class HexInput {
public:
    explicit HexInput(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~HexInput()
    {
        if (file_)
            std::fclose(file_);
    }
    HexInput(const HexInput&) = delete;
    HexInput& operator=(const HexInput&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // Next byte, or -1 at the end of the file or on a read error.
    int nextChar()
    {
        if (pos_ == len_) {
            if (!file_)
                return -1;
            len_ = std::fread(buf_, 1, sizeof buf_, file_);
            pos_ = 0;
            if (len_ == 0)
                return -1;
        }
        return buf_[pos_++];
    }

    // Two upper-case hexadecimal digits, high first; added to the record's sum.
    bool byte(uint32_t& value)
    {
        int hi = digit(nextChar());
        if (hi < 0)
            return false;
        int lo = digit(nextChar());
        if (lo < 0)
            return false;
        value = static_cast<uint32_t>(hi * 16 + lo);
        sum += value;
        return true;
    }

    uint32_t sum = 0;

private:
    static int digit(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::FILE* file_;
    unsigned char buf_[65536];
    size_t pos_ = 0;
    size_t len_ = 0;
};

}  // namespace

void clearFirmwareImage(FirmwareImage& firmware)
{
    std::memset(firmware.image, 0xFF, sizeof firmware.image);
    std::memset(firmware.fuses, 0xFF, sizeof firmware.fuses);
}

int readHexFile(uint8_t* image, uint8_t* fuses, const std::string& path, HexSummary* summary)
{
    HexSummary seen;
    uint32_t linear = 0;
    uint32_t highest = 0;
    auto in = std::make_unique<HexInput>(path);  // the buffer is too big for the stack
    if (!in->isOpen())
        return 0;
    for (;;) {
        if (in->nextChar() != ':')
            return 0;
        in->sum = 0;
        uint32_t count, addrHi, addrLo, type;
        if (!in->byte(count) || !in->byte(addrHi) || !in->byte(addrLo) || !in->byte(type))
            return 0;
        const uint32_t address = addrHi * 256 + addrLo;
        uint32_t value;
        if (type == 4) {
            // Exactly two bytes, whatever the count says.
            uint32_t hi, lo;
            if (!in->byte(hi) || !in->byte(lo))
                return 0;
            linear = hi * 256 + lo;
        } else if (type == 0) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t a = address + i;  // no wrap at 16 bits
                if (!in->byte(value))
                    return 0;
                if (linear == 0) {
                    // Past FFFFh there is no room; the address still counts toward the length.
                    if (a < 65536)
                        image[a] = static_cast<uint8_t>(value);
                    if (a > highest)
                        highest = a;
                    if (seen.firstAddress < 0 || a < seen.firstAddress)
                        seen.firstAddress = a;
                    seen.lastAddress = std::max<int64_t>(seen.lastAddress, a);
                    ++seen.dataBytes;
                } else if (linear == kFusesLinearAddress && a <= kFusesLastOffset) {
                    fuses[a] = static_cast<uint8_t>(value);
                    ++seen.configurationBytes;
                }
            }
        } else if (type == 2) {
            // The segment is read and not applied.
            for (uint32_t i = 0; i < count; ++i)
                if (!in->byte(value))
                    return 0;
        }
        if (!in->byte(value))  // checksum
            return 0;
        // The line end is taken blindly; a file may end right here.
        in->nextChar();
        in->nextChar();
        if ((in->sum & 0xFF) != 0)
            return 0;
        if (type == 1) {
            if (summary)
                *summary = seen;
            return static_cast<int>(highest + 1);
        }
    }
}

LoadVerdict judgeFirmwareLength(int length)
{
    if (length <= 0)
        return LoadVerdict::Unreadable;
    if (length > kMaxFirmwareLength)
        return LoadVerdict::TooLong;
    return LoadVerdict::Ok;
}

LoadVerdict loadFirmwareFile(FirmwareImage& firmware, const std::string& path, int& length)
{
    clearFirmwareImage(firmware);
    const int read = readHexFile(firmware.image, firmware.fuses, path);
    const LoadVerdict verdict = judgeFirmwareLength(read);
    length = verdict == LoadVerdict::Ok ? read : 0;
    return verdict;
}
