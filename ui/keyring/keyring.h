// The router password in the desktop's Secret Service keyring, through QtKeychain.
// This header has no Qt; the implementation runs QtKeychain's jobs on the Qt
// event loop of the thread that calls it (the window thread).
//
// What is stored, so that a program without Qt finds the same entry through
// libsecret (QtKeychain 0.13's libsecret backend, checked against gnome-keyring
// with `secret-tool search --all server Kestrow`):
//
//   schema      "org.qt.keychain", stored as the item attribute xdg:schema;
//               three string attributes:
//   user        the router address exactly as the user entered it, the key
//               ("192.168.1.1", "router.lan", "203.0.113.5:2323")
//   server      "Kestrow", the service
//   type        "plaintext"
//   label       "Kestrow", the service
//   secret      the password's bytes, UTF-8 without a NUL, content type
//               "text/plain"
//   collection  the default one (the alias "default", normally "login")
//
// Reading it through libsecret: secret_password_lookup_sync() with a schema
// { "org.qt.keychain", SECRET_SCHEMA_NONE, { {"user", STRING}, {"server",
// STRING}, {"type", STRING} } } and user = address, server = "Kestrow",
// type = "plaintext". From a shell: secret-tool lookup user ADDRESS server Kestrow.
//
// Which keyring: QtKeychain picks its backend from the desktop session. On a
// KDE session (XDG_CURRENT_DESKTOP=KDE, DESKTOP_SESSION=kde, KDE_FULL_SESSION)
// it may write through KWallet's own API instead (folder "Kestrow", entry
// ADDRESS), which libsecret does not see; everywhere else it is the Secret
// Service above.
//
// Every operation first asks the session bus whether a Secret Service
// (org.freedesktop.secrets) is there or can be started; without one it reports
// kKeyringNoService and touches nothing. Completion callbacks always run later,
// from the event loop of the thread that started the operation, never inside
// the call; a keyring that is slow or shows an unlock prompt keeps that loop
// running. A keyring that never answers leaves its operation pending for as
// long as the process lives.
#pragma once

#include <cstddef>

enum KeyringResult {
  kKeyringDone,       // stored, read, moved or deleted
  kKeyringNotFound,   // a read: no entry under that address
  kKeyringNoService,  // no session bus, or no Secret Service on it
  kKeyringDenied,     // the keyring is locked and unlocking was refused or declined
                      // (a read: the entry is there, in a locked collection)
  kKeyringFailed,     // anything else: an error of the keyring, or a text it cannot hold
};

// A short English word for a result, for tests and messages ("done", "not found", ...).
const char* KeyringResultName(KeyringResult r);

// One client of the keyring. Closing it drops the callbacks of operations
// still under way: they are never run.
struct Keyring;

// The completion of an operation: `secret` and `len` hold the password for a
// read that is kKeyringDone (not NUL-terminated; wiped once the callback
// returns, so copy what you keep), else null and 0.
using KeyringCallback = void (*)(void* ctx, KeyringResult result, const char* secret, size_t len);

// A client for the service name `service` (the attribute "server"). Needs a Qt
// application object on the calling thread. Never null.
Keyring* KeyringOpen(const char* service = "Kestrow");
// Drops the client; pending callbacks are never run. Null does nothing. Not from
// inside one of its own callbacks.
void KeyringClose(Keyring* k);
// How many operations are under way (started and their callback not yet run).
int KeyringPending(const Keyring* k);
// Runs the calling thread's event loop until no operation is under way or
// `timeout_ms` has passed. True when none is under way any more.
bool KeyringWaitIdle(Keyring* k, int timeout_ms);

// Stores `password` (`len` bytes, valid UTF-8) under `address` (NUL-terminated,
// valid UTF-8), replacing an entry that is there. Anything not valid UTF-8 is
// kKeyringFailed at once (the keyring holds text). Our copies of the password
// are wiped once handed to QtKeychain.
void KeyringStore(Keyring* k, const char* address, const char* password, size_t len,
                  KeyringCallback done, void* ctx);
// Reads the password stored under `address`. An address that is not valid
// UTF-8 cannot have an entry: kKeyringNotFound.
void KeyringRead(Keyring* k, const char* address, KeyringCallback done, void* ctx);
// Deletes the entry under `address`; an address without an entry is kKeyringDone
// too (the Secret Service does not tell the two apart).
void KeyringDelete(Keyring* k, const char* address, KeyringCallback done, void* ctx);
// The router address changed from `from` to `to`: stores `password` under `to`
// and, once that is done, deletes the entry under `from` (when the two differ
// and `from` is not empty). The result is the store's; a failed delete leaves
// the old entry behind and is still kKeyringDone, since the password is where
// it must be.
void KeyringMove(Keyring* k, const char* from, const char* to, const char* password, size_t len,
                 KeyringCallback done, void* ctx);
