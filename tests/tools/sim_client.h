// A plain TCP client for the simulator's tests, and what they read from its
// stream: the status screen as the reader's scraper sees it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "status/scraper.h"
#include "tools/listen.h"   // LoopbackAddress

// The bytes of a string literal, NULs included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

inline const std::string kOffer = "\xff\xfb\x01\xff\xfd\x18";   // IAC WILL ECHO, IAC DO TERMINAL-TYPE

// A TCP client that keeps everything it receives.
class RawClient {
 public:
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = LoopbackAddress(port);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Receives until `done(received)` holds, the peer closes, or `timeout_ms` passes.
  // Returns whether `done` held.
  template <typename Done>
  bool ReadUntil(Done done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(received)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || closed) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        reset = n < 0 && errno == ECONNRESET;
        continue;
      }
      received.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool ReadUntilText(const std::string& text, int timeout_ms) {
    return ReadUntil([&](const std::string& r) { return r.find(text) != std::string::npos; }, timeout_ms);
  }
  // Reads until the peer closes; true when it did within the time.
  bool WaitClosed(int timeout_ms) {
    ReadUntil([&](const std::string&) { return closed; }, timeout_ms);
    return closed;
  }

  std::string received;
  bool closed = false;
  bool reset = false;   // the peer ended with a reset, not a close

 private:
  int fd_ = -1;
};

// The stream cut at every ESC, as the client's decoder cuts it.
inline std::vector<std::string> Segments(const std::string& stream) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = stream.find('\x1b', at)) != std::string::npos) {
    size_t next = stream.find('\x1b', at + 1);
    out.push_back(stream.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return out;
}

// How many drawings of the status screen `r` holds from `from` on: each one ends
// with the cursor parked at the prompt.
inline size_t Parks(const std::string& r, size_t from) {
  size_t parks = 0;
  for (size_t at = from; (at = r.find("\x1b[13;18H", at)) != std::string::npos; ++at) ++parks;
  return parks;
}

// What the status screen showed, scraped after each fragment of row 7.
struct Shown {
  std::string status, tx, rx, uptime, ip;
};

inline std::vector<Shown> ScrapeStatusScreen(const std::string& stream) {
  std::vector<Shown> shown;
  ScrapeState st;
  ScrapeInit(&st);
  for (const std::string& seg : Segments(stream)) {
    if (ScrapeLine(&st, seg.data(), seg.size()) & kScrapedRow7)
      shown.push_back({st.status, st.tx_text, st.rx_text, st.uptime, st.ip});
  }
  return shown;
}

constexpr int kHang = 10000;   // ms: generous bound for anything that should come at once

// Watches the status screen until `pred` holds for something shown.
template <typename Pred>
bool WaitShown(RawClient* client, size_t from, Pred pred, int timeout_ms) {
  return client->ReadUntil(
      [&](const std::string& r) {
        for (const Shown& s : ScrapeStatusScreen(r.substr(from)))
          if (pred(s)) return true;
        return false;
      },
      timeout_ms);
}

// Types the way to the status screen; returns where its drawing begins.
inline size_t OpenStatusScreen(RawClient* client) {
  client->Send("24\r\n1\r\n");
  EXPECT_TRUE(client->ReadUntilText("Menu 24.1", kHang));
  return client->received.rfind("\x1b[2J");
}
