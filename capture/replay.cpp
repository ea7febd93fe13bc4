// Playing a capture back as a router.
#include "capture/replay.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Milliseconds of the monotonic clock.
int64_t RealMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

void SleepUntil(int64_t real_ms) {
  for (int64_t now = RealMs(); now < real_ms; now = RealMs()) {
    const int64_t left = real_ms - now;
    timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    nanosleep(&ts, nullptr);
  }
}

// Lines of a client's Telnet bytes: commands dropped, CR dropped, split at LF.
struct LineReader {
  // The states' names are not the bytes' (kIac is IAC, 255).
  enum State { kData, kCommand, kOption, kSub, kSubCommand } state = kData;
  std::string pending;                // the line so far
  std::vector<size_t> markers;        // for expected text: where markers stand in `pending`

  // Feeds one byte; true when it ended a line (then in `pending`).
  bool Feed(unsigned char c) {
    switch (state) {
      case kData:
        if (c == kIac) state = kCommand;
        else if (c == '\n') return true;
        else if (c != '\r') pending += static_cast<char>(c);
        return false;
      case kCommand:
        if (c == kIac) {
          pending += static_cast<char>(c);
          state = kData;
        } else {
          state = c == kSb ? kSub : (c >= kWill && c <= kDont ? kOption : kData);
        }
        return false;
      case kOption: state = kData; return false;
      case kSub: if (c == kIac) state = kSubCommand; return false;
      case kSubCommand: state = c == kSe ? kData : kSub; return false;
    }
    return false;
  }
  void Take() {
    pending.clear();
    markers.clear();
  }
};

bool SendAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The client's connection: its bytes read as they are needed.
struct Client {
  int fd;
  LineReader lines;
  unsigned char buf[512];   // one read of the client's bytes; any size works
  int have = 0, at = 0;

  // The client's next line; false when it closed first.
  bool NextLine(std::string* line) {
    for (;;) {
      while (at < have) {
        if (lines.Feed(buf[at++])) {
          *line = lines.pending;
          lines.Take();
          return true;
        }
      }
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have = static_cast<int>(n);
      at = 0;
    }
  }
};

// Plays one session on `fd`.
void PlaySession(int fd, const CaptureSession& session, int64_t scale, size_t number, int linger_ms) {
  Client client{fd, {}, {}, 0, 0};
  LineReader expected;
  int64_t t_prev = 0;
  int64_t real_prev = RealMs();
  for (const CaptureEntry& e : session.entries) {
    if (e.way == RelayWay::kFromRouter) {
      SleepUntil(real_prev + (e.ms - t_prev) / scale);
      if (!SendAll(fd, e.bytes)) return;
      real_prev = RealMs();
      t_prev = e.ms;
      continue;
    }
    // What the client typed: each whole line of it is waited for.
    size_t next_marker = 0;
    for (size_t i = 0; i <= e.bytes.size(); ++i) {
      while (next_marker < e.markers.size() && e.markers[next_marker] == i) {
        expected.markers.push_back(expected.pending.size());
        ++next_marker;
      }
      if (i == e.bytes.size() || !expected.Feed(static_cast<unsigned char>(e.bytes[i]))) continue;
      std::string got;
      if (!client.NextLine(&got)) return;
      if (!CaptureLineMatches(expected.pending, expected.markers, got))
        std::fprintf(stderr, "replay session %zu: the capture has \"%s\" here, the client sent \"%s\"\n",
                     number, expected.markers.empty() ? expected.pending.c_str() : "(a line with a secret)",
                     got.c_str());
      expected.Take();
    }
    real_prev = RealMs();
    t_prev = e.ms;
  }
  // The capture ends here: the router says nothing more until the client leaves,
  // or for linger_ms (what the client sends meanwhile is read and dropped).
  if (linger_ms < 0) {
    std::string ignored;
    while (client.NextLine(&ignored)) {
    }
    return;
  }
  for (const int64_t until = RealMs() + linger_ms;;) {
    const int64_t left = until - RealMs();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (recv(fd, client.buf, sizeof client.buf, 0) <= 0) return;
  }
}

}  // namespace

int ServeReplay(int lfd, const std::vector<CaptureSession>& sessions, int64_t scale, int linger_ms) {
  for (size_t i = 0; i < sessions.size(); ++i) {
    int fd;
    while ((fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
      if (errno != EINTR && errno != ECONNABORTED) return 1;
    }
    PlaySession(fd, sessions[i], scale < 1 ? 1 : scale, i + 1, linger_ms);
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  return 0;
}
