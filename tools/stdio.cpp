// The --stdio relay between stdin/stdout and the session's socket.
#include "stdio.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

std::thread g_relay;   // the one relay of the process (one session)

// Writes all n bytes to fd; false when it fails.
bool WriteAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

void Relay(int sock) {
  char buf[4096];   // one read of either side; any size works
  bool stdin_open = true;
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) {
      const ssize_t n = read(sock, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAll(1, buf, n)) break;   // the session ended, or the client went
    }
    if (stdin_open && p[1].revents) {
      const ssize_t n = read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stdin_open = false;
        shutdown(sock, SHUT_WR);
      } else if (!WriteAll(sock, buf, n)) {
        break;
      }
    }
  }
  close(1);
  close(sock);
}

}  // namespace

int StdioSocketOpen() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  g_relay = std::thread(Relay, sv[1]);
  return sv[0];
}

void StdioSocketJoin() {
  if (g_relay.joinable()) g_relay.join();
}
