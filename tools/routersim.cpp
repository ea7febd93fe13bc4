// kestrow-routersim: a scripted stand-in for an ADSL router's Telnet menu, for the
// tests and the demo. It listens on 127.0.0.1 only and serves one session at a time;
// further connections wait in the listen backlog and are served in turn. With
// --count N one process serves N such routers, each on its own port with its own
// link, from one epoll loop (for runs with thousands of routers).
//
// A session: the router offers WILL ECHO and DO TERMINAL-TYPE, echoes what it gets,
// asks for the password (when one is set) and refuses a wrong one (the third wrong
// one ends the session), shows the main menu, takes "24" for the maintenance menu and
// "1" for the status screen. The status screen is cursor-addressed: its title holds
// "24.1", row 7 carries port, link status, line, mode, code, the transmit and receive
// figures and the uptime, row 11 the WAN address. Once a second the changing values
// are redrawn as fragments of at most 20 bytes, each behind ESC [row;colH. "1" typed
// on the status screen drops the link: it shows "Down" and then comes up again with
// the uptime restarting at 0:00:00. "99" leaves a menu.
//
// The link runs on its own clock across sessions, like a router's: a new session
// sees the uptime where it stands.
//
// For the tests of a client's own troubles it also misbehaves on request: it reboots
// (the session ends, nothing is served for a while, the link comes back with a small
// uptime), goes mute (keeps the connection and sends nothing), answers a wrong
// password in one of several ways, locks after a number of wrong passwords (every
// password is refused from then on, in every session), floods the login with
// garbage lines and never asks for anything, and redraws faster than once a second. With
// --events it writes what it did (sessions, password attempts, drops and reboots
// with the uptime last drawn before each) to a file, one line each.
//
// With --time-scale N the router's clock runs N times as fast: every duration of
// the options, the redraw period and the uptime shown pass N times as fast, for
// tests that would otherwise wait for seconds; the wait for a client to close and
// the send time-out stay real.
//
// One file of about 1000 lines: a single small program whose parts (options, link
// clock, screens, session loops) work on a session and the link it is served by.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "clock.h"
#include "listen.h"
#include "capture/replay.h"
#include "stdio.h"

