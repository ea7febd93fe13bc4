// The router password between the profile, the desktop keyring and the status
// reader. Window thread only; no Qt (the keyring client runs on its event loop).
//
// Start-up, after LoadSettings:
//   - PASS in the clear (every profile written before the keyring was used):
//     the password is ready at once, and the keyring is asked to store it once
//     it logged in (see below); the next save blanks PASS once the keyring has
//     confirmed (settings/password.h).
//   - PASS blank: the keyring is asked for the entry under the router address;
//     the password is pending until it answers. No entry, or no keyring at all,
//     leaves the profile's empty password, as before; a keyring that refuses
//     (locked, unlock declined) or fails leaves the password unknown until the
//     user enters one in the settings dialog.
// The keyring is given a password only once it has logged in (KeeperLinkSeen saw
// the link go live after a time it was not), and never the built-in default: a
// typo, or a password nobody chose, leaves no entry and asks no keyring to make
// a collection. A password read from the keyring is one it already holds.
// A change in the settings dialog (KeeperChanged) stores the password under the
// current address (once it logged in, for a new one) and deletes the entry under
// the old one. Writes to the
// keyring go one at a time, so an older write can never land after a newer one.
#pragma once

#include <cstdint>
#include <mutex>

#include "settings/password.h"
#include "settings/settings.h"
#include "ui/keyring/keyring.h"

enum PasswordState {
  kPasswordReady,        // settings->password is the one to log in with
  kPasswordPending,      // waiting for the keyring's answer
  kPasswordLocked,       // the keyring refused to give it: locked, unlock declined
  kPasswordUnavailable,  // the keyring failed, or its entry does not fit the field
};

// Told of every change of the state; runs on the window thread.
using PasswordStateHook = void (*)(void* ctx, PasswordState state);

struct PasswordKeeper {
  Keyring*      keyring;
  Settings*     settings;
  std::mutex*   lock;                // guards *settings; may be null
  PasswordHome  home;
  PasswordState state;
  bool     reading;                  // the start-up read is under way
  char     read_key[kAddressSize];   // the address it asked for
  uint32_t read_revision;            // the revision when it began
  bool     password_touched;         // the user entered a password since start-up
  bool     writing;                  // a keyring write is under way
  uint32_t write_revision;           // the revision it writes
  char     write_key[kAddressSize];  // the address it writes under
  bool     dirty;                    // a change came while a read or write was under way
  bool     proven;                   // the current password logged in, or came from the keyring
  bool     seen_not_live;            // KeeperLinkSeen saw the link not live since the last change
  PasswordStateHook hook;
  void*    hook_ctx;
};

// Starts keeping the password of `s` (already loaded from the profile) with
// keyring client `k`. Calls `hook` at once with the first state.
void KeeperStart(PasswordKeeper* kp, Keyring* k, Settings* s, std::mutex* lock,
                 PasswordStateHook hook, void* ctx);
// The settings dialog stored its fields: `old_address` is the router address
// before, `password_changed` whether the password field was changed. A changed
// password makes the state kPasswordReady.
void KeeperChanged(PasswordKeeper* kp, const char* old_address, bool password_changed);
// What the window's tick saw of the link: `live` when at the status screen. The
// link going live after the keeper saw it not live, with no password change in
// between, proves the current password, which the keyring is then given.
void KeeperLinkSeen(PasswordKeeper* kp, bool live);
// Gives a keyring write under way up to `wait_ms` to finish, then saves the
// profile to `path`, PASS blank when the keyring holds the current password.
// Returns 0 or an errno value.
int KeeperSave(PasswordKeeper* kp, const char* path, int wait_ms);
