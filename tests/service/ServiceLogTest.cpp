// The service log: each service command of the session, and of
// stendzorva-cli through it, leaves one line of StendZorva.service that says
// what was done, to which stand, from what file, and how it went.
#include "core/service/ServiceLog.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "journal/LockHolder.h"
#include "support/QtPrint.h"
#include "support/ServiceLogLines.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"
#include "SimProcess.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Also checks that non-empty text ends in a line break, so its last line was written whole.
std::vector<ServiceLogEntry> entriesIn(const std::string& bytes)
{
    if (!bytes.empty()) {
        EXPECT_EQ(bytes.back(), '\n');
    }
    return ServiceLogEntriesIn(bytes);
}

// The 32 KiB the stand's FLASH window gets: the data at its offset, erased bytes around it.
QString imageSha256(const std::string& data, int offset)
{
    // The window starts as all 0xFF. replace swaps exactly data.size() bytes, so the array stays
    // at kMaxFirmwareLength.
    QByteArray image(kMaxFirmwareLength, '\xFF');
    image.replace(offset, static_cast<qsizetype>(data.size()), QByteArray::fromStdString(data));
    return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

QString osUser()
{
    // The log's osUser is compared with the name of the effective user.
    return QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
}

// Writes data at offset as an Intel HEX file, with the stand's CR LF.
bool writeHex(const TempDir& dir, const std::string& bin, const std::string& data, int offset, const std::string& hex)
{
    dir.write(bin, data);
    // The paths are single-quoted, so names with spaces pass to the shell. sed appends a CR to
    // each line. The result is true only when both commands succeed.
    const std::string cmd = "/usr/bin/srec_cat '" + dir.file(bin) + "' -binary -offset " + std::to_string(offset) +
                            " -o '" + hex + "' -intel >/dev/null 2>&1 && sed -i 's/$/\\r/' '" + hex + "'";
    return std::system(cmd.c_str()) == 0;
}

// data holds the simulated COM1 port and the service log, and state holds the simulator's state
// and the firmware files. TearDown closes the session before the simulator and the folders go.
class ServiceLogOnSim : public ::testing::Test {
protected:
    TempDir data;
    TempDir state;
    SimProcess sim;
    std::unique_ptr<StandSession> session;

    void Start(std::vector<std::string> args = {})
    {
        // "--stand 3" is the stand number each line must then carry.
        args.insert(args.end(), {"--state-dir", state.path(), "--stand", "3"});
        ASSERT_TRUE(sim.Start(data.file("COM1"), args));
        session = std::make_unique<StandSession>();
        session->setDataFolder(DataFolder(data.dir()));
        session->setLabelLauncher([](const LabelLaunch&) { return true; });
        session->openPort(0);
        ASSERT_TRUE(session->queryStandInfo());
    }
    std::vector<ServiceLogEntry> Log() const { return entriesIn(data.read(kServiceLogFileName)); }
    void TearDown() override { session.reset(); }
};

}  // namespace

