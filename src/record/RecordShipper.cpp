/*
 * Runs a worker thread that ships the journal file, and up to three side files (runs, service log,
 * stand states), to a PostgreSQL record in batches. The thread also keeps the stand's live row
 * current. The owner calls start() and stop(), wake() and setLiveState(); the thread reports back
 * through publish(), which emits statusChanged only when the status really changed. All state
 * shared between the two threads sits under mutex_. The exceptions are stopping_, which is atomic,
 * and the eventfd, which lets stop() reach the connection. Each pass of run() looks at the files,
 * connects if needed, ships one batch per file, then refreshes the live row. Any connection
 * failure closes the link and retries after a back-off that doubles up to a cap.
 */
#include "record/RecordShipper.h"

#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSchema.h"
#include "record/ShippedFile.h"
#include "record/TestRunShipping.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <sys/eventfd.h>
#include <unistd.h>

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Russian plural choice for the count of waiting journal lines. The case of 11 to 19 is caught by
// tens/10 == 1; for example 21 gives "запись ждёт", 23 gives "записи ждут", and 112 or 25 give
// "записей ждут".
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
    // The eventfd is non-blocking and close-on-exec. stop() writes to it, and run() hands it to
    // the connection. If eventfd fails it stays -1 and every use below is skipped.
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
    // Calling start() while the thread still runs does nothing. A second thread needs stop()
    // first, which joins the old one.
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
        // woken_ is set under the lock before notify, so a sleepFor that is just about to wait
        // cannot miss the stop.
        woken_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // A later start() begins afresh.
    if (stopFd_ >= 0) {
        uint64_t value;
        // Reading the eventfd resets its counter to zero, so the next start()'s connection does
        // not see the old stop. If nothing was written, the non-blocking read simply fails, and
        // that is ignored.
        ssize_t ignored = ::read(stopFd_, &value, sizeof value);
        (void)ignored;
    }
}

void RecordShipper::wake()
{
    {
        std::lock_guard lock(mutex_);
        // woken_ stays set until a sleepFor consumes it, so a wake() that arrives while a batch is
        // being shipped still cuts the next sleep short.
        woken_ = true;
    }
    wakeUp_.notify_all();
}

void RecordShipper::setLiveState(const StandLiveState& state)
{
    std::lock_guard lock(mutex_);
    live_ = state;
    // The version counts calls. run() sends the live row only once it is above zero, that is,
    // after at least one setLiveState.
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
        // The signal is emitted after the lock is released, so a slot connected directly that
        // calls status() does not lock mutex_ twice.
        status_ = status;
    }
    emit statusChanged();
}

bool RecordShipper::sleepFor(int ms)
{
    std::unique_lock lock(mutex_);
    // The wait ends early on wake() or stop(). Clearing woken_ afterwards consumes that wake, so
    // it cuts short only one sleep.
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
    // The age is in seconds with the fraction kept: then 1000 ms and now 3500 ms give "2.500000".
    // A negative time (no answer yet) gives NULL, and the SQL keeps the old column through
    // coalesce.
    return std::to_string(static_cast<double>(now - then) / 1000.0);
}

std::optional<std::string> textOrNull(const QString& s)
{
    return s.isEmpty() ? std::nullopt : std::optional<std::string>(s.toStdString());
}

// Lines of each file not yet in the record; -1 for a file this shipper has not.
struct ShipperBacklog {
    // The value -1 becomes a NULL column through count() in upsertLive.
    qint64 lines, runs, service;
};

