// Reading the router password the gadget keeps in the desktop's Secret Service
// keyring, through libsecret (the monitor has no Qt). The entry is the one the
// gadget stores: schema "org.qt.keychain", attributes user = the router address
// as entered, server = "Kestrow", type = "plaintext".
#pragma once

#include <string>

#include "monitor/config.h"

// Looks up the password stored under `address` on the session bus's Secret
// Service. Returns true with `out` set; false with `problem` saying why (no
// session bus, no Secret Service, no entry, empty, too long), without any secret
// in it. Without a session bus address nothing is started or asked. A locked
// keyring is the Secret Service's to unlock; where it cannot ask, the lookup
// fails. Blocks for as long as the bus call takes (D-Bus gives up after 25 s).
bool ReadKeyringPassword(const char* address, Secret* out, std::string* problem);
