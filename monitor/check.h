// kestrow-monitor --check-definition DEF [--replay FILE]: a router definition
// checked on its own and, with a session capture (docs/capture.md), against what
// a router really sent: the capture is played back as a router on 127.0.0.1 and
// the status reader reads it with the definition, as the gadget and the monitor
// would, printing what it reads, field by field, at each status update.
#pragma once

#include <cstdio>
#include <string>

// Exit codes of the check.
constexpr int kCheckRead = 0;      // the definition is good (and read the capture's status)
constexpr int kCheckNotRead = 1;   // the capture was played, and no status update was read from it
constexpr int kCheckRefused = 2;   // the definition or the capture is refused

// Checks the definition file `def_path`; with a `replay_path`, plays that capture
// with its gaps divided by `time_scale` (1 or more) and reads it. Findings go to
// `out`, problems (FILE:LINE and what) to `err`. Returns one of the codes above.
int CheckDefinition(const std::string& def_path, const std::string& replay_path, int time_scale, FILE* out,
                    FILE* err);
