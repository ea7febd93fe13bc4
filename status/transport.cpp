// The transport a profile asks for, read with the profile's own line rules.
#include "status/transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "settings/profile.h"

namespace {

// What the profile's "SETTING" lines give for the transport keys.
struct Found {
  bool in_setting = false;
  RouterTransport t;
  bool ssh = false;
  bool own_file = false;   // SSHKNOWNHOSTS was given
};

bool KeyIs(const ProfileLine& pl, const char* key) {
  return pl.name_len == std::strlen(key) && std::memcmp(pl.name, key, pl.name_len) == 0;
}

// Decodes a text value into `out` (size bytes, NUL-terminated); false when it does not fit.
bool Text(const ProfileLine& pl, char* out, size_t size) {
  uint8_t bytes[kTransportPathSize];
  const int n = DecodeValue(pl.value, pl.value_len, bytes, sizeof bytes);
  if (n <= 0) return false;
  const size_t len = strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  if (len >= size) return false;
  std::memcpy(out, bytes, len);
  out[len] = '\0';
  return true;
}

void OnLine(void* ctx, const char* line, size_t len) {
  Found* f = static_cast<Found*>(ctx);
  const ProfileLine pl = ClassifyLine(line, len);
  if (pl.kind == LineKind::kApplication) f->in_setting = IsSettingApplication(pl);
  if (pl.kind != LineKind::kKey || !f->in_setting) return;
  if (KeyIs(pl, "TRANSPORT")) {
    char kind[16];
    TransportKind k;
    if (Text(pl, kind, sizeof kind) && TransportKindFrom(kind, &k)) f->ssh = k == TransportKind::kSsh;
  } else if (KeyIs(pl, "SSHUSER")) {
    Text(pl, f->t.user, sizeof f->t.user);
  } else if (KeyIs(pl, "SSHKEY")) {
    Text(pl, f->t.key_file, sizeof f->t.key_file);
  } else if (KeyIs(pl, "SSHKNOWNHOSTS")) {
    f->own_file = Text(pl, f->t.known_hosts, sizeof f->t.known_hosts);
  }
}

void Put(char* out, size_t size, const char* text) {
  if (text == nullptr || std::strlen(text) >= size) return;
  std::strcpy(out, text);
}

}  // namespace

bool TransportKindFrom(const char* text, TransportKind* kind) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "telnet") == 0) *kind = TransportKind::kTelnet;
  else if (std::strcmp(text, "ssh") == 0) *kind = TransportKind::kSsh;
  else return false;
  return true;
}

RouterTransport TransportFromProfile(const char* profile_path, const char* own_known_hosts,
                                     const char* user_known_hosts) {
  Found f;
  const int fd = profile_path != nullptr ? open(profile_path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    LineSplitter sp;
    LineSplitterInit(&sp);
    char buf[4096];   // one read of the profile; any size works
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      if (!LineSplitterFeed(&sp, buf, static_cast<size_t>(n), OnLine, &f)) break;
    }
    LineSplitterFinish(&sp, OnLine, &f);
    close(fd);
  }
  // The SSH keys hold for a router definition that is for SSH too.
  f.t.kind = f.ssh ? TransportKind::kSsh : TransportKind::kTelnet;
  if (!f.own_file) {
    Put(f.t.known_hosts, sizeof f.t.known_hosts, own_known_hosts);
    Put(f.t.more_known_hosts, sizeof f.t.more_known_hosts, user_known_hosts);
  }
  return f.t;
}
