/*
 * Reduces the tests file to TestRunFigures: run counts per outcome, not-passed runs by their last
 * stage and by failed function, and the median and 90th-percentile stage durations of passed runs.
 * LineReader turns each line into a TestRunGist and hands it to a Tally, which drops runs outside
 * the period. readTestRunFigures() splits the file into byte ranges and reads each on its own
 * thread with readPart(), into a Tally of its own. It merges the tallies in file order before
 * figures() builds the result. The two testRunFigures() overloads use one Tally for runs or bytes
 * already in memory.
 */
#include "core/testrun/TestRunFigures.h"

#include "core/testrun/TestRunScanner.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The passed runs' durations of a stage: a count per ms up to a minute and
// more (the stand's stages take seconds), the longer ones as they are. A
// million runs of twenty stages are counted without a value stored.
class Durations {
public:
    // Each duration below this many ms gets its own counter. The 65536 quint32 counters are
    // allocated on the first such value.
    static constexpr qint64 kCounted = 65536;

    bool empty() const { return total_ == 0; }
    long long size() const { return total_; }

    void add(qint64 ms)
    {
        ++total_;
        if (ms >= kCounted) {
            longer_.push_back(ms);
            return;
        }
        if (counts_.empty())
            counts_.resize(kCounted);
        // ms must not be negative, because it indexes counts_ directly; Tally clamps it to 0
        // before the call.
        ++counts_[static_cast<size_t>(ms)];
    }

    void merge(Durations&& other)
    {
        total_ += other.total_;
        longer_.insert(longer_.end(), other.longer_.begin(), other.longer_.end());
        // When this side has no counters yet, it takes the other's vector whole instead of adding
        // to 65536 zeros.
        if (counts_.empty())
            counts_ = std::move(other.counts_);
        else if (!other.counts_.empty())
            for (size_t i = 0; i < counts_.size(); ++i)
                counts_[i] += other.counts_[i];
    }

    // The value of 0-based rank in ascending order.
    qint64 at(long long rank)
    {
        // Walks the counters upward until more than rank values have been seen: with three values
        // of 10 ms and two of 20 ms, rank 3 gives 20. A rank beyond the counted values falls into
        // longer_, which nth_element reorders. rank must be below size().
        long long seen = 0;
        for (size_t ms = 0; ms < counts_.size(); ++ms) {
            seen += counts_[ms];
            if (seen > rank)
                return static_cast<qint64>(ms);
        }
        const auto nth = longer_.begin() + static_cast<long>(rank - seen);
        std::nth_element(longer_.begin(), nth, longer_.end());
        return *nth;
    }

private:
    long long total_ = 0;
    std::vector<quint32> counts_;
    std::vector<qint64> longer_;
};

struct StageSlot {
    long long failures = 0;
    std::string text;  // the latest run's text that ended here
    bool hasText = false;
    Durations durations;  // passed runs
};

// What one part of the runs adds up to; parts are merged in their order.
class Tally {
public:
    explicit Tally(const StatsPeriod& period) : period_(period) {}

    void add(const TestRunGist& run)
    {
        // Only a bounded period filters, and it then drops any run without a start. from is
        // inclusive and to is exclusive.
        if (period_.bounded()) {
            if (!run.hasStart || (period_.from && run.wallTime < *period_.from) || (period_.to && run.wallTime >= *period_.to))
                return;
        }
        // first_ and last_ span only the runs that passed the filter, whatever their outcome.
        if (run.hasStart) {
            first_ = first_ ? std::min(*first_, run.wallTime) : run.wallTime;
            last_ = last_ ? std::max(*last_, run.wallTime) : run.wallTime;
        }
        if (run.lastStage >= 0 && !run.lastStageText.empty()) {
            StageSlot& s = slot(run.lastStage);
            // Runs are added in file order, so the slot ends up with the text of the last run that
            // named the stage. Comparing first saves a copy when the text is unchanged.
            if (!s.hasText || s.text != run.lastStageText) {
                s.text.assign(run.lastStageText);
                s.hasText = true;
            }
        }
        switch (run.outcome) {
        case TestOutcome::Interrupted:
            ++interrupted_;
            return;
        // A not-passed run counts at its last stage even when that stage is -1, which then gets a
        // slot of its own in other_.
        case TestOutcome::NotPassed:
            ++notPassed_;
            ++slot(run.lastStage).failures;
            addFunctions(run.failed);
            return;
        case TestOutcome::Passed:
            break;
        }
        ++passed_;
        const auto& stages = run.stages;
        std::bitset<kDirect> seen;
        for (size_t i = 0; i < stages.size(); ++i) {
            // As TestRun::stageMs(): a stage seen twice counts from its first sighting.
            const int stage = stages[i].first;
            bool again = false;
            // Stages 0 to 255 are checked in the bitset; any other stage by a scan of the earlier
            // entries.
            if (stage >= 0 && stage < static_cast<int>(kDirect)) {
                again = seen.test(static_cast<size_t>(stage));
                seen.set(static_cast<size_t>(stage));
            } else {
                for (size_t j = 0; j < i && !again; ++j)
                    again = stages[j].first == stage;
            }
            if (again)
                continue;
            // Example: entries at 0, 2000 and 2000 ms in a run of 5000 ms give durations of 2000,
            // 0 and 3000 ms.
            const qint64 until = i + 1 < stages.size() ? stages[i + 1].second : run.runMs;
            slot(stage).durations.add(std::max<qint64>(until - stages[i].second, 0));
        }
    }

