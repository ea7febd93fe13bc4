// The pieces of kestrow-chaosrouter outside its session loop (chaos_parts.h).
#include "chaos_parts.h"
#include "args.h"
#include "listen.h"
#include "spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kestrow_chaos {
namespace {

// KindName, PickKind and ParseMix all use a Kind's value as the index here, so the names must
// stand in the enum's order. The assertion below catches a missing or extra name, not two that are
// swapped.
constexpr const char* kNames[] = {"normal", "reset", "silent", "flood", "garbage", "halfline", "slow", "wrongpass"};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Kind::kCount));

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kestrow-chaosrouter [--port N] [--seed N] [--schedule FILE] [--routersim PATH]\n"
               "         [--password TEXT] [--session MIN-MAX] [--refuse MIN-MAX] [--silence-max S]\n"
               "         [--drop-chance P] [--reboot-chance P] [--refuse-chance P] [--mix KIND=W,...]\n"
               "         [--time-scale N]\n"
               "A router on 127.0.0.1 that misbehaves at random, in front of a kestrow-routersim\n"
               "of its own; prints the port on stdout.\n"
               "  --seed N          seed of the schedule's random generator (default 1)\n"
               "  --schedule FILE   append the schedule played to FILE: wall-clock ms, event, detail\n"
               "  --session A-B     seconds a session lasts before its end (default 20-90)\n"
               "  --refuse A-B      seconds nothing listens after a reboot or a refusal (default 3-20)\n"
               "  --silence-max S   seconds a silent session is kept open at most (default 120)\n"
               "  --drop-chance P   chance of a link drop in a session (default 0.4)\n"
               "  --reboot-chance P chance of a reboot after a session (default 0.15)\n"
               "  --refuse-chance P chance of refused connections after a session (default 0.15)\n"
               "  --mix KIND=W,...  weights of the session kinds: normal reset silent flood garbage\n"
               "                    halfline slow wrongpass (default 6,2,1,1,1,1,1,0); kinds not\n"
               "                    named are not played\n"
               "  --time-scale N    its clock and its simulator's run N times as fast as real\n"
               "                    time (1 to 100, default 1): sessions, refusals, silences,\n"
               "                    drops, reboots and the uptime shown; the schedule's times\n"
               "                    stay wall-clock times\n");
}

// strtod takes more than plain decimals, so the range test is written as a negation: "nan" parses,
// but fails both comparisons and is refused, where a test for v < 0 or v > 1 would let it through.
// *out is written only on success.
bool ParseChance(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (*end || !(v >= 0 && v <= 1)) return false;
  *out = v;
  return true;
}

// "A-B" with 1 <= A <= B <= 86400.
bool ParseRange(const char* text, int* lo, int* hi) {
  if (!text) return false;
  const char* dash = std::strchr(text, '-');
  if (!dash) return false;
  // The first dash splits the text, so "-5-10" leaves A empty and ParseInt refuses it.
  std::string a(text, static_cast<size_t>(dash - text));
  int64_t x = 0, y = 0;
  // A, once read, is the lower bound for B: "20-90" reads B within 20..86400, while "90-20" fails
  // because 20 is below 90. Neither output is touched until both numbers are good.
  if (!ParseInt(a.c_str(), 1, 86400, &x) || !ParseInt(dash + 1, x, 86400, &y)) return false;
  *lo = static_cast<int>(x);
  *hi = static_cast<int>(y);
  return true;
}

// "kind=w,kind=w": the weights of the kinds named, 0 for the others; false for an unknown kind or a weight outside 0..1000.
bool ParseMix(const char* text, int* weights) {
  if (!text || !*text) return false;
  // The defaults are wiped before anything is parsed, so a refused text leaves the weights partly
  // filled; ParseOptions then returns false and main ends without using them.
  for (int k = 0; k < static_cast<int>(Kind::kCount); ++k) weights[k] = 0;
  std::string s(text);
  size_t at = 0;
  // With <= a trailing comma still gives one more, empty item, which has no '=' and fails the
  // whole text.
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    int k = 0;
    while (k < static_cast<int>(Kind::kCount) && item.compare(0, eq, kNames[k]) != 0) ++k;
    int64_t w = 0;
    if (k == static_cast<int>(Kind::kCount) || eq != std::strlen(kNames[k]) ||
        !ParseInt(item.c_str() + eq + 1, 0, 1000, &w)) {
      return false;
    }
    // A kind named twice keeps its last weight.
    weights[k] = static_cast<int>(w);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

}  // namespace

