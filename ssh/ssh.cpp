// The SSH open (connect, handshake, host key, login, shell) and the link around it.
#include "ssh/ssh.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

struct SshLink {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  Relay* relay = nullptr;
  TelConnection* conn = nullptr;   // SshOpen's
  int stream = -1;                 // SshOpenStream's
};

namespace {

// Copies text into a fixed buffer, cut to fit, always terminated.
template <size_t N>
void Put(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

// Waits for the socket as libssh wants it after an SSH_AGAIN. kOk to go on.
SshOpenError Await(ssh_session s, TelStop* stop, int64_t deadline) {
  const int flags = ssh_get_poll_flags(s);
  short events = 0;
  if (flags & SSH_READ_PENDING) events |= POLLIN;
  if (flags & SSH_WRITE_PENDING) events |= POLLOUT;
  if (events == 0) events = POLLIN;
  switch (RelayWaitFd(ssh_get_fd(s), events, stop, deadline)) {
    case 1: return SshOpenError::kOk;
    case 0: return SshOpenError::kTimedOut;
    case -1: return SshOpenError::kStopped;
    default: return SshOpenError::kProtocol;
  }
}

// Runs `step` (a libssh call of the non-blocking session) until it is done.
// `again` is the step's "not yet" answer. The step's last answer in *rc.
template <typename Step>
SshOpenError Drive(ssh_session s, TelStop* stop, int64_t deadline, int again, int* rc, Step step) {
  for (;;) {
    *rc = step();
    if (*rc != again) return SshOpenError::kOk;
    const SshOpenError e = Await(s, stop, deadline);
    if (e != SshOpenError::kOk) return e;
  }
}

// Reads the router's key: its fingerprint into *result, and whether it is trusted.
SshOpenError CheckHostKey(ssh_session s, SshOpenResult* result) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return SshOpenError::kProtocol;
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len);
  ssh_key_free(key);
  if (hashed != 0) return SshOpenError::kProtocol;
  char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
  ssh_clean_pubkey_hash(&hash);
  Put(result->fingerprint, fingerprint);
  ssh_string_free_char(fingerprint);
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK: return SshOpenError::kOk;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: return SshOpenError::kHostKeyChanged;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
      char* entry = nullptr;
      if (ssh_session_export_known_hosts_entry(s, &entry) != SSH_OK) return SshOpenError::kProtocol;
      Put(result->entry, entry);
      ssh_string_free_char(entry);
      const size_t n = std::strlen(result->entry);
      if (n > 0 && result->entry[n - 1] == '\n') result->entry[n - 1] = '\0';
      return SshOpenError::kHostKeyUnknown;
    }
    default: return SshOpenError::kProtocol;
  }
}

// Logs in with the key file, then (when it is refused or there is none) the password.
SshOpenError Authenticate(ssh_session s, const SshLogin& login, TelStop* stop, int64_t deadline) {
  int rc = SSH_AUTH_DENIED;
  if (Given(login.key_file)) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(login.key_file, Given(login.passphrase) ? login.passphrase : nullptr, nullptr,
                                    nullptr, &key) != SSH_OK)
      return SshOpenError::kAuthRefused;
    const SshOpenError e =
        Drive(s, stop, deadline, SSH_AUTH_AGAIN, &rc, [&] { return ssh_userauth_publickey(s, nullptr, key); });
    ssh_key_free(key);
    if (e != SshOpenError::kOk) return e;
    if (rc == SSH_AUTH_SUCCESS) return SshOpenError::kOk;
    if (rc == SSH_AUTH_ERROR) return SshOpenError::kProtocol;
  }
  if (Given(login.password)) {
    const SshOpenError e =
        Drive(s, stop, deadline, SSH_AUTH_AGAIN, &rc, [&] { return ssh_userauth_password(s, nullptr, login.password); });
    if (e != SshOpenError::kOk) return e;
    if (rc == SSH_AUTH_SUCCESS) return SshOpenError::kOk;
    if (rc == SSH_AUTH_ERROR) return SshOpenError::kProtocol;
  }
  return SshOpenError::kAuthRefused;
}

