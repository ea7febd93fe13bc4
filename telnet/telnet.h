// Telnet client: one connection with its own receive thread, a bounded queue of
// received lines in a 4096-byte arena, and a serialised send path.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest line a reader can receive: up to 88 bytes of text (the receive
// thread ends a line there) and an echo mark in front.
constexpr int TEL_LINE_TEXT = 88;
constexpr int TEL_LINE_MAX = TEL_LINE_TEXT + 1;
// A buffer that takes every line whole with TelReadString: the longest line
// and its NUL. Smaller buffers get a negative length for a longer line.
constexpr int TEL_LINE_BUFFER = TEL_LINE_MAX + 1;
// The longest text TelWriteLine and TelTryWriteLine send as one line.
constexpr int TEL_WRITE_MAX = 90;

struct TelConnection;
// The peer of a connection: an IPv4 address and port in host byte order, and
// the socket. IPv4 only: for a connection over IPv6 TelQueryPeer fills address
// and port with 0 and returns EAFNOSUPPORT.
struct TelPeer { uint32_t address; uint32_t port; int socket; };

// The longest host text (a DNS name has at most 253 characters; a trailing
// dot counts among them); a buffer that takes every host is TEL_HOST_MAX + 1 bytes.
constexpr int TEL_HOST_MAX = 253;

// Why an open failed.
enum TelOpenError : int {
  TEL_OPEN_OK = 0,
  TEL_OPEN_REFUSED,         // the peer refused the TCP connection (ECONNREFUSED)
  TEL_OPEN_UNREACHABLE,     // host/network unreachable (EHOSTUNREACH, ENETUNREACH, ...)
  TEL_OPEN_TIMED_OUT,       // no answer within the deadline
  TEL_OPEN_NAME_NOT_FOUND,  // the name did not resolve
  TEL_OPEN_BAD_ADDRESS,     // the text is not host, host:port, [v6] or [v6]:port with port 1..65535,
                            // or names no peer (0.0.0.0, ::, 255.255.255.255)
  TEL_OPEN_STOPPED,         // TelStopSignal was called on the stop given
  TEL_OPEN_SYSTEM,          // no socket / thread / memory
};
// Short English text of e ("refused", "timed out", ...); "unknown" for a value
// not in the enumeration.
const char* TelOpenErrorName(TelOpenError e);

// A stop signal for opens under way (an eventfd inside), owned by one thread
// and signalled from any.
struct TelStop;
// A new, unsignalled stop; null when no descriptor (or memory) is left.
TelStop* TelStopCreate();
// Signals s: from any thread, idempotent; every open waiting on s returns
// TEL_OPEN_STOPPED within 100 ms, and later opens on it at once until cleared.
void TelStopSignal(TelStop* s);
// Makes s unsignalled again (by its owner, between attempts, while no open uses it).
void TelStopClear(TelStop* s);
// Whether s has been signalled since it was created or last cleared.
bool TelStopSignalled(const TelStop* s);
// Frees s (null: nothing); no open may be using it.
void TelStopDestroy(TelStop* s);
// The descriptor that becomes readable (POLLIN) once s is signalled, for a wait
// of another transport's own beside its sockets; -1 for a null stop.
int TelStopFd(const TelStop* s);

// Opens host[:port] (see TelSplitAddress) on port, or when port is 0 on the
// port in the text, else 23; null on any failure. Waits for the name and the
// connect as long as the system does; TelOpenWithin is the same with a
// deadline, a stop and the reason.
TelConnection* TelOpen(const char* host, int port);
// Opens host[:port] like TelOpen (port 0: the port in the text, else 23), giving
// up after timeout_ms (connect and name resolution together; <= 0: no deadline)
// or when `stop` (may be null) is signalled. On failure returns null and sets
// *error (never null; TEL_OPEN_OK on success). Resolves AF_UNSPEC: IPv4, IPv6,
// bracketed IPv6 literals "[::1]:2323"; host names up to TEL_HOST_MAX
// characters; numeric addresses need no look-up; names are looked up in
// /etc/hosts and DNS (telnet/resolve.cpp), and a name in the "invalid" domain
// is not found without asking. Tries each address the name
// gives in turn, each given an equal share of the time left; when all fail the
// reason is the most telling one: refused, then timed out, then unreachable.
TelConnection* TelOpenWithin(const char* host, int port, int timeout_ms, TelStop* stop, TelOpenError* error);
// The one address splitter: "host", "host:port", "[v6]", "[v6]:port" (and a bare
// IPv6 literal such as "::1", which has no port) into host (NUL-terminated, at
// most host_size - 1 bytes, without brackets) and *port (default_port, 0..65535,
// when the text has none). False, with host and *port untouched, for an empty
// host, a host too long (over TEL_HOST_MAX or host_size - 1), a bad port (not
// decimal 1..65535), spaces or control characters anywhere, unbalanced
// brackets, brackets around anything but an IPv6 literal, a name with a
// character other than letters, digits, '-', '_' and '.', an empty label or one
// over 63 characters, and digits and dots that are not a dotted IPv4 address
// ("300.1.1.1").
bool TelSplitAddress(const char* text, char* host, size_t host_size, int default_port, int* port);

// A connection around `fd`, a connected stream socket of any family (one end of a
// socketpair that another transport relays, say): the same receive thread, line
// rules, queue and quiet time as an open. Owns fd from then on; null, with fd
// closed, when the record or its thread cannot be made. TelQueryPeer answers
// EAFNOSUPPORT for a socket that is not IPv4.
TelConnection* TelOpenStream(int fd);

int  TelClose(TelConnection* conn);
int  TelReadLine(TelConnection* conn, char* buf, int size);
int  TelReadString(TelConnection* conn, char* buf, int size);
int  TelWriteLine(TelConnection* conn, const char* text, int len);
int  TelSendRaw(TelConnection* conn, const void* data, int len);
// TelWriteLine that never waits: the line and CR LF go out in one non-blocking
// send, or not at all. len (1 to 90) when sent; 0 when it would have had to wait
// (another send under way, or no room in the socket's buffer) or len is 0; -1 when
// the send failed; 24 for len > 90. Any thread, as TelWriteLine.
int  TelTryWriteLine(TelConnection* conn, const char* text, int len);
int  TelSendCommand(TelConnection* conn, const char* name);
bool TelWaitInput(TelConnection* conn, int timeout_ms);
int  TelQueryPeer(TelConnection* conn, TelPeer* peer);
// Shuts the socket down both ways, from any thread: the receive thread ends
// at the end of the stream (a reader gets the lines already queued, then 0)
// and a send under way or later fails. TelClose is still needed. Returns 0,
// or the error of shutdown.
int  TelShutdown(TelConnection* conn);
// The quiet time of a connection: once the peer has sent nothing for this long,
// the receive thread hands over a pending partial line (a prompt) and the idle
// marker. 1000 ms from the open; ms is clamped to 1..60000. Any thread; the next
// wait of the receive thread uses it.
void TelSetQuiet(TelConnection* conn, int ms);
