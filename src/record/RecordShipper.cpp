#include "record/RecordShipper.h"

#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "record/ShipCursor.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString recordStatusText(const RecordStatus& s)
{
    if (s.link != RecordStatus::Link::Ok)
        return QStringLiteral("База: нет связи");
    const qint64 n = s.pendingLines;
    if (n <= 0)
        return QStringLiteral("База: OK");
    const qint64 tens = n % 100, ones = n % 10;
    if (tens / 10 != 1 && ones == 1)
        return QStringLiteral("База: %1 запись ждёт").arg(n);
    if (tens / 10 != 1 && ones >= 2 && ones <= 4)
        return QStringLiteral("База: %1 записи ждут").arg(n);
    return QStringLiteral("База: %1 записей ждут").arg(n);
}

RecordShipper::RecordShipper(ShipperOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RecordShipper::~RecordShipper()
{
    stop();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void RecordShipper::start()
{
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void RecordShipper::stop()
{
    stopping_ = true;
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        (void)ignored;
    }
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // A later start() begins afresh.
    if (stopFd_ >= 0) {
        uint64_t value;
        ssize_t ignored = ::read(stopFd_, &value, sizeof value);
        (void)ignored;
    }
}

void RecordShipper::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_all();
}

void RecordShipper::setLiveState(const StandLiveState& state)
{
    std::lock_guard lock(mutex_);
    live_ = state;
    ++liveVersion_;
}

RecordStatus RecordShipper::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void RecordShipper::publish(const RecordStatus& status)
{
    {
        std::lock_guard lock(mutex_);
        if (status_ == status)
            return;
        status_ = status;
    }
    emit statusChanged();
}

bool RecordShipper::sleepFor(int ms)
{
    std::unique_lock lock(mutex_);
    wakeUp_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_ || stopping_.load(); });
    woken_ = false;
    return !stopping_;
}

namespace {

std::string utf8(const QString& s)
{
    return s.toStdString();
}

std::optional<std::string> ageSeconds(qint64 then, qint64 now)
{
    if (then < 0)
        return std::nullopt;
    return std::to_string(static_cast<double>(now - then) / 1000.0);
}

// withStates: the schema has the columns of the state's values (step 2 on);
// a stand's role may not add them, so an older schema still gets the texts.
bool upsertLive(PgConnection& db, const ShipperOptions& o, const StandLiveState& s, bool withStates)
{
    const qint64 now = steadyMs();
    // Ages, not clock readings: the server's clock places them, so a PC whose
    // clock is off still shows the right "silent for".
    PgParams params{o.standName,
                    o.host,
                    s.standNumber >= 0 ? std::optional<std::string>(std::to_string(s.standNumber)) : std::nullopt,
                    utf8(s.portState),
                    utf8(s.standState),
                    utf8(s.current),
                    utf8(s.serial),
                    s.firmwareVersion >= 0 ? std::optional<std::string>(std::to_string(s.firmwareVersion))
                                           : std::nullopt,
                    ageSeconds(s.lastPollMs, now),
                    ageSeconds(s.lastEventMs, now),
                    utf8(s.programVersion)};
    std::string columns, values, updates;
    if (withStates) {
        params.push_back(s.pollState);
        params.push_back(std::string(s.portOpen ? "true" : "false"));
        columns = ", poll_state, port_open";
        values = ", $12, $13::boolean";
        updates = ", poll_state = excluded.poll_state, port_open = excluded.port_open";
    }
    return db
        .exec("INSERT INTO stendzorva.stands AS s (stand_name, host, stand_number, port_state, stand_state, "
              "current_text, serial, firmware_version, last_poll, last_event, program_version" + columns + ", updated) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, now() - make_interval(secs => $9::float8), "
              "now() - make_interval(secs => $10::float8), $11" + values + ", now()) "
              "ON CONFLICT (stand_name) DO UPDATE SET host = excluded.host, stand_number = excluded.stand_number, "
              "port_state = excluded.port_state, stand_state = excluded.stand_state, "
              "current_text = excluded.current_text, serial = excluded.serial, "
              "firmware_version = excluded.firmware_version, "
              "last_poll = coalesce(excluded.last_poll, s.last_poll), "
              "last_event = coalesce(excluded.last_event, s.last_event), "
              "program_version = excluded.program_version" + updates + ", updated = now()",
              params)
        .ok;
}

// Complete lines in [from, size) and the offset after the last of them.
qint64 countLines(int fd, int64_t& from, int64_t size)
{
    qint64 n = 0;
    std::string buffer(1 << 20, '\0');
    int64_t at = from;
    while (at < size) {
        const ssize_t got = ::pread(fd, buffer.data(), std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size())), at);
        if (got <= 0)
            break;
        const char* p = buffer.data();
        const char* end = p + got;
        while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            p = static_cast<const char*>(nl) + 1;
            ++n;
            from = at + (p - buffer.data());
        }
        at += got;
    }
    return n;
}

