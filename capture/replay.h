// A capture (docs/capture.md) played back as a router, one recorded session per
// connection, in order: the simulator's --replay mode and kestrow-monitor's
// --check-definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"

// Serves the sessions on the listening socket `lfd`, one per connection: what the
// router sent goes out with the recorded gaps divided by `scale`; where the client
// sent a line, the replay waits for a line from the client first (a marker in the
// capture matches any text; a line that differs is said on stderr and taken all
// the same). After the last entry the connection stays until the client closes it,
// or (`linger_ms` >= 0) for at most linger_ms. Returns 0 once every session was served.
int ServeReplay(int lfd, const std::vector<CaptureSession>& sessions, int64_t scale, int linger_ms);
