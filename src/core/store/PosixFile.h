#pragma once
// The program's own file primitive: a thin owner of one POSIX file
// descriptor. Operations report through their result and failed(); nothing
// throws. Sharing modes are advisory flock locks taken when the file opens,
// so two instances of the program keep out of each other's files.
#include <cstdint>
#include <string>

enum class FileAccess { Read, Write };

// What other openers may do while this one holds the file.
//   None: an exclusive lock; any other locked opener fails.
//   Read: a reader takes a shared lock (other readers welcome). A writer still
//         takes the exclusive lock: flock cannot let readers in while keeping
//         a second writer out, and a second writer is the one that corrupts.
enum class FileShare { None, Read };

enum class FileCreate {
    OpenAlways,    // open, or create empty when missing
    CreateAlways,  // create, emptying an existing file (only once it is locked)
    OpenExisting,  // fail when missing
};

enum class FileHint { Normal, SequentialScan };

enum class FileOrigin { Begin, Current, End };

class PosixFile {
public:
    PosixFile() = default;
    PosixFile(const std::string& name, FileAccess access, FileShare share, FileCreate create,
          FileHint hint = FileHint::Normal);
    ~PosixFile();
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool open(const std::string& name, FileAccess access, FileShare share, FileCreate create,
              FileHint hint = FileHint::Normal);
    bool close();
    bool isOpen() const { return handle_ >= 0; }
    int fd() const { return handle_; }
    bool write(const void* data, uint32_t length);
    bool seek(int32_t distance, FileOrigin origin);
    uint32_t position();  // 0xFFFFFFFF (and failed()) when the query fails
    bool truncate();
    // One line with its line end (at most two CR/LF bytes) and a zero byte;
    // a line longer than size - 1 bytes comes in pieces.
    bool readLine(char* buffer, uint32_t size);
    // Data written so far reaches the disk before this returns true.
    bool sync();

    bool failed() const { return failed_; }           // result of the last operation
    uint32_t lastError() const { return lastError_; }  // errno of the last failed system call, 0 after a good one
    uint32_t bytesWritten() const { return bytesWritten_; }  // by the last write()

private:
    int handle_ = -1;
    bool failed_ = false;
    uint32_t lastError_ = 0;
    uint32_t bytesWritten_ = 0;
};