    void addBadLine() { ++bad_; }

    void merge(Tally&& later)
    {
        passed_ += later.passed_;
        notPassed_ += later.notPassed_;
        interrupted_ += later.interrupted_;
        bad_ += later.bad_;
        if (later.first_)
            first_ = first_ ? std::min(*first_, *later.first_) : later.first_;
        if (later.last_)
            last_ = last_ ? std::max(*last_, *later.last_) : later.last_;
        // later holds runs from further on in the file, so its text replaces this one's, as it
        // would in a single pass.
        later.forEachSlot([&](int stage, StageSlot& from) {
            StageSlot& to = slot(stage);
            to.failures += from.failures;
            if (from.hasText) {
                to.text = std::move(from.text);
                to.hasText = true;
            }
            to.durations.merge(std::move(from.durations));
        });
        // Function ids belong to each tally. later's sets are translated through their captions
        // into this tally's ids and sorted again, because the new ids need not keep the old order;
        // equal sets then add up.
        std::vector<int> ids;
        for (auto& [set, count] : later.failSets_) {
            ids.clear();
            for (int id : set)
                ids.push_back(functionId(later.functions_[static_cast<size_t>(id)]));
            std::sort(ids.begin(), ids.end());
            failSets_[ids] += count;
        }
    }

    TestRunFigures figures()
    {
        TestRunFigures f;
        f.passed = passed_;
        f.notPassed = notPassed_;
        f.interrupted = interrupted_;
        f.badLines = bad_;
        f.first = first_;
        f.last = last_;
        // At least 1, so the shares stay defined when no run failed.
        const double failed = static_cast<double>(std::max(notPassed_, 1LL));
        forEachSlot([&](int stage, StageSlot& s) {
            // A stage without a recorded caption takes stageText() when it is 0 to 255, and is
            // otherwise left empty.
            const QString text = s.hasText ? QString::fromStdString(s.text)
                                           : stage >= 0 && stage <= 255 ? stageText(static_cast<uint8_t>(stage)).value_or(QString())
                                                                       : QString();
            if (s.failures > 0)
                f.byStage.push_back({stage, text, s.failures, static_cast<double>(s.failures) / failed, 0});
            if (!s.durations.empty()) {
                auto& d = s.durations;
                StageTime t{stage, text, d.size(), 0, 0};
                const auto n = static_cast<size_t>(d.size());
                t.medianMs = d.at(static_cast<long long>(nearestRankIndex(n, 0.5)));
                t.p90Ms = d.at(static_cast<long long>(nearestRankIndex(n, 0.9)));
                f.stageTimes.push_back(t);
            }
        });
        // The sort is stable, so equal counts keep forEachSlot's order: negative stages, then 0 to
        // 255, then larger ones, each ascending.
        std::stable_sort(f.byStage.begin(), f.byStage.end(),
                         [](const ParetoBar& a, const ParetoBar& b) { return a.count > b.count; });
        long long sum = 0;
        // cumulative is the running share of not-passed runs. Each such run counts at exactly one
        // stage, so the last bar reaches 1 whenever any run failed.
        for (ParetoBar& bar : f.byStage) {
            sum += bar.count;
            bar.cumulative = static_cast<double>(sum) / failed;
        }

        std::vector<FunctionSet> sets;
        sets.reserve(failSets_.size());
        for (const auto& [set, count] : failSets_) {
            // Runs that failed with no function listed.
            if (set.empty()) {
                f.failedWithoutFunction += count;
                continue;
            }
            FunctionSet named{{}, count};
            for (int id : set)
                named.functions.push_back(QString::fromStdString(functions_[static_cast<size_t>(id)]));
            sets.push_back(std::move(named));
        }
        f.byFunction = functionPareto(sets, notPassed_);
        return f;
    }

