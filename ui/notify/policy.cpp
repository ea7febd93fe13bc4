// The notification policy: a small state machine over the outage under way.
#include "ui/notify/policy.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// The cause as the notification names it.
const char* CauseText(OutageCause cause) {
  switch (cause) {
    case OutageCause::kLineDrop: return "Line drop";
    case OutageCause::kRouterUnreachable: return "Router unreachable";
    case OutageCause::kConnectionEnded: return "Connection ended";
  }
  return "Link lost";
}

bool IsTrouble(OutageCause cause) { return cause != OutageCause::kLineDrop; }

// snprintf into a fixed buffer; false when it did not fit (the buffer then
// holds a cut text, which the callers never show).
bool Print(char* buf, int size, const char* fmt, const char* a, const char* b = "") {
  int n = std::snprintf(buf, static_cast<size_t>(size), fmt, a, b);
  return n >= 0 && n < size;
}

// Fills the notice's texts: `summary_lead` and, when given, a duration after it;
// the body names the cause and the uptime before the outage. `show` stays false
// when a text does not fit (it always does with the sizes of policy.h).
Notice MakeNotice(const char* summary_lead, int64_t summary_seconds, const OutageBegin& begin, bool replace) {
  Notice n{};
  char d[kDurationSize];
  if (summary_seconds < 0) {
    if (!Print(n.summary, kSummarySize, "%s", summary_lead)) return Notice{};
  } else {
    if (FormatDuration(summary_seconds, d, kDurationSize) < 0) return Notice{};
    if (!Print(n.summary, kSummarySize, "%s %s", summary_lead, d)) return Notice{};
  }
  if (begin.uptime_before < 0) {
    if (!Print(n.body, kBodySize, "%s.", CauseText(begin.cause))) return Notice{};
  } else {
    if (FormatDuration(begin.uptime_before, d, kDurationSize) < 0) return Notice{};
    if (!Print(n.body, kBodySize, "%s. The link had been up %s.", CauseText(begin.cause), d)) return Notice{};
  }
  n.show = true;
  n.replace = replace;
  return n;
}

Notice LinkDown(const OutageBegin& begin) { return MakeNotice("Link down", -1, begin, false); }

}  // namespace

int FormatDuration(int64_t seconds, char* buf, int size) {
  if (!buf || size <= 0) return -1;
  if (seconds < 0) seconds = 0;
  long long big, small;   // the two units shown
  const char *big_unit, *small_unit;
  if (seconds < kMinute) {
    big = seconds, big_unit = "s", small = 0, small_unit = "";
  } else if (seconds < kHour) {
    big = seconds / kMinute, big_unit = "min", small = seconds % kMinute, small_unit = "s";
  } else if (seconds < kDay) {
    big = seconds / kHour, big_unit = "h", small = seconds % kHour / kMinute, small_unit = "min";
  } else {
    big = seconds / kDay, big_unit = "d", small = seconds % kDay / kHour, small_unit = "h";
  }
  int n = small > 0 ? std::snprintf(buf, static_cast<size_t>(size), "%lld %s %lld %s", big, big_unit, small, small_unit)
                    : std::snprintf(buf, static_cast<size_t>(size), "%lld %s", big, big_unit);
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

void NotifyPolicyInit(NotifyPolicy* p) { std::memset(p, 0, sizeof *p); }

Notice NotifyOutageBegan(NotifyPolicy* p, const OutageBegin& begin, bool enabled) {
  NotifyPolicyInit(p);
  p->open = true;
  p->begin = begin;
  if (IsTrouble(begin.cause)) return Notice{};   // due at the tick, once it has lasted
  if (!enabled) {
    p->passed = true;
    return Notice{};
  }
  p->announced = true;
  return LinkDown(begin);
}

Notice NotifyTick(NotifyPolicy* p, int64_t now, bool enabled) {
  if (!p->open || p->announced || p->passed) return Notice{};
  if (now - p->begin.at < kQuietTroubleSeconds) return Notice{};
  if (!enabled) {
    p->passed = true;
    return Notice{};
  }
  p->announced = true;
  return LinkDown(p->begin);
}

Notice NotifyOutageEnded(NotifyPolicy* p, const OutageFinish& finish, bool enabled) {
  if (!p->open) return Notice{};
  NotifyPolicy was = *p;
  NotifyPolicyInit(p);
  if (!enabled || was.passed) return Notice{};
  if (was.announced) return MakeNotice("Link up again after", finish.downtime, was.begin, true);
  // Trouble that lasted long enough but ended before a tick announced it: the
  // one notification tells both.
  if (IsTrouble(was.begin.cause) && finish.downtime >= kQuietTroubleSeconds)
    return MakeNotice("Link up again after", finish.downtime, was.begin, false);
  return Notice{};
}
