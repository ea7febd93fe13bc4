// A relay: a thread that moves a router's bytes between the router's side (a TCP
// socket, or an SSH channel) and one end of a socketpair whose other end is a
// Telnet connection (TelOpenStream), so that a transport other than plain Telnet,
// or a session being captured, gives the router session the very same lines,
// queue and quiet time as Telnet does. A tap, when given, sees every byte both
// ways before it moves on.
//
// Also here: a TCP connect with a deadline and a stop that hands back the socket,
// for the transports that speak over one themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "telnet/telnet.h"

// Which way bytes went.
enum class RelayWay : uint8_t { kFromRouter, kToRouter };

// The router's side of a relay. Every call comes from the relay's thread.
struct RelaySide {
  void* ctx;
  // The descriptor to poll for the router's bytes.
  int (*fd)(void* ctx);
  // The poll events the side waits for before its next Read (POLLIN, or POLLIN |
  // POLLOUT while its own protocol has bytes to write); null: POLLIN.
  short (*events)(void* ctx);
  // Reads what has come without waiting: bytes (> 0), 0 when nothing is there,
  // -1 at the end of the router's stream or on an error.
  int (*read)(void* ctx, unsigned char* buf, int size);
  // Writes all n bytes (it may wait); false when the router's side failed.
  bool (*write)(void* ctx, const unsigned char* data, int n);
  // The client has ended its side: say so to the router. Null: nothing to do.
  void (*end)(void* ctx);
};

// What the tap is given: one chunk of bytes as they went, in order.
using RelayTap = void (*)(void* ctx, RelayWay way, const unsigned char* data, size_t n);

// Whether the relay speaks Telnet to its connection: kPlain passes the bytes as
// they are (the router itself speaks Telnet); kUnescaped is for a router side
// that carries plain bytes (SSH): a 0xFF from the router reaches the connection
// as IAC IAC, and of what the connection sends, IAC IAC becomes 0xFF and Telnet
// commands (IAC and a verb, with an option byte for WILL/WONT/DO/DONT) are dropped.
enum class RelayCoding : uint8_t { kPlain, kUnescaped };

struct Relay;

// Starts a relay for `side` (which the relay uses until RelayJoin; the side's
// descriptors stay the caller's) and returns it with its connection in *conn;
// null, and nothing started, when no socketpair, connection or thread could be
// made. The relay ends when the router's stream ends (the connection then reads
// what came, then its end) or when the connection is shut down or closed.
Relay* RelayStart(RelaySide side, RelayCoding coding, RelayTap tap, void* tap_ctx, TelConnection** conn);
// RelayStart for a driver that runs its sockets itself: no connection is made,
// *fd is the client's end of the socketpair (the caller's to close after
// RelayJoin), carrying what a connection would read and write.
Relay* RelayStartStream(RelaySide side, RelayCoding coding, RelayTap tap, void* tap_ctx, int* fd);
// Waits for the relay's thread to end and frees it (null: nothing). Call after
// TelShutdown or TelClose of its connection, or once the router's stream ended.
void RelayJoin(Relay* relay);

// Connects a TCP socket to host[:port] (TelSplitAddress; default_port when the
// text has none) within timeout_ms (<= 0: no deadline) or until `stop` (may be
// null) is signalled, trying each address in turn. The connected, blocking
// socket, or -1 with *error set (never TEL_OPEN_OK then).
int RelayConnectTcp(const char* address, int default_port, int timeout_ms, TelStop* stop, TelOpenError* error);

// Waits until `fd` shows one of `events`, `stop` is signalled, or the deadline
// (a CLOCK_MONOTONIC time in ms; < 0: none) passes. 1: ready, 0: deadline,
// -1: stopped, -2: the wait failed.
int RelayWaitFd(int fd, short events, TelStop* stop, int64_t deadline_ms);
// The CLOCK_MONOTONIC time in ms, for RelayWaitFd's deadlines.
int64_t RelayNowMs();
