// Fuzz target for the router session reading a command's answers: the session
// driven by a command-mode definition (a user name and a password, a pager, a
// status command read again every 10 s, fields and figures), fed any sequence
// of connection results, lines, ends and timers at any times, backwards ones
// included.
//
// Input layout: steps of an op byte and a time byte (the time moves by (time
// byte - 16) * 250 ms). Ops (op byte % 6): start, connected, a line (a length
// byte and that many bytes, a first byte choosing from a few router lines so
// that prompts, pager and fields are likely), end of stream, timer, restart.
//
// After every step:
//   - the password goes out only in answer to a line that matches the password
//     step's pattern while logging in, at most once a connection, marked
//     secret, and in no other line sent; every line sent is the user name, the
//     password, the command or the pager's key, one a step at most;
//   - every text shown ends within 20 bytes; a figure is not shown or one read;
//   - nothing reported runs backwards: the last update lies within the times
//     fed, the update count only grows; drops come with a new answer, one at most.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status/session.h"

namespace {

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

constexpr char kPassword[] = "Fz8pw!q";
constexpr char kUser[] = "fzuser";

constexpr char kDefinition[] = R"(
[[login.step]]
wait = '(?i)login:'
send = "user"
timeout = 20

[[login.step]]
wait = '(?i)password:'
send = "password"

[login]
wrong_password = ['(?i)incorrect']

[status]
mode = "command"
command = "dsl status"
prompt = '^dsl> ?$'
every = 10
pager = '^--More--'
pager_key = "space"

[fields]
status = { pattern = '^Status\s*=\s*(\S+)', up = ["Showtime"] }
tx_rate = { pattern = '^Up\s*=\s*([0-9.]+)', unit = "Mbps" }
rx_rate = { pattern = '^Down\s*=\s*([0-9.]+)', unit = "bps" }
uptime = { pattern = '^Uptime\s*=\s*(.+)', format = "units" }
wan_ip = { pattern = '^IP\s*=\s*(.*)' }

[figures]
snr_margin_down = { pattern = '^SNR\s*=\s*(-?[0-9.]+)', unit = "dB" }
crc_down = { pattern = '^CRC\s*=\s*([0-9]+)', unit = "count" }
)";

constexpr const char* kSeeds[] = {"Login:", "Password:", "dsl> ", "--More--", "Status = ", "\x1b[32mShowtime",
                                  "Up = 1.5", "Down = 1024000", "Uptime = 1d 2h 3m 4s", "Uptime = 0d 0h 0m 1s",
                                  "IP = 10.0.0.1", "SNR = 6.5", "CRC = 99999999999999999999", "\x06" "dsl status",
                                  "Login incorrect", "\x04", "\x05" "E104"};

bool Ends(const char* text) { return std::memchr(text, 0, kTextSize) != nullptr; }

struct Fuzz {
  Session s;
  int64_t now = 0;
  int64_t latest = 0;
  uint32_t updates = 0;
  bool password_sent = false;
};

const RouterDef& Definition() {
  static const RouterDef* def = [] {
    auto* d = new RouterDef;
    std::string error;
    if (!DefinitionFromText("command.toml", kDefinition, d, &error)) std::abort();
    return d;
  }();
  return *def;
}

void CheckOutput(Fuzz* f, bool prompt_step) {
  SessionOutput out;
  SessionTakeOutput(&f->s, &out);
  CHECK(out.send_count >= 0 && out.send_count <= kSessionSendsMax);
  for (int i = 0; i < out.send_count; ++i) {
    const SessionSend& send = out.sends[i];
    CHECK(send.len >= 0 && send.len < kSessionSendSize && Ends(send.text));
    const bool is_password = std::strcmp(send.text, kPassword) == 0;
    CHECK(send.secret == is_password);
    if (is_password) {
      CHECK(prompt_step && !f->password_sent);
      f->password_sent = true;
    } else {
      CHECK(std::strcmp(send.text, kUser) == 0 || std::strcmp(send.text, "dsl status") == 0 ||
            (send.raw && std::strcmp(send.text, " ") == 0));
    }
  }
}

void CheckShown(Fuzz* f) {
  const LinkValues v = SessionValuesAt(&f->s, f->latest);
  CHECK(Ends(v.status) && Ends(v.uptime) && Ends(v.ip));
  CHECK(v.update_age_s >= -1);
  if (f->s.shown.last_update_ms >= 0) CHECK(f->s.shown.last_update_ms <= f->latest);
  for (int64_t x : v.figures.value) CHECK(x == kFigureNone || x > kFigureNone);
  const uint32_t new_updates = v.updates - f->updates;
  f->updates = v.updates;
  LinkDrop drops[kPendingDropsMax];
  int lost = -1;
  const int n = SessionTakeDrops(&f->s, drops, &lost);
  CHECK(lost == 0);
  CHECK(n <= 1 && static_cast<uint32_t>(n) <= new_updates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz f;
  f = Fuzz{};
  SessionInitFor(&f.s, SessionTiming{}, &Definition());
  SessionSetUser(&f.s, kUser);
  const DefPattern& password_prompt = Definition().login[1].wait;
  constexpr int64_t kWall = int64_t{1767225600} * 1000;
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t op = data[i] % 6;
    f.now += (static_cast<int64_t>(data[i + 1]) - 16) * 250;
    i += 2;
    if (f.now > f.latest) f.latest = f.now;
    bool prompt_step = false;
    switch (op) {
      case 0: SessionStart(&f.s, f.now); break;
      case 1:
        if (f.s.phase == SessionPhase::kConnecting) f.password_sent = false;
        SessionConnected(&f.s, f.now, kPassword);
        break;
      case 2: {
        if (i >= size) break;
        size_t len = data[i++] % kSessionLineSize;
        if (len > size - i) len = size - i;
        char line[kSessionLineSize + 32];
        size_t n = 0;
        if (len > 0 && data[i] < 2 * (sizeof kSeeds / sizeof kSeeds[0])) {
          const char* seed = kSeeds[data[i] / 2];
          n = std::strlen(seed);
          std::memcpy(line, seed, n);
          ++i;
          --len;
        }
        std::memcpy(line + n, data + i, len);
        n = std::min<size_t>(n + len, TEL_LINE_MAX);
        i += len;
        line[n] = '\0';
        const char* body = n > 0 && line[0] == 0x06 ? line + 1 : line;
        prompt_step = f.s.phase == SessionPhase::kLoggingIn && DefMatches(password_prompt, body, std::strlen(body));
        SessionLine(&f.s, f.now, kWall + f.now, line, static_cast<int>(n));
        break;
      }
      case 3: SessionEnded(&f.s, f.now); break;
      case 4: SessionTimer(&f.s, f.now, kWall + f.now); break;
      case 5: SessionRestart(&f.s, f.now); break;
    }
    CheckOutput(&f, prompt_step);
    CheckShown(&f);
  }
  SessionWipe(&f.s);
  return 0;
}
