/*
 * Tests IniFile, which loads a settings file into ordered sections of ordered name=value entries,
 * answers reads with defaults, and writes the whole text back with CR LF line ends. A save writes
 * the new text to the path plus .tmp and then replaces the old file with it, so a failed or killed
 * save leaves one whole version on disk. An object still modified when destroyed saves itself. The
 * parameterized tables pin the loader's byte-exact rules and the integer conversion. Other tests
 * cover failures, the kept file mode, a competing writer, and a saver killed by a signal.
 */
#include "core/store/IniFile.h"
#include "core/store/PosixFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One loader case: name becomes the test's suffix, file is the raw text put on disk, and saved is
// the exact text that serialize and save must produce.
struct FormatCase {
    const char* name;
    std::string file;
    std::string saved;
};

class LoaderTable : public ::testing::TestWithParam<FormatCase> {};

// setModified makes the save write even though nothing changed; the save must then clear modified
// and leave no .tmp file behind.
TEST_P(LoaderTable, LoadThenSaveGivesExactBytes)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    dir.write("s.ini", c.file);
    {
        IniFile ini(dir.file("s.ini"));
        ASSERT_FALSE(ini.failed());
        EXPECT_EQ(ini.serialize(), c.saved);
        ini.setModified(true);
        ASSERT_TRUE(ini.save());
        EXPECT_FALSE(ini.modified());
    }
    EXPECT_EQ(dir.read("s.ini"), c.saved);
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.ini.tmp")));
}

// 1500 bytes on one line, and the loader cuts lines into 1024-byte pieces: k= with 1022 v's is
// kept, and the last 476 v's, with no =, are dropped.
const std::string k1500 = "k=" + std::string(1498, 'v');
// Exactly 1024 bytes come before b=2, so the cut lands on the second key, which loads as an entry
// of its own.
const std::string kSplitKey = "a=" + std::string(1022, 'x') + "b=2";

