// Which store holds the router password, and the save that follows from it.
#include "settings/password.h"

#include <cstring>

namespace {

// Copies a NUL-terminated text of at most kAddressSize - 1 bytes into a key field.
void CopyKey(char* dst, const char* src) {
  size_t n = src ? strnlen(src, kAddressSize - 1) : 0;
  memset(dst, 0, kAddressSize);
  memcpy(dst, src, n);
}

}  // namespace

void PasswordHomeInit(PasswordHome* h) {
  h->revision = 1;
  h->confirmed = 0;
  memset(h->keyring_key, 0, sizeof h->keyring_key);
}

uint32_t PasswordChanged(PasswordHome* h) {
  // Wrapping past 0 would make "0: none confirmed" a live revision again.
  h->revision = h->revision == UINT32_MAX ? 1 : h->revision + 1;
  if (h->confirmed == h->revision) h->confirmed = 0;
  return h->revision;
}

void PasswordStored(PasswordHome* h, uint32_t revision, const char* address) {
  CopyKey(h->keyring_key, address);
  if (revision == h->revision) h->confirmed = revision;
}

void PasswordForgotten(PasswordHome* h, const char* address) {
  if (address && strncmp(h->keyring_key, address, kAddressSize) == 0) {
    memset(h->keyring_key, 0, sizeof h->keyring_key);
    h->confirmed = 0;
  }
}

bool PasswordInKeyring(const PasswordHome* h) {
  return h->confirmed != 0 && h->confirmed == h->revision;
}

bool PasswordIsBlank(const Settings* s) {
  for (char c : s->password)
    if (c != 0) return false;
  return true;
}

int SaveSettingsHome(const Settings* s, const PasswordHome* h, const char* path) {
  if (!s || !h) return SaveSettings(s, path);
  Settings copy;
  memcpy(&copy, s, sizeof copy);
  if (PasswordInKeyring(h)) explicit_bzero(copy.password, sizeof copy.password);
  int rc = SaveSettings(&copy, path);
  explicit_bzero(copy.password, sizeof copy.password);
  return rc;
}
