// The window-system layer on Qt 6 Widgets. Every conversion between the
// layer's bottom-up coordinates and Qt's top-down ones happens in this file.
//
// Desktop coordinates: origin at the bottom left of the primary screen, y up;
// other screens lie wherever they lie around it. Window coordinates: origin at
// the bottom left of the window, y up. A pixel row y of a window of height H is
// Qt row H - 1 - y; a text baseline at y is Qt baseline H - y.
#include "ui/pm/winsys_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QEventLoop>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextLayout>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

static void InitKestrowResources() { Q_INIT_RESOURCE(kestrow); }

namespace {

enum class Kind { Frame, Client, Menu, Dialog, Control };

// A text laid out in a window's font: the glyphs GpiCharStringAt draws and
// how far it moves the current position.
struct LaidOutText {
  QString text;
  QFont font;
  int dpi = 0;                // the window's logical dpi when laid out
  QList<QGlyphRun> runs;      // positions relative to the line's top left
  qreal ascent = 0;           // from the line's top to its baseline
  int advance = 0;            // QFontMetrics::horizontalAdvance of the text
  uint32_t used = 0;          // the window's text clock when last drawn
};

// The panel draws 12 texts a repaint (7 labels, 5 values); room for all of
// them and a few values of the previous repaint.
constexpr int kTextCacheSize = 16;

}  // namespace

struct WinWindow {
  Kind kind;
  QPointer<QWidget> widget;
  PFNWP proc = nullptr;
  void* user = nullptr;              // QWL_USER
  HWND parent = nullptr;             // what QW_PARENT reports
  HWND owner = nullptr;              // menus: where WM_COMMAND goes
  ULONG id = 0;                      // control or frame id
  uint32_t serial = 0;               // what an SWP's hwnd field holds
  std::string font;                  // PP_FONTNAMESIZE as set
  bool has_font = false;
  std::map<ULONG, int> timers;       // our timer id -> Qt timer id
  std::vector<HWND> children;        // dialog controls, frame client
  const DlgTemplate* dlg = nullptr;  // dialogs: their template
  const DlgItemTemplate* item = nullptr;  // controls: their template entry
  ULONG result = DID_ERROR;          // dialogs: what WinDismissDlg gave
  bool dismissed = false;
  QPaintEvent* paint_event = nullptr;// set while WM_PAINT runs
  // Texts drawn lately, so that repainting texts that have not changed skips
  // shaping them again (most of the cost of a repaint otherwise).
  std::array<LaidOutText, kTextCacheSize> texts;
  uint32_t text_clock = 0;
};

struct WinPresSpace {
  HWND hwnd;
  QWidget* widget;
  QPainter* painter;     // null for a measuring surface
  LONG color;
  POINTL pos;
  int height;            // the window's height, for the y flip
};

namespace {

struct ModalEnder {
  int token;
  std::function<void()> end;
};

// The window system is one per process, like the display it stands for.
struct Layer {
  std::mutex lock;                       // guards live and queue (any thread)
  std::unordered_set<WinWindow*> live;
  std::deque<QMSG> queue;
  uint32_t next_serial = 1;
  std::map<std::string, PFNWP> classes;  // window thread only, like the rest below
  int modal_depth = 0;
  int next_token = 1;
  std::vector<ModalEnder> enders;
  QEventLoop* getmsg_loop = nullptr;
  QPoint press_global;                   // where button 1 last went down
  QPointer<QWidget> press_widget;
  bool press_valid = false;
  QString screenshot;                    // KESTROW_SCREENSHOT: where each repaint is saved
  bool screenshot_pending = false;
};

// Never destroyed: a status reader left running at exit may still invalidate.
Layer& L() {
  static Layer* layer = new Layer;
  return *layer;
}

// True while hwnd names a window that has not been destroyed.
bool IsLive(HWND hwnd) {
  if (!hwnd) return false;
  std::lock_guard<std::mutex> g(L().lock);
  return L().live.count(hwnd) != 0;
}

// A new handle for widget w, known as live until Unregister.
HWND Register(Kind kind, QWidget* w) {
  HWND h = new WinWindow;
  h->kind = kind;
  h->widget = w;
  std::lock_guard<std::mutex> g(L().lock);
  h->serial = L().next_serial++;
  L().live.insert(h);
  return h;
}

QWidget* Widget(HWND hwnd) { return IsLive(hwnd) ? hwnd->widget.data() : nullptr; }

// The primary screen's geometry; a 1024x768 stand-in when there is none.
QRect Primary() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// Desktop y of the bottom edge of a rectangle whose Qt top is `gy`, height `h`.
int DeskYFromQt(int gy, int h) { QRect p = Primary(); return p.y() + p.height() - gy - h; }
int QtYFromDesk(int y, int h) { QRect p = Primary(); return p.y() + p.height() - y - h; }

// Qt's global pixel of a desktop point (origin bottom left of the primary screen).
QPoint GlobalFromDesk(POINTL pt) {
  QRect p = Primary();
  return QPoint(p.x() + pt.x, p.y() + p.height() - 1 - pt.y);
}
// The desktop point of a Qt global pixel.
POINTL DeskFromGlobal(QPoint g) {
  QRect p = Primary();
  return POINTL{g.x() - p.x(), p.y() + p.height() - 1 - g.y()};
}

// The desktop rectangle (bottom-up, right and top exclusive) of a Qt global one.
RECTL DeskRectFromQt(const QRect& r) {
  QRect p = Primary();
  LONG left = r.x() - p.x();
  LONG bottom = DeskYFromQt(r.y(), r.height());
  return RECTL{left, bottom, left + r.width(), bottom + r.height()};
}

QColor ColorOf(LONG c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- widgets ----

// With KESTROW_SCREENSHOT set, the top-level window is grabbed from the screen
// shortly after each repaint and saved there as PNG (replaced atomically), so
// that tests and the README can show the window as the display has it.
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
    if (shot.save(tmp, "PNG")) std::rename(tmp.toLocal8Bit().constData(), L().screenshot.toLocal8Bit().constData());
  });
}

