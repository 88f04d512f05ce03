/*
 * Tests the journal: how an entry's date, time and fields become text, how a locale's date and
 * time formats yield separators, and how the writer appends lines to the log file. The writer
 * tests check that each successful write is on disk before it returns and goes down in one system
 * write. While the file is locked or its folder is missing, entries wait. With a lockable file
 * they also wait in a ".pending" file next to the log, which a later writer picks up. A write cut
 * short leaves the log as it was. The file-scope write() wrapper counts the system writes that
 * reach one watched file, found by device and inode.
 */
#include "core/journal/Journal.h"
#include "core/journal/JournalGrid.h"
#include "core/stand/SerialNumber.h"
#include "support/TempDir.h"
#include "LockHolder.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Counts the system writes that reach one watched file, to see how a line
// is put down. Everything else passes straight through.
namespace {
// Device and inode of the watched file; an inode of zero turns counting off, and that is the state
// between tests.
dev_t g_watchDev = 0;
ino_t g_watchIno = 0;
// Incremented by the wrapper for each write to the watched file; a test resets it before it
// measures.
int g_watchedWrites = 0;
}  // namespace

// Wraps write for the whole test program and forwards every call to the next definition that
// RTLD_NEXT finds, so the writer under test behaves as usual while its writes are counted.
extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    // Looked up once, on the first call, and kept in the function-local static.
    static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    // With no file watched, a call costs no fstat.
    if (g_watchIno != 0) {
        struct stat st {};
        // Device plus inode matches any descriptor open on the file, whatever path opened it.
        if (fstat(fd, &st) == 0 && st.st_ino == g_watchIno && st.st_dev == g_watchDev)
            ++g_watchedWrites;
    }
    // The real result, including a short count or an error, goes back unchanged, so the writer
    // sees exactly what the system did.
    return real(fd, buf, count);
}

namespace {

// Separators used by every entry built here: "." in the date and ":" in the time, as the first
// case of DateAndTimeFollowTheRegionalSeparators shows.
const DateTimeSeparators kRussian{QStringLiteral("."), QStringLiteral(":")};

// Builds an entry at one fixed moment with current 152 and stand 3. Two calls with the same
// arguments give the same line, so tests rebuild an expected file from fresh Entry(...) calls.
JournalEntry Entry(const QString& serial, const QString& action = QStringLiteral("Тестирование"),
                   const QString& result = QStringLiteral("OK"))
{
    return makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, 9)), kRussian, serial, action,
                            152, result, 3);
}

// The exact bytes the writer is expected to append for one entry.
std::string Line(const JournalEntry& e)
{
    return journalLineBytes(e);
}

// Counts "\r\n" pairs. The bound i + 1 < size keeps s[i + 1] in range and gives 0 for an empty or
// one-byte string; "a;\r\nb;\r\n" gives 2.
int CountCrLf(const std::string& s)
{
    int n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\r' && s[i + 1] == '\n')
            ++n;
    return n;
}

// True only for a non-empty text whose every character is punctuation or a symbol. An empty
// separator therefore fails the check.
bool IsPunctuation(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isPunct() && !c.isSymbol())
            return false;
    return true;
}

}  // namespace

// ---- texts of an entry ------------------------------------------------------

TEST(JournalTexts, DateAndTimeFollowTheRegionalSeparators)
{
    struct Case {
        DateTimeSeparators seps;
        QDateTime when;
        const char* date;
        const char* time;
    };
    // Besides the Russian separators, these cover other separators, midnight, and a three-digit
    // year that is expected padded to four digits with a leading zero.
    const Case cases[] = {
        {kRussian, QDateTime(QDate(2017, 3, 5), QTime(14, 7, 9)), "05.03.2017", "14:07:09"},
        {{"/", ":"}, QDateTime(QDate(2017, 3, 5), QTime(14, 7, 9)), "05/03/2017", "14:07:09"},
        {{"-", "."}, QDateTime(QDate(1999, 12, 31), QTime(0, 0, 0)), "31-12-1999", "00.00.00"},
        {kRussian, QDateTime(QDate(2024, 1, 9), QTime(23, 59, 59)), "09.01.2024", "23:59:59"},
        {kRussian, QDateTime(QDate(987, 6, 7), QTime(8, 5, 3)), "07.06.0987", "08:05:03"},
    };
    // Each text takes only its own separator: the date text never uses the time separator, and the
    // time text never uses the date separator.
    for (const Case& c : cases) {
        EXPECT_EQ(journalDateText(c.when.date(), c.seps), QString::fromUtf8(c.date));
        EXPECT_EQ(journalTimeText(c.when.time(), c.seps), QString::fromUtf8(c.time));
    }
}

