// The router session state machine (status/session.h).
#include "status/session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>   // strcasecmp
#include <string>

#include "settings/text.h"
#include "telnet/decoder.h"   // TEL_MARK_NOTICE, TEL_MARK_ECHO

namespace {

// `at` plus `ms`, saturating: a deadline never wraps into the past.
int64_t Later(int64_t at, int64_t ms) {
  int64_t sum;
  return __builtin_add_overflow(at, ms, &sum) ? INT64_MAX : sum;
}

// Takes `now` as the session's time unless it is earlier than a time fed before.
int64_t Advance(Session* s, int64_t now) {
  if (now > s->now_ms) s->now_ms = now;
  return s->now_ms;
}

// Sets the state and its own text, no longer at the status screen; with
// `clear_values` also empties uptime and address, zeroes the rates and forgets
// the figures, so that values of an ended connection never pass for live ones.
void Show(Session* s, ReaderState state, bool clear_values) {
  s->shown.state = state;
  s->shown.quiet_since_ms = -1;
  SetText(s->shown.status, ReaderStateText(state));
  if (clear_values) {
    s->shown.uptime[0] = '\0';
    s->shown.uptime_s = -1;
    s->shown.ip[0] = '\0';
    s->shown.rx_rate = 0;
    s->shown.tx_rate = 0;
    s->shown.last_update_ms = -1;
    LineFiguresClear(&s->shown.figures);
  }
  s->out.changed = true;
}

// Queues one line (or, `raw`, bare bytes) to send; a step of the login sends at most one.
void Send(Session* s, const char* text, bool secret, bool raw = false) {
  if (s->out.send_count >= kSessionSendsMax) return;
  SessionSend& out = s->out.sends[s->out.send_count++];
  SetText(out.text, text);
  out.len = static_cast<int>(std::strlen(out.text));
  out.secret = secret;
  out.raw = raw;
}

void WipePassword(Session* s) { explicit_bzero(s->password, sizeof s->password); }

// Asks for a new attempt now, or, while the password is not known, waits for it.
void Attempt(Session* s) {
  if (s->password_wait) {
    s->phase = SessionPhase::kWaitPassword;
    s->shown.state = ReaderState::kPasswordWait;
    s->shown.quiet_since_ms = -1;
    SetText(s->shown.status, s->password_wait_text[0] ? s->password_wait_text : kStatusKeyring);
    s->out.changed = true;
    return;
  }
  s->phase = SessionPhase::kConnecting;
  s->out.connect = true;
  Show(s, ReaderState::kConnecting, false);
}

// An attempt ended with `end`: shows it with the values cleared, then waits the
// back-off, or for a state that locks out (a refused password, a host key not
// trusted) until SessionRestart.
void Wait(Session* s, ReaderState end) {
  Show(s, end, true);
  if (ReaderStateLocksOut(end)) {
    s->phase = SessionPhase::kLockedOut;
    return;
  }
  s->phase = SessionPhase::kBackOff;
  s->deadline_ms = Later(s->now_ms, s->backoff_ms);
}

// The connection of the attempt under way is done (`end`): it is closed, the drop
// rule learns that the session ended, and a long enough session at the screen
// starts the back-off afresh.
void EndConnection(Session* s, ReaderState end) {
  WipePassword(s);
  s->out.close = true;
  UptimeTrackSessionEnd(&s->track);
  if (s->phase == SessionPhase::kScreen && s->now_ms - s->screen_at_ms >= std::max(s->timing.backoff_reset_ms, 1))
    s->backoff_ms = std::max(s->timing.backoff_first_ms, 1);
  s->held_len = 0;
  Wait(s, end);
}

// The line without its echo mark, up to its first NUL: *body and its length.
size_t Body(const char* line, int len, const char** body) {
  const char* text = len > 0 && static_cast<unsigned char>(line[0]) == TEL_MARK_ECHO ? line + 1 : line;
  *body = text;
  return std::strlen(text);
}

// Whether the line, echo mark aside, is one the login typed (the router echoing it).
bool IsOwnEcho(const Session* s, const char* line, int len) {
  const char* text;
  Body(line, len, &text);
  if (std::strcmp(text, s->password) == 0) return true;
  if (s->def->needs_user && std::strcmp(text, s->user) == 0) return true;
  for (const DefStep& step : s->def->login)
    if (step.send == DefSend::kLine && text == step.text) return true;
  return false;
}

// Whether the line is the notice of a connection that ended in error: the mark,
// "E" and the error number. Nothing of the stream follows it.
bool IsEndNotice(const char* line, int len) {
  return len >= 3 && static_cast<unsigned char>(line[0]) == TEL_MARK_NOTICE && line[1] == 'E' &&
         (line[2] == '-' || (line[2] >= '0' && line[2] <= '9'));
}

// The status text to show for the router's `text`: "Up" or "Down" for a word
// the definition says means that, else the text as the router writes it.
void ShowStatus(Session* s, const char* text) {
  for (const std::string& w : s->def->up)
    if (strcasecmp(text, w.c_str()) == 0) return (void)SetText(s->shown.status, "Up");
  for (const std::string& w : s->def->down)
    if (strcasecmp(text, w.c_str()) == 0) return (void)SetText(s->shown.status, "Down");
  SetText(s->shown.status, text);
}

void AnswerClear(Session* s) {
  s->line_len = 0;
  s->read.answer.line[0] = '\0';
  s->line_open = false;
  s->found = 0;
  s->answer_began_wall_ms = -1;
}

void Ask(Session* s) {
  AnswerClear(s);
  s->asked = true;
  Send(s, s->def->command.c_str(), false);
}

void ReachScreen(Session* s) {
  WipePassword(s);
  s->phase = SessionPhase::kScreen;
  s->screen_at_ms = s->now_ms;
  ScrapeInit(&s->scrape);
  if (s->def->mode == DefMode::kScreen) FigureRowsInit(&s->read.figure_rows);
  s->held_len = 0;
  s->shown.quiet_since_ms = s->now_ms;   // stale from stale_ms on without a row 7 update
  // Command mode: the login ended at a prompt, so the command goes out at once.
  if (s->def->mode == DefMode::kCommand) Ask(s);
}

void KeepDrop(Session* s, const LinkDrop& d) {
  if (s->drop_count < kPendingDropsMax) {
    s->drops[s->drop_count++] = d;
  } else if (s->drops_lost < INT32_MAX) {
    ++s->drops_lost;
  }
}

// The figure's value in the figures' units, from the text read (a command's
// capture, a screen's field); kFigureNone when it holds no number.
int64_t FigureValue(DefFigureUnit unit, const char* text) {
  int64_t v = kFigureNone;
  bool ok = false;
  switch (unit) {
    case DefFigureUnit::kDb: ok = DefReadNumber(text, true, 10, 1, &v); break;
    case DefFigureUnit::kBps: ok = DefReadNumber(text, true, 1, 1000, &v); break;
    case DefFigureUnit::kKbps: ok = DefReadNumber(text, true, 1, 1, &v); break;
    case DefFigureUnit::kMbps: ok = DefReadNumber(text, true, 1000, 1, &v); break;
    case DefFigureUnit::kCount:
    case DefFigureUnit::kSeconds: ok = DefReadNumber(text, false, 1, 1, &v); break;
  }
  return ok ? v : kFigureNone;
}

// Scrapes the held line, as of the time it came; a row 7 update makes the values
// live. A drop is stamped `wall_ms`, or the latest wall time fed when that is later.
void ScrapeHeld(Session* s, int64_t wall_ms) {
  if (wall_ms > s->wall_ms) s->wall_ms = wall_ms;
  const int64_t at = s->held_at_ms;
  unsigned got = ScrapeLineIn(&s->scrape, s->layout, s->held, static_cast<size_t>(s->held_len));
  const bool figure_row = s->def->mode == DefMode::kScreen && !s->def->figures.empty() &&
                          ScrapeFigureLine(&s->read.figure_rows, s->layout, s->held, static_cast<size_t>(s->held_len));
  s->held_len = 0;
  if (figure_row) {
    // A figure whose field is not (yet) on its row keeps the value it had, as a field does.
    char text[kTextSize];
    for (const DefFigureSource& f : s->def->figures) {
      if (FigureField(s->read.figure_rows, s->layout, f.figure, text))
        s->shown.figures.value[static_cast<int>(f.figure)] = FigureValue(f.unit, text);
    }
    s->out.changed = true;
  }
  if (!got) return;
  const ScrapeState& st = s->scrape;
  if (got & kScrapedUptime) {
    char tail[kTextSize];
    FieldTail(st.row7, kRowChars, s->layout.uptime_field, tail);
    LinkDrop d{};
    if (UptimeReadingStep(&s->track, st.uptime, tail, at, d.after, &s->shown.uptime_s, d.before)) {
      d.seen_ms = s->wall_ms;
      KeepDrop(s, d);
    }
    SetText(s->shown.uptime, st.uptime);
  }
  if (got & kScrapedStatus) ShowStatus(s, st.status);
  if (got & kScrapedIp) SetText(s->shown.ip, st.ip);
  if (got & kScrapedRow7) {
    LinkShownLive(&s->shown, st.tx_rate, st.rx_rate, at);
  }
  s->out.changed = true;
}

// A login step's answer.
void AnswerStep(Session* s, const DefStep& step) {
  switch (step.send) {
    case DefSend::kPassword:
      s->password_sent = true;
      Send(s, s->password, true);
      return;
    case DefSend::kUser: Send(s, s->user, false); return;
    case DefSend::kLine: Send(s, step.text.c_str(), false); return;
    case DefSend::kKey: Send(s, step.text.c_str(), false, true); return;
  }
}

// Moves the login on to step `i`, with that step's time-out from now.
void EnterStep(Session* s, int i) {
  s->step = i;
  const auto& steps = s->def->login;
  const int t = i < static_cast<int>(steps.size()) ? steps[static_cast<size_t>(i)].timeout_ms : 0;
  s->step_deadline_ms = t > 0 ? Later(s->now_ms, t) : INT64_MAX;
}

// One line while logging in. Each prompt is answered once it has come, so that a
// router counting failures sees one attempt per password, and a router that
// floods the login reaches no screen before the login time-out.
void LoginLine(Session* s, const char* line, int len) {
  const RouterDef& def = *s->def;
  const size_t n = static_cast<size_t>(len);
  if (def.mode == DefMode::kScreen && memmem(line, n, def.screen_title.data(), def.screen_title.size())) {
    ReachScreen(s);
    return;
  }
  if (IsOwnEcho(s, line, len)) return;
  const char* body;
  const size_t body_len = Body(line, len, &body);
  const int count = static_cast<int>(def.login.size());
  // A password prompt once the password went out: it was refused. One with no
  // password to give: the router wants one that the settings do not have.
  for (int i = 0; i < count; ++i) {
    const DefStep& step = def.login[static_cast<size_t>(i)];
    if (step.send != DefSend::kPassword || !DefMatches(step.wait, body, body_len)) continue;
    if (s->step > i || s->password[0] == '\0') {
      EndConnection(s, ReaderState::kWrongPassword);
      return;
    }
  }
  if (s->password_sent) {
    for (const DefPattern& p : def.wrong_password) {
      if (DefMatches(p, body, body_len)) {
        EndConnection(s, ReaderState::kWrongPassword);
        return;
      }
    }
  }
  // The first step from the one waited for on that the line answers: the steps
  // between are those the router did not ask for.
  for (int i = s->step; i < count; ++i) {
    const DefStep& step = def.login[static_cast<size_t>(i)];
    if (!DefMatches(step.wait, body, body_len)) continue;
    AnswerStep(s, step);
    EnterStep(s, i + 1);
    return;
  }
  if (def.mode == DefMode::kCommand) {
    if (DefMatches(def.prompt, body, body_len)) ReachScreen(s);
    return;
  }
  // A router that never shows the title is scraped all the same.
  if (s->step >= count && ++s->login_lines >= def.wait_lines) ReachScreen(s);
}

// Drops the escape sequences from `text` (`n` bytes) in place; returns the new length.
size_t StripEscapes(char* text, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != 0x1B) {
      text[out++] = text[i++];
      continue;
    }
    ++i;
    if (i < n && text[i] == '[') {
      // CSI: parameters and intermediates, then one final byte.
      ++i;
      while (i < n && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x3F) ++i;
      if (i < n) ++i;
    } else if (i < n) {
      ++i;   // a two-byte sequence
    }
  }
  return out;
}

