#include "record/ShiftReport.h"

// The stands' state intervals are not read by this build yet: the report
// leaves its availability out rather than guess it.
StateTimesQuery recordShiftStateTimes()
{
    return nullptr;
}
