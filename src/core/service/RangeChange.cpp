/*
 * Finds which service-log entry set the serial range a stand now holds. The file variant reads at
 * most the last MiB of the log, drops a cut first line and hands the text to the line scanner. The
 * scanner parses each line, keeps only "written" serial_range entries whose after-text parses to a
 * range equal to the current one, and returns the last such line.
 */
#include "core/service/RangeChange.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kTailBytes = 1 << 20;

// The "after" of a serial_range line ("17-1..17-999 count 999") as the
// stand would hold it: the texts' low bits, as the writes take them.
std::optional<SerialRange> rangeOfText(const QString& text)
{
    // Each number is at most 9 digits, so toUInt cannot overflow before the narrowing casts.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,9})-(\\d{1,9})\\.\\.(\\d{1,9})-(\\d{1,9}) count (\\d{1,9})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    SerialRange r;
    // Values wider than a field keep only their low bits: year 300 becomes 44, and count keeps 24
    // bits.
    r.startYear = static_cast<uint8_t>(m.captured(1).toUInt());
    r.startNumber = static_cast<uint16_t>(m.captured(2).toUInt());
    r.lastYear = static_cast<uint8_t>(m.captured(3).toUInt());
    r.lastNumber = static_cast<uint16_t>(m.captured(4).toUInt());
    r.count = m.captured(5).toUInt() & 0xFFFFFF;
    return r;
}

}  // namespace

bool sameSerialRange(const SerialRange& a, const SerialRange& b)
{
    return a.count == b.count && a.startNumber == b.startNumber && a.startYear == b.startYear &&
           a.lastNumber == b.lastNumber && a.lastYear == b.lastYear;
}

std::optional<ServiceLogEntry> findSerialRangeChange(std::string_view text, const SerialRange& now)
{
    std::optional<ServiceLogEntry> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ServiceLogEntry e;
        if (parseServiceLogLine(text.substr(start, end - start), e) && e.action == ServiceAction::SerialRange &&
            e.result == QLatin1String("written")) {
            const std::optional<SerialRange> after = rangeOfText(e.after);
            if (after && sameSerialRange(*after, now))
                found = e;
        }
        // Stepping past the newline; after the last line start passes the end and the loop stops.
        start = end + 1;
    }
    return found;
}

std::optional<ServiceLogEntry> findSerialRangeChangeInFile(const std::string& path, const SerialRange& now)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Reads the whole file when it is at most 1 MiB, otherwise only its last 1 MiB.
        const off_t from = st.st_size > kTailBytes ? st.st_size - kTailBytes : 0;
        text.resize(static_cast<size_t>(st.st_size - from));
        const ssize_t n = ::pread(fd, text.data(), text.size(), from);
        // A failed or empty pread leaves empty text, which finds nothing; so does a file that is
        // not regular.
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // When reading starts mid-file the first line may be cut; everything up to and including
        // the first newline is dropped, and with no newline the whole text is dropped.
        if (from > 0) {
            const size_t cut = text.find('\n');
            text.erase(0, cut == std::string::npos ? text.size() : cut + 1);
        }
    }
    ::close(fd);
    return findSerialRangeChange(text, now);
}
