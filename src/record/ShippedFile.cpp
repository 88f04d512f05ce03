#include "record/ShippedFile.h"

#include "record/PgConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Complete lines in [from, size) and the offset after the last of them.
int64_t countLines(int fd, int64_t& from, int64_t size)
{
    int64_t n = 0;
    std::string buffer(1 << 20, '\0');
    int64_t at = from;
    while (at < size) {
        const ssize_t got =
            ::pread(fd, buffer.data(), std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size())), at);
        if (got <= 0)
            break;
        const char* p = buffer.data();
        const char* end = p + got;
        while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            p = static_cast<const char*>(nl) + 1;
            ++n;
            from = at + (p - buffer.data());
        }
        at += got;
    }
    return n;
}

int64_t steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ShippedFile::ShippedFile(const LineKind& kind, std::string path, std::string cursorPath, size_t batchBytes,
                         size_t batchLines)
    : kind_(kind)
    , path_(std::move(path))
    , cursorPath_(std::move(cursorPath))
    , batchBytes_(batchBytes)
    , batchLines_(batchLines)
{
    hadCursor_ = readShipCursor(cursorPath_, cursor_);
    countedTo_ = cursor_.offset;
}

ShippedFile::~ShippedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ShippedFile::saveCursor()
{
    writeShipCursor(cursorPath_, cursor_);
}

void ShippedFile::recount()
{
    countedTo_ = cursor_.offset;
    pending_ = 0;
}

void ShippedFile::newFile(const std::string& head, bool salted, uint64_t inode)
{
    // A file with the same first line but other lines after it (cut and
    // written again) must not take over the old one's rows.
    const std::string salt =
        salted ? "\n" + std::to_string(inode) + "\n" + std::to_string(steadyNowMs()) : std::string();
    cursor_ = ShipCursor{journalIdOf(head + salt), 0, hashHex(head), std::string(), inode};
    saveCursor();
    recount();
    synced_ = false;
}

void ShippedFile::look()
{
    struct stat st {};
    size_ = 0;
    if (::stat(path_.c_str(), &st) == 0) {
        if (fd_ < 0 || fdInode_ != st.st_ino) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            fdInode_ = st.st_ino;
            identityChecked_ = false;
        }
        size_ = st.st_size;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0 && (!identityChecked_ || st.st_ino != cursor_.inode || size_ < cursor_.offset)) {
        const std::string head = firstJournalLine(fd_, size_);
        if (!head.empty()) {
            if (!hadCursor_ && cursor_.fileId.empty()) {
                newFile(head, false, st.st_ino);
            } else if (hashHex(head) == cursor_.headHash && size_ >= cursor_.offset &&
                       (cursor_.offset == 0 || hashHex(lineEndingAt(fd_, cursor_.offset)) == cursor_.lastHash)) {
                if (cursor_.inode != st.st_ino) {
                    cursor_.inode = st.st_ino;  // the same file, copied or moved back
                    saveCursor();
                }
            } else {
                newFile(head, hashHex(head) == cursor_.headHash, st.st_ino);
            }
            identityChecked_ = true;
        }
    }
    if (fd_ >= 0 && size_ > countedTo_ && identityChecked_)
        pending_ += countLines(fd_, countedTo_, size_);
}

ShippedFile::Step ShippedFile::shipNext(PgConnection& db, const std::string& standName, const std::string& host)
{
    if (fd_ < 0 || !identityChecked_)
        return {};
    const ShipTarget target{standName, host, cursor_.fileId};

    // Where the database is in this file: it may be ahead of the cursor after
    // a kill between its COMMIT and the cursor's write.
    if (!synced_) {
        std::string why;
        const auto next = databaseNextOffset(db, target, &why, kind_);
        if (!next)
            return {Step::Failed, why};
        if (*next > size_ || (*next > 0 && lineEndingAt(fd_, *next).empty())) {
            // The record holds more of this file, or other lines, than the
            // file: it is another file with the same start.
            newFile(firstJournalLine(fd_, size_), true, fdInode_);
            return {Step::Progress, {}};
        }
        if (*next != cursor_.offset) {
            cursor_.offset = *next;
            cursor_.lastHash = *next > 0 ? hashHex(lineEndingAt(fd_, *next)) : std::string();
            saveCursor();
            recount();
            pending_ = countLines(fd_, countedTo_, size_);
        }
        synced_ = true;
    }

    if (size_ <= cursor_.offset)
        return {};
    const JournalLineBatch chunk = readJournalBatch(fd_, cursor_.offset, size_, batchBytes_, batchLines_);
    if (chunk.ends.empty())
        return {};
    const ShipResult r = shipBatch(db, target, cursor_.offset, chunk, kind_);
    switch (r.outcome) {
    case ShipResult::Shipped:
        // The cursor only after COMMIT: a kill in between replays nothing
        // twice, the database says where to go on.
        cursor_.offset = r.next;
        cursor_.lastHash = hashHex(lineEndingAt(fd_, r.next));
        saveCursor();
        pending_ = std::max<int64_t>(0, pending_ - r.lines);
        if (countedTo_ < cursor_.offset)
            recount();
        shipped_ += r.lines;
        refused_ += r.refused;
        return {Step::Progress, {}};
    case ShipResult::Elsewhere:
        synced_ = false;
        return {Step::Progress, {}};
    case ShipResult::Failed:
        break;
    }
    return {Step::Failed, r.error};
}