TEST_F(ServiceLogOnSim, FirmwareUploadAndCompareThroughTheSession)
{
    Start();
    const std::string bytes = std::string(1500, '\x5A') + "tail";
    const std::string hex = state.file("fw.hex");
    ASSERT_TRUE(writeHex(state, "fw.bin", bytes, 0x40, hex));
    auto fw = std::make_unique<FirmwareImage>();
    int length = 0;
    ASSERT_EQ(loadFirmwareFile(*fw, hex, length), LoadVerdict::Ok);
    // The 1500 + 4 bytes sit at 0x40, so the length is 64 + 1504 = 1568.
    ASSERT_EQ(length, 0x40 + 1504);

    ASSERT_EQ(session->uploadFirmware(*fw, length, {}, readFirmwareFileFacts(hex)), UploadResult::Ok);
    std::vector<ServiceLogEntry> log = Log();
    ASSERT_EQ(log.size(), 1u);
    const ServiceLogEntry& up = log[0];
    EXPECT_EQ(up.action, ServiceAction::FirmwareUpload);
    EXPECT_EQ(up.result, QStringLiteral("ok"));
    EXPECT_EQ(up.file.name, QStringLiteral("fw.hex"));
    EXPECT_EQ(up.file.size, static_cast<qint64>(state.read("fw.hex").size()));
    // file.sha256 hashes the HEX file on disk. imageSha256 hashes the 32 KiB window built from it.
    EXPECT_EQ(up.file.sha256, Sha256sumOf(hex));
    EXPECT_EQ(up.imageSha256, imageSha256(bytes, 0x40));
    EXPECT_EQ(up.length, length);
    // Blocks are 32 bytes, rounded up: (1568 + 31) / 32 = 49.
    EXPECT_EQ(up.blocks, (length + 31) / 32);
    EXPECT_EQ(up.standNumber, 3);
    EXPECT_EQ(up.osUser, osUser());
    EXPECT_FALSE(up.host.isEmpty());
    EXPECT_TRUE(up.signIn.isEmpty());
    EXPECT_LE(std::abs(up.time.secsTo(QDateTime::currentDateTime())), 60);

    // A file that differs in its 20th block: the compare says where it stopped.
    std::string changed = bytes;
    // Index 640 - 64 + 5 = 581 in the data is byte 645 of the image, in block 20 (645 / 32). So 20
    // blocks match before the compare stops.
    changed[20 * 32 - 0x40 + 5] = '\x11';
    const std::string other = state.file("other.hex");
    ASSERT_TRUE(writeHex(state, "other.bin", changed, 0x40, other));
    ASSERT_EQ(loadFirmwareFile(*fw, other, length), LoadVerdict::Ok);
    ASSERT_EQ(session->compareFirmware(*fw, length, {}, readFirmwareFileFacts(other)), CompareResult::FlashDiffers);
    log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].action, ServiceAction::FirmwareCompare);
    EXPECT_EQ(log[1].result, QStringLiteral("flash_differs"));
    EXPECT_EQ(log[1].blocks, 20);
    EXPECT_EQ(log[1].file.sha256, Sha256sumOf(other));
    EXPECT_EQ(log[1].imageSha256, imageSha256(changed, 0x40));
    EXPECT_NE(log[1].imageSha256, log[0].imageSha256);
}

TEST_F(ServiceLogOnSim, EveryOtherServiceActionLeavesItsLine)
{
    Start();
    struct Case {
        const char* name;
        // Does the action; gives the before and after the line must hold.
        std::function<std::pair<QString, QString>(StandSession&)> run;
        ServiceAction action;
        QString result;
    };
    const std::vector<Case> cases = {
        {"stand number", [](StandSession& s) {
             s.writeStandNumber(7);
             return std::pair{QStringLiteral("3"), QStringLiteral("7")};
         }, ServiceAction::StandNumber, QStringLiteral("written")},
        {"board version", [](StandSession& s) {
             const BoardVersionRead read = s.readBoardVersion();
             EXPECT_TRUE(read.read);
             // The cast wraps 255 to 0, so a next version always fits a byte.
             const uint8_t next = static_cast<uint8_t>(read.version + 1);
             s.writeBoardVersion(next);
             return std::pair{QString::number(read.version), QString::number(next)};
         }, ServiceAction::BoardVersion, QStringLiteral("written")},
        {"serial range", [](StandSession& s) {
             const SerialRangeRead read = s.readSerialRange();
             EXPECT_TRUE(read.read);
             SerialRangeTexts edited = serialRangeToTexts(read.range);
             const SerialRangeTexts before = edited;
             edited.lastNum = QStringLiteral("4321");
             edited.count = QStringLiteral("900");
             EXPECT_TRUE(s.writeSerialRange(read.range, edited, OnRefusal::Stop).written);
             auto text = [](const SerialRangeTexts& t) {
                 return QStringLiteral("%1-%2..%3-%4 count %5").arg(t.curYear, t.curNum, t.lastYear, t.lastNum, t.count);
             };
             return std::pair{text(before), text(edited)};
         }, ServiceAction::SerialRange, QStringLiteral("written")},
        {"serial write", [](StandSession& s) {
             s.settings().serialYear = QStringLiteral("19");
             s.settings().serialNumber = QStringLiteral("00042");
             s.writeSerialNumber();
             // A serial write has no before-text, and its result is "taken".
             return std::pair{QString(), QStringLiteral("19-00042")};
         }, ServiceAction::SerialWrite, QStringLiteral("taken")},
        {"port change", [](StandSession& s) {
             s.openPort(1);  // no COM2 in the folder
             return std::pair{QStringLiteral("COM1"), QStringLiteral("COM2")};
         }, ServiceAction::PortChange, QStringLiteral("not_open")},
        {"refused sign-in", [](StandSession& s) {
             s.noteRefusedSignIn(QString(), QStringLiteral("code"));
             return std::pair{QString(), QString()};
         }, ServiceAction::SignIn, QStringLiteral("refused")},
    };
    // Each action adds exactly one line. None of them names a file or a sign-in, and blocks stays
    // at -1.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto [before, after] = cases[i].run(*session);
        const std::vector<ServiceLogEntry> log = Log();
        ASSERT_EQ(log.size(), i + 1);
        EXPECT_EQ(log[i].action, cases[i].action);
        EXPECT_EQ(log[i].result, cases[i].result);
        EXPECT_EQ(log[i].before, before);
        EXPECT_EQ(log[i].after, after);
        EXPECT_TRUE(log[i].signIn.isEmpty());
        EXPECT_TRUE(log[i].file.name.isEmpty());
        EXPECT_EQ(log[i].blocks, -1);
    }
    // Once the code was given, every line after says so.
    session->signInService({QString(), QStringLiteral("code")});
    // Signing in adds an "accepted" line. Reopening port 0 then adds an "open" line that carries
    // the sign-in.
    session->openPort(0);
    const std::vector<ServiceLogEntry> log = Log();
    ASSERT_EQ(log.size(), cases.size() + 2);
    EXPECT_EQ(log[cases.size()].result, QStringLiteral("accepted"));
    EXPECT_EQ(log[cases.size()].signIn, QStringLiteral("code"));
    EXPECT_EQ(log[cases.size() + 1].action, ServiceAction::PortChange);
    EXPECT_EQ(log[cases.size() + 1].result, QStringLiteral("open"));
    EXPECT_EQ(log[cases.size() + 1].signIn, QStringLiteral("code"));
}