int64_t WallMs() {
  // The seconds are widened to 64 bits before the multiplication, so that milliseconds since the
  // epoch fit whatever the size of time_t.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

const char* KindName(Kind k) { return kNames[static_cast<int>(k)]; }

// A kind comes up with the chance weight / sum: with 6,2,1,1,1,1,1,0 the sum is 13, so the first
// has 6 in 13 and the last is never drawn. The weights must not all be 0, which ParseOptions sees
// to. The draw advances the one generator that the whole schedule shares, so an added or removed
// draw changes everything after it for the same seed.
Kind PickKind(const int* weights, std::mt19937* rng) {
  std::discrete_distribution<int> d(weights, weights + static_cast<int>(Kind::kCount));
  return static_cast<Kind>(d(*rng));
}

std::string OptionFlood(std::mt19937* rng) {
  constexpr unsigned char kVerbs[] = {251, 252, 253, 254};   // WILL WONT DO DONT
  std::string s;
  const int n = std::uniform_int_distribution<int>(8, 64)(*rng);
  for (int i = 0; i < n; ++i) {
    // Stays clear of options 0 (binary) and 1 (echo), and of 255, which is IAC itself. With 8 to
    // 64 offers of three bytes, a burst is 24 to 192 bytes long.
    int opt = std::uniform_int_distribution<int>(2, 200)(*rng);
    s += '\xff';
    s += static_cast<char>(kVerbs[(*rng)() % 4]);
    s += static_cast<char>(opt);
  }
  return s;
}

std::string Garbage(std::mt19937* rng) {
  // Moves the cursor to row 20, column 1. The sequence is 7 bytes long, which is the 7 in the
  // loop's limit; change both together.
  std::string s = "\x1b[20;1H";
  const int n = std::uniform_int_distribution<int>(1, 40)(*rng);
  while (static_cast<int>(s.size()) < 7 + n) {
    // Bytes that would start an escape sequence or a Telnet command, or move the cursor off the
    // row, are drawn again. They do not count towards n, so 1 to 40 stray bytes always follow the
    // cursor move.
    unsigned char b = static_cast<unsigned char>((*rng)() & 0xff);
    if (b == 0x1b || b == 0xff || b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == 0x0b ||
        b == 0x0c || b == 0) {
      continue;
    }
    s += static_cast<char>(b);
  }
  return s;
}

// Returns false after --help too, so that main ends without starting a router. Options given
// earlier in a refused command line have already been stored; a repeated option keeps its last
// value.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Null when the option is the last argument; the parsers refuse null, and the text options
    // test for it themselves.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    bool ok = true;
    if (!std::strcmp(a, "--help")) {
      Usage(stdout);
      return false;
    } else if (!std::strcmp(a, "--port")) {
      ok = ParseInt(v, 0, 65535, &n);
      o->port = static_cast<int>(n);
    } else if (!std::strcmp(a, "--seed")) {
      ok = ParseInt(v, 0, UINT32_MAX, &n);
      o->seed = static_cast<uint32_t>(n);
    } else if (!std::strcmp(a, "--schedule")) {
      ok = v != nullptr;
      // Points into argv, which lasts as long as the program.
      o->schedule = v;
    } else if (!std::strcmp(a, "--routersim")) {
      ok = v != nullptr;
      o->routersim = v;
    } else if (!std::strcmp(a, "--password")) {
      ok = v != nullptr;
      o->password = v;
    } else if (!std::strcmp(a, "--session")) {
      ok = ParseRange(v, &o->session_min_s, &o->session_max_s);
    } else if (!std::strcmp(a, "--refuse")) {
      ok = ParseRange(v, &o->refuse_min_s, &o->refuse_max_s);
    } else if (!std::strcmp(a, "--silence-max")) {
      ok = ParseInt(v, 1, 86400, &n);
      o->silence_max_s = static_cast<int>(n);
    } else if (!std::strcmp(a, "--drop-chance")) {
      ok = ParseChance(v, &o->drop_chance);
    } else if (!std::strcmp(a, "--reboot-chance")) {
      ok = ParseChance(v, &o->reboot_chance);
    } else if (!std::strcmp(a, "--refuse-chance")) {
      ok = ParseChance(v, &o->refuse_chance);
    } else if (!std::strcmp(a, "--mix")) {
      ok = ParseMix(v, o->weights);
    } else if (!std::strcmp(a, "--time-scale")) {
      ok = ParseInt(v, 1, kTimeScaleMax, &n);
      if (ok) o->clock.scale = n;
    } else {
      std::fprintf(stderr, "kestrow-chaosrouter: unknown option %s\n", a);
      Usage(stderr);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "kestrow-chaosrouter: bad or missing value for %s\n", a);
      return false;
    }
    // Steps over the value just used; each option that reaches this point takes exactly one.
    ++i;
  }
  // ParseMix accepts zeros, so "--mix normal=0" gets this far and is refused here.
  int sum = 0;
  for (int w : o->weights) sum += w;
  if (sum <= 0) {
    std::fprintf(stderr, "kestrow-chaosrouter: --mix leaves no session kind\n");
    return false;
  }
  return true;
}

