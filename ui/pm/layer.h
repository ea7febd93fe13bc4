// What the layer's own files share and nothing outside ui/pm/ includes: the
// records behind the handles, the one per-process layer state, and the
// helpers that turn handles into widgets and coordinates.
//
// Desktop coordinates: origin at the bottom left of the primary screen, y up;
// other screens lie wherever they lie around it. Window coordinates: origin at
// the bottom left of the window, y up. A pixel row y of a window of height H is
// Qt row H - 1 - y; a text baseline at y is Qt baseline H - y. Every
// conversion between these and Qt's top-down coordinates happens in ui/pm/.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ui/pm/modal.h"
#include "ui/pm/winsys_qt.h"

class QApplication;
class QEventLoop;
class QPaintEvent;
class QPainter;

namespace winsys {

enum class Kind { Frame, Client, Menu, Dialog, Control };

// A text laid out in a window's font: the glyphs GpiCharStringAt draws and
// how far it moves the current position.
struct LaidOutText {
  QString text;
  QFont font;
  int dpi = 0;            // the window's logical dpi when laid out
  QList<QGlyphRun> runs;  // positions relative to the line's top left
  qreal ascent = 0;       // from the line's top to its baseline
  int advance = 0;        // QFontMetrics::horizontalAdvance of the text
  uint32_t used = 0;      // the window's text clock when last drawn
};

}  // namespace winsys

struct WinWindow {
  winsys::Kind kind;
  QPointer<QWidget> widget;
  PFNWP proc = nullptr;
  void* user = nullptr;   // QWL_USER
  HWND parent = nullptr;  // what QW_PARENT reports
  HWND owner = nullptr;   // menus: where WM_COMMAND goes
  ULONG id = 0;           // control or frame id
  uint32_t serial = 0;    // what an SWP's hwnd field holds
  std::string font;       // PP_FONTNAMESIZE as set
  bool has_font = false;
  std::map<ULONG, int> timers;            // our timer id -> Qt timer id
  std::vector<HWND> children;             // dialog controls, frame client
  const DlgTemplate* dlg = nullptr;       // dialogs: their template
  const DlgItemTemplate* item = nullptr;  // controls: their template entry
  ULONG result = DID_ERROR;               // dialogs: what WinDismissDlg gave
  bool dismissed = false;
  QPaintEvent* paint_event = nullptr;  // set while WM_PAINT runs
  // Texts drawn lately, so that repainting texts that have not changed skips
  // shaping them again (most of the cost of a repaint otherwise). As many
  // entries as WinLayerOptions::text_cache_entries, made on first use.
  std::vector<winsys::LaidOutText> texts;
  uint32_t text_clock = 0;
};

struct WinPresSpace {
  HWND hwnd;
  QWidget* widget;
  QPainter* painter;  // null for a measuring surface
  LONG color;
  POINTL pos;
  int height;  // the window's height, for the y flip
};

namespace winsys {

// Orders (context, source) keys of any string kind alike, so that a look-up
// with views makes no copies (WinText runs at every repaint).
struct TextKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view ac(a.first), bc(b.first);
    if (ac != bc) return ac < bc;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

// The window system is one per process, like the display it stands for.
struct Layer {
  std::mutex lock;  // guards live and queue (any thread)
  std::unordered_set<WinWindow*> live;
  std::deque<QMSG> queue;
  uint32_t next_serial = 1;
  std::map<std::string, PFNWP> classes;  // window thread only, like the rest below
  ModalStack modal;
  QEventLoop* getmsg_loop = nullptr;
  QPoint press_global;  // where button 1 last went down
  QPointer<QWidget> press_widget;
  bool press_valid = false;
  // What WinInitialize was given, kept as copies.
  std::string program = "winsys";
  std::string app_name = "winsys";
  std::string desktop_file;
  std::string font_dialog_title = "Font";
  QString screenshot;  // where each repaint is saved; empty: nowhere
  bool screenshot_pending = false;
  int text_cache_entries = kDefaultTextCacheEntries;
  std::string text_context;  // the resource texts' translation context; empty: not translated
  // The translations: loaded once, then WinText's answers kept (their texts
  // stay where they are: map nodes do not move).
  std::mutex text_lock;      // guards the two below (WinText runs on any thread)
  bool translations_loaded = false;
  std::map<std::pair<std::string, std::string>, std::string, TextKeyLess> text_cache;
};

// The layer's state, made on first use and destroyed at exit. Every thread that
// may call into the layer (the status reader's repaint hook) is joined before then.
Layer& L();

// The application object, created on first use with the options given to
// WinInitialize (or the defaults).
QApplication* EnsureApp();

// True while hwnd names a window that has not been destroyed; any thread.
bool IsLive(HWND hwnd);
// A new handle for widget w, known as live until Unregister.
HWND Register(Kind kind, QWidget* w);
// Marks h as destroyed: every later call given h fails.
void Unregister(HWND h);
// Destroys `h`'s children, then `h`; WM_DESTROY reaches each before it goes.
void DestroyTree(HWND h);
// The widget of a live handle, else null.
QWidget* Widget(HWND hwnd);
// Calls the window's procedure (or the built-in one of its kind) at once.
MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The primary screen's geometry; a 1024x768 stand-in when there is none.
QRect Primary();
// Qt's global top edge of a rectangle of height h whose bottom is at desktop y.
int QtYFromDesk(int y, int h);
// Desktop y of the bottom edge of a rectangle whose Qt top is `gy`, height `h`.
int DeskYFromQt(int gy, int h);
// Qt's global pixel of a desktop point, and back.
QPoint GlobalFromDesk(POINTL pt);
POINTL DeskFromGlobal(QPoint g);
// The desktop rectangle (bottom-up, right and top exclusive) of a Qt global one.
RECTL DeskRectFromQt(const QRect& r);
// Qt's global pixel of a point in hwnd (bottom-up), or on the desktop, and back.
QPoint GlobalFromWindow(HWND hwnd, POINTL pt);
POINTL WindowFromGlobal(HWND hwnd, QPoint g);

// The Qt resource path of the icon with that id in m, or an empty string.
QString IconPath(HMODULE m, ULONG id);
// The icon of a PNG file at path (the program's icons are all PNG), read with
// Qt's own PNG reader: naming the format keeps Qt from loading every image
// plugin to guess it. A null icon when the file cannot be read.
QIcon PngIcon(const QString& path);
// A text of the program's resources (menu item, dialog, control, frame or
// font dialog title) as shown: translated in the text context when one is set.
QString ResourceText(const char* text);
// Loads the program's translations from "DIR/BASE" (WinLayerOptions::translations)
// and Qt's own for the user's language, once; the application object exists.
void LoadTranslations(const char* dir_base);
// Places a dialog's controls for its current font.
void LayoutDialog(HWND dlg);
// Built-in behaviour of controls (check boxes, entry fields).
MRESULT ControlProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Registers a modal loop about to run and how to end it; returns its token.
int BeginModal(std::function<void()> end);
// Forgets the modal loop of `token`; the last one out wakes WinGetMsg when
// messages wait.
void EndModal(int token);
// The Qt colour of a layer colour (0xRRGGBB).
QColor ColorOf(LONG c);
// With a screenshot path set, saves `top` there shortly after a repaint.
void ScheduleScreenshot(QWidget* top);

}  // namespace winsys
