// The status reader thread: connect, log in, reach the status screen, scrape it,
// watch it for staleness, and connect again with a back-off when it ends.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "status/linkwatch.h"
#include "status/login.h"
#include "status/reach.h"
#include "status/reader_internal.h"
#include "status/scraper.h"
#include "status/status.h"
#include "telnet/decoder.h"   // TEL_MARK_NOTICE
#include "telnet/telnet.h"

using namespace status_internal;

namespace {

constexpr int kLineSize        = 90;    // the longest line a connection delivers (89) and its NUL
static_assert(kLineSize == TEL_LINE_BUFFER, "a line buffer holds the longest line TelReadString gives");
constexpr int kScreenWaitReads = 251;   // reads spent waiting for the status screen's title
constexpr int kProbeMs         = 2000;  // how long the probe after a failed attempt waits
constexpr char kScreenTitle[]  = "24.1";

// How a session ended.
struct SessionResult {
  ReaderState end;      // kClosed, kSilent, kWrongPassword or kLoginTimeout
  int64_t screen_ms;    // how long it stood at the status screen
};

// Sets the reader's state and its text, no longer at the status screen (nothing
// reads as stale); with `clear_values` also empties uptime and IP address and
// zeroes the rates, so that values of an ended connection never pass for live
// ones. Then asks for a repaint.
void ShowState(LinkStatus* ls, ReaderState state, bool clear_values) {
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    ls->state = state;
    ls->quiet_since_ms = -1;
    CopyText(ls->status, ReaderStateText(state));
    if (clear_values) {
      ls->uptime[0] = '\0';
      ls->ip[0] = '\0';
      ls->rx_rate = 0;
      ls->tx_rate = 0;
      ls->last_update_ms = -1;
    }
  }
  RequestRepaint(ls);
}

// Copies what one ScrapeLine call changed into the shared record; a row 7 update
// makes the values live. The uptime goes through the drop rule first.
void PublishScrape(LinkStatus* ls, const ScrapeState& st, unsigned got, int64_t now_ms) {
  if (got & kScrapedUptime) {
    char tail[kTextSize];
    FieldTail(st.row7, kRowChars, kUptimeField, tail);
    NoteUptime(ls, st.uptime, tail, now_ms, WallClockMs());
  }
  std::lock_guard<std::mutex> lock(ls->value_lock);
  if (got & kScrapedStatus) CopyText(ls->status, st.status);
  if (got & kScrapedUptime) CopyText(ls->uptime, st.uptime);
  if (got & kScrapedIp) CopyText(ls->ip, st.ip);
  if (got & kScrapedRow7) MarkLive(ls, st.tx_rate, st.rx_rate, now_ms);
}

// Copies a kTextSize setting field under the settings lock; the copy always ends in a NUL.
void ReadSetting(const ReaderConfig& config, const char* field, char* out) {
  std::unique_lock<std::mutex> lock;
  if (config.settings_lock) lock = std::unique_lock<std::mutex>(*config.settings_lock);
  std::memcpy(out, field, kTextSize);
  out[kTextSize - 1] = '\0';
}

// Waits for the next line until the monotonic time `deadline_ms`: its length (> 0),
// 0 once the connection has ended, -1 when the deadline came first. A negative
// result of the read (a line too long for the buffer) cannot come with a buffer of
// 90 bytes; should it come, the line would stay queued for ever, so it counts as an end.
int ReadLineBy(TelConnection* conn, char* line, int64_t deadline_ms) {
  const int64_t left = std::max<int64_t>(deadline_ms - MonotonicMs(), 0);
  if (TelWaitInput(conn, static_cast<int>(std::min<int64_t>(left, INT32_MAX)))) {
    int n = TelReadString(conn, line, kLineSize);
    return n > 0 ? n : 0;
  }
  // TelWaitInput returns early only when the receive thread has ended.
  return MonotonicMs() < deadline_ms ? 0 : -1;
}

// Whether the line, echo mark aside, is the text we typed (the router echoing it).
bool IsOwnEcho(const char* line, int n, const char* password) {
  const char* s = n > 0 && line[0] == 0x06 ? line + 1 : line;
  return std::strcmp(s, password) == 0 || std::strcmp(s, "24") == 0 || std::strcmp(s, "1") == 0;
}

