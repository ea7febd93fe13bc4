// The relay's thread and the TCP connect of the transports that relay.
#include "relay/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "telnet/socket.h"

namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
// One read of either side; a router sends a screen in a few hundred bytes.
constexpr int kChunk = 2048;

// Where the decoding of the connection's Telnet bytes stands (kUnescaped).
enum class ClientState : uint8_t { kData, kIac, kOption, kSub, kSubIac };

}  // namespace

struct Relay {
  RelaySide side;
  RelayCoding coding;
  RelayTap tap;
  void* tap_ctx;
  int pair;                 // the relay's end of the socketpair
  ClientState client;       // kUnescaped: the connection's Telnet bytes so far
  std::thread thread;
};

namespace {

void Tap(Relay* r, RelayWay way, const unsigned char* p, size_t n) {
  if (r->tap != nullptr && n > 0) r->tap(r->tap_ctx, way, p, n);
}

// Sends all n bytes to the connection; false when it has gone.
bool ToConnection(Relay* r, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t sent = send(r->pair, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Hands the router's bytes to the connection, 0xFF doubled for kUnescaped.
bool FromRouter(Relay* r, const unsigned char* p, int n) {
  Tap(r, RelayWay::kFromRouter, p, static_cast<size_t>(n));
  if (r->coding == RelayCoding::kPlain) return ToConnection(r, p, static_cast<size_t>(n));
  unsigned char out[2 * kChunk];   // every byte doubled at worst
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    out[k++] = p[i];
    if (p[i] == kIac) out[k++] = kIac;
  }
  return ToConnection(r, out, k);
}

// The connection's Telnet bytes as plain data for the router (kUnescaped):
// IAC IAC is 0xFF, every command is dropped. Returns the bytes left in `p`.
size_t Unescape(Relay* r, unsigned char* p, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    switch (r->client) {
      case ClientState::kData:
        if (c == kIac) r->client = ClientState::kIac;
        else p[k++] = c;
        break;
      case ClientState::kIac:
        if (c == kIac) {
          p[k++] = c;
          r->client = ClientState::kData;
        } else if (c == kSb) {
          r->client = ClientState::kSub;
        } else {
          r->client = c >= kWill && c <= kDont ? ClientState::kOption : ClientState::kData;
        }
        break;
      case ClientState::kOption: r->client = ClientState::kData; break;
      case ClientState::kSub: if (c == kIac) r->client = ClientState::kSubIac; break;
      case ClientState::kSubIac: r->client = c == kSe ? ClientState::kData : ClientState::kSub; break;
    }
  }
  return k;
}

void Run(Relay* r) {
  unsigned char buf[kChunk];
  for (;;) {
    // What the side has already taken in (a protocol buffers) comes before a wait.
    int n;
    while ((n = r->side.read(r->side.ctx, buf, sizeof buf)) > 0) {
      if (!FromRouter(r, buf, n)) return;
    }
    if (n < 0) return;   // the router's stream ended: the connection reads what came, then its end
    pollfd p[2] = {{r->side.fd(r->side.ctx), r->side.events ? r->side.events(r->side.ctx) : short{POLLIN}, 0},
                   {r->pair, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents == 0) continue;
    const ssize_t got = recv(r->pair, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {   // the connection was shut down or closed
      if (r->side.end) r->side.end(r->side.ctx);
      return;
    }
    size_t k = static_cast<size_t>(got);
    if (r->coding == RelayCoding::kUnescaped) k = Unescape(r, buf, k);
    Tap(r, RelayWay::kToRouter, buf, k);
    if (k > 0 && !r->side.write(r->side.ctx, buf, static_cast<int>(k))) return;
  }
}

void Body(Relay* r) {
  Run(r);
  // The connection sees the end of its stream once it has read what came.
  shutdown(r->pair, SHUT_RDWR);
}

}  // namespace

Relay* RelayStartStream(RelaySide side, RelayCoding coding, RelayTap tap, void* tap_ctx, int* fd) {
  *fd = -1;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  Relay* r = new (std::nothrow) Relay{side, coding, tap, tap_ctx, sv[0], ClientState::kData, {}};
  if (r != nullptr) {
    try {
      r->thread = std::thread(Body, r);
    } catch (const std::system_error&) {
      delete r;
      r = nullptr;
    }
  }
  if (r == nullptr) {
    close(sv[0]);
    close(sv[1]);
    return nullptr;
  }
  *fd = sv[1];
  return r;
}

Relay* RelayStart(RelaySide side, RelayCoding coding, RelayTap tap, void* tap_ctx, TelConnection** conn) {
  *conn = nullptr;
  int fd = -1;
  Relay* r = RelayStartStream(side, coding, tap, tap_ctx, &fd);
  if (r == nullptr) return nullptr;
  TelConnection* c = TelOpenStream(fd);   // closes fd when it fails
  if (c == nullptr) {
    RelayJoin(r);   // its end of the pair has gone: it ends at once
    return nullptr;
  }
  *conn = c;
  return r;
}

void RelayJoin(Relay* relay) {
  if (relay == nullptr) return;
  relay->thread.join();
  close(relay->pair);
  delete relay;
}

int64_t RelayNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int RelayWaitFd(int fd, short events, TelStop* stop, int64_t deadline_ms) {
  for (;;) {
    if (stop != nullptr && TelStopSignalled(stop)) return -1;
    int wait = -1;
    if (deadline_ms >= 0) {
      const int64_t left = deadline_ms - RelayNowMs();
      if (left <= 0) return 0;
      wait = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd p[2] = {{fd, events, 0}, {TelStopFd(stop), POLLIN, 0}};
    const int r = poll(p, stop != nullptr ? 2 : 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (stop != nullptr && p[1].revents != 0) return -1;
    if (p[0].revents != 0) return 1;
  }
}

int RelayConnectTcp(const char* address, int default_port, int timeout_ms, TelStop* stop, TelOpenError* error) {
  char host[TEL_HOST_MAX + 1];
  int port = 0;
  if (address == nullptr || !TelSplitAddress(address, host, sizeof host, default_port, &port)) {
    *error = TEL_OPEN_BAD_ADDRESS;
    return -1;
  }
  // The look-up takes the port in the text: written out, so that its default does not apply.
  char text[TEL_HOST_MAX + 10];
  std::snprintf(text, sizeof text, std::strchr(host, ':') ? "[%s]:%d" : "%s:%d", host, port);
  const int64_t deadline = timeout_ms > 0 ? RelayNowMs() + timeout_ms : -1;
  TelAddressList list{};
  TelOpenError e = TelLookUp(text, timeout_ms, stop, &list);
  if (e != TEL_OPEN_OK) {
    *error = e;
    return -1;
  }
  TelOpenError worst = TEL_OPEN_OK;
  for (int i = 0; i < list.count; ++i) {
    int64_t share = -1;   // each address an equal share of the time left
    if (deadline >= 0) share = RelayNowMs() + (deadline - RelayNowMs()) / (list.count - i);
    TelOpenError why = TEL_OPEN_OK;
    const int fd = TelConnectStart(list.address[i], &why);
    if (fd < 0) {
      worst = TelMoreTelling(worst, why);
      continue;
    }
    const int ready = RelayWaitFd(fd, POLLOUT, stop, share);
    if (ready == 1 && (why = TelConnectResult(fd)) == TEL_OPEN_OK) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      *error = TEL_OPEN_OK;
      return fd;
    }
    close(fd);
    if (ready == -1) {
      *error = TEL_OPEN_STOPPED;
      return -1;
    }
    worst = TelMoreTelling(worst, ready == 0 ? TEL_OPEN_TIMED_OUT : ready == 1 ? why : TEL_OPEN_SYSTEM);
  }
  *error = worst == TEL_OPEN_OK ? TEL_OPEN_SYSTEM : worst;
  return -1;
}