TEST(ServiceLog, HostileFileNamesStayOnTheirLine)
{
    TempDir data;
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    // A name the file system takes, read through the same path as the program's.
    const std::string odd = "a\"b\\c\nd\re\x01\x1f\x7f'$(touch pwned)\t.hex";
    data.write(odd, ":00000001FF\r\n");
    const FirmwareFileFacts real = readFirmwareFileFacts(data.file(odd));
    EXPECT_EQ(real.name, QString::fromStdString(odd));
    EXPECT_EQ(real.sha256, Sha256sumOf(data.file(odd)));
    // And one no file system takes: 10 kB of quotes, breaks and control characters.
    FirmwareFileFacts huge;
    // QChar(i % 40) brings code points 0 to 39, control characters among them, into each piece
    // until the name passes 10000 characters.
    for (int i = 0; huge.name.size() < 10000; ++i)
        huge.name += QChar(i % 40) + QStringLiteral("\"\\\n}{,\u2028Ж");
    huge.size = 1;
    huge.sha256 = QStringLiteral("00");
    auto fw = std::make_unique<FirmwareImage>();
    clearFirmwareImage(*fw);
    // No port: the command fails at once, and is logged all the same.
    EXPECT_EQ(session.uploadFirmware(*fw, 64, {}, real), UploadResult::EpromWriteFailed);
    EXPECT_EQ(session.compareFirmware(*fw, 64, {}, huge), CompareResult::EpromReadFailed);

    const std::string bytes = data.read(kServiceLogFileName);
    // Two line breaks for two commands shows that neither name broke out of its line.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
    const std::vector<ServiceLogEntry> log = entriesIn(bytes);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].file, real);
    EXPECT_EQ(log[0].result, QStringLiteral("eprom_write_failed"));
    EXPECT_EQ(log[1].file, huge);
    EXPECT_EQ(log[1].result, QStringLiteral("eprom_read_failed"));
    // No file named pwned appears, so the name was never run by a shell.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data.file("pwned"))));
}

