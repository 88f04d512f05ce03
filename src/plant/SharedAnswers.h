#pragma once
// The record's answers shared by the clients asking within a second: twenty
// browsers that each ask every few seconds cost the database one question a
// second per answer, not twenty. Each answer is computed at most once at a
// time, on threads of its own with connections of their own; a client gets
// an answer at most maxAgeMs old. One older than half of that is computed
// again in the background while it is still given, so under steady load
// nobody waits for the database. A computation slower than half of maxAgeMs
// would still make clients wait, and while one waits the HTTP thread serves
// no one: so while one is on its way the answer before it is given, up to
// graceMs old. Without one (the first question, or one after a quiet while)
// the client waits for a fresh answer.
//
// A shift report is a few seconds of the database's work at a plant's scale
// and a document of a period, not a live figure: it is given up to its own
// maxAgeMs old and, older, given while the next one is made, up to its own
// graceMs; keepShiftReportsReady makes the running shift's and the one just
// ended ahead of anyone asking.
#include "PlantHandler.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// How old a shift report may be given, and given while the next is made.
struct ShiftReportLife {
    qint64 maxAgeMs = 5 * 60 * 1000;
    qint64 graceMs = 60 * 60 * 1000;
};

class SharedPlantData : public PlantData {
public:
    using MakeData = std::function<std::unique_ptr<PlantData>()>;
    // make: a reader of the record for each worker thread.
    explicit SharedPlantData(MakeData make, int workers = 2, qint64 maxAgeMs = 1000, qint64 graceMs = 10000,
                             ShiftReportLife reports = ShiftReportLife());
    ~SharedPlantData() override;
    SharedPlantData(const SharedPlantData&) = delete;
    SharedPlantData& operator=(const SharedPlantData&) = delete;

    std::optional<QJsonObject> stands() override;
    std::optional<QJsonObject> shift() override;
    std::optional<QJsonObject> yield() override;
    std::optional<QJsonObject> serial(const QString& serial) override;
    std::optional<QJsonObject> failures(const FailuresQuery& query) override;
    std::optional<QJsonObject> service(const FailuresQuery& query) override;
    std::optional<PlantMetricsFigures> metrics() override;
    std::optional<BoardSheet> boardSheet(const QString& serial) override;
    std::optional<ShiftReport> shiftReport(const ShiftReportQuery& query) override;

    // Computations run so far (for the tests: how many the clients shared).
    long long computations() const;

    // From now on, every everyMs: the running shift's report and, for an hour
    // after its end (lines shipped late), the one before it, each made again
    // once older than half its maxAgeMs.
    void keepShiftReportsReady(const ShiftStarts& starts, qint64 everyMs = 60 * 1000);

private:
    struct Entry {
        std::optional<QJsonObject> json;
        std::optional<PlantMetricsFigures> metrics;
        std::optional<BoardSheet> sheet;
        std::optional<ShiftReport> shiftReport;
        qint64 atMs = -1;  // when computed; -1: never
        bool inFlight = false;
        bool failed = false;  // the last computation had no answer
        long long generation = 0;  // computations finished
    };
    using Job = std::function<void(PlantData&, Entry&)>;

    struct Life {
        qint64 maxAgeMs, graceMs;
        bool giveOldWhileMaking;  // past maxAgeMs: the answer there is while the next is made
    };
    Entry answer(const QString& key, Job job);
    Entry answer(const QString& key, Job job, const Life& life);
    void prepareReports(ShiftStarts starts, qint64 everyMs);
    void start(const QString& key, Job job);  // with mutex_ held
    void work();

    MakeData make_;
    qint64 maxAgeMs_;
    qint64 graceMs_;
    ShiftReportLife reports_;
    mutable std::mutex mutex_;
    std::condition_variable done_, queued_, stopped_;
    std::map<QString, Entry> entries_;
    std::deque<std::pair<QString, Job>> jobs_;
    std::vector<std::thread> workers_;
    std::thread preparer_;
    long long computations_ = 0;
    bool stopping_ = false;
};

// The key of a failures or service question: its period and its stand.
QString failuresQueryKey(const FailuresQuery& query);
