// The status reader thread: a thin driver of the router session (status/session.h).
// It opens the connection the session asks for, pulls the lines, feeds them to the
// session with the time they came, sends what the session says, waits until the
// session's next deadline, and publishes the session's values in the shared record.
// Everything that decides the link's truth is in the session.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "status/clock.h"
#include "status/definition.h"
#include "status/link.h"
#include "status/reach.h"
#include "status/reader_internal.h"
#include "status/session.h"
#include "status/status.h"
#include "telnet/telnet.h"

using namespace status_internal;

namespace {

// A connect that takes longer is given up: the router is shown as "No Router"
// rather than "Connect Router..." for as long as the kernel would try.
constexpr int kConnectMs = 10000;
// The longest single wait on a connection when the session has no deadline.
constexpr int kWaitChunkMs = INT_MAX;

// What one driver keeps between its turns.
struct Driver {
  LinkStatus* ls;
  ReaderConfig config;
  Session session;
  TelConnection* conn;           // the connection the session asked for (link.conn); null: none
  RouterLink link;               // what carries conn
  TelStop* stop;                 // ends a connect under way (StopStatusReader, RestartStatusConnection)
  bool password_wait;            // what the session was last told of SetPasswordWait
  TargetAddress last_address;    // the address of the last attempt
  std::shared_ptr<const RouterDef> def;   // the target's definition the session drives; null: config.def
};

// Copies the session's values into the shared record and hands its drops over.
void Publish(Driver* d, bool changed) { PublishSession(&d->session, d->ls, changed); }

// Takes the connection back from the shared record, cuts short any send still under
// way on it, waits until no sender is inside TelWriteLine, and closes it.
void Retire(Driver* d) {
  if (!d->conn) return;
  {
    std::unique_lock<std::mutex> lock(d->ls->conn_lock);
    d->ls->connection = nullptr;
    TelShutdown(d->conn);
    d->ls->wake.wait(lock, [d] { return d->ls->senders == 0; });
  }
  RouterLinkClose(&d->link);
  d->conn = nullptr;
  if (d->config.tap_session) d->config.tap_session(d->config.tap_ctx, false, nullptr, nullptr);
}

// Keeps the SSH host key an attempt refused as unknown, for the question to the user.
void KeepHostKey(Driver* d, ReaderState why, const SshOpenResult& ssh) {
  // Made before the lock, so that no allocation happens under it.
  std::unique_ptr<HostKeyQuestion> question;
  if (why == ReaderState::kHostKeyUnknown) {
    question.reset(new HostKeyQuestion);
    std::memcpy(question->fingerprint, ssh.fingerprint, sizeof question->fingerprint);
    std::memcpy(question->entry, ssh.entry, sizeof question->entry);
  }
  std::lock_guard<std::mutex> lock(d->ls->value_lock);
  d->ls->host_key.swap(question);   // the old one is freed after the lock is released
}

// Tells the session what SetPasswordWait said since its last turn.
void SyncPasswordWait(Driver* d) {
  bool wait;
  char text[kTextSize];
  {
    std::lock_guard<std::mutex> lock(d->ls->conn_lock);
    wait = d->ls->password_wait;
  }
  if (wait == d->password_wait) return;
  {
    std::lock_guard<std::mutex> lock(d->ls->value_lock);
    std::memcpy(text, d->ls->password_wait_text, kTextSize);
  }
  d->password_wait = wait;
  SessionSetPasswordWait(&d->session, MonotonicMs(), wait ? (text[0] ? text : kStatusKeyring) : nullptr);
}

// What was asked from outside since the last turn.
enum class Asked { kNothing, kRestart, kStop };

// Takes what was asked: a stop, else a restart (then no longer asked). Caller
// holds conn_lock.
Asked TakeAsked(LinkStatus* ls) {
  if (ls->stopping) return Asked::kStop;
  if (!ls->restart) return Asked::kNothing;
  ls->restart = false;
  return Asked::kRestart;
}

// After a wait that ended with `asked`: true when stopping; a restart goes to
// the session, and anything else is `otherwise`'s to feed.
template <typename Otherwise>
bool Answer(Driver* d, Asked asked, Otherwise otherwise) {
  if (asked == Asked::kStop) return true;
  if (asked == Asked::kRestart) {
    SessionRestart(&d->session, MonotonicMs());
  } else {
    otherwise();
  }
  return false;
}

// The transport of an attempt: SSH when the profile asks for it or the router's
// definition is for SSH (then with the profile's SSH user, key and files), else Telnet.
RouterTransport ChooseTransport(const RouterTransport& profile, const RouterDef& def) {
  RouterTransport t = profile;
  if (def.transport == DefTransport::kSsh) t.kind = TransportKind::kSsh;
  return t;
}

// Opens the connection the session asked for and tells it how that went. Returns
// true when stopping.
bool Connect(Driver* d) {
  // The address is read afresh for every attempt. Another router's uptime says
  // nothing about this one's drops.
  const TargetAddress address = RouterTargetAddress(d->config.target);
  // The router type is read afresh too; a new one is driven from this attempt on.
  std::shared_ptr<const RouterDef> def = RouterTargetDefinition(d->config.target);
  if (def != d->def) {
    SessionSetDefinition(&d->session, def ? def.get() : d->config.def);
    d->def = std::move(def);
  }
  if (std::strcmp(address.c_str(), d->last_address.c_str()) != 0) {
    if (!d->last_address.empty()) SessionNewRouter(&d->session);
    d->last_address = address;
  }
  {
    std::lock_guard<std::mutex> lock(d->ls->conn_lock);
    if (d->ls->stopping) return true;
    d->ls->restart = false;   // a restart from here on ends what follows
    if (d->stop) TelStopClear(d->stop);
  }
  // The password goes to an SSH login, and to the router's prompt once connected.
  const TargetPassword password = RouterTargetPassword(d->config.target);
  SessionSetUser(&d->session, RouterTargetUser(d->config.target).c_str());
  RouterTransport transport = ChooseTransport(d->config.transport, *d->session.def);
  // A key file chosen since the reader started (the Settings dialog) is read afresh too.
  if (const auto key = RouterTargetKeyFile(d->config.target)) {
    if (key->size() < sizeof transport.key_file) std::memcpy(transport.key_file, key->c_str(), key->size() + 1);
  }
  if (transport.user[0] == '\0') {   // the console's user logs in over SSH too
    const auto user = RouterTargetUser(d->config.target);
    if (std::strlen(user.c_str()) < sizeof transport.user) std::strcpy(transport.user, user.c_str());
  }
  // A definition's own default port applies when the address names none, unless
  // the profile asks for SSH to a console whose definition is for Telnet.
  const bool def_port = (transport.kind == TransportKind::kSsh) == (d->session.def->transport == DefTransport::kSsh);
  const std::string open_at = def_port ? DefAddress(*d->session.def, address.c_str()) : std::string(address.c_str());
  if (d->config.tap_session) d->config.tap_session(d->config.tap_ctx, true, password.c_str(), transport.user);
  ReaderState why = ReaderState::kNoRouter;
  bool stopped = false;   // only with a stop or restart asked, which is read below
  auto* ssh = new SshOpenResult{};   // 3 KB: off the reader's stack
  const bool opened = RouterLinkOpen(&d->link, transport, open_at.c_str(), password.c_str(), kConnectMs, d->stop,
                                     d->config.tap, d->config.tap_ctx, &why, ssh, &stopped);
  if (transport.kind == TransportKind::kSsh) KeepHostKey(d, opened ? ReaderState::kConnecting : why, *ssh);
  delete ssh;
  TelConnection* conn = opened ? d->link.conn : nullptr;
  Asked asked;
  {
    std::lock_guard<std::mutex> lock(d->ls->conn_lock);
    asked = TakeAsked(d->ls);
    if (asked == Asked::kNothing) d->ls->connection = conn;
  }
  if (asked != Asked::kNothing) {
    // A stop or restart came during the open and could not reach this connection.
    if (conn) RouterLinkClose(&d->link);
    if (d->config.tap_session) d->config.tap_session(d->config.tap_ctx, false, nullptr, nullptr);
    return Answer(d, asked, [] {});
  }
  if (!conn) {
    if (d->config.tap_session) d->config.tap_session(d->config.tap_ctx, false, nullptr, nullptr);
    SessionConnectFailed(&d->session, MonotonicMs(), why);
    return false;
  }
  d->conn = conn;
  TelSetQuiet(conn, d->config.timing.quiet_ms);
  SessionConnected(&d->session, MonotonicMs(), password.c_str());
  return false;
}

// The stream of the connection ended: a stop, a restart, or the router's end.
// Returns true when stopping.
bool StreamEnded(Driver* d) {
  Asked asked;
  {
    std::lock_guard<std::mutex> lock(d->ls->conn_lock);
    asked = TakeAsked(d->ls);
  }
  return Answer(d, asked, [d] { SessionEnded(&d->session, MonotonicMs()); });
}

// Waits on the connection for a line or the session's deadline and feeds what
// came. Returns true when stopping.
bool TurnConnected(Driver* d) {
  const int64_t wake = SessionWakeAt(&d->session);
  int64_t now = MonotonicMs();
  // A deadline that has come is fed even while lines keep coming.
  if (wake >= 0 && now >= wake) {
    SessionTimer(&d->session, now, WallClockMs());
    return false;
  }
  const int wait_ms = wake < 0 ? kWaitChunkMs : static_cast<int>(std::min<int64_t>(wake - now, INT_MAX));
  if (TelWaitInput(d->conn, wait_ms)) {
    char line[kSessionLineSize];
    int n = TelReadString(d->conn, line, sizeof line);
    // A negative length (a line too long for the buffer) cannot come with a buffer
    // of the longest line; should it come, the line would stay queued for ever, so
    // it counts as an end.
    if (n <= 0) return StreamEnded(d);
    SessionLine(&d->session, MonotonicMs(), WallClockMs(), line, n);
    return false;
  }
  // TelWaitInput returns early only when the receive thread has ended.
  now = MonotonicMs();
  if (wake < 0 || now < wake) return StreamEnded(d);
  SessionTimer(&d->session, now, WallClockMs());
  return false;
}

// Without a connection: waits for the session's deadline, a stop, a restart or
// news of the password, and feeds what came. Returns true when stopping.
bool TurnIdle(Driver* d) {
  const int64_t wake = SessionWakeAt(&d->session);
  Asked asked;
  {
    std::unique_lock<std::mutex> lock(d->ls->conn_lock);
    auto woken = [d] { return d->ls->stopping || d->ls->restart || d->ls->password_wait != d->password_wait; };
    if (wake < 0) {
      d->ls->wake.wait(lock, woken);
    } else {
      const int64_t left = std::max<int64_t>(wake - MonotonicMs(), 0);
      d->ls->wake.wait_for(lock, std::chrono::milliseconds(left), woken);
    }
    asked = TakeAsked(d->ls);
  }
  return Answer(d, asked, [d] { SessionTimer(&d->session, MonotonicMs(), WallClockMs()); });
}

// One turn of the driver: what the session asked for, then a wait. Returns true when stopping.
bool Turn(Driver* d) {
  SyncPasswordWait(d);
  SessionOutput out;
  SessionTakeOutput(&d->session, &out);
  Publish(d, out.changed);
  if (out.close) Retire(d);
  if (out.connect) return Connect(d);
  for (int i = 0; i < out.send_count && d->conn; ++i) {
    if (out.sends[i].raw) {
      TelSendRaw(d->conn, out.sends[i].text, out.sends[i].len);
    } else {
      TelWriteLine(d->conn, out.sends[i].text, out.sends[i].len);
    }
  }
  explicit_bzero(&out, sizeof out);   // the password among the lines sent
  return d->conn ? TurnConnected(d) : TurnIdle(d);
}

}  // namespace

