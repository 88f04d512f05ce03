// The record beside a polling stand session (the same one the window and
// stendzorva-cli watch drive): a database outage and a huge backfill never
// slow the poll, and nothing is lost or doubled, journal lines or runs.
#include "RecordTestSupport.h"

#include "SimProcess.h"

#include <fstream>
#include "record/RecordSettings.h"
#include "record/StandRecord.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/StandSession.h"
#include "core/store/DataFolder.h"
#include "support/TempDir.h"

#include "record/RecordQueries.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace record_test;

namespace {

// The stand's reply time-out: the longest a normal tick may take when the
// stand itself is slow, so the bound of every tick.
constexpr long long kTickBoundMs = 500;

// Poll durations in microseconds, one entry per TickUntil tick.
struct TickTimes {
    std::vector<long long> us;
    // Sorts a copy so the recorded order is kept. For an even count this is the upper median:
    // ticks of 1, 2, 3, 4 µs give v[2] = 3. An empty list gives 0.
    long long MedianUs() const
    {
        std::vector<long long> v = us;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    // Also 0 when empty, so a phase that never ticked passes the bound checks below.
    long long MaxUs() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
};

// Owns the temp dir, the simulator, the session and, once attached, the record. Members are
// destroyed in reverse order, so the record goes before the session it was built on.
class StandWithRecord {
public:
    explicit StandWithRecord(const std::string& conn)
    {
        // The simulator serves the COM1 file inside the temp dir, with the production scenario and
        // a fixed seed. The session opens that same path, so the port and the journal both exist
        // before any poll.
        EXPECT_TRUE(sim_.Start(dir_.file("COM1"), {"--scenario", "production", "--cycle-ms", "300", "--seed", "5"}));
        session_.openPort(0, dir_.file("COM1"));
        session_.openJournal(dir_.file("StendZorva.log"));
        // Backoff is held between 100 and 400 ms so that, after the cluster restarts, the shipper
        // reconnects well inside the test's 60 s waits. The 100 ms live interval keeps the stand
        // row fresh between ticks.
        ShipperOptions o = StandShipperOptions(dir_, conn, "stand-poll", "pc", WithTests);
        o.minBackoffMs = 100;
        o.maxBackoffMs = 400;
        o.connectTimeoutMs = 2000;
        o.liveIntervalMs = 100;
        // The options are only kept here; the record and its shipper start in Attach. This lets a
        // test tick the bare session first.
        options_ = o;
    }
    // Overwrites the journal, so it is meant to be called before Attach, giving the record a
    // backlog to ship.
    void Seed(const std::string& bytes) { dir_.write("StendZorva.log", bytes); }
    // Finished runs as the session's tracker writes them, and the wake it gives.
    void AddRuns(int from, int count)
    {
        // Appended: the session writes its own runs of the simulated boards there too.
        std::ofstream(dir_.file("StendZorva.tests"), std::ios::app | std::ios::binary) << RunLines(from, count);
        // Before Attach there is no record to wake; the lines stay in the file and are picked up
        // when the record starts.
        if (record_)
            record_->shipper().wake();
    }
    std::string Runs() const { return dir_.read("StendZorva.tests"); }
    // Counted as text lines of the tests file, which the session's own simulated boards also
    // append to. This count, not the number added, is what the database must match.
    long long RunCount() const { return static_cast<long long>(FileLinesAsText(Runs()).size()); }
    // Builds the record on the running session with the stored options. A second call replaces the
    // first record.
    void Attach() { record_ = std::make_unique<StandRecord>(session_, options_); }

    // One tick of the poll every 50 ms while cond() does not hold.
    bool TickUntil(TickTimes& times, const std::function<bool()>& cond, int timeoutMs)
    {
        // The deadline is fixed once. The loop returns false only if cond() still fails after it,
        // and cond() is checked before each tick, so a condition already true costs no tick.
        const long long end = NowMs() + timeoutMs;
        while (!cond()) {
            if (NowMs() > end)
                return false;
            // Only session_.poll() is timed, not the wait after it, so every entry is the poll's
            // own cost with the record's work beside it.
            const auto t0 = std::chrono::steady_clock::now();
            session_.poll();
            times.us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - t0).count());
            // The next tick starts 50 ms after this poll ends. The WaitUntil limit of 100 ms only
            // caps that sleep.
            const long long next = NowMs() + 50;
            WaitUntil([&] { return NowMs() >= next; }, 100);
        }
        return true;
    }
    std::string Journal() const { return dir_.read("StendZorva.log"); }
    size_t JournalLineCount() const { return FileLinesAsRaw(Journal()).size(); }
    StandRecord& record() { return *record_; }
    StandSession& session() { return session_; }
    void StopStand() { sim_.Stop(); }
    // The stand goes silent and comes back, its line still there.
    void PauseStand(bool paused) { ::kill(sim_.Pid(), paused ? SIGSTOP : SIGCONT); }

private:
    TempDir dir_;
    SimProcess sim_;
    StandSession session_;
    ShipperOptions options_;
    std::unique_ptr<StandRecord> record_;
};

