// The protocol against the stand simulator: every operation end to end, and
// thousands of exchanges under injected faults where the verdict of each one
// is judged again from the raw bytes that came back.
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/store/DataFolder.h"
#include "SimProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Records what each exchange really received, read by read.
class SpyCom : public SerialPort {
public:
    Bytes received;
    std::vector<uint32_t> readSizes;

    bool write(const void* buffer, uint32_t count) override
    {
        received.clear();
        readSizes.clear();
        return SerialPort::write(buffer, count);
    }
    bool read(void* buffer, uint32_t count) override
    {
        const bool ok = SerialPort::read(buffer, count);
        const auto* p = static_cast<const uint8_t*>(buffer);
        received.insert(received.end(), p, p + bytesRead());
        readSizes.push_back(count);
        return ok;
    }
};

// A simulator linked as COM12 in a fresh data folder, and the channel on it.
class SimLink {
public:
    explicit SimLink(const std::vector<std::string>& args, uint32_t timeoutMs = 500)
    {
        started_ = sim_.Start(dir_.file("COM12"), args);
        com.setSpeed(115200);
        com.setParity(SerialPort::Parity::None);
        com.setStopBits(SerialPort::StopBits::One);
        com.setTimeout(timeoutMs);
        opened_ = started_ && com.open(Path());
    }
    ~SimLink()
    {
        com.close();
        sim_.Stop();
    }
    bool Ok() const { return opened_; }
    SimProcess& Sim() { return sim_; }
    std::string Path() const { return DataFolder(dir_.dir()).comDevicePath(11); }

    SpyCom com;

private:
    TempDir dir_;
    SimProcess sim_;
    bool started_ = false;
    bool opened_ = false;
};

uint8_t Sum(const Bytes& b)
{
    uint8_t s = 0;
    for (uint8_t x : b)
        s = static_cast<uint8_t>(s + x);
    return s;
}

TEST(StandSim, EveryOperationEndToEnd)
{
    SimLink s({"--stand", "5", "--fw-version", "3"});
    ASSERT_TRUE(s.Ok());
    StandLink link(s.com);

    StandInfo info;
    ASSERT_TRUE(link.queryStandInfo(info));
    EXPECT_EQ(info.standNumber, 5);
    EXPECT_EQ(info.firmwareVersion, 3);
    EXPECT_EQ(standIdentityText(info), "Стенд №5 ПО v3");

    StandStatus status;
    EXPECT_TRUE(link.queryStatus(status));
    EXPECT_EQ(status.state, 255);  // idle

    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<uint8_t>(0xA0 ^ (i * 13));
    ASSERT_TRUE(link.writeFlashBlock(0x8020, data));
    uint8_t back[32] = {};
    ASSERT_TRUE(link.readFlashBlock(0x8020, back));
    EXPECT_EQ(0, std::memcmp(data, back, 32));

    ASSERT_TRUE(link.writeEpromByte(0xE1, 0x3C));
    uint8_t eprom[32] = {};
    ASSERT_TRUE(link.readEpromBlock(0xE0, eprom));
    EXPECT_EQ(eprom[1], 0x3C);
    // The stand number lives at 10h.
    ASSERT_TRUE(link.readEpromBlock(0x10, eprom));
    EXPECT_EQ(eprom[0], 5);

    EXPECT_TRUE(link.restartStand());
    ASSERT_TRUE(link.writeSerialNumber(23, 17));
    uint8_t code = 0;
    ASSERT_TRUE(link.querySerialWriteResult(code));
    EXPECT_EQ(code, 1);  // still writing

    uint8_t board[10];
    const BoardInfoResult r = link.queryBoardInfo(board);
    EXPECT_NE(r, BoardInfoResult::NoAnswer);
    if (r == BoardInfoResult::NotReady)
        EXPECT_EQ(s.com.received.size(), 1u);
    else
        EXPECT_EQ(Sum(Bytes(board, board + 10)), 0);
}

// A pause inside a reply longer than the time-out constant ends the read
// there, even while the whole reply's time is still running: the first of two
// replies comes at once, the second 700 ms later (the simulator's late fault),
// past the 500 ms allowed after the last byte. At 110 baud the whole 6 bytes
// could take 100 ms each on top, so only the pause rule ends the read.
TEST(StandSim, APauseInsideAReplyLongerThanTheTimeOutEndsIt)
{
    SimLink s({"--stand", "6", "--faults", "late=1,after=1"}, 500);
    ASSERT_TRUE(s.Ok());
    s.com.close();
    s.com.setSpeed(110);
    ASSERT_TRUE(s.com.open(s.Path()));
    const uint8_t twoIdentityFrames[4] = {'N', 0xB2, 'N', 0xB2};
    ASSERT_TRUE(s.com.write(twoIdentityFrames, sizeof twoIdentityFrames));
    uint8_t replies[6];
    EXPECT_FALSE(s.com.read(replies, sizeof replies));
    ASSERT_EQ(s.com.bytesRead(), 3u);
    EXPECT_EQ(replies[0], 6);
}

// Judges one exchange from the bytes that came: what a sound implementation
// must have answered.
struct Verdict {
    bool accepted;
    const char* why;
};