class ClientWidget : public QWidget {
 public:
  ClientWidget(HWND self, QWidget* parent) : QWidget(parent), self_(self) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    self_->paint_event = e;
    Send(self_, WM_PAINT, 0, 0);
    self_->paint_event = nullptr;
    if (!L().screenshot.isEmpty()) ScheduleScreenshot(window());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    L().press_global = e->globalPosition().toPoint();
    L().press_widget = this;
    L().press_valid = true;
    QPoint p = e->position().toPoint();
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
  void timerEvent(QTimerEvent* e) override {
    for (const auto& [id, qt_id] : self_->timers) {
      if (qt_id == e->timerId()) {
        Send(self_, WM_TIMER, MPFROMSHORT(id), 0);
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
      if (QWidget* w = c->widget.data()) w->setGeometry(rect().adjusted(kSizeBorder, kSizeBorder, -kSizeBorder, -kSizeBorder));
  }
  // Close from the task list or the window manager: the client decides.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    HWND client = self_->children.empty() ? self_ : self_->children.front();
    Send(client, WM_CLOSE, 0, 0);
  }

 private:
  HWND self_;
};

class DialogWidget : public QDialog {
 public:
  DialogWidget(HWND self, QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
        self_(self) {}
  void reject() override {}  // Esc and Close go through the dialog procedure

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      Send(self_, WM_COMMAND, MPFROM2SHORT(DID_CANCEL, CMDSRC_OTHER), 0);
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    if (self_->dismissed) return e->accept();
    e->ignore();
    Send(self_, WM_CLOSE, 0, 0);
  }

 private:
  HWND self_;
};

// ---- modal loops ----

// Registers a running modal loop and how to end it; returns its token.
int PushModal(std::function<void()> end) {
  Layer& l = L();
  l.modal_depth++;
  int token = l.next_token++;
  l.enders.push_back(ModalEnder{token, std::move(end)});
  return token;
}
// Forgets the modal loop of token; the last one out wakes WinGetMsg if
// messages wait.
void PopModal(int token) {
  Layer& l = L();
  l.modal_depth--;
  l.enders.erase(std::remove_if(l.enders.begin(), l.enders.end(),
                                [token](const ModalEnder& e) { return e.token == token; }),
                 l.enders.end());
  // A modal loop that ran inside WinGetMsg's wait leaves what it did not
  // dispatch (a WM_QUIT above all) to WinGetMsg: wake it.
  if (l.modal_depth == 0 && l.getmsg_loop) {
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.queue.empty()) l.getmsg_loop->quit();
  }
}

// True when a WM_QUIT waits in the message queue.
bool QuitQueued() {
  std::lock_guard<std::mutex> g(L().lock);
  for (const QMSG& m : L().queue)
    if (m.msg == WM_QUIT) return true;
  return false;
}

// Pops the first queued message other than WM_QUIT.
bool PopNonQuit(QMSG* out) {
  std::lock_guard<std::mutex> g(L().lock);
  for (auto it = L().queue.begin(); it != L().queue.end(); ++it) {
    if (it->msg != WM_QUIT) {
      *out = *it;
      L().queue.erase(it);
      return true;
    }
  }
  return false;
}

// Runs on the window thread after every post. Inside a modal loop (dialog,
// drag, message box) posted messages are dispatched here, and a WM_QUIT ends
// the modal loops; otherwise WinGetMsg takes them.
void OnWake() {
  Layer& l = L();
  if (l.modal_depth > 0) {
    if (QuitQueued()) {
      std::vector<ModalEnder> enders = l.enders;
      for (auto it = enders.rbegin(); it != enders.rend(); ++it) it->end();
    }
    QMSG m;
    while (l.modal_depth > 0 && PopNonQuit(&m)) WinDispatchMsg(0, &m);
    return;
  }
  if (l.getmsg_loop) l.getmsg_loop->quit();
}

