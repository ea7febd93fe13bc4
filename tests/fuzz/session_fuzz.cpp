// Fuzz target for the router session: any sequence of what a driver can feed it
// (connection results, lines, ends, timers, restarts, password waits), at any
// times, backwards ones included.
//
// Input layout: a sequence of steps, each an op byte and a time byte: the time
// moves by (time byte - 16) * 250 ms, so it mostly goes on and sometimes goes
// back. Ops (op byte % 10): start, connected, connect failed (the next byte
// picks the reason), a line (a length byte and that many bytes; a first byte
// chosen from a few router lines makes the title, prompts and row 7 likely),
// end of stream, timer, restart, password wait on, password wait off, new router.
//
// After every step:
//   - the password goes out only in answer to a password prompt (the step fed
//     a line that is one, while logging in), at most once a connection, marked
//     secret, and in no other line sent; a step sends at most one line;
//   - every text shown ends within 20 bytes; the status is the reader's own
//     text for its state, a wait text given, the stale count, or a router field;
//   - nothing reported runs backwards: drop times never fall, the last update
//     lies within the times fed, the update age is -1 or more;
//   - a drop comes only with a new row 7 reading, at most one per step, and none
//     is lost (every step takes them);
//   - a twin session fed the same, with the built-in console and line quality
//     figures on four rows (the link and address rows among them), sends the
//     same, shows the same values and sees the same drops; a figure it does not
//     place is never shown, and the built-in session shows none.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "status/definition.h"
#include "status/login.h"
#include "status/session.h"

