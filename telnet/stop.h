// The stop signal of opens under way. Internal to the Telnet module.
#pragma once

#include <atomic>

#include "telnet/telnet.h"

// An eventfd that becomes readable when signalled (and stays so until
// cleared), so a wait can poll it beside its sockets; and the same fact as a
// flag for a look without a system call.
struct TelStop {
    int fd = -1;                       // eventfd, non-blocking, close-on-exec
    std::atomic<bool> signalled{false};
};

// The descriptor to poll (POLLIN) for s, or -1 for a null stop.
inline int TelStopDescriptor(const TelStop* s) { return s != nullptr ? s->fd : -1; }
