/*
 * Checks how the label program is found and launched, and how its end is reported. The tests write
 * small executable shell scripts into temporary folders, then check which path is chosen and that
 * the serial arrives as exactly one SN= argument. They also check how LabelJobs collects exit
 * codes and how labelFailureText turns an exit code and the log's line for that serial into a
 * message.
 */
#include "core/labels/LabelLaunch.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The script holds only a shebang line. owner_all gives the owner read, write and execute and
// replaces the other permission bits, which is enough for it to count as runnable.
void MakeProgram(const std::string& path)
{
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

TEST(LabelLaunch, PresenceOfTheLeftProgramDecidesForBothSides)
{
    TempDir cwd, programDir, pathDir;
    MakeProgram(cwd.file("LblPrintR.exe"));

    // Without LblPrint.exe in the current folder nothing is started, even for the right side.
    EXPECT_FALSE(labelCommand(true, "17-00023", Q(cwd.path()), Q(programDir.path()), Q(pathDir.path())));
    EXPECT_FALSE(labelCommand(false, "17-00023", Q(cwd.path()), Q(programDir.path()), Q(pathDir.path())));

    MakeProgram(cwd.file("LblPrint.exe"));
    auto right = labelCommand(true, "17-00023", Q(cwd.path()), Q(programDir.path()), Q(pathDir.path()));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->program, Q(cwd.file("LblPrintR.exe")));
    EXPECT_EQ(right->arguments, QStringList{"SN=17-00023"});
    auto left = labelCommand(false, "17-00023", Q(cwd.path()), Q(programDir.path()), Q(pathDir.path()));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->program, Q(cwd.file("LblPrint.exe")));
}

// Even the empty text gives a command with the single argument "SN=". Refusing bad serials is left
// to the started program.
TEST(LabelLaunch, TheTextIsOneArgumentNeverAShellLine)
{
    TempDir cwd;
    MakeProgram(cwd.file("LblPrint.exe"));
    for (const QString& text : {QStringLiteral(""), QStringLiteral("----"), QStringLiteral("17-1; rm -rf / &"),
                                QStringLiteral("$(reboot)"), QStringLiteral("a b\tc\nd")}) {
        auto launch = labelCommand(false, text, Q(cwd.path()), {}, {});
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->arguments, QStringList{QStringLiteral("SN=") + text});
    }
}

// Each step puts a runnable copy in a folder with higher priority, and the result follows it: PATH
// (split on ':'), then the program folder, then the current folder.
TEST(LabelLaunch, ProgramLookedUpInCurrentThenProgramFolderThenPath)
{
    TempDir cwd, programDir, pathA, pathB;
    const QString path = Q(pathA.path()) + ":" + Q(pathB.path());
    MakeProgram(pathB.file("LblPrintR.exe"));
    EXPECT_EQ(resolveLabelProgram("LblPrintR.exe", Q(cwd.path()), Q(programDir.path()), path), Q(pathB.file("LblPrintR.exe")));
    MakeProgram(programDir.file("LblPrintR.exe"));
    EXPECT_EQ(resolveLabelProgram("LblPrintR.exe", Q(cwd.path()), Q(programDir.path()), path),
              Q(programDir.file("LblPrintR.exe")));
    MakeProgram(cwd.file("LblPrintR.exe"));
    EXPECT_EQ(resolveLabelProgram("LblPrintR.exe", Q(cwd.path()), Q(programDir.path()), path), Q(cwd.file("LblPrintR.exe")));
    // A file that cannot be run is passed over.
    std::ofstream(pathA.file("LblPrint.exe")) << "text";
    // pathA comes first in PATH, but its LblPrint.exe is not executable. No other copy exists, so
    // the result is an empty QString.
    EXPECT_EQ(resolveLabelProgram("LblPrint.exe", Q(cwd.path()), Q(programDir.path()), path), QString());
}

// Waits for started programs, not for a timer.
std::vector<LabelJobs::Ended> CollectAll(LabelJobs& jobs)
{
    std::vector<LabelJobs::Ended> all;
    // At most 1000 rounds with a 5 ms pause each, which bounds the wait at about 5 s plus the time
    // spent in collect.
    for (int i = 0; i < 1000 && jobs.running() > 0; ++i) {
        for (auto& e : jobs.collect())
            all.push_back(e);
        if (jobs.running() > 0)
            QThread::msleep(5);
    }
    return all;
}

// A start for a missing program fails and leaves nothing running. rec.sh records what it received.
// fail.sh appends a log line for its serial and exits 6. quiet.sh exits 3 and logs nothing.
TEST(LabelLaunch, ProgramsRunWithoutAShellAndHowTheyEndedIsCollectedLater)
{
    LabelJobs jobs;
    EXPECT_FALSE(jobs.start({QStringLiteral("/nonexistent/LblPrintR.exe"), {"SN=1"}}));
    EXPECT_EQ(jobs.running(), 0);

    TempDir dir;
    const std::string out = dir.file("args.txt");
    std::ofstream(dir.file("rec.sh")) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << out << "'\n";
    // Our label program's way of failing: a line in its log, then a non-zero status.
    std::ofstream(dir.file("fail.sh")) << "#!/bin/sh\necho \"2026-12-12 10:00:00 right $1 exit=6: очередь остановлена\" >> '"
                                       << dir.file("stendzorva-label.log") << "'\nexit 6\n";
    // A site's own program that says nothing.
    std::ofstream(dir.file("quiet.sh")) << "#!/bin/sh\nexit 3\n";
    for (const char* name : {"rec.sh", "fail.sh", "quiet.sh"})
        std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
    // The log already holds a line for another serial (SN=1), so only a line for the job's own
    // serial may give the reason.
    dir.write("stendzorva-label.log", "2026-12-11 09:00:00 left SN=1 exit=5: an old failure\n");
    jobs.setLogPath(Q(dir.file("stendzorva-label.log")));

    ASSERT_TRUE(jobs.start({Q(dir.file("rec.sh")), {"SN=17-1; echo x"}}));
    auto ended = CollectAll(jobs);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].exitCode, 0);
    // printf '%s|' prints each argument followed by "|". A single "|" at the end proves that
    // "SN=17-1; echo x" arrived as one argument and no shell interpreted it.
    EXPECT_EQ(dir.read("args.txt"), "SN=17-1; echo x|");

    ASSERT_TRUE(jobs.start({Q(dir.file("fail.sh")), {"SN=17-00023"}}));
    ended = CollectAll(jobs);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].exitCode, 6);
    // The reason is taken from the text after the exit code in the log line fail.sh wrote for
    // SN=17-00023.
    EXPECT_EQ(labelFailureText(ended[0]), QStringLiteral("Этикетка 17-00023 не напечатана: очередь остановлена"));

    // The old line in the log is not this label's reason.
    ASSERT_TRUE(jobs.start({Q(dir.file("quiet.sh")), {"SN=17-00024"}}));
    ended = CollectAll(jobs);
    ASSERT_EQ(ended.size(), 1u);
    // With no log line for SN=17-00024, the message falls back to the exit code.
    EXPECT_EQ(labelFailureText(ended[0]), QStringLiteral("Этикетка 17-00024 не напечатана: код выхода 3"));
}
