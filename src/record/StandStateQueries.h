#pragma once
// How each stand spent a period: its state intervals (stand_events, kind
// 'state') summed per activity. An interval runs from its line's time to the
// next line's of the same stand; the last one of a stand whose program is
// still heard of (its live row fresh) runs to the server's now, otherwise to
// the live row's last update and "not running" after it. Time before a
// stand's first line counts as not running. So a stand's intervals cover any
// period without gaps or overlaps, whatever the PCs' clocks did.
#include "core/stand/StandActivity.h"
#include "record/RecordQueries.h"
#include "record/TestRunQueries.h"

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

class PgConnection;

struct StandStateTime {
    QString stand;  // the record's name; "" for the sum over all stands
    std::array<double, kStandActivities> seconds{};  // by StandActivity
    double total() const;
};

struct StandStateInterval {
    QString stand;
    StandActivity activity = StandActivity::NotRunning;
    QString detail;          // the stand's own text for the state, "" when none
    JournalTime from = 0, to = 0;  // the stand's clock, clipped to the period asked
};

// Per stand by name over [since, until) of the stand's clock (both bounds
// needed, as RecordRunFilter reads them; the part after now is not counted),
// the sum over all stands last.
// A program is still heard of while its live row is younger than silentAfterSeconds.
std::optional<std::vector<StandStateTime>> recordStateTimes(PgConnection& db, const RecordRunFilter& period,
                                                            std::string* error = nullptr,
                                                            int silentAfterSeconds = kDefaultSilentAfterSeconds);
// The intervals themselves, in time order per stand.
std::optional<std::vector<StandStateInterval>> recordStateIntervals(PgConnection& db, const RecordRunFilter& period,
                                                                    std::string* error = nullptr,
                                                                    int silentAfterSeconds = kDefaultSilentAfterSeconds);