namespace {

constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr unsigned char OPT_ECHO = 1, OPT_TTYPE = 24;
constexpr int kInputMax      = 80;    // bytes of one typed line that are kept
constexpr int kFragmentMax   = 20;    // bytes of text behind one cursor sequence
constexpr int kMaxTries      = 3;     // wrong passwords before the session ends
constexpr int64_t kMaxUptime = 3599999999;   // 999999:59:59, the widest uptime drawn
// The largest --tx/--rx figure: varied by up to an eighth it still has 8 digits, so
// it never fills its 9-column field and runs into the next one.
constexpr int kMaxFigure = 88888888;
constexpr int kDrawPeriodMs  = 1000;  // the default redraw period
constexpr int kFloodPeriodMs = 10;    // --login-flood: a garbage line this often (router time)
constexpr int kFloodLineMax  = 60;    // bytes of one garbage line, its line end aside

// What happens after a wrong password.
enum class WrongPassword {
  kRetry,      // "Invalid password." and the prompt again; the third wrong one ends the session
  kReprompt,   // the prompt again, without a word, for ever
  kWait,       // "Password incorrect", then nothing: the session stays open, input is ignored
  kClose,      // "Access denied." and the session ends
};

// The console the router shows (--style).
enum class Style {
  kMenu,    // the menu console: password, menu 24, item 1, the cursor-addressed status screen
  kKv,      // a command line: login and password, "adsl info" prints "key = value" lines
  kTable,   // a command line: password, "show dsl" prints a table behind a "--More--" pager
};

struct Options {
  Style style = Style::kMenu;
  const char* user = "admin";   // the user name --style kv asks for
  int port = 0;                 // 0: the system picks one; it is printed on stdout either way
  const char* password = "";    // empty: no password prompt
  bool any_password = false;    // the prompt takes every password (--any-password)
  int drop_after = 0;           // seconds of link up before it drops; 0: never
  int down_for = 2;             // seconds the link stays down after a drop
  int close_after = 0;          // seconds after which a session is closed; 0: never
  const char* record = nullptr; // file that every received byte is appended to
  bool once = false;            // serve one session, then exit
  uint32_t seed = 1;            // for the variation of the rates
  int tx = 64;                  // transmit figure shown
  int rx = 1024;                // receive figure shown
  const char* ip = "203.0.113.7";   // WAN address shown (data only)
  int64_t uptime = 3723;        // uptime at start, seconds
  bool steady = false;          // rates do not vary
  int reboot_after = 0;         // seconds of link up before the router reboots; 0: never
  int mute_after = -1;          // seconds into a session after which nothing is sent; -1: never
  WrongPassword wrong = WrongPassword::kRetry;
  int redraw_ms = kDrawPeriodMs;   // period of the status screen's redraw
  const char* events = nullptr;    // file that what the router did is appended to
  int lock_after = 0;              // wrong passwords, over all sessions, that lock the router; 0: never
  bool login_flood = false;        // the login is a stream of garbage lines, no prompt ever
  int64_t parent = 0;              // process whose end ends this one; 0: none
  ToolClock clock;                 // the router's clock (--time-scale)
  int count = 1;                   // routers served by this process (--count)
  bool stdio = false;              // one session on stdin/stdout, no Telnet (--stdio)
  const char* replay = nullptr;    // a capture played back instead of the menu (--replay)
  bool figures = false;            // the menu's status screen also shows line quality rows (--figures)
};
constexpr int kCountMax = 20000;   // the most routers one process serves (--count)

// The link as the router sees it, on its own clock.
struct Link {
  bool up;
  int64_t up_since_ms;          // when the uptime below started counting
  int64_t uptime_base;          // seconds the uptime showed at up_since_ms
  int64_t down_until_ms;
  int64_t next_drop_ms;         // INT64_MAX when drops are off
  int64_t next_reboot_ms;       // INT64_MAX when reboots are off
  bool booting;                 // rebooting: nothing is served until boot_until_ms
  int64_t boot_until_ms;
  char shown[32];               // the uptime last drawn, in any session ("" before the first)
  uint32_t rng;
  int resyncs;                  // drops since the router started (the command-line styles show it)
};

enum class Screen { kPassword, kMenu, kMenu24, kStatus, kLogin, kCli };
enum class InState { kData, kIac, kOption, kSub, kSubIac };

struct Session {
  Link* link = nullptr;         // the router this session is served by
  int fd = -1;
  Screen screen = Screen::kPassword;
  InState in = InState::kData;
  bool after_cr = false;
  int tries = 0;
  char input[kInputMax + 1];
  int input_len = 0;
  int64_t started_ms = 0;
  int64_t next_draw_ms = 0;
  bool broken = false;          // a send failed or the peer asked to leave: end the session
  bool ignoring = false;        // --wrong-password wait: input is no longer taken
  bool flooding = false;        // --login-flood: garbage lines, input is not taken
  int64_t next_flood_ms = 0;
  bool paging = false;          // --style table: "--More--" shown, the rest waits for a space
  char more[1024];              // what the pager holds back
  bool user_ok = true;          // --style kv: the name given at "Login:" was --user
};

Options g_opt;                  // set once in main
int g_record_fd = -1;
int g_events_fd = -1;
int64_t g_started_real_ms = 0;  // when the simulator started in real time, for the --events times
int g_wrong_passwords = 0;      // wrong passwords over all sessions, for --lock-after
uint32_t g_flood_rng = 1;       // the --login-flood garbage's generator, apart from the rates'


// Milliseconds of the router's clock.
int64_t NowMs() { return ClockNowMs(g_opt.clock); }

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kestrow-routersim [--port N] [--password TEXT] [--drop-after SECONDS]\n"
               "         [--down-for SECONDS] [--close-after SECONDS] [--record FILE] [--once]\n"
               "         [--seed N] [--tx N] [--rx N] [--ip TEXT] [--uptime SECONDS] [--steady]\n"
               "         [--reboot-after SECONDS] [--mute-after SECONDS] [--wrong-password MODE]\n"
               "         [--redraw-ms MS] [--events FILE] [--parent PID] [--time-scale N] [--count N]\n"
               "         [--lock-after N] [--login-flood] [--any-password] [--style NAME] [--user NAME]\n"
               "         [--stdio] [--replay FILE] [--figures]\n"
               "Serves a router's Telnet menu on 127.0.0.1 and prints the port on stdout.\n"
               "  --port N          port to listen on; 0 (the default) lets the system pick\n"
               "  --password TEXT   password asked for; empty (the default): no password prompt\n"
               "  --drop-after S    the link drops S seconds after it came up, again and again\n"
               "  --down-for S      seconds the link stays down after a drop (default 2)\n"
               "  --close-after S   each session is closed S seconds after it began\n"
               "  --record FILE     append every byte received to FILE\n"
               "  --once            serve one session, then exit\n"
               "  --seed N          seed for the variation of the rates\n"
               "  --tx N, --rx N    transmit and receive figures shown (default 64 and 1024)\n"
               "  --steady          the figures do not vary\n"
               "  --ip TEXT         WAN address shown (default 203.0.113.7)\n"
               "  --uptime S        link uptime at start in seconds (default 3723, 1:02:03)\n"
               "  --reboot-after S  the router reboots S seconds after the link came up, again\n"
               "                    and again: the session ends, nothing is served for\n"
               "                    --down-for seconds, then the link is up from 0:00:00\n"
               "  --mute-after S    S seconds into each session the router stops sending and\n"
               "                    keeps the connection; 0: it never sends anything\n"
               "  --wrong-password MODE  what a wrong password gets: retry (the default:\n"
               "                    \"Invalid password.\" and the prompt again, the third ends\n"
               "                    the session), reprompt (the prompt again, for ever), wait\n"
               "                    (\"Password incorrect\", then silence), close (\"Access\n"
               "                    denied.\" and the session ends)\n"
               "  --any-password    ask for a password and take any one that is not empty\n"
               "                    (for a client whose password is not known beforehand)\n"
               "  --lock-after N    after N wrong passwords, counted over all sessions, the\n"
               "                    router is locked: every password from then on, the right\n"
               "                    one too, gets \"Account locked.\" and the session ends\n"
               "  --login-flood     each session sends garbage lines, one every 10 ms, and\n"
               "                    never a prompt; what the client types is not taken\n"
               "  --redraw-ms MS    the status screen's redraw period (default 1000, 10 to 60000)\n"
               "  --events FILE     append what the router does to FILE, a line each: the\n"
               "                    milliseconds since the start, then \"session\", \"password\n"
               "                    ok\", \"password wrong\", \"locked\" (the router locks),\n"
               "                    \"password locked\" (one refused while locked), \"drop\n"
               "                    UPTIME\" or \"reboot UPTIME\"\n"
               "                    (UPTIME: the one last drawn, \"-\" before the first)\n"
               "  --parent PID      end when process PID, which started this one, ends (for a\n"
               "                    program that runs the simulator behind it)\n"
               "  --time-scale N    the router's clock runs N times as fast as real time (1 to\n"
               "                    100, default 1): the seconds and milliseconds above, the\n"
               "                    redraw period and the uptime shown pass N times as fast;\n"
               "                    the --events times stay real milliseconds\n"
               "  --count N         serve N routers (1 to 20000) from this one process, each on a\n"
               "                    port of its own (--port P: P to P+N-1; 0: the system picks\n"
               "                    each) with a link of its own seeded with --seed plus its\n"
               "                    number; one port a line on stdout. A client that does not\n"
               "                    read what is sent loses its session; --once is ignored\n"
               "  --style NAME      the console: menu (the default: the menu and its status\n"
               "                    screen), kv (a command line: \"Login:\" for --user, then\n"
               "                    the password; \"adsl info\" prints key = value lines with\n"
               "                    coloured values and bare CR line ends), table (a command\n"
               "                    line: the password; \"show dsl\" prints a Downstream/\n"
               "                    Upstream table, a \"--More--\" pager that waits for a\n"
               "                    space, then line state, uptime, address and counters)\n"
               "  --figures         the menu's status screen also shows the line quality\n"
               "                    figures, rows 17 to 23 (a label, down, up): SNR margin\n"
               "                    and attenuation in dB, attainable and sync rate in kbps,\n"
               "                    CRC and FEC counts; then errored seconds and resyncs\n"
               "  --user NAME       the user name --style kv takes (default admin)\n"
               "  --stdio           serve one session on stdin and stdout instead (as the forced\n"
               "                    command of an SSH server): no port, no Telnet options\n"
               "  --replay FILE     play the capture FILE (written by kestrow --capture) back,\n"
               "                    one recorded session per connection, then exit; the\n"
               "                    recorded gaps pass --time-scale times as fast\n"
               "On the status screen, 1 drops the link and 99 goes back to the menu; on the\n"
               "command lines, \"drop\" drops it and \"exit\" ends the session.\n");
}

// Reads a --wrong-password mode; false for an unknown one.
bool ParseWrongPassword(const char* text, WrongPassword* out) {
  constexpr struct { const char* name; WrongPassword mode; } kModes[] = {
      {"retry", WrongPassword::kRetry}, {"reprompt", WrongPassword::kReprompt},
      {"wait", WrongPassword::kWait}, {"close", WrongPassword::kClose}};
  for (const auto& m : kModes) {
    if (!std::strcmp(text, m.name)) {
      *out = m.mode;
      return true;
    }
  }
  return false;
}

