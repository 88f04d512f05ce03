// stendzorva-cli driven as a process against stand-sim on a pseudo-terminal.
#include "core/testrun/TestRun.h"
#include "journal/LockHolder.h"
#include "support/QtPrint.h"
#include "support/SimEvents.h"
#include "SimProcess.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// The result of one CLI run. status stays -1 when the process hung or ended by a signal, so a
// crash can never match an expected 0, 1 or 2.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs the CLI binary whose path is fixed at build time and waits up to timeoutMs, 60 s by
// default. On success, out and err hold everything the process wrote to standard output and
// standard error, read as UTF-8. A hang is killed and reported as status -1 with "(did not
// finish)" in err.
CliRun Cli(const QStringList& args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), args);
    CliRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits once more after the kill so the child has ended before p is destroyed.
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    // exitCode() is only read for a normal exit. A crash maps to -1 whatever code QProcess would
    // report.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Parses the CLI's --json output. Text that is not a JSON object gives an empty object, so a later
// field lookup fails its expectation rather than the test crashing.
QJsonObject Json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A data folder with the simulator answering as its COM1.
class CliStand : public ::testing::Test {
protected:
    // The folder passed as --data-dir. The simulator answers on COM1 inside it, and the CLI writes
    // its journal and its tests file here.
    TempDir data;
    // The simulator's --state-dir. Tests read eprom.bin and events.log from it to compare with
    // what the CLI reported, and keep scratch files such as firmware images there.
    TempDir state;
    SimProcess sim;

    // Starts the simulator on data's COM1, with state as its state folder and any extra options
    // after it. Do needs this first, because the CLI finds the stand through that COM1. A failed
    // start marks the test failed, but as a gtest assertion in a helper it returns from Start
    // only.
    void Start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--state-dir", state.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.Start(data.file("COM1"), args));
    }
    QString Dir() const { return QString::fromStdString(data.path()); }
    // Appends --data-dir after the command's own arguments, so every call talks to the simulator's
    // COM1 and journals into data.
    CliRun Do(QStringList args) { return Cli(args << QStringLiteral("--data-dir") << Dir()); }
};

}  // namespace

// ldd lists the shared libraries the CLI loads. QtCore must be among them, but neither QtGui nor
// QtWidgets, so the CLI runs without them.
TEST(CliProgram, LinksNoGuiLibrary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(STENDZORVA_CLI_PATH)});
    ASSERT_TRUE(ldd.waitForFinished());
    const QString libs = QString::fromUtf8(ldd.readAllStandardOutput());
    EXPECT_TRUE(libs.contains(QStringLiteral("libQt6Core")));
    EXPECT_FALSE(libs.contains(QStringLiteral("libQt6Gui")));
    EXPECT_FALSE(libs.contains(QStringLiteral("libQt6Widgets")));
}

// Every refused usage must exit with status 2, name its problem on standard error and print
// nothing to standard output. The expected words come from the checks themselves: stand numbers
// 1..254, board versions 1..255, dump addresses within 16 bits, so 0x10000 is refused. An unknown
// hex subcommand must point at hex check.
TEST(CliProgram, BadUsageExitsWithTwoAndSaysWhy)
{
    TempDir dir;
    const QString d = QString::fromStdString(dir.path());
    struct Case {
        QStringList args;
        const char* said;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"status", "--speed", "9"}, "unknown option --speed"},
        {{"status", "--port", "0"}, "--port"},
        {{"status", "--port"}, "needs a value"},
        {{"stand-number", "255", "--data-dir", d}, "1..254"},
        {{"stand-number", "0", "--data-dir", d}, "1..254"},
        {{"board-version", "0", "--data-dir", d}, "1..255"},
        {{"dump", "flash", "--address", "0x10000", "--data-dir", d}, "--address"},
        {{"serial-range", "--start", "17/5", "--data-dir", d}, "YY-NNNNN"},
        {{"serial-range", "--count", "16777216", "--data-dir", d}, "--count takes 0..16777215"},  // three bytes on the stand
        {{"serial-range", "--count", "-1", "--data-dir", d}, "--count takes 0..16777215"},
        {{"upload"}, "wrong number of arguments"},
        {{"hex", "show", "a.hex"}, "hex check"},
    };
    // SCOPED_TRACE puts the failing argument list into any failure message from this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // --help is not a usage error: it exits 0 and prints the usage to standard output instead of
    // standard error.
    CliRun help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: stendzorva-cli")));
    // Nothing was written into a data folder by refusing.
    EXPECT_EQ(dir.read("StendZorva.ini"), "");
}

