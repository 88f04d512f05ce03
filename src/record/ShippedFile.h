#pragma once
// One file the shipper sends to the record, the journal or the tests file:
// the file (only read), its cursor, which file it is (another one in its
// place, or the same start cut and written again, gets an id of its own), how
// many of its complete lines wait, and where the database is in it. The
// shipper's thread alone uses it.
#include "record/JournalShipping.h"
#include "record/ShipCursor.h"

#include <cstdint>
#include <string>

class PgConnection;

class ShippedFile {
public:
    ShippedFile(const LineKind& kind, std::string path, std::string cursorPath, size_t batchBytes, size_t batchLines);
    ~ShippedFile();
    ShippedFile(const ShippedFile&) = delete;
    ShippedFile& operator=(const ShippedFile&) = delete;

    // The file as it is now: opened again when another took its place, its
    // identity checked against the cursor, the lines that wait counted.
    void look();
    // A new connection: where the database is gets asked before the next batch.
    void forgetDatabase() { synced_ = false; }

    struct Step {
        enum Outcome {
            Idle,      // nothing waits (or nothing can be read yet)
            Progress,  // a batch stored, or the file's place found again: look again at once
            Failed,    // nothing committed; error says why, the connection may be gone
        };
        Outcome outcome = Idle;
        std::string error;
    };
    // Where the database is in the file (once per connection), then one batch.
    Step shipNext(PgConnection& db, const std::string& standName, const std::string& host);

    const LineKind& kind() const { return kind_; }
    int64_t pending() const { return pending_; }
    int64_t shipped() const { return shipped_; }  // lines stored since this object began
    int64_t refused() const { return refused_; }  // of them, kept as text with the refused flag

private:
    void saveCursor();
    void recount();
    void newFile(const std::string& head, bool salted, uint64_t inode);

    const LineKind& kind_;
    std::string path_;
    std::string cursorPath_;
    size_t batchBytes_;
    size_t batchLines_;
    ShipCursor cursor_;
    bool hadCursor_ = false;
    bool identityChecked_ = false;
    bool synced_ = false;
    int fd_ = -1;
    uint64_t fdInode_ = 0;
    int64_t size_ = 0;
    int64_t countedTo_ = 0;
    int64_t pending_ = 0;
    int64_t shipped_ = 0;
    int64_t refused_ = 0;
};
