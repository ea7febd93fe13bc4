// The router's address as the reader uses it, and why it could not be reached.
#pragma once

#include "status/status.h"
#include "telnet/telnet.h"

// Drops leading and trailing white space (space, TAB, LF, VT, FF, CR) of the
// kTextSize text `address`, in place.
void TrimAddress(char* address);

// The state the reader shows when an open failed with `error`: kRefused for a
// refused connection, kBadAddress for an address that is not host[:port], and
// kNoRouter for everything else (no answer in time, unreachable, name not found).
ReaderState ReaderStateOfOpenError(TelOpenError error);
