#pragma once
// A .zip archive written front to back: each member deflated as it comes
// (zlib's fastest level: a workbook is written far more often than it is
// copied), its CRC and sizes in a data descriptor after it, so nothing is
// held back or rewritten. No ZIP64: an archive past 4 GiB is refused.
#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (or truncates) the file; path in the file system's encoding.
    bool open(const std::string& path);
    // One member at a time: Begin, any number of Write, End.
    bool begin(std::string_view name);
    bool write(std::string_view bytes);
    bool end();
    // The central directory, then the file closed. The object is done after.
    bool close();
    // Why the last call failed.
    QString error() const { return error_; }

private:
    struct Member {
        std::string name;
        uint32_t crc = 0;
        uint64_t packed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    };
    bool deflateChunk(const unsigned char* data, size_t size, bool finish);
    bool putBytes(const void* data, size_t size);
    bool fail(const QString& why);
    bool failErrno();

    std::FILE* file_ = nullptr;
    z_stream_s* z_ = nullptr;
    std::vector<Member> members_;
    std::vector<unsigned char> out_;
    uint64_t written_ = 0;
    bool open_ = false;  // a member begun and not ended
    QString error_;
};
