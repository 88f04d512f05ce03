#pragma once
// stendzorva-cli's stand commands: status, watch, upload, compare, dump,
// stand-number, board-version, board-info, serial-range, hex check.
#include "Options.h"

#include <string>
#include <vector>

bool isStandCommand(const std::string& command);

// args: the words after the command. Exit status: 0 done, 1 the stand, a port
// or a file failed, 2 bad usage.
int runStandCommand(const CliOptions& options, const std::string& command, const std::vector<std::string>& args);
