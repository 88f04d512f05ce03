// The operator's workflow end to end over a pseudo-terminal: the simulator's
// production scenario, the poll, the journal file and grid, automatic labels.
#include "app/AppFixture.h"
#include "app/ProductionSupport.h"
#include "core/journal/JournalGrid.h"
#include "ui/JournalWindow.h"
#include "core/platform/Cp1251.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>


using namespace production;

// Runs the simulator's production scenario for stand 5 with a fixed seed and automatic printing
// on, until four boards have passed. It then checks the journal file, the journal grid and the
// printed labels against the events the simulator logged.
TEST(Production, EveryEventBecomesOneJournalLineAndGridRowAndEachPassedBoardOneLabel)
{
    AppFixture app;
    TempDir work;
    const std::string record = work.file("labels.txt");
    WriteLabelStandIn(work.file("LblPrint.exe"), record);
    WriteLabelStandIn(work.file("LblPrintR.exe"), record);
    CurrentDir cwd(QString::fromStdString(work.path()));

    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "1200", "--seed", "7", "--stand", "5",
                              "--state-dir", work.path()}));
    MainWindow& w = app.Open();
    w.autoPrintAction->setChecked(true);

    ASSERT_TRUE(PollUntilPassed(app, work, 4));

    std::vector<SimEvent> events = ReadSimEvents(work.read("events.log"));
    std::vector<std::string> expected;
    int passedBoards = 0;
    for (const SimEvent& e : events) {
        ASSERT_TRUE(e.intact);
        for (const std::string& f : ExpectedFields(e, 5))
            expected.push_back(f);
        // Bit 0x08 of an event's flags counts a passed board. Each such event is expected to give
        // exactly one right-hand label.
        passedBoards += (e.events & 0x08) ? 1 : 0;
    }

    // Journal lines end in CRLF. WithoutDateTime drops the time stamp so a line can be compared
    // with the fields expected for stand 5.
    std::vector<std::string> lines = Lines(app.data.read("StendZorva.log"), "\r\n");
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(WithoutDateTime(lines[i]), expected[i]) << "line " << i;

    // The grid got the same texts, row for row.
    const JournalGrid& grid = w.journalWindow()->grid();
    // The grid has one more row than the file. Row 0 and column 0 are left out, and each other
    // cell is converted to CP1251 and joined with ";" to rebuild the file line.
    ASSERT_EQ(grid.rowCount(), static_cast<int>(lines.size()) + 1);
    for (int r = 1; r < grid.rowCount(); ++r) {
        std::string row;
        for (int c = 1; c < JournalGrid::kColumns; ++c)
            row += toCp1251(grid.cell(r, c)) + ";";
        EXPECT_EQ(row, lines[static_cast<size_t>(r - 1)]);
    }
    EXPECT_NE(w.lastSerialLabel->text(), QStringLiteral("----"));

    // One label per passed board, right side, with its number; none for programming.
    std::vector<std::string> labels;
    // Labels come from separate processes, so their lines can arrive after the poll loop ends. The
    // loop waits up to 10 s for as many lines as there were passed boards.
    auto labelDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((labels = Lines(work.read("labels.txt"), "\n")).size() < static_cast<size_t>(passedBoards) &&
           std::chrono::steady_clock::now() < labelDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> expectedLabels;
    for (const SimEvent& e : events)
        if (e.events & 0x08)
            expectedLabels.push_back("LblPrintR.exe SN=" + e.serial);
    std::sort(labels.begin(), labels.end());
    std::sort(expectedLabels.begin(), expectedLabels.end());
    EXPECT_EQ(labels, expectedLabels);
}

