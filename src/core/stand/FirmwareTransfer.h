#pragma once
// Writing the firmware into the stand and checking the stand against a file:
// the exchanges after the file has been loaded.
#include "core/stand/EpromMap.h"
#include "core/stand/FirmwareImage.h"

#include <QString>
#include <functional>

class StandLink;

constexpr int kFlashBlockSize = 32;

struct TransferProgress {
    // Once, right before the first FLASH block: show the progress bar with
    // maximum = length, position 0, and let it paint.
    std::function<void(int length)> started;
    // After each block done, with the block's offset: move the progress bar.
    std::function<void(int offset)> blockDone;
    // Asked before each FLASH block: true stops the command there, as a
    // failed block would (the program is closing).
    std::function<bool()> stopRequested;
};

enum class UploadResult { Ok, EpromWriteFailed, FlashWriteFailed };
enum class CompareResult { Match, EpromReadFailed, FusesDiffer, LengthDiffers, FlashReadFailed, FlashDiffers };

// length: what LoadFirmwareFile gave, 1..32768. Anything else is refused
// before any exchange (as EpromWriteFailed / EpromReadFailed).
// On return the window hides the progress bar (whether or not it was shown).
UploadResult uploadFirmware(StandLink& link, const FirmwareImage& firmware, int length,
                            const TransferProgress& progress = {});
CompareResult compareFirmware(StandLink& link, const FirmwareImage& firmware, int length,
                              const TransferProgress& progress = {});

bool isSuccess(UploadResult result);
bool isSuccess(CompareResult result);
