// The History window is a module of its own (kestrow-history-window.so), loaded
// the first time the window is opened: Qt Charts and what it brings stay out of
// the gadget's memory until then. No Qt here.
#pragma once

#include <cstdint>
#include <string>

#include "history/history.h"
#include "ui/pm/winsys.h"

struct HistoryWindow;

// The module's entry points, C names so that they are found by name.
using HistoryShowFn = void (*)(HistoryWindow** slot, History* store, HMODULE module, ULONG icon, int64_t now);
using HistoryCloseFn = void (*)(HistoryWindow** slot);
using HistoryTickFn = void (*)(HistoryWindow* w, int64_t now);
constexpr const char* kHistoryShowName = "KestrowHistoryWindowShow";
constexpr const char* kHistoryCloseName = "KestrowHistoryWindowClose";
constexpr const char* kHistoryTickName = "KestrowHistoryWindowTick";
constexpr const char* kHistoryModuleName = "kestrow-history-window.so";

// How long the module stays loaded after its window closed: long enough that
// nothing of the window's is still to run, short enough to give its memory back soon.
constexpr int64_t kHistoryUnloadAfterMs = 5000;

// The loaded module, owned by the program (one per run).
struct HistoryModule {
  void* handle = nullptr;
  HistoryShowFn show = nullptr;
  HistoryCloseFn close = nullptr;
  HistoryTickFn tick = nullptr;
  int64_t closed_at_ms = -1;   // when its window was first seen closed; -1 while open
};

// Loads the module from `dir` (the program's module directory) when it is not
// loaded yet, then opens the window (see HistoryWindowShow). False, with `error`
// set to one line for people, when the module cannot be loaded.
bool HistoryModuleShow(HistoryModule* m, const char* dir, HistoryWindow** slot, History* store, HMODULE module,
                       ULONG icon, int64_t now, std::string* error);
// The tick's part of the open window (see HistoryWindowTick): its totals as of
// `now`, in seconds. Nothing when no window is open.
void HistoryModuleTick(HistoryModule* m, HistoryWindow* w, int64_t now);
// Closes the window in `*slot` if the module is loaded and a window is open.
void HistoryModuleClose(HistoryModule* m, HistoryWindow** slot);
// The once-a-second call: once the module's window has been closed for
// kHistoryUnloadAfterMs (by `now_ms`, the wall clock; set back, it starts the wait again), unloads the module, so
// that Qt Charts and what the window loaded leave the process, and gives the
// freed heap back to the system. The next "History..." loads it again.
void HistoryModuleRelease(HistoryModule* m, HistoryWindow* const* slot, int64_t now_ms);
// The program's module directory: the path from BINDIR to LIBDIR/kestrow
// (../lib/kestrow, or ../lib/<multiarch>/kestrow) taken from the directory of
// the running program, both in the build tree and installed.
std::string HistoryModuleDir();
