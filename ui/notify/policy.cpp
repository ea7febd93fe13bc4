// The notification policy: a small state machine over the outage under way.
#include "ui/notify/policy.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "settings/text.h"
#include "status/uptime.h"
#include "ui/pm/winsys.h"

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// snprintf into a fixed buffer; false when it did not fit.
template <typename... Args>
bool Print(char* buf, int size, const char* fmt, Args... args) {
  int n = std::snprintf(buf, static_cast<size_t>(size), fmt, args...);
  return n >= 0 && n < size;
}

// The router's text `in` as plain text into `out` (kTextSize): printable ASCII
// but '<', '>' and '&' (a service may read the body as markup, and the router
// is not to put a link or an image in it), anything else as '?'.
const char* PlainText(const char* in, char* out) {
  size_t n = strnlen(in, kTextSize - 1);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    out[i] = c >= 0x20 && c < 0x7f && c != '<' && c != '>' && c != '&' ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
  return out;
}

// The causes as the body starts with them, capitalised from the tracker's
// names, for translation in the context "Notify".
const char* const kCauseTexts[] = {
    WIN_TEXT_NOOP("Notify", "Line drop"),
    WIN_TEXT_NOOP("Notify", "Router unreachable"),
    WIN_TEXT_NOOP("Notify", "Connection ended"),
    WIN_TEXT_NOOP("Notify", "Line down"),
    WIN_TEXT_NOOP("Notify", "Wrong password"),
};

// `pattern` in the user's language with `args` into `out` of `size` bytes, in
// English when the translation does not fit; false when neither fits.
bool Fill(char* out, int size, const char* pattern, const char* const* args, int count) {
  return WinFormatTextIn(out, size, "Notify", pattern, args, count) >= 0;
}

// The body: the cause ("Line drop", capitalised from the tracker's name) and,
// when known, how long the link had been up, as a duration when the uptime
// text reads as one, else as the router showed it.
bool FormatBody(OutageCause cause, const char* uptime_before, char* body) {
  char name[kBodySize];
  if (!Print(name, kBodySize, "%s", OutageCauseName(cause))) return false;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  const char* shown_name = name;
  for (const char* c : kCauseTexts)
    if (std::strcmp(c, name) == 0) shown_name = WinText("Notify", c);
  if (!uptime_before[0]) {
    const char* args[] = {shown_name};
    return Fill(body, kBodySize, WIN_TEXT_NOOP("Notify", "%1."), args, 1);
  }
  char d[kDurationSize];
  char text[kTextSize];
  int64_t up = ParseUptime(uptime_before);
  const char* shown = up >= 0 && FormatDuration(up, d, kDurationSize) >= 0 ? d : PlainText(uptime_before, text);
  const char* args[] = {shown_name, shown};
  return Fill(body, kBodySize, WIN_TEXT_NOOP("Notify", "%1. The link had been up %2."), args, 2);
}

// "Link down" for the line outage `t` holds.
Notice LinkDown(const NoticeTrack& t) {
  Notice n{};
  if (!Fill(n.summary, kSummarySize, WIN_TEXT_NOOP("Notify", "Link down"), nullptr, 0) ||
      !FormatBody(t.cause, t.uptime_before, n.body))
    return Notice{};
  n.show = true;
  return n;
}

// "Link up again after <downtime>" for the line outage that ended with `e`; the
// uptime before it is the event's, else the one it started with.
Notice LinkUp(const OutageEvent& e, const NoticeTrack& was, bool replace) {
  Notice n{};
  char d[kDurationSize];
  const char* up = e.uptime_before[0] ? e.uptime_before : was.uptime_before;
  const char* args[] = {d};
  if (FormatDuration(e.downtime, d, kDurationSize) < 0 ||
      !Fill(n.summary, kSummarySize, WIN_TEXT_NOOP("Notify", "Link up again after %1"), args, 1) ||
      !FormatBody(e.cause, up, n.body))
    return Notice{};
  n.show = true;
  n.replace = replace;
  return n;
}

