#pragma once
// Finished runs appended to "StendZorva.tests" (DataFolder::testsPath() in
// the program) as the journal's writer appends its lines.
#include "core/store/JsonLineWriter.h"
#include "core/testrun/TestRun.h"

using TestRunWriter = JsonLineWriter<TestRun, testRunLine>;