// Divides microseconds by 1000 for milliseconds; %zu prints the tick count.
void Report(const char* what, const TickTimes& t)
{
    std::printf("[ figures  ] poll tick %s: %zu ticks, median %.2f ms, max %.2f ms\n", what, t.us.size(),
                static_cast<double>(t.MedianUs()) / 1000.0, static_cast<double>(t.MaxUs()) / 1000.0);
}

}  // namespace

TEST(RecordSession, DatabaseOutageLosesNothingDoublesNothingAndNeverSlowsThePoll)
{
    TestDatabase t;
    StandWithRecord stand(t.connInfo());
    stand.Attach();
    // Counts only this stand's journal lines, so rows left by other stand names cannot satisfy the
    // checks.
    auto inRecord = [&] {
        return t.count("SELECT count(*) FROM stendzorva.journal_lines WHERE stand_name = 'stand-poll'");
    };
    auto runsInRecord = [&] {
        return t.count("SELECT count(*) FROM stendzorva.test_runs WHERE stand_name = 'stand-poll'");
    };
    TickTimes normal, outage, after;
    stand.AddRuns(0, 5);
    // Before the outage: at least 4 journal lines, and all 5 added runs plus any the session
    // wrote, with the database count equal to the file's. Reaching equality, not just "at least",
    // shows no run was doubled before the cut.
    ASSERT_TRUE(stand.TickUntil(normal, [&] { return inRecord() >= 4 && runsInRecord() >= 5 && runsInRecord() == stand.RunCount(); }, 60000));

    // An immediate stop drops the shipper's connection without a clean close, possibly in the
    // middle of a batch.
    ASSERT_TRUE(Cluster({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("immediate")}));
    // The outage phase ends only after six more lines are written with the database down, so those
    // lines must wait in the shipper and be sent later.
    const size_t linesAtStop = stand.JournalLineCount();
    // Down long enough for the shipper to notice and for the stand to go on
    // writing the journal.
    ASSERT_TRUE(stand.TickUntil(outage, [&] {
        return stand.record().status().link == RecordStatus::Link::NoConnection &&
               stand.JournalLineCount() >= linesAtStop + 6;
    }, 60000));
    EXPECT_EQ(stand.record().statusText(), QStringLiteral("База: нет связи"));
    // Five runs while the database is down and five more after it is started again; 15 in all for
    // the check at the end.
    stand.AddRuns(5, 5);
    ASSERT_TRUE(Cluster({QStringLiteral("start")}));
    stand.AddRuns(10, 5);

    // The after phase ends once the database holds as many lines as the file, while the stand is
    // still writing.
    ASSERT_TRUE(stand.TickUntil(after, [&] { return inRecord() >= static_cast<long long>(stand.JournalLineCount()); },
                                60000));
    // Stopping the simulator stops the journal growing, so the exact equality below can settle.
    stand.StopStand();
    // Equal counts with nothing pending: every line arrived, and none arrived twice.
    ASSERT_TRUE(WaitUntil([&] { return inRecord() == static_cast<long long>(stand.JournalLineCount()) &&
                                       stand.record().status().pendingLines == 0; }, 30000));
    // Compares the raw bytes line by line, so reordering or a changed line would also fail.
    EXPECT_EQ(t.rawLines("stand-poll"), FileLinesAsRaw(stand.Journal()));
    EXPECT_EQ(stand.record().statusText(), QStringLiteral("База: OK"));
    // The 15 are 5 before, 5 during and 5 after the outage; the equality with RunCount also takes
    // in the runs the session added.
    ASSERT_TRUE(WaitUntil([&] { return runsInRecord() >= 15 && runsInRecord() == stand.RunCount() &&
                                       stand.record().status().pendingRuns == 0; }, 30000));
    EXPECT_EQ(t.runLines("stand-poll"), FileLinesAsText(stand.Runs()));

    Report("before the outage", normal);
    Report("during the outage", outage);
    Report("after the outage", after);
    // The bound is checked for the outage and after phases, where reconnecting and catching up
    // happen beside the poll.
    EXPECT_LT(outage.MaxUs(), kTickBoundMs * 1000);
    EXPECT_LT(after.MaxUs(), kTickBoundMs * 1000);
}

