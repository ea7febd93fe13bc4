// The monitor's routers: where they come from (a TOML config or the gadget's
// profile), how their passwords are read, and the checks that make a bad input
// a clear message instead of a silent failure. No I/O beyond reading the named
// files; no global state.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"   // kPasswordSize
#include "settings/text.h"
#include "status/transport.h"

constexpr int kRouterNameMax = 63;    // label values stay short and printable
constexpr int kPasswordFileMax = 128;  // bytes read from a password file: 63 and a line end fit easily

// A password in a fixed buffer that wipes itself: every copy is cleared when it
// dies. NUL-terminated, at most kPasswordMax (63) bytes in `text`.
using Secret = SecretText<kPasswordSize>;

struct RouterDef;

// One router to watch.
struct RouterConfig {
  std::string name;            // the metrics label and the JSON "router"; unique in a config
  std::string address;         // host, host:port or [IPv6]:port, as TelSplitAddress reads it
  Secret      password;
  std::string router_type;     // the definition's name; "" for the built-in console
  std::string user;            // the user name, for a router type whose login asks for one
  std::shared_ptr<const RouterDef> def;   // router_type's definition; null: the built-in one
  bool        log = false;     // write the disconnect log
  std::string log_path;        // where, when `log`
  // SSH: the user, key and known-hosts file; null for Telnet (most fleets), so
  // that a Telnet router carries no SSH record.
  std::shared_ptr<const RouterTransport> ssh;
  std::string capture;         // every session is written to this capture ("" none)
};

// Where a config's inputs are read from besides the file itself.
struct ConfigEnv {
  const char* credentials_dir = nullptr;   // $CREDENTIALS_DIRECTORY, null when unset
  // Where router definitions are looked for (status/definition.h); null: the
  // user's folder and the installed one.
  const std::vector<std::string>* definition_folders = nullptr;
};

// Reads a TOML config: one [[router]] table per router (see README). On success
// fills `out` and returns true; otherwise `error` is "FILE:LINE: problem" (or
// "FILE: problem" when no line applies) and `out` is left alone.
bool LoadConfigFile(const std::string& path, const ConfigEnv& env, std::vector<RouterConfig>* out,
                    std::string* error);
// The same for a config's text already read: `path` names it in the error and
// is the directory relative password files are taken from; it is not read.
bool ParseConfigText(const std::string& path, std::string_view text, const ConfigEnv& env,
                     std::vector<RouterConfig>* out, std::string* error);

// Finds the password the desktop keyring holds for a router address; the
// contract of ReadKeyringPassword (monitor/keyring.h).
using KeyringLookup = bool (*)(const char* address, Secret* out, std::string* problem);

// Reads the gadget's profile (Kestrow.INI) as one router named by its address,
// logging to Router.Log beside the profile when its LOG switch is on. A blank
// PASS means the desktop keyring holds the password: it is taken from `keyring`
// (null: no keyring to ask). Returns false with `error` set when the file cannot
// be read, lacks ROUTERIP or PASS, or the keyring's password cannot be had.
bool LoadProfileRouter(const std::string& path, KeyringLookup keyring, std::vector<RouterConfig>* out,
                       std::string* error);

// Reads a password file: a regular file, not accessible by group or others,
// holding the password and at most one line end. On failure returns false and
// `problem` says why (without the file's content).
bool ReadPasswordFile(const std::string& path, Secret* out, std::string* problem);

// Checks a router address the way TelOpen takes it (TelSplitAddress): a host
// name as long as DNS allows, a dotted address or a bracketed IPv6 literal,
// optionally ":PORT" with PORT 1..65535. Returns "" when good, else the problem.
std::string CheckRouterAddress(const std::string& address);