// Waits for the status screen's title: kLive when it came (or after 251 reads, as
// the screen is then scraped anyway), kClosed when the connection ended,
// kLoginTimeout at the deadline, kWrongPassword when the router asked for the
// password a second time or said that the login failed.
ReaderState WaitForScreen(TelConnection* conn, const char* password, int64_t deadline_ms) {
  char line[kLineSize];
  int prompts = 0;
  for (int i = 0; i < kScreenWaitReads; ++i) {
    int n = ReadLineBy(conn, line, deadline_ms);
    if (n == 0) return ReaderState::kClosed;
    if (n < 0) return ReaderState::kLoginTimeout;
    if (memmem(line, static_cast<size_t>(n), kScreenTitle, sizeof kScreenTitle - 1)) return ReaderState::kLive;
    if (IsOwnEcho(line, n, password)) continue;
    if (IsPasswordPrompt(line, static_cast<size_t>(n)) && ++prompts >= 2) return ReaderState::kWrongPassword;
    if (SaysLoginFailed(line, static_cast<size_t>(n))) return ReaderState::kWrongPassword;
  }
  return ReaderState::kLive;
}

// Whether the line is the notice of a connection that ended in error: the mark,
// "E" and the error number. Nothing of the stream follows it.
bool IsEndNotice(const char* line, int n) {
  return n >= 3 && static_cast<unsigned char>(line[0]) == TEL_MARK_NOTICE && line[1] == 'E' &&
         (line[2] == '-' || (line[2] >= '0' && line[2] <= '9'));
}

// Scrapes the status screen until the connection ends (kClosed) or has had no
// row 7 update for give_up_ms (kSilent). Stale from stale_ms on, which the values
// show by themselves when read: the reader wakes for input and to give up, never
// to count.
//
// Each line is scraped once the next one has come. The last line of a stream is
// whatever was pending when it ended, and an end in the middle of a fragment
// leaves part of a field: pasted over the row, "0:01:2" over "0:01:19" reads as
// 0:01:29, an uptime the router never showed, after which the next session's
// uptime would look like a drop. So the line the end delivered is never scraped.
// A line flushed after a quiet second is: the idle marker after it shows that the
// stream went on.
ReaderState FollowScreen(LinkStatus* ls, const ReaderConfig& config, TelConnection* conn) {
  const int give_up_ms = std::max(config.give_up_ms, 1);
  ScrapeState st;
  ScrapeInit(&st);
  char lines[2][kLineSize];   // the held line and the one read after it, in turn
  int fresh = 0;              // the buffer the next line is read into
  int held_n = 0;             // bytes of the held line, lines[1 - fresh]; 0: none held
  int64_t held_at = 0;        // when the held line came
  int64_t since = MonotonicMs();   // the last update, or the arrival at the screen
  NoteScreenReached(ls, since, config.stale_ms);
  for (;;) {
    if (held_n == 0 && MonotonicMs() - since >= give_up_ms) return ReaderState::kSilent;
    int n = ReadLineBy(conn, lines[fresh], since + give_up_ms);
    if (n == 0) return ReaderState::kClosed;   // a held line is dropped with the end
    if (n > 0 && IsEndNotice(lines[fresh], n)) continue;
    // A next line, or the deadline with a line held (it came in time): scrape it.
    if (held_n > 0) {
      unsigned got = ScrapeLine(&st, lines[1 - fresh], static_cast<size_t>(held_n));
      if (got) PublishScrape(ls, st, got, held_at);
      if (got & kScrapedRow7) since = held_at;
      held_n = 0;
    }
    if (n > 0) {
      held_n = n;
      held_at = MonotonicMs();
      fresh = 1 - fresh;
    }
  }
}

// Logs in on a standing connection and follows the status screen until the session ends.
SessionResult RunSession(LinkStatus* ls, const ReaderConfig& config, TelConnection* conn) {
  const int64_t stood = MonotonicMs();
  ShowState(ls, ReaderState::kLoggingIn, false);

  // The three lines go out back to back; an empty password sends nothing at all.
  char password[kTextSize];
  ReadSetting(config, config.settings->password, password);
  int password_len = static_cast<int>(strnlen(password, kTextSize));
  if (password_len > 0) TelWriteLine(conn, password, password_len);
  TelWriteLine(conn, "24", 2);
  TelWriteLine(conn, "1", 1);

  ReaderState login = WaitForScreen(conn, password, stood + std::max(config.login_ms, 1));
  explicit_bzero(password, sizeof password);
  if (login != ReaderState::kLive) return SessionResult{login, 0};

  const int64_t at_screen = MonotonicMs();
  ReaderState end = FollowScreen(ls, config, conn);
  return SessionResult{end, MonotonicMs() - at_screen};
}

