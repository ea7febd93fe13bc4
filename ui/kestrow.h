// The program: its state record, start-up, message loop and shutdown, and
// the window and dialog procedures.
#pragma once

#include <mutex>

#include "capture/capture.h"
#include "history/feed.h"
#include "history/history.h"
#include "settings/settings.h"
#include "status/linkwatch.h"
#include "status/status.h"
#include "ui/history/module.h"
#include "ui/history/resident.h"
#include "ui/keyring/keeper.h"
#include "ui/notify/link_notify.h"
#include "ui/panel.h"
#include "ui/pm/winsys.h"

constexpr const char* kClientClass = "Hauptfenster";
constexpr ULONG kTickTimer = 4;         // the one-second tick
constexpr ULONG kTickMs = 1000;
constexpr ULONG kPlaceTimer = 5;        // saves the placement once the window manager's move is over
constexpr ULONG kPlaceMs = 300;         // after the last of its moves
// The status row's text at a first start, until the Settings dialog's OK.
constexpr const char* kStatusNotSetUp = "Not Set Up";

// Everything one run of the program holds. The window thread owns it; the
// status reader (started by StartStatusReader) reads `target` and shares `link`.
struct KestrowApp {
  KestrowApp() { LinkStatusInit(&link); }
  KestrowApp(const KestrowApp&) = delete;
  KestrowApp& operator=(const KestrowApp&) = delete;

  HAB  hab = 0;
  HMQ  hmq = 0;
  HWND frame = nullptr;
  HWND client = nullptr;
  HWND menu = nullptr;                  // popup menu 30, loaded on first use
  HWND details = nullptr;               // the open Line Details dialog, if any

  Settings   settings{};
  std::mutex settings_lock;             // the window thread writes under it
  RouterTarget target;                  // the settings' address and password, for the reader
  LinkStatus link;                      // after `target`: destroyed first, joining the reader
  LinkWatch  watch;                     // the tick's drop and status watch, set up in WM_CREATE
  int        log_error_shown = 0;       // the disconnect log's trouble the History window shows (errno; 0 none)
  bool       log_error_said = false;    // the message box about it was shown (once a run)

  // The link history: opened in WM_CREATE, written by the tick, closed in WM_DESTROY.
  History*       history = nullptr;
  HistoryFeed    history_feed{};
  HistoryWindow* history_window = nullptr;   // the open History window, if any
  HistoryModule  history_module;             // the window's module, loaded when first opened
  ResidentTrim   resident_trim;              // start-up's pages given back once
  const char*    history_path = kHistoryFileName;


  int line_height = 0;                  // L, from the font
  int value_column = 0;                 // V, from the font
  int panel_baseline = 3;               // B, from the ink of the font (ui/panel.h, kPanelBaseline)
  int panel_ink_above = 0;              // how far a row's ink reaches above its baseline (PanelSize)
  int panel_ink_below = 0;              // and below it
  LinkValues panel_values{};            // the values a paint draws; a whole one reads them anew
  PanelShown panel_on_screen;           // what the panel shows now (ui/panel.h)

  Keyring*       keyring = nullptr;     // the desktop keyring's client, from start-up to shutdown
  PasswordKeeper keeper{};              // which store holds the router password (ui/keyring/keeper.h)

  LinkNotify notify{};                  // desktop notifications, fed at the tick

  RouterTransport transport;            // how the reader reaches the router (GadgetTransport), from WM_CREATE
  char host_key_asked[kSshEntrySize] = {};   // the SSH host key last asked about ("" none)
  bool asking_host_key = false;         // its question is open
  const char* capture_path = nullptr;   // --capture FILE; null: none
  CaptureFile* capture = nullptr;       // opened from it once the profile's lock is held

  const char* profile_path = kProfileName;
  // No profile at start: the reader is given no address, and the profile is
  // not written, until the Settings dialog (opened at once) ends with OK.
  bool first_setup = false;
  const char* launcher = nullptr;       // what the autostart entry runs; null: the installed one
  int lock_fd = -1;                     // holds the profile's lock while open
  int exit_code = 0;                    // when start-up ends the run: 1 for a profile in use
};

// The router's transport as the profile at `profile_path` asks for it; SSH keys
// are checked against $XDG_CONFIG_HOME/kestrow/known_hosts (where accepted keys
// go) and ~/.ssh/known_hosts unless the profile names a file of its own.
RouterTransport GadgetTransport(const char* profile_path);
// At the tick: when the reader found the router's SSH key unknown, asks the user
// once per key (its fingerprint shown) whether to trust it; yes writes it to the
// transport's known-hosts file and connects again.
void AskHostKey(KestrowApp* app, HWND hwnd);

// Start-up up to the shown window: window services, the profile's lock,
// the capture (--capture, only once the lock is held, so a Kestrow that is
// refused leaves another's capture alone), defaults, profile, the frame and its
// client (whose WM_CREATE starts the status reader), placement, and a word about
// a profile not saved last time. False when the window could not be made,
// another Kestrow uses the profile or the capture cannot be written (then
// `exit_code` is 1).
bool KestrowStart(KestrowApp* app);
// The message loop, until WM_QUIT.
void KestrowLoop(KestrowApp* app);
// Saves the settings (a failure is said on stderr and at the next start),
// destroys the window (stopping the reader), ends the window services,
// releases the profile's lock.
void KestrowShutdown(KestrowApp* app);
// Frees a record whose program has shut down (its status reader joined).
void KestrowFree(KestrowApp* app);
// Hands the router address and password of the settings to the reader's target
// (no address during a first setup); any thread (it reads the settings under
// `settings_lock`).
void PublishRouterTarget(KestrowApp* app);
// Disconnect (the menu, a double click): the router type's disconnect line to the
// router, at once or not at all; nothing while there is no connection or when
// the router's console has no such command.
void SendDisconnect(KestrowApp* app);
// Writes the settings to the profile now (PASS blank when the keyring holds
// the password), on the window thread after a change; nothing during a first
// setup. A failure is said on stderr and at the next start. Returns 0 or an
// errno value.
int SaveProfileNow(KestrowApp* app);
// The Settings dialog's OK ends a first setup: the reader is given the
// address and may connect once the password is known; later changes are saved.
void EndFirstSetup(KestrowApp* app);
// The whole program, writing every session to the capture at `capture_path`
// (null: none); returns the exit code (1 also for a capture left incomplete).
int KestrowMain(const char* capture_path = nullptr);

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The stored font presentation string, NUL-terminated, into `font`.
void CopyStoredFont(KestrowApp* app, char (&font)[kFontSize]);
// Gives `hwnd` (the panel or a dialog) the stored font.
void ApplyStoredFont(KestrowApp* app, HWND hwnd);

// Menu 30, loaded once and reused: at the pointer, or at the window's top
// left corner when the keyboard asked for it.
void ShowPopupMenu(KestrowApp* app, HWND client, bool from_keyboard = false);
// One WM_COMMAND of the popup menu; unknown ids do nothing.
void RunCommand(KestrowApp* app, HWND client, USHORT id);
