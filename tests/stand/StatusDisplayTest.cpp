/*
 * Checks the mapping from a stand status record to what the window shows: state and stage texts,
 * fourteen lamp states with their layout, the current reading, whether the write-serial button is
 * enabled, and the journal entries with the test verdict. A local helper builds StandStatus values
 * with only state, stage and the two check bytes set. Each test feeds such values to one mapping
 * function and compares the result with literal expectations. The tests share no state.
 */
#include "core/stand/StatusDisplay.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

// With its defaults, Status(255) is an idle stand at stage 0 with no check bits set; every other
// field keeps StandStatus's own default until a test sets it.
StandStatus Status(uint8_t state, uint8_t stage = 0, uint8_t checks1 = 0, uint8_t checks2 = 0)
{
    StandStatus s;
    s.state = state;
    s.stage = stage;
    s.checks1 = checks1;
    s.checks2 = checks2;
    return s;
}

}  // namespace

TEST(StatusDisplay, StateAndStageTexts)
{
    EXPECT_EQ(standStateText(0), QStringLiteral("Программирование"));
    EXPECT_EQ(standStateText(5), QStringLiteral("Ошибка записи во FLASH..."));
    EXPECT_EQ(standStateText(99), QStringLiteral("Программирование успешно завершено..."));
    EXPECT_EQ(standStateText(100), QStringLiteral("Режим тестирования"));
    EXPECT_EQ(standStateText(201), QStringLiteral("Режим контроля тока - превышен ток - снято питание"));
    EXPECT_EQ(standStateText(255), QStringLiteral("Нет действий"));
    // Values between and just past the known states must give no text, so the state table is
    // sparse: 0–5, 99, 100, 201 and 255 are known, but 7, 101 and 202 are not.
    for (int unknown : {7, 42, 98, 101, 199, 202, 254})
        EXPECT_FALSE(standStateText(static_cast<uint8_t>(unknown)).has_value()) << unknown;

    EXPECT_EQ(stageText(0), QStringLiteral("Ожидание подключения счётчика..."));
    EXPECT_EQ(stageText(19), QStringLiteral("Тест индикатора...Режим низкого потребления..."));
    // Stage texts cover 0 through 19 only; 20 and 255 both give an empty optional.
    EXPECT_FALSE(stageText(20).has_value());
    EXPECT_FALSE(stageText(255).has_value());
    // Stages 1, 7 and 18 start with the Latin C the stand has always shown.
    for (int stage : {1, 7, 18}) {
        QString text = *stageText(static_cast<uint8_t>(stage));
        // Code units are compared, not the text, because the Latin letter looks like its Cyrillic
        // neighbour and a plain string comparison would hide which one is stored.
        EXPECT_EQ(text[0].unicode(), 0x43) << stage;
        EXPECT_EQ(text[1], QChar(0x447)) << stage;
    }
    // Stage 2 is checked against a different first code point, so not every stage starts with the
    // Latin letter.
    EXPECT_EQ(stageText(2)->at(0), QChar(0x417));
}

TEST(StatusDisplay, LampsFollowTheirBitsExceptAtStageZero)
{
    // Each row gives a stage, the two check bytes, and the shape numbers expected to show Passed;
    // every other shape is expected to show Failed.
    struct Case {
        uint8_t stage, checks1, checks2;
        std::vector<int> lime;  // shapes lit
    } cases[] = {
        {0, 0xFF, 0xFF, {}},                                   // all silver, whatever the bits
        {5, 0x08, 0x00, {5, 6}},                               // the radio bit lights two lamps
        {3, 0x01, 0x00, {1}},
        {3, 0x02, 0x00, {2}},
        {3, 0x04, 0x00, {3}},
        {3, 0x40, 0x00, {4}},
        {3, 0x10, 0x00, {7}},
        {3, 0x80, 0x00, {8}},
        {3, 0x20, 0xC0, {}},                                   // bits that light nothing
        {3, 0x00, 0x01, {9}},
        {3, 0x00, 0x02, {10}},
        {3, 0x00, 0x04, {11}},
        {3, 0x00, 0x08, {12}},
        {3, 0x00, 0x10, {13}},
        {3, 0x00, 0x20, {14}},
        {19, 0xDF, 0x3F, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        // State is fixed at 100; only stage and check bits vary between rows.
        auto states = lampStates(Status(100, c.stage, c.checks1, c.checks2));
        for (int shape = 1; shape <= 14; ++shape) {
            bool lit = std::find(c.lime.begin(), c.lime.end(), shape) != c.lime.end();
            // Stage 0 forces every lamp Unlit whatever the bits. Otherwise a clear bit means
            // Failed, not unknown: stage 3 with checks1 0x01 gives shape 1 Passed and shapes 2 to
            // 14 Failed.
            LampState expected = c.stage == 0 ? LampState::Unlit : lit ? LampState::Passed : LampState::Failed;
            // The array is indexed by shape minus one, so shape 1 is element 0.
            EXPECT_EQ(states[static_cast<size_t>(shape - 1)], expected)
                << "stage " << int(c.stage) << " checks " << int(c.checks1) << "/" << int(c.checks2) << " Shape" << shape;
        }
    }
    // Left column 1,2,3,4,9,10,11 then right column 5,6,7,8,12,13,14.
    std::vector<int> order;
    // lampLayout gives display order, which differs from the shape numbering lampStates uses.
    for (const LampSpec& lamp : lampLayout())
        order.push_back(lamp.shape);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 9, 10, 11, 5, 6, 7, 8, 12, 13, 14}));
    // Element 4 in layout order is shape 9, the last-but-two of the left column; its caption is
    // compared code unit for code unit, so its mixed-script first letter is part of the check.
    EXPECT_EQ(lampLayout()[4].caption, QString::fromUtf8("C\u0442абилизатор напряжения +3.6"));
}

