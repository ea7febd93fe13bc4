// The router tools' clock in their own tests: --time-scale runs it twenty times as
// fast as real time, so that what a router does in twenty seconds takes one. The
// tests' waits for something that must not come follow it.
#pragma once

#include <cstdio>
#include <string>

constexpr int kTimeScale = 20;
inline const std::string kTimeScaleText = std::to_string(kTimeScale);
constexpr int kRouterSecondMs = 1000 / kTimeScale;   // one second of the router's clock, in real ms

// The seconds of an uptime "H:MM:SS" as the simulator draws it (trailing spaces
// allowed); -1 for anything else.
inline long long UptimeSeconds(const std::string& text) {
  long long h = 0;
  int m = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%lld:%2d:%2d%n", &h, &m, &s, &used) != 3 || h < 0 || m > 59 || s > 59) return -1;
  return text.find_first_not_of(' ', static_cast<size_t>(used)) == std::string::npos ? h * 3600 + m * 60 + s : -1;
}
