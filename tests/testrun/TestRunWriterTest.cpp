// The tests file as the writer leaves it: a run per line, each whole, none
// lost while another program holds the file, across a restart, or when the
// writing program is killed at any moment.
#include "core/testrun/TestRunWriter.h"
#include "journal/LockHolder.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

TestRun runNumber(int i)
{
    TestRun run;
    run.standNumber = 5;
    run.serial = QStringLiteral("17-%1").arg(i, 5, 10, QLatin1Char('0'));
    run.start = QDateTime::fromMSecsSinceEpoch(1'797'000'000'000 + i * 60'000LL);
    run.end = run.start.addSecs(40);
    run.outcome = i % 3 == 0 ? TestOutcome::NotPassed : TestOutcome::Passed;
    run.lastStage = 19;
    run.lastStageText = QStringLiteral("Тест «%1»").arg(i);
    run.stages = {{0, 0, QStringLiteral("2100"), QStringLiteral("[mkA]")}, {19, 39000, QStringLiteral("45"), QStringLiteral("[mA]")}};
    run.pollsSeen = i;
    run.programVersion = QStringLiteral("1.0.0");
    return run;
}

std::vector<std::string> linesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));  // a half line: the checks below fail on it
            break;
        }
        lines.push_back(bytes.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// The runs' numbers in the file, in order; fails the test on a line that is
// not a whole run.
std::vector<int> runNumbersIn(const std::string& bytes)
{
    std::vector<int> numbers;
    for (const std::string& line : linesOf(bytes)) {
        TestRun run;
        EXPECT_EQ(line.back(), '\n') << "a half line at the end: " << line;
        EXPECT_TRUE(parseTestRunLine(line, run)) << line;
        numbers.push_back(run.pollsSeen);
    }
    return numbers;
}

std::string linesOfRuns(std::initializer_list<int> numbers)
{
    std::string bytes;
    for (int i : numbers)
        bytes += testRunLine(runNumber(i));
    return bytes;
}

}  // namespace

TEST(TestRunWriter, HeldFileKeepsRunsWaitingInOrderUntilItIsFree)
{
    TempDir dir;
    const std::string tests = dir.file(kTestsFileName);
    dir.write(kTestsFileName, linesOfRuns({1}));
    TestRunWriter writer(tests);
    {
        LockHolder holder(tests);
        ASSERT_TRUE(holder.Locked());
        EXPECT_FALSE(writer.write(runNumber(2)));
        EXPECT_FALSE(writer.write(runNumber(3)));
        EXPECT_FALSE(writer.flush());
        EXPECT_EQ(writer.pendingCount(), 2);
        EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1}));
        EXPECT_EQ(dir.read(std::string(kTestsFileName) + ".pending"), linesOfRuns({2, 3}));
    }
    EXPECT_TRUE(writer.write(runNumber(4)));
    EXPECT_EQ(writer.pendingCount(), 0);
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3, 4}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(writer.pendingFileName())));
}

TEST(TestRunWriter, RunsWaitingAtCloseAreWrittenByTheNextStartOnce)
{
    TempDir dir;
    const std::string tests = dir.file(kTestsFileName);
    {
        LockHolder holder(tests);
        ASSERT_TRUE(holder.Locked());
        TestRunWriter writer(tests);
        writer.write(runNumber(1));
        writer.write(runNumber(2));
    }  // the writer closes while the file is still held
    EXPECT_EQ(dir.read(kTestsFileName), "");
    EXPECT_EQ(dir.read(std::string(kTestsFileName) + ".pending"), linesOfRuns({1, 2}));
    {
        TestRunWriter next(tests);
        EXPECT_EQ(next.pendingCount(), 0);
        EXPECT_TRUE(next.write(runNumber(3)));
    }
    TestRunWriter third(tests);
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3}));
    EXPECT_EQ(dir.read(std::string(kTestsFileName) + ".pending"), "");
}

