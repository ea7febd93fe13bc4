// The shared link status: its values, the drops kept for the tick, the
// connection's hand-over between the reader and the window thread, and the
// reader's stop and restart. The reader's thread body is in status/reader.cpp.
//
// Lifetime of a connection: the reader opens it, publishes it in `connection` under
// conn_lock, and is the only one that closes it. To close, it takes the pointer back
// under conn_lock, waits until no SendToRouter call is inside TelWriteLine on it, and
// only then calls TelClose. StopStatusReader and RestartStatusConnection never
// close: they shut the socket down, which ends the receive thread, so the reader's
// blocked read returns 0 and the reader takes the ordinary close path.
#include "status/status.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "settings/text.h"
#include "status/reader_internal.h"
#include "telnet/telnet.h"

namespace {

constexpr int64_t kTimeoutMaxMs = 86400000;   // a day: the largest time-out ReaderTimeoutsFrom takes

void DoNothing(void*) {}

// Reads a decimal number in [1, kTimeoutMaxMs] from text up to `end`; false otherwise.
bool ParseTimeout(const char* text, const char* end, int* out) {
  if (text == end) return false;
  int64_t v = 0;
  for (const char* p = text; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > kTimeoutMaxMs) return false;
  }
  if (v < 1) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

void FormatStaleText(char* out, int64_t seconds) {
  // "No Update " is 10 characters: 8 digits and the "s" fit in 19.
  constexpr int64_t kMax = 99999999;
  seconds = std::clamp<int64_t>(seconds, 0, kMax);
  std::snprintf(out, kTextSize, "%s%llds", kStatusStalePrefix, static_cast<long long>(seconds));
}

bool ReaderTimeoutsFrom(const char* text, ReaderConfig* config) {
  if (!text) return false;
  int values[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    const char* end = i < 3 ? std::strchr(p, ',') : p + std::strlen(p);
    if (!end || !ParseTimeout(p, end, &values[i])) return false;
    p = end + 1;
  }
  config->timing.stale_ms = values[0];
  config->timing.give_up_ms = values[1];
  config->timing.login_ms = values[2];
  config->timing.backoff_reset_ms = values[3];
  return true;
}

namespace status_internal {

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

}  // namespace status_internal

using namespace status_internal;

void LinkStatusInit(LinkStatus* ls) {
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    LinkShownInit(&ls->shown);
    ls->stale_ms = 1;
    ls->drop_count = 0;
    ls->drops_lost = 0;
    ls->repaint = DoNothing;
    ls->repaint_ctx = nullptr;
    ls->password_wait_text[0] = '\0';
    ls->host_key.reset();
  }
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->connection = nullptr;
  ls->open_stop = nullptr;
  ls->stopping = false;
  ls->restart = false;
  ls->senders = 0;
  ls->reader_running = false;
  ls->password_wait = false;
}

bool ReadHostKeyQuestion(LinkStatus* ls, char (&fingerprint)[kSshFingerprintSize], char (&entry)[kSshEntrySize]) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  if (ls->shown.state != ReaderState::kHostKeyUnknown || !ls->host_key) return false;
  std::memcpy(fingerprint, ls->host_key->fingerprint, sizeof fingerprint);
  std::memcpy(entry, ls->host_key->entry, sizeof entry);
  return true;
}

void SetRepaintHook(LinkStatus* ls, RepaintHook hook, void* ctx) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  ls->repaint = hook ? hook : DoNothing;
  ls->repaint_ctx = hook ? ctx : nullptr;
}

LinkValues ReadLinkValues(LinkStatus* ls) { return ReadLinkValuesAt(ls, MonotonicMs()); }

LinkValues ReadLinkValuesAt(LinkStatus* ls, int64_t now) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  return LinkShownAt(ls->shown, ls->stale_ms, now);
}

void LinkShownInit(LinkShown* s) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->state = ReaderState::kIdle;
  LineFiguresClear(&s->figures);
  s->uptime_s = -1;
  s->last_update_ms = -1;
  s->quiet_since_ms = -1;
  s->answer_wall_ms = -1;
}