// A stand's role may not upgrade the schema, so an older one gets the columns
// it has: the state's values from step 2, the image uploaded from step 4, the
// backlog from step 5.
bool upsertLive(PgConnection& db, const ShipperOptions& o, const StandLiveState& s, int schemaVersion,
                const ShipperBacklog& backlog)
{
    // The fixed part of the INSERT uses $1 to $11. Each add() appends the next number, so with
    // schema 2 or later poll_state is $12 and port_open is $13::boolean. A column added with
    // keepOld=true is updated through coalesce, so a NULL value leaves the stored one.
    const bool withStates = schemaVersion >= 2;
    const bool withFirmware = schemaVersion >= kServiceLogSchemaVersion;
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
    auto add = [&](const char* column, std::optional<std::string> value, const char* cast, bool keepOld) {
        params.push_back(std::move(value));
        columns += std::string(", ") + column;
        values += ", $" + std::to_string(params.size()) + cast;
        updates += std::string(", ") + column + " = " +
                   (keepOld ? "coalesce(excluded." + std::string(column) + ", s." + column + ")"
                            : "excluded." + std::string(column));
    };
    if (withStates) {
        add("poll_state", s.pollState, "", false);
        add("port_open", std::string(s.portOpen ? "true" : "false"), "::boolean", false);
    }
    if (withFirmware) {
        // Unknown here (a log without an upload, or lost): the row keeps what it had.
        const StandFirmware f = s.firmware.value_or(StandFirmware{});
        // The time is re-expressed at a fixed offset equal to its own, with the instant unchanged.
        // The ISO text then carries that offset explicitly for the timestamptz cast.
        const QDateTime at = f.uploaded.isValid() ? f.uploaded.toOffsetFromUtc(f.uploaded.offsetFromUtc()) : QDateTime();
        add("firmware_file_sha256", textOrNull(f.fileSha256), "", true);
        add("firmware_image_sha256", textOrNull(f.imageSha256), "", true);
        add("firmware_file_name", textOrNull(f.fileName), "", true);
        add("firmware_uploaded", textOrNull(at.isValid() ? at.toString(Qt::ISODateWithMs) : QString()),
            "::timestamptz", true);
        add("firmware_uploaded_by", textOrNull(f.uploadedBy), "", true);
    }
    if (schemaVersion >= kJournalLayoutSchemaVersion) {
        auto count = [](qint64 n) { return n < 0 ? std::nullopt : std::optional<std::string>(std::to_string(n)); };
        add("backlog_lines", count(backlog.lines), "::bigint", false);
        add("backlog_runs", count(backlog.runs), "::bigint", false);
        add("backlog_service", count(backlog.service), "::bigint", false);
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

// The schema brought up to date, or left older when this stand's role may not
// change it (an administrator's "db init" does): lines go into any version.
bool readySchema(PgConnection& db, std::string* why, int& version)
{
    // The upgrade is tried first; the version the server actually has is then read. A stand whose
    // role may not upgrade still ships lines into any schema of version 1 or later. In that case
    // the upgrade's error is cleared, so it does not count as a failure.
    const bool upgraded = ensureRecordSchema(db, why);
    version = db.connected() ? recordSchemaVersion(db, why) : -1;
    if (upgraded || version >= 1) {
        why->clear();
        return version >= 1;
    }
    return false;
}

// A file beside the journal (the runs, the service log): shipped when the
// schema has its tables, otherwise waiting and tried again later.
struct SideFile {
    std::unique_ptr<ShippedFile> file;
    qint64 due = 0;
    // These pointers point into the status local to run(), which lives as long as the side files
    // do.
    qint64* pending;
    qint64* shipped;
    qint64* refused;
    std::string* error;
    const char* what;
};

}  // namespace

void RecordShipper::run()
{
    const ShipperOptions& o = options_;
    // The connection gets the stop eventfd, so a stop() can reach a statement in flight.
    PgConnection db(stopFd_);
    db.setReplyTimeout(o.replyTimeoutMs);
    RecordStatus status;
    ShippedFile journal(journalLineKind(), o.journalPath, o.cursorPath, o.batchBytes, o.batchLines);
    std::vector<SideFile> sides;
    if (!o.testsPath.empty())
        sides.push_back({std::make_unique<ShippedFile>(testRunLineKind(), o.testsPath, o.testsCursorPath,
                                                       o.batchBytes, o.batchLines),
                         0, &status.pendingRuns, &status.shippedRuns, &status.refusedRuns, &status.runsError,
                         "the runs"});
    if (!o.servicePath.empty())
        sides.push_back({std::make_unique<ShippedFile>(serviceLogLineKind(), o.servicePath, o.serviceCursorPath,
                                                       o.batchBytes, o.batchLines),
                         0, &status.pendingService, &status.shippedService, &status.refusedService,
                         &status.serviceError, "the service lines"});
    if (!o.statesPath.empty())
        sides.push_back({std::make_unique<ShippedFile>(standEventLineKind(), o.statesPath, o.statesCursorPath,
                                                       o.batchBytes, o.batchLines),
                         0, &status.pendingEvents, &status.shippedEvents, &status.refusedEvents,
                         &status.eventsError, "the stand's states"});
    int backoff = o.minBackoffMs;
    qint64 liveDue = 0;
    int schemaVersion = 0;

    // This copies every file's counters into the status, including side files whose due time has
    // not come.
    auto counts = [&] {
        status.pendingLines = journal.pending();
        status.shippedLines = journal.shipped();
        status.refusedLines = journal.refused();
        for (SideFile& side : sides) {
            *side.pending = side.file->pending();
            *side.shipped = side.file->shipped();
            *side.refused = side.file->refused();
        }
    };
    // Whatever failed, the connection starts again after a wait that grows
    // until something is done again: a statement the stand's role may not
    // run fails on every new connection just as it did on the last one.
    auto retryLater = [&](const std::string& why) {
        status.link = RecordStatus::Link::NoConnection;
        status.error = why;
        db.close();
        counts();
        publish(status);
        // A test hook in options can replace the wait. Either way, a false result ends the thread.
        // The back-off doubles after each wait: 500, 1000, 2000 and so on up to 16000, then it
        // stays at the 30000 cap.
        const bool goOn = o.retryWait ? o.retryWait(backoff) && !stopping_ : sleepFor(backoff);
        backoff = std::min(backoff * 2, o.maxBackoffMs);
        return goOn;
    };

    while (!stopping_) {
        // 1. The files: which file each is, how much of it waits.
        journal.look();
        for (SideFile& side : sides)
            side.file->look();
        counts();

        // 2. The connection.
        if (!db.connected()) {
            // Before the first connection the link stays Connecting; after a drop it shows
            // NoConnection while the reconnect is tried.
            if (status.link == RecordStatus::Link::Ok)
                status.link = RecordStatus::Link::NoConnection;
            publish(status);
            std::string why;
            if (db.connect(o.connInfo, o.connectTimeoutMs) && db.setServerTimeouts(o.statementTimeoutMs, o.replyTimeoutMs) &&
                readySchema(db, &why, schemaVersion)) {
                // After a reconnect every file starts without the state it had from the earlier
                // connection. Side files that were waiting and the live row are due at once.
                journal.forgetDatabase();
                for (SideFile& side : sides) {
                    side.file->forgetDatabase();
                    side.due = 0;
                }
                liveDue = 0;
                status.error.clear();
            } else {
                // A schema error from readySchema is preferred over the connection's own error,
                // since a connect that worked leaves db.error() with nothing useful.
                if (!retryLater(why.empty() ? db.error() : why))
                    break;
                continue;
            }
        }

        // 3. A batch of the journal, then one of each file beside it.
        const ShippedFile::Step lines = journal.shipNext(db, o.standName, o.host);
        // A failed journal batch always restarts the connection. Unlike the side files, the
        // journal never waits alone.
        if (lines.outcome == ShippedFile::Step::Failed) {
            if (!retryLater(lines.error))
                break;
            continue;
        }
        bool busy = lines.outcome == ShippedFile::Step::Progress;
        bool lost = false, goOn = true;
        for (SideFile& side : sides) {
            if (steadyMs() < side.due)
                continue;
            const int needed = side.file->kind().schemaVersion;
            std::string why;
            // The schema version is read again only when it is too old for this file, since an
            // administrator may have upgraded it meanwhile. std::max keeps the known version from
            // going down when that read fails.
            if (schemaVersion < needed)
                schemaVersion = std::max(schemaVersion, recordSchemaVersion(db, &why));
            ShippedFile::Step step;
            if (schemaVersion < needed) {
                step.outcome = ShippedFile::Step::Failed;
                // For example: "schema version 3, the runs need 5", unless reading the version
                // gave an error of its own.
                step.error = why.empty() ? "schema version " + std::to_string(schemaVersion) + ", " + side.what +
                                               " need " + std::to_string(needed)
                                         : why;
            } else {
                step = side.file->shipNext(db, o.standName, o.host);
            }
            if (step.outcome == ShippedFile::Step::Failed) {
                // A failure that also lost the connection ends the side loop and reconnects. A
                // failure with the link still up holds back only this file for runsRetryMs.
                if (!db.connected()) {
                    lost = true;
                    goOn = retryLater(step.error);
                    break;
                }
                // This file waits, and is tried again later; the rest go on.
                *side.error = step.error;
                side.due = steadyMs() + o.runsRetryMs;
                side.file->forgetDatabase();
            } else {
                side.error->clear();
                busy = busy || step.outcome == ShippedFile::Step::Progress;
            }
        }
        // goOn is false only when retryLater said to stop; lost alone restarts the pass from step
        // 1.
        if (!goOn)
            break;
        if (lost)
            continue;
        status.link = RecordStatus::Link::Ok;
        counts();
        publish(status);

        // 4. The live row, every few seconds, between batches too: a stand
        // catching up on a long backlog is not silent, and says how far behind it is.
        const qint64 now = steadyMs();
        StandLiveState live;
        qint64 version = 0;
        {
            std::lock_guard lock(mutex_);
            // The live state is copied under the lock, so the slow upsert runs without holding up
            // setLiveState.
            live = live_;
            version = liveVersion_;
        }
        if (version > 0 && now >= liveDue) {
            // Files this shipper does not ship are sent as -1, which becomes a NULL backlog
            // column. The states file has no backlog column.
            const ShipperBacklog backlog{status.pendingLines, o.testsPath.empty() ? -1 : status.pendingRuns,
                                         o.servicePath.empty() ? -1 : status.pendingService};
            if (upsertLive(db, o, live, schemaVersion, backlog)) {
                liveDue = now + o.liveIntervalMs;
            } else if (!db.connected()) {
                if (!retryLater(db.error()))
                    break;
                continue;
            }
        }
        // One full pass without failure resets the back-off, so the next outage starts again from
        // the shortest wait.
        backoff = o.minBackoffMs;
        // While any file made progress, the loop goes straight on to the next batch without
        // sleeping.
        if (busy)
            continue;
        if (!sleepFor(o.fileCheckMs))
            break;
    }
}
