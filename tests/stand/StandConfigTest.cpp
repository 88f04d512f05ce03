// Stand number, board version, board information and the serial number text.
#include "core/stand/SerialNumber.h"
#include "core/stand/StandConfig.h"
#include "words/ServiceWords.h"
#include "SimStand.h"

#include <gtest/gtest.h>


namespace {

using Bytes = std::vector<uint8_t>;

// The year is padded to two digits and the number to five. A year above 99 is printed in full, as
// 255-65535 and 100-00007 show.
TEST(SerialNumberText, Format)
{
    struct Case {
        uint8_t year;
        uint16_t number;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{17, 23, "17-00023"}, {0, 0, "00-00000"}, {5, 42, "05-00042"},
                                           {99, 65535, "99-65535"}, {255, 65535, "255-65535"}, {100, 7, "100-00007"}})
        EXPECT_EQ(formatSerialNumber(c.year, c.number), QString::fromLatin1(c.text));
}

TEST(StandNumber, TypedText)
{
    struct Case {
        const char* typed;
        int number;  // -1: ignored
    };
    // The typed value is expected to wrap modulo 256, with 0 and 255 refused. So 257 gives 1, 300
    // gives 44 (300 − 256) and -2 gives 254, while 256 and -1 land on 0 and 255 and are refused. "
    // 7x" shows that a leading blank and trailing letters are tolerated.
    const std::vector<Case> cases = {
        {"5", 5},   {"0", -1},    {"255", -1}, {"no digits", -1}, {"", -1},  {"256", -1},
        {"257", 1}, {"300", 44},  {"254", 254}, {" 7x", 7},       {"-1", -1}, {"-2", 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto number = standNumberFromText(QString::fromLatin1(c.typed));
        EXPECT_EQ(number ? *number : -1, c.number);
    }
    // standNumberInitialText prints the number as it is, 0 included, even though 0 is refused when
    // typed.
    EXPECT_EQ(standNumberInitialText(0), "0");
    EXPECT_EQ(standNumberInitialText(254), "254");
}

TEST(StandNumber, WriteAndRestart)
{
    // The bare --state-dir gets this stand's own state folder from SimStand, so eprom.bin can be
    // read afterwards.
    SimStand stand({"--state-dir"});
    const StandNumberResult result = writeStandNumber(stand.link, 5);
    EXPECT_EQ(result, StandNumberResult::Written);
    EXPECT_EQ(words::standNumberText(result), QStringLiteral("Номера стенда записан..."));
    EXPECT_TRUE(clearsStandInfoKnown(result));
    // Byte 0x10 of the simulator's eprom.bin holds the stand number just written.
    EXPECT_EQ(stand.StateFile("eprom.bin")[0x10], 5);
    StandInfo info;
    ASSERT_TRUE(stand.link.queryStandInfo(info));
    EXPECT_EQ(info.standNumber, 5) << "restarted: the stand reports its new number";
}

TEST(StandNumber, Failures)
{
    struct Case {
        const char* faults;
        StandNumberResult result;
        const char* text;
        bool written;
    };
    // Each case builds a fresh stand numbered 3 with one fault. drop=1 loses a reply and
    // drop=1,after=1 lets the first reply through, which the expectations map to a failed write
    // and a failed restart. Neither result may clear the known stand information.
    const std::vector<Case> cases = {
        {"drop=1", StandNumberResult::WriteFailed, "Ошибка записи номера стенда...", true},  // the stand took it; the reply was lost
        {"drop=1,after=1", StandNumberResult::RestartFailed, "Ошибка перезапуска стенда...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        SimStand stand({"--state-dir", "--stand", "3", "--faults", c.faults});
        const StandNumberResult result = writeStandNumber(stand.link, 9);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(words::standNumberText(result), QString::fromUtf8(c.text));
        EXPECT_FALSE(clearsStandInfoKnown(result));
    }
    SimStand stand({"--state-dir", "--stand", "3"});
    // With the port closed before the write, the result is WriteFailed.
    stand.com.close();
    EXPECT_EQ(writeStandNumber(stand.link, 9), StandNumberResult::WriteFailed);
    // The simulator is stopped before its state file is read, and byte 0x10 still holding 3 shows
    // the number 9 never reached the stand.
    stand.Stop();
    EXPECT_EQ(stand.StateFile("eprom.bin")[0x10], 3);
}

TEST(BoardVersion, TypedText)
{
    struct Case {
        const char* typed;
        int version;
    };
    // Unlike the stand number, only 0 is refused here. 256 wraps to 0 and fails and 258 gives 2,
    // while 255 and -1 (wrapping to 255) are both accepted.
    for (const Case& c : std::vector<Case>{{"0", -1}, {"256", -1}, {"258", 2}, {"1", 1}, {"255", 255}, {"x", -1}, {"-1", 255}}) {
        SCOPED_TRACE(c.typed);
        const auto version = boardVersionFromText(QString::fromLatin1(c.typed));
        EXPECT_EQ(version ? *version : -1, c.version);
    }
}

// What the window shows and the command line prints for each outcome.
TEST(ServiceWords, BoardVersionAndBoardInfo)
{
    struct Case {
        const char* name;
        Notice notice;
        const char* caption;  // "": nothing shown
        const char* text;
        bool error;
    };
    // Three reads feed boardInfo: one with a record, one Ok without a record, and one the stand
    // refused as not ready.
    BoardInfoRead record;
    record.status = BoardInfoResult::Ok;
    record.hasRecord = true;
    record.year = 17;
    record.number = 42;
    record.standNumber = 5;
    BoardInfoRead noRecord;
    noRecord.status = BoardInfoResult::Ok;
    BoardInfoRead notReady;
    notReady.status = BoardInfoResult::NotReady;
    // A default-constructed read yields an empty notice with no caption and no text, as the
    // "version read" and "no answer" cases expect.
    const std::vector<Case> cases = {
        {"version read", words::boardVersionRead({true, 3}), "", "", false},
        {"version unread", words::boardVersionRead({}), "Ошибка", "Не удаётся прочитать EPROM стенда...", true},
        {"version written", words::boardVersionWritten(BoardVersionWrite::Written), "Успешно",
         "Версия платы счётчика газа записана...", false},
        {"version refused", words::boardVersionWritten(BoardVersionWrite::WriteFailed), "Ошибка",
         "Не удалось записать в EPROM...", true},
        {"record", words::boardInfo(record), "Информация", "Номер: 17-00042 задан на стенде номер 5", false},
        {"no record", words::boardInfo(noRecord), "Информация", "Прочитано...Нет данных...", false},
        {"not ready", words::boardInfo(notReady), "Внимание", "Переведите стенд в выбор режима и повторите...", false},
        {"no answer", words::boardInfo({}), "", "", false},
        {"range unread", words::serialRangeRead({}), "Ошибка", "Не удалось прочитать из тестирующего устройства...",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.notice.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(c.notice.text, QString::fromUtf8(c.text));
        // An empty expected text means the notice must report itself empty.
        EXPECT_EQ(c.notice.isEmpty(), *c.text == 0);
        EXPECT_EQ(c.notice.isError(), c.error);
    }
}

TEST(BoardInfo, ReplyRecord)
{
    // The expected text below gives year 99, number 65535 and stand 254 for this reply.
    const Bytes record{1, 0xFF, 0xFF, 99, 0x00, 0x62, 0x19, 254, 1, 0};
    const BoardInfoRead big = parseBoardInfo(record.data());
    EXPECT_TRUE(big.hasRecord);
    EXPECT_EQ(words::boardInfoText(big), QStringLiteral("Номер: 99-65535 задан на стенде номер 254"));
    // Flipping bit 0x10 at any of positions 4, 5, 6 or 8 must make the parser reject the record.
    for (int marker : {4, 5, 6, 8}) {
        SCOPED_TRACE(marker);
        Bytes spoiled = record;
        spoiled[marker] ^= 0x10;
        EXPECT_FALSE(parseBoardInfo(spoiled.data()).hasRecord);
    }
}

}  // namespace
