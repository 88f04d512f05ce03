#pragma once
// What a stand is doing, as its program sees it after each tick: the
// states its time is counted in ("StendZorva.states" and the record).
#include <optional>
#include <string_view>

enum class StandActivity { Programming, Testing, Idle, Error, NoAnswer, PortClosed, NotRunning };
inline constexpr int kStandActivities = 7;

// "programming", "testing", "idle", "error", "no_answer", "port_closed", "not_running".
const char* standActivityName(StandActivity activity);
std::optional<StandActivity> parseStandActivity(std::string_view name);
// The stand's state code of an accepted reply: programming (0, 99),
// testing (100, 200), idle (255); anything else the stand reports is an error.
StandActivity activityOfStandState(int state);