// Gives the connection to the X server a send buffer that holds a whole
// repaint. A repaint sends the window's image (186x102 pixels at 4 bytes are
// about 74 KB); a Unix socket counts as writable only while less than a
// quarter of its buffer is in flight, so with the default buffer (208 KB) the
// request after the image waited for the server to take it: a second wakeup
// every second. The kernel caps the size at net.core.wmem_max and doubles it.
// Does nothing on other platforms.
void WidenDisplaySendBuffer(QApplication* app) {
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  const int fd = xcb_get_file_descriptor(x11->connection());
  const int want = 1 << 20;
  int have = 0;
  socklen_t len = sizeof have;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &have, &len) == 0 && have >= want) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);  // a refusal leaves the default
}

// The application object, created on first use with the layer's settings.
QApplication* EnsureApp() {
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  // Wayland clients cannot place their own windows; use X11 (XWayland) when it is there.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (wayland && *wayland && x11 && *x11 && (!qpa || !*qpa)) setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
  // At 186x102 pixels a shared-memory flush costs an X round trip per repaint, waking two more threads.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
  static int argc = 1;
  static char arg0[] = "kestrow";
  static char* argv[] = {arg0, nullptr};
  QApplication* app = new QApplication(argc, argv);  // lives until the process ends
  QApplication::setApplicationName("Kestrow");
  QGuiApplication::setDesktopFileName("kestrow");
  QApplication::setQuitOnLastWindowClosed(false);
  WidenDisplaySendBuffer(app);
  InitKestrowResources();
  if (const char* shot = std::getenv("KESTROW_SCREENSHOT")) L().screenshot = QString::fromLocal8Bit(shot);
  return app;
}

// The dialog template with that id in m, or null.
const DlgTemplate* FindDialog(HMODULE m, ULONG id) {
  if (!m) return nullptr;
  for (int i = 0; i < m->dialog_count; i++)
    if (m->dialogs[i].id == id) return &m->dialogs[i];
  return nullptr;
}
// The menu template with that id in m, or null.
const MenuTemplate* FindMenu(HMODULE m, ULONG id) {
  if (!m) return nullptr;
  for (int i = 0; i < m->menu_count; i++)
    if (m->menus[i].id == id) return &m->menus[i];
  return nullptr;
}
// The Qt resource path of the icon with that id in m, or an empty string.
QString IconPath(HMODULE m, ULONG id) {
  if (!m) return QString();
  for (int i = 0; i < m->icon_count; i++)
    if (m->icons[i].id == id) return QString::fromUtf8(m->icons[i].path);
  return QString();
}

// Built-in behaviour of controls and windows without a procedure.
MRESULT ControlProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QWidget* w = hwnd->widget.data();
  switch (msg) {
    case BM_SETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(SHORT1FROMMP(mp1) != 0);
      return 0;
    case BM_QUERYCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
      return 0;
    case EM_SETTEXTLIMIT:
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaxLength(std::max(1, int(SHORT1FROMMP(mp1))));
      return 1;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!IsLive(hwnd)) return 0;
  if (hwnd->proc) return hwnd->proc(hwnd, msg, mp1, mp2);
  if (hwnd->kind == Kind::Control) return ControlProc(hwnd, msg, mp1, mp2);
  if (hwnd->kind == Kind::Dialog) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Places a dialog's controls for its current font: dialog units are a
// quarter of the average character width across and an eighth of the
// character height up.
void LayoutDialog(HWND dlg) {
  QWidget* d = dlg->widget.data();
  const DlgTemplate* t = dlg->dlg;
  if (!d || !t) return;
  QFontMetrics fm(d->font());
  double ux = std::max(1, fm.averageCharWidth()) / 4.0;
  double uy = std::max(1, fm.height()) / 8.0;
  int width = int(t->cx * ux + 0.5), height = int(t->cy * uy + 0.5);
  d->setFixedSize(width, height);
  for (HWND c : dlg->children) {
    QWidget* w = c->widget.data();
    const DlgItemTemplate* it = c->item;
    if (!w || !it) continue;
    int x = int(it->x * ux + 0.5), cw = int(it->cx * ux + 0.5);
    int ch = int(it->cy * uy + 0.5);
    int y = height - int((it->y + it->cy) * uy + 0.5);
    QRect r(x, y, cw, ch);
    if (it->cls == WC_ENTRYFIELD) {
      // The margin lies outside the text area, as an entry field's frame does.
      int want = std::max(ch + 6, w->sizeHint().height());
      r = QRect(x - 3, y + ch / 2 - want / 2, cw + 6, want);
    } else if (it->cls == WC_PUSHBUTTON || it->cls == WC_AUTOCHECKBOX) {
      int want = std::max(ch, w->sizeHint().height());
      r = QRect(x, y + ch / 2 - want / 2, cw, want);
    } else if (it->cls == WC_ICON) {
      if (auto* label = qobject_cast<QLabel*>(w)) {
        QIcon icon(label->property("kestrow_icon").toString());
        int side = std::min(cw, ch);
        label->setPixmap(icon.pixmap(side, side));
      }
    }
    w->setGeometry(r);
  }
}

