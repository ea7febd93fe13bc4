// Reading the monitor's routers from a TOML config or from the gadget's profile.
#include "monitor/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "status/definition.h"
#include "status/linkwatch.h"   // kLogPathSize
#include "status/target.h"   // kTargetAddressSize, TargetUser
#include "telnet/telnet.h"   // TelSplitAddress

namespace {

constexpr size_t kUserMax = sizeof(TargetUser::text) - 1;   // the longest user name a target holds
constexpr size_t kConfigMax = 1024 * 1024;   // a config of hundreds of routers is a few tens of KiB
constexpr char kKeyringHint[] =
    "give the password instead in a --config file, with a password_file (mode 0600) or a "
    "systemd credential (password_credential)";

// `text` with each control character (below 0x20, and 0x7f) written as "\xNN",
// so that a value quoted from a config cannot break a log line or drive a terminal.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// "FILE:LINE: problem", or "FILE: problem" for line 0, control characters escaped.
std::string At(const std::string& file, unsigned line, const std::string& problem) {
  if (line == 0) return Printable(file + ": " + problem);
  return Printable(file + ":" + std::to_string(line) + ": " + problem);
}

// Opens `path` for reading when it is a regular file, filling `st`; -1 with
// `problem` set ("REASON" or "not a regular file") otherwise.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* problem) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return -1;
  }
  return fd;
}

// Reads from `fd` until end of file or `cap` bytes; the count, or -1 (errno set).
ssize_t ReadUpTo(int fd, char* buf, size_t cap) {
  size_t len = 0;
  while (len < cap) {
    ssize_t n = read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(len);
}

// The whole of a regular file of at most kConfigMax bytes; false with `problem` set otherwise.
bool ReadSmallFile(const std::string& path, std::string* text, std::string* problem) {
  struct stat st {};
  int fd = OpenRegularFile(path, &st, problem);
  if (fd < 0) return false;
  text->assign(kConfigMax + 1, '\0');
  ssize_t n = ReadUpTo(fd, text->data(), text->size());
  if (n < 0) *problem = std::strerror(errno);
  close(fd);
  if (n < 0) return false;
  if (static_cast<size_t>(n) > kConfigMax) {
    *problem = "larger than 1 MiB";
    return false;
  }
  text->resize(static_cast<size_t>(n));
  return true;
}

// True for a name fit for a label and a file name: letters, digits, "_", "-", ".", ":".
bool GoodRouterName(const std::string& name) {
  if (name.empty() || name.size() > kRouterNameMax || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':')) return false;
  }
  return true;
}

// A credential name: one file name inside $CREDENTIALS_DIRECTORY.
bool GoodCredentialName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.size() <= 255;
}

// The directory part of `path` with its slash ("" for a bare file name).
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Stores up to kPasswordMax bytes of `text` in `out`; false when it is longer or holds a NUL, CR or LF.
bool StorePassword(const char* text, size_t n, Secret* out, std::string* problem) {
  if (n > static_cast<size_t>(kPasswordMax)) {
    *problem = "the password is longer than " + std::to_string(kPasswordMax) + " bytes";
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || text[i] == '\n' || text[i] == '\r') {
      *problem = "the password holds a NUL or a line end inside it";
      return false;
    }
  }
  out->Clear();
  std::memcpy(out->text, text, n);   // n < kPasswordSize: the NUL after it stays
  return true;
}

// Reads a password from an open file: the password and at most one line end
// (LF or CR LF). The buffer is wiped; `problem` never holds the content.
bool ReadPasswordFrom(int fd, Secret* out, std::string* problem) {
  char buf[kPasswordFileMax + 1];
  ssize_t n = ReadUpTo(fd, buf, sizeof buf);
  bool ok = false;
  if (n < 0) {
    *problem = std::strerror(errno);
  } else {
    size_t len = static_cast<size_t>(n);
    if (len > 0 && buf[len - 1] == '\n') --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
    ok = StorePassword(buf, len, out, problem);
  }
  explicit_bzero(buf, sizeof buf);
  return ok;
}

// Reads a credential file from the systemd credentials directory. systemd makes
// that directory readable by the service alone, so no mode check applies here.
bool ReadCredential(const char* dir, const std::string& name, Secret* out, std::string* problem) {
  std::string path = std::string(dir) + "/" + name;
  struct stat st {};
  int fd = OpenRegularFile(path, &st, problem);
  if (fd < 0) {
    *problem = "cannot read credential " + path + ": " + *problem;
    return false;
  }
  bool ok = ReadPasswordFrom(fd, out, problem);
  close(fd);
  if (!ok) *problem = "credential " + name + ": " + *problem;
  return ok;
}

