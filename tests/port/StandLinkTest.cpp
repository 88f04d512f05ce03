// The protocol operations over a scripted channel: what goes out, which
// replies are taken, what lands in the caller's records.
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A channel that records the calls made on it and hands out scripted bytes.
class ScriptedCom : public SerialPort {
public:
    // When false, every overridden call still records itself but reports failure, and isOpen
    // reports the port closed.
    bool portOpen = true;
    Bytes script;  // everything the "stand" will send
    // Index of the next script byte to hand out; read advances it by the bytes it copied, so
    // several reads walk through one reply in order.
    size_t pos = 0;
    std::vector<Bytes> written;
    // Each flush, write and read in call order, with its queue or byte count; isOpen is not
    // recorded, so an exchange that only checks the port leaves this empty.
    std::vector<std::string> calls;

    bool isOpen() const override { return portOpen; }
    bool flush(Queue queue) override
    {
        calls.push_back(queue == Queue::Both ? "flush both" : queue == Queue::Input ? "flush input" : "flush output");
        return portOpen;
    }
    // Keeps a copy of each frame, so the test can compare it against the expected bytes after the
    // call returns.
    bool write(const void* buffer, uint32_t count) override
    {
        calls.push_back("write " + std::to_string(count));
        const auto* p = static_cast<const uint8_t*>(buffer);
        written.emplace_back(p, p + count);
        return portOpen;
    }
    bool read(void* buffer, uint32_t count) override
    {
        calls.push_back("read " + std::to_string(count));
        // Copies what the script still holds, at most count bytes; with {0x07, 0x02} left and
        // count 3, two bytes are copied and the read fails, as a real short reply would.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, script.size() - pos));
        if (n > 0)
            std::memcpy(buffer, script.data() + pos, n);
        pos += n;
        return portOpen && n == count;
    }
};

// Appends a check byte that makes all bytes sum to zero modulo 256: {0x53} sums to 0x53, so 0x100
// - 0x53 = 0xAD is added, giving the status frame {0x53, 0xAD}.
Bytes Sealed(Bytes b)
{
    uint8_t sum = 0;
    for (uint8_t x : b)
        sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(0u - sum));
    return b;
}

