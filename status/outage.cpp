// The outage rule (status/outage.h says when an outage starts and ends).
#include "status/outage.h"

#include <cstring>

#include "settings/text.h"
#include "status/line.h"

namespace {

// Opens an outage of `cause` at `start` and writes its kStarted event to `ev`.
void Open(OutageTracker* t, OutageCause cause, int64_t start, const char* uptime_before,
          OutageEvent* ev) {
  t->open = true;
  t->cause = cause;
  t->start = start;
  SetText(t->uptime_before, uptime_before);
  ev->kind = OutageEventKind::kStarted;
  ev->cause = cause;
  ev->start = start;
  ev->end = start;
  ev->downtime = 0;
  SetText(ev->uptime_before, t->uptime_before);
}

// Closes the open outage at `end` (never before its start) and writes its kEnded event.
void Close(OutageTracker* t, int64_t end, OutageEvent* ev) {
  if (end < t->start) end = t->start;   // the wall clock went back meanwhile
  t->open = false;
  ev->kind = OutageEventKind::kEnded;
  ev->cause = t->cause;
  ev->start = t->start;
  ev->end = end;
  ev->downtime = end - t->start;
  SetText(ev->uptime_before, t->uptime_before);
}

}  // namespace

void OutageTrackerInit(OutageTracker* t) {
  t->open = false;
  t->cause = OutageCause::kLineDrop;
  t->start = 0;
  t->uptime_before[0] = '\0';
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

  // 1. Drops: start a line-drop outage, or make the open one a line drop.
  if (tick.drops > 0) {
    char before[kTextSize];
    SetText(before, tick.uptime_before);
    if (!t->open) {
      Open(t, OutageCause::kLineDrop, tick.drop_time, before, &out[n++]);
    } else if (t->cause != OutageCause::kLineDrop) {
      t->cause = OutageCause::kLineDrop;
      SetText(t->uptime_before, before);
    }
  }

  // 2. A live update that does not show the line down ends the open outage.
  if (tick.live_update) {
    if (t->open && !tick.line_down) Close(t, tick.now, &out[n++]);
    t->seen_live = true;
    t->last_live = tick.now;
  }

  // 3. Connection trouble starts an outage when none is under way.
  if (!t->open) {
    switch (tick.reader) {
      case OutageReader::kStale:
        Open(t, OutageCause::kRouterUnreachable, t->seen_live ? t->last_live : tick.now, "",
             &out[n++]);
        break;
      case OutageReader::kUnreachable:
        Open(t, OutageCause::kRouterUnreachable, tick.now, "", &out[n++]);
        break;
      case OutageReader::kEnded:
        Open(t, OutageCause::kConnectionEnded, tick.now, "", &out[n++]);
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
};
static_assert(static_cast<int>(OutageCause::kConnectionEnded) == kOutageCauseCount, "a text for every cause");

const char* OutageCauseName(OutageCause cause) {
  const int i = static_cast<int>(cause) - 1;
  return i >= 0 && i < kOutageCauseCount ? kCauseTexts[i].name : "unknown";
}

const char* OutageCauseLabel(OutageCause cause) { return kCauseTexts[OutageCauseIndex(cause)].label; }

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
