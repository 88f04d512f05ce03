/*
 * Writes and reads back the states file, one compact JSON line per event: an "at" time, then
 * either a "state" name or a "label" text with its "ok" flag, plus "detail" when there is one.
 * parseStandEventLine() reverses standEventLine(). StandStateLog remembers the last state and
 * detail it wrote, so tick() writes only on a change, and each tick touches a separate alive file
 * whose modification time records that tick without writing data. On construction it reads back
 * the file's tail; if the last state there is not not_running, it writes not_running at the
 * earlier run's last known moment. close() ends the run the same way and flushes.
 */
#include "core/stand/StandStateLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

QString timeText(const QDateTime& at)
{
    // Re-expressing the time at its own offset keeps the instant and wall time but pins the
    // offset, so the written text carries it.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The tail a restart reads back: many labels in a row still leave a state in it.
constexpr off_t kTailBytes = 64 * 1024;

// Empty when the file cannot be opened or is empty. Example: a 100,000-byte file is read from byte
// 34,464 (100,000 − 65,536), then everything up to the first '\n' is dropped, since that line may
// start before the read.
std::string tailOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t from = std::max<off_t>(0, st.st_size - kTailBytes);
        out.resize(static_cast<size_t>(st.st_size - from));
        const ssize_t got = ::pread(fd, out.data(), out.size(), from);
        // A short read keeps only what came; a failed read (-1) leaves nothing.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        // A cut first line is no line.
        if (from > 0) {
            const size_t nl = out.find('\n');
            // A tail with no newline at all is one cut line, so nothing is kept.
            out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
        }
    }
    ::close(fd);
    return out;
}

// The last state line among the file's last lines.
std::optional<StandEvent> lastStateOf(const std::string& path)
{
    const std::string tail = tailOf(path);
    // Walks the lines from the end. Text after the last '\n', such as a line whose write never
    // finished, is never parsed. Label lines and unparsable lines are skipped, so the latest state
    // line wins. Example: tail "A\nB\n" tries "B", then "A".
    size_t end = tail.rfind('\n');
    while (end != std::string::npos && end > 0) {
        const size_t start = tail.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        if (auto e = parseStandEventLine(std::string_view(tail).substr(from, end - from));
            e && e->kind == StandEvent::Kind::State)
            return e;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return std::nullopt;
}

std::optional<QDateTime> modifiedAt(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Nanoseconds are truncated to milliseconds: 10 s plus 999,999,999 ns gives 10,999 ms.
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// A null times argument sets both times to now. If that fails, for example because the file does
// not exist yet, the file is created, which also gives it the current time, and later ticks
// succeed with utimensat.
void markAlive(const std::string& path)
{
    // Only the time changes: a tick costs no write of data.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

// A label line carries no activity, and an empty detail is left out; parsing reads a missing
// detail back as "", so the line round-trips.
std::string standEventLine(const StandEvent& event)
{
    QJsonObject o;
    o.insert(QStringLiteral("at"), timeText(event.at));
    if (event.kind == StandEvent::Kind::State) {
        o.insert(QStringLiteral("state"), QString::fromLatin1(standActivityName(event.activity)));
    } else {
        o.insert(QStringLiteral("label"), event.serial);
        o.insert(QStringLiteral("ok"), event.labelOk);
    }
    if (!event.detail.isEmpty())
        o.insert(QStringLiteral("detail"), event.detail);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

std::optional<StandEvent> parseStandEventLine(std::string_view line)
{
    // Both "\n" and "\r\n" endings are stripped before parsing.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    StandEvent e;
    // A missing or malformed "at" rejects the whole line.
    e.at = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
    if (!e.at.isValid())
        return std::nullopt;
    e.detail = o.value(QStringLiteral("detail")).toString();
    // A "state" key makes the line a state, even if "label" is also present; the kind stays the
    // default State. An unknown state name rejects the line.
    if (o.contains(QStringLiteral("state"))) {
        const auto activity = parseStandActivity(o.value(QStringLiteral("state")).toString().toStdString());
        if (!activity)
            return std::nullopt;
        e.activity = *activity;
        return e;
    }
    const QJsonValue label = o.value(QStringLiteral("label"));
    // A label line needs both a string "label" and a boolean "ok"; otherwise it is rejected.
    if (!label.isString() || !o.value(QStringLiteral("ok")).isBool())
        return std::nullopt;
    e.kind = StandEvent::Kind::Label;
    e.serial = label.toString();
    e.labelOk = o.value(QStringLiteral("ok")).toBool();
    return e;
}

StandStateLog::StandStateLog(std::string fileName, const QDateTime& now)
    : writer_(fileName)
    , alivePath_(fileName + kStatesAliveSuffix)
{
    // With no state line in the tail, last_ stays empty, so the first tick always writes. A last
    // state of not_running means the earlier run closed properly.
    const std::optional<StandEvent> last = lastStateOf(fileName);
    if (!last || last->activity == StandActivity::NotRunning) {
        last_ = last ? std::optional(StandActivity::NotRunning) : std::nullopt;
        return;
    }
    // Killed, or the PC lost power: it stopped at its last tick, or at its
    // last line when no tick was marked after it.
    QDateTime stopped = last->at;
    // The alive time wins only when it is later. Example: last line at 10:00 and alive at 10:05
    // gives 10:05; alive at 09:50 gives 10:00.
    if (const auto alive = modifiedAt(alivePath_); alive && *alive > stopped)
        stopped = *alive;
    // Never later than now, even if the files' times are ahead of the clock.
    if (stopped > now)
        stopped = now;
    // write() also sets last_ to NotRunning here.
    write({StandEvent::Kind::State, stopped, StandActivity::NotRunning, {}, {}, false});
}

void StandStateLog::write(const StandEvent& event)
{
    // Label events leave last_ and lastDetail_ alone, so a label between two ticks of the same
    // state causes no repeat line.
    writer_.write(event);
    if (event.kind == StandEvent::Kind::State) {
        last_ = event.activity;
        lastDetail_ = event.detail;
    }
}

void StandStateLog::tick(StandActivity activity, const QString& detail, const QDateTime& now)
{
    // The detail tells apart the errors; other states keep one line however
    // their texts change.
    const bool same = last_ == activity && (activity != StandActivity::Error || lastDetail_ == detail);
    if (!same)
        write({StandEvent::Kind::State, now, activity, detail, {}, false});
    // Marked on every tick, whether or not a line was written.
    markAlive(alivePath_);
}

void StandStateLog::label(const QString& serial, bool ok, const QString& reason, const QDateTime& now)
{
    // The activity is not written for a label line.
    write({StandEvent::Kind::Label, now, StandActivity::NotRunning, reason, serial, ok});
}

void StandStateLog::close(const QDateTime& now)
{
    // This also holds when last_ is empty (no state ever known), so not_running is written then
    // too.
    if (last_ != StandActivity::NotRunning)
        write({StandEvent::Kind::State, now, StandActivity::NotRunning, {}, {}, false});
    markAlive(alivePath_);
    writer_.flush();
}
