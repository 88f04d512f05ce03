/*
 * Keeps the journal's lines as raw Windows-1251 bytes in a few large blocks. Each row is a 64-bit
 * value: the block index in its top 16 bits, the byte offset in the next 32, and the length in the
 * low 16. Cells are decoded only when asked for. A load runs beginLoad, then addLoadedLines per
 * chunk, whose buffer becomes a block without copying, then endLoad. Entries appended during the
 * load wait in later_ and are moved behind the loaded rows at the end. Every change is announced
 * to the listener, if one is set.
 */
#include "core/journal/JournalGrid.h"

#include "core/journal/Journal.h"
#include "core/journal/JournalBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// The block index must fit in the 16 bits above bit 48 of a packed row.
constexpr size_t kMaxBlocks = 0xFFFF;
constexpr size_t kAppendBlock = 64 * 1024;

}  // namespace

// mapped is the length of an own mapping, or zero for memory from malloc.
void JournalBytesFree::operator()(char* bytes) const
{
    if (mapped)
        ::munmap(bytes, mapped);
    else
        std::free(bytes);
}

// Below one 2 MiB huge page, 0 means malloc is used. Larger sizes are rounded up to whole huge
// pages, e.g. 3 MiB gives 4 MiB.
size_t journalBytesMapped(size_t size)
{
    constexpr size_t kHugePage = 2u << 20;
    return size < kHugePage ? 0 : (size + kHugePage - 1) / kHugePage * kHugePage;
}

JournalBytes allocateJournalBytes(size_t size)
{
    constexpr size_t kHugePage = 2u << 20;
    // A request of 0 bytes still gets 1, so a valid pointer is always returned.
    size = std::max<size_t>(size, 1);
    if (journalBytesMapped(size) == 0) {
        void* bytes = std::malloc(size);
        if (!bytes)
            throw std::bad_alloc();
        return JournalBytes(static_cast<char*>(bytes));
    }
    // An own mapping, trimmed to a huge-page boundary: aligned_alloc would
    // keep the unused head mapped.
    const size_t rounded = journalBytesMapped(size);
    // One huge page more than needed, so a start aligned to 2 MiB is sure to lie inside the
    // mapping.
    void* area = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        throw std::bad_alloc();
    char* start = static_cast<char*>(area);
    // The start is rounded up to the next multiple of 2 MiB. The unused head before it and the
    // unused tail after aligned + rounded are unmapped.
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start)
        ::munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = kHugePage - static_cast<size_t>(aligned - start);
    if (tail > 0)
        ::munmap(aligned + rounded, tail);
    ::madvise(aligned, rounded, MADV_HUGEPAGE);  // a hint: without it, small pages
    // The deleter carries the rounded length that munmap needs.
    return JournalBytes(aligned, JournalBytesFree{rounded});
}

// Column 0 is the row-number header and columns 1..7 head the line's fields.
const std::array<QString, JournalGrid::kColumns>& journalHeaders()
{
    static const std::array<QString, JournalGrid::kColumns> headers{
        QStringLiteral("№"),        QStringLiteral("Дата"),      QStringLiteral("Время"),
        QStringLiteral("Номер"),    QStringLiteral("Действие"),  QStringLiteral("Ток, мкА"),
        QStringLiteral("Результат"), QStringLiteral("Стенд")};
    return headers;
}

JournalGrid::JournalGrid() = default;
JournalGrid::~JournalGrid() = default;

// copyFrom does not copy listener_, so a copied grid starts without one.
JournalGrid::JournalGrid(const JournalGrid& other)
{
    copyFrom(other);
}

// listener_ is not moved. The moved-from grid leaves any load it was in.
JournalGrid::JournalGrid(JournalGrid&& other) noexcept
    : blocks_(std::move(other.blocks_))
    , rows_(std::move(other.rows_))
    , later_(std::move(other.later_))
    , loading_(other.loading_)
{
    other.loading_ = false;
}

// This grid's own listener sees the copy as a full reset.
JournalGrid& JournalGrid::operator=(const JournalGrid& other)
{
    if (this == &other)
        return *this;
    if (listener_)
        listener_->gridAboutToReset();
    copyFrom(other);
    if (listener_)
        listener_->gridReset();
    return *this;
}