void LinkShownLive(LinkShown* s, int32_t tx_rate, int32_t rx_rate, int64_t at_ms) {
  s->tx_rate = tx_rate;
  s->rx_rate = rx_rate;
  s->last_update_ms = at_ms;
  s->quiet_since_ms = at_ms;
  s->state = ReaderState::kLive;
  ++s->updates;
}

LinkValues LinkShownAt(const LinkShown& s, int stale_ms, int64_t now) {
  LinkValues v;
  static_cast<LinkFace&>(v) = s;
  v.updates = s.updates;
  v.uptime_s = v.uptime[0] ? s.uptime_s : -1;   // an uptime cleared with its connection reads as none
  v.polled = s.polled;
  v.answer_wall_ms = s.answer_wall_ms;
  v.update_age_s = -1;
  if (s.last_update_ms >= 0)
    v.update_age_s = static_cast<int32_t>(std::clamp<int64_t>((now - s.last_update_ms) / 1000, 0, INT32_MAX));
  // The screen quiet for the stale threshold: its values are no longer the line's.
  if (s.quiet_since_ms >= 0 && now - s.quiet_since_ms >= std::max(stale_ms, 1)) {
    v.state = ReaderState::kStale;
    FormatStaleText(v.status, (now - s.quiet_since_ms) / 1000);
    v.rx_rate = 0;
    v.tx_rate = 0;
  }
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
  int result = TelTryWriteLine(conn, text, len);
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    if (--ls->senders == 0) ls->wake.notify_all();
  }
  return result;
}

int TakeLinkDrops(LinkStatus* ls, LinkDrop* out, int* lost) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  int n = ls->drop_count;
  std::copy(ls->drops, ls->drops + n, out);
  *lost = ls->drops_lost;
  ls->drop_count = 0;
  ls->drops_lost = 0;
  return n;
}

void PublishDrops(LinkStatus* ls, const LinkDrop* drops, int count, int lost) {
  std::lock_guard<std::mutex> lock(ls->value_lock);
  for (int i = 0; i < count; ++i) {
    if (ls->drop_count < kPendingDropsMax) {
      ls->drops[ls->drop_count++] = drops[i];
    } else {
      ++lost;
    }
  }
  ls->drops_lost = static_cast<int>(std::min<int64_t>(int64_t{ls->drops_lost} + std::max(lost, 0), INT32_MAX));
}


void StopStatusReader(LinkStatus* ls) {
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->stopping = true;
  if (ls->connection) TelShutdown(ls->connection);
  if (ls->open_stop) TelStopSignal(ls->open_stop);
  ls->wake.notify_all();
}

void RestartStatusConnection(LinkStatus* ls) {
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->restart = true;
  if (ls->connection) TelShutdown(ls->connection);
  if (ls->open_stop) TelStopSignal(ls->open_stop);
  ls->wake.notify_all();
}

void SetPasswordWait(LinkStatus* ls, const char* text) {
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    SetText(ls->password_wait_text, text);
    if (text) {
      ls->shown.state = ReaderState::kPasswordWait;
      SetText(ls->shown.status, text);
    }
  }
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->password_wait = text != nullptr;
    ls->wake.notify_all();
  }
  if (text) RequestRepaint(ls);
}

bool StartStatusReader(LinkStatus* ls, ReaderConfig config) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    if (ls->thread.joinable()) return false;
    ls->reader_running = true;   // set before the thread runs, so a stop right away waits for it
  }
  try {
    ls->thread = std::thread(StatusReader, ls, config);
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = false;
    return false;
  }
  return true;
}

bool StopStatusReaderWait(LinkStatus* ls, int timeout_ms) {
  StopStatusReader(ls);
  {
    std::unique_lock<std::mutex> lock(ls->conn_lock);
    auto returned = [ls] { return !ls->reader_running; };
    if (timeout_ms < 0) {
      ls->wake.wait(lock, returned);
    } else if (!ls->wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), returned)) {
      return false;
    }
  }
  if (ls->thread.joinable()) ls->thread.join();
  return true;
}

LinkStatus::~LinkStatus() {
  if (thread.joinable()) StopStatusReaderWait(this, -1);
}
