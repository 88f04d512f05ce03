#pragma once
// Questions to the record about the boards' test runs: a serial's runs, why
// boards failed, and how long each stage takes. As in RecordQueries, values
// go in as parameters and every answer is read as text and checked.
//
// A period is the stand's own clock, as the journal's times are: a run is in
// it by the wall-clock time its line gives for the start (started_local).
// Interrupted runs (the program lost the stand) are never failures.
#include "core/testrun/TestRunFigures.h"
#include "core/stats/ProductionStats.h"
#include "core/testrun/TestRun.h"

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PgConnection;

struct RecordRunFilter {
    // [since, until): a time the database reads ("2024-05-01", "2024-05-01
    // 08:00") or hours / days back from the server's now ("8h", "7d"); "" for
    // no bound.
    std::string since, until;
    std::optional<int> standNumber;  // the stand's number in the run's line
    QString standName;               // the stand's name in the record; "" for all
};
// The filter of a period of the statistics (journal times: the stand's clock).
RecordRunFilter recordRunFilter(const StatsPeriod& period);

struct RecordTestRun {
    QString stand, host;  // the record's
    bool refused = false;
    bool readable = false;  // the line is a run's line: run holds it
    TestRun run;
    QString line;  // as shipped
};
// Every run of a serial number on all stands, oldest first; refused lines
// whose text holds it too.
std::optional<std::vector<RecordTestRun>> findSerialTestRuns(PgConnection& db, const QString& serial,
                                                             std::string* error = nullptr);
QJsonObject recordTestRunJson(const RecordTestRun& run);

struct RecordRunCounts {
    QString stand;  // "" for the total
    long long runs = 0, passed = 0, notPassed = 0, interrupted = 0;
};
// Per stand by name, the total last (also when there are no runs).
std::optional<std::vector<RecordRunCounts>> recordRunCounts(PgConnection& db, const RecordRunFilter& filter,
                                                            std::string* error = nullptr);
QJsonObject recordRunCountsJson(const RecordRunCounts& counts);

enum class FailureGrouping { Stage, Function };
std::optional<FailureGrouping> parseFailureGrouping(const QString& text);  // stage, function
QString failureGroupingName(FailureGrouping grouping);

struct FailureCount {
    int stage = -1;  // by stage: the last stage reached (-1: none seen)
    QString text;    // by stage: the stage's text; by function: the lamp's caption
    long long count = 0;
    double share = 0;       // of the failed runs
    double cumulative = 0;  // this and every item before it
};

struct RecordFailures {
    FailureGrouping by = FailureGrouping::Stage;
    // Runs not passed: the shares' whole. By function the shares may sum past
    // 1, since a run may leave several functions red (or none).
    long long failed = 0;
    std::vector<FailureCount> items;  // Pareto order: most first, then by stage or caption
    long long withoutFunction = 0;    // by function: failed runs with no function red
};
std::optional<RecordFailures> recordFailures(PgConnection& db, const RecordRunFilter& filter, FailureGrouping by,
                                             std::string* error = nullptr);

// Every stand's failed runs by last stage (-1: none), in one statement: what
// the monitoring asks of all stands at once.
using RecordFailedByStage = std::map<QString, std::map<int, long long>>;
std::optional<RecordFailedByStage> recordFailedRunsByStage(PgConnection& db, const RecordRunFilter& filter,
                                                           std::string* error = nullptr);

// The runs counted and the failed ones both ways, from one look at the
// period's rows: what the plant's page asks every few seconds.
struct RecordFailureFigures {
    std::vector<RecordRunCounts> counts;  // as recordRunCounts()
    RecordFailures byStage, byFunction;
};
std::optional<RecordFailureFigures> recordFailureFigures(PgConnection& db, const RecordRunFilter& filter,
                                                         std::string* error = nullptr);
// {"by": "stage", "failed": 12, "items": [{"stage": 5, "text": ..., "count": 7, "share": ..., "cumulative": ...}]}
QJsonObject recordFailuresJson(const RecordFailures& failures);

struct RecordStageTime {
    int stage = 0;
    long long runs = 0;  // passed runs that showed the stage
    long long medianMs = 0;
    long long p90Ms = 0;  // nearest rank, as the median
};

struct RecordTestRunFigures {
    RecordRunCounts counts;
    std::vector<RecordStageTime> stages;  // passed runs only, by stage number
};
// The runs of one stand (by number or name) or of all in the period: their
// counts, and each stage's median and 90th percentile over the passed runs
// (percentile_disc: a duration some run really had).
std::optional<RecordTestRunFigures> recordTestRuns(PgConnection& db, const RecordRunFilter& filter,
                                                   std::string* error = nullptr);
QJsonObject recordTestRunFiguresJson(const RecordTestRunFigures& figures);
// The stages of all stands' passed runs in the period, as recordTestRuns
// gives them: from the stage times the record keeps per hour and per day
// when it has them and the period's bounds are whole hours, from the runs'
// lines otherwise.
std::optional<std::vector<RecordStageTime>> recordStageTimes(PgConnection& db, const StatsPeriod& period,
                                                             std::string* error = nullptr);

// The period's runs as the statistics window shows them for a file: the
// outcomes, both Paretos and the passed runs' stage times.
std::optional<TestRunFigures> recordTestRunFigures(PgConnection& db, const RecordRunFilter& filter,
                                                   std::string* error = nullptr);
