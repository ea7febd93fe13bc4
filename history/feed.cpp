// The tick's hand-over to the history.
#include "history/feed.h"

#include <cstring>

namespace {

// What the reader says in `state`, for the event's text.
const char* StateText(ReaderState state) {
  switch (state) {
    case ReaderState::kNoRouter: return kStatusNoRouter;
    case ReaderState::kRefused: return kStatusRefused;
    case ReaderState::kBadAddress: return kStatusBadAddress;
    case ReaderState::kClosed: return kStatusClosed;
    case ReaderState::kSilent: return kStatusSilent;
    case ReaderState::kWrongPassword: return kStatusWrongPassword;
    case ReaderState::kLoginTimeout: return kStatusLoginTimeout;
    default: return "";
  }
}

// The history event of a reader state change, if it makes one.
void RecordState(HistoryFeed* f, History* h, const LinkEvent& e, int64_t t) {
  switch (OutageReaderOf(e.new_state)) {
    case OutageReader::kUnreachable:
      f->trouble_seen = true;
      HistoryAddEvent(h, t, HistoryEventKind::kRouterUnreachable, StateText(e.new_state));
      break;
    case OutageReader::kEnded:
      f->trouble_seen = true;
      HistoryAddEvent(h, t, HistoryEventKind::kConnectionEnded, StateText(e.new_state));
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
}

int HistoryFeedTick(HistoryFeed* f, History* h, const LinkEvents& events, const LinkValues& values,
                    int64_t now_s, OutageEvent out[kMaxOutageEvents]) {
  for (int i = 0; i < events.count; ++i) {
    const LinkEvent& e = events.items[i];
    int64_t t = e.time_ms / 1000;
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
    HistoryReading r{values.tx_rate, values.rx_rate, std::strcmp(values.status, "Up") == 0};
    HistoryTick(h, now_s, &r);
  } else {
    HistoryTick(h, now_s, nullptr);
  }
  return n;
}
