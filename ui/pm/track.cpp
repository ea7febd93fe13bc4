// The drag tracker: WinTrackRect's modal drag of a rectangle outline, and
// WinDragFrame's drag of a frame itself.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWindow>

#include <algorithm>

#include "ui/pm/layer.h"

using namespace winsys;

namespace {

// The modal part of WinTrackRect and of WinDragFrame's own drag: an
// application-wide event filter that sees every pointer and key event while
// the drag lasts. It moves an outline, or with `moved` that window itself.
class Tracker : public QObject {
 public:
  Tracker(TRACKINFO* ti, QPoint anchor, QWidget* moved = nullptr)
      : ti_(ti), start_(ti->rclTrack), anchor_(anchor), moved_(moved) {}
  bool completed = false;
  QEventLoop loop;

  void Show() {
    if (moved_) return;   // the window is where the drag starts
    band_ = new QRubberBand(QRubberBand::Rectangle);
    Place();
    band_->show();
  }
  // Takes the outline off the screen.
  void Hide() {
    if (band_) band_->hide();
  }
  ~Tracker() override { delete band_; }

  bool eventFilter(QObject*, QEvent* e) override {
    // Once the drag has ended, the events Qt still delivers before the loop
    // returns (read in the same go as the release) belong to the windows.
    if (ended_) return false;
    switch (e->type()) {
      case QEvent::MouseMove:
        mouse_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - anchor_;
        Place();
        return true;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) End(true);
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::ContextMenu:
      case QEvent::ShortcutOverride:
      case QEvent::KeyRelease: return true;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        switch (k->key()) {
          case Qt::Key_Escape: End(false); break;
          case Qt::Key_Return:
          case Qt::Key_Enter: End(true); break;
          case Qt::Key_Left: Step(-ti_->cxKeyboard, 0); break;
          case Qt::Key_Right: Step(ti_->cxKeyboard, 0); break;
          case Qt::Key_Up: Step(0, -ti_->cyKeyboard); break;
          case Qt::Key_Down: Step(0, ti_->cyKeyboard); break;
          default: break;
        }
        return true;
      }
      default: return false;
    }
  }

  void End(bool ok) {
    if (ended_) return;
    ended_ = true;
    completed = ok;
    if (!ok) {
      ti_->rclTrack = start_;
      if (moved_) moved_->move(Primary().x() + start_.xLeft, QtYFromDesk(start_.yBottom, start_.yTop - start_.yBottom));
    }
    loop.quit();
  }

 private:
  // An arrow key: moves the keys' offset (Qt's direction, y down) and the rectangle.
  void Step(LONG dx, LONG dy) {
    keys_ += QPoint(dx, dy);
    Place();
  }
  // Moves the rectangle by the pointer's and the keys' offsets, in grid steps,
  // kept inside the boundary when asked.
  void Place() {
    LONG dx = mouse_.x() + keys_.x(), dy = -(mouse_.y() + keys_.y());
    if (ti_->cxGrid > 1) dx = dx / ti_->cxGrid * ti_->cxGrid;
    if (ti_->cyGrid > 1) dy = dy / ti_->cyGrid * ti_->cyGrid;
    LONG w = start_.xRight - start_.xLeft, h = start_.yTop - start_.yBottom;
    LONG x = start_.xLeft + dx, y = start_.yBottom + dy;
    if (ti_->fs & TF_ALLINBOUNDARY) {
      const RECTL& b = ti_->rclBoundary;
      x = std::max(b.xLeft, std::min(x, b.xRight - w));
      y = std::max(b.yBottom, std::min(y, b.yTop - h));
    }
    ti_->rclTrack = RECTL{x, y, x + w, y + h};
    if (band_) band_->setGeometry(QRect(Primary().x() + x, QtYFromDesk(y, h), w, h));
    if (moved_) moved_->move(Primary().x() + x, QtYFromDesk(y, h));
  }

  TRACKINFO* ti_;
  RECTL start_;
  QPoint anchor_;
  QPoint mouse_{0, 0}, keys_{0, 0};
  QPointer<QWidget> moved_;
  QRubberBand* band_ = nullptr;
  bool ended_ = false;
};

// The modal drag of an outline, or of `moved` itself; TRUE when completed.
BOOL Track(TRACKINFO* ti, QWidget* moved) {
  QApplication* app = EnsureApp();
  QPoint anchor = L().press_valid ? L().press_global : QCursor::pos();
  QPointer<QWidget> grabber = L().press_valid ? L().press_widget : nullptr;
  if (QGuiApplication::platformName() == "offscreen") grabber = nullptr;  // nothing to grab there
  Tracker t(ti, anchor, moved);
  app->installEventFilter(&t);
  t.Show();
  if (grabber) {
    grabber->grabMouse();
    grabber->grabKeyboard();
  }
  int token = BeginModal([&t] { t.End(false); });
  t.loop.exec();
  EndModal(token);
  // The outline goes before the grab: a press that the display server takes
  // after the grab's end then finds the window under the pointer, not the
  // outline still lying over it.
  t.Hide();
  if (grabber) {
    grabber->releaseKeyboard();
    grabber->releaseMouse();
  }
  app->removeEventFilter(&t);
  return t.completed ? TRUE : FALSE;
}

}  // namespace

BOOL WinTrackRect(HWND, HPS, TRACKINFO* ti) {
  EnsureApp();
  if (!ti) return FALSE;
  return Track(ti, nullptr);
}

ULONG WinDragFrame(HWND frame, TRACKINFO* ti) {
  EnsureApp();
  QWidget* w = Widget(frame);
  if (!ti || !w || !w->isWindow()) return DF_CANCELLED;
  // The window manager's move needs the press it starts from; it reports the
  // frame's new places through the frame's moves (WM_MOVE).
  QWindow* handle = w->windowHandle();
  if (L().press_valid && handle && handle->startSystemMove()) return DF_SYSTEM;
  return Track(ti, w) ? DF_MOVED : DF_CANCELLED;
}
