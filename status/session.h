// One router session: the login dialogue, the wait for the status screen, the
// scraper, the stale and silent rules, the login time-out, the wrong-password
// rule, the back-off and the drop rule, as one state machine.
//
// It reads no clock, owns no thread and opens no socket. A driver feeds it what
// happened (a connection stood or failed, a line came, the stream ended, a time
// came) together with the monotonic time of it, and takes back what to do: open a
// connection, close it, send lines, and the monotonic time by which it must be fed
// again (SessionWakeAt). The values it shows and the drops it saw are read from
// the record. The gadget's status reader thread is one driver (status/reader.cpp),
// a test with a clock of its own is another.
//
// Times are milliseconds of one monotonic clock chosen by the driver; wall-clock
// times (only for stamping drops) are milliseconds since the epoch. A time fed that
// is earlier than one fed before is taken as the one before: nothing the session
// reports runs backwards.
//
// The phases, and what moves between them:
//
//   kWaitPassword --(password known)--> kConnecting
//   kConnecting --SessionConnected--> kLoggingIn    (nothing sent yet)
//               --SessionConnectFailed--> kBackOff  (state No Router, Refused, Bad Address, Router Closed)
//               --SessionConnectFailed--> kLockedOut (Wrong Password: the SSH login was refused;
//                                                     Host Key Unknown, Host Key Changed)
//   kLoggingIn  answers each prompt once it has come, one line each (the login steps):
//               the password prompt with the password, then the main menu's
//               prompt with "24", then menu 24's prompt with "1"; a main menu
//               that comes before any password prompt is answered, the password
//               never sent
//               --line with "24.1", or the 251st line after the "1"--> kScreen
//               --a password prompt after the password went out (or with none
//                 to give), a failure message after it went out--> kLockedOut (Wrong Password)
//               --login_ms passed--> kBackOff (Login Timed Out), connection closed
//               --end of stream--> kBackOff (Router Closed)
//   kScreen     --end of stream--> kBackOff (Router Closed)
//               --give_up_ms without a row 7 update--> kBackOff (Router Silent), closed
//               (a definition's figures are read from their rows as the rows
//               come; a figure row's update is no row 7 update)
//   kBackOff    --the back-off passed--> kConnecting (or kWaitPassword)
//   kLockedOut  --SessionRestart only-->
//   any         --SessionRestart--> kConnecting at once, back-off afresh
//
// What the login answers and how the status is read come from a router
// definition (status/definition.h); SessionInit takes the built-in one, whose
// dialogue is the one above. With another definition the login goes the same
// way, step by step: a line answers the first step, from the one it waits at
// on, whose pattern it matches (so a step the router does not ask for is passed
// over, and a password is never sent unasked); a line matching a password
// step's pattern once that step is behind (or with no password to give), or one
// matching a wrong-password pattern after the password went out, is a refused
// password; a step's own time-out ends the login as the login's does. After the
// last step, screen mode waits for the title or `wait_lines` lines; command mode
// takes the first prompt (any line matching the prompt pattern that answers no
// step) as the end of the login, and then:
//
//   kScreen (command mode) sends the command at the prompt, gathers the answer
//               up to the next prompt (a fragment that starts with an escape
//               sequence, as colour codes split a line, is joined to its line
//               with the sequence dropped; a pager line is answered and left out),
//               reads every field from it (a field not in the answer is shown
//               empty, a figure as not shown), and sends the command again
//               every_ms after each answer. Each answer counts as a row 7 update
//               for the stale and silent rules.
//
// The back-off starts at backoff_first_ms and doubles after each wait up to
// backoff_max_ms; it starts afresh after a session of backoff_reset_ms at the
// status screen, and at every SessionRestart.
#pragma once

#include <cstdint>

#include "status/definition.h"
#include "status/status.h"
#include "status/timing.h"
#include "status/scraper.h"
#include "status/uptime.h"
#include "telnet/telnet.h"   // TEL_LINE_BUFFER


enum class SessionPhase : uint8_t {
  kIdle,          // not started
  kWaitPassword,  // the password is not known yet: no attempt
  kConnecting,    // the driver is opening a connection
  kLoggingIn,     // connected, the login lines sent, the status screen not yet reached
  kScreen,        // following the status screen
  kBackOff,       // waiting before the next attempt
  kLockedOut,     // the password was refused: no attempt until SessionRestart
};

