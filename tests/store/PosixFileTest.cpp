/*
 * Tests a file wrapper over POSIX descriptors and an append-only log file built on it, checking
 * return values, the Failed flag and lastError codes as well as the bytes on disk. A table fixes
 * how readLine cuts text into lines and pieces. Single tests cover refused calls on closed files,
 * creation modes, seek and truncate, and close-on-exec. A second table pairs two openers of one
 * file, in one process and across a fork, to show which access and share pairs exclude each other
 * and that a refused opener leaves the file as it was.
 */
#include "core/store/AppendFile.h"
#include "core/store/PosixFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the file to its end with readLine, which gets a size of size bytes, and collects each
// piece as a string; the loop stops when readLine returns false, so an empty file gives no pieces.
std::vector<std::string> ReadAllLines(const std::string& path, uint32_t size)
{
    PosixFile f(path, FileAccess::Read, FileShare::Read, FileCreate::OpenExisting);
    std::vector<std::string> lines;
    // Filled with 'X' so that the only zero byte in the buffer is the one readLine writes.
    std::vector<char> buf(size + 1, 'X');
    while (f.readLine(buf.data(), size)) {
        // The terminating zero byte lies inside the buffer and ends the text.
        lines.emplace_back(buf.data());
        // Caps the count so that a readLine that never reports the end fails the comparison
        // instead of hanging the test.
        if (lines.size() > 1000)
            break;
    }
    return lines;
}

// One row of the line table: the file's bytes, the size handed to readLine, and the pieces
// expected in order; name becomes the test's name.
struct ReadLineCase {
    const char* name;
    std::string content;
    uint32_t size;
    std::vector<std::string> lines;
};

class ReadLineTable : public ::testing::TestWithParam<ReadLineCase> {};

TEST_P(ReadLineTable, SplitsAsTheRuleSays)
{
    const ReadLineCase& c = GetParam();
    TempDir dir;
    dir.write("f", c.content);
    EXPECT_EQ(ReadAllLines(dir.file("f"), c.size), c.lines);
}

// A piece ends after a CR or LF plus at most one more CR or LF, so "a\n\n\nb" gives "a\n\n", "\n",
// "b" and five CRs give two pairs and a lone CR. A size of 8 leaves 7 bytes for text, so 20 x's
// come back as 7, 7 and 6 plus LF, and a line end that no longer fits, as the LF after "abcdef\r",
// starts the next piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTable,
    ::testing::Values(
        ReadLineCase{"CrLf", "a\r\nb\r\n", 256, {"a\r\n", "b\r\n"}},
        ReadLineCase{"ThirdLfStartsBlankLine", "a\n\n\nb", 256, {"a\n\n", "\n", "b"}},
        ReadLineCase{"LongLineInPieces", std::string(20, 'x') + "\n", 8,
                     {std::string(7, 'x'), std::string(7, 'x'), std::string(6, 'x') + "\n"}},
        ReadLineCase{"LoneCr", "a\rb\rc", 256, {"a\r", "b\r", "c"}},
        ReadLineCase{"LfCrIsOneEnd", "a\n\rb", 256, {"a\n\r", "b"}},
        ReadLineCase{"RunOfFiveCr", "\r\r\r\r\r", 256, {"\r\r", "\r\r", "\r"}},
        ReadLineCase{"EmptyFile", "", 256, {}},
        ReadLineCase{"NoLineEnd", "abc", 256, {"abc"}},
        ReadLineCase{"BufferOfTwo", "ab\r\n", 2, {"a", "b", "\r", "\n"}},
        ReadLineCase{"LineExactlyFillsBuffer", "abcdefg\nh", 8, {"abcdefg", "\n", "h"}},
        ReadLineCase{"EndsSplitAcrossPieces", "abcdef\r\nxy", 8, {"abcdef\r", "\n", "xy"}}),
    [](const auto& info) { return std::string(info.param.name); });

// At end of file readLine returns false, sets Failed, writes an empty string and leaves lastError
// at 0, which tells end of file apart from a read error.
TEST(PosixFileReadLine, EndOfFileIsFailedWithoutErrorCode)
{
    TempDir dir;
    dir.write("f", "x\n");
    PosixFile f(dir.file("f"), FileAccess::Read, FileShare::Read, FileCreate::OpenExisting);
    char buf[16];
    ASSERT_TRUE(f.readLine(buf, sizeof buf));
    EXPECT_FALSE(f.failed());
    EXPECT_FALSE(f.readLine(buf, sizeof buf));
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.lastError(), 0u);
    EXPECT_EQ(buf[0], 0);
}