// One [[router]] table into `rc`; false with `error` set.
bool ReadRouterTable(const std::string& file, const toml::table& t, const ConfigEnv& env,
                     RouterConfig* rc, std::string* error) {
  const unsigned line = t.source().begin.line;
  const toml::node* password_file = nullptr;
  const toml::node* credential = nullptr;
  const toml::node* router_type = nullptr;
  bool have_name = false, have_address = false, have_log_path = false;
  RouterTransport transport;   // kept only for SSH (RouterConfig::ssh)
  for (auto&& [key, value] : t) {
    const unsigned at = value.source().begin.line;
    const std::string k(key.str());
    if (k == "name" || k == "address" || k == "password_file" || k == "password_credential" ||
        k == "log_path" || k == "router_type" || k == "user" || k == "transport" || k == "key_file" ||
        k == "known_hosts" || k == "capture") {
      const std::string* s = value.as_string() ? &value.as_string()->get() : nullptr;
      if (!s) {
        *error = At(file, at, k + " must be a string");
        return false;
      }
      // TOML lets "\u0000" into a string; a host or path would end there.
      if (s->find('\0') != std::string::npos) {
        *error = At(file, at, k + " must not hold a NUL character");
        return false;
      }
      if (k == "name") {
        if (!GoodRouterName(*s)) {
          *error = At(file, at,
                      "name \"" + *s + "\" must be 1 to 63 letters, digits, '_', '-', '.' or ':'"
                      " and not begin with '.'");
          return false;
        }
        rc->name = *s;
        have_name = true;
      } else if (k == "address") {
        std::string bad = CheckRouterAddress(*s);
        if (!bad.empty()) {
          *error = At(file, at, "address \"" + *s + "\": " + bad);
          return false;
        }
        rc->address = *s;
        have_address = true;
      } else if (k == "router_type") {
        if (*s != "builtin" && !GoodDefinitionName(*s)) {
          *error = At(file, at, "router_type \"" + *s + "\" must be a router type's name (letters, digits, '-', '_', '.')");
          return false;
        }
        rc->router_type = *s == "builtin" ? "" : *s;
        router_type = &value;
      } else if (k == "user") {
        if (s->empty() || s->size() > kUserMax || s->find_first_of("\r\n") != std::string::npos) {
          *error = At(file, at, "user must be 1 to " + std::to_string(kUserMax) + " bytes on one line");
          return false;
        }
        rc->user = *s;
      } else if (k == "password_file") {
        password_file = &value;
      } else if (k == "password_credential") {
        credential = &value;
      } else if (k == "transport") {
        if (!TransportKindFrom(s->c_str(), &transport.kind)) {
          *error = At(file, at, "transport \"" + *s + "\" must be \"telnet\" or \"ssh\"");
          return false;
        }
      } else if (k == "key_file" || k == "known_hosts" || k == "capture") {
        // Paths relative to the config's directory, as password files are.
        const std::string v = !s->empty() && (*s)[0] != '/' ? DirOf(file) + *s : *s;
        if (s->empty() || v.size() >= static_cast<size_t>(kTransportPathSize)) {
          *error = At(file, at, k + " must be 1 to " + std::to_string(kTransportPathSize - 1) + " bytes");
          return false;
        }
        if (k == "capture") rc->capture = v;
        else std::memcpy(k == "key_file" ? transport.key_file : transport.known_hosts, v.c_str(), v.size() + 1);
      } else {
        if (s->empty() || s->size() >= static_cast<size_t>(kLogPathSize)) {
          *error = At(file, at, "log_path must be 1 to " + std::to_string(kLogPathSize - 1) + " bytes");
          return false;
        }
        rc->log_path = *s;
        have_log_path = true;
      }
    } else if (k == "log") {
      if (!value.is_boolean()) {
        *error = At(file, at, "log must be true or false");
        return false;
      }
      rc->log = value.as_boolean()->get();
    } else {
      *error = At(file, at, "unknown key \"" + k + "\" in [[router]]");
      return false;
    }
  }
  if (!have_name) {
    *error = At(file, line, "[[router]] has no name");
    return false;
  }
  if (!have_address) {
    *error = At(file, line, "router \"" + rc->name + "\" has no address");
    return false;
  }
  if (router_type) {
    const std::vector<std::string> folders =
        env.definition_folders ? *env.definition_folders : InstalledDefinitionFolders();
    std::string problem;
    if (!LoadDefinition(folders, rc->router_type, &rc->def, &problem)) {
      *error = At(file, router_type->source().begin.line, problem);
      return false;
    }
    if (rc->def->needs_user && rc->user.empty()) {
      *error = At(file, line, "router \"" + rc->name + "\": router type " + rc->router_type + " logs in with a user name; give user");
      return false;
    }
  }
  if (password_file && credential) {
    *error = At(file, credential->source().begin.line,
                "router \"" + rc->name + "\" has both password_file and password_credential; give one");
    return false;
  }
  if (!password_file && !credential) {
    *error = At(file, line,
                "router \"" + rc->name + "\" has no password_file or password_credential");
    return false;
  }
  std::string problem;
  if (password_file) {
    std::string p = password_file->as_string()->get();
    if (!p.empty() && p[0] != '/') p = DirOf(file) + p;
    if (!ReadPasswordFile(p, &rc->password, &problem)) {
      *error = At(file, password_file->source().begin.line, problem);
      return false;
    }
  } else {
    const std::string& name = credential->as_string()->get();
    if (!GoodCredentialName(name)) {
      *error = At(file, credential->source().begin.line,
                  "password_credential \"" + name + "\" must be a plain file name");
      return false;
    }
    if (!env.credentials_dir || !*env.credentials_dir) {
      *error = At(file, credential->source().begin.line,
                  "password_credential needs $CREDENTIALS_DIRECTORY, which systemd sets for a "
                  "unit with LoadCredential=; it is not set");
      return false;
    }
    if (!ReadCredential(env.credentials_dir, name, &rc->password, &problem)) {
      *error = At(file, credential->source().begin.line, problem);
      return false;
    }
  }
  if (!have_log_path) rc->log_path = "Router-" + rc->name + ".Log";
  // A router type whose console is reached over SSH is an SSH router.
  if (rc->def && rc->def->transport == DefTransport::kSsh) transport.kind = TransportKind::kSsh;
  // Over SSH the monitor asks no one about a router's key: it must be known.
  if (transport.kind == TransportKind::kSsh && transport.known_hosts[0] == '\0') {
    *error = At(file, line, "router \"" + rc->name + "\" has transport \"ssh\" but no known_hosts file to check its key against");
    return false;
  }
  if (transport.kind == TransportKind::kTelnet && (transport.key_file[0] || transport.known_hosts[0])) {
    *error = At(file, line, "router \"" + rc->name + "\": key_file and known_hosts are for transport \"ssh\"");
    return false;
  }
  // The user logs in over SSH too.
  if (rc->user.size() >= static_cast<size_t>(kTransportUserSize)) {
    *error = At(file, line, "router \"" + rc->name + "\": user is too long for an SSH login");
    return false;
  }
  std::memcpy(transport.user, rc->user.c_str(), rc->user.size() + 1);
  if (transport.kind == TransportKind::kSsh) rc->ssh = std::make_shared<const RouterTransport>(transport);
  return true;
}

}  // namespace

