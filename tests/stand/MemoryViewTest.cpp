// EPROM and FLASH dumps: line format, and the dumps against the simulator.
#include "core/stand/MemoryView.h"
#include "SimStand.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is the low 8 bits of (i * mul) XOR (i >> 8), so every 256-byte page differs from the
// one before; with mul 13, byte 0x100 is 0x0D00 ^ 1, which gives 0x01 rather than the 0x00 at byte
// 0.
Bytes Pattern(size_t n, uint32_t mul)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * mul) ^ (i >> 8));
    return b;
}

// A stand whose memories hold known patterns.
struct PatternStand {
    // The state directory has to exist before eprom.bin and flash.bin are written into it, and
    // both files have to be in place before Start so the simulator begins with these patterns; any
    // extra arguments, such as --faults, go after --state-dir.
    explicit PatternStand(std::vector<std::string> extra = {}) : stand({}, false)
    {
        std::filesystem::create_directories(stand.StateDir());
        stand.WriteStateFile("eprom.bin", eprom);
        stand.WriteStateFile("flash.bin", flash);
        std::vector<std::string> args{"--state-dir", stand.StateDir()};
        args.insert(args.end(), extra.begin(), extra.end());
        started = stand.Start(args);
    }
    // EPROM is 256 bytes and flash 64 KiB, matching the 0xFF and 0xFFFF masks passed to Expected.
    Bytes eprom = Pattern(256, 37);
    Bytes flash = Pattern(65536, 13);
    SimStand stand;
    bool started = false;
};

// Builds a dump line independently of MemoryView: the label, ": ", then 16 bytes as two uppercase
// hex digits each followed by a space, trailing space included; the mask wraps the index, so with
// from 0xFFFA and mask 0xFFFF the seventh byte is memory[0].
QString Expected(const QString& label, const Bytes& memory, size_t from, size_t mask)
{
    QString line = label + ": ";
    for (size_t i = 0; i < 16; ++i)
        line += QString::asprintf("%02X ", memory[(from + i) & mask]);
    return line;
}

