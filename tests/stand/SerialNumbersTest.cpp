// The serial range (parse, what "OK" writes, SerialRangeDialog and the whole command)
// and the serial write with its lamp.
#include "core/stand/SerialRange.h"
#include "core/stand/SerialWrite.h"
#include "core/stand/StandSession.h"
#include "ui/SerialRangeDialog.h"
#include "SimStand.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a 32-byte range block filled with 0xEE: the count as 24-bit little-endian in bytes 0–2,
// the start number little-endian in 4–5, the start year in 6, the last number in 8–9 and the last
// year in 10; bytes 3, 7 and 11 onward stay 0xEE, so a parser that read them would show it.
Bytes RangeBlock(uint32_t count, uint16_t startNumber, uint8_t startYear, uint16_t lastNumber, uint8_t lastYear)
{
    Bytes b(32, 0xEE);
    b[0] = count & 0xFF;
    b[1] = (count >> 8) & 0xFF;
    b[2] = (count >> 16) & 0xFF;
    b[4] = startNumber & 0xFF;
    b[5] = startNumber >> 8;
    b[6] = startYear;
    b[8] = lastNumber & 0xFF;
    b[9] = lastNumber >> 8;
    b[10] = lastYear;
    return b;
}

TEST(SerialRange, ParseAndTexts)
{
    // 70000 is 0x011170, so it needs the third count byte: 0x70, 0x11, 0x01.
    const Bytes block = RangeBlock(70000, 1234, 17, 65535, 18);
    EXPECT_EQ(block[0], 0x70);
    EXPECT_EQ(block[1], 0x11);
    EXPECT_EQ(block[2], 0x01);
    const SerialRange r = parseSerialRange(block.data());
    EXPECT_EQ(r.count, 70000u);
    EXPECT_EQ(r.startNumber, 1234);
    EXPECT_EQ(r.startYear, 17);
    EXPECT_EQ(r.lastNumber, 65535);
    EXPECT_EQ(r.lastYear, 18);
    const SerialRangeTexts t = serialRangeToTexts(r);
    EXPECT_EQ(t.count, "70000");
    EXPECT_EQ(t.curYear, "17");
    EXPECT_EQ(t.curNum, "1234");
    EXPECT_EQ(t.lastYear, "18");
    EXPECT_EQ(t.lastNum, "65535");
    // The largest 24-bit count is read whole, and the 0xEE in byte 3 does not leak into it.
    EXPECT_EQ(parseSerialRange(RangeBlock(0xFFFFFF, 0, 0, 0, 0).data()).count, 0xFFFFFFu);
}

