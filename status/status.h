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

// Called by the status reader to ask the window for a repaint; any thread.
using RepaintHook = void (*)(void* ctx);

// Where the reader finds the router and its password. The window thread owns
// Settings; the reader reads these through `settings_lock`.
struct ReaderConfig {
  const Settings* settings;
  std::mutex*     settings_lock;
};

// The record shared by the status reader (writer) and the window thread.
// Fields are private to status/; use the functions below.
struct LinkStatus {
  std::mutex value_lock;                 // guards the texts and rates
  char    ip[kTextSize];
  char    prev_uptime[kTextSize];        // window thread only
  char    uptime[kTextSize];
  char    status[kTextSize];
  int32_t rx_rate;
  int32_t tx_rate;

  std::mutex conn_lock;                  // guards connection and stopping
  TelConnection* connection;             // null when there is none
  bool    stopping;
  std::condition_variable wake;          // ends the reconnect back-off early

  RepaintHook repaint;                   // never null after LinkStatusInit
  void*   repaint_ctx;
};

// Puts `ls` in its initial state (empty texts, zero rates, no connection).
void LinkStatusInit(LinkStatus* ls);
// Installs the repaint hook; null restores the default that does nothing.
void SetRepaintHook(LinkStatus* ls, RepaintHook hook, void* ctx);
// Copies the current values, never half-written.
LinkValues ReadLinkValues(LinkStatus* ls);
// TelWriteLine on the router connection; 0 and nothing sent when there is none.
int SendToRouter(LinkStatus* ls, const char* text, int len);

// Thread body: log in, reach the status screen and scrape it, reconnecting
// with a capped back-off until StopStatusReader. Returns only when stopped.
void StatusReader(LinkStatus* ls, ReaderConfig config);
// Asks the reader to stop, wakes it wherever it waits, and closes the connection.
// The caller then joins the reader's thread.
void StopStatusReader(LinkStatus* ls);

// The once-a-second uptime watch: appends a line to `log_path` when the
// uptime falls back to 0:00:00 and logging is on. Window thread only.
void CheckLinkDrop(LinkStatus* ls, const Settings* s, const char* log_path = "Router.Log");
