// The status reader thread and the shared link status.
//
// Lifetime of a connection: the reader opens it, publishes it in `connection` under
// conn_lock, and is the only one that closes it. To close, it takes the pointer back
// under conn_lock, waits until no SendToRouter call is inside TelWriteLine on it, and
// only then calls TelClose. StopStatusReader never closes: it shuts the socket down,
// which ends the receive thread, so the reader's blocked read returns 0 and the reader
// takes the ordinary close path.
#include "status/status.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "status/scraper.h"
#include "telnet/telnet.h"

namespace {

constexpr int kLineSize        = 90;    // the longest line a connection delivers (89) and its NUL
constexpr int kScreenWaitReads = 251;   // reads spent waiting for the status screen's title
constexpr int kBackoffFirstMs  = 2000;  // first wait before a new connection attempt
constexpr int kBackoffMaxMs    = 60000; // the wait doubles up to this
constexpr char kScreenTitle[]  = "24.1";

void DoNothing(void*) {}

// Copies a text of at most kTextSize - 1 bytes into a kTextSize buffer, NUL-terminated.
void CopyText(char* dst, const char* src) {
  size_t n = strnlen(src, kTextSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Calls the installed repaint hook, outside value_lock.
void RequestRepaint(LinkStatus* ls) {
  RepaintHook hook;
  void* ctx;
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    hook = ls->repaint;
    ctx = ls->repaint_ctx;
  }
  hook(ctx);
}

// Sets the status text; with `clear_values` also empties uptime and IP address and
// zeroes the rates, so that values of an ended connection never pass for live ones.
// Then asks for a repaint.
void ShowReaderStatus(LinkStatus* ls, const char* text, bool clear_values) {
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    CopyText(ls->status, text);
    if (clear_values) {
      ls->uptime[0] = '\0';
      ls->ip[0] = '\0';
      ls->rx_rate = 0;
      ls->tx_rate = 0;
    }
  }
  RequestRepaint(ls);
}

// Copies what one ScrapeLine call changed into the shared record.
void PublishScrape(LinkStatus* ls, const ScrapeState& st, unsigned got) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  if (got & kScrapedStatus) CopyText(ls->status, st.status);
  if (got & kScrapedUptime) CopyText(ls->uptime, st.uptime);
  if (got & kScrapedIp) CopyText(ls->ip, st.ip);
  if (got & kScrapedRow7) {
    ls->tx_rate = st.tx_rate;
    ls->rx_rate = st.rx_rate;
  }
}

// Copies a kTextSize setting field under the settings lock; the copy always ends in a NUL.
void ReadSetting(const ReaderConfig& config, const char* field, char* out) {
  std::unique_lock<std::mutex> lock;
  if (config.settings_lock) lock = std::unique_lock<std::mutex>(*config.settings_lock);
  std::memcpy(out, field, kTextSize);
  out[kTextSize - 1] = '\0';
}

// Logs in on a standing connection and scrapes the status screen until the
// connection ends. Returns whether the status screen's title was seen.
bool RunSession(LinkStatus* ls, const ReaderConfig& config, TelConnection* conn) {
  ShowReaderStatus(ls, kStatusSendPass, false);

  // The three lines go out back to back; an empty password sends nothing at all.
  char password[kTextSize];
  ReadSetting(config, config.settings->password, password);
  int password_len = static_cast<int>(strnlen(password, kTextSize));
  if (password_len > 0) TelWriteLine(conn, password, password_len);
  explicit_bzero(password, sizeof password);
  TelWriteLine(conn, "24", 2);
  TelWriteLine(conn, "1", 1);

  // Every read below returns a line (n > 0), or 0 once the receive thread has ended.
  // A negative result (a line too long for the buffer) cannot come with a buffer of
  // 90 bytes; should it come, the line would stay queued for ever, so the connection
  // is given up like an ended one.
  char line[kLineSize];
  bool saw_title = false;
  for (int i = 0; i < kScreenWaitReads; ++i) {
    int n = TelReadString(conn, line, kLineSize);
    if (n <= 0) return false;
    if (memmem(line, static_cast<size_t>(n), kScreenTitle, sizeof kScreenTitle - 1)) {
      saw_title = true;
      break;
    }
  }

  ScrapeState st;
  ScrapeInit(&st);
  for (;;) {
    int n = TelReadString(conn, line, kLineSize);
    if (n <= 0) return saw_title;
    unsigned got = ScrapeLine(&st, line, static_cast<size_t>(n));
    if (got) PublishScrape(ls, st, got);
  }
}

