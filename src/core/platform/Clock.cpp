/*
 * Reads the monotonic and real-time clocks and scales both to milliseconds.
 */
#include "core/platform/Clock.h"

#include <ctime>

uint32_t monotonicTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cutting to 32 bits makes the count wrap about every 49.7 days (2^32 ms).
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int64_t utcMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