TEST(RecordSession, HugeBackfillNeverSlowsThePoll)
{
    TestDatabase t;
    StandWithRecord stand(t.connInfo());
    // 300000 lines are written before the record exists, so the record's first job is one large
    // backfill.
    constexpr int kLines = 300000;
    stand.Seed(JournalLines(0, kLines));
    TickTimes without, during;
    // The same stand without a record, for comparison.
    ASSERT_TRUE(stand.TickUntil(without, [&] { return without.us.size() >= 20; }, 60000));
    stand.Attach();
    // Counts lines of every stand; the test database holds only this one.
    auto inRecord = [&] { return t.count("SELECT count(*) FROM stendzorva.journal_lines"); };
    // Up to 300 s for the whole backfill, with the poll ticking every 50 ms throughout.
    ASSERT_TRUE(stand.TickUntil(during, [&] { return inRecord() >= kLines; }, 300000));
    stand.StopStand();
    // The file also grew during the backfill, so the count must reach the final line count, not
    // just kLines.
    ASSERT_TRUE(WaitUntil([&] { return inRecord() == static_cast<long long>(stand.JournalLineCount()); }, 60000));
    EXPECT_EQ(t.rawLines("stand-poll"), FileLinesAsRaw(stand.Journal()));
    Report("without a record", without);
    Report("during a 300000-line backfill", during);
    EXPECT_LT(during.MaxUs(), kTickBoundMs * 1000);
}

TEST(RecordSession, LiveRowHoldsThePollAndThePortAsValues)
{
    TestDatabase t;
    StandWithRecord stand(t.connInfo());
    stand.Attach();
    // Joins poll_state, port_open (cast to the text "true" or "false") and port_state with spaces.
    // It gives an empty string when the query fails or the row does not exist yet, which never
    // equals a step's row.
    auto row = [&] {
        const PgResult r = t.query("SELECT poll_state, port_open::text, port_state FROM stendzorva.stands "
                                   "WHERE stand_name = 'stand-poll'");
        return r.ok && !r.empty() ? r.text(0, 0) + " " + r.text(0, 1) + " " + r.text(0, 2) : std::string();
    };
    // True only when exactly one stand is listed and it is flagged as an error.
    auto inError = [&] {
        const auto stands = recordStands(t.db());
        return stands && stands->size() == 1 && stands->front().error;
    };
    // The steps run in order and each builds on the state the previous one left, for example
    // forgetting the stand after its port is already closed.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* row;  // poll_state, port_open, and the text older readers show
        bool error;
    };
    // A stand known since the first tick that stops answering is a rejected
    // reply, as in the status bar's "Error".
    const Step steps[] = {
        {"answering", [] {}, "ok true COM1: OK", false},
        {"silent", [&] { stand.PauseStand(true); }, "rejected true COM1: OK", true},
        {"back", [&] { stand.PauseStand(false); }, "ok true COM1: OK", false},
        {"port closed", [&] { stand.session().closePort(); }, "rejected false COM1: Не открыт", true},
        {"stand forgotten", [&] { stand.session().forgetStandInfo(); }, "unavailable false COM1: Не открыт", true},
    };
    // These tick times are not checked here; TickUntil just needs somewhere to put them.
    TickTimes times;
    // A stopped simulator would never end.
    struct Resume {
        StandWithRecord& stand;
        ~Resume() { stand.PauseStand(false); }
    } resume{stand};
    for (const Step& step : steps) {
        step.act();
        // On a time-out, the message names the step and shows the last row read.
        ASSERT_TRUE(stand.TickUntil(times, [&] { return row() == step.row; }, 60000)) << step.what << ": " << row();
        EXPECT_EQ(inError(), step.error) << step.what;
    }
    // The record stays attached while the simulator stops; stand and record are destroyed at scope
    // end.
    stand.StopStand();
}