// Appends `n` bytes to the answer's line under way, keeping room for its NUL;
// what does not fit is dropped.
void LineAppend(Session* s, const char* text, size_t n) {
  const size_t room = static_cast<size_t>(kAnswerLineSize - 1 - s->line_len);
  if (n > room) n = room;
  std::memcpy(s->read.answer.line + s->line_len, text, n);
  s->line_len += static_cast<int>(n);
  s->read.answer.line[s->line_len] = '\0';
  s->line_open = true;
}

// Drops the answer's line under way unread (a pager's or the prompt's).
void LineDrop(Session* s) {
  s->line_len = 0;
  s->read.answer.line[0] = '\0';
  s->line_open = false;
}

// The first capture of `src`'s pattern in `line`, cut to kTextSize - 1 bytes and
// trimmed, into `out` (kTextSize bytes); false when the line does not have it.
bool Capture(const DefSource& src, const char* line, size_t len, char* out) {
  std::string got;
  if (!DefCapture(src.pattern, line, len, &got)) return false;
  size_t a = 0, b = got.size();
  while (a < b && (got[a] == ' ' || got[a] == '\t')) ++a;
  while (b > a && (got[b - 1] == ' ' || got[b - 1] == '\t')) --b;
  got = got.substr(a, b - a);
  CopyFixedText(out, kTextSize, got.c_str());
  return true;
}

