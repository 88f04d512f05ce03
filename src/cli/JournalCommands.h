#pragma once
// stendzorva-cli journal ...: stats, find and export of a journal file.
#include "Options.h"

#include <string>
#include <vector>

// args: the words after "journal". Exit status: 0 done, 1 a file failed (or
// find found nothing), 2 bad usage.
int runJournalCommand(const CliOptions& options, const std::vector<std::string>& args);
