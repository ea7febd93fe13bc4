// Telnet client: one connection with its own receive thread, a bounded queue of
// received lines in a 4096-byte arena, and a serialised send path.
#pragma once

#include <cstdint>

// The longest line a reader can receive: up to 88 bytes of text (the receive
// thread ends a line there) and an echo mark in front.
constexpr int TEL_LINE_TEXT = 88;
constexpr int TEL_LINE_MAX = TEL_LINE_TEXT + 1;
// A buffer that takes every line whole with TelReadString: the longest line
// and its NUL. Smaller buffers get a negative length for a longer line.
constexpr int TEL_LINE_BUFFER = TEL_LINE_MAX + 1;

struct TelConnection;
struct TelPeer { uint32_t address; uint32_t port; int socket; };   // host byte order

TelConnection* TelOpen(const char* host, int port);
int  TelClose(TelConnection* conn);
int  TelReadLine(TelConnection* conn, char* buf, int size);
int  TelReadString(TelConnection* conn, char* buf, int size);
int  TelWriteLine(TelConnection* conn, const char* text, int len);
int  TelSendRaw(TelConnection* conn, const void* data, int len);
int  TelSendCommand(TelConnection* conn, const char* name);
bool TelWaitInput(TelConnection* conn, int timeout_ms);
int  TelQueryPeer(TelConnection* conn, TelPeer* peer);
// Shuts the socket down both ways, from any thread: the receive thread ends
// at the end of the stream (a reader gets the lines already queued, then 0)
// and a send under way or later fails. TelClose is still needed. Returns 0,
// or the error of shutdown.
int  TelShutdown(TelConnection* conn);
