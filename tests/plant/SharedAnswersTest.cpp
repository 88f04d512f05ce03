// The answers shared by the clients of a second: one computation for many
// clients, none older than allowed, a failure not kept, each question apart.
#include "SharedAnswers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Counts its computations; stands() waits at a gate while it is shut.
struct Counted : PlantData {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int entered = 0;
    std::atomic<int> computed{0};
    bool fail = false;

    std::optional<QJsonObject> number()
    {
        const int n = ++computed;
        if (fail)
            return std::nullopt;
        return QJsonObject{{QStringLiteral("n"), n}};
    }
    std::optional<QJsonObject> stands() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return gateOpen; });
        return number();
    }
    std::optional<QJsonObject> shift() override { return number(); }
    std::optional<QJsonObject> yield() override { return number(); }
    std::optional<QJsonObject> serial(const QString&) override { return number(); }
    std::optional<QJsonObject> failures(const FailuresQuery&) override { return number(); }
    std::optional<QJsonObject> service(const FailuresQuery&) override { return number(); }
    std::optional<PlantMetricsFigures> metrics() override { return PlantMetricsFigures{}; }
    // The computation's number as the serial, so a test sees which one it got.
    std::optional<BoardSheet> boardSheet(const QString&) override
    {
        const auto n = number();
        if (!n)
            return std::nullopt;
        BoardSheet s;
        s.serial = QString::number(n->value(QStringLiteral("n")).toInt());
        return s;
    }
    // The computation's number as the shift's; waits at its own gate.
    bool reportGateOpen = true;
    std::vector<std::pair<QDate, int>> reportsAsked;
    std::optional<ShiftReport> shiftReport(const ShiftReportQuery& q) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        reportsAsked.push_back({q.date.value_or(QDate()), q.number.value_or(0)});
        changed.notify_all();
        changed.wait(lock, [this] { return reportGateOpen; });
        ShiftReport r;
        r.shift.number = ++computed;
        return r;
    }
};

// One Counted shared by the workers, so the test sees every computation.
SharedPlantData::MakeData Using(Counted& counted)
{
    struct Forward : PlantData {
        explicit Forward(Counted& c) : c_(c) {}
        std::optional<QJsonObject> stands() override { return c_.stands(); }
        std::optional<QJsonObject> shift() override { return c_.shift(); }
        std::optional<QJsonObject> yield() override { return c_.yield(); }
        std::optional<QJsonObject> serial(const QString& s) override { return c_.serial(s); }
        std::optional<QJsonObject> failures(const FailuresQuery& q) override { return c_.failures(q); }
        std::optional<QJsonObject> service(const FailuresQuery& q) override { return c_.service(q); }
        std::optional<PlantMetricsFigures> metrics() override { return c_.metrics(); }
        std::optional<BoardSheet> boardSheet(const QString& s) override { return c_.boardSheet(s); }
        std::optional<ShiftReport> shiftReport(const ShiftReportQuery& q) override { return c_.shiftReport(q); }
        Counted& c_;
    };
    return [&counted] { return std::make_unique<Forward>(counted); };
}

int N(const std::optional<QJsonObject>& j)
{
    return j ? j->value(QStringLiteral("n")).toInt() : -1;
}

}  // namespace

TEST(SharedAnswers, ClientsAskingTogetherShareOneComputation)
{
    Counted counted;
    counted.gateOpen = false;
    SharedPlantData shared(Using(counted), 2, 3600 * 1000);
    std::vector<int> answers(20, 0);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = N(shared.stands()); });
    {
        std::unique_lock<std::mutex> lock(counted.mutex);
        ASSERT_TRUE(counted.changed.wait_for(lock, std::chrono::seconds(10), [&] { return counted.entered > 0; }));
        counted.gateOpen = true;
        counted.changed.notify_all();
    }
    for (std::thread& t : clients)
        t.join();
    for (int n : answers)
        EXPECT_EQ(n, 1);
    EXPECT_EQ(counted.computed, 1);
    EXPECT_EQ(shared.computations(), 1);
}

TEST(SharedAnswers, NoAnswerOlderThanAllowedAndNoFailureKept)
{
    Counted counted;
    {
        // Nothing may be old: every question is a computation of its own.
        SharedPlantData shared(Using(counted), 2, 0);
        EXPECT_EQ(N(shared.shift()), 1);
        EXPECT_EQ(N(shared.shift()), 2);
        EXPECT_EQ(N(shared.yield()), 3);
    }
    counted.computed = 0;
    SharedPlantData shared(Using(counted), 1, 3600 * 1000);
    counted.fail = true;
    EXPECT_FALSE(shared.shift());
    counted.fail = false;
    EXPECT_EQ(N(shared.shift()), 2);  // the failure was not kept
    EXPECT_EQ(N(shared.shift()), 2);  // the answer is
    // Each question by its own words.
    FailuresQuery a, b;
    b.standNumber = 7;
    EXPECT_EQ(N(shared.failures(a)), 3);
    EXPECT_EQ(N(shared.failures(b)), 4);
    EXPECT_EQ(N(shared.failures(a)), 3);
    EXPECT_EQ(N(shared.serial(QStringLiteral("24-00001"))), 5);
    EXPECT_EQ(N(shared.serial(QStringLiteral("24-00002"))), 6);
    EXPECT_NE(failuresQueryKey(a), failuresQueryKey(b));
    // A board's sheet by its serial, apart from the serial's JSON; a failure not kept.
    auto sheetNumber = [&](const char* serial) {
        const auto s = shared.boardSheet(QString::fromLatin1(serial));
        return s ? s->serial.toInt() : -1;
    };
    EXPECT_EQ(sheetNumber("24-00001"), 7);
    EXPECT_EQ(sheetNumber("24-00001"), 7);
    counted.fail = true;
    EXPECT_EQ(sheetNumber("24-00002"), -1);
    counted.fail = false;
    EXPECT_EQ(sheetNumber("24-00002"), 9);
}

