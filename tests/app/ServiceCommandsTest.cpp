// The service commands as the window runs them against the simulator: the
// memory views on their keys and the firmware upload and comparison with the
// progress bar.
#include "app/AppFixture.h"
#include "support/ServiceLogLines.h"
#include "ui/SerialRangeDialog.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The service log's firmware lines, in file order.
std::vector<ServiceLogEntry> FirmwareLines(const TempDir& data)
{
    // Parses every entry in the service log under the data directory, then drops all but firmware
    // upload and compare entries, so sign-in or other lines cannot shift the indexes the test
    // checks.
    std::vector<ServiceLogEntry> out = ServiceLogEntriesIn(data.read(kServiceLogFileName));
    std::erase_if(out, [](const ServiceLogEntry& e) {
        return e.action != ServiceAction::FirmwareUpload && e.action != ServiceAction::FirmwareCompare;
    });
    return out;
}

// An Intel HEX file of the image bytes [0, length), 16 bytes a record, CR LF.
std::string HexFile(const std::vector<uint8_t>& image)
{
    std::string out;
    char line[80];
    auto record = [&](uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
        // Intel HEX checksum: the byte count, both address bytes, the type and every data byte are
        // summed, and the record ends with the two's complement of the sum's low byte. For
        // example, the end record has n=0, address 0 and type 1, so the sum is 1 and the checksum
        // is (0x100 - 1) & 0xFF = 0xFF, giving ":00000001FF".
        unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
        // A full record fits the 80-char buffer: the 9-char header, 32 chars for 16 data bytes, 2
        // for the checksum, CR LF and the terminator make 46.
        int len = std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(n), address, type);
        for (size_t i = 0; i < n; ++i) {
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X", data[i]);
            sum += data[i];
        }
        // The trailing & 0xFF turns a low byte of zero into checksum 00 rather than 0x100.
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    };
    // Addresses are 16-bit and no extended-address records are written, so the image must stay
    // within 64 KiB. The 20000-byte image here splits into exactly 1250 full records, the last at
    // 0x4E10.
    for (size_t a = 0; a < image.size(); a += 16)
        record(0, static_cast<uint16_t>(a), image.data() + a, std::min<size_t>(16, image.size() - a));
    // The type-1 record with no data marks the end of the file.
    record(1, 0, nullptr, 0);
    return out;
}

void SaveShot(QWidget& w, const char* name)
{
    // A screenshot is saved only when the environment variable names a directory; without it the
    // call does nothing.
    QByteArray dir = qgetenv("ZORVA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(QString::fromUtf8(dir) + "/" + name);
}

}  // namespace

TEST(ServiceCommands, MemoryViewsRunOnTheirKeysWithoutTheServiceMenu)
{
    AppFixture app;
    ASSERT_TRUE(app.StartSim());
    MainWindow& w = app.Open();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The service menu is hidden, so the memory keys below must work without any sign-in.
    ASSERT_FALSE(w.standMenu->menuAction()->isVisible());

    QTest::keyClick(&w, Qt::Key_F6);
    ASSERT_TRUE(w.dumpList->isVisible());
    // 16 lines of 16 bytes make a 256-byte view labelled 00 through F0.
    ASSERT_EQ(w.dumpList->count(), 16);
    EXPECT_EQ(w.dumpList->item(0)->text(), QStringLiteral("00: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "));
    EXPECT_TRUE(w.dumpList->item(1)->text().startsWith(QStringLiteral("10: 01 ")));  // the stand number
    EXPECT_TRUE(w.dumpList->item(15)->text().startsWith(QStringLiteral("F0: ")));

    // The hook stands in for the text prompt. It checks the caption, the prompt and the default
    // "0", then answers 32768 decimal, which is 0x8000, the first label expected below.
    w.askTextHook = [](const QString& caption, const QString& prompt, QString& text) {
        EXPECT_EQ(caption, QStringLiteral("FLASH"));
        EXPECT_EQ(prompt, QStringLiteral("Задайте адрес"));
        EXPECT_EQ(text, QStringLiteral("0"));
        text = QStringLiteral("32768");
        return true;
    };
    QTest::keyClick(&w, Qt::Key_F7);
    QTest::keyClick(&w, Qt::Key_F8);
    // The two keys together add four 16-byte lines to the 16 already shown.
    ASSERT_EQ(w.dumpList->count(), 20);
    QStringList labels;
    for (int i = 16; i < 20; ++i)
        labels << w.dumpList->item(i)->text().left(4);
    EXPECT_EQ(labels, (QStringList{"8000", "8010", "8020", "8030"}));
    // 0x8000 plus 4 lines of 16 bytes is 0x8040, so the view address has moved past the 64 bytes
    // shown.
    EXPECT_EQ(w.flashViewAddress(), 0x8040);
    SaveShot(w, "memory-dump.png");
}