TEST(TestRunWriter, SideFileOfRunsAlreadyWrittenIsNotWrittenAgain)
{
    // A program killed after its waiting runs reached the file and before it
    // removed the side file.
    TempDir dir;
    dir.write(kTestsFileName, linesOfRuns({1, 2, 3}));
    dir.write(std::string(kTestsFileName) + ".pending", linesOfRuns({2, 3}));
    TestRunWriter writer(dir.file(kTestsFileName));
    EXPECT_EQ(writer.pendingCount(), 0);
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3}));
    EXPECT_EQ(dir.read(std::string(kTestsFileName) + ".pending"), "");

    // Runs of the side file that the file does not end with are written.
    dir.write(std::string(kTestsFileName) + ".pending", linesOfRuns({2, 4}));
    TestRunWriter again(dir.file(kTestsFileName));
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3, 2, 4}));
}

TEST(TestRunWriter, HalfLineLeftByAKillIsTakenOffBeforeTheNextWrite)
{
    TempDir dir;
    const std::string three = testRunLine(runNumber(3));
    dir.write(kTestsFileName, linesOfRuns({1, 2}) + three.substr(0, three.size() / 2));
    dir.write(std::string(kTestsFileName) + ".pending", linesOfRuns({3}));
    {
        TestRunWriter writer(dir.file(kTestsFileName));
        EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3}));
        EXPECT_TRUE(writer.write(runNumber(4)));
    }
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({1, 2, 3, 4}));

    // A file of one half line and nothing else.
    dir.write(kTestsFileName, three.substr(0, 10));
    TestRunWriter writer(dir.file(kTestsFileName));
    EXPECT_TRUE(writer.write(runNumber(5)));
    EXPECT_EQ(dir.read(kTestsFileName), linesOfRuns({5}));
}

TEST(TestRunWriter, KilledAtAnyMomentLeavesWholeLinesAndEveryFinishedRun)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string tests = dir.file(kTestsFileName);
        // Every other round another program holds the file for a while.
        auto holder = std::make_unique<LockHolder>(tests);
        if (round % 2 == 0)
            holder.reset();
        const int releaseAfter = std::uniform_int_distribution<int>(0, 30)(random);
        const int killAfter = releaseAfter + std::uniform_int_distribution<int>(0, 60)(random);

        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Nothing of the parent's stays open here: the lock holder's
            // release pipe must close when the parent closes it.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != acks[1])
                    close(fd);
            }
            TestRunWriter writer(tests);
            for (int i = 1; i < 100000; ++i) {
                writer.write(runNumber(i));
                // Finished: from here on the run must survive.
                if (::write(acks[1], &i, sizeof i) != sizeof i)
                    break;
            }
            _exit(0);
        }
        close(acks[1]);
        int finished = 0;
        for (int i; finished < killAfter && read(acks[0], &i, sizeof i) == sizeof i;) {
            finished = i;
            if (finished == releaseAfter)
                holder.reset();
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(acks[0]);
        holder.reset();
        ASSERT_TRUE(WIFSIGNALED(status));

        // Every line the kill left is a whole run. A write cut short by the
        // kill may leave a tail without its line end (readers skip it); the
        // next writer takes it off before it writes.
        std::string left = dir.read(kTestsFileName);
        left.erase(left.find_last_of('\n') == std::string::npos ? 0 : left.find_last_of('\n') + 1);
        runNumbersIn(left);
        { TestRunWriter next(tests); }
        const std::vector<int> numbers = runNumbersIn(dir.read(kTestsFileName));
        std::set<int> seen;
        for (size_t k = 0; k < numbers.size(); ++k) {
            EXPECT_EQ(numbers[k], static_cast<int>(k) + 1) << "each run once, in order";
            seen.insert(numbers[k]);
        }
        for (int i = 1; i <= finished; ++i)
            EXPECT_TRUE(seen.count(i)) << "finished run " << i << " lost";
    }
}
