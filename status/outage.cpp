// The outage rule (status/outage.h says when an outage starts and ends).
#include "status/outage.h"

#include <algorithm>
#include <cstring>

#include "settings/text.h"
#include "status/line.h"

namespace {

// Opens `span` with `cause` at `start` and writes its kStarted event to `ev`.
void Open(OutageSpan* span, OutageCause cause, int64_t start, const char* uptime_before, OutageEvent* ev) {
  span->open = true;
  span->cause = cause;
  span->start = start;
  SetText(span->uptime_before, uptime_before);
  span->polled = false;
  span->seen_until = start;
  ev->kind = OutageEventKind::kStarted;
  ev->cause = cause;
  ev->start = start;
  ev->end = start;
  ev->downtime = 0;
  SetText(ev->uptime_before, span->uptime_before);
}

// Closes the open `span` at `end` (never before its start) and writes its kEnded event.
void Close(OutageSpan* span, int64_t end, OutageEvent* ev) {
  if (end < span->start) end = span->start;   // the wall clock went back meanwhile
  span->open = false;
  ev->kind = OutageEventKind::kEnded;
  ev->cause = span->cause;
  ev->start = span->start;
  ev->end = end;
  ev->downtime = end - span->start;
  SetText(ev->uptime_before, span->uptime_before);
}

// Puts `span` in its closed, empty state.
void ClearSpan(OutageSpan* span) {
  span->open = false;
  span->cause = OutageCause::kLineDrop;
  span->start = 0;
  span->uptime_before[0] = '\0';
  span->polled = false;
  span->seen_until = 0;
}

// A polled reading's time: when the router answered, never after the tick.
int64_t ReadingTime(const OutageTick& tick) { return std::min(tick.reading, tick.now); }

// When the polled reading of `tick` says the line came up (its time less its
// uptime); the reading's time when its uptime cannot be read.
int64_t CameUp(const OutageTick& tick) {
  const int64_t at = ReadingTime(tick);
  int64_t up = 0;
  if (tick.uptime < 0 || __builtin_sub_overflow(at, tick.uptime, &up)) return at;
  return up;
}

// The middle of [a, b], to the second below; `a` when b <= a or the span does not fit int64.
int64_t Middle(int64_t a, int64_t b) {
  int64_t span = 0;
  if (b <= a || __builtin_sub_overflow(b, a, &span)) return std::min(a, b);
  return a + span / 2;
}

// Where a polled line outage that the reading of `tick` starts begins: the
// middle between the last reading that showed the line up and the first time
// it is known down (this reading, when it shows the line down) or back up (when
// it came up, for a drop no reading saw); the time `fallback` when no such
// reading bounds it (see OutageTracker::up_seen).
int64_t PolledStart(const OutageTracker& t, const OutageTick& tick, int64_t fallback) {
  if (!t.up_seen) return fallback;
  const int64_t later = tick.line_down ? ReadingTime(tick) : std::max(t.last_up, CameUp(tick));
  return std::min(Middle(t.last_up, std::max(t.last_up, later)), fallback);
}

// Where the polled line outage `span` ends for the reading of `tick` that shows
// the line up: when the router says it came up, not before the span's start nor
// the last reading that showed it under way, not after this reading.
int64_t PolledEnd(const OutageSpan& span, const OutageTick& tick) {
  const int64_t floor = std::max(span.start, span.seen_until);
  return std::max(floor, std::min(CameUp(tick), ReadingTime(tick)));
}

}  // namespace

void OutageTrackerInit(OutageTracker* t) {
  ClearSpan(&t->line);
  ClearSpan(&t->watch);
  t->watch.cause = OutageCause::kRouterUnreachable;
  t->seen_live = false;
  t->last_live = 0;
  t->up_seen = false;
  t->last_up = 0;
  t->ticked = false;
  t->last_tick = 0;
}

OutageTick OutageTickAt(int64_t now) {
  OutageTick tick{};
  tick.now = now;
  tick.reader = OutageReader::kNeutral;
  tick.reading = now;
  tick.uptime = -1;
  return tick;
}

