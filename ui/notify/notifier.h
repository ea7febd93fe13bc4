// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. The header is Qt-free;
// the implementation uses Qt D-Bus and needs the Qt application object.
//
// Calls are asynchronous: NotifierShow never waits for the bus. At most one
// call is in flight; what comes meanwhile waits in a short queue, so that a
// notice that replaces another knows the id the service gave the first. No
// bus, or no service on it: nothing is shown and nothing is reported.
// Window thread only: replies arrive through that thread's event loop.
#pragma once

#include <cstdint>

#include "ui/notify/policy.h"

struct DesktopNotifier;

struct NotifierOptions {
  const char* bus_address;    // a D-Bus address; null: the session bus
  int call_timeout_ms;        // how long a call may wait for its reply; <= 0: 25 s
  const char* app_name;       // the sender's name the service shows
  const char* icon;           // icon name or file URI; null: none
  const char* desktop_entry;  // the "desktop-entry" hint; null: none
};

// What the notifier is doing, for the tests and the curious.
struct NotifierState {
  bool     connected;   // a bus connection stands
  int      in_flight;   // calls waiting for their reply (0 or 1)
  int      queued;      // notices waiting for that reply
  uint32_t last_id;     // the id of the last notification shown, 0 none
  int      sent;        // calls made
  int      failed;      // calls answered with an error or not at all
};

// Connects to the bus. Never null; without a bus the notifier shows nothing.
// Connecting is the only step that waits for the bus (it is local and short);
// call it before the tick starts.
DesktopNotifier* NotifierOpen(const NotifierOptions& options);
// Shows `notice` (nothing when its `show` is false or there is no bus). A
// notice with `replace` takes the place of the last one shown.
void NotifierShow(DesktopNotifier* n, const Notice& notice);
// The notifier's state now.
NotifierState NotifierQuery(const DesktopNotifier* n);
// Drops a call in flight and what is queued, closes the connection, frees `n`
// (null: nothing).
void NotifierClose(DesktopNotifier* n);
