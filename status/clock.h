// The clocks, read in one place for everyone who needs them.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock (std::chrono::steady_clock): for deadlines
// and intervals, never for the time of day.
int64_t MonotonicMs();

// The wall clock in ms since the epoch: for the time of day of what was seen.
int64_t WallClockMs();
