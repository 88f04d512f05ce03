/*
 * Maps StandActivity values to and from their text names through one table, and sorts the stand's
 * reported state codes into activities.
 */
#include "core/stand/StandActivity.h"

#include <array>

namespace {

// The entries follow the enum order, since both lookups use the enum's value as the index.
constexpr std::array<const char*, kStandActivities> kNames = {"programming", "testing",     "idle",       "error",
                                                              "no_answer",   "port_closed", "not_running"};

}  // namespace

const char* standActivityName(StandActivity activity)
{
    const auto i = static_cast<size_t>(activity);
    // A value outside the table's seven entries is named "error".
    return i < kNames.size() ? kNames[i] : "error";
}

std::optional<StandActivity> parseStandActivity(std::string_view name)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i])
            return static_cast<StandActivity>(i);
    }
    return std::nullopt;
}

StandActivity activityOfStandState(int state)
{
    switch (state) {
    case 0:
    case 99: return StandActivity::Programming;
    case 100:
    case 200: return StandActivity::Testing;
    case 255: return StandActivity::Idle;
    default: return StandActivity::Error;
    }
}