void PublishSession(Session* session, LinkStatus* ls, bool changed) {
  LinkDrop drops[kPendingDropsMax];
  int lost = 0;
  int n = SessionTakeDrops(session, drops, &lost);
  if (n > 0 || lost > 0) PublishDrops(ls, drops, n, lost);
  if (!changed) return;
  bool news;
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    // A new state or status text is painted at once (the first values of a
    // session come with the state Live); new rates, uptime or address of the
    // same state wait for the window's tick, which repaints every second anyway,
    // so that a router's redraws cost the window thread no wakeup of their own.
    news = ls->shown.state != session->shown.state ||
           std::strncmp(ls->shown.status, session->shown.status, kTextSize) != 0;
    ls->shown = session->shown;
    ls->stale_ms = std::max(session->timing.stale_ms, 1);
  }
  if (news) RequestRepaint(ls);
}

void StatusReader(LinkStatus* ls, ReaderConfig config) {
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->reader_running = true;
  }
  Driver driver{ls, config, {}, nullptr, {}, TelStopCreate(), false, {}, nullptr};
  Driver* d = &driver;
  SessionInitFor(&d->session, config.timing, config.def);
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->open_stop = d->stop;
  }
  SyncPasswordWait(d);
  SessionStart(&d->session, MonotonicMs());
  while (!Turn(d)) {
  }
  Retire(d);
  SessionWipe(&d->session);
  {
    std::lock_guard<std::mutex> lock(ls->conn_lock);
    ls->open_stop = nullptr;
  }
  TelStopDestroy(d->stop);
  // The last touch of `ls`: once the lock is released a waiter may destroy it.
  std::lock_guard<std::mutex> lock(ls->conn_lock);
  ls->reader_running = false;
  ls->wake.notify_all();
}
