/*
 * Keeps computed plant answers in entries_, keyed by the question's text, and hands out copies of
 * them under mutex_. A caller in answer() either gets the copy there is, sometimes after queuing a
 * background refresh through start(), or queues a job and waits on done_ until that key's
 * generation moves. Worker threads pop jobs_, run each job on their own PlantData outside the
 * lock, and write the result back into the entry. A separate preparer thread, started once by
 * keepShiftReportsReady, asks for shift reports on a timer. The destructor stops all of these
 * threads through stopping_ and the three condition variables.
 */
#include "SharedAnswers.h"

#include <chrono>

namespace {

// A steady clock, so a change of the system clock neither ages nor freshens an entry.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keyed answers (serials, periods) no one asked for in this long are dropped
// once there are many, so no client grows the table without bound.
constexpr qint64 kForgetAfterMs = 10000;
// The sweep in answer() runs only while the table holds more than this, and it judges age by atMs,
// the end of the entry's last successful computation.
constexpr size_t kManyEntries = 1000;

}  // namespace

// Fields are joined by '|', with an absent bound or stand number written as '-' and thisShift as 1
// or 0. For example, thisShift set, from 100, no to, stand 3 and stand name A give "1|100|-|3|A".
QString failuresQueryKey(const FailuresQuery& q)
{
    auto time = [](const std::optional<JournalTime>& t) { return t ? QString::number(*t) : QStringLiteral("-"); };
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(q.thisShift ? 1 : 0)
        .arg(time(q.from), time(q.to), q.standNumber ? QString::number(*q.standNumber) : QStringLiteral("-"),
             q.standName);
}

// At least one worker is started even when workers is zero or less. The threads start in the body,
// after every member they touch has been initialised.
SharedPlantData::SharedPlantData(MakeData make, int workers, qint64 maxAgeMs, qint64 graceMs, ShiftReportLife reports)
    : make_(std::move(make)), maxAgeMs_(maxAgeMs), graceMs_(graceMs), reports_(reports)
{
    for (int i = 0; i < std::max(1, workers); ++i)
        workers_.emplace_back([this] { work(); });
}

// stopping_ is set under the lock so that each wait's predicate sees it. queued_ wakes idle
// workers, done_ releases clients waiting in answer(), and stopped_ ends the preparer's sleep.
// Jobs still queued are dropped, and a job already running is finished before its worker returns.
SharedPlantData::~SharedPlantData()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    done_.notify_all();
    stopped_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    if (preparer_.joinable())
        preparer_.join();
}

long long SharedPlantData::computations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return computations_;
}

void SharedPlantData::work()
{
    // Each worker makes its own reader on its own thread, before taking the lock, and keeps it
    // until the worker returns.
    const std::unique_ptr<PlantData> data = make_();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        auto [key, job] = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted when the job is taken, not when it finishes.
        ++computations_;
        // The job runs unlocked and writes only into the local fresh, so clients and the other
        // workers carry on meanwhile.
        lock.unlock();
        Entry fresh;
        job(*data, fresh);
        // Stamped when the job ends, so an answer's age counts from when it was ready.
        fresh.atMs = steadyMs();
        lock.lock();
        // The entry is still there, because the sweep in answer() skips entries in flight.
        Entry& e = entries_[key];
        // A failed question keeps the answer there was; it ages out by itself.
        e.failed = !fresh.json && !fresh.metrics && !fresh.sheet && !fresh.shiftReport;
        if (!e.failed) {
            e.json = std::move(fresh.json);
            e.metrics = std::move(fresh.metrics);
            e.sheet = std::move(fresh.sheet);
            e.shiftReport = std::move(fresh.shiftReport);
            e.atMs = fresh.atMs;
        }
        e.inFlight = false;
        // The generation moves on success and failure alike, so a waiter in answer() wakes either
        // way. notify_all is needed because every waiter, whatever its key, shares done_.
        ++e.generation;
        done_.notify_all();
    }
}

// inFlight is set before the job is queued. Other callers asking for the same key meanwhile wait
// for this job instead of queuing another.
void SharedPlantData::start(const QString& key, Job job)
{
    entries_[key].inFlight = true;
    jobs_.emplace_back(key, std::move(job));
    queued_.notify_one();
}

// Ordinary answers use the constructor's ages. Past maxAgeMs, the old answer is given only while a
// computation is already in flight.
SharedPlantData::Entry SharedPlantData::answer(const QString& key, Job job)
{
    return answer(key, std::move(job), Life{maxAgeMs_, graceMs_, false});
}

