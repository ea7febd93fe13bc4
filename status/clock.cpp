// The monotonic and the wall clock.
#include "status/clock.h"

#include <time.h>

#include <chrono>

// Both clocks are cut to whole milliseconds; only the wall clock jumps when the system time is
// set.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}