TEST(JournalTexts, SeparatorOfALocaleFormat)
{
    struct Case {
        const char* format;
        const char* sep;  // "#" is the fallback given
    };
    // Taken together, the cases expect the fallback whenever no punctuation stands between two
    // fields written in digits. That happens when a field is a name, when the fields are apart
    // only by white space or letters, or when there is a single numeric field or none at all.
    const Case cases[] = {
        {"dd.MM.yyyy", "."},
        {"M/d/yy", "/"},
        {"yyyy-MM-dd", "-"},
        {"dd.MM.yy", "."},
        {"HH:mm:ss", ":"},
        {"h:mm AP", ":"},
        {"H.mm", "."},
        {"AP h:mm", ":"},         // a marker first: the separator of the numbers
        {"d. M. yyyy", "."},      // white space around the punctuation dropped
        {"yyyy. MM. dd.", "."},
        {"yyyy", "#"},
        {"", "#"},
        {"d MMM yyyy", "#"},      // the C locale: month by name, space between
        {"dd MM yyyy", "#"},      // white space alone
        {"MMM d, yyyy", "#"},     // no month in digits, whatever stands between the others
        {"dd-MMM-yy", "#"},
        {"dddd, d.M.yyyy", "."},  // a day name first: the separator of the numbers
        {"d 'de' MMMM", "#"},
        {"dd'x'MM'x'yy", "#"},    // a quoted letter is a letter
        {"dd'/'MM'/'yy", "/"},    // quoted punctuation is punctuation
        {"yyyy年M月d日", "#"},     // 年 and 月 are letters
        {"HH 'h' mm", "#"},
        {"HHmmss", "#"},
    };
    for (const Case& c : cases) {
        // Streaming the format names the failing case in the test output.
        EXPECT_EQ(separatorOfFormat(QString::fromUtf8(c.format), QStringLiteral("#")), QString::fromUtf8(c.sep))
            << c.format;
    }
    // Real locale formats: Russian gives the journal's 05.03.2017 and 14:07:09;
    // the C (POSIX) locale of a bare machine shows no numeric date and falls
    // back to the Russian separators.
    const struct {
        QLocale locale;
        const char* date;
        const char* time;
        const char* sample;  // 11 December 2026, 09:05:03
    } locales[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), ".", ":", "11.12.2026 09:05:03"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "/", ":", "11/12/2026 09:05:03"},
        {QLocale(QLocale::German, QLocale::Germany), ".", ":", "11.12.2026 09:05:03"},
        {QLocale(QLocale::Swedish, QLocale::Sweden), "-", ":", "11-12-2026 09:05:03"},  // yyyy-MM-dd
        {QLocale::c(), ".", ":", "11.12.2026 09:05:03"},
        {QLocale(QStringLiteral("POSIX")), ".", ":", "11.12.2026 09:05:03"},
    };
    for (const auto& l : locales) {
        const DateTimeSeparators seps = separatorsOfLocale(l.locale);
        EXPECT_EQ(seps.date, QString::fromUtf8(l.date)) << l.locale.name().toStdString();
        EXPECT_EQ(seps.time, QString::fromUtf8(l.time)) << l.locale.name().toStdString();
        EXPECT_EQ(journalDateText(QDate(2026, 12, 11), seps) + u' ' + journalTimeText(QTime(9, 5, 3), seps),
                  QString::fromUtf8(l.sample))
            << l.locale.name().toStdString();
    }
    // These separators depend on the machine that runs the test, so only their kind is checked,
    // not their value.
    const DateTimeSeparators system = systemDateTimeSeparators();
    EXPECT_TRUE(IsPunctuation(system.date)) << system.date.toStdString();
    EXPECT_TRUE(IsPunctuation(system.time)) << system.time.toStdString();
}

