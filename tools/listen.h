// The loopback sockets of the router tools: 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// The address 127.0.0.1:port.
inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket bound to 127.0.0.1:port (0: any free port) with SO_REUSEADDR, not
// listening, created with SOCK_CLOEXEC and `extra_flags`, or -1. Connections to
// it are refused while it holds the port, and no program binding port 0 is
// given that port meanwhile. `share` adds SO_REUSEPORT, so that a second shared
// socket of the same user can be bound to the port while the first still holds
// it (or listens on it): the port is handed over without a moment in which it
// is free. Sockets without SO_REUSEPORT are refused the port as before.
inline int BindLoopback(int port, int extra_flags = 0, bool share = false) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (share) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  const sockaddr_in a = LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket listening on 127.0.0.1:port (0: any free port), created with
// SOCK_CLOEXEC and `extra_flags` (such as SOCK_NONBLOCK), shared as BindLoopback
// says when `share`, or -1.
inline int ListenLoopback(int port, int extra_flags = 0, bool share = false) {
  int fd = BindLoopback(port, extra_flags, share);
  if (fd >= 0 && listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
