// Which store holds the router password: the desktop keyring or the profile.
//
// The profile keeps its PASS key at its full 20 bytes whichever store holds the
// password, so every reader of Kestrow.INI still finds it. A save writes PASS as
// 20 zero bytes only when the keyring has confirmed that it stores the current
// password under the current router address; until then (no keyring, a keyring
// that refused, or one that has not answered yet) PASS holds the password as it
// always has (or, longer than 19 bytes, PASSLONG does: settings/profile.h),
// and nothing is lost.
//
// Reading a profile back: a PASS of all zero bytes means "ask the keyring". It
// is also how a profile written without a keyring stores an empty password;
// the keyring then has no entry for the address, and the empty password stands.
// A PASS in the clear is taken as it is, and moves to the keyring at the next
// save once the keyring has taken it.
//
// No Qt, no I/O apart from the save itself; the window thread owns the record.
#pragma once

#include <cstdint>

#include "settings/settings.h"

struct PasswordHome {
  uint32_t revision;               // bumped by every change of the password or the address
  uint32_t confirmed;              // the revision the keyring confirmed storing; 0 none
  char     keyring_key[kAddressSize]; // the address the keyring holds an entry under; "" none known
};

// Puts `h` at "the profile holds the password, the keyring holds nothing known".
void PasswordHomeInit(PasswordHome* h);
// Records a change of the password or the address; returns the new revision,
// which the keyring no longer holds until PasswordStored confirms it.
uint32_t PasswordChanged(PasswordHome* h);
// The keyring confirmed that it stores the password of `revision` under `address`
// (also used when it gave the password back at start-up). A revision that is no
// longer current only updates the key the keyring's entry lives under.
void PasswordStored(PasswordHome* h, uint32_t revision, const char* address);
// The keyring no longer holds an entry under `address` (it was moved or deleted).
void PasswordForgotten(PasswordHome* h, const char* address);
// True when the keyring holds the current password, so a save blanks PASS.
bool PasswordInKeyring(const PasswordHome* h);
// True when every byte of the stored PASS field is zero.
bool PasswordIsBlank(const Settings* s);

// SaveSettings, with PASS written as zero bytes at its full width when the
// keyring holds the current password (PasswordInKeyring), else as it stands.
// `s` itself is not changed; the copy made for the save is wiped. Returns 0 or
// an errno value, as SaveSettings does.
int SaveSettingsHome(const Settings* s, const PasswordHome* h, const char* path = kProfileName);
