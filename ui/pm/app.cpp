// The application object and the screens: start-up and end of the window
// services, the layer's one state record, the conversions between desktop
// and Qt coordinates, system values, the pointer.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QIcon>
#include <QScreen>

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "ui/pm/layer.h"

namespace winsys {

Layer& L() {
  static Layer layer;
  return layer;
}

namespace {

// Gives the connection to the X server a send buffer of `want` bytes, so that
// a whole repaint fits: a Unix socket counts as writable only while less than
// a quarter of its buffer is in flight, so a request after a large image would
// otherwise wait for the server to take it, costing a wakeup. The kernel caps
// the size at net.core.wmem_max and doubles it. Does nothing on other
// platforms or for `want` <= 0.
void WidenDisplaySendBuffer(QApplication* app, int want) {
  if (want <= 0) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  const int fd = xcb_get_file_descriptor(x11->connection());
  int have = 0;
  socklen_t len = sizeof have;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &have, &len) == 0 && have >= want) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);  // a refusal leaves the default
}

// What was asked for before the application object exists.
struct StartOptions {
  int display_send_buffer = 0;
  bool x11_no_shm = false;
};
StartOptions g_start;  // window thread only, read once by EnsureApp

// Takes over the options that apply whenever they are given.
void ApplyNames(const WinLayerOptions& o) {
  Layer& l = L();
  if (o.program) l.program = o.program;
  l.app_name = o.app_name ? o.app_name : l.program;
  if (o.desktop_file) l.desktop_file = o.desktop_file;
  if (o.font_dialog_title) l.font_dialog_title = o.font_dialog_title;
  l.text_context = o.text_context ? o.text_context : "";
  l.screenshot = QString::fromLocal8Bit(o.screenshot_path ? o.screenshot_path : "");
  l.text_cache_entries = o.text_cache_entries > 0 ? std::min(o.text_cache_entries, kMaxTextCacheEntries)
                                                  : kDefaultTextCacheEntries;
  if (QCoreApplication::instance()) {
    QApplication::setApplicationName(QString::fromUtf8(l.app_name.c_str()));
    if (!l.desktop_file.empty())
      QGuiApplication::setDesktopFileName(QString::fromUtf8(l.desktop_file.c_str()));
  }
}

}  // namespace

QApplication* EnsureApp() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  Layer& l = L();
  // Wayland clients cannot place their own windows; use X11 (XWayland) when it is there.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (wayland && *wayland && x11 && *x11 && (!qpa || !*qpa)) setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
  if (g_start.x11_no_shm) setenv("QT_XCB_NO_MITSHM", "1", 0);
  // QApplication keeps argc and argv for its whole life: both live as long as the process.
  static int argc = 1;
  static std::string arg0 = l.program;
  static char* argv[] = {arg0.data(), nullptr};
  QApplication* app = new QApplication(argc, argv);  // lives until the process ends
  QApplication::setApplicationName(QString::fromUtf8(l.app_name.c_str()));
  if (!l.desktop_file.empty()) QGuiApplication::setDesktopFileName(QString::fromUtf8(l.desktop_file.c_str()));
  QApplication::setQuitOnLastWindowClosed(false);
  WidenDisplaySendBuffer(app, g_start.display_send_buffer);
  return app;
}

QRect Primary() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

int DeskYFromQt(int gy, int h) {
  QRect p = Primary();
  return p.y() + p.height() - gy - h;
}

int QtYFromDesk(int y, int h) {
  QRect p = Primary();
  return p.y() + p.height() - y - h;
}

QPoint GlobalFromDesk(POINTL pt) {
  QRect p = Primary();
  return QPoint(p.x() + pt.x, p.y() + p.height() - 1 - pt.y);
}

POINTL DeskFromGlobal(QPoint g) {
  QRect p = Primary();
  return POINTL{g.x() - p.x(), p.y() + p.height() - 1 - g.y()};
}

RECTL DeskRectFromQt(const QRect& r) {
  QRect p = Primary();
  LONG left = r.x() - p.x();
  LONG bottom = DeskYFromQt(r.y(), r.height());
  return RECTL{left, bottom, left + r.width(), bottom + r.height()};
}

QPoint GlobalFromWindow(HWND hwnd, POINTL pt) {
  if (hwnd == HWND_DESKTOP || !hwnd) return GlobalFromDesk(pt);
  QWidget* w = Widget(hwnd);
  if (!w) return GlobalFromDesk(pt);
  return w->mapToGlobal(QPoint(pt.x, w->height() - 1 - pt.y));
}

POINTL WindowFromGlobal(HWND hwnd, QPoint g) {
  if (hwnd == HWND_DESKTOP || !hwnd) return DeskFromGlobal(g);
  QWidget* w = Widget(hwnd);
  if (!w) return DeskFromGlobal(g);
  QPoint p = w->mapFromGlobal(g);
  return POINTL{p.x(), w->height() - 1 - p.y()};
}

}  // namespace winsys

using namespace winsys;

HAB WinInitialize(ULONG) {
  EnsureApp();
  return 1;
}

HAB WinInitialize(ULONG options, const WinLayerOptions& layer) {
  if (!QCoreApplication::instance()) {
    g_start.display_send_buffer = std::max(0, layer.display_send_buffer);
    g_start.x11_no_shm = layer.x11_no_shm != FALSE;
  }
  ApplyNames(layer);
  HAB hab = WinInitialize(options);
  if (layer.translations) LoadTranslations(layer.translations);
  return hab;
}

BOOL WinTerminate(HAB) {
  std::vector<HWND> frames;
  {
    std::lock_guard<std::mutex> g(L().lock);
    for (HWND h : L().live)
      if (h->kind == Kind::Frame || h->kind == Kind::Menu) frames.push_back(h);
  }
  for (HWND h : frames)
    WinDestroyWindow(h);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return TRUE;
}

LONG WinQuerySysValue(HWND, LONG id) {
  EnsureApp();
  switch (id) {
    case SV_CXSCREEN: return Primary().width();
    case SV_CYSCREEN: return Primary().height();
    case SV_CYSIZEBORDER: return kSizeBorder;
    default: return 0;
  }
}

BOOL WinIsRectOnScreen(const RECTL* rect) {
  EnsureApp();
  if (!rect) return FALSE;
  for (QScreen* s : QGuiApplication::screens()) {
    RECTL r = DeskRectFromQt(s->geometry());
    if (rect->xLeft < r.xRight && rect->xRight > r.xLeft && rect->yBottom < r.yTop && rect->yTop > r.yBottom)
      return TRUE;
  }
  return FALSE;
}

BOOL WinQueryPointerPos(HWND, POINTL* pt) {
  EnsureApp();
  if (!pt) return FALSE;
  *pt = DeskFromGlobal(QCursor::pos());
  return TRUE;
}

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* pts, LONG count) {
  if (!pts || count < 0) return FALSE;
  for (LONG i = 0; i < count; i++)
    pts[i] = WindowFromGlobal(to, GlobalFromWindow(from, pts[i]));
  return TRUE;
}
