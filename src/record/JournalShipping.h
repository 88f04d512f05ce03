#pragma once
// Journal lines into the record: the file read as complete lines from a byte
// offset, each line turned into a row, and one batch committed so that the
// database holds every line of a journal exactly once and in order.
//
// The key of a row is (stand, journal, byte offset of the line). A batch is
// one transaction that first checks, under a lock of that journal, that the
// database ends exactly where the batch begins; so a retry, a replay after a
// kill between COMMIT and the cursor's write, or a second shipper can neither
// double a line nor leave a gap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PgConnection;

struct ShipTarget {
    std::string standName;  // configured name, unique in the plant
    std::string host;
    std::string journalId;  // JournalIdOf(), or a fresh one for a replaced journal
};

// Up to maxBytes of complete lines (each ending in '\n') from offset; a line
// longer than maxBytes is cut there so one broken line cannot stop the rest.
struct JournalLineBatch {
    std::string bytes;
    std::vector<uint32_t> ends;  // end of each line within bytes
    bool readFailed = false;
};
JournalLineBatch readJournalBatch(int fd, int64_t offset, int64_t fileSize, size_t maxBytes, size_t maxLines);

// The journal's first complete line, "" while it has none.
std::string firstJournalLine(int fd, int64_t fileSize);
// The complete line that ends exactly at offset, "" when none does.
std::string lineEndingAt(int fd, int64_t offset);
std::string hashHex(std::string_view bytes);  // SHA-1, hexadecimal
// The id of a journal from its first line: the same file gets the same id
// again even when the cursor is lost, so the database says where to go on.
std::string journalIdOf(std::string_view firstLine);

// One line as a row of COPY's text format (tab separated, '\n' ended); lines
// the program can already tell are no journal lines get the refused flag.
// Returns false for such a line.
bool appendCopyRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line);
// The columns AppendCopyRow writes, in order, for "COPY table (...)".
extern const char* const kCopyColumns;
// A line's bytes (Windows-1251, line end dropped) as UTF-8 text.
std::string journalTextUtf8(std::string_view bytes);

// The offset of the next line the database expects for this journal: 0 for a
// journal it has not seen; nothing when it could not be asked.
std::optional<int64_t> databaseNextOffset(PgConnection& db, const ShipTarget& target, std::string* error = nullptr);

struct ShipResult {
    enum Outcome {
        Shipped,     // committed; next is the offset after the batch
        Elsewhere,   // the database is at another offset (next): go on from there
        Failed,      // nothing committed (error says why); the connection may be gone
    };
    Outcome outcome = Failed;
    int64_t next = 0;
    int lines = 0;
    int refused = 0;  // lines stored as raw text with the refused flag
    std::string error;
};
// Ships the lines of chunk (which starts at offset) in one transaction.
ShipResult shipBatch(PgConnection& db, const ShipTarget& target, int64_t offset, const JournalLineBatch& chunk);