// Creates one control of a dialog template.
HWND CreateControl(HWND dlg, const DlgItemTemplate* it, HMODULE module) {
  QWidget* parent = dlg->widget.data();
  QString text = QString::fromUtf8(it->text ? it->text : "");
  QWidget* w = nullptr;
  switch (it->cls) {
    case WC_ENTRYFIELD: {
      auto* e = new QLineEdit(text, parent);
      e->setMaxLength(it->limit > 0 ? it->limit : 32);
      if (it->style & ES_UNREADABLE) e->setEchoMode(QLineEdit::Password);
      w = e;
      break;
    }
    case WC_AUTOCHECKBOX:
      w = new QCheckBox(text, parent);
      break;
    case WC_PUSHBUTTON: {
      auto* b = new QPushButton(text, parent);
      b->setAutoDefault(false);
      b->setDefault(false);
      w = b;
      break;
    }
    case WC_GROUPBOX: {
      auto* g = new QGroupBox(text, parent);
      g->setAttribute(Qt::WA_TransparentForMouseEvents);
      w = g;
      break;
    }
    case WC_CENTERTEXT: {
      auto* l = new QLabel(text, parent);
      l->setAlignment(Qt::AlignCenter);
      w = l;
      break;
    }
    case WC_ICON: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignCenter);
      l->setProperty("kestrow_icon", IconPath(module, it->icon));
      w = l;
      break;
    }
    default:
      w = new QWidget(parent);
      break;
  }
  w->setObjectName(QString::number(it->id));
  if (!(it->style & WS_TABSTOP)) w->setFocusPolicy(Qt::NoFocus);
  HWND h = Register(Kind::Control, w);
  h->parent = dlg;
  h->owner = dlg;
  h->id = it->id;
  h->item = it;
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    ULONG id = it->id;
    QObject::connect(b, &QPushButton::clicked, b, [dlg, id] {
      Send(dlg, WM_COMMAND, MPFROM2SHORT(id, CMDSRC_PUSHBUTTON), 0);
    });
  }
  return h;
}

// Marks h as destroyed: every later call given h fails.
void Unregister(HWND h) {
  std::lock_guard<std::mutex> g(L().lock);
  L().live.erase(h);
}

// Destroys `h`'s children, then `h`; WM_DESTROY reaches each before it goes.
void DestroyTree(HWND h) {
  if (!IsLive(h)) return;
  Send(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children = h->children;
  for (HWND c : children) DestroyTree(c);
  if (QWidget* w = h->widget.data())
    for (const auto& [id, qt_id] : h->timers) w->killTimer(qt_id);
  h->timers.clear();
  Unregister(h);
  delete h;  // the widget itself goes with its top-level parent
}

}  // namespace

// ---- Qt side, for the layer and its tests ----

QWidget* WinQtWidget(HWND hwnd) { return Widget(hwnd); }

bool WinFontFromString(const char* text, QFont* font) {
  if (!text) return false;
  int points = 0, i = 0;
  while (text[i] >= '0' && text[i] <= '9' && i < 3) points = points * 10 + (text[i++] - '0');
  if (i == 0 || points < 1 || text[i] != '.' || text[i + 1] == '\0') return false;
  QString face = QString::fromUtf8(text + i + 1).trimmed();
  if (face.isEmpty()) return false;
  *font = QFont(face, points);
  return true;
}

QString WinFontToString(const QFont& font, int size) {
  int points = font.pointSize();
  if (points <= 0) points = int(font.pointSizeF() + 0.5);
  if (points <= 0) points = QFontInfo(font).pointSize();
  if (points <= 0 || points > 999) return QString();
  QString s = QString::number(points) + "." + font.family();
  if (s.toUtf8().size() + 1 > size) return QString();
  return s;
}

// ---- services ----

HAB WinInitialize(ULONG) {
  EnsureApp();
  return 1;
}

BOOL WinTerminate(HAB) {
  std::vector<HWND> frames;
  {
    std::lock_guard<std::mutex> g(L().lock);
    for (HWND h : L().live)
      if (h->kind == Kind::Frame || h->kind == Kind::Menu) frames.push_back(h);
  }
  for (HWND h : frames) WinDestroyWindow(h);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB, LONG) { return 1; }

BOOL WinDestroyMsgQueue(HMQ) {
  std::lock_guard<std::mutex> g(L().lock);
  L().queue.clear();
  return TRUE;
}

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
  fw->setWindowTitle(QString::fromUtf8(title ? title : ""));
  QString icon = IconPath(module, id);
  if (!icon.isEmpty()) {
    fw->setWindowIcon(QIcon(icon));
    QApplication::setWindowIcon(QIcon(icon));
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
  if (!IsLive(c)) return frame;
  c->parent = frame;
  if (client_style & WS_VISIBLE) cw->show();
  return frame;
}

