// Upload and comparison against the stand simulator, its state files and its faults.
#include "core/stand/FirmwareTransfer.h"
#include "words/ServiceWords.h"
#include "SimStand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the first length bytes of a cleared image from a seeded mt19937, keeping only the low byte
// of each draw, so a given seed always yields the same image. With withFuses, fuse bytes 0 to 13
// are drawn as well. Fuse bytes 14 and 15 keep whatever clearFirmwareImage left.
FirmwareImage RandomFirmware(int length, bool withFuses, uint32_t seed)
{
    FirmwareImage fw;
    clearFirmwareImage(fw);
    std::mt19937 rng(seed);
    for (int i = 0; i < length; ++i)
        fw.image[i] = static_cast<uint8_t>(rng());
    if (withFuses)
        for (int i = 0; i < 14; ++i)
            fw.fuses[i] = static_cast<uint8_t>(rng());
    return fw;
}

// Collects the three progress callbacks of one transfer. started counts calls to the start
// callback, maximum keeps the length that call received, and offsets gets one entry per block
// reported done.
struct Recorder {
    int started = 0;
    int maximum = -1;
    std::vector<int> offsets;
    int stopAfterBlocks = -1;  // a close request once this many blocks are done
    TransferProgress Progress()
    {
        // The third callback is polled as a close request. With stopAfterBlocks at -1 it never
        // asks to stop. With 0 it asks before any block, because offsets is still empty.
        return {[this](int length) {
                    ++started;
                    maximum = length;
                },
                [this](int offset) { offsets.push_back(offset); },
                [this] { return stopAfterBlocks >= 0 && static_cast<int>(offsets.size()) >= stopAfterBlocks; }};
    }
};

// What the stand holds must be exactly the image, the fuses and the length.
void ExpectStandHolds(const SimStand& stand, const FirmwareImage& fw, int length)
{
    // The layout the stand is checked against: eprom.bin holds the 16 configuration bytes at 80h
    // to 8Fh and the length little-endian at 90h/91h, and flash.bin holds the image from 8000h on.
    // For length 1260 that means 90h = 236 and 91h = 4.
    const Bytes eprom = stand.StateFile("eprom.bin");
    const Bytes flash = stand.StateFile("flash.bin");
    // ASSERT rather than EXPECT, so a short state file stops the check before the iterators below
    // run past its end.
    ASSERT_EQ(eprom.size(), 256u);
    ASSERT_EQ(flash.size(), 65536u);
    EXPECT_EQ(Bytes(eprom.begin() + 0x80, eprom.begin() + 0x90), Bytes(fw.fuses, fw.fuses + 16));
    EXPECT_EQ(eprom[0x90], length % 256);
    EXPECT_EQ(eprom[0x91], length / 256);
    // Whole 32-byte blocks are compared. For length 200 that is 7 blocks, 224 bytes, so the
    // padding after the length is checked against what fw.image holds there.
    const int blocks = (length + 31) / 32;
    EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0x8000 + blocks * 32), Bytes(fw.image, fw.image + blocks * 32));
}

