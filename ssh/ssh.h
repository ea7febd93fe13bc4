// SSH as a router transport: a TCP connect with a deadline and a stop, the SSH
// handshake, the host key checked against known-hosts files, password or key
// authentication, and a shell channel whose bytes a relay (relay/relay.h) hands to
// a Telnet connection, so the router session reads SSH lines exactly as Telnet
// lines. libssh does the protocol.
#pragma once

#include <cstddef>

#include "relay/relay.h"
#include "telnet/telnet.h"

// Why an SSH open failed.
enum class SshOpenError : unsigned char {
  kOk,
  kConnect,          // the TCP connect failed: SshOpenResult::connect says why
  kHostKeyUnknown,   // the router's key is in no known-hosts file (fingerprint and entry given)
  kHostKeyChanged,   // a known-hosts file holds another key for the router: refused
  kAuthRefused,      // the router refused the user's password or key (or the key file cannot be read)
  kProtocol,         // the peer does not speak SSH, or the session or its channel failed
  kStopped,          // the stop was signalled
  kTimedOut,         // the handshake did not end within the deadline
};
// Short English text of e ("host key unknown", ...).
const char* SshOpenErrorName(SshOpenError e);

// A SHA-256 fingerprint as "SHA256:" and 43 base64 characters, with room to spare.
constexpr int kSshFingerprintSize = 64;
// A known-hosts line for one key: the host (up to 253 characters, in brackets with
// a port) and the key in base64 (an RSA key of 8192 bits is about 1400 characters).
constexpr int kSshEntrySize = 2048;

struct SshOpenResult {
  SshOpenError error;
  TelOpenError connect;                   // kConnect: the reason; else TEL_OPEN_OK
  char fingerprint[kSshFingerprintSize];  // the router's key, once seen ("" before)
  char entry[kSshEntrySize];              // kHostKeyUnknown: the line that trusts the key ("" else)
};

// Who logs in, and what the router's key is checked against. Texts may be null.
struct SshLogin {
  const char* user;          // the user name; null or "": the login name of the process
  const char* password;      // tried when no key is given, or the key is refused
  const char* key_file;      // a private key file; null or "": password only
  const char* passphrase;    // the key file's passphrase, if it has one
  const char* known_hosts;   // the file of keys trusted (and written by SshTrustHostKey)
  const char* more_known_hosts;   // another file also trusted, read only (~/.ssh/known_hosts); may be null
};

// The default SSH port.
constexpr int kSshPort = 22;

struct SshLink;

// Opens host[:port] (TelSplitAddress; port 22 when the text has none) within
// timeout_ms (<= 0: no deadline) or until `stop` is signalled, checks the host
// key, logs in and opens a shell. The link, with its connection (SshConnection),
// or null with *result saying why. The passphrase and password are not kept.
// `tap` (may be null) sees the channel's bytes both ways (relay/relay.h).
SshLink* SshOpen(const char* address, const SshLogin& login, int timeout_ms, TelStop* stop, RelayTap tap,
                 void* tap_ctx, SshOpenResult* result);
// SshOpen for a driver that runs its sockets itself (one event loop for many
// routers): the router's bytes, Telnet-coded as a connection reads them, come
// and go on SshStreamFd instead of a connection.
SshLink* SshOpenStream(const char* address, const SshLogin& login, int timeout_ms, TelStop* stop, RelayTap tap,
                       void* tap_ctx, SshOpenResult* result);
// The stream's socket (SshOpenStream): non-blocking reads and writes are the
// caller's; the link closes it.
int SshStreamFd(SshLink* link);
// The link's Telnet connection (SshOpen): its lines are the router's (TelReadString,
// TelWriteLine, TelShutdown, ...). The link owns it: do not TelClose it.
TelConnection* SshConnection(SshLink* link);
// Shuts the connection (or stream) down, waits for the relay, ends the SSH
// session and frees everything (null: nothing). No thread may be using them.
void SshClose(SshLink* link);

// Appends `entry` (an SshOpenResult::entry) to the known-hosts file `path`,
// creating it (mode 0600) and its directory (0700) as needed. 0, or an errno value.
int SshTrustHostKey(const char* path, const char* entry);

// What a private key file chosen for a login is, as far as can be told without
// its passphrase.
enum class SshKeyFileCheck : unsigned char {
  kOk,            // a readable file whose first line opens a private key
  kUnreadable,    // it cannot be opened or read: *error says why
  kNotAFile,      // a directory, a device, ...: *error is EISDIR or EINVAL
  kPublicKey,     // a public key (an "ssh-..." line, as in a .pub file)
  kNotAKey,       // something else: no "-----BEGIN ... PRIVATE KEY-----" first line
};
// Looks at the start of the key file `path` (up to its first line, at most 100
// bytes; nothing of it is kept or shown). *error is an errno value for
// kUnreadable and kNotAFile, else 0.
SshKeyFileCheck SshCheckKeyFile(const char* path, int* error);
