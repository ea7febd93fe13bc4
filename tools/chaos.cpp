// kestrow-chaosrouter: a router that misbehaves at random, for the soak runs.
//
// It listens on 127.0.0.1 and stands in front of a kestrow-routersim child of its
// own (the real menus, status screen and link clock), which ends with it however
// it ends (--parent). Each connection it takes is a session of one kind, drawn
// from a seeded random generator:
//   normal    the simulator's bytes as they come, then a graceful close
//   reset     the same, then a reset (RST) in place of the close
//   silent    the same for a while, then nothing more is sent; the connection
//             stays open until the client gives it up
//   flood     Telnet option offers (IAC WILL/DO x) in bursts between screen updates
//   garbage   stray bytes between screen updates, on a row the status screen
//             does not use
//   halfline  every write is cut in two, the second half after a pause; the
//             session ends in the middle of a line
//   slow      one byte at a time, a few milliseconds apart
//   wrongpass the password is refused ("Invalid password."), nothing else
// During a session the link may be dropped (it types "1" on the simulator's status
// screen: the link shows Down and comes back from 0:00:00). Between sessions the
// router may reboot (the simulator is restarted from 0:00:00, nothing listens
// meanwhile) or refuse connections for a while (nothing listens).
//
// Every uptime reset is at least kResetGapMs after the one before, so that each
// one is an unambiguous drop for a client, in a session or across sessions, and a
// drop comes at least kDropLeadMs before its session's end, so that the simulator
// has surely taken it.
//
// With --time-scale N its clock, and its simulator's, runs N times as fast: the
// sessions, refusals, silences, the gap between resets and the drop's lead over
// the session's end all pass N times as fast, so that a test plays in a second
// what takes ten. What is about the machine stays real: how late a turn may come
// under load, how often the stop flag is looked at, the retries of a failed start.
// The schedule's times are wall-clock times either way.
//
// The schedule it played goes to --schedule FILE, one tab-separated line each:
// the wall-clock time in milliseconds since the epoch, the event and its detail:
//   start PORT | session KIND | silence | drop | end close|reset|client|error
//   reboot | refuse SECONDS | listen | stop
// One session at a time; further connections wait in the listen backlog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "chaos_parts.h"
#include "clock.h"
#include "listen.h"

namespace {

using namespace kestrow_chaos;

// On the router's clock:
constexpr int64_t kResetGapMs = 90000;   // least time between two uptime resets
constexpr int64_t kDropLeadMs = 5000;    // least time between a drop and its session's end
// In real time:
constexpr int64_t kTurnLateRealMs = 2000;   // how late a timer's turn may come under load
constexpr int64_t kStopCheckRealMs = 200;   // the longest wait: the stop flag is looked at this often
constexpr int64_t kRetryStartRealMs = 1000; // after the simulator failed to start
constexpr int64_t kRetryListenRealMs = 200; // after listening again failed
constexpr size_t kPendingMax = 16384;    // bytes held for the client before upstream waits

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

struct Session {
  int cfd = -1, ufd = -1;
  Kind kind = Kind::kNormal;
  int64_t end_ms = 0;          // when the session ends (silent: when it goes quiet)
  int64_t drop_ms = -1;        // when the link is dropped; -1: not in this session
  int64_t next_inject_ms = 0;  // flood, garbage: the next burst
  int64_t next_send_ms = 0;    // slow, halfline: the next write to the client
  int byte_gap_ms = 5;         // slow: the pause between bytes
  bool silent = false;         // silent: nothing more is sent
  bool on_status = false;      // the simulator has shown its status screen
  std::string tail;            // the last bytes from upstream, to find "24.1" across reads
  std::string out;             // bytes waiting to go to the client
  std::string typed;           // wrongpass: the line being typed
};

struct Chaos {
  Options opt;
  std::mt19937 rng;
  Schedule sched;
  Simulator sim;
  int lfd = -1;
  int held = -1;               // refusing or rebooting: the port, bound and not listening
  int port = 0;
  int64_t last_reset_ms;       // the last uptime reset (or start-up, with a long uptime)
  int64_t listen_at_ms = 0;    // refusing or rebooting: when to listen again
};

// A uniform integer in [lo, hi].
int64_t Pick(Chaos* c, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, std::max(lo, hi))(c->rng);
}

