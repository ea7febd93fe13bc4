// Helpers shared by the link status record (status.cpp) and the reader's thread
// body (reader.cpp). Internal to status/.
#pragma once

#include <cstdint>

#include "status/status.h"

namespace status_internal {

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();
// Copies a text of at most kTextSize - 1 bytes into a kTextSize buffer, NUL-terminated.
void CopyText(char* dst, const char* src);
// Calls the installed repaint hook, outside value_lock.
void RequestRepaint(LinkStatus* ls);
// A row 7 update at monotonic `at_ms`: these rates, live, the stale count afresh.
// Caller holds value_lock.
void MarkLive(LinkStatus* ls, int32_t tx_rate, int32_t rx_rate, int64_t at_ms);

}  // namespace status_internal