// 32 distinct bytes, first, first+7, first+14 and so on; Block(0x10) ends at 0x10 + 31*7 = 0xE9
// without wrapping.
Bytes Block(uint8_t first)
{
    Bytes b;
    for (int i = 0; i < 32; ++i)
        b.push_back(static_cast<uint8_t>(first + i * 7));
    return b;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the caller ends up with after an operation, for the per-case checks.
struct Outcome {
    bool accepted = false;
    StandStatus status;
    StandInfo info;
    uint8_t block[32];
    uint8_t code = 0xEE;
    BoardInfoResult board = BoardInfoResult::NoAnswer;
    uint8_t boardReply[10];
    // Fills every output with a sentinel (0x5A blocks, 0xCC status bytes, 99 and 98 for the
    // identity, 0xEE code) so a check can tell an untouched record from one the operation wrote.
    Outcome()
    {
        std::memset(block, 0x5A, sizeof block);
        std::memset(boardReply, 0x5A, sizeof boardReply);
        std::memset(static_cast<void*>(&status), 0xCC, sizeof status);
        info.standNumber = 99;
        info.firmwareVersion = 98;
    }
};

// One exchange: how to run it, the single frame it must write, the stand's scripted reply, whether
// the caller should accept it, the read calls it must make and an optional check of the record.
struct Case {
    const char* name;
    std::function<void(StandLink&, Outcome&)> run;
    Bytes frame;        // the one frame expected on the line
    Bytes reply;        // what the stand sends
    bool accepted;
    std::vector<std::string> reads;  // read calls expected, in order
    std::function<void(const Outcome&)> check;
};

// Twelve status bytes plus the check byte, read as 13; multi-byte fields are low byte first, so
// 0x34, 0x12 gives 0x1234 microamps and 0x17, 0x00 gives number 23.
const Bytes kStatus = Sealed({0x05, 0x34, 0x12, 0x00, 0x00, 0x07, 0x81, 0x42, 0x17, 0x00, 0x11, 0x02});

std::vector<Case> Cases()
{
    const Bytes data = Block(0x10);
    Bytes oneOff = data;
    // Flipping bit 0 of byte 17 makes an echo that differs in one byte yet, once sealed, still has
    // a valid check byte, so only the compare against the sent data can reject it.
    oneOff[17] ^= 0x01;
    Bytes board = Sealed({0x01, 0x17, 0x00, 0x11, 0x00, 0x62, 0x19, 0x07, 0x01});
    Bytes badStatus = kStatus;
    // Raising the check byte by one breaks the zero sum while leaving every data byte intact.
    badStatus[12] = static_cast<uint8_t>(badStatus[12] + 1);
    // Write-FLASH frame: command 0x46, address 0x8000 low byte first, the 32 data bytes, then the
    // check byte.
    Bytes flashFrame = Concat({0x46, 0x00, 0x80}, data);
    flashFrame = Sealed(flashFrame);

    return {
        {"status accepted", [](StandLink& l, Outcome& o) { o.accepted = l.queryStatus(o.status); }, {0x53, 0xAD},
         kStatus, true, {"read 13"},
         [](const Outcome& o) {
             EXPECT_EQ(o.status.state, 5);
             EXPECT_EQ(static_cast<int>(o.status.currentMicroamps), 0x1234);  // by value: the field is unaligned
             EXPECT_EQ(static_cast<int>(o.status.currentMilliamps), 0);
             EXPECT_EQ(o.status.stage, 7);
             EXPECT_EQ(o.status.checks1, 0x81);
             EXPECT_EQ(o.status.checks2, 0x42);
             EXPECT_EQ(static_cast<int>(o.status.number), 23);
             EXPECT_EQ(o.status.year, 17);
             EXPECT_EQ(o.status.events, 2);
         }},
        {"status check byte off by one", [](StandLink& l, Outcome& o) { o.accepted = l.queryStatus(o.status); },
         {0x53, 0xAD}, badStatus, false, {"read 13"}, nullptr},
        {"status of 12 bytes leaves them in the record",
         [](StandLink& l, Outcome& o) { o.accepted = l.queryStatus(o.status); }, {0x53, 0xAD},
         Bytes(kStatus.begin(), kStatus.begin() + 12), false, {"read 13"},
         [](const Outcome& o) {
             // The 12 bytes that did arrive are expected in the record in wire order, and byte 12
             // keeps the 0xCC sentinel since no 13th byte came.
             const auto* raw = reinterpret_cast<const uint8_t*>(&o.status);
             EXPECT_TRUE(std::equal(kStatus.begin(), kStatus.begin() + 12, raw));
             EXPECT_EQ(raw[12], 0xCC);
         }},
        {"identity 07 02 F7", [](StandLink& l, Outcome& o) { o.accepted = l.queryStandInfo(o.info); }, {0x4E, 0xB2},
         {0x07, 0x02, 0xF7}, true, {"read 3"},
         [](const Outcome& o) {
             EXPECT_EQ(o.info.standNumber, 7);
             EXPECT_EQ(o.info.firmwareVersion, 2);
             EXPECT_EQ(standIdentityText(o.info), "Стенд №7 ПО v2");
         }},
        {"identity with a bad sum changes nothing",
         [](StandLink& l, Outcome& o) { o.accepted = l.queryStandInfo(o.info); }, {0x4E, 0xB2}, {0x07, 0x02, 0xF8},
         false, {"read 3"},
         [](const Outcome& o) {
             EXPECT_EQ(o.info.standNumber, 99);
             EXPECT_EQ(o.info.firmwareVersion, 98);
         }},
        {"restart", [](StandLink& l, Outcome& o) { o.accepted = l.restartStand(); }, {0x52, 0xAE}, {0x52, 0xAE}, true,
         {"read 2"}, nullptr},
        {"restart without a reply", [](StandLink& l, Outcome& o) { o.accepted = l.restartStand(); }, {0x52, 0xAE},
         {}, false, {"read 2"}, nullptr},
        {"EPROM block 90h", [](StandLink& l, Outcome& o) { o.accepted = l.readEpromBlock(0x90, o.block); },
         {0x65, 0x90, 0x0B}, Sealed(data), true, {"read 33"},
         [data](const Outcome& o) { EXPECT_TRUE(std::equal(data.begin(), data.end(), o.block)); }},
        {"EPROM block with a bad sum is not copied",
         [](StandLink& l, Outcome& o) { o.accepted = l.readEpromBlock(0x90, o.block); }, {0x65, 0x90, 0x0B},
         Concat(data, {0x00}), false, {"read 33"},
         [](const Outcome& o) { EXPECT_EQ(o.block[0], 0x5A); }},
        {"EPROM byte echoed", [](StandLink& l, Outcome& o) { o.accepted = l.writeEpromByte(0x10, 0x03); },
         {0x45, 0x10, 0x03, 0xA8}, {0x03, 0xFD}, true, {"read 2"}, nullptr},
        {"EPROM byte wrong echo with a right check byte",
         [](StandLink& l, Outcome& o) { o.accepted = l.writeEpromByte(0x10, 0x03); }, {0x45, 0x10, 0x03, 0xA8},
         {0x04, 0xFC}, false, {"read 2"}, nullptr},
        {"FLASH block 8020h", [](StandLink& l, Outcome& o) { o.accepted = l.readFlashBlock(0x8020, o.block); },
         {0x66, 0x20, 0x80, 0xFA}, Sealed(data), true, {"read 33"},
         [data](const Outcome& o) { EXPECT_TRUE(std::equal(data.begin(), data.end(), o.block)); }},
        {"FLASH write echoed", [data](StandLink& l, Outcome& o) { o.accepted = l.writeFlashBlock(0x8000, data.data()); },
         flashFrame, Sealed(data), true, {"read 33"}, nullptr},
        {"FLASH write with one differing byte",
         [data](StandLink& l, Outcome& o) { o.accepted = l.writeFlashBlock(0x8000, data.data()); }, flashFrame,
         Sealed(oneOff), false, {"read 33"}, nullptr},
        {"serial number 17-00023", [](StandLink& l, Outcome& o) { o.accepted = l.writeSerialNumber(23, 17); },
         {0x41, 0x17, 0x00, 0x11, 0x97}, {0x41, 0xBF}, true, {"read 2"}, nullptr},
        {"serial number answered with another letter",
         [](StandLink& l, Outcome& o) { o.accepted = l.writeSerialNumber(23, 17); }, {0x41, 0x17, 0x00, 0x11, 0x97},
         {0x42, 0xBE}, false, {"read 2"}, nullptr},
        {"serial write result 2", [](StandLink& l, Outcome& o) { o.accepted = l.querySerialWriteResult(o.code); },
         {0x61, 0x9F}, {0x61, 0x02, 0x9D}, true, {"read 3"}, [](const Outcome& o) { EXPECT_EQ(o.code, 2); }},
        {"serial write result with a wrong letter",
         [](StandLink& l, Outcome& o) { o.accepted = l.querySerialWriteResult(o.code); }, {0x61, 0x9F},
         {0x62, 0x02, 0x9C}, false, {"read 3"}, [](const Outcome& o) { EXPECT_EQ(o.code, 0xEE); }},
        {"board info not ready ends after one byte",
         [](StandLink& l, Outcome& o) {
             // Only the first byte of {0x00, 0x13, 0x77} is read: here 0x00 ends the exchange as
             // NotReady.
             o.board = l.queryBoardInfo(o.boardReply);
             o.accepted = o.board == BoardInfoResult::NotReady;
         },
         {0x44, 0xBC}, {0x00, 0x13, 0x77}, true, {"read 1"}, nullptr},
        {"board info of ten bytes",
         [](StandLink& l, Outcome& o) {
             o.board = l.queryBoardInfo(o.boardReply);
             o.accepted = o.board == BoardInfoResult::Ok;
         },
         {0x44, 0xBC}, board, true, {"read 1", "read 9"},
         [board](const Outcome& o) { EXPECT_TRUE(std::equal(board.begin(), board.end(), o.boardReply)); }},
        {"board info with a bad sum",
         [](StandLink& l, Outcome& o) {
             o.board = l.queryBoardInfo(o.boardReply);
             // Counts as accepted for any result but NoAnswer, so the expected false shows that a
             // bad sum yields NoAnswer here.
             o.accepted = o.board != BoardInfoResult::NoAnswer;
         },
         {0x44, 0xBC}, Concat(Bytes(board.begin(), board.end() - 1), {0x00}), false, {"read 1", "read 9"}, nullptr},
        {"board info without a reply",
         [](StandLink& l, Outcome& o) {
             o.board = l.queryBoardInfo(o.boardReply);
             o.accepted = o.board != BoardInfoResult::NoAnswer;
         },
         {0x44, 0xBC}, {}, false, {"read 1"}, nullptr},
    };
}

// Pins checksum8 as a plain byte sum modulo 256: a sealed frame sums to 0, and an empty range
// gives 0.
TEST(StandLink, Checksum8)
{
    const uint8_t s[] = {0x53, 0xAD};
    EXPECT_EQ(checksum8(s, 0), 0);
    EXPECT_EQ(checksum8(s, 2), 0);
    EXPECT_EQ(checksum8(s, 1), 0x53);
    uint8_t many[255];
    std::memset(many, 0xFF, sizeof many);
    // 255 * 0xFF = 65025, which is 254 * 256 + 1, so the expected sum is 1.
    EXPECT_EQ(checksum8(many, 255), static_cast<uint8_t>(255 * 0xFF));
}

TEST(StandLink, ExchangesTable)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScriptedCom com;
        com.script = c.reply;
        StandLink link(com);
        Outcome o;
        c.run(link, o);
        EXPECT_EQ(o.accepted, c.accepted);
        // Each operation must send exactly one frame, whatever the reply.
        ASSERT_EQ(com.written.size(), 1u);
        EXPECT_EQ(com.written[0], c.frame);
        // Every exchange starts by flushing both queues, so stale bytes from an earlier exchange
        // cannot be taken as this reply, then writes the whole frame in one call.
        std::vector<std::string> expected{"flush both", "write " + std::to_string(c.frame.size())};
        expected.insert(expected.end(), c.reads.begin(), c.reads.end());
        EXPECT_EQ(com.calls, expected);
        if (c.check)
            c.check(o);
    }
}

TEST(StandLink, ClosedChannelSendsNothing)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScriptedCom com;
        com.portOpen = false;
        com.script = c.reply;
        StandLink link(com);
        Outcome o;
        c.run(link, o);
        EXPECT_FALSE(o.accepted);
        // No call at all reached the channel: the operations check the port before flushing or
        // writing, and the sentinels show no record was touched.
        EXPECT_TRUE(com.calls.empty());
        EXPECT_EQ(o.info.standNumber, 99);
        EXPECT_EQ(o.code, 0xEE);
        EXPECT_EQ(o.block[0], 0x5A);
    }
}

TEST(StandLink, IdentityText)
{
    // Byte values print as plain decimals, up to 254 for the stand number and 0 for the version.
    EXPECT_EQ(standIdentityText({3, 2}), "Стенд №3 ПО v2");
    EXPECT_EQ(standIdentityText({254, 0}), "Стенд №254 ПО v0");
}

}  // namespace