// With maxAgeMs 1000 and graceMs 10000: at age 600 a refresh is queued (600 > 500) and the current
// copy is returned. At age 3000 a good answer is returned if a computation is already in flight;
// otherwise this caller queues one and waits. At age 12000, or after a failure, the caller always
// waits. A never-computed entry (atMs -1) counts as exactly maxAgeMs old, so it takes the waiting
// path.
SharedPlantData::Entry SharedPlantData::answer(const QString& key, Job job, const Life& life)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The sweep erases entries that are not in flight and whose last computation is too old, fixed
    // keys such as "stands" included.
    if (entries_.size() > kManyEntries) {
        const qint64 now = steadyMs();
        for (auto it = entries_.begin(); it != entries_.end();)
            it = !it->second.inFlight && now - it->second.atMs > kForgetAfterMs ? entries_.erase(it) : std::next(it);
    }
    Entry& e = entries_[key];
    const qint64 age = e.atMs < 0 ? life.maxAgeMs : steadyMs() - e.atMs;
    if (age < life.maxAgeMs) {
        if (age > life.maxAgeMs / 2 && !e.inFlight)
            start(key, std::move(job));
        // Returned by value, so the caller holds a copy that later writes into entries_ do not
        // touch.
        return e;
    }
    const bool usable = e.atMs >= 0 && !e.failed && age < life.graceMs;
    // With giveOldWhileMaking, a usable answer past maxAgeMs starts the job itself, so the next
    // step returns the old answer at once instead of waiting.
    if (usable && life.giveOldWhileMaking && !e.inFlight)
        start(key, std::move(job));
    if (usable && e.inFlight)
        return e;
    // Too old: wait for the computation in flight, or for one of our own.
    if (!e.inFlight)
        start(key, std::move(job));
    // The entry is looked up again by key rather than through e, because the lock is released
    // while waiting and another caller's sweep may erase it once it is no longer in flight.
    const long long generation = entries_[key].generation;
    // The wait also ends on stopping_, and the caller then gets whatever the entry holds.
    done_.wait(lock, [&] { return stopping_ || entries_[key].generation != generation; });
    const Entry& now = entries_[key];
    if (now.failed)
        return {};  // the database did not answer: no figures rather than old ones
    return now;
}

// Each public question sets one field of the entry and returns that field. A key prefix keeps
// questions of different kinds apart, and captured arguments are copied into the job because it
// runs later on a worker.
std::optional<QJsonObject> SharedPlantData::stands()
{
    return answer(QStringLiteral("stands"), [](PlantData& d, Entry& e) { e.json = d.stands(); }).json;
}

std::optional<QJsonObject> SharedPlantData::shift()
{
    return answer(QStringLiteral("shift"), [](PlantData& d, Entry& e) { e.json = d.shift(); }).json;
}

std::optional<QJsonObject> SharedPlantData::yield()
{
    return answer(QStringLiteral("yield"), [](PlantData& d, Entry& e) { e.json = d.yield(); }).json;
}

std::optional<QJsonObject> SharedPlantData::serial(const QString& serial)
{
    return answer(QStringLiteral("serial|") + serial, [serial](PlantData& d, Entry& e) { e.json = d.serial(serial); })
        .json;
}

std::optional<QJsonObject> SharedPlantData::failures(const FailuresQuery& query)
{
    return answer(QStringLiteral("failures|") + failuresQueryKey(query),
                  [query](PlantData& d, Entry& e) { e.json = d.failures(query); })
        .json;
}

std::optional<QJsonObject> SharedPlantData::service(const FailuresQuery& query)
{
    return answer(QStringLiteral("service|") + failuresQueryKey(query),
                  [query](PlantData& d, Entry& e) { e.json = d.service(query); })
        .json;
}

std::optional<PlantMetricsFigures> SharedPlantData::metrics()
{
    return answer(QStringLiteral("metrics"), [](PlantData& d, Entry& e) { e.metrics = d.metrics(); }).metrics;
}

std::optional<BoardSheet> SharedPlantData::boardSheet(const QString& serial)
{
    return answer(QStringLiteral("board|") + serial, [serial](PlantData& d, Entry& e) { e.sheet = d.boardSheet(serial); })
        .sheet;
}

std::optional<ShiftReport> SharedPlantData::shiftReport(const ShiftReportQuery& query)
{
    // An absent date or number is written as '-', so a query with neither has the key
    // "shiftReport|-|-".
    const QString key = QStringLiteral("shiftReport|%1|%2")
                            .arg(query.date ? query.date->toString(Qt::ISODate) : QStringLiteral("-"))
                            .arg(query.number ? QString::number(*query.number) : QStringLiteral("-"));
    return answer(key, [query](PlantData& d, Entry& e) { e.shiftReport = d.shiftReport(query); },
                  Life{reports_.maxAgeMs, reports_.graceMs, true})
        .shiftReport;
}

// Only the first call starts the preparer, and no call does once stopping has begun. Later calls
// with other starts or periods are ignored.
void SharedPlantData::keepShiftReportsReady(const ShiftStarts& starts, qint64 everyMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!preparer_.joinable() && !stopping_)
        preparer_ = std::thread([this, starts, everyMs] { prepareReports(starts, everyMs); });
}

void SharedPlantData::prepareReports(ShiftStarts starts, qint64 everyMs)
{
    // An hour, in the journal's seconds, after the previous shift's end, during which that shift
    // is still asked for.
    constexpr JournalTime kLateLinesSeconds = 3600;
    auto ask = [this](const ShiftChoice& shift) {
        ShiftReportQuery q;
        q.date = shift.date;
        q.number = shift.number;
        // The result is dropped: the call only fills or refreshes the cached report.
        shiftReport(q);
    };
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Unlocked before asking, since shiftReport takes mutex_ itself and std::mutex is not
        // recursive.
        lock.unlock();
        const JournalTime now = nowAsJournalTime();
        const ShiftChoice running = shiftAt(now, starts);
        ask(running);
        if (const auto before = previousShift(running, starts); before && now - *before->period.to < kLateLinesSeconds)
            ask(*before);
        lock.lock();
        // Not queued_: a job's notify_one must reach a worker.
        stopped_.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(everyMs, 1)), [this] { return stopping_; });
    }
}