TEST(ServiceLog, LinesWaitWhileAnotherProgramHoldsTheFileAndComeWhole)
{
    TempDir data;
    StandSession session;
    session.setDataFolder(DataFolder(data.dir()));
    {
        LockHolder holder(data.file(kServiceLogFileName));
        ASSERT_TRUE(holder.Locked());
        session.noteRefusedSignIn(QString(), QStringLiteral("code"));
        session.signInService({QString(), QStringLiteral("code")});
        // While another holder has the lock, lines go to the .pending file and the log stays
        // empty.
        EXPECT_EQ(session.serviceLog().pendingCount(), 2);
        EXPECT_EQ(data.read(kServiceLogFileName), "");
        EXPECT_EQ(entriesIn(data.read(std::string(kServiceLogFileName) + ".pending")).size(), 2u);
    }
    // With the lock gone, the next line first brings the two pending lines in, in order, then
    // removes the .pending file.
    session.noteRefusedSignIn(QString(), QStringLiteral("code"));
    EXPECT_EQ(session.serviceLog().pendingCount(), 0);
    const std::vector<ServiceLogEntry> log = entriesIn(data.read(kServiceLogFileName));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].result, QStringLiteral("refused"));
    EXPECT_EQ(log[1].result, QStringLiteral("accepted"));
    EXPECT_EQ(log[2].result, QStringLiteral("refused"));
    // This line was written while still signed in by code, so it carries "code".
    EXPECT_EQ(log[2].signIn, QStringLiteral("code"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data.file(std::string(kServiceLogFileName) + ".pending"))));
}

TEST(ServiceLog, LinesReadBackAndOthersAreRefused)
{
    ServiceLogEntry e;
    e.time = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089+03:00"), Qt::ISODateWithMs);
    e.host = QStringLiteral("stand-3");
    e.osUser = QStringLiteral("operator");
    e.signIn = QStringLiteral("code");
    e.standNumber = 3;
    e.action = ServiceAction::FirmwareUpload;
    e.result = QStringLiteral("ok");
    e.file = {QStringLiteral("Прошивка.hex"), 1234, QStringLiteral("ab12")};
    e.imageSha256 = QStringLiteral("cd34");
    e.length = 1000;
    e.blocks = 32;
    const std::string line = serviceLogLine(e);
    EXPECT_NE(line.find("\"time\":\"2026-03-04T05:06:07.089+03:00\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"action\":\"firmware_upload\""), std::string::npos) << line;
    ServiceLogEntry back;
    ASSERT_TRUE(parseServiceLogLine(line, back));
    EXPECT_EQ(back, e);
    // Refused inputs: empty text, an empty object, text that is not JSON, an unknown action, a
    // missing time, a time holding a newline, and an array.
    for (const char* bad : {"", "{}", "not json", "{\"action\":\"format_disk\",\"time\":\"2026-03-04T05:06:07Z\"}",
                            "{\"action\":\"sign_in\"}", "{\"action\":\"sign_in\",\"time\":\"2026\n\"}", "[1,2]"}) {
        ServiceLogEntry x;
        EXPECT_FALSE(parseServiceLogLine(bad, x)) << bad;
    }
}

TEST(ServiceLog, UploadThroughTheCommandLineLeavesOneLine)
{
    TempDir data;
    TempDir state;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(data.file("COM1"), {"--state-dir", state.path(), "--stand", "5"}));
    const std::string bytes(3000, '\x3C');
    const std::string hex = state.file("cli fw.hex");
    // The space in the file name checks that the command line passes the path whole.
    ASSERT_TRUE(writeHex(state, "fw.bin", bytes, 0x10, hex));

    QProcess cli;
    cli.start(QStringLiteral(STENDZORVA_CLI_PATH),
              {QStringLiteral("upload"), QString::fromStdString(hex), QStringLiteral("--data-dir"),
               QString::fromStdString(data.path())});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    const std::vector<ServiceLogEntry> log = entriesIn(data.read(kServiceLogFileName));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, ServiceAction::FirmwareUpload);
    EXPECT_EQ(log[0].result, QStringLiteral("ok"));
    EXPECT_EQ(log[0].file.name, QStringLiteral("cli fw.hex"));
    EXPECT_EQ(log[0].file.sha256, Sha256sumOf(hex));
    EXPECT_EQ(log[0].imageSha256, imageSha256(bytes, 0x10));
    // (16 + 3000 + 31) / 32 = 95 blocks.
    EXPECT_EQ(log[0].blocks, (0x10 + 3000 + 31) / 32);
    EXPECT_EQ(log[0].osUser, osUser());
}
