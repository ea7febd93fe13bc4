// The pipeline of the benchmarks built on libtelnet instead of our decoder,
// as a libtelnet client would build it: a receive thread that polls the
// socket and reads up to 4096 bytes at a time, hands them to telnet_recv,
// and queues each line its event handler makes (LibtelnetSplitter) in a
// bounded queue equivalent to the connection's: a 4096-byte TelArena holding
// a record-sized block and every queued line, a linked list with a tail
// under a mutex, one post of the data event per line, and a wait on the
// space event while the arena is full. Refusals are sent from the receive
// thread. Loopback benchmarks only.
#pragma once

#include <cstddef>

struct LibtelnetClient;

// Connects to 127.0.0.1:port and starts the receive thread; null on failure.
LibtelnetClient* LibtelnetOpen(int port);

// As TelReadString: the next line and a NUL, its length; 0 once the stream
// has ended and every line was taken; -length (line kept) when it does not fit.
int LibtelnetReadString(LibtelnetClient* c, char* buf, int size);

// Free bytes of the client's arena.
size_t LibtelnetFreeBytes(LibtelnetClient* c);

// Stops the receive thread (the peer must have ended the stream, or ends
// it) and frees everything.
void LibtelnetClose(LibtelnetClient* c);
