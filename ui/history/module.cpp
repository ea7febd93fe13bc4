// Loading the History window module.
#include "ui/history/module.h"
#include "ui/history/resident.h"

#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#ifndef KESTROW_MODULE_FROM_BIN
#error "KESTROW_MODULE_FROM_BIN is the module directory relative to the program's (ui/history/CMakeLists.txt)"
#endif

bool HistoryModuleShow(HistoryModule* m, const char* dir, HistoryWindow** slot, History* store, HMODULE module,
                       ULONG icon, int64_t now, std::string* error) {
  if (!m->handle) {
    std::string path = std::string(dir) + "/" + kHistoryModuleName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      *error = std::string(WinText("Kestrow", "The History window cannot be shown: ")) + (why ? why : path);
      return false;
    }
    auto show = reinterpret_cast<HistoryShowFn>(dlsym(handle, kHistoryShowName));
    auto close = reinterpret_cast<HistoryCloseFn>(dlsym(handle, kHistoryCloseName));
    auto tick = reinterpret_cast<HistoryTickFn>(dlsym(handle, kHistoryTickName));
    if (!show || !close || !tick) {
      *error = WinText("Kestrow", "The History window cannot be shown: ") + path +
               WinText("Kestrow", " is not the History window module");
      dlclose(handle);
      return false;
    }
    m->handle = handle;   // until HistoryModuleRelease finds its window closed for a while
    m->show = show;
    m->close = close;
    m->tick = tick;
  }
  m->closed_at_ms = -1;
  m->show(slot, store, module, icon, now);
  return true;
}

void HistoryModuleRelease(HistoryModule* m, HistoryWindow* const* slot, int64_t now_ms) {
  if (!m->handle) return;
  if (*slot) {
    m->closed_at_ms = -1;
    return;
  }
  if (m->closed_at_ms < 0 || now_ms < m->closed_at_ms) m->closed_at_ms = now_ms;   // also a clock set back
  if (now_ms - m->closed_at_ms < kHistoryUnloadAfterMs) return;
  dlclose(m->handle);
  *m = HistoryModule{};
  malloc_trim(0);
  // The code the window ran in the libraries the panel shares with it (widgets, text
  // shaping, its fonts): the panel reads in again what it uses at its next paint.
  ReleaseReadOnlyFilePages();
}

void HistoryModuleTick(HistoryModule* m, HistoryWindow* w, int64_t now) {
  if (m->tick && w) m->tick(w, now);
}

void HistoryModuleClose(HistoryModule* m, HistoryWindow** slot) {
  if (m->close && *slot) m->close(slot);
}

std::string HistoryModuleDir() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return KESTROW_MODULE_FROM_BIN;
  exe[n] = '\0';
  std::string dir(exe);
  dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  return dir + "/" KESTROW_MODULE_FROM_BIN;
}