void JournalGrid::copyFrom(const JournalGrid& other)
{
    blocks_.clear();
    blocks_.reserve(other.blocks_.size());
    for (const Block& b : other.blocks_) {
        Block copy;
        // Each copy is exactly as large as the used bytes. Block indices and offsets stay the
        // same, so the packed rows copied below still point to the right bytes. Appending later
        // starts a new block.
        copy.capacity = b.size;
        copy.size = b.size;
        copy.bytes = allocateJournalBytes(b.size);
        std::memcpy(copy.bytes.get(), b.bytes.get(), b.size);
        blocks_.push_back(std::move(copy));
    }
    rows_ = other.rows_;
    later_ = other.later_;
    loading_ = other.loading_;
}

uint64_t JournalGrid::packedRow(int row) const
{
    const size_t i = static_cast<size_t>(row - 1);
    // Row numbers run through rows_ first, then later_. The caller must keep row within
    // 1..entryCount.
    return i < rows_.size() ? rows_[i] : later_[i - rows_.size()];
}

std::string_view JournalGrid::lineBytes(int row) const
{
    if (row < 1 || row > entryCount())
        return {};
    const uint64_t packed = packedRow(row);
    const Block& block = blocks_[packed >> 48];
    const size_t offset = (packed >> 16) & 0xFFFFFFFFu;
    return std::string_view(block.bytes.get() + offset, packed & 0xFFFF);
}

JournalGrid::Fields JournalGrid::rowFields(int row) const
{
    Fields fields;
    // Row 0 gives the field headers 1..7, skipping the number column.
    if (row == 0) {
        for (int i = 0; i < kFields; ++i)
            fields[i] = journalHeaders()[i + 1];
        return fields;
    }
    return journalLineFields(lineBytes(row));
}

JournalGrid::Fields journalLineFields(std::string_view line)
{
    JournalGrid::Fields fields;
    JournalFieldBounds bounds;
    const int n = journalFieldsOf(line, bounds);
    // Fields past the n found stay empty strings.
    for (int i = 0; i < n; ++i)
        fields[i] = decodeCp1251(line.substr(bounds[i].first, bounds[i].second - bounds[i].first));
    return fields;
}

QString JournalGrid::cell(int row, int column) const
{
    if (column < 0 || column >= kColumns || row < 0 || row >= rowCount())
        return {};
    if (row == 0)
        return journalHeaders()[column];
    // rowCount includes the header row and, for an empty grid, an empty placeholder row 1.
    if (row > entryCount())
        return {};  // the empty row 1
    if (column == 0)
        return QString::number(row);
    const std::string_view line = lineBytes(row);
    JournalFieldBounds bounds;
    // A line with fewer fields than column has no field column - 1, so the cell is empty.
    if (journalFieldsOf(line, bounds) < column)
        return {};
    const auto [begin, end] = bounds[column - 1];
    return decodeCp1251(line.substr(begin, end - begin));
}

uint64_t JournalGrid::store(std::string_view bytes)
{
    // The length goes into 16 bits, so longer input is cut to kMaxLineBytes.
    bytes = bytes.substr(0, std::min(bytes.size(), kMaxLineBytes));
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < bytes.size()) {
        if (blocks_.size() >= kMaxBlocks)
            return pack(0, 0, 0);  // unreachable in practice (terabytes of entries): an empty row
        // Blocks grow with the journal, so their count stays small.
        size_t total = 0;
        for (const Block& b : blocks_)
            total += b.size;
        Block block;
        // The new block is the largest of 64 KiB, the line itself, and an eighth of the bytes
        // stored so far (at most 64 MiB). With 8 MiB stored, for example, the next block is 1 MiB.
        block.capacity = std::max({kAppendBlock, bytes.size(), std::min<size_t>(total / 8, 64u << 20)});
        block.bytes = allocateJournalBytes(block.capacity);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    std::memcpy(block.bytes.get() + block.size, bytes.data(), bytes.size());
    // Packed before size advances, so the offset is where this line starts.
    const uint64_t packed = pack(blocks_.size() - 1, block.size, bytes.size());
    block.size += bytes.size();
    return packed;
}

