// Opening and closing the reader's link, whatever carries it.
#include "status/link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "status/reach.h"

namespace {

// The relay's view of a TCP socket to a Telnet router.
int TcpFd(void* ctx) { return static_cast<RouterLink*>(ctx)->socket; }
int TcpRead(void* ctx, unsigned char* buf, int size) {
  // MSG_DONTWAIT makes this return at once: 0 means nothing to read yet, -1 that the link is over.
  // recv's own 0, the router's orderly close, falls through to -1, so the two are not confused.
  const ssize_t n = recv(static_cast<RouterLink*>(ctx)->socket, buf, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}
bool TcpWrite(void* ctx, const unsigned char* data, int n) {
  const int fd = static_cast<RouterLink*>(ctx)->socket;
  // send may take only part of the data, so the rest goes round again: with n = 10 and w = 4, data
  // moves on by 4 and 6 remain. MSG_NOSIGNAL makes a broken connection an error here instead of a
  // SIGPIPE.
  while (n > 0) {
    const ssize_t w = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<int>(w);
  }
  return true;
}
// Shuts the socket down but keeps the descriptor valid for the other callbacks; RouterLinkClose
// closes it.
void TcpEnd(void* ctx) { shutdown(static_cast<RouterLink*>(ctx)->socket, SHUT_RDWR); }

}  // namespace

ReaderState ReaderStateOfSshOpen(const SshOpenResult& r) {
  switch (r.error) {
    case SshOpenError::kConnect: return ReaderStateOfOpenError(r.connect);
    case SshOpenError::kHostKeyUnknown: return ReaderState::kHostKeyUnknown;
    case SshOpenError::kHostKeyChanged: return ReaderState::kHostKeyChanged;
    case SshOpenError::kAuthRefused: return ReaderState::kWrongPassword;
    case SshOpenError::kProtocol: return ReaderState::kClosed;
    // kStopped lands here too; RouterLinkOpen tells it apart through *stopped.
    default: return ReaderState::kNoRouter;
  }
}

bool RouterLinkOpen(RouterLink* link, const RouterTransport& t, const char* address, const char* password,
                    int timeout_ms, TelStop* stop, RelayTap tap, void* tap_ctx, ReaderState* why,
                    SshOpenResult* ssh, bool* stopped) {
  *link = RouterLink{};
  *stopped = false;
  if (t.kind == TransportKind::kSsh) {
    // The key file's passphrase, if it has one, is the router password.
    const SshLogin login{t.user, password, t.key_file, password, t.known_hosts, t.more_known_hosts};
    link->ssh = SshOpen(address, login, timeout_ms, stop, tap, tap_ctx, ssh);
    if (link->ssh == nullptr) {
      *stopped = ssh->error == SshOpenError::kStopped;
      *why = ReaderStateOfSshOpen(*ssh);
      return false;
    }
    link->conn = SshConnection(link->ssh);
    return true;
  }
  TelOpenError error = TEL_OPEN_OK;
  if (tap == nullptr) {
    link->conn = TelOpenWithin(address, 0, timeout_ms, stop, &error);
  } else {
    link->socket = RelayConnectTcp(address, 23, timeout_ms, stop, &error);
    if (link->socket >= 0) {
      // The callbacks get `link` itself as their context and read its socket on each call, so the
      // record must stay at this address while the relay runs.
      RelaySide side{link, TcpFd, nullptr, TcpRead, TcpWrite, TcpEnd};
      link->relay = RelayStart(side, RelayCoding::kPlain, tap, tap_ctx, &link->conn);
      if (link->relay == nullptr) {
        close(link->socket);
        link->socket = -1;
        error = TEL_OPEN_SYSTEM;
      }
    }
  }
  if (link->conn != nullptr) return true;
  *stopped = error == TEL_OPEN_STOPPED;
  *why = ReaderStateOfOpenError(error);
  return false;
}

void RouterLinkClose(RouterLink* link) {
  // The SSH link owns conn, so conn is not closed separately.
  if (link->ssh != nullptr) {
    SshClose(link->ssh);
  } else if (link->conn != nullptr) {
    TelShutdown(link->conn);
    // A relay's send to a router that stopped reading ends here too.
    if (link->socket >= 0) shutdown(link->socket, SHUT_RDWR);
    // Joined before the socket is closed: the relay's callbacks use the descriptor until then, and
    // a closed number could be handed to another open. For a direct Telnet link the relay is null
    // here.
    RelayJoin(link->relay);
    TelClose(link->conn);
    if (link->socket >= 0) close(link->socket);
  }
  *link = RouterLink{};
}
