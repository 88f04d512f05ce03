#include "record/ShiftReport.h"

StateTimesQuery recordShiftStateTimes()
{
    return [](PgConnection& db, const RecordRunFilter& period, std::string* error) {
        return recordStateTimes(db, period, error);
    };
}