TEST(StandSim, FaultyRepliesAreNeverTakenAndGoodOnesAlways)
{
    // A short time-out keeps dropped and truncated replies cheap; late ones
    // (700 ms) then land in later exchanges, which is part of the test.
    SimLink s({"--faults", "drop=0.03,truncate=0.07,corrupt=0.14,late=0.02,noise=0.07", "--seed", "11"}, 40);
    ASSERT_TRUE(s.Ok());
    StandLink link(s.com);
    std::mt19937 rng(20240611);
    auto byte = [&rng] { return static_cast<uint8_t>(rng()); };

    int accepted = 0;
    int rejected = 0;
    int sumFailures = 0;
    int contentFailures = 0;
    int shortReplies = 0;
    const int kExchanges = 2500;
    for (int n = 0; n < kExchanges; ++n) {
        const int op = static_cast<int>(rng() % 10);
        bool got = false;
        size_t length = 0;
        bool contentOk = true;  // the operation's own test, judged from the raw bytes
        const Bytes& raw = s.com.received;
        switch (op) {
        case 0: {
            StandStatus st;
            got = link.queryStatus(st);
            length = 13;
            break;
        }
        case 1: {
            StandInfo info{200, 201};
            got = link.queryStandInfo(info);
            length = 3;
            if (got) {
                EXPECT_EQ(info.standNumber, raw[0]);
                EXPECT_EQ(info.firmwareVersion, raw[1]);
            } else {
                EXPECT_EQ(info.standNumber, 200);
            }
            break;
        }
        case 2: {
            got = link.restartStand();
            length = 2;
            break;
        }
        case 3:
        case 4: {
            uint8_t dest[32];
            std::memset(dest, 0x77, sizeof dest);
            const bool flash = op == 4;
            got = flash ? link.readFlashBlock(static_cast<uint16_t>(rng()), dest) : link.readEpromBlock(byte(), dest);
            length = 33;
            if (got)
                EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 32, dest));
            else
                EXPECT_EQ(dest[0], 0x77);
            break;
        }
        case 5: {
            const uint8_t value = byte();
            got = link.writeEpromByte(static_cast<uint8_t>(0xC0 | (rng() & 0x3F)), value);
            length = 2;
            contentOk = !raw.empty() && raw[0] == value;
            break;
        }
        case 6: {
            uint8_t data[32];
            for (auto& d : data)
                d = byte();
            got = link.writeFlashBlock(static_cast<uint16_t>(0x8000 + 32 * (rng() % 1024)), data);
            length = 33;
            contentOk = raw.size() >= 32 && std::equal(data, data + 32, raw.begin());
            break;
        }
        case 7: {
            got = link.writeSerialNumber(static_cast<uint16_t>(1 + rng() % 60000), 24);
            length = 2;
            contentOk = !raw.empty() && raw[0] == 'A';
            break;
        }
        case 8: {
            uint8_t code = 0xEE;
            got = link.querySerialWriteResult(code);
            length = 3;
            contentOk = !raw.empty() && raw[0] == 'a';
            if (got)
                EXPECT_EQ(code, raw[1]);
            else
                EXPECT_EQ(code, 0xEE);
            break;
        }
        case 9: {
            uint8_t reply[10];
            const BoardInfoResult r = link.queryBoardInfo(reply);
            if (!raw.empty() && raw[0] == 0) {
                EXPECT_EQ(r, BoardInfoResult::NotReady) << n;
                EXPECT_EQ(raw.size(), 1u);
                EXPECT_EQ(s.com.readSizes, std::vector<uint32_t>{1});
                ++accepted;
                continue;
            }
            got = r == BoardInfoResult::Ok;
            EXPECT_NE(r, BoardInfoResult::NotReady);
            length = 10;
            break;
        }
        }
        const bool full = raw.size() == length;
        const bool valid = full && Sum(raw) == 0 && contentOk;
        EXPECT_EQ(got, valid) << "exchange " << n << " op " << op << " bytes " << raw.size();
        if (got)
            ++accepted;
        else
            ++rejected;
        if (!full)
            ++shortReplies;
        else if (Sum(raw) != 0)
            ++sumFailures;
        else if (!contentOk)
            ++contentFailures;
    }
    // The run really met every kind of bad reply, and mostly good ones.
    EXPECT_GT(accepted, kExchanges / 2);
    EXPECT_GT(shortReplies, 50);
    EXPECT_GT(sumFailures, 100);
    EXPECT_GT(contentFailures, 10);
    RecordProperty("accepted", accepted);
    RecordProperty("rejected", rejected);
}

TEST(StandSim, SimulatorKilledMidRun)
{
    SimLink s({});
    ASSERT_TRUE(s.Ok());
    StandLink link(s.com);
    StandStatus status;
    ASSERT_TRUE(link.queryStatus(status));
    s.Sim().Kill();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(link.queryStatus(status));
        uint8_t block[32];
        EXPECT_FALSE(link.readFlashBlock(0x8000, block));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Forty exchanges on a vanished port, none of them waiting out its 500 ms.
    EXPECT_LT(ms, 400);
    EXPECT_TRUE(s.com.isOpen());
    EXPECT_TRUE(s.com.close());
}

}  // namespace