BOOL WinDestroyWindow(HWND hwnd) {
  if (!IsLive(hwnd)) return FALSE;
  QPointer<QWidget> w = hwnd->widget;
  DestroyTree(hwnd);
  delete w.data();
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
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
  swp->hwnd = hwnd->serial;
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL* rect) {
  if (!rect) return FALSE;
  if (hwnd == HWND_DESKTOP) {
    EnsureApp();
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

BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(L().lock);
      if (!L().queue.empty()) {
        *qmsg = L().queue.front();
        L().queue.pop_front();
        return qmsg->msg != WM_QUIT;
      }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QEventLoop loop;
    QEventLoop* outer = L().getmsg_loop;
    L().getmsg_loop = &loop;
    bool empty;
    {
      std::lock_guard<std::mutex> g(L().lock);
      empty = L().queue.empty();
    }
    if (empty) loop.exec();
    L().getmsg_loop = outer;
  }
}

MRESULT WinDispatchMsg(HAB, const QMSG* qmsg) {
  if (!qmsg) return 0;
  return Send(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return FALSE;
  {
    std::lock_guard<std::mutex> g(L().lock);
    if (hwnd && !L().live.count(hwnd)) return FALSE;
    L().queue.push_back(QMSG{hwnd, msg, mp1, mp2});
  }
  QMetaObject::invokeMethod(app, [] { OnWake(); }, Qt::QueuedConnection);
  return TRUE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Send(hwnd, msg, mp1, mp2); }

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  if (msg == WM_CLOSE) WinPostMsg(hwnd, WM_QUIT, 0, 0);
  return 0;
}

namespace {
int g_signal_pipe[2] = {-1, -1};  // written by the signal handler: one byte per signal

// Signal handler: one byte per signal into the pipe, errno kept.
extern "C" void OnSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  ssize_t n = write(g_signal_pipe[1], &b, 1);
  (void)n;
  errno = saved;
}
}  // namespace

BOOL WinPostMsgOnSignals(HWND hwnd, ULONG msg, const int* sigs, int count) {
  if (!IsLive(hwnd) || !sigs || count <= 0) return FALSE;
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return FALSE;
  auto* n = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, hwnd->widget.data());
  QObject::connect(n, &QSocketNotifier::activated, n, [hwnd, msg] {
    unsigned char buf[64];  // signals are drained in batches; their number does not matter
    bool any = false;
    while (read(g_signal_pipe[0], buf, sizeof buf) > 0) any = true;
    if (any) WinPostMsg(hwnd, msg, 0, 0);
  });
  for (int i = 0; i < count; i++) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sigs[i], &sa, nullptr);
  }
  return TRUE;
}

ULONG WinStartTimer(HAB, HWND hwnd, ULONG id, ULONG ms) {
  QWidget* w = Widget(hwnd);
  if (!w) return 0;
  auto it = hwnd->timers.find(id);
  if (it != hwnd->timers.end()) w->killTimer(it->second);
  int qt_id = w->startTimer(int(std::max<ULONG>(ms, 1)));
  if (qt_id == 0) return 0;
  hwnd->timers[id] = qt_id;
  return id;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG id) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  auto it = hwnd->timers.find(id);
  if (it == hwnd->timers.end()) return FALSE;
  w->killTimer(it->second);
  hwnd->timers.erase(it);
  return TRUE;
}

BOOL WinInvalidateRect(HWND hwnd, const RECTL*, BOOL) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsLive(hwnd)) return FALSE;
  if (QThread::currentThread() == app->thread()) {
    if (QWidget* w = hwnd->widget.data()) w->update();
    return TRUE;
  }
  // From another thread: the handle is looked up again on the window thread,
  // so a window destroyed meanwhile is simply skipped.
  QMetaObject::invokeMethod(app, [hwnd] {
    if (QWidget* w = Widget(hwnd)) w->update();
  }, Qt::QueuedConnection);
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
    hps->painter->fillRect(QRect(rect->xLeft, hps->height - rect->yTop, rect->xRight - rect->xLeft,
                                 rect->yTop - rect->yBottom),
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

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cb, const void* value) {
  QWidget* w = Widget(hwnd);
  if (!w || id != PP_FONTNAMESIZE) return FALSE;
  const char* text = static_cast<const char*>(value);
  size_t n = text ? strnlen(text, cb) : 0;
  hwnd->font.assign(text ? text : "", n);
  hwnd->has_font = n > 0;
  QFont font;
  if (hwnd->has_font && WinFontFromString(hwnd->font.c_str(), &font)) w->setFont(font);
  else w->setFont(QFont());   // back to the inherited font
  if (hwnd->kind == Kind::Dialog) LayoutDialog(hwnd);
  Send(hwnd, WM_PRESPARAMCHANGED, MPFROMSHORT(PP_FONTNAMESIZE), 0);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG, ULONG* found, ULONG cb, void* buf, ULONG) {
  if (found) *found = 0;
  char* out = static_cast<char*>(buf);
  if (out && cb > 0) out[0] = '\0';
  if (!IsLive(hwnd) || id1 != PP_FONTNAMESIZE || !hwnd->has_font || !out || cb == 0) return 0;
  size_t n = std::min<size_t>(hwnd->font.size(), cb - 1);
  std::memcpy(out, hwnd->font.data(), n);
  out[n] = '\0';
  if (found) *found = PP_FONTNAMESIZE;
  return ULONG(n + 1);
}

