// What the stand did, as its program keeps it: one line per change, a label
// line per label, and a stop that nobody saw (a kill, a lost power) written
// by the next start at the last tick of the run before.
#include "core/stand/StandStateLog.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed start with a +03:00 offset, so the file must keep that offset.
const QDateTime kT0 = QDateTime::fromString(QStringLiteral("2026-12-13T08:00:00.000+03:00"), Qt::ISODateWithMs);

std::vector<StandEvent> EventsOf(const TempDir& dir)
{
    std::vector<StandEvent> out;
    const std::string bytes = dir.read(kStatesFileName);
    size_t from = 0;
    // Splits the file at each newline and parses every line, reporting any line that fails along
    // with its text. Text after the last newline is not read.
    for (size_t nl = bytes.find('\n'); nl != std::string::npos; from = nl + 1, nl = bytes.find('\n', from)) {
        auto e = parseStandEventLine(std::string_view(bytes).substr(from, nl - from));
        EXPECT_TRUE(e) << bytes.substr(from, nl - from);
        if (e)
            out.push_back(*e);
    }
    return out;
}

// Sets both the access and modification times of path to at, in whole seconds. The next log start
// takes this time as the last tick of the earlier run.
void SetModified(const std::string& path, const QDateTime& at)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = at.toSecsSinceEpoch();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(StandStateLog, WritesAChangeOnceAndTheCloseAsNotRunning)
{
    TempDir dir;
    {
        // The log lives in this block so that it is destroyed before the file is read.
        StandStateLog log(dir.file(kStatesFileName), kT0);
        log.tick(StandActivity::Idle, QStringLiteral("Нет действий"), kT0);
        // A repeated state writes no line. Of these eight calls only five lines remain: Idle, two
        // distinct errors, the label and one close.
        log.tick(StandActivity::Idle, QStringLiteral("Нет действий"), kT0.addSecs(1));
        log.tick(StandActivity::Error, QStringLiteral("Ошибка записи во FLASH..."), kT0.addSecs(2));
        // Another error is another line; the same one is not.
        log.tick(StandActivity::Error, QStringLiteral("Микроконтроллер PIC не найден..."), kT0.addSecs(3));
        log.tick(StandActivity::Error, QStringLiteral("Микроконтроллер PIC не найден..."), kT0.addSecs(4));
        // A serial containing a quote and markup must come back unchanged.
        log.label(QStringLiteral("24-00017\"<script>"), false, QStringLiteral("нет бумаги"), kT0.addSecs(5));
        log.close(kT0.addSecs(6));
        // A second close adds nothing.
        log.close(kT0.addSecs(7));
    }
    const std::vector<StandEvent> e = EventsOf(dir);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].activity, StandActivity::Idle);
    EXPECT_EQ(e[0].at, kT0);
    EXPECT_EQ(e[1].detail, QStringLiteral("Ошибка записи во FLASH..."));
    EXPECT_EQ(e[2].at, kT0.addSecs(3));
    EXPECT_EQ(e[3].kind, StandEvent::Kind::Label);
    EXPECT_EQ(e[3].serial, QStringLiteral("24-00017\"<script>"));
    EXPECT_FALSE(e[3].labelOk);
    EXPECT_EQ(e[3].detail, QStringLiteral("нет бумаги"));
    EXPECT_EQ(e[4].activity, StandActivity::NotRunning);
    EXPECT_EQ(e[4].at, kT0.addSecs(6));
    // The offset the PC had is kept, so the record places the wall clock.
    EXPECT_NE(dir.read(kStatesFileName).find("T08:00:00.000+03:00"), std::string::npos);
}

TEST(StandStateLog, AStartAfterAnUnseenStopWritesItAtTheLastTick)
{
    struct Case {
        const char* name;
        bool closed;         // the run before closed itself
        int aliveAfterSecs;  // its last tick after its last line; -1: no tick marked
        bool labelLast;      // a label line after its last state
        int expectLines;     // lines of the run before plus what the start adds
        int stoppedAfterSecs;
    };
    // Each unclosed case either marks the alive file with a time or removes it. Marked at 40 s,
    // the new start writes NotRunning at kT0+40 s; unmarked, it writes it at kT0, the time of the
    // last state line. A run that closed itself gets nothing more, and its own close at 2 s stays
    // last.
    const Case cases[] = {
        {"killed", false, 40, false, 2, 40},
        {"killed after a label", false, 40, true, 3, 40},
        {"killed before any tick was marked", false, -1, false, 2, 0},
        {"closed itself", true, 40, false, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(kStatesFileName);
        {
            StandStateLog before(path, kT0);
            before.tick(StandActivity::Testing, {}, kT0);
            if (c.labelLast)
                before.label(QStringLiteral("24-00001"), true, {}, kT0.addSecs(1));
            if (c.closed)
                before.close(kT0.addSecs(2));
        }
        if (!c.closed) {
            // The earlier log, ended without close, must not have written not_running on its own.
            ASSERT_EQ(dir.read(kStatesFileName).find("not_running"), std::string::npos);
            if (c.aliveAfterSecs >= 0)
                SetModified(path + kStatesAliveSuffix, kT0.addSecs(c.aliveAfterSecs));
            else
                ::unlink((path + kStatesAliveSuffix).c_str());
        }
        // The later start at 100 s is what writes the missed stop, and flush makes it reach the
        // file before it is read.
        StandStateLog after(path, kT0.addSecs(100));
        after.flush();
        const std::vector<StandEvent> e = EventsOf(dir);
        ASSERT_EQ(static_cast<int>(e.size()), c.expectLines);
        EXPECT_EQ(e.back().activity, StandActivity::NotRunning);
        if (c.stoppedAfterSecs >= 0)
            EXPECT_EQ(e.back().at, kT0.addSecs(c.stoppedAfterSecs));
        else
            EXPECT_EQ(e.back().at, kT0.addSecs(2));
    }
}

TEST(StandStateLog, LinesThatAreNoEventAreRefused)
{
    // Refused lines: empty, an empty object, non-JSON, a time that is no date, an unknown state, a
    // label that is not a string, and a label without ok.
    for (const char* line : {"", "{}", "not json", R"({"at":"yesterday","state":"idle"})",
                             R"({"at":"2026-12-13T08:00:00.000+03:00","state":"dancing"})",
                             R"({"at":"2026-12-13T08:00:00.000+03:00","label":7,"ok":true})",
                             R"({"at":"2026-12-13T08:00:00.000+03:00","label":"24-00001"})"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseStandEventLine(line));
    }
}

TEST(StandStateLog, StandStatesCountAsTheirActivity)
{
    // 0 and 99 give Programming, yet 1, 6 and 42 give Error, so the cases pin single values rather
    // than ranges. 100 and 200 give Testing, 201 gives Error and 255 gives Idle.
    const std::pair<int, StandActivity> cases[] = {
        {0, StandActivity::Programming}, {99, StandActivity::Programming}, {100, StandActivity::Testing},
        {200, StandActivity::Testing},   {255, StandActivity::Idle},       {1, StandActivity::Error},
        {6, StandActivity::Error},       {201, StandActivity::Error},      {42, StandActivity::Error},
    };
    for (const auto& [state, activity] : cases)
        EXPECT_EQ(activityOfStandState(state), activity) << state;
}
