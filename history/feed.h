// The tick's hand-over to the history: what the link watch reported becomes
// events, outages (through the outage rule) and the second's reading. No Qt.
#pragma once

#include <cstdint>

#include "history/history.h"
#include "status/linkwatch.h"
#include "status/outage.h"

struct HistoryFeed {
  OutageTracker outages;
  bool trouble_seen;                    // connection trouble since the last live state
  ReaderState last_trouble;             // the last trouble recorded since then
};

void HistoryFeedInit(HistoryFeed* f);

// One tick at `now_s`: records the watch's `events` in `h` (drops, status text
// changes, router unreachable, connection ended, connected again; a reader that
// keeps failing the same way between live states is recorded once), the outages
// they start and end, and the reading of `values` when the reader is live. Writes
// the outage events to `out` (for other takers) and returns how many.
int HistoryFeedTick(HistoryFeed* f, History* h, const LinkEvents& events, const LinkValues& values,
                    int64_t now_s, OutageEvent out[kMaxOutageEvents]);
