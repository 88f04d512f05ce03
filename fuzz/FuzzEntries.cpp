/*
 * Fuzz entry points: each takes the raw input bytes and returns an empty string when every rule
 * holds, or text naming the rule that broke, which RunFuzzEntry turns into an abort the fuzzer
 * records. Loaders that open files by path get the input through MemoryFile, an anonymous
 * in-memory file reached via /proc/self/fd. The checks hold the code to fixed limits or compare
 * two roads to one result: the HEX reader against its image bounds, an INI load against its own
 * save and reload, the journal loader against its row rules, each StandLink command against a
 * scripted serial port, and the tests-file scanner against the parser and a one-pass count against
 * a file read in parts.
 */
#include "FuzzEntries.h"

#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/port/SerialPort.h"
#include "core/port/StandLink.h"
#include "core/stand/FirmwareImage.h"
#include "core/store/IniFile.h"
#include "core/store/IniSection.h"
#include "core/testrun/TestRunFigures.h"
#include "core/testrun/TestRunScanner.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The input as a file the loaders open by name, kept in memory: nothing on
// disk to clean up, and tens of thousands of runs a second stay cheap.
class MemoryFile {
public:
    // Writes in a loop because write may take fewer bytes than asked; an empty input writes
    // nothing and stays a valid empty file, while any failed write closes the descriptor and
    // leaves Ok false.
    MemoryFile(const void* data, size_t size) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        const auto* p = static_cast<const char*>(data);
        for (size_t done = 0; fd_ >= 0 && done < size;) {
            const ssize_t n = ::write(fd_, p + done, size - done);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Opening it gives a fresh description that reads from the first byte.
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    // -1 when memfd_create or a write failed.
    int fd_;
};

// Sum modulo 256; a frame or reply "sums to 0" when its bytes, checksum included, total a multiple
// of 256, e.g. 0x10 + 0xF0 = 0x100.
uint8_t Sum(const uint8_t* bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

}  // namespace

// Returns 0 whenever it returns at all, so the fuzzer only sees a finding through the abort.
int RunFuzzEntry(FuzzEntry entry, const uint8_t* data, size_t size)
{
    const std::string broken = entry(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "fuzz rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

// ---------------------------------------------------------------- HEX reader

std::string FuzzHexReader(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.Ok())
        return "cannot make the input file";
    // Heap blocks of the exact sizes, so a stray store is caught at once.
    Bytes image(65536, 0xFF);
    // Bytes 14 and 15 must come back as FFh; the reader may only fill the ones before them.
    Bytes fuses(16, 0xFF);
    const int length = readHexFile(image.data(), fuses.data(), file.Path());
    // Highest address: a data record of FFh bytes starting at FFFFh.
    if (length < 0 || length > 0xFFFF + 0xFF + 1)
        return "length " + std::to_string(length) + " out of 0..65791";
    // A file not starting with ':' must give length 0.
    if (size == 0 || data[0] != ':') {
        if (length != 0)
            return "accepted a file that does not start with ':'";
    }
    if (fuses[14] != 0xFF || fuses[15] != 0xFF)
        return "fuses 14 or 15 written";
    // With a positive length, every image byte from the length to the end must still be FFh; e.g.
    // length 100 checks bytes 100..65535. Length 0 checks nothing.
    for (size_t a = static_cast<size_t>(std::max(length, 1)); length > 0 && a < image.size(); ++a)
        if (image[a] != 0xFF)
            return "image byte " + std::to_string(a) + " written beyond the length " + std::to_string(length);
    return {};
}

// ---------------------------------------------------------------- INI loader

namespace {

// Rules every loaded file must keep; it is used both on the input and on its saved form.
std::string CheckIniFile(const IniFile& ini)
{
    // The memory file is always readable, so a failed load breaks a rule rather than reporting bad
    // input.
    if (ini.failed())
        return "load of a readable file failed";
    if (ini.modified())
        return "a load left the file modified";
    for (int i = 0; i < ini.sectionCount(); ++i) {
        const IniSection* s = ini.getSection(i);
        if (!s)
            return "section " + std::to_string(i) + " missing";
        const std::string& name = s->name();
        // The length-taking string constructor keeps the NUL in the set; a plain literal would end
        // at it.
        if (name.empty() || name.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos)
            return "section name '" + name + "' cannot come from a header line";
        // Lookups see the first of equal names.
        const IniSection* found = ini.findSection(name);
        // The first section whose name matches under iniNameEquals must be the one findSection
        // returned.
        for (int k = 0; k < ini.sectionCount(); ++k) {
            const IniSection* other = ini.getSection(k);
            if (iniNameEquals(other->name(), name)) {
                if (found != other)
                    return "findSection('" + name + "') is not the first match";
                break;
            }
        }
        for (int j = 0; j < s->paramCount(); ++j) {
            const IniEntry* p = s->getParam(j);
            const std::string& key = p->name();
            if (key.empty() || key.front() == ' ' || key.back() == ' ' || key.front() == '['
                || key.find_first_of(std::string("=\r\n\0", 4)) != std::string::npos)
                return "key '" + key + "' cannot come from a key line";
            if (p->value().find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                return "value of '" + key + "' holds a line end";
            if (s->findParam(key) == nullptr)
                return "key '" + key + "' not found in its own section";
            const std::string value = ini.readString(name, key, "?");
            const int32_t number = ini.readInteger(name, key, -1);
            const bool flag = ini.readBool(name, key, false);
            // Read results are held to the entry only for the first matching section and first
            // matching key, as lookups return those.
            if (found == s && s->findParam(key) == p && value != p->value())
                return "readString('" + key + "') is not the first key's value";
            // readBool must be true exactly when readInteger gives nonzero, defaults included.
            if (found == s && s->findParam(key) == p && flag != (number != 0))
                return "ReadBool and ReadInteger disagree on '" + key + "'";
        }
    }
    return {};
}

}  // namespace

std::string FuzzIniLoader(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.Ok())
        return "cannot make the input file";
    // The inner scope ends the first IniFile before the saved text is loaded again.
    std::string first;
    {
        IniFile ini(file.Path());
        if (std::string broken = CheckIniFile(ini); !broken.empty())
            return broken;
        first = ini.serialize();
    }
    // What Save writes must load back to the same settings.
    MemoryFile saved(first.data(), first.size());
    if (!saved.Ok())
        return "cannot make the saved file";
    IniFile again(saved.Path());
    if (std::string broken = CheckIniFile(again); !broken.empty())
        return "after a save: " + broken;
    // One save must reach a fixed point: loading it and saving again gives the same text.
    if (again.serialize() != first)
        return "a saved file loads back different";
    return {};
}

// ---------------------------------------------------------------- journal loader

std::string FuzzJournalLoader(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.Ok())
        return "cannot make the input file";
    JournalGrid grid;
    // A default grid, whose header row the loaded one must keep.
    const JournalGrid fresh;
    grid.appendLine("old;\r\n");  // must not survive the load
    if (!loadJournalFile(file.Path(), grid))
        return "a readable file was refused";
    for (int c = 0; c < grid.columnCount(); ++c)
        if (grid.cell(0, c) != fresh.cell(0, c))
            return "header cell " + std::to_string(c) + " changed";
    // Row 0 is the header, so rows counts the data rows.
    const int rows = grid.rowCount() - 1;
    if (size == 0) {
        if (rows != 1 || !grid.cell(1, 0).isEmpty())
            return "an empty file must leave the empty row 1";
        return {};
    }
    // Each row is one piece of at most 255 bytes, and no piece is empty.
    const size_t least = (size + kJournalLineBuffer - 2) / (kJournalLineBuffer - 1);
    // least is ceil(size / 255) for pieces of at most 255 bytes, e.g. 600 bytes need at least (600
    // + 254) / 255 = 3 rows; with no empty piece there are never more rows than bytes.
    if (rows < 1 || static_cast<size_t>(rows) < least || static_cast<size_t>(rows) > size)
        return std::to_string(rows) + " rows for " + std::to_string(size) + " bytes";
    for (int r = 1; r <= rows; ++r) {
        // The first column must number the rows 1, 2, 3… in order.
        if (grid.cell(r, 0) != QString::number(r))
            return "row " + std::to_string(r) + " numbered '" + grid.cell(r, 0).toStdString() + "'";
        for (int c = 1; c < grid.columnCount(); ++c) {
            const QString& cell = grid.cell(r, c);
            if (cell.contains(';') || cell.contains('\r') || cell.contains(QChar(0)))
                return "cell " + std::to_string(r) + "," + std::to_string(c) + " holds a separator";
        }
    }
    return {};
}

// ---------------------------------------------------------------- stand replies

namespace {

// The stand's side of the line: the reply bytes of the input, nothing more.
class ScriptedCom : public SerialPort {
public:
    // False plays a closed port, which CheckFrame says must never be written to or read.
    bool portOpen = true;
    // The reply bytes the stand sends, handed out by read from pos onward.
    Bytes script;
    size_t pos = 0;
    // Every frame the link wrote, kept whole for CheckFrame.
    std::vector<Bytes> written;
    int reads = 0;