TEST(MemoryView, LineFormats)
{
    const Bytes ff(16, 0xFF);
    Bytes mixed(16);
    // i * 0x11 gives 00, 11, ... FF, and index 1 gets 0x0A added (0x1B), so a line that printed
    // positions instead of the bytes given would fail.
    for (int i = 0; i < 16; ++i)
        mixed[i] = static_cast<uint8_t>(i * 0x11 + (i == 1 ? 0x0A : 0));
    struct Case {
        QString line;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {epromDumpLine(0x00, ff.data()), "00: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "},
        {epromDumpLine(0xF0, mixed.data()), "F0: 00 1B 22 33 44 55 66 77 88 99 AA BB CC DD EE FF "},
        {epromDumpLine(0x0A, ff.data()).left(4), "0A: "},
        {flashDumpLine(0x8000, ff.data()), "8000: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "},
        {flashDumpLine(0x000C, mixed.data()), "000C: 00 1B 22 33 44 55 66 77 88 99 AA BB CC DD EE FF "},
        {flashDumpLine(0xABCD, ff.data()).left(6), "ABCD: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, QString::fromLatin1(c.expected));
}

TEST(MemoryView, EpromDump)
{
    PatternStand p;
    ASSERT_TRUE(p.started);
    // 256 EPROM bytes come back as 16 lines of 16 bytes, labelled 00 through F0.
    const QStringList lines = dumpEprom(p.stand.link);
    ASSERT_EQ(lines.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(lines[i], Expected(QString::asprintf("%02X", i * 16), p.eprom, i * 16, 0xFF));
}

TEST(MemoryView, EpromDumpStopsAtTheFirstFailedBlock)
{
    PatternStand p({"--faults", "drop=1,after=3"});
    ASSERT_TRUE(p.started);
    const QStringList lines = dumpEprom(p.stand.link);
    // Six lines, 00 through 50, arrive before the fault; the blocks already read are returned
    // rather than thrown away.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines.front().startsWith("00: "));
    EXPECT_TRUE(lines.back().startsWith("50: "));
    EXPECT_EQ(lines[5], Expected("50", p.eprom, 0x50, 0xFF));

    // With the stand's port closed, the dump is an empty list, not a list of blank lines.
    p.stand.com.close();
    EXPECT_TRUE(dumpEprom(p.stand.link).isEmpty()) << "stand disconnected: nothing";
}

TEST(MemoryView, FlashViewAddresses)
{
    PatternStand p;
    ASSERT_TRUE(p.started);
    struct Case {
        const char* typed;
        const char* first;
        const char* second;
        int32_t after;  // the address after the step
        size_t from;    // where the stand's bytes come from
    };
    // Each step reads two 16-byte lines and adds 32 to the address, kept within 16 bits; for
    // "65530", 65530 + 16 gives the label 000A, and (65530 + 32) & 0xFFFF is 26 (0x1A); "70000" &
    // 0xFFFF is 4464 (0x1170).
    const std::vector<Case> cases = {
        {"32768", "8000", "8010", 32800, 0x8000},
        {"8000", "1F40", "1F50", 8032, 8000},
        {"-5", "0000", "0010", 32, 0},
        {"abc", "0000", "0010", 32, 0},
        {"12xyz", "000C", "001C", 44, 12},
        {"  +65504", "FFE0", "FFF0", 0, 0xFFE0},          // past the last block: wraps to 0
        {"65530", "FFFA", "000A", 0x001A, 0xFFFA},         // the stand's address wraps too
        {"70000", "1170", "1180", 0x1190, 70000 & 0xFFFF},  // above FFFFh: the low 16 bits, labels included
        {"-2147483648", "0000", "0010", 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FlashView view;
        view.setAddressText(QString::fromLatin1(c.typed));
        // Negative or digitless text never leaves a negative address: "-5", "abc" and INT32_MIN
        // all start at 0.
        EXPECT_GE(view.address, 0);
        // The list is seeded with "kept" so the check can prove that next() appends to it.
        QStringList lines{"kept"};
        ASSERT_TRUE(view.next(p.stand.link, lines));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "kept") << "the list is not cleared";
        EXPECT_EQ(lines[1], Expected(c.first, p.flash, c.from, 0xFFFF));
        EXPECT_EQ(lines[2], Expected(c.second, p.flash, c.from + 16, 0xFFFF));
        EXPECT_EQ(view.address, c.after);
    }
}

TEST(MemoryView, FlashViewContinues)
{
    PatternStand p;
    ASSERT_TRUE(p.started);
    FlashView view;
    EXPECT_EQ(view.addressText(), "0");
    QStringList lines;
    ASSERT_TRUE(view.next(p.stand.link, lines));  // before any address was typed: from 0
    ASSERT_TRUE(view.next(p.stand.link, lines));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("0000: "));
    EXPECT_TRUE(lines[3].startsWith("0030: "));
    EXPECT_EQ(view.addressText(), "64");
    // Typed above FFFFh, shown and kept as typed until the step.
    view.setAddressText("70000");
    EXPECT_EQ(view.addressText(), "70000");
}

TEST(MemoryView, FailedFlashReadAddsNothingAndKeepsTheAddress)
{
    PatternStand p({"--faults", "drop=1,after=1"});
    ASSERT_TRUE(p.started);
    FlashView view;
    view.setAddressText("256");
    QStringList lines;
    // The first step succeeds: two lines from 256, address 256 + 32 = 288.
    ASSERT_TRUE(view.next(p.stand.link, lines));
    EXPECT_EQ(view.address, 288);
    // The failed step returns false, appends nothing and leaves the address where it was.
    EXPECT_FALSE(view.next(p.stand.link, lines));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(view.address, 288) << "the next F8 asks for the same block";
    view.setAddressText("70000");
    // Even an address above FFFFh stays as typed, 70000, when the read fails.
    EXPECT_FALSE(view.next(p.stand.link, lines));
    EXPECT_EQ(view.address, 70000);
}

}  // namespace
