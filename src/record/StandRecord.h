#pragma once
// The record of one stand session: a shipper for the session's journal file,
// its tests file and its service log, woken by every journal entry, finished
// run and service action, and fed the stand's live state after every poll:
// with the firmware last uploaded, from the service log's last upload at the
// start and from each upload since. The window and stendzorva-cli watch attach the same one; neither the
// poll nor the journal write ever waits on it.
#include "record/RecordSettings.h"
#include "record/RecordShipper.h"

#include <QObject>
#include <memory>
#include <optional>
#include <string>

class StandSession;

class StandRecord : public QObject {
    Q_OBJECT
public:
    StandRecord(StandSession& session, ShipperOptions options, QObject* parent = nullptr);
    ~StandRecord() override;

    // The record for the data folder's settings, started; null when they name
    // no database (then nothing is different from a program without one).
    static std::unique_ptr<StandRecord> attach(StandSession& session, const RecordSettings& settings,
                                               const std::string& dataDir);

    RecordShipper& shipper() { return shipper_; }
    RecordStatus status() const { return shipper_.status(); }
    QString statusText() const { return recordStatusText(shipper_.status()); }
    // The image the live row says the stand has; none while no upload is known.
    const std::optional<StandFirmware>& firmware() const { return firmware_; }

signals:
    // On the session's thread.
    void statusChanged();

private:
    void sendLiveState();

    StandSession& session_;
    RecordShipper shipper_;
    qint64 lastEventMs_ = -1;
    qint64 lastPollMs_ = -1;
    std::optional<StandFirmware> firmware_;
};