// A computation slower than the answers may age: while it is on its way the
// answer before it is given at once (the HTTP thread must not wait).
TEST(SharedAnswers, TheAnswerBeforeIsGivenWhileASlowOneIsOnItsWay)
{
    Counted counted;
    SharedPlantData shared(Using(counted), 2, 0, 3600 * 1000);
    ASSERT_EQ(N(shared.stands()), 1);
    {
        std::lock_guard<std::mutex> lock(counted.mutex);
        counted.gateOpen = false;
    }
    int slow = 0;
    std::thread waiting([&] { slow = N(shared.stands()); });
    {
        std::unique_lock<std::mutex> lock(counted.mutex);
        ASSERT_TRUE(counted.changed.wait_for(lock, std::chrono::seconds(10), [&] { return counted.entered == 2; }));
    }
    // Asked aside, so that a wait shows as a failure rather than a hang.
    auto meanwhile = std::async(std::launch::async, [&] { return N(shared.stands()); });
    const bool answered = meanwhile.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "waited for the slow computation";
    {
        std::lock_guard<std::mutex> lock(counted.mutex);
        counted.gateOpen = true;
        counted.changed.notify_all();
    }
    waiting.join();
    EXPECT_EQ(meanwhile.get(), answered ? 1 : 2) << "the answer before";
    EXPECT_EQ(slow, 2) << "the one who asked first waited for the fresh one";
    EXPECT_EQ(counted.computed, 2);
}

// A shift report, past its age, is given while the next is made: a
// supervisor never waits for a few seconds of the database's work once one
// was made. And the running shift's and the one just ended are made ahead.
TEST(SharedAnswers, ShiftReportsAreGivenWhileMadeAgainAndMadeAhead)
{
    Counted counted;
    ShiftReportQuery q;
    q.date = QDate(2026, 12, 13);
    q.number = 1;
    {
        SharedPlantData shared(Using(counted), 2, 1000, 10000, ShiftReportLife{0, 3600 * 1000});
        ASSERT_EQ(shared.shiftReport(q)->shift.number, 1);  // the first is waited for
        {
            std::lock_guard<std::mutex> lock(counted.mutex);
            counted.reportGateOpen = false;
        }
        auto meanwhile = std::async(std::launch::async, [&] { return shared.shiftReport(q); });
        const bool answered = meanwhile.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "waited for the report being made";
        {
            std::unique_lock<std::mutex> lock(counted.mutex);
            EXPECT_TRUE(counted.changed.wait_for(lock, std::chrono::seconds(10),
                                                 [&] { return counted.reportsAsked.size() == 2; }))
                << "the next one was not begun";
            counted.reportGateOpen = true;
            counted.changed.notify_all();
        }
        const auto given = meanwhile.get();
        ASSERT_TRUE(given);
        EXPECT_EQ(given->shift.number, 1) << "the one made before";
    }

    // Shifts that began 30 minutes ago and ended 30 minutes ago.
    const QTime now = QTime::currentTime();
    const int minute = now.hour() * 60 + now.minute();
    const ShiftStarts starts = {(minute + 1440 - 30) % 1440, (minute + 1440 - 30 + 720) % 1440};
    const ShiftChoice running = shiftAt(nowAsJournalTime(), starts);
    const ShiftChoice before = *previousShift(running, starts);
    counted.reportsAsked.clear();
    std::vector<std::future<int>> questions;  // outlives the service, which answers them when it stops
    SharedPlantData shared(Using(counted), 2, 1000, 10000, ShiftReportLife{3600 * 1000, 3600 * 1000});
    shared.keepShiftReportsReady(starts, 3600 * 1000);
    {
        std::unique_lock<std::mutex> lock(counted.mutex);
        ASSERT_TRUE(counted.changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return counted.reportsAsked.size() == 2; }));
        EXPECT_EQ(counted.reportsAsked[0], std::pair(running.date, running.number));
        EXPECT_EQ(counted.reportsAsked[1], std::pair(before.date, before.number));
    }
    for (const ShiftChoice& s : {running, before}) {
        ShiftReportQuery asked;
        asked.date = s.date;
        asked.number = s.number;
        EXPECT_TRUE(shared.shiftReport(asked));
    }
    EXPECT_EQ(shared.computations(), 2) << "a supervisor's question made a report again";
    // While it waits for its next round, every other question still reaches a worker.
    for (int i = 0; i < 10; ++i) {
        questions.push_back(std::async(std::launch::async, [&, i] { return N(shared.serial(QString::number(i))); }));
        ASSERT_EQ(questions.back().wait_for(std::chrono::seconds(10)), std::future_status::ready) << i;
    }
}