int OutageStep(OutageTracker* t, const OutageTick& tick, OutageEvent out[kMaxOutageEvents]) {
  int n = 0;
  const bool polled = tick.polled && tick.live_update;   // a polled reading came

  // 0. A wall clock that went back, or leapt forward past kOutageClockStepS
  //    since the last tick, makes the last polled reading's time no bound.
  int64_t since = 0;
  if (t->ticked && (__builtin_sub_overflow(tick.now, t->last_tick, &since) || since < 0 || since > kOutageClockStepS))
    t->up_seen = false;
  t->ticked = true;
  t->last_tick = tick.now;

  // 1. Drops: start a line drop, or make the line outage under way one. A polled
  //    one starts between the readings that bound it (PolledStart).
  if (tick.drops > 0) {
    char before[kTextSize];
    SetText(before, tick.uptime_before);
    if (!t->line.open) {
      const int64_t start = polled ? PolledStart(*t, tick, tick.drop_time) : tick.drop_time;
      Open(&t->line, OutageCause::kLineDrop, start, before, &out[n++]);
      t->line.polled = polled;
    } else if (t->line.cause != OutageCause::kLineDrop) {
      t->line.cause = OutageCause::kLineDrop;
      SetText(t->line.uptime_before, before);
    }
  }

  // 2. A live update ends the watching gap, and the line outage unless it shows
  //    the line down; one that shows it down starts a line outage.
  //    A polled one ends it when the router says the line came up, and starts
  //    one between the readings that bound it.
  if (tick.live_update) {
    if (t->watch.open) Close(&t->watch, tick.now, &out[n++]);
    if (t->line.open && !tick.line_down) {
      Close(&t->line, polled ? PolledEnd(t->line, tick) : tick.now, &out[n++]);
    } else if (t->line.open && polled) {
      t->line.polled = true;
      t->line.seen_until = std::max(t->line.seen_until, ReadingTime(tick));
    }
    if (!t->line.open && tick.line_down) {
      Open(&t->line, OutageCause::kLineDown, polled ? PolledStart(*t, tick, ReadingTime(tick)) : tick.now, "",
           &out[n++]);
      t->line.polled = polled;
    }
    if (polled && !tick.line_down) {
      t->up_seen = true;
      t->last_up = ReadingTime(tick);
    }
    t->seen_live = true;
    t->last_live = tick.now;
  }

  // 3. Watching trouble starts a gap when none is under way; from then on the
  //    line is not known to have stayed up since the last polled reading.
  if (tick.reader != OutageReader::kNeutral && tick.reader != OutageReader::kLive) t->up_seen = false;
  if (!t->watch.open) {
    switch (tick.reader) {
      case OutageReader::kStale:
        Open(&t->watch, OutageCause::kRouterUnreachable, t->seen_live ? t->last_live : tick.now, "",
             &out[n++]);
        break;
      case OutageReader::kUnreachable:
        Open(&t->watch, OutageCause::kRouterUnreachable, tick.now, "", &out[n++]);
        break;
      case OutageReader::kEnded:
        Open(&t->watch, OutageCause::kConnectionEnded, tick.now, "", &out[n++]);
        break;
      case OutageReader::kWrongPassword:
        Open(&t->watch, OutageCause::kWrongPassword, tick.now, "", &out[n++]);
        break;
      case OutageReader::kNeutral:
      case OutageReader::kLive:
        break;
    }
  }
  return n;
}

int64_t OutageSpanKnownUntil(const OutageSpan& span, int64_t now) {
  return span.polled ? std::max(span.start, span.seen_until) : now;
}

// Each cause's text for people and its label for metrics, in the causes' order.
struct CauseTexts {
  const char* name;
  const char* label;
};
constexpr CauseTexts kCauseTexts[kOutageCauseCount] = {
    {"line drop", "line_drop"},
    {"router unreachable", "router_unreachable"},
    {"connection ended", "connection_ended"},
    {"line down", "line_down"},
    {"wrong password", "wrong_password"},
};
static_assert(static_cast<int>(OutageCause::kWrongPassword) == kOutageCauseCount, "a text for every cause");

const char* OutageCauseName(OutageCause cause) {
  const int i = static_cast<int>(cause) - 1;
  return i >= 0 && i < kOutageCauseCount ? kCauseTexts[i].name : "unknown";
}

const char* OutageCauseLabel(OutageCause cause) { return kCauseTexts[OutageCauseIndex(cause)].label; }

bool OutageCauseIsLine(OutageCause cause) {
  return cause == OutageCause::kLineDrop || cause == OutageCause::kLineDown;
}

const char* OutageCauseOf(OutageCause cause) { return OutageCauseIsLine(cause) ? "line" : "watching"; }

int OutageCauseIndex(OutageCause cause) {
  const int i = static_cast<int>(cause) - 1;
  return i >= 0 && i < kOutageCauseCount ? i : 0;
}

OutageCause OutageCauseAt(int index) {
  return static_cast<OutageCause>(index >= 0 && index < kOutageCauseCount ? index + 1 : 1);
}

int64_t OutageSeconds(int64_t ms) { return (ms >= 0 ? ms + 500 : ms - 499) / 1000; }

OutageTick OutageTickFromWatch(const LinkEvents& events, const LinkValues& values, int64_t now_s) {
  OutageTick tick = OutageTickAt(now_s);
  tick.reader = OutageReaderOf(values.state);
  bool status_changed = false;
  for (int i = 0; i < events.count && i < kLinkEventsMax; ++i) {
    const LinkEvent& e = events.items[i];
    if (e.kind == LinkEventKind::kStatusText) status_changed = true;
    if (e.kind != LinkEventKind::kDrop) continue;
    if (tick.drops++ == 0) {
      tick.drop_time = OutageSeconds(e.time_ms);
      SetText(tick.uptime_before, e.before);
    }
  }
  // A row 7 update since the previous tick, or a changed status text.
  if (tick.reader == OutageReader::kLive) {
    tick.live_update = status_changed || events.updates > 0;
    tick.line_down = LinkDown(values.status);
  }
  // A polled reading: when it came, and the uptime it shows.
  if (values.polled && tick.live_update) {
    tick.polled = true;
    tick.reading = values.answer_wall_ms >= 0 ? OutageSeconds(values.answer_wall_ms) : now_s;
    tick.uptime = values.uptime_s;
  }
  if (events.drops_lost > 0 && tick.drops == 0) tick.drop_time = now_s;   // known only by count
  tick.drops += events.drops_lost;
  return tick;
}