// From the cases, writes come only for groups whose parsed value differs from what was read: the
// count at 0x92–0x94, the start at 0x96–0x98 and the last at 0x9A–0x9C; a changed group rewrites
// all three of its bytes, so a new last year also resends 2000 as D0 07.
TEST(SerialRange, WhatOkWrites)
{
    const SerialRange read = parseSerialRange(RangeBlock(70000, 1000, 17, 2000, 18).data());
    const SerialRangeTexts same = serialRangeToTexts(read);
    struct Case {
        const char* name;
        std::function<void(SerialRangeTexts&)> edit;
        std::vector<EpromWrite> writes;
    };
    // Texts parse from their leading digits after spaces, zeros or "+", ignoring trailing junk;
    // numbers keep 16 bits and years 8, so 70000 gives 4464, 300 gives 44, and 66536 and 273 give
    // back the 1000 and 17 that were read, which means no write; the full edit comes out as start,
    // last, count.
    const std::vector<Case> cases = {
        {"nothing changed", [](SerialRangeTexts&) {}, {}},
        {"same values typed differently", [](SerialRangeTexts& t) { t.curNum = " 01000"; t.lastYear = "+18abc"; }, {}},
        {"count zeroed", [](SerialRangeTexts& t) { t.count = "0"; }, {{0x92, 0}, {0x93, 0}, {0x94, 0}}},
        {"only the last year", [](SerialRangeTexts& t) { t.lastYear = "19"; }, {{0x9A, 0xD0}, {0x9B, 0x07}, {0x9C, 19}}},
        {"start number 70000 is 4464", [](SerialRangeTexts& t) { t.curNum = "70000"; }, {{0x96, 0x70}, {0x97, 0x11}, {0x98, 17}}},
        {"start year 300 is 44", [](SerialRangeTexts& t) { t.curYear = "300"; }, {{0x96, 0xE8}, {0x97, 0x03}, {0x98, 44}}},
        {"start number 66536 wraps to what was read", [](SerialRangeTexts& t) { t.curNum = "66536"; }, {}},
        {"start year 273 wraps to what was read", [](SerialRangeTexts& t) { t.curYear = "273"; }, {}},
        {"text without digits", [](SerialRangeTexts& t) { t.lastNum = "abc"; }, {{0x9A, 0}, {0x9B, 0}, {0x9C, 18}}},
        {"everything, in order",
         [](SerialRangeTexts& t) {
             t.curYear = "20";
             t.curNum = "1";
             t.lastYear = "21";
             t.lastNum = "65535";
             t.count = "0";
         },
         {{0x96, 1}, {0x97, 0}, {0x98, 20}, {0x9A, 0xFF}, {0x9B, 0xFF}, {0x9C, 21}, {0x92, 0}, {0x93, 0}, {0x94, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy of the unchanged texts, so one case's edits cannot leak
        // into the next.
        SerialRangeTexts edited = same;
        c.edit(edited);
        EXPECT_EQ(serialRangeWrites(read, edited), c.writes);
    }
}

// ---------------------------------------------------------------- the window

TEST(SerialRangeDialog, Layout)
{
    QWidget owner;
    // The owner's geometry is set, but only the form's own size and children are compared here.
    owner.setGeometry(100, 100, 1000, 700);
    SerialRangeDialog form(&owner);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Серийные номера"));
    EXPECT_EQ(form.size(), QSize(535, 341));
    // Only with Tahoma is the pixel size pinned to 16; other families need only be at least 12.
    if (QFontDatabase::families().contains("Tahoma"))
        EXPECT_EQ(form.font().pixelSize(), 16);
    else
        EXPECT_GE(form.font().pixelSize(), 12) << "a wider family is made only as small as its captions need";
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
    struct Place {
        QWidget* widget;
        int left, top, width;
        const char* text;
    };
    // pos() is relative to each widget's parent; a width of -1 skips the width check and a null
    // text skips the text check.
    const std::vector<Place> places = {
        {form.startCaption, 40, 64, -1, "Начальный серийный номер"},
        {form.startYearEdit, 276, 60, 37, nullptr},
        {form.startDash, 319, 64, -1, "-"},
        {form.startNumberEdit, 331, 60, 57, nullptr},
        {form.lastCaption, 40, 116, -1, "Последний серийный номер"},
        {form.lastYearEdit, 276, 112, 37, nullptr},
        {form.lastDash, 319, 116, -1, "-"},
        {form.lastNumberEdit, 331, 112, 57, nullptr},
        {form.countCaption, 40, 196, -1, "Выделено серийных номеров:"},
        {form.countLabel, 276, 196, -1, "-----"},
        {form.zeroCountButton, 341, 196, 116, "Обнулить"},
        {form.okButton, 128, 16, 141, "OK"},
        {form.cancelButton, 275, 16, 141, "Отмена"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.widget->metaObject()->className());
        EXPECT_EQ(p.widget->pos(), QPoint(p.left, p.top));
        if (p.width >= 0) {
            EXPECT_EQ(p.widget->width(), p.width);
        }
        if (!p.text)
            continue;
        // Text is compared only for labels and push buttons; any other widget given a text is
        // passed over.
        if (auto* label = qobject_cast<QLabel*>(p.widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(p.text));
        } else if (auto* button = qobject_cast<QPushButton*>(p.widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(p.text));
        }
    }
    // The two panels split the 341-pixel height as 280 + 61.
    EXPECT_EQ(form.buttonPanel->geometry(), QRect(0, 280, 535, 61));
    EXPECT_EQ(form.rangePanel->geometry(), QRect(0, 0, 535, 280));
    EXPECT_TRUE(form.okButton->isDefault());
    for (QLineEdit* edit : {form.startYearEdit, form.startNumberEdit, form.lastYearEdit, form.lastNumberEdit})
        EXPECT_EQ(edit->height(), 27);
}

TEST(SerialRangeDialog, EditsAreWhiteWithBlackTextAndNothingIsCut)
{
    QWidget owner;
    SerialRangeDialog form(&owner);
    // The fifth value is the count, as the count label shows in the next check.
    form.setTexts({"17", "65535", "255", "12345", "999999"});  // a six-digit count fits before "Обнулить"
    form.show();
    const QImage shot = form.grab().toImage();
    // The screenshot is written only when ZORVA_SCREENSHOT_DIR is set, and its directory is
    // created first.
    const QByteArray dir = qgetenv("ZORVA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        shot.save(QString::fromLocal8Bit(dir) + "/SerialRangeDialog.png");
    }
    for (QLineEdit* edit : {form.startYearEdit, form.startNumberEdit, form.lastYearEdit, form.lastNumberEdit}) {
        // The sample point is 3 pixels inside the right edge at mid-height, mapped into form
        // coordinates; multiplying by the image's devicePixelRatio converts it to the device
        // pixels of the grabbed image on scaled screens.
        const QPoint inside = edit->mapTo(&form, QPoint(edit->width() - 3, edit->height() / 2));
        EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()), QColor(Qt::white));
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::black));
        // The widest figures fit their field.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width() - 4) << edit->text().toStdString();
    }
    for (QLabel* label : {form.startCaption, form.lastCaption, form.countCaption, form.countLabel}) {
        // geometry().right() is inclusive, so a label may end on the form's last column.
        EXPECT_LE(label->geometry().right(), form.width());
        EXPECT_GE(label->width(), label->sizeHint().width());
    }
    for (QPushButton* button : {form.zeroCountButton, form.okButton, form.cancelButton})
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8);
    // countCaption and countLabel share a line: the caption must end before the count.
    EXPECT_LT(form.countCaption->geometry().right(), form.countLabel->x());
    EXPECT_LT(form.countLabel->geometry().right(), form.zeroCountButton->x());
}