// COM2 is a dangling symlink to a file that does not exist, so --port 2 resolves to a path but
// opening it fails. The message must give both the port name and the full path in parentheses. The
// status is 1, as for any failure after the arguments were accepted.
TEST(CliProgram, PortThatCannotOpenIsNamed)
{
    TempDir dir;
    std::filesystem::create_symlink(dir.file("unplugged"), dir.file("COM2"));
    CliRun r = Cli({"status", "--port", "2", "--data-dir", QString::fromStdString(dir.path())});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM2 (") + QString::fromStdString(dir.file("COM2")) + ")"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open")));
}

TEST_F(CliStand, StatusAsTextAndJsonWithOptionsOnEitherSide)
{
    // The options go before the command here and after it in Do, so both placements are covered.
    // The simulator reports stand number 7 and firmware version 3, which both outputs must echo.
    Start({"--stand", "7", "--fw-version", "3"});
    CliRun text = Cli({"--data-dir", Dir(), "status"});
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    // Each label in the text form is padded to the same width, and the port line continues with
    // the device path in parentheses.
    EXPECT_TRUE(text.out.contains(QStringLiteral("port:             COM1 (")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("stand number:     7\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("firmware version: 3\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("current:          ")));

    CliRun json = Do({"status", "--json"});
    ASSERT_EQ(json.status, 0);
    const QJsonObject o = Json(json.out);
    EXPECT_EQ(o[QStringLiteral("port")].toString(), QStringLiteral("COM1"));
    const QJsonObject stand = o[QStringLiteral("stand")].toObject();
    EXPECT_EQ(stand[QStringLiteral("standNumber")].toInt(), 7);
    EXPECT_EQ(stand[QStringLiteral("firmwareVersion")].toInt(), 3);
    // The state must be 255 and come with exactly this text. Only the unit of current is left
    // open: it may be uA or mA.
    EXPECT_EQ(stand[QStringLiteral("state")].toInt(), 255);
    EXPECT_EQ(stand[QStringLiteral("stateText")].toString(), QStringLiteral("Нет действий"));
    EXPECT_TRUE(stand[QStringLiteral("currentUnit")].toString() == "uA" ||
                stand[QStringLiteral("currentUnit")].toString() == "mA");
}

// In the silent scenario the port opens but nothing answers. Status, dumps and board info each
// fail with status 1 inside Cli's timeout, not -1.
TEST_F(CliStand, SilentStandFailsWithTheReason)
{
    Start({"--scenario", "silent"});
    CliRun r = Do({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("the stand does not answer"))) << r.err.toStdString();
    EXPECT_EQ(Do({"dump", "eprom"}).status, 1);
    EXPECT_EQ(Do({"board-info"}).status, 1);
}

TEST_F(CliStand, StandConfigurationIsReadAndSet)
{
    Start();
    // Writing gives status 0, and a read with no value prints the stored number alone on a line.
    CliRun set = Do({"stand-number", "9"});
    EXPECT_EQ(set.status, 0) << set.err.toStdString();
    CliRun read = Do({"stand-number"});
    EXPECT_EQ(read.out.trimmed(), QStringLiteral("9"));

    EXPECT_EQ(Do({"board-version", "42"}).status, 0);
    EXPECT_EQ(Do({"board-version"}).out.trimmed(), QStringLiteral("42"));

    // Each change in turn; what the stand then holds is shown.
    struct RangeCase {
        QStringList args;
        const char* start;
        const char* last;
        qint64 count;
    };
    // Each row is applied on top of the previous one, so the expected values carry over. Row 2
    // sets only the start, so last and count stay at 18-00900 and 800. The count also takes hex:
    // 0x320 is 800.
    const RangeCase ranges[] = {
        {{"--start", "18-00100", "--last", "18-00900", "--count", "800"}, "18-00100", "18-00900", 800},
        {{"--start", "19-00001"}, "19-00001", "18-00900", 800},  // only the start changes
        {{"--count", "16777215"}, "19-00001", "18-00900", 16777215},  // the most three bytes hold
        {{"--count", "0"}, "19-00001", "18-00900", 0},
        {{"--count", "0x320"}, "19-00001", "18-00900", 800},
    };
    // --json is placed before each case's options, so those options follow it.
    for (const RangeCase& c : ranges) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CliRun range = Do(QStringList{"serial-range", "--json"} + c.args);
        ASSERT_EQ(range.status, 0) << range.err.toStdString();
        const QJsonObject r = Json(range.out);
        EXPECT_EQ(r[QStringLiteral("start")].toString(), QString::fromLatin1(c.start));
        EXPECT_EQ(r[QStringLiteral("last")].toString(), QString::fromLatin1(c.last));
        EXPECT_EQ(r[QStringLiteral("count")].toInteger(), c.count);
    }

    // The stand keeps them in its EPROM where the window reads them.
    const std::string eprom = state.read("eprom.bin");
    ASSERT_EQ(eprom.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(eprom[0x10]), 9);
    EXPECT_EQ(static_cast<uint8_t>(eprom[0x9E]), 42);
    EXPECT_EQ(static_cast<uint8_t>(eprom[0x98]), 19);

    // Board info only needs to succeed and print something; its content is not checked.
    CliRun info = Do({"board-info"});
    EXPECT_EQ(info.status, 0) << info.err.toStdString();
    EXPECT_FALSE(info.out.trimmed().isEmpty());
}