    static size_t nearestRankIndex(size_t n, double fraction)
    {
        // As percentile_disc: the first value whose rank reaches fraction * n.
        const double rank = std::ceil(fraction * static_cast<double>(n));
        // Examples: n = 10 gives index 4 for 0.5 and index 8 for 0.9; n = 1 and n = 0 both give 0,
        // so callers must check for an empty set themselves. The min caps the rank at n.
        return rank <= 1 ? 0 : std::min(n, static_cast<size_t>(rank)) - 1;
    }

private:
    StageSlot& slot(int stage)
    {
        // Stages 0 to 255 live in a vector allocated on first use, with used_ marking which ones
        // hold data. Any other stage goes into the map.
        if (stage >= 0 && stage < static_cast<int>(kDirect)) {
            if (direct_.empty())
                direct_.resize(kDirect);
            used_[static_cast<size_t>(stage)] = true;
            return direct_[static_cast<size_t>(stage)];
        }
        return other_[stage];
    }

    template <typename F>
    void forEachSlot(F f)
    {
        for (auto& [stage, s] : other_)
            if (stage < 0)
                f(stage, s);
        for (size_t i = 0; i < direct_.size(); ++i)
            if (used_[i])
                f(static_cast<int>(i), direct_[i]);
        for (auto& [stage, s] : other_)
            if (stage >= 0)
                f(stage, s);
    }

    // A linear search; an id is an index into functions_, in the order the captions were first
    // seen.
    int functionId(std::string_view name)
    {
        for (size_t i = 0; i < functions_.size(); ++i)
            if (functions_[i] == name)
                return static_cast<int>(i);
        functions_.emplace_back(name);
        return static_cast<int>(functions_.size() - 1);
    }

    void addFunctions(const std::vector<std::string_view>& failed)
    {
        // ids_ is a member so that its buffer is reused from run to run. A not-passed run with no
        // failed function makes the empty set.
        ids_.clear();
        for (std::string_view name : failed)
            ids_.push_back(functionId(name));
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());  // a caption twice is one function
        auto it = failSets_.find(ids_);
        if (it == failSets_.end())
            failSets_.emplace(ids_, 1);
        else
            ++it->second;
    }

    static constexpr size_t kDirect = 256;
    StatsPeriod period_;
    long long passed_ = 0, notPassed_ = 0, interrupted_ = 0, bad_ = 0;
    std::optional<JournalTime> first_, last_;
    std::vector<StageSlot> direct_;
    std::array<bool, kDirect> used_{};
    std::map<int, StageSlot> other_;
    std::vector<std::string> functions_;
    std::map<std::vector<int>, long long> failSets_;
    std::vector<int> ids_;
};

// One line of the file: the scanner, or the parser when the scanner is unsure.
class LineReader {
public:
    explicit LineReader(Tally& tally) : tally_(tally) {}

    void line(std::string_view text)
    {
        // The scanner is tried first, and when it declines, the full parser decides. testRunGist()
        // is given storage_, a member, so whatever it keeps there outlives this call.
        if (scanTestRunLine(text, gist_)) {
            tally_.add(gist_);
            return;
        }
        TestRun run;
        if (parseTestRunLine(text, run)) {
            tally_.add(testRunGist(run, storage_));
            return;
        }
        // A blank line (an editor's last line) is nothing; anything else is damage.
        for (char c : text)
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
                tally_.addBadLine();
                return;
            }
    }

    // Every line of bytes; the last one may lack its '\n'.
    void lines(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // Each piece keeps its '\n'; a last piece without one is still passed on.
            const size_t nl = bytes.find('\n');
            const size_t n = nl == std::string_view::npos ? bytes.size() : nl + 1;
            line(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }

private:
    Tally& tally_;
    TestRunGist gist_;
    std::vector<std::string> storage_;
};

