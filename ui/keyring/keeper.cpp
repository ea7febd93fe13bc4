// The router password's keeper: the start-up read, the migration of a clear
// PASS, and the writes that follow the settings dialog, one at a time.
#include "ui/keyring/keeper.h"

#include <cstring>

#include "settings/text.h"

namespace {

// Holds the settings lock, when there is one, for one scope.
class SettingsGuard {
 public:
  explicit SettingsGuard(std::mutex* m) : m_(m) { if (m_) m_->lock(); }
  ~SettingsGuard() { if (m_) m_->unlock(); }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  std::mutex* m_;
};

// Sets the state and tells the hook.
void SetState(PasswordKeeper* kp, PasswordState state) {
  kp->state = state;
  if (kp->hook) kp->hook(kp->hook_ctx, state);
}

void Sync(PasswordKeeper* kp);

// Whether `password` is the one the settings hold before anybody chose one.
bool IsDefaultPassword(const char* password) {
  Settings d;
  SetDefaultSettings(&d, 0);
  const bool same = std::strncmp(password, d.password, kPasswordSize) == 0;
  explicit_bzero(d.password, sizeof d.password);
  return same;
}

// A keyring write ended: confirm it, then write again if a change came meanwhile.
void WriteDone(void* ctx, KeyringResult r, const char*, size_t) {
  auto* kp = static_cast<PasswordKeeper*>(ctx);
  kp->writing = false;
  if (r == kKeyringDone) PasswordStored(&kp->home, kp->write_revision, kp->write_key);
  if (kp->dirty) {
    kp->dirty = false;
    Sync(kp);
  }
}

// Writes the current password under the current address, moving the entry
// the keyring holds under another address; nothing when the keyring already
// holds it, when the password is not known, or while another write is under way.
void Sync(PasswordKeeper* kp) {
  if (kp->reading || kp->writing) {
    kp->dirty = true;
    return;
  }
  if (kp->state != kPasswordReady || !kp->proven || PasswordInKeyring(&kp->home)) return;
  FixedText<kAddressSize> address;
  SecretText<kPasswordSize> password;   // wiped when it goes
  {
    SettingsGuard g(kp->lock);
    address.Set(kp->settings->router_address);
    password.Set(kp->settings->password);
  }
  // The built-in default is nobody's secret: it is not worth a keyring entry.
  if (IsDefaultPassword(password.c_str())) return;
  FixedText<kAddressSize> from;
  from.Set(kp->home.keyring_key);
  kp->writing = true;
  kp->write_revision = kp->home.revision;
  SetText(kp->write_key, address.c_str());
  KeyringMove(kp->keyring, from.c_str(), address.c_str(), password.c_str(), strnlen(password.c_str(), kPasswordSize),
              WriteDone, kp);
}

// The start-up read answered.
void ReadDone(void* ctx, KeyringResult r, const char* secret, size_t len) {
  auto* kp = static_cast<PasswordKeeper*>(ctx);
  kp->reading = false;
  if (kp->password_touched) {
    // The user entered a password meanwhile: it rules. An entry that was
    // there is moved or replaced by the next write.
    if (r == kKeyringDone) PasswordStored(&kp->home, 0, kp->read_key);
    kp->dirty = false;
    Sync(kp);
    return;
  }
  switch (r) {
    case kKeyringDone:
      if (len >= static_cast<size_t>(kPasswordSize)) {
        SetState(kp, kPasswordUnavailable);
        return;
      }
      {
        SettingsGuard g(kp->lock);
        memset(kp->settings->password, 0, kPasswordSize);
        memcpy(kp->settings->password, secret, len);
      }
      // Confirmed when nothing changed since the read began; after a change of
      // the address it only says where the entry is, and Sync moves it.
      PasswordStored(&kp->home, kp->read_revision, kp->read_key);
      kp->dirty = false;
      kp->proven = true;   // the keyring holds it already; an address change moves it
      SetState(kp, kPasswordReady);
      Sync(kp);
      return;
    case kKeyringNotFound:
    case kKeyringNoService:
      kp->dirty = false;
      SetState(kp, kPasswordReady);   // the profile's empty password, as before
      return;
    case kKeyringDenied:
      SetState(kp, kPasswordLocked);
      return;
    case kKeyringFailed:
      SetState(kp, kPasswordUnavailable);
      return;
  }
}

}  // namespace

void KeeperStart(PasswordKeeper* kp, Keyring* k, Settings* s, std::mutex* lock,
                 PasswordStateHook hook, void* ctx) {
  kp->keyring = k;
  kp->settings = s;
  kp->lock = lock;
  PasswordHomeInit(&kp->home);
  kp->reading = false;
  memset(kp->read_key, 0, sizeof kp->read_key);
  kp->read_revision = 0;
  kp->password_touched = false;
  kp->writing = false;
  kp->write_revision = 0;
  memset(kp->write_key, 0, sizeof kp->write_key);
  kp->dirty = false;
  kp->proven = false;
  kp->seen_not_live = false;
  kp->hook = hook;
  kp->hook_ctx = ctx;

  bool blank;
  {
    SettingsGuard g(lock);
    blank = PasswordIsBlank(s);
    SetText(kp->read_key, s->router_address);
  }
  if (!blank) {
    SetState(kp, kPasswordReady);
    Sync(kp);
    return;
  }
  kp->reading = true;
  kp->read_revision = kp->home.revision;
  SetState(kp, kPasswordPending);
  KeyringRead(k, kp->read_key, ReadDone, kp);
}

void KeeperChanged(PasswordKeeper* kp, const char* old_address, bool password_changed) {
  bool address_changed;
  {
    SettingsGuard g(kp->lock);
    address_changed = strncmp(old_address, kp->settings->router_address, kAddressSize) != 0;
  }
  if (!address_changed && !password_changed) return;
  PasswordChanged(&kp->home);
  if (password_changed) {
    kp->password_touched = true;
    kp->proven = false;          // a new password goes to the keyring once it logged in
    kp->seen_not_live = false;   // a live link seen before the restart proves nothing
    if (kp->state != kPasswordReady) SetState(kp, kPasswordReady);
  }
  Sync(kp);
}

void KeeperLinkSeen(PasswordKeeper* kp, bool live) {
  if (!live) {
    kp->seen_not_live = true;
    return;
  }
  if (kp->proven || !kp->seen_not_live || kp->state != kPasswordReady) return;
  kp->proven = true;
  Sync(kp);
}

int KeeperSave(PasswordKeeper* kp, const char* path, int wait_ms) {
  // Only a write is worth waiting for; a read still under way changes nothing
  // that the save writes. Writes wait while a read is under way, so when one is
  // under way the keeper has nothing else pending.
  if (kp->writing) KeyringWaitIdle(kp->keyring, wait_ms);
  SettingsGuard g(kp->lock);
  return SaveSettingsHome(kp->settings, &kp->home, path);
}
