/*
 * Builds a state-times query that passes one fixed silence threshold to every recordStateTimes
 * call.
 */
#include "record/ShiftReport.h"

StateTimesQuery recordShiftStateTimes(int silentAfterSeconds)
{
    return [silentAfterSeconds](PgConnection& db, const RecordRunFilter& period, std::string* error) {
        return recordStateTimes(db, period, error, silentAfterSeconds);
    };
}
