/*
 * Wraps one POSIX descriptor. open() opens the name without truncating it and takes a non-blocking
 * flock, which is shared only for a reader that shares reading and exclusive otherwise; only then
 * does CreateAlways empty the file. Each later call works on handle_ and records its result in
 * failed_ and, from errno, in lastError_, which a good call resets to 0. Most system calls are
 * retried when interrupted. close() and the destructor give the descriptor back.
 */
#include "core/store/PosixFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only when the open descriptor and the name still lead to the same inode on the same device;
// a name that is gone, or that fails stat, gives false.
bool sameFile(int fd, const std::string& name)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::stat(name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

PosixFile::PosixFile(const std::string& name, FileAccess access, FileShare share, FileCreate create,
             FileHint hint)
{
    open(name, access, share, create, hint);
}

PosixFile::~PosixFile()
{
    close();
}

bool PosixFile::open(const std::string& name, FileAccess access, FileShare share,
                 FileCreate create, FileHint hint)
{
    // An instance holds one descriptor at a time; opening again without close() fails and leaves
    // the open descriptor as it is.
    if (isOpen())
        return false;
    // O_CLOEXEC keeps the descriptor out of programs this one starts. Mode 0666 is trimmed by the
    // process's umask.
    int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : O_WRONLY);
    if (create != FileCreate::OpenExisting)
        flags |= O_CREAT;
    // No O_TRUNC: a file someone else holds must not be emptied before the lock says so.
    int fd;
    do
        fd = ::open(name.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    // LOCK_NB makes a file that another holder has locked fail at once with EWOULDBLOCK instead of
    // waiting for it.
    const int lock = (access == FileAccess::Read && share == FileShare::Read) ? LOCK_SH : LOCK_EX;
    int rc;
    do
        rc = ::flock(fd, lock | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    // Only CreateAlways checks the name, since it is the one that goes on to empty the file.
    if (rc == 0 && create == FileCreate::CreateAlways && !sameFile(fd, name)) {
        // The name was renamed away or replaced while we waited for the lock:
        // someone else is writing there, and emptying the file would hurt them.
        rc = -1;
        errno = EWOULDBLOCK;
    }
    // A lock or truncate failure closes the descriptor, so a failed open leaves the instance
    // closed, with the errno in lastError_.
    if (rc < 0 || (create == FileCreate::CreateAlways && ::ftruncate(fd, 0) < 0)) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        ::close(fd);
        return false;
    }
    // The hint's result is not checked: it is advice only and never fails the open.
    if (hint == FileHint::SequentialScan)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    handle_ = fd;
    lastError_ = 0;
    failed_ = false;
    return true;
}

bool PosixFile::close()
{
    if (!isOpen())
        return false;
    const int fd = handle_;
    // handle_ is cleared before the call, so the instance reads as closed whatever close reports.
    // An EINTR from close counts as a good close.
    handle_ = -1;
    // The descriptor is gone even when close reports an error; never retry it.
    if (::close(fd) < 0 && errno != EINTR) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    lastError_ = 0;
    failed_ = false;
    return true;
}

bool PosixFile::write(const void* data, uint32_t length)
{
    // A closed file and a null pointer both fail without touching bytesWritten_, which then still
    // holds the previous write's count.
    if (!isOpen() || data == nullptr) {
        failed_ = true;
        return false;
    }
    // A short count from the system is carried on; only an error stops.
    const char* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(handle_, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            lastError_ = static_cast<uint32_t>(errno);
            break;
        }
        // A zero count makes no progress, so it ends the loop and the write fails.
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    // bytesWritten_ keeps the count even when the write fails, so a caller can seek back over a
    // partial write. A length of 0 succeeds and records 0.
    bytesWritten_ = done;
    failed_ = done != length;
    if (!failed_)
        lastError_ = 0;
    return !failed_;
}

bool PosixFile::seek(int32_t distance, FileOrigin origin)
{
    if (!isOpen()) {
        failed_ = true;
        return false;
    }
    // distance is a signed 32-bit count, so one seek moves at most about 2 GiB either way.
    const int whence = origin == FileOrigin::Begin ? SEEK_SET
                       : origin == FileOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
    if (::lseek(handle_, distance, whence) < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    lastError_ = 0;
    failed_ = false;
    return true;
}

uint32_t PosixFile::position()
{
    if (!isOpen())
        return 0;
    const off_t pos = ::lseek(handle_, 0, SEEK_CUR);
    // A position at or beyond 0xFFFFFFFF does not fit the result, which keeps that value for
    // failure, so it is reported as EOVERFLOW.
    if (pos < 0 || pos >= static_cast<off_t>(0xFFFFFFFFu)) {
        lastError_ = pos < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EOVERFLOW);
        failed_ = true;
        return 0xFFFFFFFFu;
    }
    lastError_ = 0;
    failed_ = false;
    return static_cast<uint32_t>(pos);
}

bool PosixFile::truncate()
{
    if (!isOpen())
        return false;
    // Cuts the file at the current position: everything from there on goes, and the position stays
    // where it is.
    const off_t pos = ::lseek(handle_, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(handle_, pos) < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    lastError_ = 0;
    failed_ = false;
    return true;
}

bool PosixFile::readLine(char* buffer, uint32_t size)
{
    if (!isOpen())
        return false;
    if (buffer == nullptr || size == 0) {
        failed_ = true;
        return false;
    }
    buffer[0] = 0;
    const off_t start = ::lseek(handle_, 0, SEEK_CUR);
    if (start < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    ssize_t got;
    // One byte of size is kept back for the terminating zero, so buffer[j] below stays inside the
    // buffer even when the whole read is one line.
    do
        got = ::read(handle_, buffer, size - 1);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // End of file is a good call that found nothing: no error code.
        lastError_ = got < 0 ? static_cast<uint32_t>(errno) : 0;
        failed_ = true;
        return false;
    }
    const ssize_t n = got;
    ssize_t j = 0;
    int ends = 0;
    // ends counts CR and LF bytes. The line stops before the first other byte after a line end, or
    // before a third end byte. For "ab\r\ncd", j stops at 4 and gives "ab\r\n"; "\n\n" and "\r\n"
    // each stay one line end.
    for (; j < n; ++j) {
        const bool lineEnd = buffer[j] == '\r' || buffer[j] == '\n';
        if (lineEnd ? ends == 2 : ends > 0)
            break;
        if (lineEnd)
            ++ends;
    }
    buffer[j] = 0;
    // The read may have taken bytes past the line, so the position goes back to just past it and
    // the next call begins at the following line.
    if (::lseek(handle_, start + j, SEEK_SET) < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    lastError_ = 0;
    failed_ = false;
    return true;
}

bool PosixFile::sync()
{
    if (!isOpen()) {
        failed_ = true;
        return false;
    }
    int rc;
    // fdatasync flushes the data and the metadata needed to read it back, though not times such as
    // the modification time.
    do
        rc = ::fdatasync(handle_);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        lastError_ = static_cast<uint32_t>(errno);
        failed_ = true;
        return false;
    }
    lastError_ = 0;
    failed_ = false;
    return true;
}
