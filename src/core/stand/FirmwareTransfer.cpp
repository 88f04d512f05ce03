/*
 * Carries a loaded firmware image to and from the stand over StandLink. uploadFirmware writes the
 * 16 fuse bytes and the two-byte length into EPROM, then the image in 32-byte FLASH blocks from
 * 8000h. compareFirmware reads back the EPROM block that holds fuses and length, then compares
 * FLASH block by block. Both check the length first and call started once before the first block
 * and blockDone after each. Both stop at the first failure, and a stop request is reported as a
 * FLASH failure.
 */
#include "core/stand/FirmwareTransfer.h"

#include "core/port/StandLink.h"

#include <cstring>

namespace {

bool lengthIsValid(int length) { return length >= 1 && length <= kMaxFirmwareLength; }

}  // namespace

UploadResult uploadFirmware(StandLink& link, const FirmwareImage& firmware, int length, const TransferProgress& progress)
{
    if (!lengthIsValid(length))
        return UploadResult::EpromWriteFailed;
    // All 16 bytes go to 80h..8Fh, including the last two, which the file never fills and which
    // stay 0xFF from clearing.
    for (int n = 0; n < 16; ++n)
        if (!link.writeEpromByte(static_cast<uint8_t>(kFusesEpromAddress + n), firmware.fuses[n]))
            return UploadResult::EpromWriteFailed;
    // Low byte first. For example, 1000 is written as E8h at 90h, then 03h at 91h.
    if (!link.writeEpromByte(kLengthEpromAddress, static_cast<uint8_t>(length % 256)) ||
        !link.writeEpromByte(kLengthEpromAddress + 1, static_cast<uint8_t>(length / 256)))
        return UploadResult::EpromWriteFailed;
    if (progress.started)
        progress.started(length);
    // The last block goes whole: the 0xFF after the length is part of what the stand holds.
    for (int offset = 0; offset < length; offset += kFlashBlockSize) {
        // Length 33 gives offsets 0 and 32, so the second block sends bytes 32..63. Since length
        // is at most 32768, offset + 32 stays inside the 65536-byte image.
        if (progress.stopRequested && progress.stopRequested())
            return UploadResult::FlashWriteFailed;
        if (!link.writeFlashBlock(static_cast<uint16_t>(kFirmwareFlashAddress + offset), firmware.image + offset))
            return UploadResult::FlashWriteFailed;
        if (progress.blockDone)
            progress.blockDone(offset);
    }
    return UploadResult::Ok;
}

CompareResult compareFirmware(StandLink& link, const FirmwareImage& firmware, int length, const TransferProgress& progress)
{
    if (!lengthIsValid(length))
        return CompareResult::EpromReadFailed;
    uint8_t eprom[32];
    // One 32-byte read from 80h covers the fuses (bytes 0..15) and the length (bytes 16 and 17),
    // because the length follows the fuses at 90h.
    if (!link.readEpromBlock(kFusesEpromAddress, eprom))
        return CompareResult::EpromReadFailed;
    if (std::memcmp(eprom, firmware.fuses, 16) != 0)
        return CompareResult::FusesDiffer;
    if (eprom[16] != length % 256 || eprom[17] != length / 256)
        return CompareResult::LengthDiffers;
    if (progress.started)
        progress.started(length);
    for (int offset = 0; offset < length; offset += kFlashBlockSize) {
        if (progress.stopRequested && progress.stopRequested())
            return CompareResult::FlashReadFailed;
        uint8_t block[32];
        if (!link.readFlashBlock(static_cast<uint16_t>(kFirmwareFlashAddress + offset), block))
            return CompareResult::FlashReadFailed;
        // The whole last block is compared, so the stand's bytes past the length must match the
        // 0xFF padding in memory.
        if (std::memcmp(block, firmware.image + offset, kFlashBlockSize) != 0)
            return CompareResult::FlashDiffers;
        if (progress.blockDone)
            progress.blockDone(offset);
    }
    return CompareResult::Match;
}

bool isSuccess(UploadResult result) { return result == UploadResult::Ok; }
bool isSuccess(CompareResult result) { return result == CompareResult::Match; }
