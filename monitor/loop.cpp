// The monitor's event loop: the slots of the routers, their sockets on one epoll
// set, their deadlines on one timer heap, and the resolver thread beside it.
#include "monitor/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>

#include "ssh/ssh.h"
#include "status/clock.h"
#include "status/link.h"
#include "status/reach.h"
#include "status/session.h"
#include "telnet/decoder.h"
#include "telnet/socket.h"
#include "telnet/stop.h"

namespace {

// A connect (look-up included) that takes longer is given up, as the gadget's
// reader gives it up: the router is shown as "No Router".
constexpr int64_t kConnectMs = 10000;
// What one readiness of a socket hands over at most: the receive thread's size
// (telnet.cpp), one buffer for the whole loop.
constexpr size_t kReceiveSize = 4096;
// A connection's bytes not yet written: the login's three lines (at most 92
// bytes each with CR LF) and option refusals (3 bytes each), many times over.
// A router that reads nothing while more than this is due is given up.
constexpr int kOutSize = 1024;
// Descriptors the routers' sockets leave free under RLIMIT_NOFILE: for the HTTP
// side's connections, the disconnect logs, a config reload and the resolver, so
// that a fleet too large for the limit leaves routers unwatched (and says so)
// rather than starving the rest of the monitor.
constexpr int kDescriptorReserve = 32;
// Readiness events taken per epoll_wait.
constexpr int kEventsMax = 256;
// Loop milliseconds the loop rests after a wake that took fewer than kEventsMax
// events, so that the next wake finds many routers' reads and timers at once:
// at 10 000 routers redrawing every second, a wake for each read and each quiet
// second costs more in switches than the reads themselves. Every deadline and
// read is taken at most this late, well inside the second the sessions count in.
constexpr int64_t kWakeGapMs = 5;
// The id of the wake-up eventfd in the epoll set; slots use their index (below 2^32 - 1).
constexpr uint64_t kWakeId = UINT64_MAX;

enum class Conn : uint8_t { kNone, kResolving, kConnecting, kSshOpening, kOpen };

// One router in the loop.
struct Slot {
  LoopRouter router{};
  uint32_t life = 0;            // bumped when the slot is reused: tells old timers apart
  uint32_t epoch = 0;           // bumped at each attempt and close: tells old events and look-ups apart
  bool used = false;
  Session session{};
  TelDecoder dec{};
  Conn conn = Conn::kNone;
  int fd = -1;
  bool want_write = false;      // EPOLLOUT is in the registered mask
  TelAddressList addrs{};       // kConnecting: the addresses of the attempt
  int next_addr = 0;            // kConnecting: the next address to try
  TelOpenError reason = TEL_OPEN_OK;   // the most telling failure of the attempt so far
  int64_t attempt_end = 0;      // kResolving, kConnecting: the attempt's deadline
  int64_t share_end = 0;        // kConnecting: the deadline of the address being tried
  int64_t idle_at = -1;         // kOpen: when the quiet second comes; -1: reported already
  int echo_debt = 0;            // as the connection record's (telnet/connection.h)
  int out_len = 0;
  unsigned char out[kOutSize];
  bool discard = false;         // the session closed within one read: its lines are not fed
  int64_t timer_at = -1;        // the time of the slot's live heap entry; -1: none
  SshLink* ssh = nullptr;       // kOpen over SSH: the link whose stream `fd` is
  std::shared_ptr<CaptureFile> captured;   // the capture with a session under way; null: none
};

struct TimerEntry {
  int64_t at;
  uint32_t index;
  uint32_t life;
  bool operator>(const TimerEntry& o) const { return at > o.at; }
};

// A look-up asked of the resolver thread, and its answer.
struct LookUp {
  uint32_t index;
  uint32_t epoch;
  TargetAddress address;
  int64_t timeout_ms;           // real milliseconds
  TelOpenError result;
  TelAddressList addrs;
};

// An SSH open asked of the helper thread, and its answer.
struct SshAsk {
  SshAsk() = default;
  SshAsk(const SshAsk&) = delete;
  SshAsk& operator=(const SshAsk&) = delete;
  ~SshAsk() { TelStopDestroy(stop); }
  uint32_t index;
  uint32_t epoch;
  TelStop* stop = nullptr;      // ends this open: its router taken out, or the loop's stop
  TargetAddress address;
  TargetPassword password;
  RouterTransport transport;
  std::shared_ptr<CaptureFile> capture;
  int64_t timeout_ms;           // real milliseconds
  SshLink* link = nullptr;      // the answer: the link, or null and `result`
  SshOpenResult result{};
};

struct Command {
  std::vector<LoopRouter> add;
  std::vector<LinkStatus*> remove;
};

}  // namespace

