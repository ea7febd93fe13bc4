// The program: its state record, start-up, message loop and shutdown, and
// the window and dialog procedures.
#pragma once

#include <future>
#include <mutex>
#include <thread>

#include "history/feed.h"
#include "history/history.h"
#include "settings/settings.h"
#include "status/linkwatch.h"
#include "status/status.h"
#include "ui/history/module.h"
#include "ui/pm/winsys.h"

constexpr const char* kClientClass = "Hauptfenster";
constexpr ULONG kTickTimer = 4;         // the one-second tick
constexpr ULONG kTickMs = 1000;

// Everything one run of the program holds. The window thread owns it; the
// status reader reads `settings` under `settings_lock` and shares `link`.
struct KestrowApp {
  KestrowApp() { LinkStatusInit(&link); }
  KestrowApp(const KestrowApp&) = delete;
  KestrowApp& operator=(const KestrowApp&) = delete;

  HAB  hab = 0;
  HMQ  hmq = 0;
  HWND frame = nullptr;
  HWND client = nullptr;
  HWND menu = nullptr;                  // popup menu 30, loaded on first use

  Settings   settings{};
  std::mutex settings_lock;             // the window thread writes under it
  LinkStatus link;
  LinkWatch  watch;                     // the tick's drop and status watch, set up in WM_CREATE

  // The link history: opened in WM_CREATE, written by the tick, closed in WM_DESTROY.
  History*       history = nullptr;
  HistoryFeed    history_feed{};
  HistoryWindow* history_window = nullptr;   // the open History window, if any
  HistoryModule  history_module;             // the window's module, loaded when first opened
  const char*    history_path = kHistoryFileName;

  std::thread       reader;             // the status reader
  std::future<void> reader_done;        // ready once StatusReader has returned
  bool reader_detached = false;         // it outlived the bounded join: keep this record

  int line_height = 0;                  // L, from the font
  int value_column = 0;                 // V, from the font

  // The entry fields' texts as the settings dialog showed them: OK stores a field
  // only when the user changed it, so a stored value that the field cannot show
  // byte for byte (not UTF-8) survives OK untouched. Zeroed when the dialog ends.
  char setup_shown_address[kTextSize] = {};
  char setup_shown_password[kTextSize] = {};

  const char* profile_path = kProfileName;
  const char* log_path = kDisconnectLogName;
};

// Start-up up to the shown window: defaults, profile, window services, the
// frame and its client (whose WM_CREATE starts the status reader), placement.
// False when the window could not be made.
bool KestrowStart(KestrowApp* app);
// The message loop, until WM_QUIT.
void KestrowLoop(KestrowApp* app);
// Saves the settings, destroys the window (stopping the reader), ends the
// window services.
void KestrowShutdown(KestrowApp* app);
// The whole program; returns the exit code.
int KestrowMain();

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Menu 30 at the pointer, loaded once and reused.
void ShowPopupMenu(KestrowApp* app, HWND client);
// One WM_COMMAND of the popup menu; unknown ids do nothing.
void RunCommand(KestrowApp* app, HWND client, USHORT id);
