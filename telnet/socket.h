// The parts of an open for a driver that runs its sockets itself (one event loop
// for many connections): the split and look-up of an address, a non-blocking
// connect started and its result read, and which of two failures tells more.
// The connection record of telnet.h is not used; the caller feeds the decoder
// (telnet/decoder.h) from its own reads.
#pragma once

#include "telnet/resolve.h"
#include "telnet/telnet.h"

// Splits host[:port] (TelSplitAddress, default port 23) and looks the host up
// within timeout_ms (<= 0: no deadline) or until `stop` (may be null) is
// signalled. TEL_OPEN_OK with at least one address in *out, else the reason
// (BAD_ADDRESS, NAME_NOT_FOUND, TIMED_OUT, STOPPED, SYSTEM). Blocks while a name
// is looked up: call it off an event loop.
TelOpenError TelLookUp(const char* text, int timeout_ms, const TelStop* stop, TelAddressList* out);

// A new non-blocking socket (keep-alive set as for TelOpen) connecting to `a`:
// its descriptor, with the connect under way or done (wait for it to be
// writable, then TelConnectResult); -1 with *error set when no socket could be
// made or the connect failed at once.
int TelConnectStart(const TelAddress& a, TelOpenError* error);

// The result of the connect on `sock` once it is writable (or has failed):
// TEL_OPEN_OK, or why it failed.
TelOpenError TelConnectResult(int sock);

// Of two reasons the more telling one for the peer, as TelOpenWithin picks it
// among the addresses tried: refused, then timed out, then unreachable, then a
// system error; TEL_OPEN_OK counts for nothing.
TelOpenError TelMoreTelling(TelOpenError a, TelOpenError b);