// The lines that start in [begin, end) of the file: those lines are read to
// their end, past end when they run over. false on a read error.
bool readPart(int fd, qint64 begin, qint64 end, qint64 size, size_t blockBytes, Tally& tally, int& error)
{
    // A block of at least one byte, so a block size of zero still makes progress.
    const size_t block = std::max<size_t>(blockBytes, 1);
    LineReader reader(tally);
    std::string buffer;
    buffer.resize(block);
    std::string carry;       // a line begun in an earlier block
    // Reading starts one byte early. If that byte is '\n', the part's first line begins exactly at
    // begin and is kept; otherwise the line in progress is skipped, because the earlier part reads
    // it past its own end. Example: with begin = 100 and a '\n' at byte 99, lineStart becomes 100.
    bool skipping = begin > 0;  // the line running into the part is the earlier part's
    qint64 at = skipping ? begin - 1 : 0;
    qint64 lineStart = at;  // in the file, of carry's first byte (or the next line)
    while (at < size) {
        const size_t want = static_cast<size_t>(std::min<qint64>(static_cast<qint64>(block), size - at));
        // pread takes its own offset, so the threads share fd without sharing a file position.
        const ssize_t got = pread(fd, buffer.data(), want, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (got == 0)
            break;  // cut short since it was measured
        std::string_view block(buffer.data(), static_cast<size_t>(got));
        const qint64 blockStart = at;
        at += got;
        if (skipping) {
            const size_t nl = block.find('\n');
            // A block without '\n' lies wholly inside the skipped line.
            if (nl == std::string_view::npos)
                continue;
            block.remove_prefix(nl + 1);
            lineStart = blockStart + static_cast<qint64>(nl) + 1;
            skipping = false;
        }
        // The first '\n' of the block ends the carried line, whose start lineStart still marks.
        if (!carry.empty()) {
            const size_t nl = block.find('\n');
            if (nl == std::string_view::npos) {
                carry.append(block);
                continue;
            }
            carry.append(block.substr(0, nl + 1));
            reader.line(carry);
            lineStart += static_cast<qint64>(carry.size());
            carry.clear();
            block.remove_prefix(nl + 1);
        }
        // A line that starts at or past end belongs to the next part.
        if (lineStart >= end)
            return true;
        // Whole lines of this block that start in the part.
        const size_t last = block.rfind('\n');
        std::string_view whole = last == std::string_view::npos ? std::string_view() : block.substr(0, last + 1);
        std::string_view rest = block.substr(whole.size());
        if (lineStart + static_cast<qint64>(whole.size()) > end) {
            // The part ends inside this block: up to the line that starts at or past end.
            size_t upTo = 0;
            // Example: with lineStart 90, end 100 and lines of 6, 8 and 3 bytes, upTo goes to 6
            // (the line at 90), then to 14 (the line at 96), and stops because the next line
            // starts at 104.
            while (upTo < whole.size() && lineStart + static_cast<qint64>(upTo) < end)
                upTo = whole.find('\n', upTo) + 1;
            reader.lines(whole.substr(0, upTo));
            return true;
        }
        reader.lines(whole);
        lineStart += static_cast<qint64>(whole.size());
        if (lineStart >= end)
            return true;
        // The unfinished last line waits in carry for the next block.
        carry.assign(rest);
    }
    // At the end of the file, a last line without '\n' still counts if it began inside the part.
    if (!skipping && !carry.empty() && lineStart < end)
        reader.line(carry);
    return true;
}

}  // namespace

