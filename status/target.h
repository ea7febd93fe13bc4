// The router a status reader watches: its address and its password, and
// nothing else of the settings. The owner (the window thread, the monitor's
// loop) sets them; the reader reads the address at each connection attempt and
// the password once a connection stands. It has a lock of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "settings/settings.h"   // kAddressMax, kPasswordSize
#include "settings/text.h"
#include "telnet/telnet.h"

// An address of the longest host name, in brackets for IPv6, with ":65535".
constexpr int kTargetAddressSize = 1 + TEL_HOST_MAX + 1 + 6 + 1;
// A password of the longest line a connection sends, and its NUL.
constexpr int kTargetPasswordSize = TEL_WRITE_MAX + 1;

static_assert(kTargetAddressSize == kAddressMax + 1, "the settings hold every address a target takes");
static_assert(kTargetPasswordSize >= kPasswordSize, "a target takes every password the settings hold");

using TargetAddress = FixedText<kTargetAddressSize>;
using TargetPassword = SecretText<kTargetPasswordSize>;

// A user name of the longest line a connection sends, and its NUL.
using TargetUser = FixedText<TEL_WRITE_MAX + 1>;

struct RouterDef;

struct RouterTarget {
  std::mutex lock;
  TargetAddress address;
  TargetPassword password;
  TargetUser user;            // for a router whose login asks for one
  std::shared_ptr<const RouterDef> def;   // how its console is read; null: the reader's own
  // The SSH key file chosen for it ("": password login); null: the reader's own
  // transport's. A pointer, so that a target without one costs a pointer.
  std::shared_ptr<const std::string> key_file;
};

// Sets both under the lock (null: empty). False, and nothing changed, when either
// is too long for its buffer.
bool RouterTargetSet(RouterTarget* t, const char* address, const char* password);
// The address, white space around it dropped.
TargetAddress RouterTargetAddress(RouterTarget* t);
// The password.
TargetPassword RouterTargetPassword(RouterTarget* t);
// Sets the user name under the lock (null: empty); false, and nothing changed, when too long.
bool RouterTargetSetUser(RouterTarget* t, const char* user);
// The user name.
TargetUser RouterTargetUser(RouterTarget* t);
// Sets the router definition the next connection attempt drives (null: the
// reader's configured one). The reader keeps its own reference while it uses it.
void RouterTargetSetDefinition(RouterTarget* t, std::shared_ptr<const RouterDef> def);
// The definition set, or null.
std::shared_ptr<const RouterDef> RouterTargetDefinition(RouterTarget* t);
// Sets the SSH key file the next connection attempt logs in with ("": the
// password), in place of the reader's configured one.
void RouterTargetSetKeyFile(RouterTarget* t, const std::string& path);
// The key file set, or null when none was.
std::shared_ptr<const std::string> RouterTargetKeyFile(RouterTarget* t);