BOOL WinFontDlg(HWND owner, char* font, int size) {
  if (!font || size <= 0) return FALSE;
  QWidget* parent = Widget(owner);
  QFont start = parent ? parent->font() : QApplication::font();
  WinFontFromString(font, &start);
  bool ok = false;
  int token = PushModal([] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  QFont chosen = QFontDialog::getFont(&ok, start, parent ? parent->window() : nullptr, "Kestrow Font");
  PopModal(token);
  if (!ok) return FALSE;
  QByteArray s = WinFontToString(chosen, size).toUtf8();
  if (s.isEmpty()) return FALSE;
  std::memcpy(font, s.constData(), size_t(s.size()) + 1);
  return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG color) {
  if (!hps) return FALSE;
  hps->color = color;
  return TRUE;
}

namespace {

// `text` laid out in the font of hwnd's widget w, from the window's cache, or
// laid out now in place of the entry drawn longest ago. The glyphs are those
// QPainter::drawText gives, at the same places.
const LaidOutText& LayOutText(HWND hwnd, QWidget* w, const QString& text) {
  const QFont& font = w->font();
  const int dpi = w->logicalDpiY();
  LaidOutText* oldest = &hwnd->texts[0];
  for (LaidOutText& t : hwnd->texts) {
    if (t.used != 0 && t.dpi == dpi && t.text == text && t.font == font) {
      t.used = ++hwnd->text_clock;
      return t;
    }
    if (t.used < oldest->used) oldest = &t;
  }
  LaidOutText& t = *oldest;
  QTextLayout layout(text, font, w);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  t.text = text;
  t.font = font;
  t.dpi = dpi;
  t.runs = layout.glyphRuns();
  t.ascent = line.isValid() ? line.ascent() : 0;
  t.advance = QFontMetrics(font, w).horizontalAdvance(text);
  t.used = ++hwnd->text_clock;
  return t;
}

}  // namespace

LONG GpiCharStringAt(HPS hps, const POINTL* pt, LONG len, const char* text) {
  if (!hps || !pt || len < 0 || (len > 0 && !text)) return GPI_ERROR;
  const LaidOutText& t = LayOutText(hps->hwnd, hps->widget, QString::fromUtf8(text, len));
  if (hps->painter) {
    hps->painter->setPen(ColorOf(hps->color));
    const QPointF top_left(pt->x, hps->height - pt->y - t.ascent);
    for (const QGlyphRun& run : t.runs) hps->painter->drawGlyphRun(top_left, run);
  }
  hps->pos = POINTL{pt->x + t.advance, pt->y};
  return GPI_OK;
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

BOOL GpiQueryFontMetrics(HPS hps, LONG cb, FONTMETRICS* fm) {
  if (!hps || !fm || cb < LONG(sizeof(FONTMETRICS))) return FALSE;
  QWidget* w = hps->widget;
  QFontMetrics m = w->fontMetrics();
  QFontInfo info = w->fontInfo();
  // lEmHeight: the em square's height in pixels, QFontInfo::pixelSize().
  fm->lEmHeight = std::max(1, info.pixelSize());
  // lAveCharWidth: QFontMetrics::averageCharWidth().
  fm->lAveCharWidth = std::max(1, m.averageCharWidth());
  // lEmInc: the em increment, the width of the em square, which is as wide
  // as it is high: QFontInfo::pixelSize() again. (The advance of U+2003 EM
  // SPACE is the same in proportional fonts, but only a character cell in
  // monospaced ones.)
  fm->lEmInc = fm->lEmHeight;
  fm->lMaxAscender = m.ascent();
  fm->lMaxDescender = m.descent();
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

namespace {

// The modal part of WinTrackRect: an application-wide event filter that sees
// every pointer and key event while the drag lasts.
class Tracker : public QObject {
 public:
  Tracker(TRACKINFO* ti, QPoint anchor) : ti_(ti), start_(ti->rclTrack), anchor_(anchor) {}
  bool completed = false;
  QEventLoop loop;

  void Show() {
    band_ = new QRubberBand(QRubberBand::Rectangle);
    Place();
    band_->show();
  }
  ~Tracker() override { delete band_; }

  bool eventFilter(QObject*, QEvent* e) override {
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
      case QEvent::KeyRelease:
        return true;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        switch (k->key()) {
          case Qt::Key_Escape: End(false); break;
          case Qt::Key_Return: case Qt::Key_Enter: End(true); break;
          case Qt::Key_Left: keys_.rx() -= ti_->cxKeyboard; Place(); break;
          case Qt::Key_Right: keys_.rx() += ti_->cxKeyboard; Place(); break;
          case Qt::Key_Up: keys_.ry() -= ti_->cyKeyboard; Place(); break;
          case Qt::Key_Down: keys_.ry() += ti_->cyKeyboard; Place(); break;
          default: break;
        }
        return true;
      }
      default:
        return false;
    }
  }

  void End(bool ok) {
    completed = ok;
    if (!ok) ti_->rclTrack = start_;
    loop.quit();
  }

 private:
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
  }

  TRACKINFO* ti_;
  RECTL start_;
  QPoint anchor_;
  QPoint mouse_{0, 0}, keys_{0, 0};
  QRubberBand* band_ = nullptr;
};

}  // namespace

