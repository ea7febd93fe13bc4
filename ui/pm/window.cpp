// Handles and windows: the live set of handles, frames and their clients,
// destruction, placement, the window word, focus.
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

#include "ui/pm/layer.h"

namespace winsys {

// Handles stand for Qt widgets here, and the set of live handles, guarded by the layer's lock,
// decides whether a handle may still be followed. Creation registers a frame and a client, gives
// each its widget and sends WM_CREATE. From then on Qt events reach the widgets, which turn them
// into messages that Send passes to the window's procedure or a default one. Calls taking a handle
// look it up first, so a destroyed one fails rather than being dereferenced. Positions are
// measured from the bottom left, so y is flipped on the way to and from Qt.
bool IsLive(HWND hwnd) {
  if (!hwnd) return false;
  std::lock_guard<std::mutex> g(L().lock);
  return L().live.count(hwnd) != 0;
}

// The widget may be null, since a frame or client widget needs its handle in its own constructor;
// the caller fills it in afterwards. The serial is taken under the same lock as the insertion, so
// two threads can't draw the same number.
HWND Register(Kind kind, QWidget* w) {
  HWND h = new WinWindow;
  h->kind = kind;
  h->widget = w;
  std::lock_guard<std::mutex> g(L().lock);
  h->serial = L().next_serial++;
  L().live.insert(h);
  return h;
}

void Unregister(HWND h) {
  std::lock_guard<std::mutex> g(L().lock);
  L().live.erase(h);
}

// WM_DESTROY goes out while the handle is still live, so the procedure can still use it, and a
// parent hears it before its children.
void DestroyTree(HWND h) {
  if (!IsLive(h)) return;
  Send(h, WM_DESTROY, 0, 0);
  // Works on a copy, because a child's WM_DESTROY handler may change the list during the loop.
  std::vector<HWND> children = h->children;
  for (HWND c : children)
    DestroyTree(c);
  if (QWidget* w = h->widget.data())
    for (const auto& [id, qt_id] : h->timers)
      w->killTimer(qt_id);
  h->timers.clear();
  Unregister(h);
  delete h;  // the widget itself goes with its top-level parent
}

QWidget* Widget(HWND hwnd) { return IsLive(hwnd) ? hwnd->widget.data() : nullptr; }

// A window's own procedure takes precedence over the defaults for its kind, so it must pass on
// what it doesn't handle. A dead handle yields 0, which a caller can't tell from a procedure's own
// 0.
MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!IsLive(hwnd)) return 0;
  if (hwnd->proc) return hwnd->proc(hwnd, msg, mp1, mp2);
  if (hwnd->kind == Kind::Control) return ControlProc(hwnd, msg, mp1, mp2);
  if (hwnd->kind == Kind::Dialog) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

namespace {

// A frame's client: paints through WM_PAINT and turns pointer, menu and
// timer events into the layer's messages.
class ClientWidget : public QWidget {
 public:
  ClientWidget(HWND self, QWidget* parent) : QWidget(parent), self_(self) {
    // Qt doesn't clear the background first, so the WM_PAINT handler has to cover the whole area
    // it is asked to repaint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // WinBeginPaint creates a painter only while this is set; at other times it gives a surface
    // for measuring.
    self_->paint_event = e;
    Send(self_, WM_PAINT, 0, 0);
    self_->paint_event = nullptr;
    if (!L().screenshot.isEmpty()) ScheduleScreenshot(window());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    L().press_global = e->globalPosition().toPoint();
    L().press_widget = this;
    // The press point serves as a drag's anchor only while the WM_BUTTON1DOWN handler runs; a drag
    // started at another time uses the current pointer position.
    L().press_valid = true;
    QPoint p = e->position().toPoint();
    // In a client 100 pixels high, Qt row 0 becomes y 99 and row 99 becomes y 0.
    Send(self_, WM_BUTTON1DOWN, MPFROM2SHORT(p.x(), height() - 1 - p.y()), 0);
    L().press_valid = false;
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    QPoint p = e->position().toPoint();
    Send(self_, WM_BUTTON1DBLCLK, MPFROM2SHORT(p.x(), height() - 1 - p.y()), 0);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QPoint p = e->pos();
    Send(self_, WM_CONTEXTMENU, MPFROM2SHORT(p.x(), height() - 1 - p.y()),
         MPFROM2SHORT(0, e->reason() == QContextMenuEvent::Keyboard));
  }
  // Shift+F10 opens the menu as the Menu key does.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
      // The point is the client's top left pixel, and the 1 marks the menu as opened by keyboard.
      Send(self_, WM_CONTEXTMENU, MPFROM2SHORT(0, height() - 1), MPFROM2SHORT(0, 1));
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void timerEvent(QTimerEvent* e) override {
    for (const auto& [id, qt_id] : self_->timers) {
      if (qt_id == e->timerId()) {
        Send(self_, WM_TIMER, MPFROMSHORT(id), 0);
        // Leaves the loop at once, as the handler may have started or stopped timers and so
        // changed the map being walked.
        return;
      }
    }
  }

 private:
  HWND self_;
};

// A frame without title bar: a thin two-tone border around its client.
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND self) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), self_(self) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, QColor(0x60, 0x60, 0x60));
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  void resizeEvent(QResizeEvent*) override {
    for (HWND c : self_->children)
      if (QWidget* w = c->widget.data())
        w->setGeometry(rect().adjusted(kSizeBorder, kSizeBorder, -kSizeBorder, -kSizeBorder));
  }
  // A move of the shown frame is told to the client: the window manager's
  // during WinDragFrame, and one it makes of its own accord (a move with its
  // keyboard or its modifier drag, another program's request).
  void moveEvent(QMoveEvent*) override {
    if (!isVisible() || self_->children.empty()) return;
    Send(self_->children.front(), WM_MOVE, 0, 0);
  }
  // Close from the task list or the window manager: the client decides.
  void closeEvent(QCloseEvent* e) override {
    // Refusing the event keeps Qt from hiding the frame; it goes only if the WM_CLOSE handler
    // arranges that.
    e->ignore();
    HWND client = self_->children.empty() ? self_ : self_->children.front();
    Send(client, WM_CLOSE, 0, 0);
  }

 private:
  HWND self_;
};

}  // namespace

}  // namespace winsys

