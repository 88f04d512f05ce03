#include "record/ServiceLogShipping.h"

#include "core/service/ServiceLog.h"
#include "record/RecordSchema.h"
#include "record/TestRunShipping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kServiceLogCopyColumns =
    "stand_name, file_id, line_offset, line_length, host, event_time, event_local, os_user, person, sign_in, "
    "stand_number, action, result, file_name, file_size, file_sha256, image_sha256, length, blocks, before, after, "
    "line, refused, refusal";

namespace {

std::string_view withoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Text cannot hold NUL, which a name's "\u0000" gives: the replacement
// character in the column, the line keeps it escaped.
void appendText(std::string& out, const QString& text)
{
    if (text.isEmpty()) {
        out += "\\N";
    } else {
        std::string bytes = text.toStdString();
        std::string clean;
        clean.reserve(bytes.size());
        for (char c : bytes) {
            if (c == 0)
                clean += "\xEF\xBF\xBD";
            else
                clean += c;
        }
        appendCopyText(out, clean, true);
    }
    out += '\t';
}

void appendNumber(std::string& out, qint64 value)
{
    if (value < 0)
        out += "\\N";
    else
        out += std::to_string(value);
    out += '\t';
}

}  // namespace

bool appendServiceLogRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line)
{
    ServiceLogEntry e;
    const bool readable = parseServiceLogLine(line, e);
    appendCopyText(out, target.standName, true);
    out += '\t';
    appendCopyText(out, target.fileId, true);
    out += '\t';
    out += std::to_string(offset);
    out += '\t';
    out += std::to_string(line.size());
    out += '\t';
    // The PC the action was done on, as the line says; the shipper's otherwise.
    appendText(out, readable && !e.host.isEmpty() ? e.host : QString::fromStdString(target.host));
    if (!readable) {
        for (int i = 0; i < 16; ++i)
            out += "\\N\t";
        appendCopyText(out, testRunText(line), true);
        out += "\tt\tnot a service action\n";
        return false;
    }
    // With its offset, so the database places the instant whatever its own
    // zone; and the wall clock the line shows, for the stand's own periods.
    const QDateTime at = e.time.toOffsetFromUtc(e.time.offsetFromUtc());
    out += at.toString(Qt::ISODateWithMs).toStdString();
    out += '\t';
    out += at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    out += '\t';
    appendText(out, e.osUser);
    appendText(out, e.person);
    appendText(out, e.signIn);
    appendNumber(out, e.standNumber);
    out += serviceActionName(e.action);
    out += '\t';
    appendText(out, e.result);
    appendText(out, e.file.name);
    appendNumber(out, e.file.size);
    appendText(out, e.file.sha256);
    appendText(out, e.imageSha256);
    appendNumber(out, e.length);
    appendNumber(out, e.blocks);
    appendText(out, e.before);
    appendText(out, e.after);
    // Valid JSON, so UTF-8 (a "\u0000" stays escaped): it goes as written.
    appendCopyText(out, withoutLineEnd(line), true);
    out += "\tf\t\\N\n";
    return true;
}

const LineKind& serviceLogLineKind()
{
    static const LineKind kind{"stendzorva.service_files", "stendzorva.service_log", "file_id", "line",
                               kServiceLogCopyColumns, "service/", kServiceLogSchemaVersion, appendServiceLogRow,
                               testRunText};
    return kind;
}

std::optional<StandFirmware> uploadedFirmware(const ServiceLogEntry& e)
{
    if (e.action != ServiceAction::FirmwareUpload || e.result != QLatin1String(kUploadOk))
        return std::nullopt;
    StandFirmware f;
    f.fileSha256 = e.file.sha256;
    f.imageSha256 = e.imageSha256;
    f.fileName = e.file.name;
    f.uploaded = e.time;
    f.uploadedBy = e.person.isEmpty() ? e.osUser : e.person;
    return f;
}

std::optional<StandFirmware> lastUploadedFirmware(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // From the end back, a window at a time: the log only grows, and the
    // last upload is near its end.
    constexpr int64_t kWindow = 1 << 16;
    std::string tail;  // the bytes after the last line end looked at
    std::optional<StandFirmware> found;
    for (int64_t end = st.st_size; end > 0 && !found;) {
        const int64_t begin = std::max<int64_t>(0, end - kWindow);
        std::string bytes(static_cast<size_t>(end - begin), '\0');
        if (::pread(fd, bytes.data(), bytes.size(), begin) != static_cast<ssize_t>(bytes.size()))
            break;
        bytes += tail;
        // Complete lines of this window, last first; what precedes the first
        // line end waits for the window before it.
        size_t lineEnd = bytes.size();
        if (end == st.st_size) {
            // A half line at the very end is no line yet.
            const size_t last = bytes.rfind('\n');
            lineEnd = last == std::string::npos ? 0 : last + 1;
        }
        while (lineEnd > 0 && !found) {
            const size_t prev = lineEnd >= 2 ? bytes.rfind('\n', lineEnd - 2) : std::string::npos;
            if (prev == std::string::npos && begin > 0)
                break;
            const size_t start = prev == std::string::npos ? 0 : prev + 1;
            ServiceLogEntry e;
            if (parseServiceLogLine(std::string_view(bytes).substr(start, lineEnd - start), e))
                found = uploadedFirmware(e);
            lineEnd = start;
        }
        tail = bytes.substr(0, lineEnd);
        // A line longer than a few windows is no service line: not kept whole.
        if (tail.size() > static_cast<size_t>(4 * kWindow))
            tail.clear();
        end = begin;
    }
    ::close(fd);
    return found;
}