TEST_F(CliStand, DumpsAreTheWindowsLines)
{
    Start();
    // 256 bytes of EPROM come out as 16 lines of 16 bytes, labelled from 00 to F0.
    CliRun eprom = Do({"dump", "eprom"});
    ASSERT_EQ(eprom.status, 0);
    const QStringList lines = eprom.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 16);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00: ")));
    EXPECT_TRUE(lines[15].startsWith(QStringLiteral("F0: ")));

    // 64 bytes from FFE0 give 4 rows of 16: FFE0, FFF0, then 0000 and 0010.
    CliRun flash = Do({"dump", "flash", "--address", "0xFFE0", "--count", "64", "--json"});
    ASSERT_EQ(flash.status, 0);
    const QJsonArray rows = Json(flash.out)[QStringLiteral("flash")].toArray();
    ASSERT_EQ(rows.size(), 4);
    // The stand's addresses are 16 bits: the dump wraps to 0000h.
    EXPECT_TRUE(rows[0].toString().startsWith(QStringLiteral("FFE0: ")));
    EXPECT_TRUE(rows[2].toString().startsWith(QStringLiteral("0000: ")));
}

TEST_F(CliStand, UploadCompareAndHexCheck)
{
    Start();
    // srec_cat turns 2000 bytes of 0x3C into Intel HEX placed at offset 0x10. sed then ends every
    // line with CR, so the file has CRLF line ends.
    state.write("fw.bin", std::string(2000, '\x3C'));
    const std::string hex = state.file("fw.hex");
    const std::string other = state.file("other.hex");
    ASSERT_EQ(std::system(("/usr/bin/srec_cat " + state.file("fw.bin") + " -binary -offset 0x10 -o " + hex +
                           " -intel >/dev/null 2>&1 && sed -i 's/$/\\r/' " + hex).c_str()),
              0);
    // sed without g changes the first 3C3C on each line, so every full data record in other.hex
    // differs from the firmware by one byte.
    ASSERT_EQ(std::system(("sed 's/3C3C/3C3D/' " + hex + " > " + other).c_str()), 0);
    // A changed byte breaks its record's checksum; mend it through srec_cat.
    ASSERT_EQ(std::system(("/usr/bin/srec_cat " + other + " -intel -ignore-checksums -o " + other +
                           ".fixed -intel >/dev/null 2>&1 && sed 's/$/\\r/' " + other + ".fixed > " + other).c_str()),
              0);

    // hex check reads only the file, so it needs neither the stand nor a data folder.
    CliRun check = Cli({"hex", "check", QString::fromStdString(hex), "--json"});
    ASSERT_EQ(check.status, 0) << check.err.toStdString();
    const QJsonObject c = Json(check.out);
    // length runs from address 0 to the last byte: 0x10 + 2000 = 2016. The data itself spans 0x10
    // to 0x10 + 1999, 2000 bytes in all.
    EXPECT_EQ(c[QStringLiteral("length")].toInt(), 0x10 + 2000);
    EXPECT_EQ(c[QStringLiteral("firstAddress")].toInt(), 0x10);
    EXPECT_EQ(c[QStringLiteral("lastAddress")].toInt(), 0x10 + 1999);
    EXPECT_EQ(c[QStringLiteral("dataBytes")].toInt(), 2000);

    CliRun up = Do({"upload", QString::fromStdString(hex)});
    EXPECT_EQ(up.status, 0) << up.err.toStdString();
    EXPECT_EQ(up.out.trimmed(), QStringLiteral("Успешно записано..."));
    // compare against the uploaded image exits 0. The altered image exits 1, with the mismatch
    // reported on standard error.
    CliRun same = Do({"compare", QString::fromStdString(hex)});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out.trimmed(), QStringLiteral("Файл совпал с прошивкой..."));
    CliRun differs = Do({"compare", QString::fromStdString(other)});
    EXPECT_EQ(differs.status, 1);
    EXPECT_TRUE(differs.err.contains(QStringLiteral("Несовпадение прошивки..."))) << differs.err.toStdString();

    // Non-hex characters in the record make the file unreadable. Upload fails with status 1 and
    // prefixes the message with the file's path.
    state.write("bad.hex", ":10000000zz\r\n");
    CliRun bad = Do({"upload", QString::fromStdString(state.file("bad.hex"))});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains(QString::fromStdString(state.file("bad.hex")) + ": Не могу прочитать файл..."));
}