// The sources of the answer, in the order of Session::found_text.
const DefSource& SourceAt(const RouterDef& def, int i) {
  switch (i) {
    case 0: return def.status;
    case 1: return def.wan_ip;
    case 2: return def.uptime;
    case 3: return def.tx_rate;
    case 4: return def.rx_rate;
    default: return def.figures[static_cast<size_t>(i - 5)].source;
  }
}

// The number of sources `def` reads an answer for.
int SourceCount(const RouterDef& def) {
  return 5 + static_cast<int>(std::min<size_t>(def.figures.size(), kFigureCount));
}

// The line under way is whole: every source not yet found in this answer is
// looked for in it, and the line is done.
void LineTake(Session* s) {
  if (!s->line_open) return;
  const RouterDef& def = *s->def;
  const int count = SourceCount(def);
  for (int i = 0; i < count; ++i) {
    const uint32_t bit = 1u << i;
    if (!(s->found & bit) && Capture(SourceAt(def, i), s->read.answer.line, static_cast<size_t>(s->line_len), s->read.answer.found[i]))
      s->found |= bit;
  }
  LineDrop(s);
}

// What source `i` found in the answer into `out` (kTextSize bytes); "" and false when none.
bool Find(const Session* s, int i, char* out) {
  if (!(s->found & (1u << i))) {
    out[0] = '\0';
    return false;
  }
  CopyFixedText(out, kTextSize, s->read.answer.found[i]);
  return true;
}

