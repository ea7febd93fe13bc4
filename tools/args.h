// Command-line numbers of the router tools.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Parses a decimal integer in [lo, hi] into *out; false (and *out untouched) for
// anything else: empty text, other characters, out of range.
inline bool ParseInt(const char* text, int64_t lo, int64_t hi, int64_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}