// A close request after N of 40 blocks must look exactly like a failed block: upload reports
// FlashWriteFailed, and compare reports FlashReadFailed, after N offsets.
TEST(FirmwareTransfer, AStopRequestEndsTheCommandBetweenBlocksAsAFailedBlockWould)
{
    SimStand stand({"--state-dir"});
    // Exactly 40 blocks, so the last stop value, 39, stops one block short of the end.
    const int length = 32 * 40;
    const FirmwareImage fw = RandomFirmware(length, true, 11);
    // Increasing, so the blocks a case must find untouched were never written.
    for (int stopAfter : {0, 1, 17, 39}) {
        SCOPED_TRACE(stopAfter);
        Recorder up;
        up.stopAfterBlocks = stopAfter;
        // The same stand serves every stop value, and each upload rewrites the configuration and
        // the length before its first block.
        ASSERT_EQ(uploadFirmware(stand.link, fw, length, up.Progress()), UploadResult::FlashWriteFailed);
        EXPECT_EQ(static_cast<int>(up.offsets.size()), stopAfter);
        // Configuration and length are written, and only the blocks before the stop.
        const Bytes eprom = stand.StateFile("eprom.bin");
        const Bytes flash = stand.StateFile("flash.bin");
        EXPECT_EQ(Bytes(eprom.begin() + 0x80, eprom.begin() + 0x90), Bytes(fw.fuses, fw.fuses + 16));
        EXPECT_EQ(eprom[0x90] + 256 * eprom[0x91], length);
        EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0x8000 + stopAfter * 32),
                  Bytes(fw.image, fw.image + stopAfter * 32));
        // Bytes from the stop point up to the length must still read 0xFF, the flash content where
        // nothing has been written.
        EXPECT_EQ(Bytes(flash.begin() + 0x8000 + stopAfter * 32, flash.begin() + 0x8000 + length),
                  Bytes(static_cast<size_t>(length - stopAfter * 32), 0xFF));

        // The configuration and length written above match, so compare gets past its EPROM checks
        // and is cut at the same block count.
        Recorder cmp;
        cmp.stopAfterBlocks = stopAfter;
        EXPECT_EQ(compareFirmware(stand.link, fw, length, cmp.Progress()), CompareResult::FlashReadFailed);
        EXPECT_EQ(static_cast<int>(cmp.offsets.size()), stopAfter);
    }
}

TEST(FirmwareTransfer, UploadThenCompareMatchesAndStateHoldsTheFirmware)
{
    SimStand stand({"--state-dir"});
    // 32768 bytes is 1024 blocks of 32, reported at offsets 0 to 7FE0h.
    const int length = 32768;
    const FirmwareImage fw = RandomFirmware(length, true, 1);
    Recorder up;
    const UploadResult uploaded = uploadFirmware(stand.link, fw, length, up.Progress());
    EXPECT_EQ(uploaded, UploadResult::Ok);
    EXPECT_TRUE(isSuccess(uploaded));
    EXPECT_EQ(words::firmwareText(uploaded), QStringLiteral("Успешно записано..."));
    EXPECT_EQ(up.started, 1);
    EXPECT_EQ(up.maximum, length);
    ASSERT_EQ(up.offsets.size(), 1024u);
    EXPECT_EQ(up.offsets.front(), 0);
    EXPECT_EQ(up.offsets.back(), 0x7FE0);  // the last block at FFE0h
    ExpectStandHolds(stand, fw, length);
    // 32768 is 8000h, so the high length byte is 80h and the low one is 0.
    EXPECT_EQ(stand.StateFile("eprom.bin")[0x91], 0x80);

    Recorder cmp;
    const CompareResult compared = compareFirmware(stand.link, fw, length, cmp.Progress());
    EXPECT_EQ(compared, CompareResult::Match);
    EXPECT_EQ(words::firmwareText(compared), QStringLiteral("Файл совпал с прошивкой..."));
    EXPECT_EQ(cmp.started, 1);
    EXPECT_EQ(cmp.offsets.size(), 1024u);
}

TEST(FirmwareTransfer, LengthOneSendsOneWholeBlock)
{
    // The stand is started only after flash.bin is seeded with 0x00. This makes the 0xFF padding
    // the upload writes distinguishable from bytes it never touches.
    SimStand stand({"--state-dir"}, false);
    ASSERT_TRUE(std::filesystem::create_directories(stand.StateDir()));
    stand.WriteStateFile("flash.bin", Bytes(65536, 0x00));
    ASSERT_TRUE(stand.Start());
    FirmwareImage fw;
    clearFirmwareImage(fw);
    // Length 1 rounds up to one block of 32: byte 0 is 3Ch, and the other 31 bytes go out as the
    // 0xFF of the cleared image.
    fw.image[0] = 0x3C;
    Recorder up;
    EXPECT_EQ(uploadFirmware(stand.link, fw, 1, up.Progress()), UploadResult::Ok);
    EXPECT_EQ(up.offsets, std::vector<int>{0});
    const Bytes flash = stand.StateFile("flash.bin");
    const Bytes eprom = stand.StateFile("eprom.bin");
    EXPECT_EQ(flash[0x8000], 0x3C);
    EXPECT_EQ(Bytes(flash.begin() + 0x8001, flash.begin() + 0x8020), Bytes(31, 0xFF));
    // 8020h is the first byte of the second block, so it must still hold the seeded 0x00.
    EXPECT_EQ(flash[0x8020], 0x00) << "only one block is written";
    EXPECT_EQ(eprom[0x90], 0x01);
    EXPECT_EQ(eprom[0x91], 0x00);
    // The image's fuses were only cleared, and they are written as they are.
    EXPECT_EQ(Bytes(eprom.begin() + 0x80, eprom.begin() + 0x90), Bytes(16, 0xFF)) << "no configuration: all 0xFF";
}

