// Router status reader, the shared link status and the disconnect log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "settings/settings.h"
#include "status/target.h"
#include "status/timing.h"
#include "status/state.h"
#include "status/transport.h"
#include "status/uptime.h"
#include "status/figures.h"

struct TelConnection;
struct RouterDef;
struct TelStop;

// The stale text for `seconds` without an update, "No Update <seconds>s", into a
// kTextSize buffer; the count is capped so that the text fits.
void FormatStaleText(char* out, int64_t seconds);

// The link's face: the scraped texts and rates and the reader's state.
struct LinkFace {
  char    ip[kTextSize];
  char    uptime[kTextSize];
  char    status[kTextSize];
  int32_t rx_rate;
  int32_t tx_rate;
  ReaderState state;
  LineFigures figures;    // the line quality figures the router shows; kFigureNone for the rest
};

// One consistent copy of the scraped values and the reader's state, for painting
// and for the watchers.
struct LinkValues : LinkFace {
  int32_t update_age_s;     // seconds since the last row 7 update on this connection; -1: none yet
  uint32_t updates;         // row 7 updates seen since the reader started (wraps): a change is a live update
  // The uptime in seconds as the drop rule read it (the field, or the row from it
  // on, as in "3d 04:05:06"); -1 when it could not be read or none is shown.
  int64_t uptime_s = -1;
  // The status is read from a command's answer, sent again every few seconds
  // (not followed on a screen); then the wall-clock ms the last answer came at
  // (-1: none yet).
  bool    polled = false;
  int64_t answer_wall_ms = -1;
};

// What the reader shows of the link. The session keeps it; the shared record
// mirrors it for the window thread and the watchers.
struct LinkShown : LinkFace {
  int64_t uptime_s;          // the uptime's seconds as the drop rule read them; -1: none
  int64_t last_update_ms;    // monotonic ms of the last row 7 update; -1: none this connection
  int64_t quiet_since_ms;    // monotonic ms of the last row 7 update or the arrival at the screen; -1: not at it
  uint32_t updates;          // row 7 updates since the start (wraps)
  bool    polled;            // read from a command's answers (see LinkValues::polled)
  int64_t answer_wall_ms;    // polled: wall-clock ms of the last answer; -1: none
};

// Puts `s` in its start state: nothing shown, kIdle.
void LinkShownInit(LinkShown* s);
// A row 7 update at monotonic `at_ms` with these rates: live, the stale count afresh.
void LinkShownLive(LinkShown* s, int32_t tx_rate, int32_t rx_rate, int64_t at_ms);
// `s` as it reads at monotonic `now_ms`: its update age, and, when the screen it
// follows has been quiet for `stale_ms`, kStale with the counting text and rates 0.
LinkValues LinkShownAt(const LinkShown& s, int stale_ms, int64_t now_ms);

// Called by the status reader to ask the window for a repaint; any thread.
using RepaintHook = void (*)(void* ctx);

// Where the reader finds the router and its password, and its time-outs. The
// target is set by its owner and read by the reader (status/target.h); it is
// never null and outlives the reader.
struct ReaderConfig {
  RouterTarget* target;
  SessionTiming timing = {};
  // How the router's console is driven and read (status/definition.h); null:
  // the built-in menu console. Outlives the reader.
  const RouterDef* def = nullptr;
  RouterTransport transport = {};   // Telnet unless the profile asks for SSH (TransportFromProfile)
  RelayTap tap = nullptr;           // sees every connection's bytes both ways (a capture); may be null
  void* tap_ctx = nullptr;
  // Told of each connection's start (true, with the password and the SSH user, for
  // the tap to mask) and end (false; the others null), for the tap. May be null.
  void (*tap_session)(void* ctx, bool begins, const char* password, const char* user) = nullptr;
};

// Overrides the four time-outs of `config` from "stale,give_up,login,reset" in
// milliseconds (each 1 to 86400000), as the environment variable
// KESTROW_READER_TIMEOUTS gives them to the gadget for its tests. Returns false and
// changes nothing for null or malformed text.
bool ReaderTimeoutsFrom(const char* text, ReaderConfig* config);

// A drop the reader saw, kept until the tick takes it.
struct LinkDrop {
  int64_t seen_ms;            // wall clock, ms since the epoch, when the reader saw it
  char    before[kTextSize];  // the last uptime text shown before it
  char    after[kTextSize];   // the uptime text that showed it
};
constexpr int kPendingDropsMax = 16;   // drops kept between two ticks; more are counted as lost

// An SSH host key not known yet: its fingerprint and the known-hosts line that
// trusts it.
struct HostKeyQuestion {
  char fingerprint[kSshFingerprintSize];
  char entry[kSshEntrySize];
};

// The record shared by the status reader (writer) and the window thread.
// Fields are private to status/; use the functions below.
struct LinkStatus {
  std::mutex value_lock;                 // guards the values shown, the drops and the repaint hook
  LinkShown shown;                       // as the reader's session last published them
  // Staleness is read, not written: while the reader follows the status screen,
  // ReadLinkValues shows kStale, the count and rates 0 once `stale_ms` have passed
  // since shown.quiet_since_ms, so the reader need not wake to count.
  int32_t stale_ms;                      // the session's stale threshold
  LinkDrop drops[kPendingDropsMax];      // seen and not yet taken, oldest first
  int     drop_count;
  int     drops_lost;                    // seen while `drops` was full

