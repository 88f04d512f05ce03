#pragma once
// The shipper: a thread of its own that sends every complete line of the
// stand's journal file, every run of its tests file and every line of its
// service log to the record, in
// order, from each file's cursor on (the whole file at the first connection),
// and keeps the stand's live row up to date. The files stay the source of
// truth: the shipper only reads them. Nothing it does waits on the thread
// that polls the stand; a database that is down, slow or gone is retried
// with back-off. The runs and the service lines never hold the journal up:
// on a schema older than theirs, or with a statement on their tables refused,
// they wait and are tried again every few seconds while the journal goes on.
#include "record/ServiceLogShipping.h"
#include "record/StandEventShipping.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct ShipperOptions {
    std::string connInfo;
    std::string standName;
    std::string host;
    std::string journalPath;
    std::string cursorPath;
    std::string testsPath;        // "" for none
    std::string testsCursorPath;
    std::string servicePath;      // "" for none
    std::string serviceCursorPath;
    std::string statesPath;       // "" for none
    std::string statesCursorPath;
    size_t batchBytes = 4 << 20;
    size_t batchLines = 20000;
    int connectTimeoutMs = 5000;
    int statementTimeoutMs = 15000;
    // The longest the shipper waits on a silent server or network, beyond the
    // server's own statement time-out; also how long the server keeps a
    // transaction whose shipper went quiet (and the file's lock it holds).
    int replyTimeoutMs = 20000;
    int minBackoffMs = 500;
    int maxBackoffMs = 30000;
    int liveIntervalMs = 5000;
    int fileCheckMs = 1000;  // the files are looked at this often without a wake()
    int runsRetryMs = 5000;  // runs and service lines that wait (older schema, refused) are tried again this often
    // The wait before a new connection after a failure, in place of the
    // shipper's own (tests see the back-off without waiting it out); false
    // ends the shipper.
    std::function<bool(int ms)> retryWait;
};

// What the stand shows, for its row in stendzorva.stands.
struct StandLiveState {
    QString portState;   // texts, for readers older than the values below
    QString standState;
    std::string pollState = "not_yet";  // a kPollState... value
    bool portOpen = false;
    QString current;
    QString serial;
    int standNumber = -1;
    int firmwareVersion = -1;
    qint64 lastPollMs = -1;   // steady clock, ms; -1: no answer yet
    qint64 lastEventMs = -1;
    QString programVersion;
    // The image last uploaded as the service log says; none: the row keeps
    // what it has.
    std::optional<StandFirmware> firmware;
};

struct RecordStatus {
    enum class Link { Connecting, Ok, NoConnection };
    Link link = Link::Connecting;
    qint64 pendingLines = 0;  // complete journal lines not yet in the record
    qint64 shippedLines = 0;  // by this shipper
    qint64 refusedLines = 0;  // of them, kept as raw text
    qint64 pendingRuns = 0;   // complete lines of the tests file not yet in the record
    qint64 shippedRuns = 0;   // by this shipper
    qint64 refusedRuns = 0;   // of them, kept flagged as no run
    qint64 pendingService = 0;  // complete lines of the service log not yet in the record
    qint64 shippedService = 0;  // by this shipper
    qint64 refusedService = 0;  // of them, kept flagged as no service action
    std::string error;
    std::string runsError;    // why the runs wait while the journal ships; "" when they do not
    std::string serviceError; // why the service lines wait; "" when they do not
    qint64 pendingEvents = 0;   // complete lines of the states file not yet in the record
    qint64 shippedEvents = 0;
    qint64 refusedEvents = 0;
    std::string eventsError;

    bool operator==(const RecordStatus&) const = default;
};

// "База: OK", "База: N записей ждут", "База: нет связи": the journal's lines.
QString recordStatusText(const RecordStatus& status);
qint64 steadyMs();

class RecordShipper : public QObject {
    Q_OBJECT
public:
    explicit RecordShipper(ShipperOptions options, QObject* parent = nullptr);
    ~RecordShipper() override;  // stop()

    void start();
    // Ends the thread at once: a statement in flight is abandoned (its
    // transaction never commits, so nothing is half stored).
    void stop();
    // The journal, the tests file or the service log has grown: look now rather than at the
    // next check.
    void wake();
    void setLiveState(const StandLiveState& state);
    RecordStatus status() const;
    const ShipperOptions& options() const { return options_; }

signals:
    // From the shipper's thread; connections to window objects are queued.
    void statusChanged();

private:
    void run();
    void publish(const RecordStatus& status);
    bool sleepFor(int ms);  // false when stopping

    ShipperOptions options_;
    std::thread thread_;
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool woken_ = false;
    StandLiveState live_;
    qint64 liveVersion_ = 0;
    RecordStatus status_;
};
