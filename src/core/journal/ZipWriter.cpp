/*
 * Writes a ZIP archive in a single pass. The call order is open, then begin, any writes and end
 * for each member, then close. begin writes a local header with zero CRC and sizes and starts a
 * raw deflate stream. write adds to the member's CRC and size and hands the bytes to deflateChunk,
 * which writes compressed output through putBytes. end finishes the stream and writes the data
 * descriptor, and close builds the central directory from members_ and adds the end record. The
 * first failure stays in error_, and each later call that checks error_ refuses.
 */
#include "core/journal/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint16_t kVersion = 20;        // 2.0: deflate, data descriptors
constexpr uint16_t kFlags = 0x0008;      // sizes and CRC follow the data
constexpr uint16_t kDeflated = 8;
// Packs year 0 (1980), month 1 and day 1 as 0x0021.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01: the file's own time says when
// ZIP sizes and offsets are 32-bit fields, so no count may pass this.
constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();

void le16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Writes the low 32 bits little-endian, e.g. 0x04034b50 becomes 50 4b 03 04.
void le32(std::string& out, uint64_t v)
{
    le16(out, static_cast<uint32_t>(v & 0xFFFF));
    le16(out, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

}  // namespace

// The zeroed z_stream is reused for every member; out_ is a 256 KiB (262144-byte) buffer for
// compressed output.
ZipWriter::ZipWriter() : z_(new z_stream{}), out_(1u << 18) {}

ZipWriter::~ZipWriter()
{
    // deflateEnd is needed only for a member still open, because end() has already released the
    // stream of each member it closed.
    if (open_)
        deflateEnd(z_);
    delete z_;
    if (file_)
        std::fclose(file_);
}

bool ZipWriter::fail(const QString& why)
{
    // Only the first reason is kept, so a later refusal does not hide what went wrong first.
    if (error_.isEmpty())
        error_ = why;
    return false;
}

bool ZipWriter::failErrno()
{
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
}

bool ZipWriter::open(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return failErrno();
    return true;
}

bool ZipWriter::putBytes(const void* data, size_t size)
{
    if (!file_)
        return fail(QStringLiteral("файл не открыт"));
    if (size && std::fwrite(data, 1, size, file_) != size)
        return failErrno();
    written_ += size;
    // written_ counts headers and data alike, and the limit is checked after the bytes are already
    // in the file.
    if (written_ > kLimit)
        return fail(QStringLiteral("книга больше 4 ГиБ"));
    return true;
}

bool ZipWriter::begin(std::string_view name)
{
    if (open_ || !error_.isEmpty())
        return fail(QStringLiteral("архив в неверном состоянии"));
    Member m;
    m.name = std::string(name);
    // The member's offset is taken before its header, since the central directory points to the
    // header.
    m.offset = written_;
    std::string h;
    le32(h, kLocalHeader);
    le16(h, kVersion);
    le16(h, kFlags);
    le16(h, kDeflated);
    le16(h, 0);  // time
    le16(h, kDosDate);
    le32(h, 0);  // CRC and sizes: in the descriptor
    le32(h, 0);
    le32(h, 0);
    le16(h, static_cast<uint32_t>(name.size()));
    le16(h, 0);
    h += name;
    if (!putBytes(h.data(), h.size()))
        return false;
    *z_ = z_stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is what a ZIP
    // member holds.
    if (deflateInit2(z_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(QStringLiteral("не хватило памяти для сжатия"));
    // The member is recorded only after its header is written and the stream starts, so end() and
    // close() never see a half-begun one.
    members_.push_back(std::move(m));
    open_ = true;
    return true;
}

bool ZipWriter::deflateChunk(const unsigned char* data, size_t size, bool finish)
{
    Member& m = members_.back();
    // avail_in is 32 bits wide: large writes go in slices.
    do {
        const size_t slice = std::min<size_t>(size, 1u << 30);
        z_->next_in = const_cast<unsigned char*>(data);
        z_->avail_in = static_cast<uInt>(slice);
        // Z_FINISH goes only with the last slice; earlier slices of a finishing call still use
        // Z_NO_FLUSH.
        const bool last = finish && slice == size;
        int status;
        do {
            z_->next_out = out_.data();
            z_->avail_out = static_cast<uInt>(out_.size());
            status = deflate(z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return fail(QStringLiteral("ошибка сжатия"));
            const size_t produced = out_.size() - z_->avail_out;
            m.packed += produced;
            if (!putBytes(out_.data(), produced))
                return false;
        } while (z_->avail_out == 0 || (last && status != Z_STREAM_END));
        data += slice;
        size -= slice;
    } while (size > 0);
    return true;
}

bool ZipWriter::write(std::string_view bytes)
{
    if (!open_ || !error_.isEmpty())
        return fail(QStringLiteral("архив в неверном состоянии"));
    if (bytes.empty())
        return true;
    Member& m = members_.back();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t done = 0; done < bytes.size();) {
        const size_t slice = std::min<size_t>(bytes.size() - done, 1u << 30);
        m.crc = static_cast<uint32_t>(crc32(m.crc, data + done, static_cast<uInt>(slice)));
        done += slice;
    }
    m.size += bytes.size();
    // The size is checked before deflating, so an oversized member stops without compressing the
    // bytes that overflowed.
    if (m.size > kLimit)
        return fail(QStringLiteral("книга больше 4 ГиБ"));
    return deflateChunk(data, bytes.size(), false);
}

bool ZipWriter::end()
{
    if (!open_ || !error_.isEmpty())
        return fail(QStringLiteral("архив в неверном состоянии"));
    // The stream is released and open_ cleared even when the flush fails, so the destructor does
    // not end the stream again.
    const bool flushed = deflateChunk(nullptr, 0, true);
    deflateEnd(z_);
    open_ = false;
    if (!flushed)
        return false;
    const Member& m = members_.back();
    std::string d;
    le32(d, kDescriptor);
    le32(d, m.crc);
    le32(d, m.packed);
    le32(d, m.size);
    // The descriptor holds the low 32 bits of packed and size; the earlier limit checks keep both
    // within that range.
    return putBytes(d.data(), d.size());
}

bool ZipWriter::close()
{
    if (open_ || !error_.isEmpty() || !file_)
        return fail(QStringLiteral("архив в неверном состоянии"));
    // The central directory starts where the data ended, and the end record gives this offset.
    const uint64_t start = written_;
    std::string c;
    for (const Member& m : members_) {
        le32(c, kCentralHeader);
        le16(c, kVersion);  // made by: MS-DOS attributes
        le16(c, kVersion);
        le16(c, kFlags);
        le16(c, kDeflated);
        le16(c, 0);
        le16(c, kDosDate);
        le32(c, m.crc);
        le32(c, m.packed);
        le32(c, m.size);
        le16(c, static_cast<uint32_t>(m.name.size()));
        le16(c, 0);  // extra
        le16(c, 0);  // comment
        le16(c, 0);  // disk
        le16(c, 0);  // internal attributes
        le32(c, 0);  // external attributes
        le32(c, m.offset);
        c += m.name;
    }
    // The directory's length is measured before the end record is appended to the same string.
    const size_t directory = c.size();
    le32(c, kEndOfDirectory);
    le16(c, 0);
    le16(c, 0);
    le16(c, static_cast<uint32_t>(members_.size()));
    le16(c, static_cast<uint32_t>(members_.size()));
    le32(c, directory);
    le32(c, start);
    le16(c, 0);
    const bool put = putBytes(c.data(), c.size());
    // The file is closed even when the directory could not be written, and file_ is cleared so the
    // destructor does not close it again.
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!put)
        return false;
    if (closed != 0)
        return failErrno();
    return true;
}