// A closed file refuses without setting Failed; a zero size, a null buffer or a size of 1 refuse
// too, the size 1 call still writes the zero byte, and none of them moves the read position.
TEST(PosixFileReadLine, RefusesWhatItCannotDo)
{
    TempDir dir;
    dir.write("f", "abc\n");
    PosixFile closed;
    char buf[16];
    EXPECT_FALSE(closed.readLine(buf, sizeof buf));
    EXPECT_FALSE(closed.failed());  // no file: Failed untouched

    PosixFile f(dir.file("f"), FileAccess::Read, FileShare::Read, FileCreate::OpenExisting);
    EXPECT_FALSE(f.readLine(buf, 0));
    EXPECT_FALSE(f.readLine(nullptr, 16));
    EXPECT_FALSE(f.readLine(buf, 1));  // room for the zero byte only
    EXPECT_EQ(buf[0], 0);
    ASSERT_TRUE(f.readLine(buf, sizeof buf));  // nothing was consumed meanwhile
    EXPECT_STREQ(buf, "abc\n");
}

TEST(PosixFileReadLine, ReadErrorCarriesTheSystemCode)
{
    TempDir dir;
    // Opening a directory for reading succeeds, so the failure shows only at the first read, whose
    // EISDIR ends up in lastError.
    PosixFile f(dir.path(), FileAccess::Read, FileShare::Read, FileCreate::OpenExisting);
    ASSERT_TRUE(f.isOpen());
    char buf[16];
    EXPECT_FALSE(f.readLine(buf, sizeof buf));
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.lastError(), static_cast<uint32_t>(EISDIR));
}

// open on an already open object returns false without setting Failed and never creates the second
// path, so writes still go to the first file.
TEST(PosixFile, OpenTwiceKeepsTheFirstFile)
{
    TempDir dir;
    PosixFile f(dir.file("a"), FileAccess::Write, FileShare::None, FileCreate::CreateAlways);
    ASSERT_TRUE(f.isOpen());
    EXPECT_FALSE(f.open(dir.file("b"), FileAccess::Write, FileShare::None, FileCreate::CreateAlways));
    EXPECT_FALSE(f.failed());
    EXPECT_TRUE(f.write("one", 3));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(dir.read("a"), "one");
    struct stat st;
    EXPECT_NE(::stat(dir.file("b").c_str(), &st), 0);  // never created
}

// close on a closed file returns false but leaves Failed clear; a refused write sets it, and a
// later close does not clear it.
TEST(PosixFile, CloseOnClosedLeavesFailedAlone)
{
    PosixFile f;
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.failed());
    EXPECT_FALSE(f.write("x", 1));  // Failed set by a refused write
    EXPECT_TRUE(f.failed());
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.failed());
}

// A null data pointer fails the write before anything reaches the file, so the position and
// contents stay at the two bytes written.
TEST(PosixFile, NullWriteFailsAndWritesNothing)
{
    TempDir dir;
    PosixFile f(dir.file("a"), FileAccess::Write, FileShare::None, FileCreate::CreateAlways);
    ASSERT_TRUE(f.write("ab", 2));
    EXPECT_EQ(f.bytesWritten(), 2u);
    EXPECT_FALSE(f.write(nullptr, 5));
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.position(), 2u);
    f.close();
    EXPECT_EQ(dir.read("a"), "ab");
}