TEST(SerialRangeDialog, ZeroEnterAndEscape)
{
    QWidget owner;
    {
        SerialRangeDialog form(&owner);
        form.setTexts({"17", "1", "17", "2", "70000"});
        EXPECT_EQ(form.countLabel->text(), "70000");
        // A click on Обнулить sets both the shown count and the count that texts() returns to "0".
        QTest::mouseClick(form.zeroCountButton, Qt::LeftButton);
        EXPECT_EQ(form.countLabel->text(), "0");
        EXPECT_EQ(form.texts().count, "0");
    }
    struct Case {
        Qt::Key key;
        int result;
    };
    for (const Case& c : {Case{Qt::Key_Return, QDialog::Accepted}, Case{Qt::Key_Escape, QDialog::Rejected}}) {
        SerialRangeDialog form(&owner);
        // The zero-delay timer fires only once exec() has started its loop, so the key reaches the
        // open dialog; Return in a line edit accepts through the default OK button, and Escape
        // rejects.
        QTimer::singleShot(0, &form, [&form, key = c.key] { QTest::keyClick(form.startNumberEdit, key); });
        EXPECT_EQ(form.exec(), c.result);
    }
}

TEST(SerialRangeDialog, CentredOnItsOwner)
{
    QWidget owner;
    owner.setGeometry(200, 150, 1000, 800);
    owner.show();
    SerialRangeDialog form(&owner);
    form.show();
    const QPoint ownerCentre = owner.frameGeometry().center();
    const QPoint formCentre = form.frameGeometry().center();
    // A 2-pixel Manhattan tolerance allows for rounding when the size difference is odd.
    EXPECT_LE((ownerCentre - formCentre).manhattanLength(), 2);
}

// ---------------------------------------------------------------- the command against the stand

