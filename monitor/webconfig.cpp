// The web config over yaml-cpp: the YAML tree is walked once, each key checked
// against the format's names, each value against what it must be.
#include "monitor/webconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

namespace {

// `text` with each control character (below 0x20, and 0x7f) written as "\xNN".
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];   // "\xNN" and its NUL
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "PATH:LINE: problem" for a node at `mark` (line 0-based; none: "PATH: problem").
std::string At(const std::string& path, const YAML::Mark& mark, const std::string& problem) {
  std::string where = Printable(path);
  if (mark.line >= 0) where += ":" + std::to_string(mark.line + 1);
  return where + ": " + problem;
}

// The directory part of `path` with its slash ("" for a bare name).
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A string value: a scalar without NUL; false with `problem` set otherwise.
bool ScalarText(const YAML::Node& n, std::string* out, std::string* problem) {
  if (!n.IsScalar()) {
    *problem = "expected a text";
    return false;
  }
  *out = n.Scalar();
  if (out->find('\0') != std::string::npos) {
    *problem = "holds a NUL character";
    return false;
  }
  return true;
}

// Walks tls_server_config into `out`; "" or the error.
std::string ReadTls(const std::string& path, const YAML::Node& tls, WebConfig* out) {
  if (!tls.IsMap()) return At(path, tls.Mark(), "tls_server_config: expected cert_file and key_file under it");
  static const std::set<std::string> unsupported = {
      "cert", "key", "client_ca", "client_allowed_sans", "min_version", "max_version", "cipher_suites",
      "curve_preferences", "prefer_server_cipher_suites"};
  std::set<std::string> seen;
  std::string problem;
  for (auto it = tls.begin(); it != tls.end(); ++it) {
    std::string key;
    if (!ScalarText(it->first, &key, &problem)) return At(path, it->first.Mark(), "tls_server_config: a key " + problem);
    const std::string name = "tls_server_config: " + Printable(key);
    if (!seen.insert(key).second) return At(path, it->first.Mark(), name + " is given twice");
    const YAML::Node v = it->second;   // a copy: the iterator's pair is a temporary
    if (key == "cert_file" || key == "key_file") {
      std::string file;
      if (!ScalarText(v, &file, &problem)) return At(path, v.Mark(), name + ": " + problem);
      if (file.empty()) return At(path, v.Mark(), name + ": the path is empty");
      if (file[0] != '/') file = DirOf(path) + file;
      (key == "cert_file" ? out->cert_file : out->key_file) = file;
      (key == "cert_file" ? out->cert_line : out->key_line) = v.Mark().line + 1;
    } else if (key == "client_auth_type") {
      std::string type;
      if (!ScalarText(v, &type, &problem)) return At(path, v.Mark(), name + ": " + problem);
      if (type != "NoClientCert")
        return At(path, v.Mark(), name + ": \"" + Printable(type) +
                                      "\" is not supported; client certificates are not asked for (NoClientCert)");
    } else if (key == "client_ca_file") {
      return At(path, it->first.Mark(), name + " is not supported; client certificates are not asked for");
    } else if (unsupported.count(key)) {
      return At(path, it->first.Mark(), name + " is not supported; GnuTLS' default protocol versions and ciphers apply");
    } else {
      return At(path, it->first.Mark(), "unknown key " + name + " (known: cert_file, key_file, client_auth_type)");
    }
  }
  if (out->cert_file.empty() || out->key_file.empty())
    return At(path, tls.Mark(), "tls_server_config: both cert_file and key_file are needed");
  out->tls = true;
  return "";
}

// Walks basic_auth_users into `out`; "" or the error.
std::string ReadUsers(const std::string& path, const YAML::Node& users, WebConfig* out) {
  if (users.IsNull()) return "";
  if (!users.IsMap()) return At(path, users.Mark(), "basic_auth_users: expected USER: BCRYPT-HASH lines under it");
  std::set<std::string> seen;
  std::string problem;
  for (auto it = users.begin(); it != users.end(); ++it) {
    WebUser u;
    if (!ScalarText(it->first, &u.name, &problem)) return At(path, it->first.Mark(), "basic_auth_users: a user name " + problem);
    const std::string who = "basic_auth_users: user \"" + Printable(u.name) + "\"";
    if (u.name.empty()) return At(path, it->first.Mark(), "basic_auth_users: a user name is empty");
    if (u.name.find(':') != std::string::npos)
      return At(path, it->first.Mark(), who + ": a user name cannot hold ':' in basic auth");
    if (!seen.insert(u.name).second) return At(path, it->first.Mark(), who + " is given twice");
    if (!ScalarText(it->second, &u.hash, &problem)) return At(path, it->second.Mark(), who + ": " + problem);
    // The hash itself is not shown: it is as good as a password to an offline guesser.
    if (!IsBcryptHash(u.hash))
      return At(path, it->second.Mark(), who + ": not a bcrypt hash ($2y$, $2b$ or $2a$, a cost, 53 characters; "
                                               "e.g. from htpasswd -nBC 10 USER)");
    out->users.push_back(std::move(u));
  }
  return "";
}

