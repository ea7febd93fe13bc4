// The link the reader opens for one attempt: a Telnet connection, or an SSH
// session relayed to one, optionally through a capture. Either way the reader
// reads and writes its `conn`.
#pragma once

#include "relay/relay.h"
#include "ssh/ssh.h"
#include "status/state.h"
#include "status/transport.h"
#include "telnet/telnet.h"

struct RouterLink {
  TelConnection* conn = nullptr;   // the lines; null while none is open
  SshLink* ssh = nullptr;          // kSsh: owns conn
  Relay* relay = nullptr;          // Telnet relayed (for a tap): the relay of conn
  int socket = -1;                 // Telnet relayed: the router's TCP socket
};

// Opens `address` with the transport `t` (password for SSH logins) within
// timeout_ms or until `stop`. `tap` (may be null) sees the router's bytes both
// ways; then Telnet too runs through a relay. True with link->conn set; else false
// with *why the state to show (kNoRouter, kRefused, kBadAddress, kClosed,
// kWrongPassword, kHostKeyUnknown, kHostKeyChanged) and, for SSH, *ssh what was
// seen of the host key. *stopped is set when the stop ended it.
bool RouterLinkOpen(RouterLink* link, const RouterTransport& t, const char* address, const char* password,
                    int timeout_ms, TelStop* stop, RelayTap tap, void* tap_ctx, ReaderState* why,
                    SshOpenResult* ssh, bool* stopped);
// Closes the link (after TelShutdown of conn by anyone, or none); no thread may use conn.
void RouterLinkClose(RouterLink* link);
// The state to show for an SSH open that failed with `r`.
ReaderState ReaderStateOfSshOpen(const SshOpenResult& r);