int64_t RateMul(DefRateUnit u, int factor) { return u == DefRateUnit::kMbps ? 1000 * int64_t{factor} : factor; }
int64_t RateDiv(DefRateUnit u) { return u == DefRateUnit::kBps ? 1000 : 1; }

int32_t Rate(const char* text, DefRateUnit u, int factor) {
  int64_t v = 0;
  if (!DefReadNumber(text, true, RateMul(u, factor), RateDiv(u), &v)) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The answer is whole (the prompt after it came at `at`): every field is read
// from it, the values are live, and the command goes out again every_ms on.
void ReadAnswer(Session* s, int64_t at, int64_t wall_ms) {
  if (wall_ms > s->wall_ms) s->wall_ms = wall_ms;
  const RouterDef& def = *s->def;
  char text[kTextSize];
  Find(s, 0, text);
  ShowStatus(s, text);
  Find(s, 1, s->shown.ip);
  if (Find(s, 2, text)) {
    char shown[kTextSize];
    const int64_t seconds = DefReadUptime(def.uptime_format, text, shown, sizeof shown);
    LinkDrop d{};
    if (UptimeTrackStep(&s->track, shown, seconds, at, d.before)) {
      SetText(d.after, shown);
      d.seen_ms = s->wall_ms;
      KeepDrop(s, d);
    }
    SetText(s->shown.uptime, shown);
    s->shown.uptime_s = seconds;
  } else {
    s->shown.uptime[0] = '\0';
    s->shown.uptime_s = -1;
  }
  LineFiguresClear(&s->shown.figures);
  for (int i = 5; i < SourceCount(def); ++i) {
    const DefFigureSource& f = def.figures[static_cast<size_t>(i - 5)];
    if (Find(s, i, text)) s->shown.figures.value[static_cast<int>(f.figure)] = FigureValue(f.unit, text);
  }
  char tx[kTextSize], rx[kTextSize];
  Find(s, 3, tx);
  Find(s, 4, rx);
  LinkShownLive(&s->shown, Rate(tx, def.tx_unit, def.tx_factor), Rate(rx, def.rx_unit, def.rx_factor), at);
  // The answer's uptime is the router's when it began to answer.
  s->shown.answer_wall_ms = s->answer_began_wall_ms >= 0 ? std::min(s->answer_began_wall_ms, s->wall_ms) : s->wall_ms;
  s->out.changed = true;
  s->asked = false;
  s->ask_at_ms = Later(at, std::max(def.every_ms, 1));
  AnswerClear(s);
}

// One line at the status in command mode.
void CommandLine(Session* s, int64_t wall_ms, char* line) {
  const unsigned char first = static_cast<unsigned char>(line[0]);
  if (first == TEL_MARK_IDLE || first == TEL_MARK_NOTICE) return;
  if (!s->asked) return;   // between answers: the prompt waits for the next command
  size_t n = std::strlen(line);
  if (first == TEL_MARK_ECHO) {
    if (std::strcmp(line + 1, s->def->command.c_str()) == 0) return;   // the command's own echo
    std::memmove(line, line + 1, n);
    --n;
  }
  if (s->answer_began_wall_ms < 0) s->answer_began_wall_ms = std::max(std::max<int64_t>(wall_ms, s->wall_ms), int64_t{0});
  // A fragment that an escape sequence opened goes on its line; any other starts one.
  const bool continues = n > 0 && line[0] == 0x1B;
  n = StripEscapes(line, n);
  if (!continues) LineTake(s);
  LineAppend(s, line, n);
  const RouterDef& def = *s->def;
  const size_t len = static_cast<size_t>(s->line_len);
  if (DefMatches(def.pager, s->read.answer.line, len)) {
    LineDrop(s);   // the pager's line is no part of the answer
    Send(s, def.pager_text.c_str(), false, def.pager_send == DefSend::kKey);
    return;
  }
  if (DefMatches(def.prompt, s->read.answer.line, len)) {
    LineDrop(s);
    ReadAnswer(s, s->now_ms, wall_ms);
  }
}

// The screen is given up this long after the last update (or the arrival).
int64_t GiveUpAt(const Session* s) { return Later(s->shown.quiet_since_ms, std::max(s->timing.give_up_ms, 1)); }

// The login's next deadline: its own time-out or the step's, whichever is first.
int64_t LoginDeadline(const Session* s) { return std::min(s->deadline_ms, s->step_deadline_ms); }

}  // namespace

