// How the reader reaches the router: Telnet straight, or SSH (ssh/ssh.h), and the
// link it opens either way. The link's connection gives the router session the same
// lines whichever transport carries them.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "ssh/ssh.h"
#include "status/state.h"
#include "telnet/telnet.h"

enum class TransportKind : uint8_t { kTelnet, kSsh };

// Path texts: a file name as long as the system allows it in most places.
constexpr int kTransportPathSize = 1024;
// A user name: the longest login name of most systems (32) with room to spare.
constexpr int kTransportUserSize = 64;

// The transport of one router and what SSH needs beside the address and password.
struct RouterTransport {
  TransportKind kind = TransportKind::kTelnet;
  char user[kTransportUserSize] = {};              // SSH user; "": the process's login name
  char key_file[kTransportPathSize] = {};          // SSH private key; "": password only
  char known_hosts[kTransportPathSize] = {};       // the keys trusted, and where accepted ones are written
  char more_known_hosts[kTransportPathSize] = {};  // also trusted, read only; "": none
};

// The transport named by `text` ("telnet", "ssh"); false for any other text.
bool TransportKindFrom(const char* text, TransportKind* kind);

// The transport a profile asks for: its TRANSPORT, SSHUSER, SSHKEY and
// SSHKNOWNHOSTS keys (quoted texts in "SETTING"). Without TRANSPORT, or with a
// value that is not understood, Telnet (a router definition for SSH makes it SSH:
// the reader's ChooseTransport), with the SSH keys all the same. Without
// SSHKNOWNHOSTS keys are checked against `own_known_hosts` and `user_known_hosts`
// (either may be null).
RouterTransport TransportFromProfile(const char* profile_path, const char* own_known_hosts,
                                     const char* user_known_hosts);
