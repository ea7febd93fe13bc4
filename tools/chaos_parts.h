// The pieces of kestrow-chaosrouter that are not its session loop: options,
// the session kinds and their draw, the injected bytes, the schedule file, the
// simulator child and the listening socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <random>
#include <string>

#include "clock.h"

namespace kestrow_chaos {

enum class Kind { kNormal, kReset, kSilent, kFlood, kGarbage, kHalfLine, kSlow, kWrongPass, kCount };

struct Options {
  int port = 0;                    // 0: the system picks one; printed on stdout either way
  uint32_t seed = 1;               // the schedule's random generator
  const char* schedule = nullptr;  // file the schedule is appended to; nullptr: none
  const char* routersim = nullptr; // the simulator; default: beside this program
  const char* password = "";       // the simulator's password
  int session_min_s = 20, session_max_s = 90;   // a session's length before its end
  int refuse_min_s = 3, refuse_max_s = 20;      // a refusal's or a reboot's length
  int silence_max_s = 120;         // silent: how long the quiet connection is kept at most
  double drop_chance = 0.4;        // of a link drop in a session
  double reboot_chance = 0.15;     // of a reboot after a session
  double refuse_chance = 0.15;     // of a time of refused connections after a session
  int weights[static_cast<int>(Kind::kCount)] = {6, 2, 1, 1, 1, 1, 1, 0};
  ToolClock clock;                 // the router's clock, and its simulator's (--time-scale)
};

// Milliseconds of the wall clock since the epoch.
int64_t WallMs();

// The kind's name as the schedule and --mix spell it.
const char* KindName(Kind k);

// Draws a kind by the weights (at least one is positive after ParseOptions).
Kind PickKind(const int* weights, std::mt19937* rng);

// A burst of Telnet option offers and requests: IAC WILL/WONT/DO/DONT x, a few
// dozen of them, never for ECHO (1) so that the login's echo stays as it is.
std::string OptionFlood(std::mt19937* rng);

// Stray bytes on row 20, which the status screen leaves empty: a cursor move and
// up to 40 bytes that are neither ESC, IAC nor line controls.
std::string Garbage(std::mt19937* rng);

// Reads the command line; false (with a message on stderr) on anything unknown,
// missing or out of range. --help prints the usage and also returns false.
bool ParseOptions(int argc, char** argv, Options* o);

// A socket listening on 127.0.0.1:port (0: any), non-blocking, or -1; shared
// (SO_REUSEPORT), so that Unlisten can take the port over before closing it.
int ListenOn(int port);
// The port a bound socket has, or 0.
int BoundPort(int fd);

// The schedule file: one line per event, written at once.
class Schedule {
 public:
  ~Schedule();
  // Opens `path` for appending (nullptr: no schedule); false with a message when it cannot.
  bool Open(const char* path);
  // Writes "WALL_MS<TAB>event<TAB>detail".
  void Note(const char* event, const std::string& detail);

 private:
  int fd_ = -1;
};

// The kestrow-routersim child behind the chaos router.
class Simulator {
 public:
  ~Simulator() { Stop(); }
  // Starts it on a port of its own; `uptime` (seconds, as text) or nullptr for its
  // default. False with a message when it does not start.
  bool Start(const Options& o, const char* uptime);
  // Ends it and waits for it; nothing when it is not running.
  void Stop();
  bool Running() const { return pid_ > 0; }
  // A connection to it, or -1.
  int Connect() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kestrow_chaos
