/*
 * Checks how the data folder is chosen. getAppDataDir takes an AppDataPlaces and prefers
 * dataDirOption; otherwise it uses a folder named after the program inside sharedBase. It falls
 * back to programDir when that folder cannot be made, and to a per-user folder when neither is
 * usable. The answer always ends in a slash, and created folders exist afterwards. folderWritable
 * judges a candidate and must leave nothing behind, and programDir and programBaseName describe
 * the running test binary. DataFolder holds a chosen path and derives the settings, journal and
 * other file paths from it.
 */
#include "core/store/DataFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool IsDir(const std::string& path)
{
    return fs::is_directory(path);
}

// The option path is created with its missing parent and returned with a slash added, while the
// usable shared base is left untouched.
TEST(GetAppDataDir, OptionWinsAndIsCreated)
{
    TempDir t;
    AppDataPlaces p;
    p.dataDirOption = t.file("stand2/data");
    p.sharedBase = t.path();
    p.programDir = t.path();
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("stand2/data") + "/");
    EXPECT_TRUE(IsDir(t.file("stand2/data")));
    EXPECT_FALSE(fs::exists(t.file("StendZorva")));  // the shared folder was not even made

    p.dataDirOption = t.dir();
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.dir());  // no doubled slash
}

TEST(GetAppDataDir, SharedFolderMadeOneLevel)
{
    TempDir t;
    AppDataPlaces p;
    p.sharedBase = t.path();
    // programDir names a folder that does not exist, so only the shared base can answer; the
    // folder named by the first argument is made directly inside it.
    p.programDir = t.file("program");
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("StendZorva") + "/");
    EXPECT_TRUE(IsDir(t.file("StendZorva")));
    EXPECT_TRUE(fs::is_empty(t.file("StendZorva")));  // the write test leaves nothing
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("StendZorva") + "/");  // existing is fine
}

TEST(GetAppDataDir, EmptyNameIsTheProgramsName)
{
    TempDir t;
    AppDataPlaces p;
    p.sharedBase = t.path();
    const std::string name = programBaseName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos);
    // rfind from position 0 is a starts-with test on the binary's name.
    EXPECT_EQ(name.rfind("test_store", 0), 0u);  // the test program itself
    EXPECT_EQ(getAppDataDir("", p), t.file(name) + "/");
}

TEST(GetAppDataDir, ProgramFolderWhenSharedCannotBeMade)
{
    TempDir t;
    t.write("notafolder", "x");
    fs::create_directory(t.file("program"));
    AppDataPlaces p;
    p.programDir = t.file("program/");
    // A base that is a file, one whose parent is missing, and an empty base each fall back to
    // programDir, returned exactly as given with its trailing slash.
    for (const std::string& base : std::initializer_list<std::string>{t.file("notafolder"), t.file("missing/parent"), std::string()}) {
        p.sharedBase = base;
        EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("program/")) << base;
    }
}

TEST(GetAppDataDir, UserFolderWhenNeitherIsUsable)
{
    TempDir t;
    t.write("notafolder", "x");
    AppDataPlaces p;
    p.sharedBase = t.file("notafolder");
    p.programDir = t.file("missing");
    p.home = t.file("home");
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("home/.local/share/StendZorva/"));
    EXPECT_TRUE(IsDir(t.file("home/.local/share/StendZorva")));

    // A relative xdgDataHome is ignored and home is used; an absolute one replaces
    // home/.local/share and is created.
    p.xdgDataHome = "relative/ignored";
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("home/.local/share/StendZorva/"));
    p.xdgDataHome = t.file("xdg");
    EXPECT_EQ(getAppDataDir("StendZorva", p), t.file("xdg/StendZorva/"));
    EXPECT_TRUE(IsDir(t.file("xdg/StendZorva")));
}

// Root writes anywhere, so the permission check runs as an ordinary user.
TEST(GetAppDataDir, FoldersAnotherUserCannotWriteAreSkipped)
{
    // The child runs as another user and must still be able to enter the temporary folder.
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    // The shared and program folders exist but only their owner may write them; xdg, with mode
    // 0777, is the one place the child can write.
    fs::create_directories(t.file("shared/StendZorva"));
    fs::create_directories(t.file("program"));
    fs::create_directories(t.file("xdg"));
    ::chmod(t.file("shared/StendZorva").c_str(), 0755);
    ::chmod(t.file("program").c_str(), 0755);
    ::chmod(t.file("xdg").c_str(), 0777);
    // The child's answer travels back through this pipe, and only the parent checks it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // The group goes first, because once the user id is dropped the process may no longer
        // change its group; exit code 2 marks a failed drop.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        AppDataPlaces p;
        p.sharedBase = t.file("shared");
        p.programDir = t.file("program");
        p.xdgDataHome = t.file("xdg");
        const std::string dir = getAppDataDir("StendZorva", p);
        (void)!::write(out[1], dir.data(), dir.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[256];
    // Reads until end of file, which comes once the child has exited, since the parent has already
    // closed its own write end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 0 shows the child got through the drop and wrote its answer.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, t.file("xdg/StendZorva/"));
}

TEST(FolderWritable, TellsFoldersFromTheRest)
{
    TempDir t;
    t.write("file", "x");
    // Only an existing folder counts as writable; the single entry left afterwards shows the probe
    // removed what it wrote.
    EXPECT_TRUE(folderWritable(t.path()));
    EXPECT_FALSE(folderWritable(t.file("file")));
    EXPECT_FALSE(folderWritable(t.file("missing")));
    EXPECT_FALSE(folderWritable(""));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(ProgramDir, HoldsTheRunningProgram)
{
    const std::string dir = programDir();
    ASSERT_FALSE(dir.empty());
    // The trailing slash lets programBaseName be appended directly.
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(fs::exists(dir + programBaseName()));
}

}  // namespace

// What the program derives from its data folder, and the folder it is handed.
TEST(DataFolder, PathsOfTheFolder)
{
    // An empty path stays empty, a slash is added once and never doubled, and a relative path
    // stays relative.
    const struct {
        std::string given;
        std::string path;
    } cases[] = {{"", ""}, {"/srv/stand2", "/srv/stand2/"}, {"/srv/stand2/", "/srv/stand2/"}, {"data", "data/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const DataFolder folder(c.given);
        EXPECT_EQ(folder.path(), c.path);
        EXPECT_EQ(folder.iniPath(), c.path + "StendZorva.ini");
        EXPECT_EQ(folder.journalPath(), c.path + "StendZorva.log");
        EXPECT_EQ(folder.file("COM3"), c.path + "COM3");
    }
    EXPECT_EQ(DataFolder(), DataFolder(""));

    TempDir t;
    AppDataPlaces p;
    p.dataDirOption = t.file("stand3");
    // locate with places picks the same folder as getAppDataDir; locate with a path uses that path
    // as it is.
    EXPECT_EQ(DataFolder::locate("StendZorva", p).path(), getAppDataDir("StendZorva", p));
    EXPECT_EQ(DataFolder::locate("StendZorva", t.file("stand4")), DataFolder(t.file("stand4")));
}