// CR, LF or CR LF each end a line, and a zero byte ends the text. A key is trimmed of spaces, but
// a value keeps its first character and loses trailing spaces, so a=   becomes a= and c= x becomes
// c= x. Lines with no =, or with = first, are dropped, and so are entries before the first header.
// An empty or unclosed header leaves the current section in place, and text after the first ] is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderTable,
    ::testing::Values(
        FormatCase{"EmptyHeaderDoesNotEndSection", "[A]\r\nx=1\r\n[]\r\ny=2\r\n", "[A]\r\nx=1\r\ny=2\r\n"},
        FormatCase{"KeyBeforeFirstHeaderDropped", "k=v\r\n[S]\r\na=1\r\n", "[S]\r\na=1\r\n"},
        FormatCase{"SpacesAroundKeyAndValue", "[S]\r\n  Key = value  \r\n", "[S]\r\nKey= value\r\n"},
        FormatCase{"HeaderSpacesKept", "[ SETUP ]\r\n", "[ SETUP ]\r\n"},
        FormatCase{"DuplicatesWrittenInOrder", "[SETUP]\r\na=1\r\na=3\r\n[X]\r\n[SETUP]\r\na=2\r\n",
                   "[SETUP]\r\na=1\r\na=3\r\n[X]\r\n[SETUP]\r\na=2\r\n"},
        FormatCase{"LfOnly", "[S]\na=1\nb=2\n", "[S]\r\na=1\r\nb=2\r\n"},
        FormatCase{"CrOnly", "[S]\ra=1\rb=2", "[S]\r\na=1\r\nb=2\r\n"},
        FormatCase{"BlankRunsAndNoEquals", "\r\n\r\n\r\n[S]\r\n\r\n\r\nword\r\n   \r\na=1", "[S]\r\na=1\r\n"},
        FormatCase{"ValueKeepsLaterEquals", "[S]\r\na=b=c\r\n", "[S]\r\na=b=c\r\n"},
        FormatCase{"LongLineSecondPieceWithoutEquals", "[S]\r\n" + k1500 + "\r\n",
                   "[S]\r\n" + k1500.substr(0, 1024) + "\r\n"},
        FormatCase{"LongLineSecondPieceIsAKey", "[S]\r\n" + kSplitKey + "\r\n",
                   "[S]\r\n" + kSplitKey.substr(0, 1024) + "\r\nb=2\r\n"},
        FormatCase{"HeaderTailIgnored", "[S]junk=1\r\nk=v\r\n", "[S]\r\nk=v\r\n"},
        FormatCase{"UnclosedHeaderKeepsSection", "[A]\r\n[B\r\nk=v\r\n[B=1\r\n", "[A]\r\nk=v\r\n"},
        FormatCase{"HeaderNameStopsAtFirstBracket", "[a]b]\r\n", "[a]\r\n"},
        FormatCase{"LeadingBlanksBeforeHeader", "   [S]\r\n", "[S]\r\n"},
        FormatCase{"TabIsOrdinary", "[S]\r\n\tk=v\t\r\n", "[S]\r\n\tk=v\t\r\n"},
        FormatCase{"SemicolonIsAKey", "[S]\r\n;note=1\r\n;plain\r\n", "[S]\r\n;note=1\r\n"},
        FormatCase{"FirstValueCharKept", "[S]\r\na=   \r\nb=\r\nc= x \r\n", "[S]\r\na= \r\nb=\r\nc= x\r\n"},
        FormatCase{"EqualsFirstIgnored", "[S]\r\n=1\r\n   =2\r\n", "[S]\r\n"},
        FormatCase{"TextEndsAtZeroByte", std::string("[S]\r\nk=ab\0cd\r\n", 12), "[S]\r\nk=ab\r\n"},
        FormatCase{"Windows1251Bytes", "[\xcd\xe0\xf1]\r\n\xea\xeb\xfe\xf7=\xe7\xed\xe0\xf7\r\n",
                   "[\xcd\xe0\xf1]\r\n\xea\xeb\xfe\xf7=\xe7\xed\xe0\xf7\r\n"},
        FormatCase{"EmptyFile", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ASCII letters in section and key names compare regardless of case, other bytes exactly; header
// spaces belong to the name, so SETUP finds only [setup].
TEST(IniFile, FindsSectionsByAsciiCaseOnly)
{
    TempDir dir;
    dir.write("s.ini", "[ SETUP ]\r\na=1\r\n[setup]\r\na=2\r\n[\xe0\xe1]\r\nb=3\r\n");
    IniFile ini(dir.file("s.ini"));
    ASSERT_NE(ini.findSection("SETUP"), nullptr);
    EXPECT_EQ(ini.findSection("SETUP")->name(), "setup");
    EXPECT_EQ(ini.readString("Setup", "A", "none"), "2");
    EXPECT_EQ(ini.readString(" SETUP ", "a", "none"), "1");
    EXPECT_EQ(ini.readString("\xe0\xe1", "B", "none"), "3");
    EXPECT_EQ(ini.findSection("\xc0\xc1"), nullptr);  // Cyrillic upper case is another name
    EXPECT_EQ(ini.findSection("SETUP "), nullptr);    // nothing trimmed at lookup
}

// The first matching key of the first matching section answers, and a write replaces that value in
// place; the second [SETUP] is never consulted.
TEST(IniFile, FirstDuplicateAnswers)
{
    TempDir dir;
    dir.write("s.ini", "[SETUP]\r\nk=1\r\nk=2\r\n[SETUP]\r\nk=3\r\nonly=4\r\n");
    IniFile ini(dir.file("s.ini"));
    EXPECT_EQ(ini.readInteger("SETUP", "k", -1), 1);
    EXPECT_EQ(ini.readInteger("SETUP", "only", -1), -1);  // in the hidden second section
    ini.writeInteger("SETUP", "k", 9);
    EXPECT_EQ(ini.serialize(), "[SETUP]\r\nk=9\r\nk=2\r\n[SETUP]\r\nk=3\r\nonly=4\r\n");
}

// An empty section name stands for NONAMED, which the case-blind lookup also finds as nonamed;
// addSection appends without searching, leaving two sections.
TEST(IniFile, EmptySectionNameIsNoNamed)
{
    TempDir dir;
    IniFile ini(dir.file("s.ini"));
    ini.writeString("", "k", "v");
    EXPECT_EQ(ini.readString("", "k", "none"), "v");
    EXPECT_EQ(ini.readString("nonamed", "k", "none"), "v");
    EXPECT_EQ(ini.serialize(), "[NONAMED]\r\nk=v\r\n");
    EXPECT_EQ(ini.addSection("")->name(), "NONAMED");
    EXPECT_EQ(ini.sectionCount(), 2);  // AddSection never looks for an existing one
}

// The constructor creates a missing file empty, and the destructor saves the pending writes, with
// sections in the order they were first written.
TEST(IniFile, SpecimenOfTheFormat)
{
    TempDir dir;
    {
        IniFile ini(dir.file("s.ini"));
        EXPECT_EQ(dir.read("s.ini"), "");  // a missing file is created empty
        ini.writeString("SETUP", "LastPrinted", "17-00001");
        ini.writeInteger("LogForm", "Left", 10);
    }
    EXPECT_EQ(dir.read("s.ini"), "[SETUP]\r\nLastPrinted=17-00001\r\n[LogForm]\r\nLeft=10\r\n");
}

// An empty stored value reads as empty, 0 or false; the default comes back only when the key or
// the section is missing.
TEST(IniFile, ReadsOfEmptyAndMissing)
{
    TempDir dir;
    dir.write("s.ini", "[S]\r\nempty=\r\n");
    IniFile ini(dir.file("s.ini"));
    EXPECT_EQ(ini.readString("S", "empty", "def"), "");
    EXPECT_EQ(ini.readInteger("S", "empty", 7), 0);
    EXPECT_FALSE(ini.readBool("S", "empty", true));
    EXPECT_EQ(ini.readString("S", "missing", "def"), "def");
    EXPECT_EQ(ini.readInteger("T", "empty", 7), 7);
    EXPECT_TRUE(ini.readBool("T", "empty", true));
    EXPECT_EQ(ini.readString("S", "", "def"), "def");  // an empty key never matches
    // With one section holding one entry, both -1 and 1 are out of range and give null.
    EXPECT_EQ(ini.getSection(-1), nullptr);
    EXPECT_EQ(ini.getSection(1), nullptr);
    ASSERT_NE(ini.getSection(0), nullptr);
    EXPECT_EQ(ini.getSection(0)->getParam(1), nullptr);
    EXPECT_EQ(ini.getSection(0)->getParam(0)->name(), "empty");
}

// A stored text together with the integer and boolean readings expected of it.
struct IntCase {
    const char* value;
    int32_t integer;
    bool boolean;
};

class ConversionTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(ConversionTable, StoredTextReadsAs)
{
    const IntCase& c = GetParam();
    TempDir dir;
    dir.write("s.ini", std::string("[S]\r\nk=") + c.value + "\r\n");
    IniFile ini(dir.file("s.ini"));
    // 12345 and the negated boolean differ from every expected result, so falling back to the
    // default cannot pass.
    EXPECT_EQ(ini.readInteger("S", "k", 12345), c.integer);
    EXPECT_EQ(ini.readBool("S", "k", !c.boolean), c.boolean);
}

// Blanks, tabs, vertical tabs and form feeds are skipped, then an optional sign that must touch
// the digits, then digits up to the first other character; with no digits the result is 0.
// Overflow wraps modulo 2^32: 4294967296 gives 0, 4294967297 gives 1, 2147483648 gives INT32_MIN.
// A boolean is true exactly when that integer is non-zero, so true and no read false.
INSTANTIATE_TEST_SUITE_P(Cases, ConversionTable,
                         ::testing::Values(IntCase{"12abc", 12, true}, IntCase{"abc", 0, false},
                                           IntCase{"true", 0, false}, IntCase{"no", 0, false},
                                           IntCase{" -5", -5, true}, IntCase{" 42 ", 42, true},
                                           IntCase{"+7", 7, true}, IntCase{"1", 1, true},
                                           IntCase{"2", 2, true}, IntCase{"-1", -1, true},
                                           IntCase{"0", 0, false}, IntCase{"", 0, false},
                                           IntCase{"\t\v\f9", 9, true}, IntCase{"- 5", 0, false},
                                           IntCase{"4294967296", 0, false},
                                           IntCase{"4294967297", 1, true},
                                           IntCase{"2147483648", INT32_MIN, true},
                                           IntCase{"-2147483648", INT32_MIN, true},
                                           IntCase{"007", 7, true}));

// Integers are written in plain decimal down to INT32_MIN, booleans as 1 and 0, and an empty
// string as an empty value.
TEST(IniFile, WritesNumbersAsPlainDecimal)
{
    TempDir dir;
    IniFile ini(dir.file("s.ini"));
    ini.writeInteger("S", "a", -5);
    ini.writeInteger("S", "b", INT32_MIN);
    ini.writeInteger("S", "c", 0);
    ini.writeBool("S", "d", true);
    ini.writeBool("S", "e", false);
    ini.writeString("S", "f", "");
    EXPECT_EQ(ini.serialize(), "[S]\r\na=-5\r\nb=-2147483648\r\nc=0\r\nd=1\r\ne=0\r\nf=\r\n");
}

// Any write marks the object modified, even one storing the same value; unmodified, the LF file is
// left alone, and modified, it is rewritten with CR LF.
TEST(IniFile, EqualWriteStillRewritesTheFile)
{
    TempDir dir;
    dir.write("s.ini", "[S]\na=1\n");
    {
        IniFile ini(dir.file("s.ini"));
    }
    EXPECT_EQ(dir.read("s.ini"), "[S]\na=1\n");  // nothing written, nothing saved
    {
        IniFile ini(dir.file("s.ini"));
        ini.writeString("S", "a", "1");
        EXPECT_TRUE(ini.modified());
    }
    EXPECT_EQ(dir.read("s.ini"), "[S]\r\na=1\r\n");
}

// Writes through a section leave the file's modified flag unset. writeString on the existing k
// replaces 3 with 4, while addParam appends a second k that reads never reach.
TEST(IniFile, SectionWritesLeaveModifiedAlone)
{
    TempDir dir;
    IniFile ini(dir.file("s.ini"));
    IniSection* s = ini.addSection("S");
    s->writeInteger("k", 3);
    s->writeBool("b", true);
    s->writeString("k", "4");
    s->addParam(std::make_unique<IniEntry>("k", "5"));
    EXPECT_FALSE(ini.modified());
    EXPECT_EQ(s->readInteger("K", 0), 4);
    EXPECT_TRUE(s->readBool("b", false));
    EXPECT_EQ(ini.serialize(), "[S]\r\nk=4\r\nb=1\r\nk=5\r\n");
}

// Names compare case-blind and whole; an empty name matches nothing, not even another empty name.
TEST(IniEntry, AbsentNameNeverMatches)
{
    IniEntry p("", "v");
    EXPECT_FALSE(p.nameIs(""));
    p.setName("Left");
    EXPECT_TRUE(p.nameIs("LEFT"));
    EXPECT_FALSE(p.nameIs("Lef"));
    p.setValue("");
    EXPECT_EQ(p.value(), "");
}

// A folder at the path cannot be read, so failed is set, nothing loads and reads give defaults; a
// path whose folder is missing fails as well.
TEST(IniFile, UnreadableFileLeavesObjectEmpty)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("s.ini"));
    IniFile ini(dir.file("s.ini"));
    EXPECT_TRUE(ini.failed());
    EXPECT_EQ(ini.sectionCount(), 0);
    EXPECT_EQ(ini.readInteger("S", "k", 5), 5);

    IniFile nowhere(dir.file("missing/s.ini"));
    EXPECT_TRUE(nowhere.failed());
}