TEST_F(CliStand, WatchJournalsEveryEventOfTheStand)
{
    // With a 1500 ms cycle the production scenario finishes boards during the watch. The watch
    // runs 60 ticks of 50 ms, about 3 s.
    Start({"--scenario", "production", "--cycle-ms", "1500"});
    CliRun watch = Do({"watch", "--journal", "--ticks", "60", "--interval-ms", "50"});
    ASSERT_EQ(watch.status, 0) << watch.err.toStdString();
    EXPECT_TRUE(watch.out.contains(QStringLiteral("journal: 17-00001 ")));

    // events.log is the simulator's own account of each board. The journal expected from it must
    // equal the CLI's journal once both are passed through JournalWithoutDateTime.
    const auto events = production::ReadSimEvents(state.read("events.log"));
    ASSERT_FALSE(events.empty());
    const auto expected = production::ExpectedJournal(events, 1);
    EXPECT_EQ(production::JournalWithoutDateTime(data.read("StendZorva.log")), expected);

    // The figures of that journal agree with the simulator's.
    CliRun stats = Do({"journal", "stats", QString::fromStdString(data.file("StendZorva.log")), "--json"});
    ASSERT_EQ(stats.status, 0);
    int passed = 0;
    // Events whose 0x08 bit is set are counted as passed, the figure the journal's stats must
    // reproduce.
    for (const auto& e : events)
        passed += (e.events & 0x08) ? 1 : 0;
    EXPECT_EQ(Json(stats.out)[QStringLiteral("passed")].toInt(), passed);
    EXPECT_EQ(Json(stats.out)[QStringLiteral("lines")].toInt(), static_cast<int>(expected.size()));
}

TEST_F(CliStand, WatchFailsWhileTestRunsWaitForAHeldTestsFile)
{
    // While LockHolder keeps the tests file locked, watch must fail with status 1. It says the
    // runs wait in the .pending file beside the tests file, and it writes nothing to the tests
    // file itself.
    Start({"--scenario", "production", "--cycle-ms", "1200"});
    const std::string tests = data.file(kTestsFileName);
    {
        LockHolder holder(tests);
        ASSERT_TRUE(holder.Locked());
        CliRun watch = Do({"watch", "--journal", "--ticks", "60", "--interval-ms", "50"});
        EXPECT_EQ(watch.status, 1);
        EXPECT_TRUE(watch.err.contains(QStringLiteral(" test runs wait in ") + QString::fromStdString(tests) +
                                       QStringLiteral(".pending")))
            << watch.err.toStdString();
        EXPECT_EQ(data.read(kTestsFileName), "");
        EXPECT_NE(data.read(std::string(kTestsFileName) + ".pending"), "");
    }
    // The next start writes them first: every passed board is one passed run.
    CliRun next = Do({"watch", "--journal", "--ticks", "1", "--interval-ms", "50"});
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    std::vector<std::string> passedRuns;
    // Every line must parse as a TestRun, and none may be NotPassed. The serials of the passed
    // runs, in order, must equal the serials of the simulator's passed boards, in order.
    for (const std::string& line : production::Lines(data.read(kTestsFileName), "\n")) {
        TestRun run;
        ASSERT_TRUE(parseTestRunLine(line, run)) << line;
        EXPECT_NE(run.outcome, TestOutcome::NotPassed);
        if (run.outcome == TestOutcome::Passed)
            passedRuns.push_back(run.serial.toStdString());
    }
    std::vector<std::string> passedBoards;
    for (const auto& e : production::ReadSimEvents(state.read("events.log")))
        if (e.events & 0x08)
            passedBoards.push_back(e.serial);
    ASSERT_FALSE(passedBoards.empty());
    EXPECT_EQ(passedRuns, passedBoards);
    // Once written, the pending runs are gone from the .pending file.
    EXPECT_EQ(data.read(std::string(kTestsFileName) + ".pending"), "");
}