namespace {

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

constexpr char kPassword[] = "Fz8pw!q";
constexpr const char* kWaitTexts[] = {kStatusKeyring, kStatusKeyringLocked};
// Lines a router sends, as the start of a fuzzed line.
constexpr const char* kSeeds[] = {"Password:", "Enter Menu Selection Number: ", "24.1", "Login incorrect", "\x1b[7;1H1 Up x x x",
                                  "\x1b[7;21H12 34 0:00:00 ", "\x1b[7;21H12 34 1:00:00 ", "\x1b[11;1Hx y 10.0.0.1",
                                  "\x05" "E104", "\x06" "Fz8pw!q", "\x04", "\x1b[17;1HSNR 6.5 8.1",
                                  "\x1b[18;3H 32 -4 7"};

// The built-in console with figures on rows 17 and 18 and on the link and address rows.
const RouterDef& FigureDefinition() {
  static const RouterDef* def = [] {
    auto* d = new RouterDef(BuiltinDefinition());
    const struct { Figure figure; DefFigureUnit unit; int row, field; } placed[] = {
        {Figure::kSnrMarginDown, DefFigureUnit::kDb, 17, 2},    {Figure::kSnrMarginUp, DefFigureUnit::kDb, 17, 3},
        {Figure::kAttainableDown, DefFigureUnit::kMbps, 18, 2}, {Figure::kCrcUp, DefFigureUnit::kCount, 18, 3},
        {Figure::kErroredSeconds, DefFigureUnit::kSeconds, 18, 4}, {Figure::kSyncUp, DefFigureUnit::kKbps, 7, 9},
        {Figure::kResyncs, DefFigureUnit::kCount, 11, 4},
    };
    for (const auto& p : placed) d->figures.push_back(DefFigureSource{p.figure, p.unit, DefSource{p.row, p.field, {}, 0}});
    return d;
  }();
  return *def;
}

bool Ends(const char* text) { return std::memchr(text, 0, kTextSize) != nullptr; }

bool IsOwnText(const char* status) {
  for (int st = 0; st < kReaderStateCount; ++st)
    if (std::strcmp(status, ReaderStateText(static_cast<ReaderState>(st))) == 0) return true;
  for (const char* w : kWaitTexts)
    if (std::strcmp(status, w) == 0) return true;
  return std::strncmp(status, kStatusStalePrefix, std::strlen(kStatusStalePrefix)) == 0;
}

struct Fuzz {
  Session s;
  Session twin;                  // the same console, read with FigureDefinition()
  int64_t now = 0;
  int64_t latest = 0;            // the latest time fed
  int64_t last_drop_ms = INT64_MIN;
  uint32_t updates = 0;
  bool password_sent = false;    // the password went out on the connection under way
  int drops_last = 0;            // the drops the built-in session showed at the last step
};

void CheckOutput(Fuzz* f, bool prompt_step) {
  SessionOutput out, twin;
  SessionTakeOutput(&f->s, &out);
  SessionTakeOutput(&f->twin, &twin);
  CHECK(out.connect == twin.connect && out.close == twin.close && out.send_count == twin.send_count);
  for (int i = 0; i < out.send_count; ++i)
    CHECK(std::strcmp(out.sends[i].text, twin.sends[i].text) == 0 && out.sends[i].raw == twin.sends[i].raw);
  CHECK(out.send_count >= 0 && out.send_count <= kSessionSendsMax);
  for (int i = 0; i < out.send_count; ++i) {
    const SessionSend& send = out.sends[i];
    CHECK(send.len >= 0 && send.len < kSessionSendSize && Ends(send.text));
    const bool is_password = std::strcmp(send.text, kPassword) == 0;
    CHECK(send.secret == is_password);
    if (is_password) {
      CHECK(prompt_step && !f->password_sent);
      f->password_sent = true;
    }
    if (!send.secret) CHECK(memmem(send.text, static_cast<size_t>(send.len), kPassword, sizeof kPassword - 1) == nullptr);
  }
}

// The twin shows what the built-in session shows, and figures besides.
void CheckTwin(Fuzz* f, const LinkValues& v) {
  const LinkValues t = SessionValuesAt(&f->twin, f->latest);
  CHECK(t.state == v.state && t.rx_rate == v.rx_rate && t.tx_rate == v.tx_rate && t.updates == v.updates);
  CHECK(t.uptime_s == v.uptime_s && t.update_age_s == v.update_age_s);
  CHECK(std::strcmp(t.status, v.status) == 0 && std::strcmp(t.uptime, v.uptime) == 0 && std::strcmp(t.ip, v.ip) == 0);
  for (int i = 0; i < kFigureCount; ++i) CHECK(v.figures.value[i] == kFigureNone);
  bool placed[kFigureCount] = {};
  for (const DefFigureSource& fs : FigureDefinition().figures) placed[static_cast<int>(fs.figure)] = true;
  for (int i = 0; i < kFigureCount; ++i) {
    if (!placed[i]) CHECK(t.figures.value[i] == kFigureNone);
  }
  LinkDrop drops[kPendingDropsMax];
  int lost = -1;
  const int n = SessionTakeDrops(&f->twin, drops, &lost);
  LinkDrop mine[kPendingDropsMax];
  int mine_lost = -1;
  CHECK(SessionTakeDrops(&f->s, mine, &mine_lost) == 0);   // CheckShown took the built-in session's
  CHECK(lost == 0 && n == f->drops_last);
}

void CheckShown(Fuzz* f) {
  const LinkValues v = SessionValuesAt(&f->s, f->latest);
  CHECK(Ends(v.status) && Ends(v.uptime) && Ends(v.ip));
  CHECK(v.update_age_s >= -1);
  if (v.state != ReaderState::kLive) CHECK(IsOwnText(v.status) || v.state == ReaderState::kPasswordWait);
  if (v.state == ReaderState::kLive || f->s.shown.last_update_ms >= 0) CHECK(f->s.shown.last_update_ms <= f->latest);
  const uint32_t new_updates = v.updates - f->updates;
  f->updates = v.updates;
  LinkDrop drops[kPendingDropsMax];
  int lost = -1;
  const int n = SessionTakeDrops(&f->s, drops, &lost);
  f->drops_last = n;
  CHECK(lost == 0);
  CHECK(n <= 1 && static_cast<uint32_t>(n) <= new_updates);
  for (int i = 0; i < n; ++i) {
    CHECK(Ends(drops[i].before) && Ends(drops[i].after));
    CHECK(drops[i].seen_ms >= f->last_drop_ms);
    f->last_drop_ms = drops[i].seen_ms;
  }
  CheckTwin(f, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz f;   // large; one at a time
  f = Fuzz{};
  SessionInit(&f.s, SessionTiming{});
  SessionInitFor(&f.twin, SessionTiming{}, &FigureDefinition());
  constexpr int64_t kWall = int64_t{1767225600} * 1000;
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t op = data[i] % 10;
    f.now += (static_cast<int64_t>(data[i + 1]) - 16) * 250;
    i += 2;
    if (f.now > f.latest) f.latest = f.now;
    const int64_t wall = kWall + f.now;
    bool prompt_step = false;
    switch (op) {
      case 0: SessionStart(&f.s, f.now); SessionStart(&f.twin, f.now); break;
      case 1:
        if (f.s.phase == SessionPhase::kConnecting) f.password_sent = false;
        SessionConnected(&f.s, f.now, kPassword);
        SessionConnected(&f.twin, f.now, kPassword);
        break;
      case 2: {
        const uint8_t why = i < size ? data[i++] % 3 : 0;
        const ReaderState reason = why == 0 ? ReaderState::kNoRouter : why == 1 ? ReaderState::kRefused
                                                                                : ReaderState::kBadAddress;
        SessionConnectFailed(&f.s, f.now, reason);
        SessionConnectFailed(&f.twin, f.now, reason);
        break;
      }
      case 3: {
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
        prompt_step = f.s.phase == SessionPhase::kLoggingIn && IsPasswordPrompt(line, n);
        SessionLine(&f.s, f.now, wall, line, static_cast<int>(n));
        SessionLine(&f.twin, f.now, wall, line, static_cast<int>(n));
        break;
      }
      case 4: SessionEnded(&f.s, f.now); SessionEnded(&f.twin, f.now); break;
      case 5: SessionTimer(&f.s, f.now, wall); SessionTimer(&f.twin, f.now, wall); break;
      case 6: SessionRestart(&f.s, f.now); SessionRestart(&f.twin, f.now); break;
      case 7:
        SessionSetPasswordWait(&f.s, f.now, kWaitTexts[data[i - 1] & 1]);
        SessionSetPasswordWait(&f.twin, f.now, kWaitTexts[data[i - 1] & 1]);
        break;
      case 8: SessionSetPasswordWait(&f.s, f.now, nullptr); SessionSetPasswordWait(&f.twin, f.now, nullptr); break;
      case 9: SessionNewRouter(&f.s); SessionNewRouter(&f.twin); break;
    }
    CheckOutput(&f, prompt_step);
    CheckShown(&f);
  }
  SessionWipe(&f.s);
  SessionWipe(&f.twin);
  return 0;
}