// The handshake, the key check, the login and the shell on the connected socket `fd`.
SshOpenError Establish(SshLink* link, int fd, const char* host, int port, const SshLogin& login, TelStop* stop,
                       int64_t deadline, SshOpenResult* result) {
  ssh_session s = link->session;
  const int quiet = SSH_LOG_NOLOG;
  const bool no = false;
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);   // ~/.ssh/config decides nothing here
  ssh_options_set(s, SSH_OPTIONS_HOST, host);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  if (Given(login.user)) ssh_options_set(s, SSH_OPTIONS_USER, login.user);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, Given(login.known_hosts) ? login.known_hosts : "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
                  Given(login.more_known_hosts) ? login.more_known_hosts : "/dev/null");
  socket_t sock = fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);   // libssh owns it from here on
  ssh_set_blocking(s, 0);
  int rc = SSH_ERROR;
  SshOpenError e = Drive(s, stop, deadline, SSH_AGAIN, &rc, [&] { return ssh_connect(s); });
  if (e != SshOpenError::kOk) return e;
  if (rc != SSH_OK) return SshOpenError::kProtocol;
  if ((e = CheckHostKey(s, result)) != SshOpenError::kOk) return e;
  if ((e = Authenticate(s, login, stop, deadline)) != SshOpenError::kOk) return e;
  link->channel = ssh_channel_new(s);
  if (link->channel == nullptr) return SshOpenError::kProtocol;
  ssh_channel c = link->channel;
  if ((e = Drive(s, stop, deadline, SSH_AGAIN, &rc, [&] { return ssh_channel_open_session(c); })) != SshOpenError::kOk)
    return e;
  if (rc != SSH_OK) return SshOpenError::kProtocol;
  if ((e = Drive(s, stop, deadline, SSH_AGAIN, &rc, [&] { return ssh_channel_request_shell(c); })) != SshOpenError::kOk)
    return e;
  return rc == SSH_OK ? SshOpenError::kOk : SshOpenError::kProtocol;
}

// The relay's view of the channel.
int SideFd(void* ctx) { return ssh_get_fd(static_cast<SshLink*>(ctx)->session); }
short SideEvents(void* ctx) {
  const int flags = ssh_get_poll_flags(static_cast<SshLink*>(ctx)->session);
  return static_cast<short>(POLLIN | ((flags & SSH_WRITE_PENDING) ? POLLOUT : 0));
}
int SideRead(void* ctx, unsigned char* buf, int size) {
  ssh_channel c = static_cast<SshLink*>(ctx)->channel;
  const int n = ssh_channel_read_nonblocking(c, buf, static_cast<uint32_t>(size), 0);
  if (n > 0) return n;
  if (n < 0 || ssh_channel_is_eof(c) || ssh_channel_is_closed(c)) return -1;
  return 0;
}
bool SideWrite(void* ctx, const unsigned char* data, int n) {
  ssh_channel c = static_cast<SshLink*>(ctx)->channel;
  while (n > 0) {
    // Never waits: a router whose window is full has stopped reading, and a
    // wait here would hold the relay (and a stop) up. Its connection ends.
    const int w = ssh_channel_write(c, data, static_cast<uint32_t>(n));
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}
void SideEnd(void* ctx) { ssh_channel_send_eof(static_cast<SshLink*>(ctx)->channel); }

void Free(SshLink* link) {
  if (link->channel) ssh_channel_free(link->channel);
  if (link->session) {
    ssh_disconnect(link->session);
    ssh_free(link->session);
  }
  delete link;
}

}  // namespace

const char* SshOpenErrorName(SshOpenError e) {
  switch (e) {
    case SshOpenError::kOk: return "ok";
    case SshOpenError::kConnect: return "connect failed";
    case SshOpenError::kHostKeyUnknown: return "host key unknown";
    case SshOpenError::kHostKeyChanged: return "host key changed";
    case SshOpenError::kAuthRefused: return "login refused";
    case SshOpenError::kProtocol: return "SSH failed";
    case SshOpenError::kStopped: return "stopped";
    case SshOpenError::kTimedOut: return "timed out";
  }
  return "unknown";
}

