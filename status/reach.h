// The router's address as the reader uses it, and why it could not be reached.
#pragma once

#include "status/status.h"
#include "telnet/telnet.h"

#include <cstddef>

// Drops leading and trailing white space (space, TAB, LF, VT, FF, CR) of the
// text `address` in its `size`-byte buffer, in place.
void TrimAddress(char* address, size_t size);
// The same for a char array.
template <size_t N>
void TrimAddress(char (&address)[N]) { TrimAddress(address, N); }

// The state the reader shows when an open failed with `error`: kRefused for a
// refused connection, kBadAddress for an address that is not host[:port], and
// kNoRouter for everything else (no answer in time, unreachable, name not found).
ReaderState ReaderStateOfOpenError(TelOpenError error);