TEST_F(CliStand, WatchEndsCleanlyOnInterrupt)
{
    // The process is started by hand rather than through Cli, because it must be interrupted while
    // still running.
    Start({"--scenario", "production", "--cycle-ms", "1000"});
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), {"watch", "--journal", "--interval-ms", "50", "--data-dir", Dir()});
    ASSERT_TRUE(p.waitForStarted());
    // Wait for a journal line, then interrupt as Ctrl+C does.
    QString out;
    // Polls up to 100 times for 100 ms each, about 10 s, until a journal line appears. The output
    // is gathered as it arrives.
    for (int i = 0; i < 100 && !out.contains(QStringLiteral("journal:")); ++i) {
        p.waitForReadyRead(100);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("journal:")));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // After SIGINT the watch must end within 5 s by a normal exit with code 0, not by the signal.
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // Output written between the last poll and the exit is collected too, so the count covers all
    // of it.
    out += QString::fromUtf8(p.readAllStandardOutput());
    // Every line printed as journaled is in the file.
    EXPECT_EQ(out.count(QStringLiteral("journal:")),
              static_cast<int>(production::JournalWithoutDateTime(data.read("StendZorva.log")).size()));
}

TEST(CliJournal, StatsSearchAndExportOfAHandCountedJournal)
{
    TempDir dir;
    // The journal is written in CP1251 with CRLF line ends. Row 3 is a failed programming, row 4
    // its repeat, and rows 2, 5 and 6 are passed tests. Row 7 is not a journal line.
    const std::string lines[] = {
        "05.03.2017;14:00:00;17-00001;Программирование;3000;OK;3;",
        "05.03.2017;14:00:30;17-00001;Тестирование;152;OK;3;",
        "05.03.2017;14:01:00;17-00002;Программирование;3000;Ошибка 7;3;",
        "05.03.2017;14:01:30;17-00002;Повтор програм.;3000;OK;3;",
        "05.03.2017;14:02:00;17-00002;Тестирование;149;OK;4;",
        "05.03.2017;14:03:00;17-00001;Тестирование;150;OK;3;",
        "garbage",
    };
    std::string bytes;
    for (const std::string& l : lines)
        bytes += toCp1251(QString::fromStdString(l)) + "\r\n";
    dir.write("j.log", bytes);
    const QString d = QString::fromStdString(dir.path());
    CliRun r = Cli({"journal", "stats", QString::fromStdString(dir.file("j.log")), "--json", "--data-dir", d});
    ASSERT_EQ(r.status, 0);
    const QJsonObject s = Json(r.out);
    // Tracing the rows: 7 lines including garbage, which is the 1 other. Rows 1, 3 and 4 give 1
    // programmed, 1 failed programming and 1 reprogrammed. The 3 passed rows belong to 2 serials.
    // Rows 2 and 6 are on stand 3, so stand 3 has 2 passes, and row 5 is on stand 4.
    EXPECT_EQ(s[QStringLiteral("lines")].toInt(), 7);
    EXPECT_EQ(s[QStringLiteral("programmed")].toInt(), 1);
    EXPECT_EQ(s[QStringLiteral("reprogrammed")].toInt(), 1);
    EXPECT_EQ(s[QStringLiteral("failedProgramming")].toInt(), 1);
    EXPECT_EQ(s[QStringLiteral("passed")].toInt(), 3);
    EXPECT_EQ(s[QStringLiteral("distinctPassed")].toInt(), 2);
    EXPECT_EQ(s[QStringLiteral("other")].toInt(), 1);
    EXPECT_EQ(s[QStringLiteral("first")].toString(), QStringLiteral("05.03.2017 14:00:00"));
    EXPECT_EQ(s[QStringLiteral("last")].toString(), QStringLiteral("05.03.2017 14:03:00"));
    EXPECT_EQ(s[QStringLiteral("failuresByResult")].toObject()[QStringLiteral("Ошибка 7")].toInt(), 1);
    EXPECT_EQ(s[QStringLiteral("passedByStand")].toObject()[QStringLiteral("3")].toInt(), 2);

    // Search as the journal window's: any cell, case of letters aside; exit 1 as grep when nothing matches.
    const QString log = QString::fromStdString(dir.file("j.log"));
    struct Find {
        const char* text;
        int status;
        std::vector<int> rows;
    };
    // Rows are numbered from 1 in file order. ошибка matches Ошибка 7 in row 3, whatever the case
    // of its letters. A search text containing ; is refused as usage, with status 2 and no rows
    // read.
    const Find finds[] = {
        {"17-00002", 0, {3, 4, 5}},
        {"ошибка", 0, {3}},
        {"тестирование", 0, {2, 5, 6}},
        {"17-00009", 1, {}},
        {";", 2, {}},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.text);
        CliRun r = Cli({"journal", "find", QString::fromUtf8(f.text), log, "--json"});
        EXPECT_EQ(r.status, f.status) << r.err.toStdString();
        if (f.status == 2)
            continue;
        std::vector<int> rows;
        for (const auto& row : Json(r.out)[QStringLiteral("rows")].toArray())
            rows.push_back(row.toObject()[QStringLiteral("row")].toInt());
        EXPECT_EQ(rows, f.rows);
    }
    // Plain output is the row number, a colon and the row's cells joined by ; with the trailing
    // empty cell dropped.
    CliRun plain = Cli({"journal", "find", "17-00001", log});
    EXPECT_TRUE(plain.out.startsWith(QStringLiteral("1: 05.03.2017;14:00:00;17-00001;Программирование;3000;OK;3\n")))
        << plain.out.toStdString();

    // The workbook: a zip package; a journal that is not there is named.
    const QString book = QString::fromStdString(dir.file("j.xlsx"));
    CliRun exported = Cli({"journal", "export", log, book});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
    // An xlsx workbook is a zip archive, and a zip archive starts with PK.
    EXPECT_EQ(dir.read("j.xlsx").substr(0, 2), "PK");
    CliRun noLog = Cli({"journal", "export", QString::fromStdString(dir.file("none.log")), book});
    EXPECT_EQ(noLog.status, 1);
    EXPECT_TRUE(noLog.err.contains(QString::fromStdString(dir.file("none.log")))) << noLog.err.toStdString();

    // A missing journal fails stats with status 1, and the message starts with the file's path and
    // a colon.
    CliRun missing = Cli({"journal", "stats", QString::fromStdString(dir.file("none.log")), "--data-dir", d});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains(QString::fromStdString(dir.file("none.log")) + ":"));
}