void SessionInit(Session* s, const SessionTiming& timing) { SessionInitFor(s, timing, nullptr); }

void SessionSetDefinition(Session* s, const RouterDef* def) {
  s->def = def ? def : &BuiltinDefinition();
  const RouterDef& d = *s->def;
  s->shown.polled = d.mode == DefMode::kCommand;
  auto div = [](DefRateUnit u) { return u == DefRateUnit::kBps ? 1000 : 1; };
  auto mul = [](DefRateUnit u, int f) { return u == DefRateUnit::kMbps ? 1000 * f : f; };
  s->layout = ScreenLayout{d.status.row, d.wan_ip.row, d.status.field, d.tx_rate.field, d.rx_rate.field,
                           d.uptime.field, d.wan_ip.field, mul(d.tx_unit, d.tx_factor), div(d.tx_unit),
                           mul(d.rx_unit, d.rx_factor), div(d.rx_unit), {}, {}};
  // The reader refuses a screen whose figures need more rows than a layout has.
  if (d.mode == DefMode::kScreen) {
    for (const DefFigureSource& f : d.figures) ScreenLayoutPlaceFigure(&s->layout, f.figure, f.source.row, f.source.field);
  }
}

void SessionInitFor(Session* s, const SessionTiming& timing, const RouterDef* def) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->timing = timing;
  LinkShownInit(&s->shown);
  SessionSetDefinition(s, def);
  s->phase = SessionPhase::kIdle;
  s->now_ms = INT64_MIN;
  s->wall_ms = INT64_MIN;
  s->answer_began_wall_ms = -1;
  s->backoff_ms = std::max(timing.backoff_first_ms, 1);
  UptimeTrackInit(&s->track);
}

