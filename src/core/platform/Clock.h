#pragma once
#include <cstdint>
#include <functional>

// Milliseconds of a monotonic clock as an unsigned 32-bit count that wraps,
// like the tick count the stand's timing rules are written against.
uint32_t monotonicTickCount();

// Where a class needs the tick count, it takes one of these so tests can set it.
using TickSource = std::function<uint32_t()>;

// Milliseconds since the epoch, UTC: cheap enough for every tick, unlike the
// local time, which is worked out once per record.
int64_t utcMilliseconds();
// Where a class needs the time of day, it takes one of these so tests can set it.
using WallClock = std::function<int64_t()>;
