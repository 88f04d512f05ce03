/*
 * Each run becomes one testRunLine() line in fileName, ended by "\n".
 */
#include "core/testrun/TestRunWriter.h"

TestRunWriter::TestRunWriter(std::string fileName)
    : lines_(std::move(fileName), "\n", LineAppender::HalfLine::Cut)
{
}