// A stand that refuses or never answers fails the command (status 1) with the
// words the window shows; --json gives the error box's caption as well.
TEST_F(CliStand, RefusalsAndSilenceFailInTheWindowsWords)
{
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        QStringList args;
        const char* words;
    };
    // A 86400000 ms cycle, 24 hours, keeps the production scenario busy with one board for the
    // whole test. That is why board-info is refused.
    const std::vector<Case> cases = {
        {"busy stand, board record", {"--scenario", "production", "--cycle-ms", "86400000"}, {"board-info"},
         "Переведите стенд в выбор режима и повторите..."},
        {"silent, board version", {"--scenario", "silent"}, {"board-version"}, "Не удаётся прочитать EPROM стенда..."},
        {"silent, serial range", {"--scenario", "silent"}, {"serial-range"},
         "Не удалось прочитать из тестирующего устройства..."},
        {"silent, stand number", {"--scenario", "silent"}, {"stand-number", "9"}, "Ошибка записи номера стенда..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own simulator with that case's options. It is stopped at the end of
        // the iteration, so the next Start can take COM1 again.
        Start(c.sim);
        const CliRun text = Do(c.args);
        EXPECT_EQ(text.status, 1);
        EXPECT_TRUE(text.err.contains(QString::fromUtf8(c.words))) << text.err.toStdString();
        const CliRun json = Do(QStringList(c.args) << QStringLiteral("--json"));
        EXPECT_EQ(json.status, 1);
        const QJsonObject out = Json(json.out);
        // The default of true makes a missing ok field fail the check, as a false one must not.
        EXPECT_FALSE(out[QStringLiteral("ok")].toBool(true)) << json.out.toStdString();
        EXPECT_EQ(out[QStringLiteral("message")].toString(), QString::fromUtf8(c.words));
        sim.Stop();
    }
}