// Shuts the connection's socket down: the receive thread ends, so a blocked read
// returns 0, and a blocked send fails. Caller holds conn_lock.
void ShutDownSocket(TelConnection* conn) {
  TelPeer peer{};
  peer.socket = -1;
  TelQueryPeer(conn, &peer);
  if (peer.socket >= 0) shutdown(peer.socket, SHUT_RDWR);
}

// Takes the connection back from the shared record, cuts short any send still under
// way on it, waits until no sender is inside TelWriteLine, and closes it.
void RetireConnection(LinkStatus* ls, TelConnection* conn) {
  {
    std::unique_lock<std::mutex> lock(ls->conn_lock);
    ls->connection = nullptr;
    ShutDownSocket(conn);
    ls->wake.wait(lock, [ls] { return ls->senders == 0; });
  }
  TelClose(conn);
}

}  // namespace

void LinkStatusInit(LinkStatus* ls) {
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    ls->ip[0] = '\0';
    ls->prev_uptime[0] = '\0';
    ls->uptime[0] = '\0';
    ls->status[0] = '\0';
    ls->rx_rate = 0;
    ls->tx_rate = 0;
    ls->repaint = DoNothing;
    ls->repaint_ctx = nullptr;
  }
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->connection = nullptr;
  ls->stopping = false;
  ls->senders = 0;
  ls->reader_running = false;
}

void SetRepaintHook(LinkStatus* ls, RepaintHook hook, void* ctx) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  ls->repaint = hook ? hook : DoNothing;
  ls->repaint_ctx = hook ? ctx : nullptr;
}

LinkValues ReadLinkValues(LinkStatus* ls) {
  LinkValues v;
  std::lock_guard<std::mutex> lock(ls->value_lock);
  std::memcpy(v.ip, ls->ip, kTextSize);
  std::memcpy(v.uptime, ls->uptime, kTextSize);
  std::memcpy(v.status, ls->status, kTextSize);
  v.rx_rate = ls->rx_rate;
  v.tx_rate = ls->tx_rate;
  return v;
}

int SendToRouter(LinkStatus* ls, const char* text, int len) {
  TelConnection* conn;
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    if (!ls->connection || ls->stopping) return 0;
    conn = ls->connection;
    ++ls->senders;
  }
  int result = TelWriteLine(conn, text, len);
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    if (--ls->senders == 0) ls->wake.notify_all();
  }
  return result;
}

void StatusReader(LinkStatus* ls, ReaderConfig config) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = true;
  }
  int backoff_ms = kBackoffFirstMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(ls->conn_lock);
      if (ls->stopping) break;
    }
    ShowReaderStatus(ls, kStatusConnecting, false);
    // The address is read afresh for every attempt, so that a corrected address
    // applies at the next attempt without a restart.
    char address[kTextSize];
    ReadSetting(config, config.settings->router_address, address);
    TelConnection* conn = TelOpen(address, 0);
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(ls->conn_lock);
      stopping = ls->stopping;
      if (!stopping) ls->connection = conn;
    }
    if (stopping) {
      // StopStatusReader came during TelOpen and could not reach this connection.
      if (conn) TelClose(conn);
      break;
    }
    if (!conn) {
      ShowReaderStatus(ls, kStatusNoRouter, true);
    } else {
      bool reached_screen = RunSession(ls, config, conn);
      RetireConnection(ls, conn);
      ShowReaderStatus(ls, kStatusClosed, true);
      if (reached_screen) backoff_ms = kBackoffFirstMs;
    }
    std::unique_lock<std::mutex> lock(ls->conn_lock);
    if (ls->wake.wait_for(lock, std::chrono::milliseconds(backoff_ms),
                          [ls] { return ls->stopping; })) {
      break;
    }
    backoff_ms = std::min(backoff_ms * 2, kBackoffMaxMs);
  }
  // The last touch of `ls`: once the lock is released a waiter may destroy it.
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->reader_running = false;
  ls->wake.notify_all();
}

void StopStatusReader(LinkStatus* ls) {
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->stopping = true;
  if (ls->connection) ShutDownSocket(ls->connection);
  ls->wake.notify_all();
}

bool StartStatusReader(LinkStatus* ls, ReaderConfig config) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = true;   // set before the thread runs, so a stop right away waits for it
  }
  try {
    std::thread(StatusReader, ls, config).detach();
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = false;
    return false;
  }
  return true;
}

bool StopStatusReaderWait(LinkStatus* ls, int timeout_ms) {
  StopStatusReader(ls);
  std::unique_lock<std::mutex> lock(ls->conn_lock);
  return ls->wake.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                           [ls] { return !ls->reader_running; });
}
