// Router status reader, the shared link status and the disconnect log.
#pragma once

#include <cstdint>
#include <mutex>
#include <condition_variable>

#include "settings/settings.h"

struct TelConnection;

// One consistent copy of the scraped values, for painting.
struct LinkValues {
  char    ip[kTextSize];
  char    uptime[kTextSize];
  char    status[kTextSize];
  int32_t rx_rate;
  int32_t tx_rate;
};

// Status texts of the reader's own (the router's own status, row 7 field 2, replaces them).
constexpr const char* kStatusConnecting = "Connect Router...";   // connection attempt under way
constexpr const char* kStatusSendPass   = "Send Pass...";        // connected, logging in
constexpr const char* kStatusNoRouter   = "No Router";           // the connection could not be opened
constexpr const char* kStatusClosed     = "Router Closed";       // the connection ended

// Called by the status reader to ask the window for a repaint; any thread.
using RepaintHook = void (*)(void* ctx);

// Where the reader finds the router and its password. The window thread owns
// Settings; the reader reads these through `settings_lock`. `settings` is never
// null; `settings_lock` may be null when nothing writes the settings meanwhile.
struct ReaderConfig {
  const Settings* settings;
  std::mutex*     settings_lock;
};

// The record shared by the status reader (writer) and the window thread.
// Fields are private to status/; use the functions below.
struct LinkStatus {
  std::mutex value_lock;                 // guards the texts, rates and the repaint hook
  char    ip[kTextSize];
  char    prev_uptime[kTextSize];        // window thread only
  char    uptime[kTextSize];
  char    status[kTextSize];
  int32_t rx_rate;
  int32_t tx_rate;

  std::mutex conn_lock;                  // guards connection, stopping, senders, reader_running
  TelConnection* connection;             // null when there is none
  bool    stopping;
  int     senders;                       // SendToRouter calls inside TelWriteLine on `connection`
  bool    reader_running;                // StatusReader started and not yet returned
  std::condition_variable wake;          // signals stopping, senders reaching 0, the reader's return

  RepaintHook repaint;                   // never null after LinkStatusInit
  void*   repaint_ctx;
};

// Puts `ls` in its initial state (empty texts, zero rates, no connection).
void LinkStatusInit(LinkStatus* ls);
// Installs the repaint hook; null restores the default that does nothing.
void SetRepaintHook(LinkStatus* ls, RepaintHook hook, void* ctx);
// Copies the current values, never half-written.
LinkValues ReadLinkValues(LinkStatus* ls);
// TelWriteLine on the router connection; 0 and nothing sent when there is none
// (not yet open, ended, or the reader stopping). Any thread. The connection is not
// closed while the call is inside TelWriteLine; StopStatusReader still cuts a send
// that blocks short.
int SendToRouter(LinkStatus* ls, const char* text, int len);

// Thread body: log in, reach the status screen and scrape it, reconnecting
// with a capped back-off (2 s doubling to 60 s) until StopStatusReader. The router
// address is read from the settings at each connection attempt, the password once
// each connection stands. Returns only when stopped.
void StatusReader(LinkStatus* ls, ReaderConfig config);
// Asks the reader to stop and wakes it wherever it can be woken: a standing
// connection's socket is shut down (the reader then closes the connection itself)
// and the back-off wait ends. A connection attempt under way (TelOpen's connect)
// cannot be cut short; the reader returns as soon as it ends. Returns at once;
// any thread. Use StopStatusReaderWait to wait for the reader.
void StopStatusReader(LinkStatus* ls);

// Starts StatusReader on a detached thread of its own, once per LinkStatusInit (a
// stopped reader is not started again). Returns false, and starts nothing, when no
// thread can be created.
bool StartStatusReader(LinkStatus* ls, ReaderConfig config);
// StopStatusReader, then waits at most `timeout_ms` for the reader to return.
// true: it has returned (or never ran); `ls` may be destroyed once the thread that
// ran it is joined (StartStatusReader's thread needs no join). false: the reader is
// still inside a connection attempt; it returns by itself when that attempt ends,
// so `ls` must stay alive until then, in practice until the process exits.
bool StopStatusReaderWait(LinkStatus* ls, int timeout_ms);

// The once-a-second uptime watch: appends a line to `log_path` when the
// uptime falls back to 0:00:00 and logging is on. Window thread only.
// An empty uptime text (nothing scraped yet, or cleared when the connection
// ended) is no reading: the previous uptime is kept over it, so that a drop
// seen on a new connection is still measured against the last live uptime.
void CheckLinkDrop(LinkStatus* ls, const Settings* s, const char* log_path = "Router.Log");
