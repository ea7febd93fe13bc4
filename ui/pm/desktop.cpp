// The desktop around the windows: the screens' work areas, showing, hiding
// and keeping a frame on top, and the hook that runs when the display goes
// away and takes the process with it.
#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <cstdlib>

#include "ui/pm/layer.h"

namespace winsys {

namespace {

// The display-lost hook. Qt ends the process with exit() when its display
// connection breaks; the hook runs from an atexit handler then, on whatever
// thread called exit(), so it is kept in atomics.
std::atomic<void (*)(void*)> g_lost_hook{nullptr};
std::atomic<void*> g_lost_ctx{nullptr};
std::atomic<bool> g_lost_registered{false};

// The atexit handler: runs the hook once, if one is still set.
void RunLostHook() {
  void (*hook)(void*) = g_lost_hook.exchange(nullptr);
  if (hook) hook(g_lost_ctx.load());
}

}  // namespace

}  // namespace winsys

using namespace winsys;

int WinQueryScreenAreas(RECTL* areas, int max) {
  EnsureApp();
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  int n = 0;
  for (QScreen* s : screens) {
    if (areas && n < max) areas[n] = DeskRectFromQt(s->availableGeometry());
    ++n;
  }
  if (n == 0) {   // no screen at all: the stand-in of Primary()
    if (areas && max > 0) areas[0] = DeskRectFromQt(Primary());
    n = 1;
  }
  return n;
}

BOOL WinShowWindow(HWND hwnd, BOOL show) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setVisible(show != FALSE);
  return TRUE;
}

BOOL WinSetWindowOnTop(HWND frame, BOOL on_top) {
  QWidget* w = Widget(frame);
  if (!w || !w->isWindow()) return FALSE;
  const bool want = on_top != FALSE;
  if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == want) return TRUE;
  // Set on the native window as it stands: QWidget::setWindowFlags would
  // destroy and recreate it (off the screen, a new window for the desktop).
  w->overrideWindowFlags(w->windowFlags().setFlag(Qt::WindowStaysOnTopHint, want));
  if (QWindow* native = w->windowHandle()) native->setFlag(Qt::WindowStaysOnTopHint, want);
  return TRUE;
}

void WinOnDisplayLost(void (*hook)(void* ctx), void* ctx) {
  g_lost_ctx.store(ctx);
  g_lost_hook.store(hook);
  if (hook && !g_lost_registered.exchange(true)) std::atexit(RunLostHook);
}
