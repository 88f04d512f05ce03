#pragma once
// stendzorva-cli db report ...: the printable reports of the plant's record,
// as a summary on the terminal or the page stendzorva-plant serves, to a file.
#include "Options.h"

#include <functional>
#include <string>

class PgConnection;

// kind: the word after "report". connect: the record's connection, or
// nullptr (having said why). Exit status as the other db commands.
int runReportCommand(const CliOptions& options, const std::string& kind,
                     const std::function<PgConnection*()>& connect);
