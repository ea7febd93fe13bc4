// Why a router connection could not be opened: TelOpen says only that it failed,
// so a failed attempt is followed by one short probe of the same address, which
// tells a refused connection from a router that does not answer.
#pragma once

#include "status/status.h"

// Drops leading and trailing white space (space, TAB, LF, VT, FF, CR) of the
// kTextSize text `address`, in place.
void TrimAddress(char* address);

// Probes `address` ("host" or "host:port", port 23 when none) once, waiting at most
// `timeout_ms` for the answer: kBadAddress when the text is not of that form,
// kRefused when the router refused the connection, kNoRouter when the name did
// not resolve, nothing answered in time, or the connection came through (TelOpen
// failed for a reason of its own). A connection that comes through is closed at once.
ReaderState ProbeRouter(const char* address, int timeout_ms);