TEST(JournalTexts, EntryFieldsAndLineBytes)
{
    struct Case {
        uint8_t year;
        uint16_t number;
        const char* action;
        unsigned current;
        const char* result;
        unsigned stand;
        std::string line;  // Windows-1251 bytes, written out by hand
    };
    // Every line starts with the fixed moment's date and time, each followed by ";".
    const std::string date = "05.03.2017;14:07:09;";
    // These cases cover a one-digit year padded to two digits and a number padded to five. 65535,
    // the largest uint16_t, fills all five digits. An empty action and result leave nothing
    // between their semicolons. Every line ends with ";" and then CRLF.
    const Case cases[] = {
        {17, 23, "Тестирование", 152, "OK", 3,
         date + "17-00023;\xD2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5;152;OK;3;\r\n"},
        {5, 7, "Программирование", 0, "Ошибка 2", 254,
         date +
             "05-00007;\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5;0;"
             "\xCE\xF8\xE8\xE1\xEA\xE0 2;254;\r\n"},
        {99, 65535, "Повтор програм.", 65535, "OK", 0,
         date + "99-65535;\xCF\xEE\xE2\xF2\xEE\xF0 \xEF\xF0\xEE\xE3\xF0\xE0\xEC.;65535;OK;0;\r\n"},
        {1, 1, "", 1, "", 1, date + "01-00001;;1;;1;\r\n"},
    };
    for (const Case& c : cases) {
        const JournalEntry e = makeJournalEntry(QDateTime(QDate(2017, 3, 5), QTime(14, 7, 9)),
                                                kRussian, formatSerialNumber(c.year, c.number),
                                                QString::fromUtf8(c.action), c.current,
                                                QString::fromUtf8(c.result), c.stand);
        // The serial is kept as given, and current and stand as plain decimal text.
        EXPECT_EQ(e.serial, formatSerialNumber(c.year, c.number));
        EXPECT_EQ(e.current, QString::number(c.current));
        EXPECT_EQ(e.stand, QString::number(c.stand));
        EXPECT_EQ(journalLineBytes(e), c.line) << c.action;
    }
}

TEST(JournalTexts, PendingWarningCountsAndFitsTheStatusBar)
{
    // With nothing waiting the text is empty, so the status bar shows no warning.
    EXPECT_TRUE(journalPendingText(0).isEmpty());
    // These cases expect the Russian plural rules. 1 takes the singular noun and verb. 3 and 22
    // take the few-form noun. 11 and 105 take the many-form noun, 11 being the teen exception.
    // Every count but 1 takes the plural verb.
    EXPECT_EQ(journalPendingText(1), QStringLiteral("Журнал занят: 1 запись ждёт"));
    EXPECT_EQ(journalPendingText(3), QStringLiteral("Журнал занят: 3 записи ждут"));
    EXPECT_EQ(journalPendingText(11), QStringLiteral("Журнал занят: 11 записей ждут"));
    EXPECT_EQ(journalPendingText(22), QStringLiteral("Журнал занят: 22 записи ждут"));
    EXPECT_EQ(journalPendingText(105), QStringLiteral("Журнал занят: 105 записей ждут"));
    // A seven-digit count must still fit in 60 characters.
    EXPECT_LE(journalPendingText(1234567).size(), 60);
}

// ---- the writer --------------------------------------------------------------

TEST(JournalWriter, CreatesAMissingFileAndAppendsToAnExistingOne)
{
    TempDir dir;
    {
        // The scope closes this writer before the file is replaced, so the second writer opens an
        // existing file.
        JournalWriter writer(dir.file("StendZorva.log"));
        EXPECT_TRUE(writer.write(Entry("17-00001")));
        EXPECT_EQ(dir.read("StendZorva.log"), Line(Entry("17-00001")));
    }
    const std::string earlier = "old line;\r\n";
    // An unrelated line shows that the writer appends after whatever is there without checking it.
    dir.write("StendZorva.log", earlier);
    JournalWriter writer(dir.file("StendZorva.log"));
    std::string expected = earlier;
    for (int i = 0; i < 5; ++i) {
        const JournalEntry e = Entry(formatSerialNumber(17, i));
        EXPECT_TRUE(writer.write(e));
        expected += Line(e);
        EXPECT_EQ(dir.read("StendZorva.log"), expected);  // on disk before Write returns
    }
    // The earlier line plus five entries gives 6 line ends.
    EXPECT_EQ(CountCrLf(dir.read("StendZorva.log")), 6);
    EXPECT_EQ(writer.pendingCount(), 0);
    // No ".pending" file is created while every write succeeds.
    EXPECT_FALSE(std::filesystem::exists(dir.file("StendZorva.log.pending")));
}

