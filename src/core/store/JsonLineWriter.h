#pragma once
// The writer of a file of JSON lines kept by the program ("StendZorva.tests",
// "StendZorva.service"): one synced write per record, records waiting in
// memory and in the side file while another program holds the file, and a
// tail cut short by a kill taken off by the next writer.
#include "core/store/LineAppender.h"

#include <string>
#include <utility>

template <typename Record, std::string (*LineOf)(const Record&)>
class JsonLineWriter {
public:
    explicit JsonLineWriter(std::string fileName) : lines_(std::move(fileName), "\n", LineAppender::HalfLine::Cut) {}
    JsonLineWriter(const JsonLineWriter&) = delete;
    JsonLineWriter& operator=(const JsonLineWriter&) = delete;

    // True when this record and every one before it is in the file.
    bool write(const Record& record) { return lines_.append(LineOf(record)); }
    bool flush() { return lines_.flush(); }

    int pendingCount() const { return lines_.pendingCount(); }
    const std::string& fileName() const { return lines_.fileName(); }
    std::string pendingFileName() const { return lines_.pendingFileName(); }

private:
    LineAppender lines_;
};
