#pragma once
// The lines of "StendZorva.states" into the record's stand_events: a state
// the stand went into, or a label printed, the line kept whole beside its
// columns. A line that does not read as either is kept with the refused
// flag, so the cursor goes past it and a person can see it.
#include "record/JournalShipping.h"

const LineKind& standEventLineKind();
// The columns appendStandEventRow writes, in order, for "COPY table (...)".
extern const char* const kStandEventCopyColumns;
bool appendStandEventRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line);
