// What the keyring suites look at afterwards: the keyring's entry as a reader
// through libsecret finds it (secret-tool), and the profile's PASS line.
#pragma once

#include <cstring>
#include <string>

#include "secret_session.h"
#include "test_support.h"
#include "settings/profile.h"
#include "settings/settings.h"

// The password `secret-tool` looks up under `address` by the entry's attributes,
// as a reader without Qt would; "<none>" when there is no entry.
inline std::string Lookup(const std::string& address) {
  std::string out;
  int rc = SecretSession::Run(
      {"secret-tool", "lookup", "user", address, "server", "Kestrow", "type", "plaintext"}, "", &out);
  return rc == 0 && !out.empty() ? out : "<none>";
}

// The PASS line of a profile's text, without its LF; "" when there is none.
inline std::string PassLine(const std::string& text) {
  size_t at = text.find("\nPASS=");
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// "PASS=" and the 20-byte field holding `pass` in hex, as a save writes it.
inline std::string PassOf(const char* pass) {
  Settings s;
  SetDefaultSettings(&s, 1920);
  memset(s.password, 0, kTextSize);
  memcpy(s.password, pass, strnlen(pass, kTextSize - 1));
  char line[128];
  int n = FormatFieldLine(&s, 3, line, sizeof line);   // 3: PASS
  return std::string(line, static_cast<size_t>(n > 0 ? n - 1 : 0));
}

// What kestrow-routersim recorded in `path`, without the client's one option
// answer (IAC WONT TERMINAL-TYPE), which its receive thread sends whenever the
// option request comes, so it may fall between the login lines.
inline std::string RecordedLogin(const std::string& path) {
  std::string s = ReadFileText(path);
  for (size_t at; (at = s.find("\xff\xfc\x18")) != std::string::npos;) s.erase(at, 3);
  return s;
}