TEST(JournalWriter, EachLineIsOneSystemWrite)
{
    TempDir dir;
    // The file must exist so that its inode is known before the first counted write.
    dir.write("StendZorva.log", "");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("StendZorva.log").c_str(), &st), 0);
    // The writer is built before watching starts, so anything its constructor writes is not
    // counted.
    JournalWriter writer(dir.file("StendZorva.log"));
    g_watchDev = st.st_dev;
    g_watchIno = st.st_ino;
    g_watchedWrites = 0;
    // A longer entry, with Cyrillic action and result, must still take exactly one write.
    writer.write(Entry("17-00001", QStringLiteral("Программирование"), QStringLiteral("Ошибка 5")));
    const int first = g_watchedWrites;
    writer.write(Entry("17-00002"));
    const int second = g_watchedWrites - first;
    // Watching stops before the checks, so later writes in the process are forwarded without an
    // fstat.
    g_watchIno = 0;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(CountCrLf(dir.read("StendZorva.log")), 2);
}

TEST(JournalWriter, LockedFileKeepsEntriesWaitingUntilItIsFree)
{
    TempDir dir;
    const std::string log = dir.file("StendZorva.log");
    JournalWriter writer(log);
    const JournalEntry a = Entry("17-00001"), b = Entry("17-00002"), c = Entry("17-00003");

    LockHolder other(log);
    ASSERT_TRUE(other.Locked());
    // While the other holder keeps its lock, each write reports false and adds the entry to the
    // waiting ones.
    EXPECT_FALSE(writer.write(a));
    EXPECT_FALSE(writer.write(b));
    EXPECT_EQ(writer.pendingCount(), 2);
    EXPECT_EQ(journalPendingText(writer.pendingCount()), QStringLiteral("Журнал занят: 2 записи ждут"));
    EXPECT_EQ(dir.read("StendZorva.log"), "");
    // Kept on disk while they wait, so a crash does not take them.
    EXPECT_EQ(dir.read("StendZorva.log.pending"), Line(a) + Line(b));
    // Flushing also fails while the lock is held, and the entries keep waiting.
    EXPECT_FALSE(writer.flush());

    other.Release();
    // The first write after the release puts down the waiting entries first, in their order, then
    // the new one: a, b, c.
    EXPECT_TRUE(writer.write(c));
    EXPECT_EQ(writer.pendingCount(), 0);
    EXPECT_TRUE(journalPendingText(writer.pendingCount()).isEmpty());
    EXPECT_EQ(dir.read("StendZorva.log"), Line(a) + Line(b) + Line(c));
    // The ".pending" file goes once nothing waits.
    EXPECT_FALSE(std::filesystem::exists(dir.file("StendZorva.log.pending")));
}