// The schema brought up to date, or left older when this stand's role may not
// change it (an administrator's "db init" does): lines go into any version.
bool readySchema(PgConnection& db, std::string* why, int& version)
{
    const bool upgraded = ensureRecordSchema(db, why);
    version = db.connected() ? recordSchemaVersion(db, why) : -1;
    if (upgraded || version >= 1) {
        why->clear();
        return version >= 1;
    }
    return false;
}

}  // namespace

void RecordShipper::run()
{
    const ShipperOptions& o = options_;
    PgConnection db(stopFd_);
    RecordStatus status;
    ShipCursor cursor;
    const bool hadCursor = readShipCursor(o.cursorPath, cursor);
    bool identityChecked = false;
    bool synced = false;
    int fd = -1;
    uint64_t fdInode = 0;
    int64_t countedTo = cursor.offset;
    int backoff = o.minBackoffMs;
    qint64 liveDue = 0;
    int schemaVersion = 0;

    auto saveCursor = [&] { writeShipCursor(o.cursorPath, cursor); };
    // Whatever failed, the connection starts again after a wait that grows
    // until something is done again: a statement the stand's role may not
    // run fails on every new connection just as it did on the last one.
    auto retryLater = [&](const std::string& why) {
        status.link = RecordStatus::Link::NoConnection;
        status.error = why;
        db.close();
        publish(status);
        const bool goOn = o.retryWait ? o.retryWait(backoff) && !stopping_ : sleepFor(backoff);
        backoff = std::min(backoff * 2, o.maxBackoffMs);
        return goOn;
    };
    auto recount = [&] {
        countedTo = cursor.offset;
        status.pendingLines = 0;
    };
    auto newJournal = [&](const std::string& head, bool salted, uint64_t inode) {
        // A journal with the same first line but other lines after it (cut
        // and written again) must not take over the old one's rows.
        const std::string salt = salted ? "\n" + std::to_string(inode) + "\n" + std::to_string(steadyMs()) : std::string();
        cursor = ShipCursor{journalIdOf(head + salt), 0, hashHex(head), std::string(), inode};
        saveCursor();
        recount();
        synced = false;
    };

    while (!stopping_) {
        // 1. The journal file: which journal it is, how much of it waits.
        struct stat st {};
        int64_t size = 0;
        if (::stat(o.journalPath.c_str(), &st) == 0) {
            if (fd < 0 || fdInode != st.st_ino) {
                if (fd >= 0)
                    ::close(fd);
                fd = ::open(o.journalPath.c_str(), O_RDONLY | O_CLOEXEC);
                fdInode = st.st_ino;
                identityChecked = false;
            }
            size = st.st_size;
        } else if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0 && (!identityChecked || st.st_ino != cursor.inode || size < cursor.offset)) {
            const std::string head = firstJournalLine(fd, size);
            if (!head.empty()) {
                if (!hadCursor && cursor.journalId.empty()) {
                    newJournal(head, false, st.st_ino);
                } else if (hashHex(head) == cursor.headHash && size >= cursor.offset &&
                           (cursor.offset == 0 || hashHex(lineEndingAt(fd, cursor.offset)) == cursor.lastHash)) {
                    if (cursor.inode != st.st_ino) {
                        cursor.inode = st.st_ino;  // the same journal, copied or moved back
                        saveCursor();
                    }
                } else {
                    newJournal(head, hashHex(head) == cursor.headHash, st.st_ino);
                }
                identityChecked = true;
            }
        }
        if (fd >= 0 && size > countedTo && identityChecked)
            status.pendingLines += countLines(fd, countedTo, size);

        // 2. The connection.
        if (!db.connected()) {
            if (status.link == RecordStatus::Link::Ok)
                status.link = RecordStatus::Link::NoConnection;
            publish(status);
            std::string why;
            if (db.connect(o.connInfo, o.connectTimeoutMs) && db.setStatementTimeout(o.statementTimeoutMs) &&
                readySchema(db, &why, schemaVersion)) {
                synced = false;
                liveDue = 0;
                status.error.clear();
            } else {
                if (!retryLater(why.empty() ? db.error() : why))
                    break;
                continue;
            }
        }
        const ShipTarget target{o.standName, o.host, cursor.journalId};

        // 3. Where the database is in this journal (it may be ahead of the
        // cursor after a kill between its COMMIT and the cursor's write).
        if (!synced && identityChecked && fd >= 0) {
            std::string why;
            const auto next = databaseNextOffset(db, target, &why);
            if (!next) {
                if (!retryLater(why))
                    break;
                continue;
            }
            if (*next > size || (*next > 0 && lineEndingAt(fd, *next).empty())) {
                // The record holds more of this journal, or other lines, than
                // the file: the file is another journal with the same start.
                newJournal(firstJournalLine(fd, size), true, fdInode);
                continue;
            }
            if (*next != cursor.offset) {
                cursor.offset = *next;
                cursor.lastHash = *next > 0 ? hashHex(lineEndingAt(fd, *next)) : std::string();
                saveCursor();
                recount();
                status.pendingLines = countLines(fd, countedTo, size);
            }
            synced = true;
        }
        status.link = RecordStatus::Link::Ok;
        publish(status);

        // 4. The next batch.
        if (synced && fd >= 0 && size > cursor.offset) {
            JournalLineBatch chunk = readJournalBatch(fd, cursor.offset, size, o.batchBytes, o.batchLines);
            if (!chunk.ends.empty()) {
                const ShipResult r = shipBatch(db, target, cursor.offset, chunk);
                if (r.outcome == ShipResult::Shipped) {
                    backoff = o.minBackoffMs;
                    cursor.offset = r.next;
                    cursor.lastHash = hashHex(lineEndingAt(fd, r.next));
                    saveCursor();
                    status.pendingLines = std::max<qint64>(0, status.pendingLines - r.lines);
                    if (countedTo < cursor.offset)
                        recount();
                    status.shippedLines += r.lines;
                    status.refusedLines += r.refused;
                    publish(status);
                    continue;
                }
                if (r.outcome == ShipResult::Elsewhere) {
                    synced = false;
                    continue;
                }
                if (!retryLater(r.error))
                    break;
                continue;
            }
        }

        // 5. The live row, every few seconds and when it changed.
        const qint64 now = steadyMs();
        StandLiveState live;
        qint64 version = 0;
        {
            std::lock_guard lock(mutex_);
            live = live_;
            version = liveVersion_;
        }
        if (version > 0 && now >= liveDue) {
            if (upsertLive(db, o, live, schemaVersion >= 2)) {
                liveDue = now + o.liveIntervalMs;
            } else if (!db.connected()) {
                if (!retryLater(db.error()))
                    break;
                continue;
            }
        }
        backoff = o.minBackoffMs;  // all done that there was to do
        if (!sleepFor(o.fileCheckMs))
            break;
    }
    if (fd >= 0)
        ::close(fd);
}
