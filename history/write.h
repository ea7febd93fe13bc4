// The history's write path, shared by history/'s files. Internal to history/.
#pragma once

#include <cstdint>

struct History;

// The functions here are the writer's; each caller holds h->db_lock.

// Opens the file when it is not open (and not given up on); true when it is open.
bool HistoryOpenFile(History* h, int64_t now);
// Closes the file; what is pending stays pending.
void HistoryCloseFile(History* h);
// Moves the minute under way, if it has readings, to the pending minutes.
void HistoryEndMinute(History* h);
// Writes everything pending in one transaction when the file is open and no failure
// asks to wait; folds old minutes once an hour. Keeps what could not be written.
void HistoryFlush(History* h, int64_t now);
// Moves every open outage's best known end on to `now` (they are known to go on).
void HistoryOutageSeen(History* h, int64_t now);