// Takes the connection back from the shared record, cuts short any send still under
// way on it, waits until no sender is inside TelWriteLine, and closes it.
void RetireConnection(LinkStatus* ls, TelConnection* conn) {
  {
    std::unique_lock<std::mutex> lock(ls->conn_lock);
    ls->connection = nullptr;
    TelShutdown(conn);
    ls->wake.wait(lock, [ls] { return ls->senders == 0; });
  }
  TelClose(conn);
}

// Waits up to `ms` (negative: without limit) for a stop or a restart. Returns true
// when stopping.
bool WaitForStopOrRestart(LinkStatus* ls, int ms) {
  std::unique_lock<std::mutex> lock(ls->conn_lock);
  auto woken = [ls] { return ls->stopping || ls->restart; };
  if (ms < 0) {
    ls->wake.wait(lock, woken);
  } else {
    ls->wake.wait_for(lock, std::chrono::milliseconds(ms), woken);
  }
  return ls->stopping;
}

// Holds the reader back while SetPasswordWait says the password is not known,
// showing why. Returns true when stopping.
bool WaitForPassword(LinkStatus* ls) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    if (ls->stopping || !ls->password_wait) return ls->stopping;
  }
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    ls->state = ReaderState::kPasswordWait;
    ls->quiet_since_ms = -1;
    CopyText(ls->status, ls->password_wait_text[0] ? ls->password_wait_text : kStatusKeyring);
  }
  RequestRepaint(ls);
  std::unique_lock<std::mutex> lock(ls->conn_lock);
  ls->wake.wait(lock, [ls] { return ls->stopping || !ls->password_wait; });
  return ls->stopping;
}

bool RestartAsked(LinkStatus* ls) {
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  return ls->restart;
}

}  // namespace

void StatusReader(LinkStatus* ls, ReaderConfig config) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = true;
  }
  const int first_ms = std::max(config.backoff_first_ms, 1);
  const int max_ms = std::max(config.backoff_max_ms, first_ms);
  int backoff_ms = first_ms;
  char last_address[kTextSize] = "";
  for (;;) {
    if (WaitForPassword(ls)) break;
    {
      std::lock_guard<std::mutex> lock(ls->conn_lock);
      if (ls->stopping) break;
      ls->restart = false;   // a restart from here on ends what follows
    }
    ShowState(ls, ReaderState::kConnecting, false);
    // The address is read afresh for every attempt. Another router's uptime says
    // nothing about this one's drops.
    char address[kTextSize];
    ReadSetting(config, config.settings->router_address, address);
    TrimAddress(address);
    if (std::strcmp(address, last_address) != 0) {
      if (last_address[0] != '\0') UptimeTrackInit(&ls->track);
      CopyText(last_address, address);
    }
    TelConnection* conn = TelOpen(address, 0);
    bool stopping, restart;
    {
      std::lock_guard<std::mutex> lock(ls->conn_lock);
      stopping = ls->stopping;
      restart = ls->restart;
      if (!stopping && !restart) ls->connection = conn;
    }
    if (stopping || restart) {
      // A stop or restart came during TelOpen and could not reach this connection.
      if (conn) TelClose(conn);
      if (stopping) break;
      backoff_ms = first_ms;
      continue;
    }
    ReaderState end;
    if (!conn) {
      end = ProbeRouter(address, kProbeMs);
    } else {
      SessionResult r = RunSession(ls, config, conn);
      RetireConnection(ls, conn);
      NoteSessionEnd(ls);
      end = r.end;
      if (r.screen_ms >= config.backoff_reset_ms) backoff_ms = first_ms;
    }
    if (RestartAsked(ls)) {
      backoff_ms = first_ms;
      continue;
    }
    ShowState(ls, end, true);
    // A refused password is not tried again: wait for new settings or the stop.
    const int wait_ms = end == ReaderState::kWrongPassword ? -1 : backoff_ms;
    if (WaitForStopOrRestart(ls, wait_ms)) break;
    if (RestartAsked(ls)) {
      backoff_ms = first_ms;
      continue;
    }
    backoff_ms = static_cast<int>(std::min<int64_t>(int64_t{backoff_ms} * 2, max_ms));
  }
  // The last touch of `ls`: once the lock is released a waiter may destroy it.
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->reader_running = false;
  ls->wake.notify_all();
}