// Dropped and truncated replies make the simulator send status answers the program has to reject.
// The test runs until four boards pass, counting Error ticks and the ticks that recover from them.
TEST(Production, RejectedRepliesNeverReachTheJournalAndTheDisplayRecovers)
{
    AppFixture app;
    TempDir state;
    // Lost and cut replies only: every faulted status reply is one the program must reject.
    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "1000", "--seed", "11", "--faults",
                              "drop=0.2,truncate=0.2", "--state-dir", state.path()}));
    MainWindow& w = app.Open();

    int errors = 0, recoveries = 0;
    bool inError = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (PassedBoards(state) < 4 && std::chrono::steady_clock::now() < deadline) {
        app.Ticks(1);
        // An "Error" in panel 1 means this tick's reply was rejected. The current must then show a
        // dash with no unit.
        bool error = w.statusText(1) == QStringLiteral("Error");
        if (error) {
            ++errors;
            EXPECT_EQ(w.currentLabel->text(), QStringLiteral("-"));
            EXPECT_EQ(w.currentUnitLabel->text(), QString());
        } else if (inError) {
            ++recoveries;
            EXPECT_NE(w.currentLabel->text(), QStringLiteral("-"));
        }
        inError = error;
    }
    app.Ticks(3);
    ASSERT_GE(PassedBoards(state), 4);
    EXPECT_GT(errors, 0);
    EXPECT_GT(recoveries, 0);

    std::vector<SimEvent> events = ReadSimEvents(state.read("events.log"));
    // The journal check proves nothing unless at least one event reply was faulted, so a seed that
    // faults none fails the test here.
    ASSERT_TRUE(std::any_of(events.begin(), events.end(), [](const SimEvent& e) { return !e.intact; }))
        << "the seed gave no faulted event reply; the test shows nothing";
    // The journal must equal what the logged events give, so no rejected reply added an entry.
    EXPECT_EQ(JournalWithoutDateTime(app.data.read("StendZorva.log")), ExpectedJournal(events, 1));
}

namespace {

// Another program holds the journal file open without sharing until Release().
class JournalHolder {
public:
    // Forks a child that opens the file, takes an exclusive flock, reports over one pipe and then
    // blocks reading the other until Release.
    explicit JournalHolder(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(pipe(release_), 0);
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            flock(fd, LOCK_EX);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            _exit(0);
        }
        char c;
        // The constructor returns only once the child holds the lock, so the window's next journal
        // write finds the file locked.
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    void Release()
    {
        // Release can be called again, as the destructor does: after the first call pid_ is -1.
        if (pid_ <= 0)
            return;
        char c = 1;
        (void)!write(release_[1], &c, 1);
        // Waiting for the child means the lock is gone before Release returns, because the child's
        // exit closes its descriptor.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~JournalHolder() { Release(); }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

}  // namespace

// Entries made while another program locks the journal must wait. Closing the window while the
// file is still held must lose none of them, and after a restart the file must hold every event
// once, in order.
TEST(Production, EntriesWaitForALockedJournalAndLandInOrderAcrossARestart)
{
    AppFixture app;
    TempDir state;
    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "1000", "--seed", "3", "--state-dir",
                              state.path()}));
    MainWindow& w = app.Open();
    ASSERT_TRUE(PollUntilPassed(app, state, 1));
    {
        JournalHolder holder(app.data.file("StendZorva.log"));
        ASSERT_TRUE(PollUntilPassed(app, state, 3));
        EXPECT_TRUE(w.journalWarning()->isVisible() || !w.journalWarning()->isHidden());
        EXPECT_TRUE(w.journalWarning()->text().startsWith(QStringLiteral("Журнал занят")))
            << w.journalWarning()->text().toStdString();
        // Close while the file is still held: nothing may be lost.
        app.Close();
        holder.Release();
    }
    // The simulator stops before the reopen, so no new events arrive and the comparison sees a
    // fixed set.
    app.sim.Stop();
    MainWindow& again = app.Open();
    EXPECT_TRUE(again.journalWarning()->text().isEmpty());
    app.Close();

    EXPECT_EQ(JournalWithoutDateTime(app.data.read("StendZorva.log")),
              ExpectedJournal(ReadSimEvents(state.read("events.log")), 1));
}
