#pragma once
// The record's tables in the schema "stendzorva", created and upgraded by the
// program itself, one numbered step at a time, under a lock so that stands
// starting together do not race.
#include <string>

class PgConnection;

inline constexpr int kRecordSchemaVersion = 8;
inline constexpr const char* kLinesTable = "stendzorva.journal_lines";
// The first version with test_files and test_runs: against an older one the
// journal ships and the runs wait.
inline constexpr int kTestRunsSchemaVersion = 3;
// The first with service_files, service_log and the stands' firmware columns:
// against an older one the service lines wait as the runs do.
inline constexpr int kServiceLogSchemaVersion = 4;
// The first where the journal's lines are journal_entries (by month) and
// journal_refused, journal_lines a view over them, and journals keeps counters.
inline constexpr int kJournalLayoutSchemaVersion = 5;
// The first with the figures kept as the lines come (journal_hours,
// journal_passed, journal_passed_serials): readers of an older record count
// the lines.
inline constexpr int kKeptFiguresSchemaVersion = 6;
// The first with event_files and stand_events: the stands' states over time
// and the labels printed.
inline constexpr int kStandEventsSchemaVersion = 7;
// The first with the passed runs' stage times kept per hour and per day
// (stage_hours, stage_days): readers of an older record parse the runs.
inline constexpr int kStageTimesSchemaVersion = 8;

// The values of stands.poll_state: the outcome of the stand's latest poll.
inline constexpr const char* kPollStateNotYet = "not_yet";
inline constexpr const char* kPollStateOk = "ok";
inline constexpr const char* kPollStateUnavailable = "unavailable";  // no answer
inline constexpr const char* kPollStateRejected = "rejected";        // an answer the program refused

// The schema's version in the database: 0 when there is none yet, -1 when it
// could not be read (why in *error).
int recordSchemaVersion(PgConnection& db, std::string* error = nullptr);
// Brings the schema to kRecordSchemaVersion (or to upTo, as an older program
// would leave it); a newer one is left as it is. A step over a large record
// may take long: stepTimeoutMs bounds each (the connection's cap still holds).
bool ensureRecordSchema(PgConnection& db, std::string* error = nullptr, int upTo = kRecordSchemaVersion,
                        int stepTimeoutMs = 30000);
// The rights a stand's role needs and no more: read and add journal lines,
// keep its own row of the stands' live state.
bool grantStandRole(PgConnection& db, const std::string& role, std::string* error = nullptr);
// Reading only, for stendzorva-plant: the schema's tables and nothing else.
bool grantViewerRole(PgConnection& db, const std::string& role, std::string* error = nullptr);
