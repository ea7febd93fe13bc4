// Helpers shared by the link status record (status.cpp) and the reader's thread
// body (reader.cpp). Internal to status/.
#pragma once

#include <cstdint>

#include "status/clock.h"
#include "status/status.h"

namespace status_internal {

// Calls the installed repaint hook, outside value_lock.
void RequestRepaint(LinkStatus* ls);

}  // namespace status_internal