int JournalGrid::addRow(uint64_t packed)
{
    // An empty grid already shows its placeholder row 1, so the first entry is announced as a
    // change of that row rather than as an insertion.
    const bool wasEmpty = entryCount() == 0;
    const int row = entryCount() + 1;
    if (!wasEmpty && listener_)
        listener_->rowsAboutToBeAdded(row, row);
    (loading_ ? later_ : rows_).push_back(packed);
    if (listener_) {
        if (wasEmpty)
            listener_->rowChanged(row);
        else
            listener_->rowsAdded(row, row);
    }
    return row;
}

int JournalGrid::appendEntry(const JournalEntry& entry)
{
    return addRow(store(journalLineBytes(entry)));
}

int JournalGrid::appendLine(std::string_view bytes)
{
    return addRow(store(bytes));
}

void JournalGrid::beginLoad()
{
    if (listener_)
        listener_->gridAboutToReset();
    blocks_.clear();
    rows_.clear();
    later_.clear();
    // From now on appended entries go to later_, while loaded chunks go to rows_ ahead of them.
    loading_ = true;
    if (listener_)
        listener_->gridReset();
}

void JournalGrid::addLoadedLines(JournalChunk&& chunk)
{
    const size_t count = chunk.starts.size();
    // A chunk without lines or without a buffer is ignored.
    if (count == 0 || !chunk.bytes)
        return;
    if (blocks_.size() >= kMaxBlocks - 1)
        return;  // ~256 GiB of journal: beyond any machine this runs on
    const size_t blockIndex = blocks_.size();
    Block block;
    block.bytes = std::move(chunk.bytes);
    block.size = chunk.size;
    block.capacity = chunk.capacity;
    blocks_.push_back(std::move(block));

    // The chunk's lines go above the entries written during the load.
    const bool wasEmpty = entryCount() == 0;
    const int first = static_cast<int>(rows_.size()) + 1;
    const int last = first + static_cast<int>(count) - 1;
    // On an empty grid, row 1 already exists as the placeholder, so it is reported changed and
    // only the rows after it are reported added. For example, 3 lines give rowsAdded(2, 3) and
    // rowChanged(1).
    const int firstNew = wasEmpty ? first + 1 : first;
    if (listener_ && firstNew <= last)
        listener_->rowsAboutToBeAdded(firstNew, last);
    for (size_t i = 0; i < count; ++i) {
        const size_t end = i + 1 < count ? chunk.starts[i + 1] : chunk.size;
        rows_.push_back(pack(blockIndex, chunk.starts[i], end - chunk.starts[i]));
    }
    if (listener_) {
        if (firstNew <= last)
            listener_->rowsAdded(firstNew, last);
        if (wasEmpty)
            listener_->rowChanged(1);
    }
}

void JournalGrid::endLoad()
{
    if (!loading_)
        return;
    loading_ = false;
    // Row numbers already counted later_ after rows_, so moving it behind the loaded rows changes
    // no row's number and needs no notice. Both vectors are then shrunk to drop spare capacity.
    rows_.insert(rows_.end(), later_.begin(), later_.end());
    later_.clear();
    later_.shrink_to_fit();
    rows_.shrink_to_fit();
}

void JournalGrid::reset()
{
    if (listener_)
        listener_->gridAboutToReset();
    blocks_.clear();
    rows_.clear();
    later_.clear();
    loading_ = false;
    if (listener_)
        listener_->gridReset();
}

void JournalGrid::takeRows(JournalGrid& other)
{
    if (listener_)
        listener_->gridAboutToReset();
    // After the swap and clear, other is left empty, and the rows this grid held before are freed.
    // Only this grid's listener is notified.
    blocks_.swap(other.blocks_);
    rows_.swap(other.rows_);
    later_.swap(other.later_);
    std::swap(loading_, other.loading_);
    other.blocks_.clear();
    other.rows_.clear();
    other.later_.clear();
    other.loading_ = false;
    if (listener_)
        listener_->gridReset();
}

size_t JournalGrid::heapBytes() const
{
    // Vectors count by their capacity and blocks by their recorded capacity, so spare room is
    // included.
    size_t bytes = blocks_.capacity() * sizeof(Block) + (rows_.capacity() + later_.capacity()) * sizeof(uint64_t);
    for (const Block& b : blocks_)
        bytes += b.capacity;
    return bytes;
}