void SessionSetUser(Session* s, const char* user) { SetText(s->user, user ? user : ""); }

void SessionWipe(Session* s) {
  WipePassword(s);
  explicit_bzero(s->out.sends, sizeof s->out.sends);
}

void SessionStart(Session* s, int64_t now_ms) {
  Advance(s, now_ms);
  if (s->phase != SessionPhase::kIdle) return;
  Attempt(s);
}

void SessionConnected(Session* s, int64_t now_ms, const char* password) {
  Advance(s, now_ms);
  if (s->phase != SessionPhase::kConnecting) return;
  s->phase = SessionPhase::kLoggingIn;
  Show(s, ReaderState::kLoggingIn, false);
  SetText(s->password, password ? password : "");
  s->deadline_ms = Later(s->now_ms, std::max(s->timing.login_ms, 1));
  s->login_lines = 0;
  s->password_sent = false;
  s->asked = false;
  AnswerClear(s);
  // Nothing goes out before the router asks; an empty password is never sent.
  EnterStep(s, 0);
}

void SessionConnectFailed(Session* s, int64_t now_ms, ReaderState why) {
  Advance(s, now_ms);
  if (s->phase != SessionPhase::kConnecting) return;
  Wait(s, why);
}

void SessionLine(Session* s, int64_t now_ms, int64_t wall_ms, const char* line, int len) {
  Advance(s, now_ms);
  if (len <= 0) return;
  char text[kSessionLineSize];   // NUL-terminated, as the comparisons want it
  const int n = std::min(len, kSessionLineSize - 1);
  std::memcpy(text, line, static_cast<size_t>(n));
  text[n] = '\0';
  if (s->phase == SessionPhase::kLoggingIn) {
    LoginLine(s, text, n);
    return;
  }
  if (s->phase != SessionPhase::kScreen || IsEndNotice(text, n)) return;
  if (s->def->mode == DefMode::kCommand) {
    CommandLine(s, wall_ms, text);
    return;
  }
  // Each line is scraped once the next one has come: the line an end of the stream
  // delivered may be cut in the middle of a field, and pasted over the row "0:01:2"
  // over "0:01:19" would read as 0:01:29, an uptime the router never showed. So
  // the line the end delivered is never scraped; a line flushed after a quiet
  // second is, since the idle marker after it shows that the stream went on.
  if (s->held_len > 0) ScrapeHeld(s, wall_ms);
  std::memcpy(s->held, text, static_cast<size_t>(n) + 1);
  s->held_len = n;
  s->held_at_ms = s->now_ms;
}