TEST(StatusDisplay, CurrentInMilliampsWheneverGiven)
{
    StandStatus s;
    s.currentMilliamps = 3;
    s.currentMicroamps = 3150;
    // A nonzero milliamp reading wins even when microamps are also given: 3 mA with 3150 µA shows
    // "3" in mA.
    CurrentView mA = currentDisplay(s);
    EXPECT_EQ(mA.value, QStringLiteral("3"));
    EXPECT_EQ(mA.unit, QStringLiteral("[mA]"));
    EXPECT_EQ(mA.range, CurrentRange::Milliamps);
    // With milliamps at zero, the microamp value shows as it is, and even 65535 is not converted
    // to milliamps.
    s.currentMilliamps = 0;
    s.currentMicroamps = 152;
    CurrentView uA = currentDisplay(s);
    EXPECT_EQ(uA.value, QStringLiteral("152"));
    EXPECT_EQ(uA.unit, QStringLiteral("[mkA]"));
    EXPECT_EQ(uA.range, CurrentRange::Microamps);
    s.currentMicroamps = 65535;
    EXPECT_EQ(currentDisplay(s).value, QStringLiteral("65535"));
}

TEST(StatusDisplay, WriteButtonOnlyOnAnIdleStandWithCapableFirmware)
{
    // v1 and v2 differ only in their second member; only v2's value enables the button.
    StandInfo v1{3, 1}, v2{3, 2};
    EXPECT_FALSE(writeSerialEnabled(false, Status(255), v1));
    EXPECT_TRUE(writeSerialEnabled(false, Status(255), v2));
    // A stand in state 100 (testing) is not idle, so the button stays off even with capable
    // firmware.
    EXPECT_FALSE(writeSerialEnabled(false, Status(100), v2));
    // A true first argument disables the button even on an idle stand with capable firmware.
    EXPECT_FALSE(writeSerialEnabled(true, Status(255), v2));
    // A default StandInfo, as before the stand has identified itself, never enables the button.
    EXPECT_FALSE(writeSerialEnabled(false, Status(255), StandInfo{}));
}

TEST(StatusDisplay, EventsGiveEntriesInBitOrder)
{
    // Bit 0 marks programming and bit 2 chooses first programming over repeat; bit 1 is a
    // programming error numbered by the state; bit 3 is the test. For example, 0x0B gives the
    // repeat, then the error with state 2, then the test. Bit 2 alone and the high nibble give no
    // entries.
    struct Case {
        uint8_t events, state;
        std::vector<std::pair<QString, QString>> entries;
    } cases[] = {
        {0x05, 99, {{"Программирование", "OK"}}},
        {0x01, 99, {{"Повтор програм.", "OK"}}},
        {0x02, 5, {{"Программирование", "Ошибка 5"}}},
        {0x0B, 2, {{"Повтор програм.", "OK"}, {"Программирование", "Ошибка 2"}, {"Тестирование", "OK"}}},
        {0x08, 100, {{"Тестирование", "OK"}}},
        {0x04, 99, {}},
        {0xF0, 255, {}},
        {0x00, 255, {}},
    };
    for (const Case& c : cases) {
        StandStatus s = Status(c.state);
        s.events = c.events;
        std::vector<std::pair<QString, QString>> got;
        for (const EventEntry& e : eventEntries(s))
            got.emplace_back(e.action, e.result);
        EXPECT_EQ(got, c.entries) << "events " << int(c.events);
        // testPassed follows bit 3 alone, whatever the state or the other bits.
        EXPECT_EQ(testPassed(s), (c.events & 0x08) != 0);
    }
}
