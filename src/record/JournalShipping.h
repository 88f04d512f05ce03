#pragma once
// A file's lines into the record: the file read as complete lines from a byte
// offset, each line turned into a row, and one batch committed so that the
// database holds every line of a file exactly once and in order. The journal
// and the tests file go the same way, each into tables of its own (LineKind).
//
// The key of a row is (stand, file, byte offset of the line). A batch is one
// transaction that first checks, under a lock of that file, that the
// database ends exactly where the batch begins; so a retry, a replay after a
// kill between COMMIT and the cursor's write, or a second shipper can neither
// double a line nor leave a gap.
#include <cstdint>
#include <optional>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

class PgConnection;

struct ShipTarget {
    std::string standName;  // configured name, unique in the plant
    std::string host;
    std::string fileId;  // journalIdOf() of its first line, or a fresh one for a replaced file
};

// How the lines of one kind of file become rows, and where they go.
struct LineKind {
    std::string filesTable;   // a row per file seen
    std::string rowsTable;    // a row per line
    std::string idColumn;     // the file's id in both
    std::string textColumn;   // the line itself, kept for every row
    std::string copyColumns;  // what appendRow writes, in order
    std::string lockPrefix;   // keeps its files' locks apart from other kinds'
    int schemaVersion = 1;    // the first schema that has its tables
    // The line's COPY row; false when the program already refuses the line
    // (the row then holds its text with the refused flag).
    bool (*appendRow)(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line) = nullptr;
    // The line's bytes as UTF-8 text without its end, for a row the
    // database refused.
    std::string (*lineText)(std::string_view bytes) = nullptr;
};
const LineKind& journalLineKind();

// The columns a row begins with, whatever its kind: stand, file, offset,
// length, host, each followed by a tab.
void appendCopyCommon(std::string& out, const ShipTarget& target, int64_t offset, size_t length);
// Text escaped for COPY's text format; utf8: bytes from 0x80 up pass as they
// are, otherwise they are Windows-1251 and converted.
void appendCopyText(std::string& out, std::string_view bytes, bool utf8);
// Text (UTF-8) as a column followed by a tab; NULL for "".
void appendCopyTextOrNull(std::string& out, const QString& text);

// Up to maxBytes of complete lines (each ending in '\n') from offset; a line
// longer than maxBytes is cut there so one broken line cannot stop the rest.
struct JournalLineBatch {
    std::string bytes;
    std::vector<uint32_t> ends;  // end of each line within bytes
    bool readFailed = false;
};
JournalLineBatch readJournalBatch(int fd, int64_t offset, int64_t fileSize, size_t maxBytes, size_t maxLines);

// The file's first complete line, "" while it has none.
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
// Whether the line comes back byte for byte (line end aside) from its
// columns as stendzorva.journal_text() rebuilds it: then no text is stored.
bool journalLineRebuilds(std::string_view line);
// The columns AppendCopyRow writes, in order, for "COPY table (...)".
extern const char* const kCopyColumns;
// A line's bytes (Windows-1251, line end dropped) as UTF-8 text.
std::string journalTextUtf8(std::string_view bytes);

// The offset of the next line the database expects for this file: 0 for a
// file it has not seen; nothing when it could not be asked.
std::optional<int64_t> databaseNextOffset(PgConnection& db, const ShipTarget& target, std::string* error = nullptr,
                                          const LineKind& kind = journalLineKind());

struct ShipResult {
    enum Outcome {
        Shipped,     // committed; next is the offset after the batch
        Elsewhere,   // the database is at another offset (next): go on from there
        Failed,      // nothing committed (error says why); the connection may be gone
    };
    Outcome outcome = Failed;
    int64_t next = 0;
    int lines = 0;
    int refused = 0;  // lines stored as text with the refused flag
    std::string error;
};
// Ships the lines of chunk (which starts at offset) in one transaction.
ShipResult shipBatch(PgConnection& db, const ShipTarget& target, int64_t offset, const JournalLineBatch& chunk,
                     const LineKind& kind = journalLineKind());