// Reads at most `max` bytes of a regular file; false with `problem` set.
bool ReadSmallFile(const std::string& path, size_t max, std::string* out, std::string* problem) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return false;
  }
  out->clear();
  char buf[16384];   // a read's chunk; the file is capped by `max`
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > max) {
      close(fd);
      *problem = "longer than " + std::to_string(max) + " bytes";
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool IsBcryptHash(std::string_view h) {
  if (h.size() != 60 || h[0] != '$' || h[1] != '2' || (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') || h[3] != '$' ||
      h[6] != '$')
    return false;
  if (h[4] < '0' || h[4] > '3' || h[5] < '0' || h[5] > '9') return false;
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : h.substr(7)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool ParseWebConfigText(const std::string& path, std::string_view text, WebConfig* out, std::string* error) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    *error = At(path, e.mark, "not YAML: " + Printable(e.msg));
    return false;
  }
  WebConfig got;
  if (root.IsNull()) {   // an empty file: plain HTTP, no credentials
    *out = got;
    return true;
  }
  if (!root.IsMap()) {
    *error = At(path, root.Mark(), "expected tls_server_config and basic_auth_users at the top");
    return false;
  }
  std::set<std::string> seen;
  std::string problem;
  for (auto it = root.begin(); it != root.end(); ++it) {
    std::string key;
    if (!ScalarText(it->first, &key, &problem)) {
      *error = At(path, it->first.Mark(), "a key " + problem);
      return false;
    }
    if (!seen.insert(key).second) {
      *error = At(path, it->first.Mark(), Printable(key) + " is given twice");
      return false;
    }
    std::string bad;
    if (key == "tls_server_config") bad = ReadTls(path, it->second, &got);
    else if (key == "basic_auth_users") bad = ReadUsers(path, it->second, &got);
    else if (key == "http_server_config") bad = At(path, it->first.Mark(), "http_server_config is not supported");
    else bad = At(path, it->first.Mark(), "unknown key " + Printable(key) + " (known: tls_server_config, basic_auth_users)");
    if (!bad.empty()) {
      *error = bad;
      return false;
    }
  }
  *out = std::move(got);
  return true;
}

bool LoadWebConfigFile(const std::string& path, WebConfig* out, std::string* error) {
  std::string text, problem;
  if (!ReadSmallFile(path, kWebConfigFileMax, &text, &problem)) {
    *error = Printable(path) + ": cannot read the web config: " + problem;
    return false;
  }
  WebConfig got;
  if (!ParseWebConfigText(path, text, &got, error)) return false;
  if (got.tls) {
    auto where = [&](int line) { return Printable(path) + ":" + std::to_string(line) + ": "; };
    if (!ReadSmallFile(got.cert_file, kPemFileMax, &got.cert_pem, &problem)) {
      *error = where(got.cert_line) + "cert_file: cannot read " + Printable(got.cert_file) + ": " + problem;
      return false;
    }
    if (!ReadSmallFile(got.key_file, kPemFileMax, &got.key_pem, &problem)) {
      *error = where(got.key_line) + "key_file: cannot read " + Printable(got.key_file) + ": " + problem;
      return false;
    }
    // The pair as the TLS library will take it, so a bad one is refused here.
    gnutls_certificate_credentials_t cred = nullptr;
    int rc = gnutls_certificate_allocate_credentials(&cred);
    if (rc >= 0) {
      gnutls_datum_t cert{reinterpret_cast<unsigned char*>(got.cert_pem.data()),
                          static_cast<unsigned>(got.cert_pem.size())};
      gnutls_datum_t key{reinterpret_cast<unsigned char*>(got.key_pem.data()),
                         static_cast<unsigned>(got.key_pem.size())};
      rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
      gnutls_certificate_free_credentials(cred);
    }
    if (rc < 0) {
      *error = where(got.cert_line) + "cert_file " + Printable(got.cert_file) + " and key_file " +
               Printable(got.key_file) + " are not a PEM certificate and its key: " + gnutls_strerror(rc);
      return false;
    }
  }
  *out = std::move(got);
  return true;
}