// What the session asks of its driver, collected since the last SessionTakeOutput.
constexpr int kSessionSendsMax = 1;        // one line: each answers the prompt of the line just fed
constexpr int kSessionSendSize = TEL_WRITE_MAX + 1;   // the longest line a connection sends, and its NUL
struct SessionSend {
  char text[kSessionSendSize];
  int  len;
  bool secret;                   // the password: the driver wipes it once sent
  bool raw;                      // bare bytes, no line end (a key such as the space bar)
};
struct SessionOutput {
  bool connect;                  // open a connection now (a connection it had is already closed)
  bool close;                    // close the connection it has
  int  send_count;               // lines to write, in order, after any connect or close
  SessionSend sends[kSessionSendsMax];
  bool changed;                  // the values or the state changed: publish them
};

// The line buffer: the longest line a connection delivers and its NUL.
constexpr int kSessionLineSize = TEL_LINE_BUFFER;

constexpr int kScreenWaitLines = 251;   // lines read while waiting for the status screen's title
// A command's answer is read line by line as it comes: the line under way (its
// fragments joined) is kept until the next line starts, and what each field's
// pattern found first is kept until the prompt after the answer. A listing's lines
// are under 100 bytes; the bytes of a line past 255 are dropped.
constexpr int kAnswerLineSize = 256;
// What an answer is read for: the status, the WAN address, the uptime, the two
// rates, and each figure (a definition names a figure once at most).
constexpr int kAnswerSources = 5 + kFigureCount;
static_assert(kAnswerSources <= 32, "one bit of Session::found per source");
constexpr int kUserSize = kSessionSendSize;   // the user name: one line a connection sends

// What a command's answer is read into: the line under way (its fragments
// joined, NUL-terminated) and what each source's pattern captured first.
struct AnswerText {
  char line[kAnswerLineSize];
  char found[kAnswerSources][kTextSize];
};
static_assert(sizeof(FigureRows) <= sizeof(AnswerText), "a screen's figure rows take no more than an answer");

struct Session {
  SessionTiming timing;
  const RouterDef* def;          // never null; outlives the session
  ScreenLayout layout;           // screen mode: the definition's rows and fields
  SessionPhase phase;
  int64_t now_ms;                // the latest time fed
  int64_t wall_ms;               // the latest wall-clock time fed, the same way

  LinkShown shown;               // what is shown (see LinkValues)

  // The attempt under way.
  int64_t deadline_ms;           // kLoggingIn: the login time-out; kBackOff: the next attempt
  bool    password_sent;         // kLoggingIn: the password has gone out on this connection
  int     login_lines;           // lines read while waiting for the title, after the "1"
  int     step;                  // kLoggingIn: the definition's login step waited for (== its count: all done)
  int64_t step_deadline_ms;      // kLoggingIn: the time-out of the step waited for; INT64_MAX: none
  char    password[kSessionSendSize];   // kLoggingIn only: to know its echo; wiped when the login ends
  char    user[kUserSize];       // the user name a login step sends (SessionSetUser)
  // Command mode, at the status.
  bool    asked;                 // the command went out; its answer runs up to the next prompt
  int64_t ask_at_ms;             // !asked: when the command goes out next
  int     line_len;              // of read.answer.line
  bool    line_open;             // a line of this answer is under way
  uint32_t found;                // bit i: source i has been found in this answer (read.answer.found[i])
  int64_t answer_began_wall_ms;  // wall-clock ms the answer's first line came (its uptime's
                                 // moment, whatever a pager holds back); -1: none yet
  // A session reads in one mode at a time: a command's answers, or a screen's
  // figure rows (set up as the screen is reached), in the same bytes.
  union {
    AnswerText answer;           // command mode
    FigureRows figure_rows;      // screen mode, a definition with figures
  } read;
  int64_t screen_at_ms;          // when the status screen was reached
  ScrapeState scrape;
  char    held[kSessionLineSize];// the line held until the next one comes (see SessionLine)
  int     held_len;              // 0: none held
  int64_t held_at_ms;