TEST(ServiceCommands, UploadAndCompareMoveTheProgressBarAndKeepThePollOut)
{
    AppFixture app;
    TempDir state;
    ASSERT_TRUE(app.StartSim({"--state-dir", state.path()}));
    MainWindow& w = app.Open();
    w.show();
    // After two ticks the write-serial button is enabled; the test later reads that button as the
    // sign of whether the poll ran.
    app.Ticks(2);
    ASSERT_TRUE(w.writeSerialButton->isEnabled());

    // A byte pattern of i*7+3 that changes within every record, so the flash comparison below
    // catches bytes out of place within a block.
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    app.data.write("fw.hex", HexFile(image));
    w.askFileHook = [&] { return QString::fromStdString(app.data.file("fw.hex")); };
    std::vector<Notice> messages;
    w.showMessageHook = [&](const Notice& m) { messages.push_back(m); };

    std::vector<int> positions;
    bool pollStayedOut = true, shot = false;
    // Each bar update records its value and calls poll() directly, as a timer tick arriving
    // mid-upload would. The button must stay disabled and the panel shown; otherwise the poll got
    // in during the block loop.
    QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int value) {
        positions.push_back(value);
        // A tick during the block loop must neither send nor enable anything.
        w.session().poll();
        pollStayedOut = pollStayedOut && !w.writeSerialButton->isEnabled() && !w.progressPanel->isHidden();
        // One screenshot is taken once the bar passes half of the 20000 bytes.
        if (!shot && value >= 10000) {
            shot = true;
            SaveShot(w, "upload-progress.png");
        }
    });

    // The bar is drawn at most 25 times a second, and always at the last block.
    QElapsedTimer took;
    took.start();
    w.uploadFirmware();
    // Frames allowed are one per 40 ms of the command's run plus two. For example, 500 ms allows
    // 14 updates, which holds redraws to about 25 a second.
    const size_t mostFrames = static_cast<size_t>(took.elapsed() / 40 + 2);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(w.statusText(2), QStringLiteral("Успешно записано..."));
    EXPECT_TRUE(w.progressPanel->isHidden());
    EXPECT_EQ(w.progressBar->maximum(), 20000);
    ASSERT_GE(positions.size(), 1u);
    EXPECT_LE(positions.size(), mostFrames);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // 20000 bytes at 32 bytes a block is 625 blocks, the last starting at 624 × 32 = 19968. The
    // bar therefore ends on the last block's offset, not on the maximum of 20000.
    EXPECT_EQ(positions.back(), 19968);
    EXPECT_TRUE(pollStayedOut);

    std::string flash = state.read("flash.bin");
    ASSERT_EQ(flash.size(), 65536u);
    // The simulator's 64 KiB flash file must hold the image from 0x8000 onward.
    EXPECT_EQ(flash.substr(0x8000, image.size()), std::string(image.begin(), image.end()));

    positions.clear();
    took.start();
    // Compare walks the same 625 blocks, so the bar ends at the same offset and the same frame
    // bound applies.
    w.compareFirmware();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(w.statusText(2), QStringLiteral("Файл совпал с прошивкой..."));
    ASSERT_GE(positions.size(), 1u);
    EXPECT_LE(positions.size(), static_cast<size_t>(took.elapsed() / 40 + 2));
    EXPECT_EQ(positions.back(), 19968);

    // The poll is back once the panel is gone.
    app.Ticks(1);
    // One tick after the panel is hidden enables the button again, showing the poll is back.
    EXPECT_TRUE(w.writeSerialButton->isEnabled());

    // One service-log line each, naming the file by what sha256sum says of it.
    const QString fileSum = Sha256sumOf(app.data.file("fw.hex"));
    const std::vector<ServiceLogEntry> logged = FirmwareLines(app.data);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].action, ServiceAction::FirmwareUpload);
    EXPECT_EQ(logged[0].result, QStringLiteral("ok"));
    EXPECT_EQ(logged[1].action, ServiceAction::FirmwareCompare);
    EXPECT_EQ(logged[1].result, QStringLiteral("match"));
    for (const ServiceLogEntry& e : logged) {
        EXPECT_EQ(e.file.name, QStringLiteral("fw.hex"));
        EXPECT_EQ(e.file.sha256, fileSum);
        // 625 blocks is 20000 bytes divided by 32.
        EXPECT_EQ(e.blocks, 625);
    }

    // A file the reader refuses stops the command with its message and clears panel 2.
    app.data.write("bad.hex", ":0100000041be\r\n:00000001FF\r\n");
    w.askFileHook = [&] { return QString::fromStdString(app.data.file("bad.hex")); };
    w.compareFirmware();
    // messages was still empty after both earlier commands, so the single notice comes from this
    // compare.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(messages[0].text, QStringLiteral("Не могу прочитать файл..."));
    EXPECT_EQ(w.statusText(2), QString());
}

