// The HTTP side's web config: a YAML file in the exporter-toolkit's format
// (`tls_server_config` with `cert_file` and `key_file`, `basic_auth_users` with
// bcrypt hashes), given with --web.config.file. Read once at start; a bad file
// is refused with "FILE:LINE: problem". Plain records and free functions; the
// only I/O is reading the named files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kWebConfigFileMax = 64 * 1024;   // a web config is a few lines; more is not one
constexpr size_t kPemFileMax = 1024 * 1024;       // a certificate chain or key; a long chain fits

// One user of basic_auth_users: a name and its bcrypt hash ($2a$, $2b$ or $2y$).
struct WebUser {
  std::string name;
  std::string hash;
};

// What a web config says. Without TLS the HTTP side speaks plain HTTP; without
// users it asks for no credentials.
struct WebConfig {
  bool tls = false;                // tls_server_config was given
  std::string cert_file, key_file; // paths, relative ones taken from the config's directory
  int cert_line = 0, key_line = 0; // their lines in the config, for messages about the files
  std::string cert_pem, key_pem;   // the files' contents, once LoadWebConfigFile read them
  std::vector<WebUser> users;      // in the file's order, names unique
};

// Maps a web config's text; `path` names it in errors and gives the directory
// relative files are taken from (nothing is read). On success fills `out` and
// returns true; otherwise `error` is "PATH:LINE: problem" (or "PATH: problem")
// with control characters written as "\xNN", and `out` is left alone.
bool ParseWebConfigText(const std::string& path, std::string_view text, WebConfig* out, std::string* error);

// Reads the web config at `path`, then its certificate and key, and checks
// that they make a usable pair. The contract of ParseWebConfigText otherwise.
bool LoadWebConfigFile(const std::string& path, WebConfig* out, std::string* error);

// Whether `hash` has the form of a bcrypt hash crypt(3) checks: "$2a$", "$2b$"
// or "$2y$", a cost of 04 to 31, and 53 characters of its base-64 alphabet.
bool IsBcryptHash(std::string_view hash);