bool Chance(Chaos* c, double p) { return std::uniform_real_distribution<double>(0, 1)(c->rng) < p; }

// Sends what it can of `s` to fd; false when the peer is gone.
bool SendSome(int fd, std::string* s, size_t most) {
  size_t n = std::min(most, s->size());
  if (n == 0) return true;
  ssize_t w = send(fd, s->data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  s->erase(0, static_cast<size_t>(w));
  return true;
}

// Ends the session `s` the way its kind asks, and notes it.
void EndSession(Chaos* c, Session* s, const char* how) {
  if (s->cfd >= 0) {
    if (!std::strcmp(how, "reset")) {
      linger l{1, 0};
      setsockopt(s->cfd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      shutdown(s->cfd, SHUT_WR);
    }
    close(s->cfd);
  }
  if (s->ufd >= 0) close(s->ufd);
  c->sched.Note("end", how);
  *s = Session{};
}

// Stops listening and keeps the port: connections to a bound socket that does
// not listen are refused, and no other program that binds port 0 (a simulator,
// another soak's router) is given the port and answers in the router's place.
// The held socket is bound before the listening one closes, so that there is no
// moment in which the port is free (a client refused then could bind it).
void Unlisten(Chaos* c) {
  c->held = BindLoopback(c->port, SOCK_NONBLOCK, true);   // -1: the port will merely be free
  close(c->lfd);
  c->lfd = -1;
}

// Listens again, on the held port where there is one; -1 when it cannot.
int Relisten(Chaos* c) {
  if (c->held >= 0 && listen(c->held, 8) == 0) return std::exchange(c->held, -1);
  if (c->held >= 0) close(std::exchange(c->held, -1));
  return ListenOn(c->port);
}

// Between sessions: perhaps a reboot or a time of refused connections.
void BetweenSessions(Chaos* c, int64_t now) {
  const bool may_reset = now - c->last_reset_ms >= kResetGapMs;
  if (may_reset && Chance(c, c->opt.reboot_chance)) {
    Unlisten(c);
    c->sched.Note("reboot", "");
    c->sim.Stop();
    c->last_reset_ms = now;
    c->listen_at_ms = now + Pick(c, c->opt.refuse_min_s, c->opt.refuse_max_s) * 1000;
  } else if (Chance(c, c->opt.refuse_chance)) {
    Unlisten(c);
    const int64_t s = Pick(c, c->opt.refuse_min_s, c->opt.refuse_max_s);
    c->sched.Note("refuse", std::to_string(s));
    c->listen_at_ms = now + s * 1000;
  }
}

// Starts a session on the accepted `fd`.
void BeginSession(Chaos* c, Session* s, int fd, int64_t now) {
  s->cfd = fd;
  s->kind = PickKind(c->opt.weights, &c->rng);
  c->sched.Note("session", KindName(s->kind));
  s->end_ms = now + Pick(c, c->opt.session_min_s, c->opt.session_max_s) * 1000;
  s->next_inject_ms = now + Pick(c, 200, 2000);
  s->byte_gap_ms = static_cast<int>(Pick(c, 1, 4));
  // A drop is drawn at least kDropLeadMs before the end, so that the session sees
  // the link return, and kTurnLateRealMs more, so that a turn that comes late
  // under load does not give it up. In a session too short for that the drop
  // falls due at 3 s, and is given up when that is within kDropLeadMs of the end.
  if (Chance(c, c->opt.drop_chance)) {
    const int64_t late = ClockFromReal(c->opt.clock, kTurnLateRealMs);
    s->drop_ms = Pick(c, now + 3000, s->end_ms - kDropLeadMs - late);
  }
  if (s->kind == Kind::kWrongPass) {
    s->out = "\r\nPassword: ";
    return;
  }
  s->ufd = c->sim.Connect();
  if (s->ufd < 0) {
    std::fprintf(stderr, "kestrow-chaosrouter: the simulator does not answer\n");
    EndSession(c, s, "error");
  }
}

// Takes what the client typed: forwarded upstream, or refused in a wrongpass session.
bool FromClient(Chaos* c, Session* s) {
  char buf[512];   // one read; what is typed comes in lines
  ssize_t n = recv(s->cfd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (n < 0) return true;
  if (s->kind == Kind::kWrongPass) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\r' || buf[i] == '\n') {
        if (!s->typed.empty()) s->out += "\r\nInvalid password.\r\nPassword: ";
        s->typed.clear();
      } else if (static_cast<unsigned char>(buf[i]) != 255 && s->typed.size() < 80) {
        s->typed += buf[i];
      }
    }
    (void)c;
    return true;
  }
  std::string copy(buf, static_cast<size_t>(n));
  return SendSome(s->ufd, &copy, copy.size()) && copy.empty();
}

