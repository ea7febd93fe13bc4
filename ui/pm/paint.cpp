// Painting: invalidation from any thread, the presentation spaces of
// WM_PAINT and of measuring, filled rectangles and boxes, colours, and the
// screenshot saved after a repaint.
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "ui/pm/layer.h"

namespace winsys {

QColor ColorOf(LONG c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// The top-level window is grabbed from the screen shortly after a repaint and
// saved as PNG (replaced atomically), so that tests and documentation can show
// the window as the display has it.
void ScheduleScreenshot(QWidget* top) {
  if (L().screenshot_pending) return;
  L().screenshot_pending = true;
  QPointer<QWidget> w = top;
  QTimer::singleShot(100, [w] {
    L().screenshot_pending = false;
    QScreen* s = w ? w->screen() : nullptr;
    if (!s || !w->isVisible()) return;
    QPixmap shot = s->grabWindow(w->winId());
    QString tmp = L().screenshot + ".tmp";
    if (shot.save(tmp, "PNG"))
      std::rename(tmp.toLocal8Bit().constData(), L().screenshot.toLocal8Bit().constData());
  });
}

}  // namespace winsys

using namespace winsys;

BOOL WinInvalidateRect(HWND hwnd, const RECTL* rect, BOOL) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsLive(hwnd)) return FALSE;
  // The whole window (an empty QRect), or `rect` turned top-down against the
  // window's height when it is painted.
  const bool whole = rect == nullptr;
  const RECTL r = whole ? RECTL{0, 0, 0, 0} : *rect;
  auto update = [whole, r](QWidget* w) {
    if (whole) return w->update();
    w->update(QRect(r.xLeft, w->height() - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom));
  };
  if (QThread::currentThread() == app->thread()) {
    if (QWidget* w = hwnd->widget.data()) update(w);
    return TRUE;
  }
  // From another thread: the handle is looked up again on the window thread,
  // so a window destroyed meanwhile is simply skipped.
  QMetaObject::invokeMethod(
      app,
      [hwnd, update] {
        if (QWidget* w = Widget(hwnd)) update(w);
      },
      Qt::QueuedConnection);
  return TRUE;
}

HPS WinBeginPaint(HWND hwnd, HPS, RECTL* update) {
  QWidget* w = Widget(hwnd);
  if (!w) return nullptr;
  auto* ps = new WinPresSpace{hwnd, w, nullptr, CLR_GREEN, POINTL{0, 0}, w->height()};
  QRect r = w->rect();
  if (hwnd->paint_event) {
    ps->painter = new QPainter(w);
    ps->painter->setFont(w->font());
    r = hwnd->paint_event->rect();
  }
  if (update) *update = RECTL{r.x(), ps->height - r.y() - r.height(), r.x() + r.width(), ps->height - r.y()};
  return ps;
}

BOOL WinEndPaint(HPS hps) { return WinReleasePS(hps); }

BOOL WinFillRect(HPS hps, const RECTL* rect, LONG color) {
  if (!hps || !rect) return FALSE;
  if (hps->painter)
    hps->painter->fillRect(
        QRect(rect->xLeft, hps->height - rect->yTop, rect->xRight - rect->xLeft, rect->yTop - rect->yBottom),
        ColorOf(color));
  return TRUE;
}

HPS WinGetPS(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return nullptr;
  return new WinPresSpace{hwnd, w, nullptr, CLR_GREEN, POINTL{0, 0}, w->height()};
}

BOOL WinReleasePS(HPS hps) {
  if (!hps) return FALSE;
  delete hps->painter;
  delete hps;
  return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG color) {
  if (!hps) return FALSE;
  hps->color = color;
  return TRUE;
}

BOOL GpiMove(HPS hps, const POINTL* pt) {
  if (!hps || !pt) return FALSE;
  hps->pos = *pt;
  return TRUE;
}

LONG GpiBox(HPS hps, LONG control, const POINTL* corner, LONG, LONG) {
  if (!hps || !corner) return GPI_ERROR;
  if (!hps->painter) return GPI_OK;
  LONG l = std::min(hps->pos.x, corner->x), r = std::max(hps->pos.x, corner->x);
  LONG b = std::min(hps->pos.y, corner->y), t = std::max(hps->pos.y, corner->y);
  // Both corners are inside the box: Qt rows H-1-t to H-1-b, columns l to r.
  QRect box(QPoint(l, hps->height - 1 - t), QPoint(r, hps->height - 1 - b));
  QColor c = ColorOf(hps->color);
  if (control & DRO_FILL) hps->painter->fillRect(box, c);
  if (control & DRO_OUTLINE) {
    hps->painter->fillRect(QRect(box.left(), box.top(), box.width(), 1), c);
    hps->painter->fillRect(QRect(box.left(), box.bottom(), box.width(), 1), c);
    hps->painter->fillRect(QRect(box.left(), box.top(), 1, box.height()), c);
    hps->painter->fillRect(QRect(box.right(), box.top(), 1, box.height()), c);
  }
  return GPI_OK;
}
