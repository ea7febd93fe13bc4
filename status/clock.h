// The monotonic clock, read in one place for everyone who needs it.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock (std::chrono::steady_clock): for deadlines
// and intervals, never for the time of day.
int64_t MonotonicMs();
