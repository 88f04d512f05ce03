#pragma once
// Appends finished runs to "StendZorva.tests" as the journal's writer appends
// its lines: one write synced to disk per run, runs waiting in memory and in
// "StendZorva.tests.pending" while another program holds the file, that side
// file written first by the next writer on the file. A tail cut short by a
// kill in the middle of a write is taken off by the next writer.
#include "core/store/LineAppender.h"
#include "core/testrun/TestRun.h"

#include <string>

class TestRunWriter {
public:
    explicit TestRunWriter(std::string fileName);  // DataFolder::testsPath() in the program
    TestRunWriter(const TestRunWriter&) = delete;
    TestRunWriter& operator=(const TestRunWriter&) = delete;

    // True when this run and every one before it is in the file.
    bool write(const TestRun& run) { return lines_.append(testRunLine(run)); }
    bool flush() { return lines_.flush(); }

    int pendingCount() const { return lines_.pendingCount(); }
    const std::string& fileName() const { return lines_.fileName(); }
    std::string pendingFileName() const { return lines_.pendingFileName(); }

private:
    LineAppender lines_;
};
