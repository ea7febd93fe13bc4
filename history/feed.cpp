// The tick's hand-over to the history.
#include "history/feed.h"

#include "status/line.h"

namespace {

// The history event of a reader state change, if it makes one.
// The same trouble again (a router away for hours fails every attempt) is one event.
void RecordState(HistoryFeed* f, History* h, const LinkEvent& e, int64_t t) {
  OutageReader kind = OutageReaderOf(e.new_state);
  bool again = f->trouble_seen && f->last_trouble == e.new_state;
  switch (kind) {
    case OutageReader::kUnreachable:
    case OutageReader::kEnded:
    case OutageReader::kWrongPassword:
      // A refused password is recorded as the connection it ended, with its text.
      if (!again) {
        HistoryAddEvent(h, t, kind == OutageReader::kUnreachable ? HistoryEventKind::kRouterUnreachable
                                                                  : HistoryEventKind::kConnectionEnded,
                        ReaderStateText(e.new_state));
      }
      f->trouble_seen = true;
      f->last_trouble = e.new_state;
      break;
    case OutageReader::kStale:
      f->trouble_seen = true;
      break;
    case OutageReader::kLive:
      if (f->trouble_seen) HistoryAddEvent(h, t, HistoryEventKind::kConnectedAgain);
      f->trouble_seen = false;
      break;
    case OutageReader::kNeutral:
      break;
  }
}

}  // namespace

void HistoryFeedInit(HistoryFeed* f) {
  OutageTrackerInit(&f->outages);
  f->trouble_seen = false;
  f->last_trouble = ReaderState::kIdle;
}

int HistoryFeedTick(HistoryFeed* f, History* h, const LinkEvents& events, const LinkValues& values,
                    int64_t now_s, OutageEvent out[kMaxOutageEvents]) {
  for (int i = 0; i < events.count; ++i) {
    const LinkEvent& e = events.items[i];
    int64_t t = OutageSeconds(e.time_ms);
    switch (e.kind) {
      case LinkEventKind::kDrop:
        HistoryAddEvent(h, t, HistoryEventKind::kLinkDrop, e.before, e.after);
        break;
      case LinkEventKind::kStatusText:
        HistoryAddEvent(h, t, HistoryEventKind::kStatusChange, e.before, e.after);
        break;
      case LinkEventKind::kReaderState:
        RecordState(f, h, e, t);
        break;
    }
  }
  int n = OutageStep(&f->outages, OutageTickFromWatch(events, values, now_s), out);
  for (int i = 0; i < n; ++i) HistoryAddOutage(h, out[i]);
  if (values.state == ReaderState::kLive) {
    HistoryReading r{values.tx_rate, values.rx_rate, LinkUp(values.status), &values.figures};
    HistoryTick(h, now_s, &r);
  } else {
    HistoryTick(h, now_s, nullptr);
  }
  return n;
}