TEST(IniFile, FailedSaveKeepsTheOldFile)
{
    TempDir dir;
    dir.write("s.ini", "[S]\r\nold=1\r\n");
    {
        IniFile ini(dir.file("s.ini"));
        // The place of the new file is taken by a folder: the create fails.
        std::filesystem::create_directory(dir.file("s.ini.tmp"));
        ini.writeInteger("S", "new", 2);
        // A failed save keeps modified set and the old file whole; the later successful save
        // appends new after old.
        EXPECT_FALSE(ini.save());
        EXPECT_TRUE(ini.failed());
        EXPECT_TRUE(ini.modified());
        EXPECT_EQ(dir.read("s.ini"), "[S]\r\nold=1\r\n");
        std::filesystem::remove(dir.file("s.ini.tmp"));
        EXPECT_TRUE(ini.save());
        EXPECT_TRUE(ini.failed());  // never cleared
    }
    EXPECT_EQ(dir.read("s.ini"), "[S]\r\nold=1\r\nnew=2\r\n");
}

// The save reports false when the replacement is refused, the folder and its content survive, and
// the .tmp file is removed.
TEST(IniFile, FailedRenameKeepsTheOldFileAndCleansUp)
{
    TempDir dir;
    // A settings path that is a non-empty folder cannot be replaced by a file.
    std::filesystem::create_directory(dir.file("s.ini"));
    dir.write("s.ini/inside", "x");
    IniFile ini(dir.file("s.ini"));
    ini.writeInteger("S", "k", 1);
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(dir.read("s.ini/inside"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.ini.tmp")));
}

// Mode 0640 must survive the destructor's save, in which the .tmp file takes the old file's place.
TEST(IniFile, SaveKeepsTheFileMode)
{
    TempDir dir;
    dir.write("s.ini", "");
    ::chmod(dir.file("s.ini").c_str(), 0640);
    {
        IniFile ini(dir.file("s.ini"));
        ini.writeInteger("S", "k", 1);
    }
    struct stat st;
    ASSERT_EQ(::stat(dir.file("s.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Another writer holds the .tmp path open and shares it only for reading; this save fails without
// emptying or deleting that writer's file.
TEST(IniFile, SaveWhileAnotherSaverHoldsTheNewFile)
{
    TempDir dir;
    dir.write("s.ini", "[S]\r\nold=1\r\n");
    PosixFile other(dir.file("s.ini.tmp"), FileAccess::Write, FileShare::Read, FileCreate::CreateAlways);
    ASSERT_TRUE(other.write("theirs", 6));
    IniFile ini(dir.file("s.ini"));
    ini.writeInteger("S", "k", 1);
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(dir.read("s.ini.tmp"), "theirs");  // neither emptied nor removed
    EXPECT_EQ(dir.read("s.ini"), "[S]\r\nold=1\r\n");
}

// Ten MiB of random bytes with structural bytes sprinkled every 1 to 64 positions. The first load
// may drop bytes, but its saved text must load back unchanged.
TEST(IniFile, RandomBytesLoadAndSettle)
{
    TempDir dir;
    // A fixed seed gives the same bytes on every run.
    std::mt19937 rng(20240531);
    std::string bytes(10 * 1024 * 1024, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    // Sprinkle the bytes the loader cares about so that sections and keys arise.
    for (size_t i = 0; i < bytes.size(); i += 1 + rng() % 64)
        bytes[i] = "[]=\r\n "[rng() % 6];
    dir.write("s.ini", bytes);
    std::string first;
    {
        IniFile ini(dir.file("s.ini"));
        EXPECT_FALSE(ini.failed());
        EXPECT_GT(ini.sectionCount(), 100);
        first = ini.serialize();
        ini.setModified(true);
    }
    // What the engine writes, it reads back unchanged.
    IniFile again(dir.file("s.ini"));
    EXPECT_EQ(again.serialize(), first);
}

// The file on disk is always one whole version, whenever the saving process dies.
TEST(IniFile, KilledWhileSavingLeavesAWholeFile)
{
    TempDir dir;
    const std::string path = dir.file("s.ini");
    // Same keys, values of another length: a mix of the two cannot pass. Long
    // values make the writing a good part of each save.
    auto fill = [](IniFile& ini, bool a) {
        // Four sections of ten keys: version A stores 50000 a's then the key digit, and version B
        // 37500 b's then the digit.
        for (int s = 0; s < 4; ++s)
            for (int k = 0; k < 10; ++k)
                ini.writeString("Section" + std::to_string(s), "Key" + std::to_string(k),
                                std::string(a ? 50000 : 37500, a ? 'a' : 'b') + std::to_string(k));
    };
    std::string versionA, versionB;
    {
        IniFile ini(path);
        fill(ini, true);
        versionA = ini.serialize();
        ASSERT_TRUE(ini.save());
        fill(ini, false);
        versionB = ini.serialize();
        // Version A is on disk, and clearing modified keeps the destructor from saving B over it.
        ini.setModified(false);
    }
    ASSERT_NE(versionA.size(), versionB.size());

    std::mt19937 rng(7);
    for (int round = 0; round < 10; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves B, A, B and so on forever and reports once, after its first save
        // completes; only SIGKILL ends it.
        if (child == 0) {
            ::close(ready[0]);
            bool told = false;
            IniFile ini(path);
            for (int n = 0;; ++n) {
                fill(ini, n % 2 == 1);
                ini.save();
                if (!told) {
                    char c = 's';
                    (void)!::write(ready[1], &c, 1);
                    told = true;
                }
            }
        }
        ::close(ready[1]);
        char c;
        // Waiting for that report means the child is already inside its loop when the reading
        // starts.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // Until a random moment of the saving loop, whoever reads sees a whole file too.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 150);
        int torn = 0;
        while (std::chrono::steady_clock::now() < until) {
            const std::string seen = dir.read("s.ini");
            torn += seen != versionA && seen != versionB;
        }
        EXPECT_EQ(torn, 0) << "round " << round;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Killed at a random point, during a save or between saves, the child must leave exactly
        // one version on disk.
        const std::string now = dir.read("s.ini");
        EXPECT_TRUE(now == versionA || now == versionB) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