// The serial range and the board version wait for the operator between the
// read and the write: the poll goes on meanwhile, and the write follows.
TEST(ServiceCommands, ThePollGoesOnWhileTheOperatorEdits)
{
    AppFixture app;
    TempDir state;
    ASSERT_TRUE(app.StartSim({"--state-dir", state.path()}));
    MainWindow& w = app.Open();
    QSignalSpy polled(&w.session(), &StandSession::polled);
    std::vector<Notice> messages;
    w.showMessageHook = [&](const Notice& m) { messages.push_back(m); };
    // Each hook runs one tick while the operator would be editing, then gives its answer: last
    // year 19 for the range, 9 for the board version.
    w.showSerialRangeHook = [&](SerialRangeDialog& dialog) {
        app.Ticks(1);
        dialog.lastYearEdit->setText(QStringLiteral("19"));
        return int(QDialog::Accepted);
    };
    w.askTextHook = [&](const QString&, const QString&, QString& text) {
        app.Ticks(1);
        text = QStringLiteral("9");
        return true;
    };
    // Each command, the EEPROM offset it writes, and the byte expected there.
    struct Case {
        const char* name;
        void (MainWindow::*command)();
        size_t address;
        uint8_t value;
    };
    for (const Case& c : {Case{"serial range", &MainWindow::editSerialRange, 0x9C, 19},
                          Case{"board version", &MainWindow::editBoardVersion, 0x9E, 9}}) {
        SCOPED_TRACE(c.name);
        const int before = polled.count();
        (w.*c.command)();
        // Exactly one more polled signal per command, from the tick inside the hook. If the
        // command held the poll off while waiting, the count would not rise.
        EXPECT_EQ(polled.count(), before + 1);
        EXPECT_EQ(w.session().view().poll, StandView::Poll::Ok);
        const std::string eprom = state.read("eprom.bin");
        ASSERT_EQ(eprom.size(), 256u);
        // The 256-byte EEPROM file holds the operator's value at the command's offset: 19 at 0x9C,
        // 9 at 0x9E.
        EXPECT_EQ(static_cast<uint8_t>(eprom[c.address]), c.value);
    }
    // Across both commands exactly one notice is shown, and it carries the success caption.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("Успешно"));
}