// Reads the command line into o; false on anything unknown, missing or out
// of range.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    int64_t n = 0;
    if (!std::strcmp(a, "--once")) { o->once = true; continue; }
    if (!std::strcmp(a, "--steady")) { o->steady = true; continue; }
    if (!std::strcmp(a, "--login-flood")) { o->login_flood = true; continue; }
    if (!std::strcmp(a, "--any-password")) { o->any_password = true; continue; }
    if (!std::strcmp(a, "--stdio")) { o->stdio = true; continue; }
    if (!std::strcmp(a, "--figures")) { o->figures = true; continue; }
    if (!v) return false;
    ++i;
    if (!std::strcmp(a, "--password")) o->password = v;
    else if (!std::strcmp(a, "--user")) o->user = v;
    else if (!std::strcmp(a, "--style") && !std::strcmp(v, "menu")) o->style = Style::kMenu;
    else if (!std::strcmp(a, "--style") && !std::strcmp(v, "kv")) o->style = Style::kKv;
    else if (!std::strcmp(a, "--style") && !std::strcmp(v, "table")) o->style = Style::kTable;
    else if (!std::strcmp(a, "--record")) o->record = v;
    else if (!std::strcmp(a, "--ip")) o->ip = v;
    else if (!std::strcmp(a, "--port") && ParseInt(v, 0, 65535, &n)) o->port = static_cast<int>(n);
    else if (!std::strcmp(a, "--drop-after") && ParseInt(v, 0, 86400, &n)) o->drop_after = static_cast<int>(n);
    else if (!std::strcmp(a, "--down-for") && ParseInt(v, 0, 3600, &n)) o->down_for = static_cast<int>(n);
    else if (!std::strcmp(a, "--close-after") && ParseInt(v, 0, 86400, &n)) o->close_after = static_cast<int>(n);
    else if (!std::strcmp(a, "--seed") && ParseInt(v, 0, UINT32_MAX, &n)) o->seed = static_cast<uint32_t>(n);
    else if (!std::strcmp(a, "--tx") && ParseInt(v, 0, kMaxFigure, &n)) o->tx = static_cast<int>(n);
    else if (!std::strcmp(a, "--rx") && ParseInt(v, 0, kMaxFigure, &n)) o->rx = static_cast<int>(n);
    else if (!std::strcmp(a, "--uptime") && ParseInt(v, 0, kMaxUptime, &n)) o->uptime = n;
    else if (!std::strcmp(a, "--reboot-after") && ParseInt(v, 0, 86400, &n)) o->reboot_after = static_cast<int>(n);
    else if (!std::strcmp(a, "--mute-after") && ParseInt(v, 0, 86400, &n)) o->mute_after = static_cast<int>(n);
    else if (!std::strcmp(a, "--redraw-ms") && ParseInt(v, 10, 60000, &n)) o->redraw_ms = static_cast<int>(n);
    else if (!std::strcmp(a, "--events")) o->events = v;
    else if (!std::strcmp(a, "--replay")) o->replay = v;
    else if (!std::strcmp(a, "--lock-after") && ParseInt(v, 0, 1000, &n)) o->lock_after = static_cast<int>(n);
    else if (!std::strcmp(a, "--parent") && ParseInt(v, 1, INT32_MAX, &n)) o->parent = n;
    else if (!std::strcmp(a, "--time-scale") && ParseInt(v, 1, kTimeScaleMax, &n)) o->clock.scale = n;
    else if (!std::strcmp(a, "--count") && ParseInt(v, 1, kCountMax, &n)) o->count = static_cast<int>(n);
    else if (!std::strcmp(a, "--wrong-password") && ParseWrongPassword(v, &o->wrong)) continue;
    else return false;
  }
  // The address is shown in a 20-byte fragment with room to spare.
  return std::strlen(o->ip) <= 15 && std::strlen(o->password) <= kInputMax && std::strlen(o->user) <= kInputMax &&
         o->user[0] != '\0';
}

// ---- the link ------------------------------------------------------------------

// Appends one line to the --events file, when there is one: the real milliseconds
// since the simulator started, `what`, and `detail` when it is not null, separated by spaces.
void Event(const char* what, const char* detail = nullptr) {
  if (g_events_fd < 0) return;
  char line[96];  // the longest: a time, "reboot " and a drawn uptime (at most 31 bytes)
  long long at = static_cast<long long>(RealMs() - g_started_real_ms);
  int n = detail ? std::snprintf(line, sizeof line, "%lld %s %s\n", at, what, detail)
                 : std::snprintf(line, sizeof line, "%lld %s\n", at, what);
  if (n <= 0 || n >= static_cast<int>(sizeof line)) return;
  while (write(g_events_fd, line, static_cast<size_t>(n)) < 0 && errno == EINTR) {
  }
}

// The times of the next drop and reboot for a link that came up at `now`.
void ScheduleFaults(Link* L, int64_t now) {
  L->next_drop_ms = g_opt.drop_after > 0 ? now + int64_t{g_opt.drop_after} * 1000 : INT64_MAX;
  L->next_reboot_ms = g_opt.reboot_after > 0 ? now + int64_t{g_opt.reboot_after} * 1000 : INT64_MAX;
}

// Puts the link of a router seeded with `seed` up at `now`, with the uptime of --uptime.
void LinkStart(Link* L, int64_t now, uint32_t seed) {
  L->up = true;
  L->up_since_ms = now;
  L->uptime_base = g_opt.uptime;
  L->down_until_ms = 0;
  L->booting = false;
  L->boot_until_ms = 0;
  L->shown[0] = '\0';
  L->resyncs = 0;
  ScheduleFaults(L, now);
  L->rng = seed * 2654435761u + 1;
}

// Takes the simulated link down for --down-for seconds from now.
void LinkDrop(Link* L, int64_t now) {
  Event("drop", L->shown[0] ? L->shown : "-");
  ++L->resyncs;
  L->up = false;
  L->down_until_ms = now + int64_t{g_opt.down_for} * 1000;
}

// Moves the link along to `now`: drops it when its time has come, brings it back up
// with the uptime restarting at 0:00:00, reboots the router and brings it back
// after --down-for seconds with the link up from 0:00:00.
void LinkAdvance(Link* L, int64_t now) {
  if (!L->booting && now >= L->next_reboot_ms) {
    Event("reboot", L->shown[0] ? L->shown : "-");
    L->booting = true;
    L->boot_until_ms = now + int64_t{g_opt.down_for} * 1000;
    L->up = false;
    L->next_drop_ms = L->next_reboot_ms = INT64_MAX;
  }
  if (L->booting) {
    if (now < L->boot_until_ms) return;
    L->booting = false;
    L->down_until_ms = now;   // up below, from 0:00:00
  }
  if (L->up && now >= L->next_drop_ms) LinkDrop(L, now);
  if (!L->up && now >= L->down_until_ms) {
    L->up = true;
    L->up_since_ms = now;
    L->uptime_base = 0;
    ScheduleFaults(L, now);
  }
}

// When the link next changes by itself (a drop, its end, a reboot, a boot's end);
// INT64_MAX when it never does.
int64_t NextLinkChange(const Link* L) {
  if (L->booting) return L->boot_until_ms;
  return std::min(L->next_reboot_ms, L->up ? L->next_drop_ms : L->down_until_ms);
}

