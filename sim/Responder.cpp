/*
 * Feed cuts received bytes into frames and asks the model for each frame's reply. For status
 * replies it builds an event-log line, then runs the reply through the fault injector and turns it
 * into timed chunks: one per reply unpaced, one per byte paced. Chunk times are then raised to the
 * adapter's tick and stably sorted.
 */
#include "Responder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace standsim {

Responder::Responder(StandModel& model, const FaultPlan& faults, uint64_t seed, bool pace, EventSink events)
    : model_(model), faults_(faults, seed), pace_(pace), events_(std::move(events))
{
}

std::string Responder::EventLine(const StatusReply& r, bool faulted)
{
    // For example events 0x05, year 7, number 123, state 3 and 150 uA give "05 07-00123 3 150
    // intact".
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02X %02u-%05u %u %u %s", r.events, unsigned(r.serial.year),
                  unsigned(r.serial.number), unsigned(r.state), unsigned(r.microamps),
                  faulted ? "faulted" : "intact");
    return buf;
}

std::string Responder::TestLine(const TestResult& r)
{
    char buf[64];
    if (r.passed)
        std::snprintf(buf, sizeof buf, "test-passed %02u-%05u", unsigned(r.serial.year), unsigned(r.serial.number));
    else
        std::snprintf(buf, sizeof buf, "test-failed %02u-%05u %u", unsigned(r.serial.year), unsigned(r.serial.number),
                      unsigned(r.stage));
    return buf;
}

std::vector<OutChunk> Responder::Feed(const uint8_t* data, size_t n, int64_t nowUs)
{
    std::vector<OutChunk> out;
    for (const Frame& frame : reader_.Push(data, n, nowUs)) {
        const auto reply = model_.Answer(frame.bytes, nowUs / 1000);
        if (!reply)
            continue;
        std::optional<StatusReply> status;
        // Decoded before faults are applied, so the log shows what the model answered, marked
        // faulted whenever the injector changed the reply.
        if (frame.bytes[0] == 'S' && reply->size() == 13 && (*reply)[11] != 0 && events_)
            status = StatusReply::Decode(*reply);
        FaultedReply f = faults_.Apply(std::move(*reply));
        if (status)
            events_(EventLine(*status, f.kind != FaultKind::None));
        if (onExchange)
            onExchange(frame.bytes, f);
        if (f.bytes.empty())
            continue;
        if (!pace_) {
            // Unpaced: the whole reply goes as one chunk, and a late one is held kLateMs.
            out.push_back({std::move(f.bytes), nowUs + (f.late ? FaultInjector::kLateMs * 1000 : 0)});
            continue;
        }
        // A reply starts once the command has had its own wire time; each byte is handed
        // over when its stop bit would have ended on a real line.
        int64_t start = std::max(frame.firstByteUs + WireUs(frame.bytes.size()), nowUs);
        if (f.late)
            start = nowUs + FaultInjector::kLateMs * 1000;
        else
            start = std::max(start, lineFreeUs_);
        for (size_t i = 0; i < f.bytes.size(); ++i)
            out.push_back({Bytes{f.bytes[i]}, start + WireUs(i + 1)});
        if (!f.late)
            lineFreeUs_ = start + WireUs(f.bytes.size());
    }
    if (adapterLatencyUs_ > 0)
        for (OutChunk& c : out)
            c.dueUs = NextTickUs(c.dueUs, adapterLatencyUs_);
    // A stable sort, so chunks that land on the same tick keep their byte order.
    std::stable_sort(out.begin(), out.end(), [](const OutChunk& a, const OutChunk& b) { return a.dueUs < b.dueUs; });
    return out;
}

} // namespace standsim