// The live row's firmware: the service log's last upload when the record is
// attached, then each upload the session makes, with the line it leaves
// shipped beside it.
TEST(RecordSession, EachUploadReachesTheLiveRowWithItsLine)
{
    TestDatabase t;
    TempDir dir, files;
    SimProcess sim;
    // Stand number 4 is simulated; queryStandInfo below must succeed against it before the record
    // is built.
    ASSERT_TRUE(sim.Start(dir.file("COM1"), {"--stand", "4"}));
    // A service entry already in the log before the record exists, so at construction the record
    // takes it as the current firmware.
    const ServiceLogEntry older = ServiceEntryOf(0);
    dir.write("StendZorva.service", serviceLogLine(older));
    StandSession session;
    // The data folder points the session's service log at dir, the same folder the shipper options
    // watch.
    session.setDataFolder(DataFolder(dir.dir()));
    // The label launcher is stubbed to always succeed.
    session.setLabelLauncher([](const LabelLaunch&) { return true; });
    session.openPort(0);
    ASSERT_TRUE(session.queryStandInfo());
    ShipperOptions o = StandShipperOptions(dir, t.connInfo(), "stand-up", "pc", WithService);
    o.liveIntervalMs = 100;
    // Checks the service file every 50 ms, so the upload's new line is shipped soon after it is
    // written.
    o.fileCheckMs = 50;
    StandRecord record(session, o);
    // The firmware is known right at construction, before any poll.
    ASSERT_TRUE(record.firmware());
    EXPECT_EQ(record.firmware()->imageSha256, older.imageSha256);

    // Column 3 counts every service_log row, for the check that the upload's line arrived next to
    // the firmware.
    auto row = [&] {
        return t.query("SELECT firmware_image_sha256, firmware_file_sha256, firmware_file_name, "
                       "(SELECT count(*) FROM stendzorva.service_log) FROM stendzorva.stands");
    };
    // Each check of WaitUntil first polls the session, so the live row keeps being written while
    // waiting.
    auto pollUntil = [&](const std::function<bool()>& done) {
        return WaitUntil([&] {
            session.poll();
            return done();
        }, 60000);
    };
    ASSERT_TRUE(pollUntil([&] { return row().text(0, 0) == older.imageSha256.toStdString(); }));

    // 2000 copies of one byte make a firmware image that differs from the older entry's.
    files.write("fw.bin", std::string(2000, '\x6B'));
    // The name has non-ASCII letters and a space, so the test shows it reaching the row unchanged.
    const std::string hex = files.file("новая прошивка.hex");
    // srec_cat turns the binary into Intel HEX at offset 32, and sed adds a CR to each line for
    // CRLF endings. The whole command must exit with 0.
    ASSERT_EQ(std::system(("/usr/bin/srec_cat '" + files.file("fw.bin") + "' -binary -offset 32 -o '" + hex +
                           "' -intel >/dev/null 2>&1 && sed -i 's/$/\\r/' '" + hex + "'")
                              .c_str()),
              0);
    auto fw = std::make_unique<FirmwareImage>();
    int length = 0;
    // loadFirmwareFile fills the image and returns its length through the out parameter.
    ASSERT_EQ(loadFirmwareFile(*fw, hex, length), LoadVerdict::Ok);
    ASSERT_EQ(session.uploadFirmware(*fw, length, {}, readFirmwareFileFacts(hex)), UploadResult::Ok);
    const std::string log = dir.read("StendZorva.service");
    ServiceLogEntry uploaded;
    // The log ends in '\n', so the search starts at size-2 to find the newline before the last
    // line. For "a\nb\n", rfind('\n', 2) is 1, and substr(2) is "b\n".
    ASSERT_TRUE(parseServiceLogLine(log.substr(log.rfind('\n', log.size() - 2) + 1), uploaded));
    ASSERT_NE(uploaded.imageSha256, older.imageSha256);
    // The record's firmware changes as soon as the upload returns, before any poll.
    EXPECT_EQ(record.firmware()->imageSha256, uploaded.imageSha256);

    ASSERT_TRUE(pollUntil([&] {
        const PgResult r = row();
        // "2" means the older line and the upload's line are both in service_log.
        return r.text(0, 0) == uploaded.imageSha256.toStdString() && r.text(0, 3) == "2";
    })) << row().text(0, 0);
    const PgResult r = row();
    EXPECT_EQ(r.text(0, 1), uploaded.file.sha256.toStdString());
    EXPECT_EQ(r.text(0, 2), "новая прошивка.hex");
    // Shipped service lines must equal the file's lines, with none doubled.
    EXPECT_EQ(t.serviceLines("stand-up"), FileLinesAsText(log));
}
