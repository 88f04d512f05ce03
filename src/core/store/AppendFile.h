#pragma once
#include "core/store/PosixFile.h"

// A file opened for writing at its end, exclusively, created when missing.
// A failed open is not reported here; the writes then fail.
class AppendFile : public PosixFile {
public:
    explicit AppendFile(const std::string& name);
};