JournalTime testRunWallTime(const QDateTime& start)
{
    // Built from start's own date and time fields, so the period is compared against the clock
    // time the run was stamped with.
    const QDate d = start.date();
    const QTime t = start.time();
    return journalTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

qint64 nearestRank(const std::vector<qint64>& sorted, double fraction)
{
    // An empty vector gives 0.
    return sorted.empty() ? 0 : sorted[Tally::nearestRankIndex(sorted.size(), fraction)];
}

TestRunFigures testRunFigures(const std::vector<TestRun>& runs, const StatsPeriod& period)
{
    Tally tally(period);
    std::vector<std::string> storage;
    for (const TestRun& run : runs)
        tally.add(testRunGist(run, storage));
    return tally.figures();
}

TestRunFigures testRunFigures(std::string_view bytes, const StatsPeriod& period)
{
    Tally tally(period);
    LineReader(tally).lines(bytes);
    return tally.figures();
}

std::optional<TestRunFigures> readTestRunFigures(const std::string& path, const StatsPeriod& period, QString* error,
                                                 TestRunReading reading)
{
    // The message reads "path: system error text".
    auto fail = [&](int code) -> std::optional<TestRunFigures> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(code)));
        return std::nullopt;
    };
    // Read, never mapped: a file cut short under a mapping ends the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    // A directory opens read-only but is refused here with EISDIR.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(code);
    }
    const qint64 size = st.st_size;
    // 0 asks for a count chosen here; any count above 64 is cut to 64.
    int threads = std::clamp(reading.threads, 0, 64);
    if (threads == 0) {
        // Small files are not worth a thread; every part is a few blocks at least.
        const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
        // Each part gets about four blocks at least. With 1 MiB blocks, a 10 MiB file gives
        // 10485760 / 4194305 = 2 threads, and never more than the cores counted, clamped to 1 to
        // 16.
        threads = static_cast<int>(std::clamp<qint64>(size / (4 * static_cast<qint64>(reading.blockBytes) + 1), 1, cores));
    }
    std::vector<Tally> tallies(static_cast<size_t>(threads), Tally(period));
    std::vector<int> errors(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([&, i] {
            // Part i covers [size * i / threads, size * (i + 1) / threads), so the bounds of
            // neighbouring parts meet. Each thread writes only its own tally and its own error
            // slot.
            readPart(fd, size * i / threads, size * (i + 1) / threads, size, reading.blockBytes, tallies[static_cast<size_t>(i)],
                     errors[static_cast<size_t>(i)]);
        });
    // Meanwhile the calling thread reads part 0.
    readPart(fd, 0, size / threads, size, reading.blockBytes, tallies[0], errors[0]);
    for (std::thread& w : workers)
        w.join();
    ::close(fd);
    // Errors are read only after every thread has joined, and the first nonzero one in part order
    // is reported.
    for (int code : errors)
        if (code != 0)
            return fail(code);
    // Tallies are merged in part order, so a later part's captions win, as they would in one pass.
    for (size_t i = 1; i < tallies.size(); ++i)
        tallies[0].merge(std::move(tallies[i]));
    return tallies[0].figures();
}

std::vector<ParetoBar> functionPareto(const std::vector<FunctionSet>& sets, long long failed)
{
    std::map<QString, long long> perFunction;
    // A run with several failed functions counts for each of them, so the shares may add up to
    // more than 1.
    for (const FunctionSet& set : sets)
        for (const QString& name : set.functions)
            perFunction[name] += set.runs;
    std::vector<ParetoBar> bars;
    for (const auto& [name, count] : perFunction)
        bars.push_back({-1, name, count, 0, 0});
    // The map gave them by caption: equal counts stay so.
    std::stable_sort(bars.begin(), bars.end(), [](const ParetoBar& a, const ParetoBar& b) { return a.count > b.count; });
    std::map<QString, size_t> rank;
    for (size_t r = 0; r < bars.size(); ++r)
        rank[bars[r].name] = r;
    // A failed run is covered from the first of its functions in the order on.
    std::vector<long long> coveredFrom(bars.size() + 1, 0);
    for (const FunctionSet& set : sets) {
        // A set with no function keeps bars.size(), the extra slot that the loop below never adds.
        size_t best = bars.size();
        for (const QString& name : set.functions)
            best = std::min(best, rank[name]);
        coveredFrom[best] += set.runs;
    }
    const double whole = static_cast<double>(std::max(failed, 1LL));
    long long covered = 0;
    // Example: {A, B} in 3 runs and {B} in 2, with 5 failed runs. B (5) comes first and covers all
    // 5 runs, so B's cumulative is 1; A's share is 0.6 and its cumulative stays 1.
    for (size_t r = 0; r < bars.size(); ++r) {
        covered += coveredFrom[r];
        bars[r].share = static_cast<double>(bars[r].count) / whole;
        bars[r].cumulative = static_cast<double>(covered) / whole;
    }
    return bars;
}