// Without --data-dir the figures count by the shifts of the data folder the
// window finds by itself, as its statistics do. The program runs as a user
// who cannot write the shared folder under /var/lib nor its own folder, so the
// window's lookup lands in XDG_DATA_HOME, which the test owns.
TEST(CliJournal, StatsCountByTheShiftsOfTheWindowsDataFolder)
{
    const bool root = ::geteuid() == 0;
    // As root, the lookup is run under uid 65534, which cannot create a folder in /var/lib. Anyone
    // else who can write /var/lib would leave a folder there, so the test is skipped.
    if (!root && ::access("/var/lib", W_OK) == 0)
        GTEST_SKIP() << "/var/lib is writable: the lookup would make a folder there";
    TempDir dir;
    namespace fs = std::filesystem;
    // rwxr-xr-x, so the unprivileged user can reach the folders it must read.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    fs::permissions(dir.path(), open);
    fs::create_directories(dir.file("xdg/StendZorva"));
    fs::create_directories(dir.file("home"));
    fs::create_directories(dir.file("bin"));
    for (const char* folder : {"xdg", "xdg/StendZorva", "home"})
        fs::permissions(dir.file(folder), open);
    // Shifts start at 06:00 and 18:00, so all four lines, from 07:00 to 09:30, fall into one day
    // shift.
    dir.write("xdg/StendZorva/StendZorva.ini", "[Stats]\r\nShifts=06:00,18:00\r\n");
    std::string bytes;
    for (const char* line : {"05.03.2017;07:00:00;17-00001;Программирование;3000;OK;3;",
                             "05.03.2017;07:30:00;17-00001;Тестирование;150;OK;3;",
                             "05.03.2017;09:00:00;17-00002;Программирование;3000;OK;3;",
                             "05.03.2017;09:30:00;17-00002;Тестирование;152;OK;3;"})
        bytes += toCp1251(QString::fromUtf8(line)) + "\r\n";
    dir.write("j.log", bytes);
    const std::string cli = dir.file("bin/stendzorva-cli");
    // The CLI is copied into a folder of the test's own, so its own folder can be made unwritable.
    fs::copy_file(STENDZORVA_CLI_PATH, cli);
    fs::permissions(dir.file("bin"), open & ~fs::perms::owner_write);  // its own folder is no data folder
    // rw-r--r--, so the journal and the settings can be read by the user the CLI runs as.
    for (const char* name : {"j.log", "xdg/StendZorva/StendZorva.ini"})
        fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);

    auto starts = [&](const QStringList& extra) {
        QStringList args{"journal", "stats", QString::fromStdString(dir.file("j.log")), "--by", "shift", "--json"};
        args << extra;
        QProcess p;
        // HOME and XDG_DATA_HOME both point into the test folder. If the lookup fell back to HOME,
        // it would create home/.local, which is checked at the end.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dir.file("xdg")));
        p.setProcessEnvironment(env);
        // setpriv switches to uid and gid 65534 with no supplementary groups before running the
        // CLI.
        if (root)  // as nobody: the shared folder cannot be made
            p.start(QStringLiteral("setpriv"), QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                           QString::fromStdString(cli)} + args);
        else
            p.start(QString::fromStdString(cli), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QStringList found;
        // Each group in the JSON output contributes its start text. The result is the list of
        // shift starts, in order.
        for (const auto& g : Json(QString::fromUtf8(p.readAllStandardOutput()))[QStringLiteral("groups")].toArray())
            found << g.toObject()[QStringLiteral("start")].toString();
        return found;
    };
    // 06:00 to 18:00 holds all four lines; 08:00 and 20:00 would part them.
    const QStringList dayShift{QStringLiteral("05.03.2017 06:00")};
    EXPECT_EQ(starts({}), dayShift);
    // Naming the same folder with --data-dir must give the same single shift.
    EXPECT_EQ(starts({"--data-dir", QString::fromStdString(dir.file("xdg/StendZorva"))}), dayShift);
    // No .local was made under HOME, so the settings came through XDG_DATA_HOME.
    EXPECT_FALSE(fs::exists(dir.file("home/.local")));
}