struct RangeStand {
    explicit RangeStand(uint32_t count, std::vector<std::string> extra = {}) : stand({}, false)
    {
        std::filesystem::create_directories(stand.StateDir());
        // The EPROM is 0xFF apart from the first 11 block bytes, copied to 0x92–0x9C, so the
        // count, start and last groups land at the addresses serialRangeWrites uses.
        eprom = Bytes(256, 0xFF);
        const Bytes block = RangeBlock(count, 1000, 17, 2000, 18);
        std::copy(block.begin(), block.begin() + 11, eprom.begin() + 0x92);
        // 0x95 and 0x99 hold the block's 0xEE padding bytes, and are overwritten with distinct
        // values so that any write into the gaps shows up when the whole EPROM is compared.
        eprom[0x95] = 0x55;
        eprom[0x99] = 0x66;
        stand.WriteStateFile("eprom.bin", eprom);
        std::vector<std::string> args{"--state-dir", stand.StateDir()};
        args.insert(args.end(), extra.begin(), extra.end());
        started = stand.Start(args);
    }
    // A session on the stand's port, in place of the stand's own.
    StandSession& Session()
    {
        // The session is made on first use; the stand's own port handle is closed before it so
        // that the session's openPort(0) owns the port.
        if (!session) {
            stand.com.close();
            session = std::make_unique<StandSession>();
            session->setDataFolder(DataFolder(stand.Dir().dir()));
            session->openPort(0);
        }
        return *session;
    }
    Bytes Now()
    {
        // The session is dropped and the simulator stopped before eprom.bin is read back.
        session.reset();
        stand.Stop();
        return stand.StateFile("eprom.bin");
    }
    Bytes eprom;
    SimStand stand;
    std::unique_ptr<StandSession> session;
    bool started = false;
};