// Non-blocking, so that accept4 cannot hang the loop when a client has gone between the poll and
// the accept.
int ListenOn(int port) { return ListenLoopback(port, SOCK_NONBLOCK, true); }

// Tells main which port the kernel chose when --port is 0; returns 0 on failure.
int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Schedule::~Schedule() {
  if (fd_ >= 0) close(fd_);
}

bool Schedule::Open(const char* path) {
  // Without a path fd_ stays negative and Note does nothing, so callers need not check.
  if (!path) return true;
  // O_APPEND keeps the lines of earlier runs, and O_CLOEXEC keeps the file out of the simulator
  // that is started later.
  fd_ = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) std::fprintf(stderr, "kestrow-chaosrouter: cannot open %s: %s\n", path, std::strerror(errno));
  return fd_ >= 0;
}

void Schedule::Note(const char* event, const std::string& detail) {
  if (fd_ < 0) return;
  char line[160];   // the time, an event name and a short detail
  int n = std::snprintf(line, sizeof line, "%lld\t%s\t%.80s\n", static_cast<long long>(WallMs()), event,
                        detail.c_str());
  // snprintf returns the length the full line would have had, so the count is capped at the 159
  // characters that fit. Each line goes out in one write with no buffer, so it is in the file as
  // soon as the event is noted.
  if (n > 0 && write(fd_, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1))) < 0) {
    std::perror("kestrow-chaosrouter: schedule");
  }
}

bool Simulator::Start(const Options& o, const char* uptime) {
  std::string path = o.routersim ? o.routersim : "";
  if (path.empty()) {
    char self[PATH_MAX];   // this program's path, to find the simulator beside it
    // readlink adds no terminator, hence the byte kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    path = self;
    // Keeps everything up to the last slash: "/opt/bin/kestrow-chaosrouter" gives
    // "/opt/bin/kestrow-routersim".
    path = path.substr(0, path.rfind('/') + 1) + "kestrow-routersim";
  }
  std::vector<std::string> args = {path, "--port", "0", "--seed", std::to_string(o.seed), "--parent",
                                   std::to_string(getpid())};
  if (o.password[0]) args.insert(args.end(), {"--password", o.password});
  // Null at the first start, which leaves the uptime to the simulator; Turn passes "0" after a
  // reboot.
  if (uptime) args.insert(args.end(), {"--uptime", uptime});
  if (o.clock.scale != 1) args.insert(args.end(), {"--time-scale", std::to_string(o.clock.scale)});
  port_ = SpawnReadingPort(args, &pid_, 10000);
  if (pid_ <= 0) {
    std::fprintf(stderr, "kestrow-chaosrouter: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (port_ <= 0) {
    std::fprintf(stderr, "kestrow-chaosrouter: %s printed no port\n", path.c_str());
    // The child exists although it gave no port, so it is ended and reaped before the failure is
    // returned and a retry may start another.
    Stop();
    return false;
  }
  return true;
}

// Blocks until the child has exited, so no zombie is left. Clearing pid_ makes a second call
// harmless, as when main stops during a reboot, and keeps a pid the system may reuse from being
// signalled.
void Simulator::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// The caller owns the descriptor; EndSession closes it.
int Simulator::Connect() const {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(port_);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Set only after connect, so that connect itself waits and reports success or failure directly
  // instead of EINPROGRESS.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace kestrow_chaos
