// Helpers shared by the link status record (status.cpp) and the reader's thread
// body (reader.cpp). Internal to status/.
#pragma once

#include <cstdint>

#include "status/clock.h"
#include "status/status.h"

namespace status_internal {

// Calls the installed repaint hook, outside value_lock.
void RequestRepaint(LinkStatus* ls);
// A row 7 update at monotonic `at_ms`: these rates, live, the stale count afresh.
// Caller holds value_lock.
void MarkLive(LinkStatus* ls, int32_t tx_rate, int32_t rx_rate, int64_t at_ms);

}  // namespace status_internal