TEST(RunSerialRangeDialog, WritesOnlyWhatChanged)
{
    struct Case {
        const char* name;
        std::function<void(SerialRangeDialog&)> act;
        int result;
        std::vector<EpromWrite> changes;
    };
    // The expected changes are the ones serialRangeWrites gives for the same edits, and cancelling
    // writes nothing at all.
    const std::vector<Case> cases = {
        {"OK without changes", [](SerialRangeDialog&) {}, QDialog::Accepted, {}},
        {"Обнулить, then OK", [](SerialRangeDialog& f) { f.zeroCount(); }, QDialog::Accepted, {{0x92, 0}, {0x93, 0}, {0x94, 0}}},
        {"last year changed", [](SerialRangeDialog& f) { f.lastYearEdit->setText("19"); }, QDialog::Accepted,
         {{0x9A, 0xD0}, {0x9B, 0x07}, {0x9C, 19}}},
        {"start 300-70000", [](SerialRangeDialog& f) { f.startYearEdit->setText("300"); f.startNumberEdit->setText("70000"); },
         QDialog::Accepted, {{0x96, 0x70}, {0x97, 0x11}, {0x98, 44}}},
        {"changes, then Отмена", [](SerialRangeDialog& f) { f.zeroCount(); f.startYearEdit->setText("1"); }, QDialog::Rejected, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeStand rs(70000);
        ASSERT_TRUE(rs.started);
        QWidget owner;
        SerialRangeTexts shown;
        // The callback stands in for exec(): texts() is captured before the edits, so it shows
        // what was read from the stand, and the returned value decides whether anything is
        // written.
        const Notice m = runSerialRangeDialog(rs.Session(), &owner, [&](SerialRangeDialog& form) {
            shown = form.texts();
            c.act(form);
            return c.result;
        });
        EXPECT_TRUE(m.isEmpty());
        EXPECT_EQ(shown.count, "70000") << "a 24-bit count is shown whole";
        EXPECT_EQ(shown.curYear, "17");
        EXPECT_EQ(shown.curNum, "1000");
        EXPECT_EQ(shown.lastYear, "18");
        EXPECT_EQ(shown.lastNum, "2000");
        Bytes expected = rs.eprom;
        for (auto [address, value] : c.changes)
            expected[address] = value;
        // The whole EPROM is compared, so a write to any address not listed fails the check.
        EXPECT_EQ(rs.Now(), expected);
    }
}

TEST(RunSerialRangeDialog, ModalWindowClosedWithEnter)
{
    RangeStand rs(5);
    ASSERT_TRUE(rs.started);
    QWidget owner;
    // With no callback, the real modal exec() runs; the zero-delay timer fires inside its loop and
    // finds the form as the active modal widget.
    QTimer::singleShot(0, &owner, [] {
        auto* form = qobject_cast<SerialRangeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->lastNumberEdit->setText("3000");
        QTest::keyClick(form->lastNumberEdit, Qt::Key_Return);
    });
    EXPECT_TRUE(runSerialRangeDialog(rs.Session(), &owner).isEmpty());
    Bytes expected = rs.eprom;
    // 3000 is 0x0BB8; the group also rewrites 0x9C, but with the 18 already there, so only 0x9A
    // and 0x9B differ.
    expected[0x9A] = 3000 & 0xFF;
    expected[0x9B] = 3000 >> 8;
    EXPECT_EQ(rs.Now(), expected);
}

TEST(RunSerialRangeDialog, UnreadableRangeShowsTheErrorAndNoWindow)
{
    // With drop=1 and no after, the range read fails, so the callback is never called and an error
    // Notice comes back.
    RangeStand rs(5, {"--faults", "drop=1"});
    ASSERT_TRUE(rs.started);
    QWidget owner;
    bool shown = false;
    const Notice m = runSerialRangeDialog(rs.Session(), &owner, [&](SerialRangeDialog&) {
        shown = true;
        return int(QDialog::Accepted);
    });
    EXPECT_FALSE(shown);
    EXPECT_EQ(m.caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(m.text, QStringLiteral("Не удалось прочитать из тестирующего устройства..."));
    EXPECT_TRUE(m.isError());
}

TEST(RunSerialRangeDialog, UnconfirmedWritesAreNotReported)
{
    // Only the read gets through: the writes go out and their replies are lost.
    RangeStand rs(5, {"--faults", "drop=1,after=1"});
    ASSERT_TRUE(rs.started);
    QWidget owner;
    const Notice m = runSerialRangeDialog(rs.Session(), &owner, [](SerialRangeDialog& f) {
        f.zeroCount();
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(m.isEmpty());
}

// ---------------------------------------------------------------- the serial write

TEST(SerialWrite, WireNumber)
{
    struct Case {
        int32_t number;
        uint16_t wire;
    };
    // Numbers keep their low 16 bits, so 70000 goes out as 0x1170.
    for (const Case& c : std::vector<Case>{{42, 0x002A}, {65535, 0xFFFF}, {70000, 0x1170}, {-5, 0x00FB}, {-300, 0xFFD4}, {0, 0}})
        EXPECT_EQ(serialWireNumber(c.number), c.wire) << c.number;
}

// A fake tick source: the lambda captures this, so the Clock must outlive any SerialWriter given
// its Source(), and changing now moves time for that writer; the start value 5000 lets the
// recorded start time be checked.
struct Clock {
    uint32_t now = 5000;
    TickSource Source()
    {
        return [this] { return now; };
    }
};

// Asks until the stand's answer is no longer "in progress" (the stand takes a moment); the clock stands still.
std::optional<SerialLamp> CheckUntilSettled(SerialWriter& w, StandLink& link)
{
    // Loops on real time for up to 10 s while the writer still awaits an answer; the fake clock
    // never moves, so the 2000 ms window never runs out, and the result is the last check's lamp
    // (nullopt if no check ran or the last returned none).
    std::optional<SerialLamp> lamp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.awaited() && std::chrono::steady_clock::now() < deadline)
        lamp = w.checkSerialWrite(link);
    return lamp;
}

TEST(SerialWrite, Outcomes)
{
    struct Case {
        const char* name;
        const char* year;
        const char* number;
        const char* yearShown;
        const char* numberShown;
        uint8_t state;
        std::optional<SerialLamp> lamp;
    };
    // startWrite shows the parsed texts ("00042" as "42", text without digits as "0"), lights
    // Waiting and sets state 1 with the clock's time; the stand's final answer then gives state 2
    // with Written, 3 with Refused, or 0 with no lamp.
    const std::vector<Case> cases = {
        {"written", "17", "00042", "17", "42", 2, SerialLamp::Written},
        {"not written", "17", "0", "17", "0", 3, SerialLamp::Refused},
        {"no digits reads as 0", "x", "abc", "0", "0", 3, SerialLamp::Refused},
        {"status 0 ends the polling", "238", "7", "238", "7", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimStand stand;
        Clock clock;
        SerialWriter w(clock.Source());
        const SerialWriter::Start s = w.startWrite(stand.link, c.year, c.number);
        EXPECT_EQ(s.lamp, SerialLamp::Waiting);
        EXPECT_EQ(s.yearText, QString::fromLatin1(c.yearShown));
        EXPECT_EQ(s.numberText, QString::fromLatin1(c.numberShown));
        EXPECT_EQ(w.serialWriteState, 1);
        EXPECT_EQ(w.serialWriteStart, 5000u);
        EXPECT_EQ(CheckUntilSettled(w, stand.link), c.lamp);
        EXPECT_EQ(w.serialWriteState, c.state);
        EXPECT_FALSE(w.awaited());
    }
}

TEST(SerialWrite, OrangeOnlyAfter2000Ms)
{
    SimStand stand;
    Clock clock;
    // 0xFFFFFC00 is 1024 ms before the wrap, so start + 2000 falls at 976 after it; the elapsed
    // time has to be taken modulo 2^32.
    clock.now = 0xFFFFFC00;  // the 2000 ms window spans the tick count's wrap
    SerialWriter w(clock.Source());
    ASSERT_EQ(w.startWrite(stand.link, "17", "65535").lamp, SerialLamp::Waiting);  // the stand keeps answering 1
    // Up to and including exactly 2000 ms the state stays 1 with no new lamp.
    for (uint32_t step : {0u, 500u, 1500u, 2000u}) {
        clock.now = 0xFFFFFC00 + step;
        SCOPED_TRACE(step);
        EXPECT_EQ(w.checkSerialWrite(stand.link), std::nullopt) << "stays yellow";
        EXPECT_EQ(w.serialWriteState, 1);
    }
    clock.now = 0xFFFFFC00 + 2001;
    // One millisecond past the window, the writer gives NoReport, resets the state to 0 and stops
    // waiting.
    EXPECT_EQ(w.checkSerialWrite(stand.link), SerialLamp::NoReport);
    EXPECT_EQ(w.serialWriteState, 0);
    EXPECT_FALSE(w.awaited());

    // A new press restarts the window.
    clock.now = 100000;
    ASSERT_EQ(w.startWrite(stand.link, "17", "65535").lamp, SerialLamp::Waiting);
    EXPECT_EQ(w.serialWriteStart, 100000u);
    // 101999 is 1999 ms after the new start, still inside the window.
    clock.now = 101999;
    EXPECT_EQ(w.checkSerialWrite(stand.link), std::nullopt);
}

TEST(SerialWrite, ClosedPortAndLostReplies)
{
    {
        SimStand stand;
        stand.com.close();
        Clock clock;
        SerialWriter w(clock.Source());
        w.serialWriteState = 2;
        // On a closed port nothing is sent: the lamp is Unlit, neither text is returned, and the
        // earlier state 2 is left alone.
        const SerialWriter::Start s = w.startWrite(stand.link, "00017", "x42");
        EXPECT_EQ(s.lamp, SerialLamp::Unlit);
        EXPECT_FALSE(s.yearText.has_value()) << "the fields stay as typed";
        EXPECT_FALSE(s.numberText.has_value());
        EXPECT_EQ(w.serialWriteState, 2);
        w.serialWriteState = 1;
        // A check on the closed port clears an awaited state to 0 but returns no lamp.
        EXPECT_EQ(w.checkSerialWrite(stand.link), std::nullopt) << "the lamp keeps its colour";
        EXPECT_EQ(w.serialWriteState, 0);
    }
    {
        SimStand stand({"--faults", "drop=1"});  // the write is not accepted
        Clock clock;
        SerialWriter w(clock.Source());
        w.serialWriteState = 3;
        // A rejected write still returns the parsed texts ("0017" as "17"), but the lamp is Unlit
        // and state 3 is kept.
        const SerialWriter::Start s = w.startWrite(stand.link, "0017", "0042");
        EXPECT_EQ(s.lamp, SerialLamp::Unlit);
        EXPECT_EQ(s.yearText, QString("17"));
        EXPECT_EQ(s.numberText, QString("42"));
        EXPECT_EQ(w.serialWriteState, 3);
    }
    {
        SimStand stand({"--faults", "drop=1,after=1"});  // accepted; the result questions go unanswered
        Clock clock;
        SerialWriter w(clock.Source());
        ASSERT_EQ(w.startWrite(stand.link, "17", "42").lamp, SerialLamp::Waiting);
        // An unanswered check returns no lamp and leaves state 1, so the write is still awaited.
        EXPECT_EQ(w.checkSerialWrite(stand.link), std::nullopt);
        EXPECT_EQ(w.serialWriteState, 1) << "asked again on the next tick";
    }
}

}  // namespace