// "Cannot reach the router" or "Wrong password" for the watching gap `t` holds.
Notice WatchLost(const NoticeTrack& t) {
  Notice n{};
  bool password = t.cause == OutageCause::kWrongPassword;
  const char* summary = password ? WIN_TEXT_NOOP("Notify", "Wrong password")
                                 : WIN_TEXT_NOOP("Notify", "Cannot reach the router");
  const char* body =
      password ? WIN_TEXT_NOOP("Notify", "The router refused the password: enter it in Settings.")
      : t.cause == OutageCause::kConnectionEnded
          ? WIN_TEXT_NOOP("Notify", "The connection to the router ended. The line is not watched meanwhile.")
          : WIN_TEXT_NOOP("Notify", "The router does not answer or refuses the connection. The line is not watched meanwhile.");
  if (!Fill(n.summary, kSummarySize, summary, nullptr, 0) || !Fill(n.body, kBodySize, body, nullptr, 0))
    return Notice{};
  n.show = true;
  return n;
}

// "Router reachable again after <gap>" ("Logged in again" after a password) for
// the told gap that ended with `e`.
Notice WatchBack(const OutageEvent& e, const NoticeTrack& was, bool replace) {
  Notice n{};
  char d[kDurationSize];
  const char* what = was.cause == OutageCause::kWrongPassword
                         ? WIN_TEXT_NOOP("Notify", "Logged in again after %1")
                         : WIN_TEXT_NOOP("Notify", "Router reachable again after %1");
  const char* args[] = {d};
  if (FormatDuration(e.downtime, d, kDurationSize) < 0 || !Fill(n.summary, kSummarySize, what, args, 1) ||
      !Fill(n.body, kBodySize, WIN_TEXT_NOOP("Notify", "The line is watched again."), nullptr, 0))
    return Notice{};
  n.show = true;
  n.replace = replace;
  return n;
}

// Notes the kind of a notice given (one to show) and passes it on.
Notice Given(NotifyPolicy* p, NoticeKind kind, Notice n) {
  if (n.show) p->last_shown = kind;
  return n;
}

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
  bool fits = small > 0 ? Print(buf, size, "%lld %s %lld %s", big, big_unit, small, small_unit)
                        : Print(buf, size, "%lld %s", big, big_unit);
  if (!fits) {
    buf[0] = '\0';
    return -1;
  }
  return static_cast<int>(std::strlen(buf));
}

void NotifyPolicyInit(NotifyPolicy* p) { std::memset(p, 0, sizeof *p); }

Notice NotifyOutageEvent(NotifyPolicy* p, const OutageEvent& e, bool enabled) {
  const bool line = OutageCauseIsLine(e.cause);
  const NoticeKind kind = line ? NoticeKind::kLine : NoticeKind::kWatching;
  NoticeTrack* t = line ? &p->line : &p->watch;
  if (e.kind == OutageEventKind::kStarted) {
    std::memset(t, 0, sizeof *t);
    t->open = true;
    t->cause = e.cause;
    t->start = e.start;
    SetText(t->uptime_before, e.uptime_before);
    if (!line) return Notice{};   // due at the tick, once it has lasted
    if (!enabled) {
      t->passed = true;
      return Notice{};
    }
    t->announced = true;
    return Given(p, kind, LinkDown(*t));
  }
  if (!t->open) return Notice{};
  NoticeTrack was = *t;
  std::memset(t, 0, sizeof *t);
  if (!enabled || was.passed || !was.announced) return Notice{};
  const bool replace = p->last_shown == kind;
  return Given(p, kind, line ? LinkUp(e, was, replace) : WatchBack(e, was, replace));
}

Notice NotifyTick(NotifyPolicy* p, int64_t now, bool enabled) {
  NoticeTrack* t = &p->watch;
  if (!t->open || t->announced || t->passed) return Notice{};
  if (now - t->start < kWatchTroubleSeconds) return Notice{};
  if (!enabled) {
    t->passed = true;
    return Notice{};
  }
  t->announced = true;
  return Given(p, NoticeKind::kWatching, WatchLost(*t));
}