std::string CheckRouterAddress(const std::string& address) {
  if (address.empty()) return "empty";
  if (address.size() >= static_cast<size_t>(kTargetAddressSize))
    return "longer than " + std::to_string(kTargetAddressSize - 1) + " characters";
  char host[TEL_HOST_MAX + 1];
  int port = 0;
  if (TelSplitAddress(address.c_str(), host, sizeof host, 23, &port)) return "";
  // Why not, in the words of the address's parts: the port after the last ':'
  // outside brackets, else the host.
  const size_t colon = address.rfind(':');
  const size_t bracket = address.rfind(']');
  if (colon == 0) return "no host before the ':'";
  if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon) &&
      address.find(':') == colon) {
    std::string p = address.substr(colon + 1);
    long n = p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos
                 ? 0
                 : std::strtol(p.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return "the port after ':' must be a number from 1 to 65535";
  }
  return "not a host name, a dotted address or a bracketed IPv6 address, with an optional :port";
}

bool ReadPasswordFile(const std::string& path, Secret* out, std::string* problem) {
  struct stat st {};
  int fd = OpenRegularFile(path, &st, problem);
  if (fd < 0) {
    *problem = *problem == "not a regular file" ? "password file " + path + " is not a regular file"
                                                : "cannot read password file " + path + ": " + *problem;
    return false;
  }
  if (st.st_mode & 077) {
    close(fd);
    char mode[8];   // four octal digits and the NUL
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *problem = "permissions " + std::string(mode) + " for password file " + path +
               " are too open: it must not be accessible by group or others (chmod 600 " + path + ")";
    return false;
  }
  bool ok = ReadPasswordFrom(fd, out, problem);
  close(fd);
  if (!ok) *problem = "password file " + path + ": " + *problem;
  return ok;
}

bool LoadConfigFile(const std::string& path, const ConfigEnv& env, std::vector<RouterConfig>* out,
                    std::string* error) {
  std::string text, problem;
  if (!ReadSmallFile(path, &text, &problem)) {
    *error = At(path, 0, "cannot read config: " + problem);
    return false;
  }
  return ParseConfigText(path, text, env, out, error);
}