  std::mutex conn_lock;                  // guards connection, stopping, restart, senders, reader_running
  TelConnection* connection;             // null when there is none
  TelStop* open_stop;                    // ends the reader's connect under way; null while no reader runs
  bool    stopping;
  bool    restart;                       // RestartStatusConnection asked for a new connection
  int     senders;                       // SendToRouter calls inside a send on `connection`
  bool    reader_running;                // StatusReader started and not yet returned
  std::condition_variable wake;          // signals stopping, restart, senders reaching 0, the reader's return

  bool    password_wait;                 // under conn_lock: SetPasswordWait holds the reader back
  char    password_wait_text[kTextSize]; // under value_lock: why, shown while it waits

  // Under value_lock: the SSH host key last refused as unknown, for the question
  // to the user (null when none; kept apart, as few routers ever have one); see
  // ReadHostKeyQuestion.
  std::unique_ptr<HostKeyQuestion> host_key;

  RepaintHook repaint;                   // never null after LinkStatusInit
  void*   repaint_ctx;

  std::thread thread;                    // StartStatusReader's; joined by StopStatusReaderWait

  LinkStatus() = default;
  LinkStatus(const LinkStatus&) = delete;
  LinkStatus& operator=(const LinkStatus&) = delete;
  // Stops and joins a reader that StartStatusReader started and nobody stopped.
  ~LinkStatus();
};

// Puts `ls` in its initial state (empty texts, zero rates, no connection).
void LinkStatusInit(LinkStatus* ls);
// Installs the repaint hook; null restores the default that does nothing.
void SetRepaintHook(LinkStatus* ls, RepaintHook hook, void* ctx);
// Copies the current values, never half-written.
LinkValues ReadLinkValues(LinkStatus* ls);
// The values as they read at monotonic time `now_ms` (ms, the clock of
// std::chrono::steady_clock): stale, counting up with rates 0, when the screen has
// been quiet for the stale threshold by then. ReadLinkValues reads them now.
LinkValues ReadLinkValuesAt(LinkStatus* ls, int64_t now_ms);
// TelTryWriteLine on the router connection: the line goes out at once or not at
// all, so the window thread never waits on the router. 0 and nothing sent when
// there is no connection (not yet open, ended, or the reader stopping), or when
// the router has stopped reading and the socket's buffer is full. Any thread. The
// connection is not closed while the call is inside the send.
int SendToRouter(LinkStatus* ls, const char* text, int len);

// While the reader shows kHostKeyUnknown: the key's fingerprint and the
// known-hosts line that trusts it (SshTrustHostKey), and true. False otherwise.
bool ReadHostKeyQuestion(LinkStatus* ls, char (&fingerprint)[kSshFingerprintSize], char (&entry)[kSshEntrySize]);

// Thread body: log in, reach the status screen and scrape it, reconnecting until
// StopStatusReader. The router address (white space around it dropped) is read
// from the target at each connection attempt, the password once each connection
// stands. Between attempts it waits with a back-off (backoff_first_ms doubling to
// backoff_max_ms) that starts again only after a session of backoff_reset_ms at the
// status screen. A login that does not reach the status screen within login_ms is
// given up; a refused password stops the logins until RestartStatusConnection; a
// screen without a row 7 update for stale_ms is stale, and given up after
// give_up_ms. Drops (status/uptime.h) are kept for TakeLinkDrops. Returns only when
// stopped.
void StatusReader(LinkStatus* ls, ReaderConfig config);
// Asks the reader to stop and wakes it wherever it is: a standing connection's
// socket is shut down (the reader then closes the connection itself), a
// connection attempt under way is stopped, and the back-off wait ends. Returns at
// once; any thread. Use StopStatusReaderWait to wait for the reader.
void StopStatusReader(LinkStatus* ls);

// Starts StatusReader on a thread of its own (`ls->thread`), once per
// LinkStatusInit (a stopped reader is not started again). Returns false, and
// starts nothing, when no thread can be created.
bool StartStatusReader(LinkStatus* ls, ReaderConfig config);
// StopStatusReader, then waits at most `timeout_ms` (negative: until it returns)
// for the reader to return, and joins the thread StartStatusReader started. true:
// it has returned (or never ran). Every blocking point of the reader is cut short
// by the stop, so it returns within moments; false only when `timeout_ms` was
// shorter than that, and a later call joins it. Not from the reader's own thread.
bool StopStatusReaderWait(LinkStatus* ls, int timeout_ms);

// Ends the current connection, connection attempt's result or back-off wait, and
// connects again at once with the settings as they are now; also ends the lock-out
// after a refused password and starts the back-off afresh. For the window thread
// after the router address or password changed. Returns at once; any thread.
void RestartStatusConnection(LinkStatus* ls);

// The password is not known yet: with `text` (kStatusKeyring, kStatusKeyringLocked
// or kStatusKeyringFailed) the state becomes kPasswordWait with that text, and the
// reader, before its next connection attempt, waits (without spinning) until a
// call with null says the password is in the settings, or until it is stopped.
// With null the reader goes on; the state and text are then the reader's again.
// Any thread.
void SetPasswordWait(LinkStatus* ls, const char* text);

// Moves the drops seen since the last call into `out` (room for kPendingDropsMax),
// oldest first, and returns how many; *lost gets the number of drops that found no
// room since the last call. Any thread.
int TakeLinkDrops(LinkStatus* ls, LinkDrop* out, int* lost);

// Appends `count` drops to those kept for TakeLinkDrops, and counts those that find
// no room, and `lost` more, as lost. Any thread.
void PublishDrops(LinkStatus* ls, const LinkDrop* drops, int count, int lost);
