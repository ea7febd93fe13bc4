// The router tools' clock: the monotonic clock, optionally running a whole number
// of times as fast as real time (--time-scale), so that a test can play in one
// real second what a router does in ten. Every duration of a tool's schedule is
// measured on this clock; bounds that are about the machine or the peer (how long
// a client may stall, how late a turn may come under load) stay in real time.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>

constexpr int64_t kTimeScaleMax = 100;   // the fastest clock a tool takes

// A tool's clock: `scale` router milliseconds pass in each real one (1 to kTimeScaleMax).
struct ToolClock {
  int64_t scale = 1;
};

// Milliseconds of the real monotonic clock.
inline int64_t RealMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds of the router's clock: the monotonic clock times the scale, taken
// at nanosecond precision so that a fast clock still moves in steps of 1 ms.
// No overflow: seconds since boot (< 2^40) * 1000 * kTimeScaleMax < 2^57.
inline int64_t ClockNowMs(const ToolClock& c) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 * c.scale + int64_t{ts.tv_nsec} * c.scale / 1000000;
}

// `real_ms` of real time in router milliseconds, as for a bound that stays real.
inline int64_t ClockFromReal(const ToolClock& c, int64_t real_ms) { return real_ms * c.scale; }

// The real wait (for ppoll) until `router_ms` more of the router's clock have
// passed, rounded up so that the clock has surely got there on waking; negative
// waits are 0, and waits are capped at a day of real time.
inline timespec ClockWait(const ToolClock& c, int64_t router_ms) {
  constexpr int64_t kDayMs = 86400000;   // the cap, so that the product below cannot overflow
  const int64_t ms = std::clamp<int64_t>(router_ms, 0, kDayMs * c.scale);
  const int64_t ns = (ms * 1000000 + c.scale - 1) / c.scale;   // at most 8.64e15 for scale <= 100
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
