#pragma once
// Production figures of the record, counted by PostgreSQL over the period
// asked: what computeFigures counts over the same lines in the order they
// happened, without a line coming over the wire. A question costs what its
// answer costs, not what the period holds.
//
// Where the two may differ (lines no stand's program writes): a date or time
// written with fewer digits ("1.3.2024") is dated in the record and undated
// to computeFigures; a refused line is undated in the record (other without a
// period, left out with one) however its text reads; a current is that of the
// column (a "+5" or " 5" is 5 here, none to computeFigures); passedByStand is
// keyed by the stand number as a number ("05" -> "5").
//
// Lines of one second are taken in the order of their journals in the record
// (journals.seq), then of their place in the journal; so a board programmed on
// one stand and tested on another is one board, as computeFigures over all
// stands' lines in time order counts it.
#include "core/stats/ProductionStats.h"

#include <QString>
#include <map>
#include <optional>
#include <string>

class PgConnection;

// Currents sent for the chart at most: every n-th passed board's current in
// time order with n = ceil(count / kRecordMaxCurrents), the points the
// statistics window would draw of them all (its kMaxPoints). The summary and
// the histogram's bins are always of every current.
inline constexpr long long kRecordMaxCurrents = 4000;

// stand: the stand's name in the record, "" for all stands together.
std::optional<ProductionFigures> recordProductionFigures(PgConnection& db, const QString& stand,
                                                         const StatsQuery& query, std::string* error = nullptr);

// Only the groups with their counts, boards and first pass (what the page's
// yield chart shows): the same statement without the lists and the currents.
std::optional<std::vector<StatsGroup>> recordFigureGroups(PgConnection& db, const QString& stand,
                                                          const StatsQuery& query, std::string* error = nullptr);

// EXPLAIN (ANALYZE, BUFFERS) of the statement recordProductionFigures
// (whole) or recordFigureGroups sends, for the README and plant_bench.
std::optional<std::string> explainRecordFigures(PgConnection& db, const QString& stand, const StatsQuery& query,
                                                bool whole, std::string* error = nullptr);

// Each stand's journal counted alone (a board that went from one stand to
// another is a board of each), by stand name; one statement for all stands.
// What recordFigureGroups asked of each stand would sum to.
struct RecordStandYield {
    long long boards = 0, firstPass = 0;
    long long passed = 0, failedProgramming = 0;
};
std::optional<std::map<QString, RecordStandYield>> recordStandYields(PgConnection& db, const StatsPeriod& period,
                                                                     std::string* error = nullptr);