void SessionEnded(Session* s, int64_t now_ms) {
  Advance(s, now_ms);
  if (s->phase != SessionPhase::kLoggingIn && s->phase != SessionPhase::kScreen) return;
  EndConnection(s, ReaderState::kClosed);   // a held line goes with the end
}

void SessionTimer(Session* s, int64_t now_ms, int64_t wall_ms) {
  const int64_t now = Advance(s, now_ms);
  switch (s->phase) {
    case SessionPhase::kLoggingIn:
      if (now >= LoginDeadline(s)) EndConnection(s, ReaderState::kLoginTimeout);
      return;
    case SessionPhase::kScreen:
      if (s->def->mode == DefMode::kCommand && !s->asked && now >= s->ask_at_ms && now < GiveUpAt(s)) Ask(s);
      if (now < GiveUpAt(s)) return;
      // A line held at the deadline came in time: it counts before the give-up.
      if (s->held_len > 0) ScrapeHeld(s, wall_ms);
      if (now >= GiveUpAt(s)) EndConnection(s, ReaderState::kSilent);
      return;
    case SessionPhase::kBackOff:
      if (now < s->deadline_ms) return;
      s->backoff_ms = static_cast<int>(std::min<int64_t>(int64_t{s->backoff_ms} * 2,
                                                         std::max({s->timing.backoff_max_ms, s->timing.backoff_first_ms, 1})));
      Attempt(s);
      return;
    case SessionPhase::kIdle:
    case SessionPhase::kWaitPassword:
    case SessionPhase::kConnecting:
    case SessionPhase::kLockedOut:
      return;
  }
}

void SessionRestart(Session* s, int64_t now_ms) {
  Advance(s, now_ms);
  s->backoff_ms = std::max(s->timing.backoff_first_ms, 1);
  switch (s->phase) {
    case SessionPhase::kIdle:
    case SessionPhase::kWaitPassword:
      return;
    case SessionPhase::kLoggingIn:
    case SessionPhase::kScreen:
      // The values stay shown until the new connection has something to say.
      WipePassword(s);
      s->out.close = true;
      UptimeTrackSessionEnd(&s->track);
      s->held_len = 0;
      break;
    case SessionPhase::kConnecting:
    case SessionPhase::kBackOff:
    case SessionPhase::kLockedOut:
      break;
  }
  Attempt(s);
}

void SessionNewRouter(Session* s) { UptimeTrackInit(&s->track); }

void SessionSetPasswordWait(Session* s, int64_t now_ms, const char* text) {
  Advance(s, now_ms);
  SetText(s->password_wait_text, text ? text : "");
  s->password_wait = text != nullptr;
  if (text) {
    s->shown.state = ReaderState::kPasswordWait;
    SetText(s->shown.status, text);
    s->out.changed = true;
  } else if (s->phase == SessionPhase::kWaitPassword) {
    Attempt(s);
  }
}

int64_t SessionWakeAt(const Session* s) {
  switch (s->phase) {
    case SessionPhase::kLoggingIn: return LoginDeadline(s);
    case SessionPhase::kBackOff: return s->deadline_ms;
    case SessionPhase::kScreen:
      if (s->def->mode == DefMode::kCommand && !s->asked) return std::min(s->ask_at_ms, GiveUpAt(s));
      return GiveUpAt(s);
    default: return -1;
  }
}

void SessionTakeOutput(Session* s, SessionOutput* out) {
  *out = s->out;
  explicit_bzero(&s->out, sizeof s->out);
}

LinkValues SessionValuesAt(const Session* s, int64_t now_ms) {
  return LinkShownAt(s->shown, s->timing.stale_ms, now_ms);
}

int SessionTakeDrops(Session* s, LinkDrop* out, int* lost) {
  int n = s->drop_count;
  std::copy(s->drops, s->drops + n, out);
  *lost = s->drops_lost;
  s->drop_count = 0;
  s->drops_lost = 0;
  return n;
}
