// The status reader's states and everything the program says about each: its
// text, its machine name, whether a connection stands, whether it is a failure,
// and what it means to the outage rule. One table, indexed by the state; every
// consumer asks it, none classifies the states itself.
#pragma once

#include <cstdint>

// What the status reader is doing. Consumers decide on this, never on the texts.
enum class ReaderState : uint8_t {
  kIdle,            // not started yet
  kConnecting,      // a connection attempt is under way
  kLoggingIn,       // connected: answering the password prompt and the menus, the status screen not yet updating
  kLive,            // at the status screen, row 7 updates coming
  kStale,           // at the status screen, no row 7 update for ReaderConfig::stale_ms
  kNoRouter,        // the name did not resolve, or the router did not answer
  kRefused,         // the router refused the TCP connection
  kBadAddress,      // the address is not a host or host:port
  kClosed,          // the router ended the connection
  kSilent,          // the connection was given up: no update for ReaderConfig::give_up_ms
  kWrongPassword,   // the router refused the password; no new login until RestartStatusConnection
  kLoginTimeout,    // the status screen was not reached within ReaderConfig::login_ms
  kPasswordWait,    // the password is not known yet (the keyring has not given it): no attempt
  kHostKeyUnknown,  // SSH: the router's key is not known yet; no new login until RestartStatusConnection
  kHostKeyChanged,  // SSH: the router's key is not the one known; no new login until RestartStatusConnection
  kLast = kHostKeyChanged,   // the last state; a new state goes before this line and into kReaderStates
};

constexpr int kReaderStateCount = static_cast<int>(ReaderState::kLast) + 1;

// Every status text of the reader's own, at most 19 characters, all distinct. While
// live, the router's own status (row 7 field 2) stands in their place.
constexpr const char* kStatusConnecting    = "Connect Router...";  // kConnecting
constexpr const char* kStatusSendPass      = "Send Pass...";       // kLoggingIn
constexpr const char* kStatusNoRouter      = "No Router";          // kNoRouter
constexpr const char* kStatusRefused       = "Router Refused";     // kRefused
constexpr const char* kStatusBadAddress    = "Bad Address";        // kBadAddress
constexpr const char* kStatusClosed        = "Router Closed";      // kClosed
constexpr const char* kStatusSilent        = "Router Silent";      // kSilent
constexpr const char* kStatusWrongPassword = "Wrong Password";     // kWrongPassword
constexpr const char* kStatusLoginTimeout  = "Login Timed Out";    // kLoginTimeout
constexpr const char* kStatusStalePrefix   = "No Update ";         // kStale: "No Update 15s", counting up
constexpr const char* kStatusKeyring       = "Keyring...";         // kPasswordWait: the keyring is being asked
constexpr const char* kStatusKeyringLocked = "Keyring locked";     // kPasswordWait: it refused; enter it in Settings
constexpr const char* kStatusKeyringFailed = "Keyring failed";     // kPasswordWait: it failed; enter it in Settings
constexpr const char* kStatusHostKeyUnknown = "Host Key Unknown";  // kHostKeyUnknown
constexpr const char* kStatusHostKeyChanged = "Host Key Changed";  // kHostKeyChanged

// The reader's condition as the outage rule (status/outage.h) needs it.
enum class OutageReader : uint8_t {
  kNeutral,       // connecting or logging in: says nothing about the link
  kLive,          // at the status screen, updates coming
  kStale,         // the connection stands but the router has gone silent
  kUnreachable,   // the connection could not be opened (no router, refused)
  kEnded,         // the connection ended (closed, given up, login timed out)
  kWrongPassword, // the router refused the password
};

// What the program says about one reader state.
struct ReaderStateTraits {
  ReaderState  state;       // the state the entry is for (its index in kReaderStates)
  const char*  text;        // the reader's own text; "" where the router's status or the stale count stands
  const char*  name;        // the stable machine name in the monitor's metrics and JSON
  bool         reachable;   // a connection to the router stands
  bool         failed;      // a failed attempt or an ended connection
  OutageReader outage;      // the condition the outage rule sees
  bool         locks_out;   // no new attempt until RestartStatusConnection (the user must act)
};

// The table, one entry per state in enum order.
inline constexpr ReaderStateTraits kReaderStates[] = {
    {ReaderState::kIdle,          "",                   "idle",           false, false, OutageReader::kNeutral, false},
    {ReaderState::kConnecting,    kStatusConnecting,    "connecting",     false, false, OutageReader::kNeutral, false},
    {ReaderState::kLoggingIn,     kStatusSendPass,      "logging_in",     true,  false, OutageReader::kNeutral, false},
    {ReaderState::kLive,          "",                   "live",           true,  false, OutageReader::kLive, false},
    {ReaderState::kStale,         "",                   "stale",          true,  false, OutageReader::kStale, false},
    {ReaderState::kNoRouter,      kStatusNoRouter,      "no_router",      false, true,  OutageReader::kUnreachable, false},
    {ReaderState::kRefused,       kStatusRefused,       "refused",        false, true,  OutageReader::kUnreachable, false},
    {ReaderState::kBadAddress,    kStatusBadAddress,    "bad_address",    false, true,  OutageReader::kUnreachable, false},
    {ReaderState::kClosed,        kStatusClosed,        "closed",         false, true,  OutageReader::kEnded, false},
    {ReaderState::kSilent,        kStatusSilent,        "silent",         false, true,  OutageReader::kEnded, false},
    {ReaderState::kWrongPassword, kStatusWrongPassword, "wrong_password", false, true,  OutageReader::kWrongPassword, true},
    {ReaderState::kLoginTimeout,  kStatusLoginTimeout,  "login_timeout",  false, true,  OutageReader::kEnded, false},
    // No attempt is made until the password is known: neutral to the outage rule.
    {ReaderState::kPasswordWait,  kStatusKeyring,       "password_wait",  false, false, OutageReader::kNeutral, false},
    // The router cannot be trusted until the user accepts its key (or sets the file).
    {ReaderState::kHostKeyUnknown, kStatusHostKeyUnknown, "host_key_unknown", false, true, OutageReader::kUnreachable, true},
    {ReaderState::kHostKeyChanged, kStatusHostKeyChanged, "host_key_changed", false, true, OutageReader::kUnreachable, true},
};

// True when kReaderStates holds every state once, each at its own index.
constexpr bool ReaderStatesInOrder() {
  if (sizeof kReaderStates / sizeof kReaderStates[0] != kReaderStateCount) return false;
  for (int i = 0; i < kReaderStateCount; ++i) {
    if (static_cast<int>(kReaderStates[i].state) != i) return false;
  }
  return true;
}
static_assert(ReaderStatesInOrder(), "kReaderStates has one entry per ReaderState, in enum order");

// The entry of `state`; a value outside the enum (a corrupted record) reads as kIdle's.
const ReaderStateTraits& ReaderStateTraitsOf(ReaderState state);

// The reader's own text for `state`; "" for kIdle, and for kLive and kStale, whose
// texts are the router's own and the stale count.
const char* ReaderStateText(ReaderState state);
// The stable machine name of `state` for metrics and JSON ("live", "no_router", ...).
const char* ReaderStateName(ReaderState state);
// True for the states in which a connection to the router stands.
bool ReaderStateReachable(ReaderState state);
// True for the states after a failed attempt or an ended connection.
bool ReaderStateFailed(ReaderState state);
// The reader's state as the outage rule sees it.
OutageReader OutageReaderOf(ReaderState state);
// True for the states after which no new attempt is made until RestartStatusConnection.
bool ReaderStateLocksOut(ReaderState state);
