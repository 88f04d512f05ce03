#pragma once
// stendzorva-cli tests FILE: why boards failed and how long the stages took,
// over a tests file (StendZorva.tests), without the stand.
#include "Options.h"

#include <string>
#include <vector>

// args: the words after "tests". Exit status: 0 done, 1 the file failed,
// 2 bad usage.
int runTestsCommand(const CliOptions& options, const std::vector<std::string>& args);
