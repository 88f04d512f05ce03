/*
 * Links a StandSession to a RecordShipper. Session signals wake the shipper, and each poll sends a
 * live-state snapshot built from the session view, the firmware and two timestamps. attach builds
 * the shipper options from the settings and the data directory. The constructor starts the shipper
 * and the destructor stops it, and the shipper's status reaches this object's statusChanged
 * through a queued connection.
 */
#include "record/StandRecord.h"

#include "record/RecordSchema.h"

#include "core/journal/Journal.h"
#include "core/service/ServiceLog.h"
#include "core/stand/StandSession.h"
#include "core/stand/StandStateLog.h"
#include "core/testrun/TestRun.h"

StandRecord::StandRecord(StandSession& session, ShipperOptions options, QObject* parent)
    : QObject(parent)
    , session_(session)
    , shipper_(std::move(options))
{
    // Queued, so statusChanged is emitted on this object's thread whatever thread the shipper
    // emits it from.
    connect(&shipper_, &RecordShipper::statusChanged, this, &StandRecord::statusChanged, Qt::QueuedConnection);
    connect(&session_, &StandSession::journalEntry, this, [this] {
        // The time of the last journal entry goes out with each live state as lastEventMs.
        lastEventMs_ = steadyMs();
        shipper_.wake();
    });
    connect(&session_, &StandSession::testRunFinished, this, [this] { shipper_.wake(); });
    connect(&session_, &StandSession::polled, this, &StandRecord::sendLiveState);
    const std::string& servicePath = shipper_.options().servicePath;
    // Without a service log path, firmware_ keeps its default.
    if (!servicePath.empty())
        firmware_ = lastUploadedFirmware(servicePath);
    connect(&session_, &StandSession::serviceActionLogged, this, [this](const ServiceLogEntry& entry) {
        // Only an entry that yields an uploaded firmware changes the live state at once; every
        // service entry still wakes the shipper.
        if (auto uploaded = uploadedFirmware(entry)) {
            firmware_ = std::move(uploaded);
            sendLiveState();
        }
        shipper_.wake();
    });
    shipper_.start();
}

StandRecord::~StandRecord()
{
    shipper_.stop();
}

std::unique_ptr<StandRecord> StandRecord::attach(StandSession& session, const RecordSettings& settings,
                                                 const std::string& dataDir)
{
    // The runs name their stand as the record does, whether or not it is set up.
    session.setTestStandName(effectiveStandName(settings, dataDir));
    // The stand name is set before this check, so it holds even when nullptr comes back for
    // unconfigured settings or a missing journal.
    if (!settings.configured() || !session.journal())
        return nullptr;
    ShipperOptions o;
    o.connInfo = settings.connInfo();
    o.standName = effectiveStandName(settings, dataDir).toStdString();
    o.host = hostName().toStdString();
    o.journalPath = session.journal()->fileName();
    o.cursorPath = dataDir + kRecordCursorFileName;
    o.testsPath = dataDir + kTestsFileName;
    o.testsCursorPath = dataDir + kRecordTestsCursorFileName;
    o.servicePath = dataDir + kServiceLogFileName;
    o.serviceCursorPath = dataDir + kRecordServiceCursorFileName;
    o.statesPath = dataDir + kStatesFileName;
    o.statesCursorPath = dataDir + kRecordStatesCursorFileName;
    return std::make_unique<StandRecord>(session, std::move(o));
}

namespace {

const char* pollStateName(StandView::Poll poll)
{
    switch (poll) {
    case StandView::Poll::Ok: return kPollStateOk;
    case StandView::Poll::StandUnavailable: return kPollStateUnavailable;
    case StandView::Poll::ReplyRejected: return kPollStateRejected;
    case StandView::Poll::NotYet: break;
    }
    // NotYet, and any value the switch does not name, falls through to the not-yet name.
    return kPollStateNotYet;
}

}  // namespace

void StandRecord::sendLiveState()
{
    const StandView& v = session_.view();
    // lastPollMs_ moves only on a successful poll, so it keeps the last good poll time through
    // failures.
    if (v.poll == StandView::Poll::Ok)
        lastPollMs_ = steadyMs();
    StandLiveState s;
    s.portState = session_.portText();
    s.standState = v.poll == StandView::Poll::Ok ? v.stateText : v.pollText();
    s.pollState = pollStateName(v.poll);
    s.portOpen = session_.portOpen();
    s.current = v.current.value + (v.current.range == CurrentRange::Milliamps ? QStringLiteral(" мА")
                                                                               : QStringLiteral(" мкА"));
    s.serial = v.serialText;
    if (session_.standInfoKnown()) {
        s.standNumber = session_.info().standNumber;
        s.firmwareVersion = session_.info().firmwareVersion;
    }
    s.firmware = firmware_;
    s.lastPollMs = lastPollMs_;
    s.lastEventMs = lastEventMs_;
    s.programVersion = QStringLiteral("%1.%2.%3").arg(ZORVA_VERSION_MAJOR).arg(ZORVA_VERSION_MINOR).arg(ZORVA_VERSION_PATCH);
    shipper_.setLiveState(s);
}