TEST(FirmwareTransfer, EndToEndFromAHexFile)
{
    // srec_cat writes the file; the loaded firmware goes up and compares equal.
    SimStand stand({"--state-dir"});
    const std::string bin = stand.Dir().file("fw.bin");
    const std::string fuses = stand.Dir().file("fuses.bin");
    stand.Dir().write("fw.bin", std::string(1000, '\x5A') + "tail");
    // Fourteen configuration bytes, to be placed at 300000h, the address the reader takes them
    // from.
    stand.Dir().write("fuses.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 14));
    const std::string hex = stand.Dir().file("fw.hex");
    // srec_cat writes the image at 100h and the fuses at 300000h. sed then puts a CR before each
    // LF, because the reader refuses LF-only line ends.
    ASSERT_EQ(std::system(("/usr/bin/srec_cat " + bin + " -binary -offset 0x100 " + fuses + " -binary -offset 0x300000 -o " +
                           hex + " -intel >/dev/null 2>&1 && sed -i 's/$/\\r/' " + hex).c_str()),
              0);
    FirmwareImage fw;
    int length = 0;
    ASSERT_EQ(loadFirmwareFile(fw, hex, length), LoadVerdict::Ok);
    // The length is the highest image address plus one: 100h + 1000 + 4 = 1260.
    EXPECT_EQ(length, 0x100 + 1004);
    EXPECT_EQ(uploadFirmware(stand.link, fw, length), UploadResult::Ok);
    EXPECT_EQ(compareFirmware(stand.link, fw, length), CompareResult::Match);
    ExpectStandHolds(stand, fw, length);
    // 8Dh is 80h + 13, the last of the 14 given bytes. 8Eh was not given and stays 0xFF.
    EXPECT_EQ(stand.StateFile("eprom.bin")[0x8D], 0x0E);
    EXPECT_EQ(stand.StateFile("eprom.bin")[0x8E], 0xFF);
}

TEST(FirmwareTransfer, ChangedFlashByteBetweenRunsIsReported)
{
    SimStand stand({"--state-dir"});
    const int length = 4000;
    const FirmwareImage fw = RandomFirmware(length, true, 2);
    ASSERT_EQ(uploadFirmware(stand.link, fw, length), UploadResult::Ok);
    // The stand is stopped while flash.bin is edited, and Start brings it back with the changed
    // file.
    stand.Stop();
    Bytes flash = stand.StateFile("flash.bin");
    // Byte 3000 lies in block 93 (bytes 2976 to 3007), so 3000 / 32 = 93 blocks must pass before
    // the mismatch.
    flash[0x8000 + 3000] ^= 0x01;
    stand.WriteStateFile("flash.bin", flash);
    ASSERT_TRUE(stand.Start());
    Recorder cmp;
    const CompareResult result = compareFirmware(stand.link, fw, length, cmp.Progress());
    EXPECT_EQ(result, CompareResult::FlashDiffers);
    EXPECT_EQ(words::firmwareText(result), QStringLiteral("Несовпадение прошивки..."));
    EXPECT_FALSE(isSuccess(result));
    EXPECT_EQ(cmp.started, 1);
    EXPECT_EQ(cmp.offsets.size(), 3000u / 32) << "blocks before the differing one were passed";
}

// Every failure row, reached through the simulator's faults or its state files.
TEST(FirmwareTransfer, UploadFailures)
{
    // 200 bytes round up to 7 blocks of 32.
    const int length = 200;  // 7 blocks
    const FirmwareImage fw = RandomFirmware(length, true, 3);
    struct Case {
        const char* name;
        std::string faults;
        UploadResult result;
        const char* text;
        int blocksDone;
    };
    // The names and blocksDone place the exchanges in order: after=0 to 15 hit the configuration
    // bytes, 16 and 17 the length bytes, and 18 on the blocks. So after=21 hits the fourth block,
    // with three done. A blocksDone of -1 marks a failure before the progress start.
    const std::vector<Case> cases = {
        {"first configuration byte", "drop=1", UploadResult::EpromWriteFailed, "Не удалось записать в EPROM...", -1},
        {"a later configuration byte", "drop=1,after=9", UploadResult::EpromWriteFailed, "Не удалось записать в EPROM...", -1},
        {"length low byte", "drop=1,after=16", UploadResult::EpromWriteFailed, "Не удалось записать в EPROM...", -1},
        {"length high byte", "corrupt=1,after=17", UploadResult::EpromWriteFailed, "Не удалось записать в EPROM...", -1},
        {"first block", "drop=1,after=18", UploadResult::FlashWriteFailed, "Ошибка записи во FLASH...", 0},
        {"fourth block not echoed", "corrupt=1,after=21", UploadResult::FlashWriteFailed, "Ошибка записи во FLASH...", 3},
        {"fourth block cut short", "truncate=1,after=21", UploadResult::FlashWriteFailed, "Ошибка записи во FLASH...", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimStand stand({"--state-dir", "--faults", c.faults});
        Recorder up;
        const UploadResult result = uploadFirmware(stand.link, fw, length, up.Progress());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(words::firmwareText(result), QString::fromUtf8(c.text));
        EXPECT_FALSE(isSuccess(result));
        // The start callback fires only once the EPROM writes have succeeded, so EPROM failures
        // report no start.
        EXPECT_EQ(up.started, c.blocksDone >= 0 ? 1 : 0);
        EXPECT_EQ(static_cast<int>(up.offsets.size()), std::max(c.blocksDone, 0));
        if (c.blocksDone >= 0) {
            // New configuration and length, FLASH new before the failed block; nothing rolled back.
            const Bytes eprom = stand.StateFile("eprom.bin");
            const Bytes flash = stand.StateFile("flash.bin");
            EXPECT_EQ(Bytes(eprom.begin() + 0x80, eprom.begin() + 0x90), Bytes(fw.fuses, fw.fuses + 16));
            // 200 is under 256, so the low length byte equals the length itself.
            EXPECT_EQ(eprom[0x90], length);
            EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0x8000 + c.blocksDone * 32),
                      Bytes(fw.image, fw.image + c.blocksDone * 32));
        }
    }
}