BOOL WinTrackRect(HWND, HPS, TRACKINFO* ti) {
  QApplication* app = EnsureApp();
  if (!ti) return FALSE;
  QPoint anchor = L().press_valid ? L().press_global : QCursor::pos();
  QPointer<QWidget> grabber = L().press_valid ? L().press_widget : nullptr;
  if (QGuiApplication::platformName() == "offscreen") grabber = nullptr;  // nothing to grab there
  Tracker t(ti, anchor);
  app->installEventFilter(&t);
  t.Show();
  if (grabber) {
    grabber->grabMouse();
    grabber->grabKeyboard();
  }
  int token = PushModal([&t] { t.End(false); });
  t.loop.exec();
  PopModal(token);
  if (grabber) {
    grabber->releaseKeyboard();
    grabber->releaseMouse();
  }
  app->removeEventFilter(&t);
  return t.completed ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setFocus(Qt::OtherFocusReason);
  return TRUE;
}

HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id) {
  EnsureApp();
  const MenuTemplate* t = FindMenu(module, id);
  if (!t) return nullptr;
  auto* menu = new QMenu;
  HWND h = Register(Kind::Menu, menu);
  h->owner = owner;
  h->id = id;
  for (int i = 0; i < t->count; i++) {
    const MenuItemTemplate& it = t->items[i];
    QAction* a = it.style == MIS_SEPARATOR ? menu->addSeparator()
                                           : menu->addAction(QString::fromUtf8(it.text ? it.text : ""));
    a->setData(QVariant::fromValue(uint(it.id)));
    if (it.attr & MIA_DISABLED) a->setEnabled(false);
    if (it.style == MIS_SEPARATOR) continue;
    ULONG cmd = it.id;
    QObject::connect(a, &QAction::triggered, menu, [h, cmd] {
      WinPostMsg(h->owner, WM_COMMAND, MPFROM2SHORT(cmd, CMDSRC_MENU), MPFROM2SHORT(0, 1));
    });
  }
  return h;
}

BOOL WinQueryPointerPos(HWND, POINTL* pt) {
  EnsureApp();
  if (!pt) return FALSE;
  *pt = DeskFromGlobal(QCursor::pos());
  return TRUE;
}

namespace {
// Qt's global pixel of a point in hwnd (bottom-up), or of the desktop.
QPoint GlobalFromWindow(HWND hwnd, POINTL pt) {
  if (hwnd == HWND_DESKTOP || !hwnd) return GlobalFromDesk(pt);
  QWidget* w = Widget(hwnd);
  if (!w) return GlobalFromDesk(pt);
  return w->mapToGlobal(QPoint(pt.x, w->height() - 1 - pt.y));
}
// The point in hwnd (bottom-up), or on the desktop, of a Qt global pixel.
POINTL WindowFromGlobal(HWND hwnd, QPoint g) {
  if (hwnd == HWND_DESKTOP || !hwnd) return DeskFromGlobal(g);
  QWidget* w = Widget(hwnd);
  if (!w) return DeskFromGlobal(g);
  QPoint p = w->mapFromGlobal(g);
  return POINTL{p.x(), w->height() - 1 - p.y()};
}
}  // namespace

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* pts, LONG count) {
  if (!pts || count < 0) return FALSE;
  for (LONG i = 0; i < count; i++) pts[i] = WindowFromGlobal(to, GlobalFromWindow(from, pts[i]));
  return TRUE;
}

BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG, ULONG) {
  auto* m = qobject_cast<QMenu*>(Widget(menu));
  if (!m) return FALSE;
  if (IsLive(owner)) menu->owner = owner;
  // QMenu keeps itself on the screen that holds the point.
  m->popup(GlobalFromWindow(parent, POINTL{x, y}));
  return TRUE;
}