// After truncating at 5 the file is "hello", so seeking 2 back from End lands at 3 and one forward
// from Current at 4; a seek before the start fails with EINVAL. On a closed object position reads
// 0 and truncate refuses without setting Failed, while seek does set it.
TEST(PosixFile, SeekPositionTruncate)
{
    TempDir dir;
    PosixFile f(dir.file("a"), FileAccess::Write, FileShare::None, FileCreate::CreateAlways);
    ASSERT_TRUE(f.write("hello world", 11));
    EXPECT_EQ(f.position(), 11u);
    ASSERT_TRUE(f.seek(5, FileOrigin::Begin));
    EXPECT_TRUE(f.truncate());
    EXPECT_TRUE(f.seek(-2, FileOrigin::End));
    EXPECT_EQ(f.position(), 3u);
    EXPECT_TRUE(f.seek(1, FileOrigin::Current));
    EXPECT_EQ(f.position(), 4u);
    EXPECT_FALSE(f.seek(-10, FileOrigin::Begin));
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.lastError(), static_cast<uint32_t>(EINVAL));
    EXPECT_TRUE(f.sync());
    f.close();
    EXPECT_EQ(dir.read("a"), "hello");

    PosixFile closed;
    EXPECT_EQ(closed.position(), 0u);
    EXPECT_FALSE(closed.failed());
    EXPECT_FALSE(closed.truncate());
    EXPECT_FALSE(closed.failed());
    EXPECT_FALSE(closed.seek(0, FileOrigin::End));
    EXPECT_TRUE(closed.failed());
    EXPECT_FALSE(closed.sync());
}