    bool isOpen() const override { return portOpen; }
    bool flush(Queue) override { return portOpen; }
    bool write(const void* buffer, uint32_t count) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        written.emplace_back(p, p + count);
        return portOpen;
    }
    bool read(void* buffer, uint32_t count) override
    {
        ++reads;
        // A short read copies what is left and moves pos to the end, so later reads get nothing;
        // it reports failure despite the copied bytes.
        const size_t n = std::min<size_t>(count, script.size() - pos);
        if (n > 0)
            std::memcpy(buffer, script.data() + pos, n);
        pos += n;
        return portOpen && n == count;
    }
};

// Takes argument bytes from the input; missing ones read as 0.
class ArgReader {
public:
    ArgReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word()
    {
        const uint8_t lo = Byte();
        // Low byte first: 0x34, 0x12 gives 0x1234; lo is read in its own statement because the
        // operands of | are unsequenced.
        return static_cast<uint16_t>(lo | Byte() << 8);
    }
    Bytes Block()
    {
        Bytes b(32);
        for (uint8_t& x : b)
            x = Byte();
        return b;
    }
    // Does not advance, so it is called last, once the arguments are taken.
    Bytes Rest() const { return pos_ < size_ ? Bytes(data_ + pos_, data_ + size_) : Bytes(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The command byte the frame must start with, the frame's length, and the reply length the command
// reads.
struct Expected {
    uint8_t command;
    size_t frameLength;
    size_t replyLength;
};

// A reply counts when it is complete and sums to 0; the operation's own test comes on top.
bool ReplyGood(const Bytes& reply, size_t length)
{
    // Only the first length bytes are summed; longer scripts are allowed.
    return reply.size() >= length && Sum(reply.data(), length) == 0;
}

std::string CheckFrame(const ScriptedCom& com, const Expected& e)
{
    if (!com.portOpen) {
        if (!com.written.empty() || com.reads != 0)
            return "a closed channel was used";
        return {};
    }
    // Exactly one frame per operation.
    if (com.written.size() != 1)
        return std::to_string(com.written.size()) + " frames written";
    const Bytes& frame = com.written[0];
    if (frame.size() != e.frameLength || frame[0] != e.command)
        return "wrong frame for command " + std::to_string(e.command);
    if (Sum(frame.data(), frame.size()) != 0)
        return "frame for command " + std::to_string(e.command) + " does not sum to 0";
    return {};
}

std::string Verdict(const char* op, bool accepted, bool expected)
{
    if (accepted == expected)
        return {};
    return std::string(op) + (accepted ? " accepted a bad reply" : " refused a good reply");
}

}  // namespace

std::string FuzzStandReplies(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    ScriptedCom com;
    // The top bit picks a closed port and the low seven bits modulo 10 the operation, e.g. 0x83
    // gives a closed port and op 3.
    com.portOpen = (data[0] & 0x80) == 0;
    const int op = (data[0] & 0x7F) % 10;
    ArgReader args(data + 1, size - 1);
    StandLink link(com);

    // The frame is checked first; a good reply is expected to be taken only when the port is open.
    auto finish = [&](const Expected& e, const char* name, bool accepted, bool expected) {
        std::string broken = CheckFrame(com, e);
        return broken.empty() ? Verdict(name, accepted, com.portOpen && expected) : broken;
    };

    switch (op) {
    case 0: {
        com.script = args.Rest();
        auto status = std::make_unique<StandStatus>();
        const bool ok = link.queryStatus(*status);
        std::string broken = finish({'S', 2, 13}, "QueryStatus", ok, ReplyGood(com.script, 13));
        // On success, the 13 reply bytes must land unchanged in the status record.
        if (broken.empty() && ok && std::memcmp(status.get(), com.script.data(), 13) != 0)
            broken = "QueryStatus record differs from the reply";
        return broken;
    }
    case 1: {
        com.script = args.Rest();
        StandInfo info;
        // Marker values: on failure they must be untouched, on success equal to the first two
        // reply bytes.
        info.standNumber = 0xA5;
        info.firmwareVersion = 0x5A;
        const bool ok = link.queryStandInfo(info);
        std::string broken = finish({'N', 2, 3}, "QueryStandInfo", ok, ReplyGood(com.script, 3));
        if (!broken.empty())
            return broken;
        const bool same = ok ? info.standNumber == com.script[0] && info.firmwareVersion == com.script[1]
                             : info.standNumber == 0xA5 && info.firmwareVersion == 0x5A;
        return same ? std::string() : "QueryStandInfo identity wrong";
    }
    case 2: {
        com.script = args.Rest();
        const bool ok = link.restartStand();
        return finish({'R', 2, 2}, "RestartStand", ok, ReplyGood(com.script, 2));
    }
    case 3:
    case 5: {
        // Ops 3 and 5 share the checks: the EPROM read sends a one-byte address in a 3-byte frame,
        // the flash read a little-endian two-byte address in a 4-byte frame; both read 33 bytes.
        const bool eprom = op == 3;
        const uint16_t address = eprom ? args.Byte() : args.Word();
        com.script = args.Rest();
        // Filled with EEh, so a write into it on failure shows.
        Bytes dest(32, 0xEE);
        const bool ok = eprom ? link.readEpromBlock(static_cast<uint8_t>(address), dest.data())
                              : link.readFlashBlock(address, dest.data());
        const char* name = eprom ? "ReadEpromBlock" : "ReadFlashBlock";
        std::string broken =
            finish({static_cast<uint8_t>(eprom ? 'e' : 'f'), eprom ? 3u : 4u, 33}, name, ok, ReplyGood(com.script, 33));
        if (!broken.empty())
            return broken;
        if (com.portOpen && (com.written[0][1] != (address & 0xFF) || (!eprom && com.written[0][2] != address >> 8)))
            return std::string(name) + " sent the wrong address";
        const bool same = ok ? std::equal(dest.begin(), dest.end(), com.script.begin())
                             : std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == 0xEE; });
        return same ? std::string() : std::string(name) + " destination wrong";
    }
    case 4: {
        const uint8_t address = args.Byte();
        const uint8_t value = args.Byte();
        com.script = args.Rest();
        const bool ok = link.writeEpromByte(address, value);
        // Good only when the reply echoes the value written in its first byte.
        const bool good = ReplyGood(com.script, 2) && com.script[0] == value;
        return finish({'E', 4, 2}, "WriteEpromByte", ok, good);
    }
    case 6: {
        const uint16_t address = args.Word();
        const Bytes block = args.Block();
        com.script = args.Rest();
        const bool ok = link.writeFlashBlock(address, block.data());
        const bool good = ReplyGood(com.script, 33) && std::equal(block.begin(), block.end(), com.script.begin());
        // The 36-byte frame is command, two address bytes, the 32 data bytes and one byte that
        // makes it sum to 0; the reply must echo the block.
        std::string broken = finish({'F', 36, 33}, "WriteFlashBlock", ok, good);
        if (broken.empty() && com.portOpen && !std::equal(block.begin(), block.end(), com.written[0].begin() + 3))
            broken = "WriteFlashBlock sent other data";
        return broken;
    }
    case 7: {
        const uint16_t number = args.Word();
        const uint8_t year = args.Byte();
        com.script = args.Rest();
        const bool ok = link.writeSerialNumber(number, year);
        const bool good = ReplyGood(com.script, 2) && com.script[0] == 'A';
        return finish({'A', 5, 2}, "WriteSerialNumber", ok, good);
    }
    case 8: {
        com.script = args.Rest();
        // Marker 0xC3: on success the code must be the second reply byte, otherwise left as it
        // was.
        uint8_t code = 0xC3;
        const bool ok = link.querySerialWriteResult(code);
        const bool good = ReplyGood(com.script, 3) && com.script[0] == 'a';
        std::string broken = finish({'a', 2, 3}, "QuerySerialWriteResult", ok, good);
        if (broken.empty() && code != (ok ? com.script[1] : 0xC3))
            broken = "QuerySerialWriteResult code wrong";
        return broken;
    }
    // Op 9.
    default: {
        com.script = args.Rest();
        Bytes reply(10, 0xEE);
        const BoardInfoResult result = link.queryBoardInfo(reply.data());
        if (std::string broken = CheckFrame(com, {'D', 2, 10}); !broken.empty())
            return broken;
        // NoAnswer when closed or silent; a first byte of 0 means NotReady, and only that byte may
        // be read; otherwise Ok when ten bytes sum to 0.
        BoardInfoResult expected = BoardInfoResult::NoAnswer;
        if (com.portOpen && !com.script.empty()) {
            if (com.script[0] == 0)
                expected = BoardInfoResult::NotReady;
            else if (ReplyGood(com.script, 10))
                expected = BoardInfoResult::Ok;
        }
        if (result != expected)
            return "QueryBoardInfo gave " + std::to_string(static_cast<int>(result)) + " for " +
                   std::to_string(static_cast<int>(expected));
        if (result == BoardInfoResult::NotReady && com.pos != 1)
            return "QueryBoardInfo read past a 0 readiness byte";
        if (result == BoardInfoResult::Ok && !std::equal(reply.begin(), reply.end(), com.script.begin()))
            return "QueryBoardInfo reply buffer differs";
        return {};
    }
    }
}

std::string FuzzTestsReader(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The scanner takes a line only when the parser reads the same from it.
    for (std::string_view rest = bytes; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        rest.remove_prefix(line.size());
        // Only lines the scanner accepts are handed to the parser.
        TestRunGist gist;
        if (!scanTestRunLine(line, gist))
            continue;
        TestRun run;
        if (!parseTestRunLine(line, run))
            return "the scanner took a line the parser refuses";
        std::vector<std::string> storage;
        if (!(testRunGist(run, storage) == gist))
            return "the scanner read a line otherwise than the parser";
    }
    const TestRunFigures f = testRunFigures(bytes, {});
    // Newline count plus one, so "a\nb" and "a\n" both count 2.
    const long long lines = static_cast<long long>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (f.runs() + f.badLines > lines)
        return "more runs and bad lines than lines";
    long long byStage = 0;
    for (const ParetoBar& b : f.byStage)
        byStage += b.count;
    // Every failed run falls at exactly one stage: the counts add up to notPassed, and the last
    // cumulative share is 1.
    if (byStage != f.notPassed || (f.notPassed > 0 && std::abs(f.byStage.back().cumulative - 1.0) > 1e-9))
        return "the stages' Pareto is not every failed run";
    double cumulative = 0;
    for (const ParetoBar& b : f.byFunction) {
        // Shares may not fall, nor pass 1 beyond a 1e-9 margin; no function is red in more runs
        // than failed.
        if (b.cumulative + 1e-9 < cumulative || b.cumulative > 1.0 + 1e-9 || b.count > f.notPassed)
            return "the functions' cumulative share goes back or past every failed run";
        cumulative = b.cumulative;
    }
    for (const StageTime& t : f.stageTimes)
        if (t.medianMs > t.p90Ms || t.medianMs < 0 || t.runs > f.passed)
            return "a stage's median above its 90th percentile";
    // Read as a file in small parts on threads: the same figures.
    MemoryFile file(data, size);
    // A memory file that cannot be made ends the check without a finding.
    if (!file.Ok())
        return "";
    const auto read = readTestRunFigures(file.Path(), {}, nullptr, {3, 7});
    if (!read)
        return "the file could not be read";
    // Each count and every list must match the one-pass figures exactly.
    if (read->passed != f.passed || read->notPassed != f.notPassed || read->interrupted != f.interrupted ||
        read->badLines != f.badLines || !(read->byStage == f.byStage) || !(read->byFunction == f.byFunction) ||
        !(read->stageTimes == f.stageTimes))
        return "the file read in parts differs from one pass over its bytes";
    return "";
}