using namespace winsys;

QWidget* WinQtWidget(HWND hwnd) { return Widget(hwnd); }

// Registering a name again replaces its procedure for later windows; existing ones keep the
// procedure copied into their handle.
BOOL WinRegisterClass(HAB, const char* name, PFNWP proc, ULONG, ULONG) {
  if (!name || !proc) return FALSE;
  L().classes[name] = proc;
  return TRUE;
}

HWND WinCreateStdWindow(HWND, ULONG, ULONG* create_flags, const char* client_class, const char* title,
                        ULONG client_style, HMODULE module, ULONG id, HWND* client, void* create_param) {
  EnsureApp();
  if (client) *client = nullptr;
  auto cls = L().classes.find(client_class ? client_class : "");
  if (cls == L().classes.end()) return nullptr;
  (void)create_flags;  // always a thin border, no title bar, listed in the task list

  HWND frame = Register(Kind::Frame, nullptr);
  auto* fw = new FrameWidget(frame);
  frame->widget = fw;
  frame->id = id;
  fw->setWindowTitle(ResourceText(title ? title : ""));
  QString icon = IconPath(module, id);
  if (!icon.isEmpty()) {
    const QIcon loaded = PngIcon(icon);
    fw->setWindowIcon(loaded);
    QApplication::setWindowIcon(loaded);
  }

  HWND c = Register(Kind::Client, nullptr);
  auto* cw = new ClientWidget(c, fw);
  c->widget = cw;
  c->proc = cls->second;
  frame->children.push_back(c);
  cw->setGeometry(fw->rect().adjusted(kSizeBorder, kSizeBorder, -kSizeBorder, -kSizeBorder));
  if (client) *client = c;
  // The client learns its frame only once WM_CREATE is done, as the frame is
  // not finished before then.
  Send(c, WM_CREATE, reinterpret_cast<MPARAM>(create_param), 0);
  // The WM_CREATE handler may have destroyed the client, in which case its handle must not be
  // touched; the frame is still returned.
  if (!IsLive(c)) return frame;
  c->parent = frame;
  if (client_style & WS_VISIBLE) cw->show();
  return frame;
}

BOOL WinDestroyWindow(HWND hwnd) {
  if (!IsLive(hwnd)) return FALSE;
  // Kept aside because DestroyTree frees the handle. Deleting the widget also deletes its child
  // widgets, and if it is already gone the pointer is null and nothing happens.
  QPointer<QWidget> w = hwnd->widget;
  DestroyTree(hwnd);
  delete w.data();
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  // Size comes before position, since the y flip needs the new height.
  if (fl & SWP_SIZE) {
    cx = std::clamp<LONG>(cx, 1, 32767);
    cy = std::clamp<LONG>(cy, 1, 32767);
    if (w->isWindow()) w->setFixedSize(cx, cy);
    else w->resize(cx, cy);
  }
  if (fl & SWP_MOVE) {
    if (w->isWindow()) {
      w->move(Primary().x() + x, QtYFromDesk(y, w->height()));
    } else if (QWidget* p = w->parentWidget()) {
      // With a parent 100 high, a child 30 high at y 10 gets Qt top 100 - 10 - 30 = 60.
      w->move(x, p->height() - y - w->height());
    }
  }
  if (fl & SWP_SHOW) w->show();
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, SWP* swp) {
  QWidget* w = Widget(hwnd);
  if (!w || !swp) return FALSE;
  std::memset(swp, 0, sizeof *swp);
  swp->fl = SWP_SIZE | SWP_MOVE | (w->isVisible() ? SWP_SHOW : 0);
  swp->cx = w->width();
  swp->cy = w->height();
  if (w->isWindow()) {
    QRect g = w->frameGeometry();
    swp->x = g.x() - Primary().x();
    swp->y = DeskYFromQt(g.y(), g.height());
  } else if (QWidget* p = w->parentWidget()) {
    swp->x = w->x();
    swp->y = p->height() - w->y() - w->height();
  }
  // A number that identifies the window, not a handle that can be passed back.
  swp->hwnd = hwnd->serial;
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL* rect) {
  if (!rect) return FALSE;
  if (hwnd == HWND_DESKTOP) {
    EnsureApp();
    // The rectangle spans all screens, so left and bottom can be negative when a screen lies left
    // of or below the primary one.
    QScreen* s = QGuiApplication::primaryScreen();
    *rect = DeskRectFromQt(s ? s->virtualGeometry() : Primary());
    return TRUE;
  }
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  *rect = RECTL{0, 0, w->width(), w->height()};
  return TRUE;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  if (!IsLive(hwnd) || cmd != QW_PARENT) return nullptr;
  // Null for a frame, and for a client until its WM_CREATE has returned.
  return hwnd->parent;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, void* p) {
  if (!IsLive(hwnd) || index != QWL_USER) return FALSE;
  hwnd->user = p;
  return TRUE;
}

void* WinQueryWindowPtr(HWND hwnd, LONG index) {
  if (!IsLive(hwnd) || index != QWL_USER) return nullptr;
  return hwnd->user;
}

BOOL WinSetFocus(HWND, HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setFocus(Qt::OtherFocusReason);
  return TRUE;
}