// Takes the simulator's output, with the kind's additions, into the client's queue.
bool FromUpstream(Chaos* c, Session* s, int64_t now) {
  char buf[2048];  // one read of screen updates (a redraw is about 120 bytes)
  ssize_t n = recv(s->ufd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  if (n < 0) return true;
  std::string got(buf, static_cast<size_t>(n));
  if (!s->on_status) {
    s->tail += got;
    s->on_status = s->tail.find("24.1") != std::string::npos;
    if (s->tail.size() > 8) s->tail.erase(0, s->tail.size() - 8);
  }
  if (s->silent) return true;
  if (s->on_status && now >= s->next_inject_ms &&
      (s->kind == Kind::kFlood || s->kind == Kind::kGarbage)) {
    const size_t at = got.find('\x1b');
    if (at != std::string::npos) {
      got.insert(at, s->kind == Kind::kFlood ? OptionFlood(&c->rng) : Garbage(&c->rng));
      s->next_inject_ms = now + Pick(c, 200, 2000);
    }
  }
  s->out += got;
  return true;
}

// Sends queued bytes to the client at the kind's pace.
bool ToClient(Chaos* c, Session* s, int64_t now) {
  if (s->out.empty() || now < s->next_send_ms) return true;
  if (s->kind == Kind::kSlow) {
    s->next_send_ms = now + s->byte_gap_ms;
    return SendSome(s->cfd, &s->out, 1);
  }
  if (s->kind == Kind::kHalfLine) {
    s->next_send_ms = now + Pick(c, 200, 800);
    return SendSome(s->cfd, &s->out, std::max<size_t>(1, s->out.size() / 2));
  }
  return SendSome(s->cfd, &s->out, s->out.size());
}

// The session's timers: the drop, going quiet, the end. False once it has ended.
bool SessionTimers(Chaos* c, Session* s, int64_t now) {
  // A drop held back (by the gap after the last reset, or a client not yet at the
  // status screen) until the session's last seconds is given up: typed just before
  // the end, the simulator may never take it (a close with its output unread resets
  // the connection, its echo fails and the line is not read), and the schedule
  // would list a drop that was never played.
  if (s->drop_ms >= 0 && now >= s->drop_ms && s->end_ms - now < kDropLeadMs) s->drop_ms = -1;
  if (s->drop_ms >= 0 && now >= s->drop_ms && s->on_status && !s->silent &&
      now - c->last_reset_ms >= kResetGapMs) {
    std::string one = "1\r";
    SendSome(s->ufd, &one, one.size());
    c->sched.Note("drop", "");
    c->last_reset_ms = now;
    s->drop_ms = -1;
  }
  if (now < s->end_ms) return true;
  if (s->kind == Kind::kSilent) {
    if (!s->silent) {
      s->silent = true;
      s->out.clear();
      c->sched.Note("silence", "");
      s->end_ms = now + c->opt.silence_max_s * 1000;
      return true;
    }
    EndSession(c, s, "close");
    return false;
  }
  if (s->kind == Kind::kHalfLine && s->out.size() > 1) {
    SendSome(s->cfd, &s->out, s->out.size() / 2);
  }
  EndSession(c, s, s->kind == Kind::kReset ? "reset" : "close");
  return false;
}

// When the loop must next look at its timers, on the router's clock: the
// session's end, its drop (and the end of the gap that holds a drop back), the
// next paced write, the time to listen again; at most kStopCheckRealMs away.
// Times already past are left out: what they wait for (the status screen, a
// writable socket) wakes the loop by itself.
int64_t NextTurnMs(const Chaos* c, const Session* s, int64_t now) {
  int64_t next = now + ClockFromReal(c->opt.clock, kStopCheckRealMs);
  auto consider = [&](int64_t t) {
    if (t > now) next = std::min(next, t);
  };
  if (s->cfd >= 0) {
    consider(s->end_ms);
    if (s->drop_ms >= 0) {
      consider(s->drop_ms);
      consider(c->last_reset_ms + kResetGapMs);
    }
    if (!s->out.empty()) consider(s->next_send_ms);
  } else if (c->lfd < 0) {
    consider(c->listen_at_ms);
  }
  return next;
}

// One turn of the loop: waits for sockets or the next timer and handles them.
void Turn(Chaos* c, Session* s) {
  int64_t now = ClockNowMs(c->opt.clock);
  if (c->lfd < 0 && s->cfd < 0 && now >= c->listen_at_ms) {
    if (!c->sim.Running() && !c->sim.Start(c->opt, "0")) {
      c->listen_at_ms = now + ClockFromReal(c->opt.clock, kRetryStartRealMs);
    } else {
      c->lfd = Relisten(c);
      if (c->lfd >= 0) c->sched.Note("listen", "");
      else c->listen_at_ms = now + ClockFromReal(c->opt.clock, kRetryListenRealMs);
    }
  }
  pollfd p[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
  if (s->cfd < 0 && c->lfd >= 0) p[0] = {c->lfd, POLLIN, 0};
  if (s->cfd >= 0) p[1] = {s->cfd, static_cast<short>(POLLIN | (s->out.empty() || now < s->next_send_ms ? 0 : POLLOUT)), 0};
  if (s->ufd >= 0 && s->out.size() < kPendingMax) p[2] = {s->ufd, POLLIN, 0};
  const timespec wait = ClockWait(c->opt.clock, NextTurnMs(c, s, now) - now);
  if (ppoll(p, 3, &wait, nullptr) < 0 && errno != EINTR) return;
  now = ClockNowMs(c->opt.clock);
  if (p[0].revents & POLLIN) {
    int fd = accept4(c->lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) BeginSession(c, s, fd, now);
    return;
  }
  if (s->cfd < 0) return;
  bool alive = true;
  if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) alive = FromClient(c, s);
  if (alive && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) alive = FromUpstream(c, s, now);
  if (alive) alive = ToClient(c, s, now);
  if (!alive) {
    EndSession(c, s, "client");
    BetweenSessions(c, now);
    return;
  }
  if (!SessionTimers(c, s, now)) BetweenSessions(c, now);
}

}  // namespace

int main(int argc, char** argv) {
  Chaos c;
  if (!ParseOptions(argc, argv, &c.opt)) return 2;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  c.rng.seed(c.opt.seed);
  if (!c.sched.Open(c.opt.schedule)) return 1;
  c.last_reset_ms = ClockNowMs(c.opt.clock) - kResetGapMs;
  if (!c.sim.Start(c.opt, nullptr)) return 1;
  c.lfd = ListenOn(c.opt.port);
  if (c.lfd < 0) return 1;
  c.port = BoundPort(c.lfd);
  std::printf("%d\n", c.port);
  std::fflush(stdout);
  c.sched.Note("start", std::to_string(c.port));
  Session s;
  while (!g_stop) Turn(&c, &s);
  if (s.cfd >= 0) EndSession(&c, &s, "close");
  c.sim.Stop();
  c.sched.Note("stop", "");
  return 0;
}
