#pragma once
// The journal's rows as the grid shows them: row 0 holds the headers, column
// 0 the row numbers, columns 1 to 7 the fields. A year of production is a
// million lines, so a row is kept as the file's own Windows-1251 bytes (one
// 8-byte index entry beside them) and decoded only when a cell is shown,
// searched or exported. With no entry there is still the empty row 1, which
// the first entry fills. A listener (the window's model) hears of changes.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct JournalEntry;

class JournalGridListener {
public:
    virtual ~JournalGridListener() = default;
    virtual void gridAboutToReset() = 0;
    virtual void gridReset() = 0;
    // Grid rows first..last are inserted (rows at first and below move down).
    virtual void rowsAboutToBeAdded(int first, int last) = 0;
    virtual void rowsAdded(int first, int last) = 0;
    virtual void rowChanged(int row) = 0;
};

// Bytes of journal lines, freed with free(): large blocks are placed for the
// kernel's huge pages, so a year of journal costs a few dozen page faults
// instead of tens of thousands.
struct JournalBytesFree {
    size_t mapped = 0;  // bytes of an own mapping; 0: from malloc
    void operator()(char* bytes) const;
};
using JournalBytes = std::unique_ptr<char[], JournalBytesFree>;
JournalBytes allocateJournalBytes(size_t size);
// The mapping AllocateJournalBytes(size) makes (JournalBytesFree::mapped).
size_t journalBytesMapped(size_t size);

// Lines of a journal file read in one piece: their bytes back to back, and
// where each line starts in them. What the loader hands to the grid.
struct JournalChunk {
    JournalBytes bytes;
    size_t size = 0;             // bytes used
    size_t capacity = 0;         // bytes allocated
    std::vector<uint32_t> starts;  // one per line; a line ends where the next starts (or at size)
};

class JournalGrid {
public:
    static constexpr int kColumns = 8;
    static constexpr int kFields = 7;
    using Fields = std::array<QString, kFields>;
    // An appended line is kept up to this many bytes (a file's lines are at
    // most 255; an entry's texts come from the stand and the program).
    static constexpr size_t kMaxLineBytes = 0xFFFF;

    JournalGrid();
    ~JournalGrid();
    // A copy takes the rows, never the listener.
    JournalGrid(const JournalGrid& other);
    JournalGrid& operator=(const JournalGrid& other);
    JournalGrid(JournalGrid&& other) noexcept;

    int entryCount() const { return static_cast<int>(rows_.size() + later_.size()); }
    int rowCount() const { return 1 + std::max(1, entryCount()); }
    int columnCount() const { return kColumns; }
    // "" outside the grid or past a line's fields.
    QString cell(int row, int column) const;
    // The seven field texts of a data row, decoded once.
    Fields rowFields(int row) const;
    // The line's bytes as held (line end included for a file's line); empty
    // for the empty row 1 and outside the grid.
    std::string_view lineBytes(int row) const;

    // A new row at the bottom with the entry's texts; returns its row. O(1).
    int appendEntry(const JournalEntry& entry);
    // A new row from one line of a journal file (bytes as in the file).
    int appendLine(std::string_view bytes);

    // While a file is being loaded, its lines come in chunks and go above
    // the entries written meanwhile, so the journal keeps the file's order
    // with new entries below it.
    void beginLoad();                  // empties the grid (one reset notice)
    void addLoadedLines(JournalChunk&& chunk);
    void endLoad();
    bool isLoading() const { return loading_; }

    void reset();  // header row + empty row 1
    // Takes the rows of a grid built aside (a loaded file), with one reset notice.
    void takeRows(JournalGrid& other);

    void setListener(JournalGridListener* listener) { listener_ = listener; }

    // Heap the rows take (bytes and index), for the benchmarks.
    size_t heapBytes() const;

private:
    struct Block {
        JournalBytes bytes;
        size_t size = 0;
        size_t capacity = 0;
    };
    // A row: block index (16 bits), offset in the block (32 bits), length (16 bits).
    static uint64_t pack(size_t block, size_t offset, size_t length)
    {
        return (static_cast<uint64_t>(block) << 48) | (static_cast<uint64_t>(offset) << 16) |
               static_cast<uint64_t>(length);
    }
    uint64_t packedRow(int row) const;  // row >= 1 and <= EntryCount()
    int addRow(uint64_t packed);
    uint64_t store(std::string_view bytes);
    void copyFrom(const JournalGrid& other);

    std::vector<Block> blocks_;
    std::vector<uint64_t> rows_;   // the file's lines and, outside a load, every entry
    std::vector<uint64_t> later_;  // entries written during a load, shown below its lines
    bool loading_ = false;
    JournalGridListener* listener_ = nullptr;
};

// The seven field texts of one line of journal bytes, as RowFields gives a row's.
JournalGrid::Fields journalLineFields(std::string_view line);

// The header texts of columns 0 to 7.
const std::array<QString, JournalGrid::kColumns>& journalHeaders();
