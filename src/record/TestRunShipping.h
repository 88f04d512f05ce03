#pragma once
// The runs of "StendZorva.tests" into the record's test_runs: the line kept
// whole, beside the columns that queries select on. A line that does not read
// as a run is kept too, with the refused flag, so the cursor goes past it and
// a person can see it.
#include "record/JournalShipping.h"

const LineKind& testRunLineKind();
// The columns appendTestRunRow writes, in order, for "COPY table (...)".
extern const char* const kTestRunCopyColumns;
// One line as a row of COPY's text format; false for a line that is no run.
bool appendTestRunRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line);
// A line's bytes as text: UTF-8 as written, a broken sequence or a NUL
// replaced, the line end dropped.
std::string testRunText(std::string_view bytes);
