// The probe after a failed connection attempt, and the address clean-up.
#include "status/reach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kTelnetPort = 23;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Splits "host[:port]" into host (a kTextSize buffer) and port; false for an empty
// host or a port that is not 1 to 65535 in decimal.
bool SplitAddress(const char* address, char* host, int* port) {
  const char* colon = std::strchr(address, ':');
  size_t len = colon ? static_cast<size_t>(colon - address) : strnlen(address, kTextSize - 1);
  if (len == 0 || len >= static_cast<size_t>(kTextSize)) return false;
  std::memcpy(host, address, len);
  host[len] = '\0';
  *port = kTelnetPort;
  if (!colon) return true;
  int value = 0;
  const char* p = colon + 1;
  if (*p == '\0') return false;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = value;
  return true;
}

// The host's IPv4 address (network order) into *addr; false when it does not resolve.
bool ResolveHost(const char* host, in_addr* addr) {
  if (inet_pton(AF_INET, host, addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      ok = true;
    }
  }
  freeaddrinfo(found);
  return ok;
}

}  // namespace

void TrimAddress(char* address) {
  size_t n = strnlen(address, kTextSize - 1);
  size_t start = 0;
  while (start < n && IsSpace(address[start])) ++start;
  while (n > start && IsSpace(address[n - 1])) --n;
  std::memmove(address, address + start, n - start);
  address[n - start] = '\0';
}

ReaderState ProbeRouter(const char* address, int timeout_ms) {
  char host[kTextSize];
  int port = 0;
  if (!SplitAddress(address, host, &port)) return ReaderState::kBadAddress;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (!ResolveHost(host, &peer.sin_addr)) return ReaderState::kNoRouter;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ReaderState::kNoRouter;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
      }
      error = ETIMEDOUT;
      socklen_t len = sizeof error;
      if (r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
  }
  close(fd);
  return error == ECONNREFUSED ? ReaderState::kRefused : ReaderState::kNoRouter;
}
