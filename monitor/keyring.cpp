// The gadget's keyring entry through libsecret.
#include "monitor/keyring.h"

#include <libsecret/secret.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The schema QtKeychain stores its entries under; its name is kept in the
// item's xdg:schema attribute, so the lookup matches on it too.
const SecretSchema* KeychainSchema() {
  static const SecretSchema schema = {
      "org.qt.keychain",
      SECRET_SCHEMA_NONE,
      {
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// True when a session bus can be found without starting one.
bool HaveSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

bool ReadKeyringPassword(const char* address, Secret* out, std::string* problem) {
  if (!HaveSessionBus()) {
    *problem = "there is no desktop session bus here to reach the keyring through";
    return false;
  }
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(KeychainSchema(), nullptr, &error, "user", address, "server",
                                              "Kestrow", "type", "plaintext", nullptr);
  if (error) {
    *problem = std::string("the keyring cannot be read: ") + error->message;
    g_error_free(error);
    return false;
  }
  if (!secret) {
    *problem = std::string("the keyring has no unlocked Kestrow entry for ") + address;
    return false;
  }
  size_t n = std::strlen(secret);
  bool ok = n > 0 && n <= static_cast<size_t>(kPasswordMax);
  if (ok) {
    std::memset(out->text, 0, sizeof out->text);
    std::memcpy(out->text, secret, n);
  } else {
    *problem = n == 0 ? "the keyring's entry is empty" : "the keyring's password is longer than " + std::to_string(kPasswordMax) + " bytes";
  }
  secret_password_free(secret);   // wipes it
  return ok;
}
