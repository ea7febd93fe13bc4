// The outage rule (status/outage.h says when an outage starts and ends).
#include "status/outage.h"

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
}

}  // namespace

void OutageTrackerInit(OutageTracker* t) {
  ClearSpan(&t->line);
  ClearSpan(&t->watch);
  t->watch.cause = OutageCause::kRouterUnreachable;
  t->seen_live = false;
  t->last_live = 0;
}

OutageTick OutageTickAt(int64_t now) {
  OutageTick tick{};
  tick.now = now;
  tick.reader = OutageReader::kNeutral;
  return tick;
}

int OutageStep(OutageTracker* t, const OutageTick& tick, OutageEvent out[kMaxOutageEvents]) {
  int n = 0;

  // 1. Drops: start a line drop, or make the line outage under way one.
  if (tick.drops > 0) {
    char before[kTextSize];
    SetText(before, tick.uptime_before);
    if (!t->line.open) {
      Open(&t->line, OutageCause::kLineDrop, tick.drop_time, before, &out[n++]);
    } else if (t->line.cause != OutageCause::kLineDrop) {
      t->line.cause = OutageCause::kLineDrop;
      SetText(t->line.uptime_before, before);
    }
  }

  // 2. A live update ends the watching gap, and the line outage unless it shows
  //    the line down; one that shows it down starts a line outage.
  if (tick.live_update) {
    if (t->watch.open) Close(&t->watch, tick.now, &out[n++]);
    if (t->line.open && !tick.line_down) Close(&t->line, tick.now, &out[n++]);
    if (!t->line.open && tick.line_down) Open(&t->line, OutageCause::kLineDown, tick.now, "", &out[n++]);
    t->seen_live = true;
    t->last_live = tick.now;
  }

  // 3. Watching trouble starts a gap when none is under way.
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
  if (events.drops_lost > 0 && tick.drops == 0) tick.drop_time = now_s;   // known only by count
  tick.drops += events.drops_lost;
  return tick;
}
