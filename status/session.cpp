// The router session state machine (status/session.h).
#include "status/session.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "settings/text.h"
#include "status/login.h"
#include "telnet/decoder.h"   // TEL_MARK_NOTICE, TEL_MARK_ECHO

namespace {

constexpr char kScreenTitle[] = "24.1";
constexpr const char* kMenuLines[] = {"24", "1"};   // menu 24, item 1: the status screen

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
// `clear_values` also empties uptime and address and zeroes the rates, so that
// values of an ended connection never pass for live ones.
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
  }
  s->out.changed = true;
}

// Queues one line to send; a step of the login sends at most one.
void Send(Session* s, const char* text, bool secret) {
  if (s->out.send_count >= kSessionSendsMax) return;
  SessionSend& out = s->out.sends[s->out.send_count++];
  SetText(out.text, text);
  out.len = static_cast<int>(std::strlen(out.text));
  out.secret = secret;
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
// back-off, or for a refused password until SessionRestart.
void Wait(Session* s, ReaderState end) {
  Show(s, end, true);
  if (end == ReaderState::kWrongPassword) {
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

// Whether the line, echo mark aside, is one the login typed (the router echoing it).
bool IsOwnEcho(const Session* s, const char* line, int len) {
  const char* text = len > 0 && static_cast<unsigned char>(line[0]) == TEL_MARK_ECHO ? line + 1 : line;
  if (std::strcmp(text, s->password) == 0) return true;
  for (const char* menu : kMenuLines)
    if (std::strcmp(text, menu) == 0) return true;
  return false;
}

// Whether the line is the notice of a connection that ended in error: the mark,
// "E" and the error number. Nothing of the stream follows it.
bool IsEndNotice(const char* line, int len) {
  return len >= 3 && static_cast<unsigned char>(line[0]) == TEL_MARK_NOTICE && line[1] == 'E' &&
         (line[2] == '-' || (line[2] >= '0' && line[2] <= '9'));
}

void ReachScreen(Session* s) {
  WipePassword(s);
  s->phase = SessionPhase::kScreen;
  s->screen_at_ms = s->now_ms;
  ScrapeInit(&s->scrape);
  s->held_len = 0;
  s->shown.quiet_since_ms = s->now_ms;   // stale from stale_ms on without a row 7 update
}

void KeepDrop(Session* s, const LinkDrop& d) {
  if (s->drop_count < kPendingDropsMax) {
    s->drops[s->drop_count++] = d;
  } else if (s->drops_lost < INT32_MAX) {
    ++s->drops_lost;
  }
}

// Scrapes the held line, as of the time it came; a row 7 update makes the values
// live. A drop is stamped `wall_ms`, or the latest wall time fed when that is later.
void ScrapeHeld(Session* s, int64_t wall_ms) {
  if (wall_ms > s->wall_ms) s->wall_ms = wall_ms;
  const int64_t at = s->held_at_ms;
  unsigned got = ScrapeLine(&s->scrape, s->held, static_cast<size_t>(s->held_len));
  s->held_len = 0;
  if (!got) return;
  const ScrapeState& st = s->scrape;
  if (got & kScrapedUptime) {
    char tail[kTextSize];
    FieldTail(st.row7, kRowChars, kUptimeField, tail);
    LinkDrop d{};
    if (UptimeReadingStep(&s->track, st.uptime, tail, at, d.after, &s->shown.uptime_s, d.before)) {
      d.seen_ms = s->wall_ms;
      KeepDrop(s, d);
    }
    SetText(s->shown.uptime, st.uptime);
  }
  if (got & kScrapedStatus) SetText(s->shown.status, st.status);
  if (got & kScrapedIp) SetText(s->shown.ip, st.ip);
  if (got & kScrapedRow7) {
    LinkShownLive(&s->shown, st.tx_rate, st.rx_rate, at);
  }
  s->out.changed = true;
}

// Answers the prompt of the line just fed with `text` and moves on to `next`.
void Answer(Session* s, const char* text, bool secret, LoginStep next) {
  Send(s, text, secret);
  s->login_step = next;
}

// One line while logging in. Each prompt is answered once it has come, so that a
// router counting failures sees one attempt per password, and a router that
// floods the login reaches no screen before the login time-out.
void LoginLine(Session* s, const char* line, int len) {
  const size_t n = static_cast<size_t>(len);
  if (memmem(line, n, kScreenTitle, sizeof kScreenTitle - 1)) {
    ReachScreen(s);
    return;
  }
  if (IsOwnEcho(s, line, len)) return;
  // A password prompt once the password went out: it was refused. One with no
  // password to give: the router wants one that the settings do not have.
  const bool prompt = IsPasswordPrompt(line, n);
  if ((prompt && s->login_step != LoginStep::kAwaitPassword) || (s->password_sent && SaysLoginFailed(line, n))) {
    EndConnection(s, ReaderState::kWrongPassword);
    return;
  }
  switch (s->login_step) {
    case LoginStep::kAwaitPassword:
      if (prompt) {
        s->password_sent = true;
        Answer(s, s->password, true, LoginStep::kAwaitMenu);
      } else if (IsMenuPrompt(line, n)) {
        // A router that asks for no password: the password is not sent unasked.
        Answer(s, kMenuLines[0], false, LoginStep::kAwaitSubmenu);
      }
      return;
    case LoginStep::kAwaitMenu:
      if (IsMenuPrompt(line, n)) Answer(s, kMenuLines[0], false, LoginStep::kAwaitSubmenu);
      return;
    case LoginStep::kAwaitSubmenu:
      if (IsMenuPrompt(line, n)) Answer(s, kMenuLines[1], false, LoginStep::kAwaitScreen);
      return;
    case LoginStep::kAwaitScreen:
      // A router that never shows the title is scraped all the same.
      if (++s->login_lines >= kScreenWaitLines) ReachScreen(s);
      return;
  }
}

// The screen is given up this long after the last update (or the arrival).
int64_t GiveUpAt(const Session* s) { return Later(s->shown.quiet_since_ms, std::max(s->timing.give_up_ms, 1)); }

}  // namespace

void SessionInit(Session* s, const SessionTiming& timing) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->timing = timing;
  s->phase = SessionPhase::kIdle;
  LinkShownInit(&s->shown);
  s->now_ms = INT64_MIN;
  s->wall_ms = INT64_MIN;
  s->backoff_ms = std::max(timing.backoff_first_ms, 1);
  UptimeTrackInit(&s->track);
}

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
  // Nothing goes out before the router asks; an empty password is never sent.
  s->login_step = s->password[0] != '\0' ? LoginStep::kAwaitPassword : LoginStep::kAwaitMenu;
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
      if (now >= s->deadline_ms) EndConnection(s, ReaderState::kLoginTimeout);
      return;
    case SessionPhase::kScreen:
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
    case SessionPhase::kLoggingIn:
    case SessionPhase::kBackOff: return s->deadline_ms;
    case SessionPhase::kScreen: return GiveUpAt(s);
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