ULONG WinDlgBox(HWND, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* create_param) {
  EnsureApp();
  const DlgTemplate* t = FindDialog(module, id);
  if (!t) return DID_ERROR;
  QWidget* owner_widget = Widget(owner);
  HWND dlg = Register(Kind::Dialog, nullptr);
  auto* d = new DialogWidget(dlg, owner_widget ? owner_widget->window() : nullptr);
  dlg->widget = d;
  dlg->proc = proc;
  dlg->owner = owner;
  dlg->id = id;
  dlg->dlg = t;
  d->setWindowTitle(QString::fromUtf8(t->title ? t->title : ""));
  d->setModal(true);
  // Template order is creation order (z order) and tab order. Group boxes let
  // the pointer through to the fields they frame.
  QWidget* prev = nullptr;
  for (int i = 0; i < t->count; i++) {
    HWND c = CreateControl(dlg, &t->items[i], module);
    dlg->children.push_back(c);
    QWidget* w = c->widget.data();
    if (w->focusPolicy() != Qt::NoFocus) {
      if (prev) QWidget::setTabOrder(prev, w);
      prev = w;
    }
  }
  LayoutDialog(dlg);
  // Place it as the template says, relative to the desktop, kept on the screen.
  {
    QFontMetrics fm(d->font());
    double ux = std::max(1, fm.averageCharWidth()) / 4.0, uy = std::max(1, fm.height()) / 8.0;
    int x = int(t->x * ux + 0.5), y = int(t->y * uy + 0.5);
    QPoint g(Primary().x() + x, QtYFromDesk(y, d->height()));
    QScreen* s = QGuiApplication::primaryScreen();
    QRect avail = s ? s->availableGeometry() : Primary();
    g.setX(std::clamp(g.x(), avail.left(), std::max(avail.left(), avail.right() - d->width())));
    g.setY(std::clamp(g.y(), avail.top() + 24, std::max(avail.top() + 24, avail.bottom() - d->height())));
    d->move(g);
  }
  Send(dlg, WM_INITDLG, 0, reinterpret_cast<MPARAM>(create_param));
  ULONG result = DID_ERROR;
  if (IsLive(dlg)) {
    if (!dlg->dismissed) {
      int token = PushModal([dlg] { WinDismissDlg(dlg, DID_CANCEL); });
      d->exec();
      PopModal(token);
    }
    result = dlg->result;
    DestroyTree(dlg);
  }
  delete d;
  return result;
}

BOOL WinDismissDlg(HWND dlg, ULONG result) {
  if (!IsLive(dlg) || dlg->kind != Kind::Dialog) return FALSE;
  dlg->result = result;
  dlg->dismissed = true;
  if (auto* d = qobject_cast<QDialog*>(dlg->widget.data())) d->done(int(result));
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
  switch (msg) {
    case WM_COMMAND: WinDismissDlg(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CLOSE: Send(hwnd, WM_COMMAND, MPFROM2SHORT(DID_CANCEL, CMDSRC_OTHER), 0); return 0;
    default: return 0;
  }
}

HWND WinWindowFromID(HWND parent, ULONG id) {
  if (!IsLive(parent)) return nullptr;
  for (HWND c : parent->children)
    if (c->id == id) return c;
  return nullptr;
}

BOOL WinSetWindowText(HWND hwnd, const char* text) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  QString s = QString::fromUtf8(text ? text : "");
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(s);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(s);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(s);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(s);
  else w->setWindowTitle(s);
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cb, char* buf) {
  if (!buf || cb <= 0) return 0;
  buf[0] = '\0';
  QWidget* w = Widget(hwnd);
  if (!w) return 0;
  QString s;
  if (auto* e = qobject_cast<QLineEdit*>(w)) s = e->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) s = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w)) s = g->title();
  else if (auto* l = qobject_cast<QLabel*>(w)) s = l->text();
  else s = w->windowTitle();
  QByteArray u = s.toUtf8();
  LONG n = std::min<LONG>(LONG(u.size()), cb - 1);
  // Never cut a character in half: step back over UTF-8 continuation bytes.
  while (n > 0 && n < u.size() && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80) n--;
  std::memcpy(buf, u.constData(), size_t(n));
  buf[n] = '\0';
  return n;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND c = WinWindowFromID(dlg, id);
  return c ? Send(c, msg, mp1, mp2) : 0;
}

ULONG WinMessageBox(HWND, HWND owner, const char* text, const char* title, ULONG, ULONG style) {
  EnsureApp();
  QWidget* o = Widget(owner);
  QMessageBox box(o ? o->window() : nullptr);
  box.setWindowTitle(QString::fromUtf8(title ? title : "Error"));
  box.setText(QString::fromUtf8(text ? text : ""));
  box.setIcon((style & MB_ICONHAND) ? QMessageBox::Critical : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  int token = PushModal([&box] { box.done(QMessageBox::Ok); });
  box.exec();
  PopModal(token);
  return (style & 0x000F) == MB_ENTER ? MBID_ENTER : MBID_OK;
}
