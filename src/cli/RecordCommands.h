#pragma once
// stendzorva-cli db ...: the plant's record on the command line.
#include "Options.h"

#include <string>
#include <vector>

// args: the words after "db". Exit status as the other commands: 0 done,
// 1 the database or a file failed (or nothing found), 2 bad usage.
int runRecordCommand(const CliOptions& options, const std::vector<std::string>& args);
