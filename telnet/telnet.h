// Telnet client: one connection with its own receive thread, a bounded queue of
// received lines in a 4096-byte arena, and a serialised send path.
#pragma once

#include <cstdint>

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