TEST(FirmwareTransfer, CompareFailures)
{
    const int length = 200;
    const FirmwareImage fw = RandomFirmware(length, true, 4);
    struct Case {
        const char* name;
        std::string faults;
        // Edits both state files between upload and compare. nullptr leaves them as the upload
        // wrote them.
        std::function<void(Bytes& eprom, Bytes& flash)> edit;
        CompareResult result;
        const char* text;
        bool started;
    };
    // The last row targets byte 223, the final byte of the seventh block. It lies past the length
    // of 200 but is still compared against the 0xFF padding. started is true only for rows that
    // get past the configuration and length checks.
    const std::vector<Case> cases = {
        {"EPROM not readable", "drop=1", nullptr, CompareResult::EpromReadFailed, "Не удаётся прочитать EPROM стенда...", false},
        {"EPROM reply cut short", "truncate=1", nullptr, CompareResult::EpromReadFailed, "Не удаётся прочитать EPROM стенда...", false},
        {"configuration byte 0 differs", "", [](Bytes& e, Bytes&) { e[0x80] ^= 1; }, CompareResult::FusesDiffer,
         "Несовпадение в области FUSES...", false},
        {"configuration byte 15 differs", "", [](Bytes& e, Bytes&) { e[0x8F] = 0x00; }, CompareResult::FusesDiffer,
         "Несовпадение в области FUSES...", false},
        {"length low byte differs", "", [](Bytes& e, Bytes&) { e[0x90] += 1; }, CompareResult::LengthDiffers,
         "Несовпадение длины прошивки...", false},
        {"length high byte differs", "", [](Bytes& e, Bytes&) { e[0x91] = 1; }, CompareResult::LengthDiffers,
         "Несовпадение длины прошивки...", false},
        {"a FLASH block not readable", "drop=1,after=3", nullptr, CompareResult::FlashReadFailed,
         "Не удалось прочитать прошивку...", true},
        {"first FLASH byte differs", "", [](Bytes&, Bytes& f) { f[0x8000] ^= 0x80; }, CompareResult::FlashDiffers,
         "Несовпадение прошивки...", true},
        {"a byte past the length in the last block is not 0xFF", "", [](Bytes&, Bytes& f) { f[0x8000 + 223] = 0; },
         CompareResult::FlashDiffers, "Несовпадение прошивки...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimStand stand({"--state-dir"});
        // Each case uploads afresh to its own stand, so one case's edits never reach another.
        ASSERT_EQ(uploadFirmware(stand.link, fw, length), UploadResult::Ok);
        stand.Stop();
        Bytes eprom = stand.StateFile("eprom.bin");
        Bytes flash = stand.StateFile("flash.bin");
        if (c.edit) {
            c.edit(eprom, flash);
            stand.WriteStateFile("eprom.bin", eprom);
            stand.WriteStateFile("flash.bin", flash);
        }
        // --faults is passed only when the row names some, so the edit rows run against a plain
        // stand.
        std::vector<std::string> args{"--state-dir"};
        if (!c.faults.empty())
            args.insert(args.end(), {"--faults", c.faults});
        ASSERT_TRUE(stand.Start(args));
        Recorder cmp;
        const CompareResult result = compareFirmware(stand.link, fw, length, cmp.Progress());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(words::firmwareText(result), QString::fromUtf8(c.text));
        EXPECT_EQ(cmp.started, c.started ? 1 : 0);
        // Comparing never changes the stand.
        stand.Stop();
        // The files after compare must equal, byte for byte, the ones it started with, edits
        // included.
        EXPECT_EQ(stand.StateFile("eprom.bin"), eprom);
        EXPECT_EQ(stand.StateFile("flash.bin"), flash);
    }
}

TEST(FirmwareTransfer, ClosedPortAndImpossibleLengthsSendNothing)
{
    SimStand stand({"--state-dir"});
    const FirmwareImage fw = RandomFirmware(64, true, 5);
    const Bytes before = stand.StateFile("eprom.bin");
    // Lengths outside 1 to 32768 are refused before any exchange, so the start callback never
    // runs.
    for (int length : {0, -1, 32769, 65536}) {
        SCOPED_TRACE(length);
        Recorder r;
        EXPECT_EQ(uploadFirmware(stand.link, fw, length, r.Progress()), UploadResult::EpromWriteFailed);
        EXPECT_EQ(compareFirmware(stand.link, fw, length, r.Progress()), CompareResult::EpromReadFailed);
        EXPECT_EQ(r.started, 0);
    }
    // With the port closed, both calls fail at their first step. The eprom file is finally checked
    // against its state from before all these calls.
    stand.com.close();
    EXPECT_EQ(uploadFirmware(stand.link, fw, 64), UploadResult::EpromWriteFailed);
    EXPECT_EQ(compareFirmware(stand.link, fw, 64), CompareResult::EpromReadFailed);
    stand.Stop();
    EXPECT_EQ(stand.StateFile("eprom.bin"), before);
}

}  // namespace
