// The monitor's one event loop: every watched router's session (status/session.h)
// driven from one thread with epoll. Connects are non-blocking with a deadline,
// names are looked up on one resolver thread, each socket's reads go straight to
// a Telnet decoder (telnet/decoder.h) and its lines to the session, the sessions'
// wake times are the loop's timers (a heap), and what a session sends is written
// without blocking. Two threads whatever the number of Telnet routers.
//
// SSH routers: a third thread opens their sessions, one at a time (the handshake,
// host key and login block, with the connect's deadline); each open SSH session
// then has a relay thread (relay/relay.h) whose socket the loop reads and writes
// as it does a Telnet router's. So a fleet costs three threads and one more per
// connected SSH router. A router's capture (LoopRouter::capture) is written from
// the loop (Telnet) or from its relay (SSH).
//
// The loop publishes each session into the router's LinkStatus (PublishSession),
// which the monitor thread reads with LinkWatchTickAt at the loop's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "status/status.h"
#include "status/target.h"
#include "status/timing.h"

// The loop's clock: the monotonic clock running `scale` times as fast as real
// time from `start_real_ms` on, and a wall clock that moves with it from
// `start_wall_ms`. Scale 1 is real time; a faster one is for tests, so that a
// back-off of 2 s passes in a fraction of a real second.
struct LoopClock {
  int64_t scale = 1;            // 1 to kLoopTimeScaleMax
  int64_t start_real_ms = 0;    // MonotonicMs at the start
  int64_t start_wall_ms = 0;    // WallClockMs at the start
};
constexpr int64_t kLoopTimeScaleMax = 100;

// A clock of `scale` (clamped to 1..kLoopTimeScaleMax) starting now.
LoopClock LoopClockStart(int64_t scale);
// The loop's monotonic milliseconds now.
int64_t LoopNowMs(const LoopClock& c);
// The loop's wall-clock milliseconds since the epoch now.
int64_t LoopWallMs(const LoopClock& c);
// The real milliseconds (rounded up, 0 for the past) until `loop_ms` more pass on `c`.
int64_t LoopRealWaitMs(const LoopClock& c, int64_t loop_ms);

// One router as the loop is given it. Every pointer outlives the router's time
// in the loop (until LoopChange has removed it).
struct LoopRouter {
  LinkStatus* link;                 // where the session's values and drops go; its identity
  RouterTarget* target;             // the address (read at each attempt) and password
  std::atomic<int>* system_error;   // errno of the last attempt that failed for want of a
                                    // descriptor or memory; 0 once a connection stands
  const RouterDef* def = nullptr;   // how its console is read (status/definition.h); null:
                                    // the built-in one. Outlives the router's time in the loop
  const RouterTransport* transport = nullptr;   // null: Telnet
  std::shared_ptr<CaptureFile> capture;         // every session is written to it; may be null
};

struct MonitorLoop;

// Starts the loop and resolver threads with sessions of `timing` on `clock`; the
// routers' sockets leave `kept` descriptors (and a reserve of the loop's own)
// free under RLIMIT_NOFILE. Null, with `error` set, when a descriptor or a thread
// could not be had.
MonitorLoop* LoopStart(const LoopClock& clock, const SessionTiming& timing, int kept, std::string* error);
// Removes the routers whose LinkStatus is in `remove` (their connections closed)
// and adds `add` (each starts its first attempt at once); returns once the loop
// has done so, so a removed router's records may then be freed. Not from the loop.
void LoopChange(MonitorLoop* loop, const std::vector<LoopRouter>& add, const std::vector<LinkStatus*>& remove);
// Closes every connection, joins both threads and frees the loop (null: nothing).
void LoopStop(MonitorLoop* loop);