  int     backoff_ms;            // the next wait
  bool    password_wait;         // SessionSetPasswordWait holds the attempts back
  char    password_wait_text[kTextSize];

  UptimeTrack track;             // the drop rule's memory, across sessions
  LinkDrop drops[kPendingDropsMax];   // seen and not yet taken, oldest first
  int     drop_count;
  int     drops_lost;            // seen while `drops` was full

  SessionOutput out;
};

// Puts `s` in its start state (kIdle, nothing shown) with `timing`, for the
// built-in router.
void SessionInit(Session* s, const SessionTiming& timing);
// The same for the router `def` describes (null: the built-in one); `def`
// outlives the session.
void SessionInitFor(Session* s, const SessionTiming& timing, const RouterDef* def);
// The router `def` describes (null: the built-in one) from the next connection
// on; for a driver between connections (kIdle, kConnecting, kBackOff,
// kWaitPassword, kLockedOut). `def` outlives its use by the session.
void SessionSetDefinition(Session* s, const RouterDef* def);
// The user name the login's user step sends from the next connection on (null: none).
void SessionSetUser(Session* s, const char* user);
// Wipes what the session keeps of the password and the lines to send.
void SessionWipe(Session* s);

// Begins at `now_ms`: asks for a connection, or waits for the password.
void SessionStart(Session* s, int64_t now_ms);
// The connection asked for stands at `now_ms`; the login waits for the password
// prompt to answer it with `password`, or with an empty one for the main menu.
void SessionConnected(Session* s, int64_t now_ms, const char* password);
// The connection asked for could not be opened; `why` is kNoRouter, kRefused,
// kBadAddress or kClosed (the back-off begins), or kWrongPassword, kHostKeyUnknown
// or kHostKeyChanged (no attempt until SessionRestart). The values are cleared.
void SessionConnectFailed(Session* s, int64_t now_ms, ReaderState why);
// A line came at `now_ms` (`wall_ms` on the wall clock), `len` bytes as the
// connection delivered it (echo mark included). Lines outside a connection are ignored.
void SessionLine(Session* s, int64_t now_ms, int64_t wall_ms, const char* line, int len);
// The connection's stream ended at `now_ms` (the router closed it, or the socket failed).
void SessionEnded(Session* s, int64_t now_ms);
// Time has come to `now_ms` with nothing else: deadlines that passed take effect.
void SessionTimer(Session* s, int64_t now_ms, int64_t wall_ms);
// New settings at `now_ms`: whatever is under way ends (a connection is closed),
// the lock-out ends, the back-off starts afresh, and a new attempt is asked for at
// once (unless the password is awaited).
void SessionRestart(Session* s, int64_t now_ms);
// The next attempt goes to another router: the drop rule forgets the last uptime.
void SessionNewRouter(Session* s);
// With `text` the password is not known (the state shows kPasswordWait with that
// text) and no new attempt is made; a session under way goes on. With null it is
// known: a session waiting for it asks for a connection at `now_ms`.
void SessionSetPasswordWait(Session* s, int64_t now_ms, const char* text);

// The monotonic time by which the session must be fed again (SessionTimer), or -1
// when only input or a call from outside can move it.
int64_t SessionWakeAt(const Session* s);
// Moves what the session asks of its driver into `out` and clears it.
void SessionTakeOutput(Session* s, SessionOutput* out);
// The values as they read at monotonic `now_ms`: stale, counting up with rates 0,
// when the screen has been quiet for stale_ms by then.
LinkValues SessionValuesAt(const Session* s, int64_t now_ms);
// Moves the drops seen since the last call into `out` (room for kPendingDropsMax),
// oldest first; returns how many, and *lost the number that found no room.
int SessionTakeDrops(Session* s, LinkDrop* out, int* lost);

// A driver's publishing step: hands the drops the session saw to `ls`
// (PublishDrops) and, when `changed`, copies the values shown into it; calls its
// repaint hook when the state or the status text differs from what `ls` showed
// (new values alone are painted by the window's tick). The driver's thread; the
// readers of `ls` may be any.
void PublishSession(Session* s, LinkStatus* ls, bool changed);