namespace {

SshLink* Open(const char* address, const SshLogin& login, int timeout_ms, TelStop* stop, RelayTap tap,
              void* tap_ctx, bool stream, SshOpenResult* result) {
  *result = SshOpenResult{};
  const int64_t deadline = timeout_ms > 0 ? RelayNowMs() + timeout_ms : -1;
  char host[TEL_HOST_MAX + 1];
  int port = 0;
  if (address == nullptr || !TelSplitAddress(address, host, sizeof host, kSshPort, &port)) {
    result->error = SshOpenError::kConnect;
    result->connect = TEL_OPEN_BAD_ADDRESS;
    return nullptr;
  }
  const int fd = RelayConnectTcp(address, kSshPort, timeout_ms, stop, &result->connect);
  if (fd < 0) {
    result->error = result->connect == TEL_OPEN_STOPPED ? SshOpenError::kStopped : SshOpenError::kConnect;
    return nullptr;
  }
  SshLink* link = new (std::nothrow) SshLink;
  if (link == nullptr || (link->session = ssh_new()) == nullptr) {
    close(fd);
    delete link;
    result->error = SshOpenError::kProtocol;
    return nullptr;
  }
  result->error = Establish(link, fd, host, port, login, stop, deadline, result);
  if (result->error == SshOpenError::kOk) {
    RelaySide side{link, SideFd, SideEvents, SideRead, SideWrite, SideEnd};
    link->relay = stream ? RelayStartStream(side, RelayCoding::kUnescaped, tap, tap_ctx, &link->stream)
                         : RelayStart(side, RelayCoding::kUnescaped, tap, tap_ctx, &link->conn);
    if (link->relay == nullptr) result->error = SshOpenError::kProtocol;
  }
  if (result->error != SshOpenError::kOk) {
    Free(link);
    return nullptr;
  }
  return link;
}

}  // namespace

SshLink* SshOpen(const char* address, const SshLogin& login, int timeout_ms, TelStop* stop, RelayTap tap,
                 void* tap_ctx, SshOpenResult* result) {
  return Open(address, login, timeout_ms, stop, tap, tap_ctx, false, result);
}

SshLink* SshOpenStream(const char* address, const SshLogin& login, int timeout_ms, TelStop* stop, RelayTap tap,
                       void* tap_ctx, SshOpenResult* result) {
  return Open(address, login, timeout_ms, stop, tap, tap_ctx, true, result);
}

TelConnection* SshConnection(SshLink* link) { return link->conn; }
int SshStreamFd(SshLink* link) { return link->stream; }

void SshClose(SshLink* link) {
  if (link == nullptr) return;
  if (link->conn != nullptr) TelShutdown(link->conn);
  if (link->stream >= 0) shutdown(link->stream, SHUT_RDWR);
  RelayJoin(link->relay);
  if (link->conn != nullptr) TelClose(link->conn);
  if (link->stream >= 0) close(link->stream);
  Free(link);
}

int SshTrustHostKey(const char* path, const char* entry) {
  if (!Given(path) || !Given(entry) || std::strchr(entry, '\n') != nullptr) return EINVAL;
  const std::string file(path);
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = file.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const std::string line = std::string(entry) + "\n";
  const ssize_t n = write(fd, line.data(), line.size());
  const int error = n == static_cast<ssize_t>(line.size()) ? 0 : (n < 0 ? errno : EIO);
  if (close(fd) != 0 && error == 0) return errno;
  return error;
}

SshKeyFileCheck SshCheckKeyFile(const char* path, int* error) {
  *error = 0;
  if (!Given(path)) {
    *error = ENOENT;
    return SshKeyFileCheck::kUnreadable;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return SshKeyFileCheck::kUnreadable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return SshKeyFileCheck::kNotAFile;
  }
  // The longest first line of a private key, "-----BEGIN ENCRYPTED PRIVATE KEY-----"
  // (37 bytes), and room for a CR; the rest of the file is never read.
  char head[100];
  ssize_t n;
  do n = read(fd, head, sizeof head - 1);
  while (n < 0 && errno == EINTR);
  const int why = errno;
  close(fd);
  if (n < 0) {
    explicit_bzero(head, sizeof head);
    *error = why;
    return SshKeyFileCheck::kUnreadable;
  }
  head[n] = '\0';
  head[std::strcspn(head, "\r\n")] = '\0';
  const size_t len = std::strlen(head);
  const char* kEnd = "PRIVATE KEY-----";
  SshKeyFileCheck what = SshKeyFileCheck::kNotAKey;
  if (std::strncmp(head, "-----BEGIN ", 11) == 0 && len >= 11 + std::strlen(kEnd) &&
      std::strcmp(head + len - std::strlen(kEnd), kEnd) == 0)
    what = SshKeyFileCheck::kOk;
  else if (std::strncmp(head, "ssh-", 4) == 0 || std::strncmp(head, "ecdsa-", 6) == 0 ||
           std::strncmp(head, "sk-", 3) == 0)
    what = SshKeyFileCheck::kPublicKey;
  explicit_bzero(head, sizeof head);
  return what;
}