struct MonitorLoop {
  LoopClock clock;
  SessionTiming timing;
  int epoll_fd = -1;
  int wake_fd = -1;             // eventfd: commands, look-ups answered, the stop
  std::thread thread;
  std::thread resolver;
  std::thread ssh_helper;
  TelStop* resolver_stop = nullptr;   // ends a look-up under way at the stop (an SSH open has its own)

  // The loop thread's own.
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<uint32_t> free_slots;
  std::unordered_map<LinkStatus*, uint32_t> by_link;
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> timers;
  int sockets = 0;              // routers' sockets open
  int socket_cap = 0;           // the most that may be: the descriptor limit less kDescriptorReserve
  unsigned char receive[kReceiveSize];

  // Shared, under `lock`.
  std::mutex lock;
  std::condition_variable changed;   // a command done; a look-up asked; the stop
  bool stopping = false;
  std::deque<Command> commands;
  uint64_t commands_asked = 0, commands_done = 0;
  std::deque<LookUp> lookups_asked, lookups_done;
  std::deque<std::unique_ptr<SshAsk>> ssh_asked, ssh_done;
  SshAsk* ssh_current = nullptr;     // the open the helper thread is doing; null: none
};

namespace {

// Wakes the loop thread from any thread.
void Wake(MonitorLoop* l) {
  const uint64_t one = 1;
  ssize_t ignored = write(l->wake_fd, &one, sizeof one);
  (void)ignored;
}

// The quiet time of a connection (SessionTiming::quiet_ms, at least 1 ms): the
// decoder then flushes a pending line and marks the idle time, as the receive
// thread of telnet.cpp does after TelSetQuiet.
int64_t QuietMs(const MonitorLoop* l) { return std::max(l->timing.quiet_ms, 1); }

uint64_t EventId(uint32_t index, uint32_t epoch) { return (uint64_t{index} << 32) | epoch; }

// The decoder's sink for one read of one slot: lines go to the session, refusals
// and echo changes to the slot.
struct SlotSink final : TelSink {
  Slot* s;
  int64_t now, wall;
  SlotSink(Slot* slot, int64_t n, int64_t w) : s(slot), now(n), wall(w) {}
  bool TakeEchoMark() override {
    if (s->echo_debt <= 1) return false;
    --s->echo_debt;
    return true;
  }
  void Line(const unsigned char* line, int n) override {
    if (s->discard) return;
    SessionLine(&s->session, now, wall, reinterpret_cast<const char*>(line), n);
    // Once the session closes the connection, the rest of the read is not its.
    if (s->session.out.close || s->session.out.connect) s->discard = true;
  }
  void Refuse(unsigned char option) override {
    const unsigned char wont[3] = {255, 252, option};   // IAC WONT option
    if (s->out_len + 3 > kOutSize) return;   // the flush below gives such a router up
    std::memcpy(s->out + s->out_len, wont, 3);
    s->out_len += 3;
  }
  void Echo(bool on) override { s->echo_debt = on ? 1 : 0; }
};

// Registers or changes `s`'s socket in the epoll set for reading (open) or
// writing (connecting, or bytes due). False when epoll refused.
bool Watch(MonitorLoop* l, Slot* s, uint32_t index, int op) {
  epoll_event ev{};
  const uint32_t out = EPOLLOUT, in = EPOLLIN;
  ev.events = s->conn == Conn::kConnecting ? out : in | (s->want_write ? out : 0u);
  ev.data.u64 = EventId(index, s->epoch);
  return epoll_ctl(l->epoll_fd, op, s->fd, &ev) == 0;
}

// Ends whatever connection or attempt `s` has: the socket closed, a look-up
// under way forgotten, the bytes due wiped.
void CloseConn(MonitorLoop* l, Slot* s) {
  if (s->ssh) {
    SshClose(s->ssh);   // closes the stream `fd`, which leaves the epoll set with it
    s->ssh = nullptr;
    s->fd = -1;
    --l->sockets;
  }
  if (s->fd >= 0) {
    close(s->fd);   // leaves the epoll set with it
    --l->sockets;
  }
  if (s->captured) CaptureSessionEnd(s->captured.get());
  s->captured.reset();
  s->fd = -1;
  s->conn = Conn::kNone;
  ++s->epoch;
  explicit_bzero(s->out, sizeof s->out);
  s->out_len = 0;
  s->want_write = false;
  s->idle_at = -1;
  s->echo_debt = 0;
  s->discard = false;
}

// The attempt failed for `why`: the session is told and the system error noted.
void AttemptFailed(MonitorLoop* l, Slot* s, int64_t now, TelOpenError why, int error) {
  CloseConn(l, s);
  if (why == TEL_OPEN_SYSTEM && s->router.system_error) s->router.system_error->store(error ? error : ENOMEM);
  SessionConnectFailed(&s->session, now, ReaderStateOfOpenError(why));
}

// Starts connecting to the next address of the attempt, or fails the attempt
// when none is left or its time is up.
void ConnectNext(MonitorLoop* l, Slot* s, uint32_t index, int64_t now) {
  while (s->next_addr < s->addrs.count) {
    if (now >= s->attempt_end) {
      s->reason = TelMoreTelling(s->reason, TEL_OPEN_TIMED_OUT);
      break;
    }
    const int remaining = s->addrs.count - s->next_addr;
    if (s->fd >= 0) {   // the socket of the address that failed
      close(s->fd);
      s->fd = -1;
      --l->sockets;
    }
    if (l->sockets >= l->socket_cap) {
      AttemptFailed(l, s, now, TEL_OPEN_SYSTEM, EMFILE);
      return;
    }
    TelOpenError error = TEL_OPEN_OK;
    const int fd = TelConnectStart(s->addrs.address[s->next_addr++], &error);
    if (fd < 0) {
      if (error == TEL_OPEN_SYSTEM) {
        AttemptFailed(l, s, now, error, errno);
        return;
      }
      s->reason = TelMoreTelling(s->reason, error);
      continue;
    }
    s->fd = fd;
    ++l->sockets;
    ++s->epoch;
    s->conn = Conn::kConnecting;
    s->share_end = now + (s->attempt_end - now) / remaining;
    if (!Watch(l, s, index, EPOLL_CTL_ADD)) {
      AttemptFailed(l, s, now, TEL_OPEN_SYSTEM, errno);
      return;
    }
    return;
  }
  const TelOpenError why = s->reason != TEL_OPEN_OK ? s->reason : TEL_OPEN_NAME_NOT_FOUND;
  AttemptFailed(l, s, now, why, 0);
}

// Asks the resolver for the addresses of `s`'s router.
void BeginAttempt(MonitorLoop* l, Slot* s, uint32_t index, int64_t now) {
  CloseConn(l, s);
  s->attempt_end = now + kConnectMs;
  s->reason = TEL_OPEN_OK;
  s->next_addr = 0;
  if (s->router.transport && s->router.transport->kind == TransportKind::kSsh) {
    auto ask = std::make_unique<SshAsk>();
    ask->stop = TelStopCreate();
    if (ask->stop == nullptr) {
      AttemptFailed(l, s, now, TEL_OPEN_SYSTEM, errno != 0 ? errno : EMFILE);
      return;
    }
    s->conn = Conn::kSshOpening;
    ask->index = index;
    ask->epoch = s->epoch;
    ask->address = RouterTargetAddress(s->router.target);
    ask->password = RouterTargetPassword(s->router.target);
    ask->transport = *s->router.transport;
    ask->capture = s->router.capture;
    ask->timeout_ms = LoopRealWaitMs(l->clock, kConnectMs);
    {
      std::lock_guard<std::mutex> hold(l->lock);
      l->ssh_asked.push_back(std::move(ask));
    }
    l->changed.notify_all();
    return;
  }
  s->conn = Conn::kResolving;
  LookUp q{};
  q.index = index;
  q.epoch = s->epoch;
  q.address = RouterTargetAddress(s->router.target);
  q.timeout_ms = LoopRealWaitMs(l->clock, kConnectMs);
  {
    std::lock_guard<std::mutex> hold(l->lock);
    l->lookups_asked.push_back(q);
  }
  l->changed.notify_all();
}

// Writes what is due on `s`'s connection without blocking. False when the
// connection failed (the caller ends it).
bool Flush(MonitorLoop* l, Slot* s, uint32_t index) {
  while (s->out_len > 0) {
    const ssize_t n = send(s->fd, s->out, static_cast<size_t>(s->out_len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    if (s->captured && !s->ssh) CaptureRecord(s->captured.get(), RelayWay::kToRouter, s->out, static_cast<size_t>(n));
    std::memmove(s->out, s->out + n, static_cast<size_t>(s->out_len - n));
    s->out_len -= static_cast<int>(n);
    explicit_bzero(s->out + s->out_len, static_cast<size_t>(n));   // the password among what went
  }
  const bool want = s->out_len > 0;
  if (want != s->want_write) {
    s->want_write = want;
    if (!Watch(l, s, index, EPOLL_CTL_MOD)) return false;
  }
  return true;
}

// Queues one line and CR LF; false when there is no room (the router reads nothing).
bool QueueLine(Slot* s, const char* text, int len) {
  if (len <= 0 || s->out_len + len + 2 > kOutSize) return len <= 0;
  std::memcpy(s->out + s->out_len, text, static_cast<size_t>(len));
  s->out[s->out_len + len] = '\r';
  s->out[s->out_len + len + 1] = '\n';
  s->out_len += len + 2;
  if (s->echo_debt != 0) ++s->echo_debt;   // one more echo expected, as TelWriteLine counts it
  return true;
}

// Queues bare bytes (a key), no line end; false when there is no room.
bool QueueRaw(Slot* s, const char* text, int len) {
  if (len <= 0 || s->out_len + len > kOutSize) return len <= 0;
  std::memcpy(s->out + s->out_len, text, static_cast<size_t>(len));
  s->out_len += len;
  return true;
}

// The stream of `s` ended (`failed` with `error`, or the router's end): the
// pending line and the end go to the session.
void StreamEnded(MonitorLoop* l, Slot* s, int64_t now, int64_t wall, bool failed, int error) {
  SlotSink sink(s, now, wall);
  TelDecoderEnd(&s->dec, &sink, failed, error);
  CloseConn(l, s);
  SessionEnded(&s->session, now);
}

// Puts `s`'s next deadline on the heap unless an entry at or before it is there.
void Schedule(MonitorLoop* l, Slot* s, uint32_t index) {
  int64_t want = SessionWakeAt(&s->session);
  auto take = [&want](int64_t t) { if (t >= 0 && (want < 0 || t < want)) want = t; };
  if (s->conn == Conn::kResolving) take(s->attempt_end);
  if (s->conn == Conn::kConnecting) take(s->share_end);
  if (s->conn == Conn::kOpen) take(s->idle_at);
  if (want < 0) return;
  if (s->timer_at >= 0 && s->timer_at <= want) return;
  s->timer_at = want;
  l->timers.push(TimerEntry{want, index, s->life});
}

// What the session asks: publishing, closing, connecting, sending; then the next
// deadline. Repeats while a failed send gives the session more to say.
void Drive(MonitorLoop* l, Slot* s, uint32_t index) {
  for (;;) {
    SessionOutput out;
    SessionTakeOutput(&s->session, &out);
    PublishSession(&s->session, s->router.link, out.changed);
    if (out.close) CloseConn(l, s);
    if (out.connect) BeginAttempt(l, s, index, LoopNowMs(l->clock));
    bool failed = false;
    for (int i = 0; i < out.send_count && s->conn == Conn::kOpen && !failed; ++i) {
      failed = out.sends[i].raw ? !QueueRaw(s, out.sends[i].text, out.sends[i].len)
                                : !QueueLine(s, out.sends[i].text, out.sends[i].len);
    }
    explicit_bzero(&out, sizeof out);   // the password among the lines
    if (s->conn == Conn::kOpen && !failed) failed = !Flush(l, s, index);
    if (!failed) break;
    StreamEnded(l, s, LoopNowMs(l->clock), LoopWallMs(l->clock), true, EIO);
  }
  Schedule(l, s, index);
}

// A readiness of `s`'s socket.
void OnSocket(MonitorLoop* l, Slot* s, uint32_t index, uint32_t events) {
  const int64_t now = LoopNowMs(l->clock);
  if (s->conn == Conn::kConnecting) {
    const TelOpenError result = TelConnectResult(s->fd);
    if (result != TEL_OPEN_OK) {
      s->reason = TelMoreTelling(s->reason, result);
      ConnectNext(l, s, index, now);
    } else {
      s->conn = Conn::kOpen;
      TelDecoderInit(&s->dec);
      s->idle_at = now + QuietMs(l);
      if (s->router.system_error) s->router.system_error->store(0);
      if (!Watch(l, s, index, EPOLL_CTL_MOD)) {
        AttemptFailed(l, s, now, TEL_OPEN_SYSTEM, errno);
      } else {
        const TargetPassword password = RouterTargetPassword(s->router.target);
        const TargetUser user = RouterTargetUser(s->router.target);
        SessionSetUser(&s->session, user.c_str());
        if (s->router.capture) {   // the console's user name is masked as the password is
          s->captured = s->router.capture;
          CaptureSessionBegin(s->captured.get(), password.c_str(), user.c_str());
        }
        SessionConnected(&s->session, now, password.c_str());
      }
    }
    Drive(l, s, index);
    return;
  }
  if (s->conn != Conn::kOpen) return;
  if ((events & EPOLLOUT) && !Flush(l, s, index)) {
    StreamEnded(l, s, now, LoopWallMs(l->clock), true, EIO);
    Drive(l, s, index);
    return;
  }
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  const ssize_t got = recv(s->fd, l->receive, sizeof l->receive, MSG_DONTWAIT);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  const int64_t wall = LoopWallMs(l->clock);
  if (got <= 0) {
    StreamEnded(l, s, now, wall, got < 0, got < 0 ? errno : 0);
  } else {
    s->idle_at = now + QuietMs(l);
    s->discard = false;
    if (s->captured && !s->ssh) CaptureRecord(s->captured.get(), RelayWay::kFromRouter, l->receive, static_cast<size_t>(got));
    SlotSink sink(s, now, wall);
    TelDecoderFeed(&s->dec, l->receive, static_cast<size_t>(got), &sink);
  }
  Drive(l, s, index);
}

// A timer of `s` came: the connect's share, the quiet second, the session's deadline.
void OnTimer(MonitorLoop* l, Slot* s, uint32_t index) {
  const int64_t now = LoopNowMs(l->clock);
  if (s->conn == Conn::kConnecting && now >= s->share_end) {
    s->reason = TelMoreTelling(s->reason, TEL_OPEN_TIMED_OUT);
    ConnectNext(l, s, index, now);
  }
  if (s->conn == Conn::kResolving && now >= s->attempt_end) AttemptFailed(l, s, now, TEL_OPEN_TIMED_OUT, 0);
  // An SSH open has the connect's deadline of its own, in real time: its answer ends the attempt.
  if (s->conn == Conn::kOpen && s->idle_at >= 0 && now >= s->idle_at) {
    s->idle_at = -1;
    s->discard = false;
    SlotSink sink(s, now, LoopWallMs(l->clock));
    TelDecoderIdle(&s->dec, &sink);
  }
  const int64_t wake = SessionWakeAt(&s->session);
  if (wake >= 0 && now >= wake) SessionTimer(&s->session, now, LoopWallMs(l->clock));
  Drive(l, s, index);
}

// The look-up for `q` came back.
void OnLookUp(MonitorLoop* l, const LookUp& q) {
  if (q.index >= l->slots.size()) return;
  Slot* s = l->slots[q.index].get();
  if (!s->used || s->epoch != q.epoch || s->conn != Conn::kResolving) return;
  const int64_t now = LoopNowMs(l->clock);
  if (q.result != TEL_OPEN_OK) {
    AttemptFailed(l, s, now, q.result, q.result == TEL_OPEN_SYSTEM ? ENOMEM : 0);
  } else {
    s->addrs = q.addrs;
    s->next_addr = 0;
    ConnectNext(l, s, q.index, now);
  }
  Drive(l, s, q.index);
}

// The SSH open for `a` came back: the link becomes the slot's connection, or the
// session hears why it failed. A link for an attempt that is over is closed.
void OnSshOpened(MonitorLoop* l, SshAsk* a) {
  Slot* s = a->index < l->slots.size() ? l->slots[a->index].get() : nullptr;
  if (!s || !s->used || s->epoch != a->epoch || s->conn != Conn::kSshOpening) {
    SshClose(a->link);
    if (a->capture) CaptureSessionEnd(a->capture.get());
    return;
  }
  const int64_t now = LoopNowMs(l->clock);
  s->conn = Conn::kNone;
  if (a->link == nullptr) {
    if (a->capture) CaptureSessionEnd(a->capture.get());
    SessionConnectFailed(&s->session, now, ReaderStateOfSshOpen(a->result));
    Drive(l, s, a->index);
    return;
  }
  s->ssh = a->link;
  s->fd = SshStreamFd(a->link);
  s->captured = a->capture;
  ++l->sockets;
  ++s->epoch;
  s->conn = Conn::kOpen;
  TelDecoderInit(&s->dec);
  s->idle_at = now + QuietMs(l);
  if (s->router.system_error) s->router.system_error->store(0);
  if (!Watch(l, s, a->index, EPOLL_CTL_ADD)) {
    AttemptFailed(l, s, now, TEL_OPEN_SYSTEM, errno);
  } else {
    SessionSetUser(&s->session, RouterTargetUser(s->router.target).c_str());
    SessionConnected(&s->session, now, a->password.c_str());
  }
  Drive(l, s, a->index);
}

// Adds one router and starts its session.
void AddRouter(MonitorLoop* l, const LoopRouter& r) {
  uint32_t index;
  if (!l->free_slots.empty()) {
    index = l->free_slots.back();
    l->free_slots.pop_back();
  } else {
    index = static_cast<uint32_t>(l->slots.size());
    l->slots.push_back(std::make_unique<Slot>());
  }
  Slot* s = l->slots[index].get();
  const uint32_t life = s->life + 1, epoch = s->epoch + 1;
  s->used = true;
  s->life = life;
  s->epoch = epoch;
  s->router = r;
  s->conn = Conn::kNone;
  s->fd = -1;
  s->timer_at = -1;
  s->out_len = 0;
  s->idle_at = -1;
  s->echo_debt = 0;
  SessionInitFor(&s->session, l->timing, r.def);
  SessionStart(&s->session, LoopNowMs(l->clock));
  l->by_link[r.link] = index;
  Drive(l, s, index);
}

// Takes one router out: its connection closed, its session wiped, its SSH open
// given up (one asked is forgotten, one under way stopped), so that it holds its
// capture no longer than it takes the helper to hand the open back.
void RemoveRouter(MonitorLoop* l, LinkStatus* link) {
  auto it = l->by_link.find(link);
  if (it == l->by_link.end()) return;
  Slot* s = l->slots[it->second].get();
  std::deque<std::unique_ptr<SshAsk>> forgotten;   // freed outside the lock
  {
    std::lock_guard<std::mutex> hold(l->lock);
    for (auto a = l->ssh_asked.begin(); a != l->ssh_asked.end();) {
      if ((*a)->index == it->second) {
        forgotten.push_back(std::move(*a));
        a = l->ssh_asked.erase(a);
      } else {
        ++a;
      }
    }
    if (l->ssh_current && l->ssh_current->index == it->second && l->ssh_current->epoch == s->epoch)
      TelStopSignal(l->ssh_current->stop);
  }
  forgotten.clear();
  CloseConn(l, s);
  SessionWipe(&s->session);
  s->used = false;
  s->router = LoopRouter{};
  ++s->life;
  l->free_slots.push_back(it->second);
  l->by_link.erase(it);
}

// Takes what other threads left: commands and answered look-ups. False once stopping.
bool TakeShared(MonitorLoop* l) {
  uint64_t ignored;
  ssize_t n = read(l->wake_fd, &ignored, sizeof ignored);
  (void)n;
  std::deque<Command> commands;
  std::deque<LookUp> done;
  std::deque<std::unique_ptr<SshAsk>> opened;
  bool stopping;
  {
    std::lock_guard<std::mutex> hold(l->lock);
    commands.swap(l->commands);
    done.swap(l->lookups_done);
    opened.swap(l->ssh_done);
    stopping = l->stopping;
  }
  for (auto& a : opened) {
    if (stopping) {
      SshClose(a->link);
      if (a->capture) CaptureSessionEnd(a->capture.get());
    } else {
      OnSshOpened(l, a.get());
    }
  }
  if (stopping) return false;
  for (const LookUp& q : done) OnLookUp(l, q);
  for (const Command& c : commands) {
    for (LinkStatus* link : c.remove) RemoveRouter(l, link);
    for (const LoopRouter& r : c.add) AddRouter(l, r);
  }
  if (!commands.empty()) {
    {
      std::lock_guard<std::mutex> hold(l->lock);
      l->commands_done += commands.size();
    }
    l->changed.notify_all();
  }
  return true;
}

// Fires the timers that are due; the real milliseconds until the next (-1: none).
int RunTimers(MonitorLoop* l) {
  for (;;) {
    if (l->timers.empty()) return -1;
    const TimerEntry top = l->timers.top();
    const int64_t now = LoopNowMs(l->clock);
    Slot* s = top.index < l->slots.size() ? l->slots[top.index].get() : nullptr;
    const bool live = s && s->used && s->life == top.life && s->timer_at == top.at;
    if (!live) {
      l->timers.pop();
      continue;
    }
    if (top.at > now) return static_cast<int>(std::min<int64_t>(LoopRealWaitMs(l->clock, top.at - now), INT_MAX));
    l->timers.pop();
    s->timer_at = -1;
    OnTimer(l, s, top.index);
  }
}

// Sleeps for kWakeGapMs of the loop's clock (less at a faster clock).
void RestBetweenWakes(const MonitorLoop* l) {
  const int64_t us = kWakeGapMs * 1000 / l->clock.scale;
  timespec ts{0, static_cast<long>(us) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The loop thread's body, until LoopStop.
void Run(MonitorLoop* l) {
  epoll_event events[kEventsMax];
  for (;;) {
    const int wait = RunTimers(l);
    const int n = epoll_wait(l->epoll_fd, events, kEventsMax, wait);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        if (!TakeShared(l)) goto stopped;
        continue;
      }
      const uint32_t index = static_cast<uint32_t>(id >> 32);
      if (index >= l->slots.size()) continue;
      Slot* s = l->slots[index].get();
      if (!s->used || s->epoch != static_cast<uint32_t>(id) || s->fd < 0) continue;
      OnSocket(l, s, index, events[i].events);
    }
    if (n > 0 && n < kEventsMax) RestBetweenWakes(l);
  }
stopped:
  for (auto& s : l->slots) {
    if (!s->used) continue;
    CloseConn(l, s.get());
    SessionWipe(&s->session);
  }
}

// The resolver thread's body: one look-up at a time, until LoopStop.
void Resolve(MonitorLoop* l) {
  std::unique_lock<std::mutex> hold(l->lock);
  for (;;) {
    l->changed.wait(hold, [l] { return l->stopping || !l->lookups_asked.empty(); });
    if (l->stopping) return;
    LookUp q = l->lookups_asked.front();
    l->lookups_asked.pop_front();
    hold.unlock();
    q.result = TelLookUp(q.address.c_str(), static_cast<int>(std::min<int64_t>(q.timeout_ms, INT_MAX)),
                         l->resolver_stop, &q.addrs);
    hold.lock();
    l->lookups_done.push_back(q);
    Wake(l);
  }
}

// The SSH helper thread's body: one open at a time, until LoopStop.
void OpenSsh(MonitorLoop* l) {
  std::unique_lock<std::mutex> hold(l->lock);
  for (;;) {
    l->changed.wait(hold, [l] { return l->stopping || !l->ssh_asked.empty(); });
    if (l->stopping) return;
    std::unique_ptr<SshAsk> a = std::move(l->ssh_asked.front());
    l->ssh_asked.pop_front();
    l->ssh_current = a.get();
    hold.unlock();
    const RouterTransport& t = a->transport;
    // The monitor trusts only the keys of the router's known_hosts file.
    const SshLogin login{t.user, a->password.c_str(), t.key_file, a->password.c_str(), t.known_hosts, nullptr};
    if (a->capture) CaptureSessionBegin(a->capture.get(), a->password.c_str(), t.user);
    a->link = SshOpenStream(a->address.c_str(), login, static_cast<int>(std::min<int64_t>(a->timeout_ms, INT_MAX)),
                            a->stop, a->capture ? CaptureTap : nullptr, a->capture.get(), &a->result);
    hold.lock();
    l->ssh_current = nullptr;
    l->ssh_done.push_back(std::move(a));
    Wake(l);
  }
}

}  // namespace

LoopClock LoopClockStart(int64_t scale) {
  return LoopClock{std::clamp<int64_t>(scale, 1, kLoopTimeScaleMax), MonotonicMs(), WallClockMs()};
}

int64_t LoopNowMs(const LoopClock& c) { return c.start_real_ms + (MonotonicMs() - c.start_real_ms) * c.scale; }

int64_t LoopWallMs(const LoopClock& c) { return c.start_wall_ms + (LoopNowMs(c) - c.start_real_ms); }

int64_t LoopRealWaitMs(const LoopClock& c, int64_t loop_ms) {
  return loop_ms <= 0 ? 0 : (loop_ms + c.scale - 1) / c.scale;
}

MonitorLoop* LoopStart(const LoopClock& clock, const SessionTiming& timing, int kept, std::string* error) {
  auto l = std::make_unique<MonitorLoop>();
  l->clock = clock;
  l->timing = timing;
  rlimit files{};
  const rlim_t limit = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  const rlim_t keep = static_cast<rlim_t>(kDescriptorReserve) + static_cast<rlim_t>(std::max(kept, 0));
  l->socket_cap = static_cast<int>(std::min<rlim_t>(limit > keep ? limit - keep : 1, INT_MAX));
  l->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  l->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  l->resolver_stop = TelStopCreate();
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (l->epoll_fd < 0 || l->wake_fd < 0 || !l->resolver_stop ||
      epoll_ctl(l->epoll_fd, EPOLL_CTL_ADD, l->wake_fd, &ev) != 0) {
    *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    LoopStop(l.release());
    return nullptr;
  }
  try {
    l->thread = std::thread(Run, l.get());
    l->resolver = std::thread(Resolve, l.get());
    l->ssh_helper = std::thread(OpenSsh, l.get());
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the event loop's threads: ") + e.what();
    LoopStop(l.release());
    return nullptr;
  }
  return l.release();
}

void LoopChange(MonitorLoop* l, const std::vector<LoopRouter>& add, const std::vector<LinkStatus*>& remove) {
  if (add.empty() && remove.empty()) return;
  std::unique_lock<std::mutex> hold(l->lock);
  l->commands.push_back(Command{add, remove});
  const uint64_t mine = ++l->commands_asked;
  Wake(l);
  l->changed.wait(hold, [l, mine] { return l->commands_done >= mine || l->stopping; });
}

void LoopStop(MonitorLoop* l) {
  if (!l) return;
  {
    std::lock_guard<std::mutex> hold(l->lock);
    l->stopping = true;
    if (l->ssh_current) TelStopSignal(l->ssh_current->stop);
  }
  if (l->resolver_stop) TelStopSignal(l->resolver_stop);
  l->changed.notify_all();
  if (l->wake_fd >= 0) Wake(l);
  if (l->thread.joinable()) l->thread.join();
  if (l->resolver.joinable()) l->resolver.join();
  if (l->ssh_helper.joinable()) l->ssh_helper.join();
  for (auto& a : l->ssh_done) {   // opened after the loop had ended
    SshClose(a->link);
    if (a->capture) CaptureSessionEnd(a->capture.get());
  }
  if (l->epoll_fd >= 0) close(l->epoll_fd);
  if (l->wake_fd >= 0) close(l->wake_fd);
  TelStopDestroy(l->resolver_stop);
  delete l;
}