TEST(JournalWriter, FlushWritesWaitingEntriesOnceTheLockIsGone)
{
    TempDir dir;
    const std::string log = dir.file("StendZorva.log");
    dir.write("StendZorva.log", "earlier;\r\n");
    JournalWriter writer(log);
    {
        LockHolder other(log);
        ASSERT_TRUE(other.Locked());
        writer.write(Entry("17-00001"));
    }
    EXPECT_EQ(writer.pendingCount(), 1);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(writer.pendingCount(), 0);
    // Flushed lines follow the file's existing contents.
    EXPECT_EQ(dir.read("StendZorva.log"), "earlier;\r\n" + Line(Entry("17-00001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("StendZorva.log.pending")));
}

TEST(JournalWriter, WaitingEntriesSurviveCloseAndRestart)
{
    TempDir dir;
    const std::string log = dir.file("StendZorva.log");
    const JournalEntry a = Entry("17-00001"), b = Entry("17-00002"), c = Entry("17-00003");
    const JournalEntry d = Entry("17-00004");

    LockHolder other(log);
    ASSERT_TRUE(other.Locked());
    {
        JournalWriter first(log);
        first.write(a);
        first.write(b);
        EXPECT_FALSE(first.flush());  // the main window's close, journal still held
    }
    {
        // A start while the journal is still held: the waiting lines are known.
        JournalWriter second(log);
        // A new writer reads the ".pending" file when it is built, so it knows of the two entries
        // that the first writer left.
        EXPECT_EQ(second.pendingCount(), 2);
        EXPECT_FALSE(second.write(c));
        EXPECT_EQ(second.pendingCount(), 3);
    }
    EXPECT_EQ(dir.read("StendZorva.log"), "");
    other.Release();

    // When the lock is free, building the writer already writes everything that waited; no write
    // call is needed.
    JournalWriter third(log);  // writes what waits as soon as it can
    EXPECT_EQ(third.pendingCount(), 0);
    EXPECT_EQ(dir.read("StendZorva.log"), Line(a) + Line(b) + Line(c));
    EXPECT_TRUE(third.write(d));
    EXPECT_EQ(dir.read("StendZorva.log"), Line(a) + Line(b) + Line(c) + Line(d));
    EXPECT_FALSE(std::filesystem::exists(dir.file("StendZorva.log.pending")));
}

TEST(JournalWriter, MissingFolderKeepsEntriesInMemoryUntilItComesBack)
{
    TempDir dir;
    const std::string folder = dir.file("data");
    const std::string log = folder + "/StendZorva.log";
    JournalWriter writer(log);
    const JournalEntry a = Entry("17-00001"), b = Entry("17-00002");
    // With no folder the write fails and the entry waits in memory.
    EXPECT_FALSE(writer.write(a));
    EXPECT_EQ(writer.pendingCount(), 1);
    std::filesystem::create_directory(folder);
    // Once the folder exists, the waiting entry is written before b.
    EXPECT_TRUE(writer.write(b));
    EXPECT_EQ(dir.read("data/StendZorva.log"), Line(a) + Line(b));
}

TEST(JournalWriter, AWriteCutShortLeavesNoHalfLine)
{
    TempDir dir;
    const std::string log = dir.file("StendZorva.log");
    const std::string earlier = "earlier;\r\n";
    dir.write("StendZorva.log", earlier);
    JournalWriter writer(log);

    // A file size limit a few bytes past the end makes the system write only
    // part of the line, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tight = saved;
    // The file may grow by only 10 bytes, fewer than a line holds: its date and time prefix alone
    // is 20 bytes.
    tight.rlim_cur = earlier.size() + 10;
    // By default SIGXFSZ ends the process when the limit is passed. Ignoring it makes the system
    // write return short or fail instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = writer.write(Entry("17-00001"));
    // The limit and the handler come back before any check, so test output and the retry below are
    // not capped.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(writer.pendingCount(), 1);
    // The part that reached the file was taken back: only the earlier line remains.
    EXPECT_EQ(dir.read("StendZorva.log"), earlier);
    // The retry writes the cut-short entry first, then the new one.
    EXPECT_TRUE(writer.write(Entry("17-00002")));
    EXPECT_EQ(dir.read("StendZorva.log"), earlier + Line(Entry("17-00001")) + Line(Entry("17-00002")));
}

TEST(JournalWriter, GridRowAndFileLineGetTheSameTexts)
{
    TempDir dir;
    JournalGrid grid;
    JournalWriter writer(dir.file("StendZorva.log"));
    const JournalEntry a = Entry("17-00001");
    const JournalEntry b = Entry("05-00007", QStringLiteral("Программирование"), QStringLiteral("Ошибка 2"));
    // writeJournalEntry returns the grid row it filled. Two entries take rows 1 and 2, so the row
    // count of 3 includes row 0, which entries do not use.
    EXPECT_EQ(writeJournalEntry(grid, writer, a), 1);
    EXPECT_EQ(writeJournalEntry(grid, writer, b), 2);
    ASSERT_EQ(grid.rowCount(), 3);
    for (int row = 1; row <= 2; ++row) {
        const auto fields = (row == 1 ? a : b).fields();
        // Column 0 holds the row number, and column i + 1 holds field i of the entry.
        EXPECT_EQ(grid.cell(row, 0), QString::number(row));
        for (int i = 0; i < JournalEntry::kFields; ++i)
            EXPECT_EQ(grid.cell(row, i + 1), fields[i]);
    }
    EXPECT_EQ(dir.read("StendZorva.log"), Line(a) + Line(b));

    // A locked file still shows the entry in the grid.
    LockHolder other(dir.file("StendZorva.log"));
    ASSERT_TRUE(other.Locked());
    // The row is still added while the file is locked. Column 3 holds field 2, so the serial must
    // be the third field.
    EXPECT_EQ(writeJournalEntry(grid, writer, a), 3);
    EXPECT_EQ(grid.cell(3, 3), a.serial);
    EXPECT_EQ(writer.pendingCount(), 1);
}