// OpenExisting on a missing path fails with ENOENT, and a later successful open reads lastError 0,
// so success resets the code. OpenAlways creates an empty file or keeps an existing one's bytes,
// while CreateAlways empties it.
TEST(PosixFile, CreationRules)
{
    TempDir dir;
    dir.write("old", "contents");
    PosixFile f;
    EXPECT_FALSE(f.open(dir.file("missing"), FileAccess::Read, FileShare::Read, FileCreate::OpenExisting));
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.lastError(), static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(f.isOpen());

    ASSERT_TRUE(f.open(dir.file("new"), FileAccess::Read, FileShare::Read, FileCreate::OpenAlways));
    EXPECT_EQ(f.lastError(), 0u);
    f.close();
    struct stat st;
    ASSERT_EQ(::stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    ASSERT_TRUE(f.open(dir.file("old"), FileAccess::Write, FileShare::Read, FileCreate::OpenAlways));
    f.close();
    EXPECT_EQ(dir.read("old"), "contents");
    ASSERT_TRUE(f.open(dir.file("old"), FileAccess::Write, FileShare::Read, FileCreate::CreateAlways));
    f.close();
    EXPECT_EQ(dir.read("old"), "");
}

TEST(PosixFile, DescriptorIsNotInheritedByPrograms)
{
    PosixFile f;
    TempDir dir;
    ASSERT_TRUE(f.open(dir.file("a"), FileAccess::Write, FileShare::None, FileCreate::OpenAlways));
    // With FD_CLOEXEC set, the descriptor is closed in any program started through exec, so such a
    // program does not keep the file open.
    EXPECT_TRUE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(AppendFile, CreatesMissingFile)
{
    TempDir dir;
    {
        AppendFile f(dir.file("log"));
        ASSERT_TRUE(f.isOpen());
        EXPECT_TRUE(f.write("line\r\n", 6));
    }
    EXPECT_EQ(dir.read("log"), "line\r\n");
}

TEST(AppendFile, FirstWriteLandsAfterTheLastByte)
{
    TempDir dir;
    dir.write("log", "first\r\n");
    {
        AppendFile f(dir.file("log"));
        // Right after opening, the position is the old length, 7 bytes for "first\r\n", so the
        // first write lands after the existing text.
        EXPECT_EQ(f.position(), 7u);
        EXPECT_TRUE(f.write("second\r\n", 8));
    }
    EXPECT_EQ(dir.read("log"), "first\r\nsecond\r\n");
}

// Opening in a missing folder leaves the object closed with Failed set, and each later write
// returns false.
TEST(AppendFile, FailedOpenMakesWritesFail)
{
    TempDir dir;
    AppendFile f(dir.file("no/such/folder/log"));
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.failed());
    EXPECT_FALSE(f.write("x", 1));
}

// An access mode with a share mode, the pair that decides whether two openers of the same file may
// coexist.
struct Opener {
    FileAccess access;
    FileShare share;
};

struct LockCase {
    const char* name;
    Opener first;
    Opener second;
    bool secondOpens;
};

class LockTable : public ::testing::TestWithParam<LockCase> {};

// The four openers of the lock table; of these, only kReadShared both reads and lets readers in.
constexpr Opener kReadShared{FileAccess::Read, FileShare::Read};
constexpr Opener kReadAlone{FileAccess::Read, FileShare::None};
constexpr Opener kWriteAlone{FileAccess::Write, FileShare::None};
constexpr Opener kWriteShared{FileAccess::Write, FileShare::Read};

TEST_P(LockTable, SecondOpenerInThisProcess)
{
    const LockCase& c = GetParam();
    TempDir dir;
    dir.write("f", "keep");
    const std::string path = dir.file("f");
    // OpenAlways keeps the "keep" text, which refused openers are later checked against.
    PosixFile first(path, c.first.access, c.first.share, FileCreate::OpenAlways);
    ASSERT_TRUE(first.isOpen());
    // CreateAlways: a refused opener must not have emptied the file either.
    PosixFile second(path, c.second.access, c.second.share,
                 c.second.access == FileAccess::Write ? FileCreate::CreateAlways : FileCreate::OpenAlways);
    EXPECT_EQ(second.isOpen(), c.secondOpens);
    // A refused opener reports EWOULDBLOCK and leaves the text intact; once the first closes, the
    // same second opener succeeds, so the refusal came from the first holder and holds even
    // between two objects of one process.
    if (!c.secondOpens) {
        EXPECT_EQ(second.lastError(), static_cast<uint32_t>(EWOULDBLOCK));
        EXPECT_EQ(dir.read("f"), "keep");
        first.close();
        EXPECT_TRUE(second.open(path, c.second.access, c.second.share, FileCreate::OpenAlways));
    }
}

TEST_P(LockTable, SecondOpenerInAnotherProcess)
{
    const LockCase& c = GetParam();
    TempDir dir;
    dir.write("f", "keep");
    const std::string path = dir.file("f");
    PosixFile first(path, c.first.access, c.first.share, FileCreate::OpenAlways);
    ASSERT_TRUE(first.isOpen());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 1 refused, 2 opened, 3 opened and wrote, and ends
    // with _exit so that the copied test state runs no exit handling of its own.
    if (child == 0) {
        PosixFile second(path, c.second.access, c.second.share, FileCreate::OpenAlways);
        bool wrote = false;
        // A child that opened for writing also writes, so a wrongly admitted writer would change
        // the text the parent checks.
        if (second.isOpen() && c.second.access == FileAccess::Write)
            wrote = second.write("child", 5);
        ::_exit(second.isOpen() ? (wrote ? 3 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    // Only refused against opened is checked; codes 2 and 3 both count as opened.
    EXPECT_EQ(code != 1, c.secondOpens);
    if (!c.secondOpens) {
        EXPECT_EQ(dir.read("f"), "keep");
    }
}

// Among these rows only two readers that share with readers coexist; each row with a write opener
// or with kReadAlone is refused, whichever side opens first.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockTable,
    ::testing::Values(LockCase{"WriterKeepsWriterOut", kWriteAlone, kWriteAlone, false},
                      LockCase{"WriterKeepsReaderOut", kWriteAlone, kReadShared, false},
                      LockCase{"SharingWriterKeepsWriterOut", kWriteShared, kWriteShared, false},
                      LockCase{"ReaderKeepsWriterOut", kReadShared, kWriteAlone, false},
                      LockCase{"ReaderKeepsLoneReaderOut", kReadShared, kReadAlone, false},
                      LockCase{"LoneReaderKeepsReaderOut", kReadAlone, kReadShared, false},
                      LockCase{"ReadersShare", kReadShared, kReadShared, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The child opens the log, writes its line, reports on the pipe and holds the file until killed;
// waiting for that byte makes the parent's first open fall while the child holds the file.
TEST(AppendFile, ChildWaitsOutTheParentsLine)
{
    TempDir dir;
    const std::string path = dir.file("log");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        AppendFile f(path);
        f.write("child\r\n", 7);
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        ::pause();  // holds the file until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        // The refused log is not open and its write returns false, so no parent text lands in the
        // file while the child holds it.
        AppendFile refused(path);
        EXPECT_FALSE(refused.isOpen());
        EXPECT_FALSE(refused.write("parent\r\n", 8));
    }
    ::kill(child, SIGKILL);
    // Waiting for the killed child makes sure it is gone before the parent opens the log again.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    {
        AppendFile f(path);  // the lock died with the child
        EXPECT_TRUE(f.write("parent\r\n", 8));
    }
    // The child's line comes first and the parent's is appended after it.
    EXPECT_EQ(dir.read("log"), "child\r\nparent\r\n");
}

}  // namespace