bool ParseConfigText(const std::string& path, std::string_view text, const ConfigEnv& env,
                     std::vector<RouterConfig>* out, std::string* error) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    *error = At(path, e.source().begin.line, std::string(e.description()));
    return false;
  }
  const toml::array* routers = nullptr;
  for (auto&& [key, value] : root) {
    if (key.str() == "router") {
      routers = value.as_array();
      if (!routers || !routers->is_array_of_tables()) {
        *error = At(path, value.source().begin.line, "router must be written as [[router]] tables");
        return false;
      }
    } else {
      *error = At(path, key.source().begin.line, "unknown key \"" + std::string(key.str()) + "\"");
      return false;
    }
  }
  if (!routers || routers->empty()) {
    *error = At(path, 0, "no [[router]] table: nothing to watch");
    return false;
  }
  std::vector<RouterConfig> got;
  std::set<std::string> names;
  std::map<std::string, std::string> captures;   // a capture's path: its router (one writer a file)
  for (const toml::node& n : *routers) {
    const toml::table& t = *n.as_table();
    RouterConfig rc;
    if (!ReadRouterTable(path, t, env, &rc, error)) return false;
    if (!names.insert(rc.name).second) {
      *error = At(path, t.source().begin.line, "router name \"" + rc.name + "\" is used twice");
      return false;
    }
    if (!rc.capture.empty() && !captures.emplace(rc.capture, rc.name).second) {
      *error = At(path, t.source().begin.line, "router \"" + rc.name + "\": its capture is router \"" +
                                                   captures[rc.capture] + "\"'s already");
      return false;
    }
    got.push_back(rc);
  }
  *out = std::move(got);
  return true;
}

bool LoadProfileRouter(const std::string& path, KeyringLookup keyring, std::vector<RouterConfig>* out,
                       std::string* error) {
  // A field the profile does not set keeps what it had; a byte pattern no
  // profile value can leave (a stored text ends in a NUL within the field) tells
  // a missing key from a present one, so the built-in defaults are never used.
  Settings s;
  SetDefaultSettings(&s, 0);
  std::memset(s.router_address, 0xff, sizeof s.router_address);
  std::memset(s.password, 0xff, sizeof s.password);
  int rc = LoadSettings(&s, path.c_str());
  if (rc != 0) {
    *error = At(path, 0, std::string("cannot read profile: ") + std::strerror(rc));
    explicit_bzero(s.password, sizeof s.password);
    return false;
  }
  auto unset = [](const char* field, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i)
      if (static_cast<unsigned char>(field[i]) != 0xff) return false;
    return true;
  };
  bool ok = false;
  Secret password;
  std::memcpy(password.text, s.password, sizeof password.text);
  std::string problem = "no keyring to ask";
  if (unset(s.router_address, sizeof s.router_address)) {
    *error = At(path, 0, "the profile has no ROUTERIP; set the router's address in Kestrow's Settings");
  } else if (unset(s.password, sizeof s.password)) {
    *error = At(path, 0, "the profile has no PASS; set the router's password in Kestrow's Settings");
  } else if (s.password[0] == '\0' && !(keyring && keyring(s.router_address, &password, &problem))) {
    *error = At(path, 0,
                "the profile's PASS is blank: the router password is in the desktop keyring, and " +
                    problem + "; " + kKeyringHint);
  } else {
    std::string bad = CheckRouterAddress(s.router_address);
    if (!bad.empty()) {
      *error = At(path, 0, "ROUTERIP \"" + std::string(s.router_address) + "\": " + bad);
    } else {
      RouterConfig r;
      r.name = s.router_address;
      r.address = s.router_address;
      r.password = password;
      r.log = s.log != 0;
      r.log_path = DirOf(path) + "Router.Log";
      char type[kTextSize + 1], user[kTextSize + 1];
      SettingsName(s.router_type, type);
      SettingsName(s.router_user, user);
      r.user = user;
      if (type[0] != '\0' && std::strcmp(type, "builtin") != 0) {
        r.router_type = type;
        std::string problem;
        if (!GoodDefinitionName(type) || !LoadDefinition(InstalledDefinitionFolders(), type, &r.def, &problem)) {
          *error = At(path, 0, "ROUTERTYPE \"" + std::string(type) + "\": " +
                                   (problem.empty() ? "not a router type's name" : problem));
          explicit_bzero(s.password, sizeof s.password);
          return false;
        }
      }
      out->assign(1, r);
      ok = true;
    }
  }
  explicit_bzero(s.password, sizeof s.password);
  return ok;
}