// Seconds the simulated link has been up at now; 0 while it is down.
int64_t LinkUptime(const Link* L, int64_t now) {
  if (!L->up) return 0;
  int64_t s = L->uptime_base + (now - L->up_since_ms) / 1000;
  return s > kMaxUptime ? kMaxUptime : s;
}

// A figure near `base`: within an eighth of it either way, unless --steady.
int Vary(Link* L, int base) {
  if (g_opt.steady || base < 8) return base;
  L->rng = L->rng * 1103515245u + 12345u;
  int span = base / 8;
  return base - span + static_cast<int>((L->rng >> 8) % static_cast<uint32_t>(2 * span + 1));
}

// ---- output --------------------------------------------------------------------

// Whether the session has gone mute (--mute-after): nothing is sent from then on.
bool Muted(const Session* s) {
  return g_opt.mute_after >= 0 && NowMs() >= s->started_ms + int64_t{g_opt.mute_after} * 1000;
}

void Send(Session* s, const void* data, size_t n) {
  if (Muted(s)) return;
  const char* p = static_cast<const char*>(data);
  while (n > 0 && !s->broken) {
    ssize_t r = send(s->fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) { s->broken = true; return; }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

void SendText(Session* s, const char* text) { Send(s, text, std::strlen(text)); }

// Text at a screen position: ESC [row;colH and the text.
void SendAt(Session* s, int row, int col, const char* text) {
  char buf[160];  // the escape (at most 10 bytes) and the longest text drawn, a screen line
  int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH%s", row, col, text);
  if (n > 0) Send(s, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// A whole row drawn as fragments of at most 20 bytes, cut before a space where
// possible so that no field is ever seen half drawn.
void SendRowInFragments(Session* s, int row, const char* text) {
  size_t len = std::strlen(text);
  for (size_t at = 0; at < len;) {
    size_t n = len - at < static_cast<size_t>(kFragmentMax) ? len - at : kFragmentMax;
    if (at + n < len && text[at + n] != ' ') {
      size_t cut = n;
      while (cut > 0 && text[at + cut] != ' ') --cut;
      if (cut > 0) n = cut;
    }
    char frag[kFragmentMax + 1];
    std::memcpy(frag, text + at, n);
    frag[n] = '\0';
    SendAt(s, row, static_cast<int>(at) + 1, frag);
    at += n;
  }
}

// Row 7's columns (1-based) and widths; the header on row 5 follows them.
struct Column { int col; int width; const char* title; };
constexpr Column kPortCol{3, 6, "Port"}, kStatusCol{9, 8, "Status"}, kLineCol{17, 7, "Line"},
                 kModeCol{24, 8, "Mode"}, kCodeCol{32, 7, "Code"}, kTxCol{39, 9, "TxB/s"},
                 kRxCol{48, 9, "RxB/s"}, kUptimeCol{57, 13, "Up Time"};
constexpr int kLinkRow = 7, kAddressRow = 11, kPromptRow = 13, kPromptCol = 18;

// Puts `text` left-aligned in `width` columns of `row` (a 89-column line).
void Place(char* row, const Column& c, const char* text) {
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(c.width)) n = static_cast<size_t>(c.width);
  std::memcpy(row + c.col - 1, text, n);
}

// `text` padded with spaces to `width`, so that it covers what stood there before.
void Padded(char* out, size_t size, const char* text, int width) {
  std::snprintf(out, size, "%-*.*s", width, width, text);
}

// The changing fields as drawn. The rates are ints (at most 11 characters);
// the uptime's hours are an int64 quotient (up to 16 digits and ":mm:ss").
struct ShownValues { char status[8]; char tx[16]; char rx[16]; char uptime[32]; };

// The status, rates and uptime the status screen shows at now.
ShownValues CurrentValues(Link* L, int64_t now) {
  ShownValues v{};
  int64_t up = LinkUptime(L, now);
  std::snprintf(v.status, sizeof v.status, "%s", L->up ? "Up" : "Down");
  std::snprintf(v.tx, sizeof v.tx, "%d", L->up ? Vary(L, g_opt.tx) : 0);
  std::snprintf(v.rx, sizeof v.rx, "%d", L->up ? Vary(L, g_opt.rx) : 0);
  std::snprintf(v.uptime, sizeof v.uptime, "%lld:%02d:%02d", static_cast<long long>(up / 3600),
                static_cast<int>(up / 60 % 60), static_cast<int>(up % 60));
  return v;
}

// Keeps the uptime about to be drawn as the one the router last showed; not while
// mute, when nothing reaches the client.
void Shown(const Session* s, const ShownValues& v) {
  if (!Muted(s)) std::snprintf(s->link->shown, sizeof s->link->shown, "%s", v.uptime);
}

// Clears the screen and draws the main menu.
void DrawMainMenu(Session* s) {
  SendText(s, "\x1b[2J\x1b[1;1H"
              "                     Kestrow Router Simulator Main Menu\r\n"
              "\r\n"
              "  Getting Started                       Advanced Management\r\n"
              "    1. General Setup                      21. Filter Set Configuration\r\n"
              "    2. WAN Setup                          22. SNMP Configuration\r\n"
              "    3. LAN Setup                          23. System Password\r\n"
              "    4. Internet Access Setup              24. System Maintenance\r\n"
              "\r\n"
              "                                        99. Exit\r\n"
              "\r\n"
              "                    Enter Menu Selection Number: ");
}

// Clears the screen and draws menu 24.
void DrawMenu24(Session* s) {
  SendText(s, "\x1b[2J\x1b[1;1H"
              "                      Menu 24 - System Maintenance\r\n"
              "\r\n"
              "                    1.  System Status\r\n"
              "                    2.  System Information and Console Port Speed\r\n"
              "                    3.  Log and Trace\r\n"
              "                    4.  Diagnostic\r\n"
              "\r\n"
              "                    Enter Menu Selection Number: ");
}

// The line quality rows of --figures: a label, the downstream and the upstream
// value, each a field of its own, and a last row with the errored seconds and
// the resyncs; drawn whole each time (the values change with the link).
constexpr int kFigureFirstRow = 17;   // below the commands line, above row 25
void DrawFigureRows(Session* s) {
  if (!g_opt.figures) return;
  const Link* L = s->link;
  char sync_down[16], sync_up[16], resyncs[16];
  std::snprintf(sync_down, sizeof sync_down, "%d", L->up ? 8 * g_opt.rx : 0);
  std::snprintf(sync_up, sizeof sync_up, "%d", L->up ? 8 * g_opt.tx : 0);
  std::snprintf(resyncs, sizeof resyncs, "%d", L->resyncs);
  const char* rows[][3] = {
      {"SNR-Margin(dB)", L->up ? "6.5" : "0.0", L->up ? "8.1" : "0.0"},
      {"Attenuation(dB)", "32.5", "18.0"},
      {"Attainable(kbps)", "18200", "1180"},
      {"Sync-Rate(kbps)", sync_down, sync_up},
      {"CRC-Errors", "12", "3"},
      {"FEC-Corrected", "1402", "88"},
  };
  SendAt(s, kFigureFirstRow - 1, 3, "Line Quality          Down         Up");
  int row = kFigureFirstRow;
  for (const auto& r : rows) {
    char text[64];   // "  ", an 18-column label and two 11-column values
    std::snprintf(text, sizeof text, "  %-18s%11s%11s", r[0], r[1], r[2]);
    SendRowInFragments(s, row++, text);
  }
  char last[64];
  std::snprintf(last, sizeof last, "  %-18s%11s    Resyncs %7s", "Errored-Seconds", "17", resyncs);
  SendRowInFragments(s, row, last);
}

// Redraws the changing fields of rows 7 and 11 as cursor-addressed fragments.
void DrawStatusValues(Session* s, int64_t now) {
  ShownValues v = CurrentValues(s->link, now);
  Shown(s, v);
  char frag[kFragmentMax + 1];
  Padded(frag, sizeof frag, v.status, kStatusCol.width);
  SendAt(s, kLinkRow, kStatusCol.col, frag);
  Padded(frag, sizeof frag, v.tx, kTxCol.width);
  SendAt(s, kLinkRow, kTxCol.col, frag);
  Padded(frag, sizeof frag, v.rx, kRxCol.width);
  SendAt(s, kLinkRow, kRxCol.col, frag);
  Padded(frag, sizeof frag, v.uptime, kUptimeCol.width);
  SendAt(s, kLinkRow, kUptimeCol.col, frag);
  DrawFigureRows(s);
  SendAt(s, kPromptRow, kPromptCol, "");   // park the cursor at the prompt
}

// Clears the screen and draws the whole status screen 24.1.
void DrawStatusScreen(Session* s, int64_t now) {
  SendText(s, "\x1b[2J");
  SendAt(s, 1, 17, "Menu 24.1 - System Maintenance - Status");
  SendAt(s, 3, 3, "Node-Name: kestrow-sim          Routing: IP");

  char header[kUptimeCol.col + kUptimeCol.width];
  char row7[sizeof header];
  std::memset(header, ' ', sizeof header - 1);
  std::memset(row7, ' ', sizeof row7 - 1);
  header[sizeof header - 1] = row7[sizeof row7 - 1] = '\0';
  ShownValues v = CurrentValues(s->link, now);
  Shown(s, v);
  const Column* cols[] = {&kPortCol, &kStatusCol, &kLineCol, &kModeCol,
                          &kCodeCol, &kTxCol,     &kRxCol,   &kUptimeCol};
  const char* values[] = {"1", v.status, "ADSL", "G.dmt", "Fast", v.tx, v.rx, v.uptime};
  for (int i = 0; i < 8; ++i) {
    Place(header, *cols[i], cols[i]->title);
    Place(row7, *cols[i], values[i]);
  }
  SendAt(s, 5, 1, header);
  SendRowInFragments(s, kLinkRow, row7);

  char row11[64];
  std::snprintf(row11, sizeof row11, "  WAN IP: %-15s  Mask: 255.255.255.0", g_opt.ip);
  SendRowInFragments(s, kAddressRow, row11);
  SendAt(s, kPromptRow, 3, "Press Command:");
  SendAt(s, kPromptRow + 1, 3, "COMMANDS: 1-Drop ADSL  99-Exit");
  DrawFigureRows(s);
  SendAt(s, kPromptRow, kPromptCol, "");
  s->next_draw_ms = now + g_opt.redraw_ms;
}

void PromptPassword(Session* s) { SendText(s, "\r\nPassword: "); }

// The next number of the garbage generator.
uint32_t NextRandom() {
  g_flood_rng = g_flood_rng * 1103515245u + 12345u;
  return g_flood_rng >> 8;
}

// Whether --lock-after has locked the router.
bool Locked() { return g_opt.lock_after > 0 && g_wrong_passwords >= g_opt.lock_after; }

// One --login-flood line: printable garbage of varying length, no prompt in it
// (no ':' at all), then a line end.
void SendFloodLine(Session* s) {
  char line[kFloodLineMax + 3];   // the garbage, CR LF and a NUL
  const int n = 8 + static_cast<int>(NextRandom() % (kFloodLineMax - 8 + 1));
  for (int i = 0; i < n; ++i) {
    char c = static_cast<char>('!' + NextRandom() % 94);
    line[i] = c == ':' ? '#' : c;
  }
  line[n] = '\r';
  line[n + 1] = '\n';
  line[n + 2] = '\0';
  SendText(s, line);
}

// ---- the command-line styles --------------------------------------------------

// The command line's prompt, after a line end.
void PromptCli(Session* s) { SendText(s, g_opt.style == Style::kKv ? "\r\nmodem> " : "\r\nadsl> "); }

// One "key = value" line of --style kv: the value in colour (green), the line
// ended by a bare CR, sent as Telnet has it (CR NUL).
void SendKv(Session* s, const char* key, const char* value) {
  char line[128];   // the longest key and value drawn, the colour codes and the line end
  const int n = std::snprintf(line, sizeof line, "%s = \x1b[1;32m%s\x1b[0m\r", key, value);
  if (n <= 0 || n >= static_cast<int>(sizeof line) - 1) return;
  line[n] = '\0';
  Send(s, line, static_cast<size_t>(n) + 1);   // the NUL goes out after the CR
}

// "adsl info" of --style kv: the link as key = value lines, values in colour, bare CR line ends.
void SendKvStatus(Session* s, int64_t now) {
  Link* L = s->link;
  const ShownValues v = CurrentValues(L, now);
  Shown(s, v);
  const int64_t up = LinkUptime(L, now);
  char buf[48];
  SendKv(s, "Status", L->up ? "Showtime" : "Idle");
  SendKv(s, "Mode", "ADSL2+");
  std::snprintf(buf, sizeof buf, "%lld kbps", L->up ? 8LL * std::atoll(v.rx) : 0LL);
  SendKv(s, "Downstream rate", buf);
  std::snprintf(buf, sizeof buf, "%lld kbps", L->up ? 8LL * std::atoll(v.tx) : 0LL);
  SendKv(s, "Upstream rate", buf);
  SendKv(s, "Downstream SNR margin", L->up ? "6.5 dB" : "0.0 dB");
  SendKv(s, "Upstream SNR margin", L->up ? "8.1 dB" : "0.0 dB");
  SendKv(s, "Downstream attenuation", "32.5 dB");
  SendKv(s, "Upstream attenuation", "18.0 dB");
  SendKv(s, "Downstream CRC", "12");
  SendKv(s, "Upstream CRC", "3");
  SendKv(s, "Downstream FEC", "1402");
  SendKv(s, "Upstream FEC", "88");
  SendKv(s, "Errored seconds", "17");
  std::snprintf(buf, sizeof buf, "%d", L->resyncs);
  SendKv(s, "Resyncs", buf);
  std::snprintf(buf, sizeof buf, "%lld days %02d:%02d:%02d", static_cast<long long>(up / 86400),
                static_cast<int>(up / 3600 % 24), static_cast<int>(up / 60 % 60), static_cast<int>(up % 60));
  SendKv(s, "Uptime", buf);
  SendKv(s, "WAN IP", L->up ? g_opt.ip : "0.0.0.0");
  SendText(s, "modem> ");
}

// "show dsl" of --style table: the table, then "--More--" holding back the rest
// until a space comes.
void SendTableStatus(Session* s, int64_t now) {
  Link* L = s->link;
  const ShownValues v = CurrentValues(L, now);
  Shown(s, v);
  const int64_t up = LinkUptime(L, now);
  const long long rx = L->up ? 8LL * std::atoll(v.rx) : 0, tx = L->up ? 8LL * std::atoll(v.tx) : 0;
  char text[1024];
  std::snprintf(text, sizeof text,
                "\r\n"
                "                      Downstream     Upstream\r\n"
                "SNR margin (dB)             %4s         %4s\r\n"
                "Attenuation (dB)            32.5         18.0\r\n"
                "Actual rate (kbps)      %8lld     %8lld\r\n"
                "Attainable rate (kbps)     18200         1180\r\n"
                "CRC                           12            3\r\n"
                "FEC                         1402           88\r\n"
                "--More--",
                L->up ? "6.5" : "0.0", L->up ? "8.1" : "0.0", rx, tx);
  SendText(s, text);
  std::snprintf(s->more, sizeof s->more,
                "\r\n"
                "Line state: %s\r\n"
                "Uptime: %lldd %dh %dm %ds\r\n"
                "IP: %s\r\n"
                "Errored seconds: 17\r\n"
                "Resyncs: %d\r\n"
                "adsl> ",
                L->up ? "UP" : "DOWN", static_cast<long long>(up / 86400), static_cast<int>(up / 3600 % 24),
                static_cast<int>(up / 60 % 60), static_cast<int>(up % 60), L->up ? g_opt.ip : "0.0.0.0", L->resyncs);
  s->paging = true;
}

// A line typed at the command line.
void OnCliLine(Session* s, int64_t now) {
  const char* line = s->input;
  const char* status = g_opt.style == Style::kKv ? "adsl info" : "show dsl";
  if (!std::strcmp(line, status)) {
    if (g_opt.style == Style::kKv) SendKvStatus(s, now);
    else SendTableStatus(s, now);
  } else if (!std::strcmp(line, "drop")) {
    if (s->link->up) LinkDrop(s->link, now);
    PromptCli(s);
  } else if (!std::strcmp(line, "exit")) {
    s->broken = true;
  } else if (line[0] == '\0') {
    PromptCli(s);
  } else {
    SendText(s, "\r\nUnknown command.");
    PromptCli(s);
  }
}

// After the password (or none): the menu, or the command line's prompt.
void LoggedIn(Session* s) {
  if (g_opt.style == Style::kMenu) {
    s->screen = Screen::kMenu;
    DrawMainMenu(s);
  } else {
    s->screen = Screen::kCli;
    PromptCli(s);
  }
}

// ---- input ---------------------------------------------------------------------

void OnLine(Session* s, int64_t now) {
  const char* line = s->input;
  switch (s->screen) {
    case Screen::kPassword:
      if (Locked()) {
        Event("password locked");
        SendText(s, "\r\nAccount locked.\r\n");
        s->broken = true;
        return;
      }
      if (s->user_ok && (g_opt.any_password ? line[0] != '\0' : std::strcmp(line, g_opt.password) == 0)) {
        Event("password ok");
        LoggedIn(s);
        return;
      }
      Event("password wrong");
      if (g_wrong_passwords < INT32_MAX) ++g_wrong_passwords;
      if (Locked()) {
        Event("locked");
        SendText(s, "\r\nInvalid password. Account locked.\r\n");
        s->broken = true;
        return;
      }
      switch (g_opt.wrong) {
        case WrongPassword::kRetry:
          if (++s->tries >= kMaxTries) {
            SendText(s, "\r\nInvalid password. Too many attempts, good bye.\r\n");
            s->broken = true;
            return;
          }
          SendText(s, "\r\nInvalid password.\r\n");
          PromptPassword(s);
          return;
        case WrongPassword::kReprompt:
          PromptPassword(s);
          return;
        case WrongPassword::kWait:
          SendText(s, "\r\nPassword incorrect\r\n");
          s->ignoring = true;
          return;
        case WrongPassword::kClose:
          SendText(s, "\r\nAccess denied.\r\n");
          s->broken = true;
          return;
      }
      return;
    case Screen::kMenu:
      if (!std::strcmp(line, "24")) {
        s->screen = Screen::kMenu24;
        DrawMenu24(s);
      } else if (!std::strcmp(line, "99")) {
        s->broken = true;
      } else {
        DrawMainMenu(s);
      }
      return;
    case Screen::kMenu24:
      if (!std::strcmp(line, "1")) {
        s->screen = Screen::kStatus;
        DrawStatusScreen(s, now);
      } else if (!std::strcmp(line, "99")) {
        s->screen = Screen::kMenu;
        DrawMainMenu(s);
      } else {
        DrawMenu24(s);
      }
      return;
    case Screen::kLogin:
      if (line[0] == '\0') {
        SendText(s, "Login: ");
      } else if (g_opt.password[0] || g_opt.any_password) {
        // Any name is asked for its password, so that a wrong name tells nothing.
        s->screen = Screen::kPassword;
        s->user_ok = std::strcmp(line, g_opt.user) == 0;
        PromptPassword(s);
      } else {
        LoggedIn(s);
      }
      return;
    case Screen::kCli:
      OnCliLine(s, now);
      return;
    case Screen::kStatus:
      if (!std::strcmp(line, "1")) {
        if (s->link->up) LinkDrop(s->link, now);
        DrawStatusValues(s, now);
      } else if (!std::strcmp(line, "99")) {
        s->screen = Screen::kMenu24;
        DrawMenu24(s);
      }
      return;
  }
}

// One data byte typed by the client.
void OnDataByte(Session* s, unsigned char c, int64_t now) {
  if (s->ignoring || s->flooding) return;
  if (s->paging) {
    // The pager takes a space for the rest; the line end after a command, and
    // anything else, is passed over.
    if (c == ' ') {
      s->paging = false;
      SendText(s, s->more);
    }
    return;
  }
  bool after_cr = s->after_cr;
  s->after_cr = false;
  if (c == '\r' || c == '\n') {
    if (c == '\n' && after_cr) return;   // CR LF is one line end
    s->after_cr = c == '\r';
    s->input[s->input_len] = '\0';
    SendText(s, "\r\n");
    OnLine(s, now);
    s->input_len = 0;
    return;
  }
  if (c == 0) return;                    // CR NUL, or a stray NUL
  if (c == 8 || c == 127) {
    if (s->input_len > 0) {
      --s->input_len;
      SendText(s, "\b \b");
    }
    return;
  }
  if (c < 32 || c > 126 || s->input_len >= kInputMax) return;
  s->input[s->input_len++] = static_cast<char>(c);
  char echo = s->screen == Screen::kPassword ? '*' : static_cast<char>(c);
  Send(s, &echo, 1);
}

// Received bytes: Telnet commands and negotiations are passed over, data is typed.
void OnReceived(Session* s, const unsigned char* p, size_t n, int64_t now) {
  for (size_t i = 0; i < n && !s->broken; ++i) {
    unsigned char c = p[i];
    switch (s->in) {
      case InState::kData:
        if (c == IAC) s->in = InState::kIac;
        else OnDataByte(s, c, now);
        break;
      case InState::kIac:
        if (c >= WILL && c <= DONT) s->in = InState::kOption;
        else if (c == SB) s->in = InState::kSub;
        else s->in = InState::kData;   // a command, or an escaped 255: nothing to type
        break;
      case InState::kOption:
        s->in = InState::kData;
        break;
      case InState::kSub:
        if (c == IAC) s->in = InState::kSubIac;
        break;
      case InState::kSubIac:
        s->in = c == SE ? InState::kData : InState::kSub;
        break;
    }
  }
}

// Appends received bytes to the --record file, when there is one.
void Record(const unsigned char* p, size_t n) {
  if (g_record_fd < 0) return;
  while (n > 0) {
    ssize_t r = write(g_record_fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= static_cast<size_t>(r);
  }
}

// ---- sessions ------------------------------------------------------------------

void BeginSession(Session* s, Link* link, int fd, int64_t now) {
  *s = Session{};
  s->link = link;
  s->fd = fd;
  s->started_ms = now;
  timeval tv{5, 0};   // a client that stops reading for this long loses the session
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const unsigned char offer[] = {IAC, WILL, OPT_ECHO, IAC, DO, OPT_TTYPE};
  if (!g_opt.stdio) Send(s, offer, sizeof offer);   // a console over SSH speaks no Telnet
  if (g_opt.login_flood) {
    s->flooding = true;
    s->next_flood_ms = now;
  } else if (g_opt.style == Style::kKv) {
    s->screen = Screen::kLogin;
    SendText(s, "\r\nLogin: ");
  } else if (g_opt.password[0] || g_opt.any_password) {
    s->screen = Screen::kPassword;
    PromptPassword(s);
  } else {
    LoggedIn(s);
  }
}

// Ends the session so that the client gets everything sent before the end: our
// side is shut down first, then what the client still sends is read (and
// recorded) for a moment, since closing with unread input would reset the
// connection and throw away output not yet delivered.
void CloseGracefully(Session* s) {
  // How long a client that does not close is waited for. A client that is slow
  // under load may still answer the option offers after the last lines went out;
  // those bytes reaching a closed socket make the kernel reset the connection and
  // throw away what the client had not read yet (the refusal of a wrong password).
  // Clients close at the end of the stream, so the wait is that long only for one
  // that does not. Real time, whatever the router's clock: it waits on the client.
  constexpr int kDrainMs = 5000;
  shutdown(s->fd, SHUT_WR);
  const int64_t end = RealMs() + kDrainMs;
  unsigned char buf[512];  // one read of what the client still sends; any size works
  for (int64_t now = RealMs(); now < end; now = RealMs()) {
    pollfd pfd{s->fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(end - now)) <= 0) break;
    ssize_t got = recv(s->fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    Record(buf, static_cast<size_t>(got));
  }
  close(s->fd);
  s->fd = -1;
}

// Serves one session until the client leaves, a send fails or --close-after.
void ServeSession(Session* s) {
  unsigned char buf[512];  // one read of the client's bytes; any size works
  while (!s->broken) {
    int64_t now = NowMs();
    LinkAdvance(s->link, now);
    if (s->link->booting) break;   // the router reboots: the session ends with it
    if (g_opt.close_after > 0 && now >= s->started_ms + int64_t{g_opt.close_after} * 1000) break;
    if (s->flooding && now >= s->next_flood_ms) {
      SendFloodLine(s);
      s->next_flood_ms = now + kFloodPeriodMs;
      continue;
    }
    if (s->screen == Screen::kStatus && now >= s->next_draw_ms) {
      DrawStatusValues(s, now);
      s->next_draw_ms += g_opt.redraw_ms;
      if (s->next_draw_ms <= now) s->next_draw_ms = now + g_opt.redraw_ms;
      continue;
    }
    int64_t wait = std::min<int64_t>(NextLinkChange(s->link) - now, kDrawPeriodMs);
    if (s->screen == Screen::kStatus) wait = std::min(wait, s->next_draw_ms - now);
    if (s->flooding) wait = std::min(wait, s->next_flood_ms - now);
    if (g_opt.close_after > 0) {
      int64_t left = s->started_ms + int64_t{g_opt.close_after} * 1000 - now;
      if (left < wait) wait = left;
    }
    pollfd pfd{s->fd, POLLIN, 0};
    const timespec real_wait = ClockWait(g_opt.clock, wait);
    int r = ppoll(&pfd, 1, &real_wait, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    ssize_t got = recv(s->fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    Record(buf, static_cast<size_t>(got));
    OnReceived(s, buf, static_cast<size_t>(got), NowMs());
  }
  CloseGracefully(s);
}

// ---- many routers in one process (--count) ------------------------------------

// One router of --count: its listener, link and session.
struct Router {
  int lfd = -1;
  Link link{};
  Session session;
  bool accepting = false;       // the listener is in the epoll set for reading
  bool draining = false;        // the session's end is sent; waiting for the client to close
  int64_t drain_until_real = 0; // real ms: closed then, whether or not the client closed
};

// Epoll ids: the listener of router i is 2i, its session 2i + 1.
uint64_t ListenerId(size_t i) { return uint64_t{i} * 2; }
uint64_t SessionId(size_t i) { return uint64_t{i} * 2 + 1; }

// Puts the listener in the epoll set, or takes it out, as `want` says.
void SetAccepting(int ep, Router* r, size_t i, bool want) {
  if (r->accepting == want) return;
  epoll_event ev{};
  ev.events = want ? static_cast<uint32_t>(EPOLLIN) : 0u;
  ev.data.u64 = ListenerId(i);
  epoll_ctl(ep, EPOLL_CTL_MOD, r->lfd, &ev);
  r->accepting = want;
}

// Begins the end of `r`'s session: what was sent goes out, what comes is read
// until the client closes or the drain's time (real, as CloseGracefully's) ends.
void BeginDrain(Router* r) {
  constexpr int kDrainMs = 5000;
  shutdown(r->session.fd, SHUT_WR);
  r->draining = true;
  r->drain_until_real = RealMs() + kDrainMs;
}

void EndSession(Router* r) {
  close(r->session.fd);
  r->session.fd = -1;
  r->draining = false;
}

// Moves router `r` along to `now`: its link, its session's end and its redraw.
void StepRouter(int ep, Router* r, size_t i, int64_t now) {
  LinkAdvance(&r->link, now);
  Session* s = &r->session;
  if (s->fd >= 0 && r->draining && RealMs() >= r->drain_until_real) EndSession(r);
  if (s->fd >= 0 && !r->draining) {
    const bool closing = g_opt.close_after > 0 && now >= s->started_ms + int64_t{g_opt.close_after} * 1000;
    if (s->broken || r->link.booting || closing) {
      BeginDrain(r);
    } else if (s->screen == Screen::kStatus && now >= s->next_draw_ms) {
      DrawStatusValues(s, now);
      s->next_draw_ms += g_opt.redraw_ms;
      if (s->next_draw_ms <= now) s->next_draw_ms = now + g_opt.redraw_ms;
    }
  }
  SetAccepting(ep, r, i, s->fd < 0 && !r->link.booting);
}

// A readiness of router `r`'s listener or session.
void OnRouterEvent(int ep, Router* r, size_t i, bool listener) {
  Session* s = &r->session;
  if (listener) {
    if (s->fd >= 0) return;
    const int fd = accept4(r->lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;   // gone already, or out of descriptors: the next turn tries again
    Event("session");
    BeginSession(s, &r->link, fd, NowMs());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = SessionId(i);
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) s->broken = true;
    SetAccepting(ep, r, i, false);
    return;
  }
  if (s->fd < 0) return;
  unsigned char buf[512];  // one read of the client's bytes; any size works
  const ssize_t got = recv(s->fd, buf, sizeof buf, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    if (r->draining) EndSession(r);
    else BeginDrain(r);
    return;
  }
  Record(buf, static_cast<size_t>(got));
  if (!r->draining) OnReceived(s, buf, static_cast<size_t>(got), NowMs());
}

// Serves `count` routers on ports from `port` (0: the system picks each) from one
// epoll loop, for ever. Returns only when the listeners cannot be set up (1).
int ServeMany(int port, int count) {
  // Each turn moves every router along; a turn comes at least this often (real
  // ms), which bounds how late a redraw may come.
  constexpr int kTurnMs = 10;
  std::vector<Router> routers(static_cast<size_t>(count));
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return 1;
  const int64_t now = NowMs();
  for (size_t i = 0; i < routers.size(); ++i) {
    Router* r = &routers[i];
    r->lfd = ListenLoopback(port == 0 ? 0 : port + static_cast<int>(i));
    if (r->lfd < 0) {
      std::fprintf(stderr, "kestrow-routersim: cannot listen on 127.0.0.1:%d: %s\n",
                   port == 0 ? 0 : port + static_cast<int>(i), std::strerror(errno));
      return 1;
    }
    fcntl(r->lfd, F_SETFL, fcntl(r->lfd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.data.u64 = ListenerId(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, r->lfd, &ev);
    LinkStart(&r->link, now, g_opt.seed + static_cast<uint32_t>(i));
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    getsockname(r->lfd, reinterpret_cast<sockaddr*>(&bound), &blen);
    std::printf("%d\n", ntohs(bound.sin_port));
  }
  std::fflush(stdout);
  constexpr int kEventsMax = 256;   // readiness events taken per wait
  epoll_event events[kEventsMax];
  for (;;) {
    const int64_t turn = NowMs();
    for (size_t i = 0; i < routers.size(); ++i) StepRouter(ep, &routers[i], i, turn);
    const int n = epoll_wait(ep, events, kEventsMax, kTurnMs);
    for (int k = 0; k < n; ++k) {
      const size_t i = static_cast<size_t>(events[k].data.u64 / 2);
      if (i < routers.size()) OnRouterEvent(ep, &routers[i], i, events[k].data.u64 % 2 == 0);
    }
  }
}

// Serves one session on stdin and stdout (--stdio). 0, or 1 when no socket could be made.
int ServeStdio() {
  const int fd = StdioSocketOpen();
  if (fd < 0) return 1;
  Link link{};
  LinkStart(&link, NowMs(), g_opt.seed);
  Session session;
  Event("session");
  BeginSession(&session, &link, fd, NowMs());
  ServeSession(&session);
  StdioSocketJoin();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--help")) {
    Usage(stdout);
    return 0;
  }
  if (!ParseOptions(argc, argv, &g_opt)) {
    Usage(stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Ended by SIGTERM once the parent is gone, also when it was killed and could
  // not stop us; a parent gone before this call is seen in getppid().
  if (g_opt.parent > 0 && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != g_opt.parent)) {
    std::fprintf(stderr, "kestrow-routersim: process %lld is not its parent (any longer)\n",
                 static_cast<long long>(g_opt.parent));
    return 1;
  }
  if (g_opt.record) {
    g_record_fd = open(g_opt.record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (g_record_fd < 0) {
      std::fprintf(stderr, "kestrow-routersim: cannot open %s: %s\n", g_opt.record, std::strerror(errno));
      return 1;
    }
  }
  if (g_opt.stdio) {
    g_started_real_ms = RealMs();
    return ServeStdio();
  }
  if (g_opt.count > 1) {
    if (g_opt.events) g_events_fd = open(g_opt.events, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    g_started_real_ms = RealMs();
    return ServeMany(g_opt.port, g_opt.count);
  }
  std::vector<CaptureSession> replay;
  if (g_opt.replay) {
    std::string error;
    if (!CaptureRead(g_opt.replay, &replay, &error)) {
      std::fprintf(stderr, "kestrow-routersim: %s:%s\n", g_opt.replay, error.c_str());
      return 1;
    }
  }
  int lfd = ListenLoopback(g_opt.port);
  if (lfd < 0) {
    std::fprintf(stderr, "kestrow-routersim: cannot listen on 127.0.0.1:%d: %s\n", g_opt.port,
                 std::strerror(errno));
    return 1;
  }
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &blen);
  std::printf("%d\n", ntohs(bound.sin_port));
  std::fflush(stdout);

  if (g_opt.events) {
    g_events_fd = open(g_opt.events, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (g_events_fd < 0) {
      std::fprintf(stderr, "kestrow-routersim: cannot open %s: %s\n", g_opt.events, std::strerror(errno));
      return 1;
    }
  }

  g_started_real_ms = RealMs();
  if (g_opt.replay) {
    const int code = ServeReplay(lfd, replay, g_opt.clock.scale, -1);
    close(lfd);
    return code;
  }
  Link link{};
  LinkStart(&link, NowMs(), g_opt.seed);
  Session session;
  for (;;) {
    // Between sessions the link's clock still runs; while the router boots, nothing
    // is accepted and connections wait in the backlog.
    int64_t now = NowMs();
    LinkAdvance(&link, now);
    int64_t next = NextLinkChange(&link);
    const timespec real_wait = ClockWait(g_opt.clock, next - now);
    pollfd p{lfd, POLLIN, 0};
    int ready = ppoll(&p, link.booting ? 0 : 1, next == INT64_MAX ? nullptr : &real_wait, nullptr);
    if (ready <= 0) continue;
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      usleep(100 * 1000);   // out of descriptors or the like: do not spin
      continue;
    }
    Event("session");
    BeginSession(&session, &link, fd, NowMs());
    ServeSession(&session);
    if (g_opt.once) break;
  }
  close(lfd);
  if (g_record_fd >= 0) close(g_record_fd);
  if (g_events_fd >= 0) close(g_events_fd);
  return 0;
}
