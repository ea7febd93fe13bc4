// The window-system layer: message queue, windows, timers, painting,
// presentation parameters, rectangle tracking, menus, dialogs and message
// boxes, with its own small types. Coordinates everywhere are "bottom-up": the
// origin is the bottom left of the desktop (or of a window) and y grows
// upwards. It runs on Qt 6 Widgets (the files beside this one); nothing of Qt
// shows through this header, and nothing in the layer knows the program that
// uses it: names, resources and tuning come in through WinInitialize and the
// resource tables. ui/pm/README.md says which file holds what, and how a
// second top-level window or a small Qt-using part of a program fits.
#pragma once

#include <cstddef>
#include <cstdint>


typedef int32_t  LONG;
typedef uint32_t ULONG;
typedef int16_t  SHORT;
typedef uint16_t USHORT;
typedef int      BOOL;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

typedef struct WinWindow* HWND;      // a window: frame, client, menu, dialog or control
typedef struct WinPresSpace* HPS;    // a drawing surface bound to one window
typedef uintptr_t HAB;               // anchor block: the window services of a thread
typedef uintptr_t HMQ;               // the thread's message queue
typedef intptr_t MPARAM;             // message parameter
typedef intptr_t MRESULT;            // window procedure result
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Special window handles (never real windows).
inline const HWND HWND_DESKTOP = reinterpret_cast<HWND>(uintptr_t{1});
inline const HWND HWND_TOP     = reinterpret_cast<HWND>(uintptr_t{3});
constexpr std::nullptr_t NULLHANDLE = nullptr;   // "no handle", of any kind

struct POINTL { LONG x, y; };
// xLeft/yBottom inclusive, xRight/yTop exclusive.
struct RECTL { LONG xLeft, yBottom, xRight, yTop; };

// A frame's placement as WinQueryWindowPos reports it: flags, size and the
// lower-left corner on the desktop, and the window it is behind and its own
// handle as serial numbers. 36 bytes.
struct SWP {
  uint32_t fl;                 // SWP_* flags
  int32_t  cy, cx, y, x;
  uint32_t hwndInsertBehind;
  uint32_t hwnd;
  uint32_t ulReserved1, ulReserved2;
};
static_assert(sizeof(SWP) == 36, "SWP is nine 32-bit words");

constexpr uint32_t SWP_SIZE = 0x1;
constexpr uint32_t SWP_MOVE = 0x2;
constexpr uint32_t SWP_SHOW = 0x8;

struct QMSG {
  HWND   hwnd;
  ULONG  msg;
  MPARAM mp1, mp2;
};

// Parameter packing, 16 bits at a time.
constexpr MPARAM MPFROMSHORT(int s) { return static_cast<MPARAM>(static_cast<USHORT>(s)); }
constexpr MPARAM MPFROM2SHORT(int lo, int hi) {
  return static_cast<MPARAM>(static_cast<uint32_t>(static_cast<USHORT>(lo)) |
                             (static_cast<uint32_t>(static_cast<USHORT>(hi)) << 16));
}
constexpr USHORT SHORT1FROMMP(MPARAM mp) { return static_cast<USHORT>(static_cast<uintptr_t>(mp) & 0xFFFF); }
constexpr USHORT SHORT2FROMMP(MPARAM mp) { return static_cast<USHORT>((static_cast<uintptr_t>(mp) >> 16) & 0xFFFF); }

// Messages (our own numbering).
enum : ULONG {
  WM_NULL = 0,
  WM_CREATE,            // mp1: the create parameter given to WinCreateStdWindow
  WM_DESTROY,
  WM_CLOSE,
  WM_QUIT,
  WM_TIMER,             // mp1: timer id
  WM_PAINT,
  WM_PRESPARAMCHANGED,  // mp1: the presentation parameter id
  WM_COMMAND,           // mp1: low 16 bits the command id, high 16 bits the source
  WM_BUTTON1DOWN,       // mp1: pointer x (low) and y (high) in window coordinates
  WM_BUTTON1DBLCLK,
  WM_CONTEXTMENU,       // the Menu key, Shift+F10 or button 2; mp1: pointer x, y; mp2 high: 1 from the keyboard
  WM_INITDLG,           // mp1: the focus window, mp2: the create parameter of WinDlgBox
  WM_CONTROL,
  BM_SETCHECK,          // mp1: 0 or 1
  BM_QUERYCHECK,        // result: 0 or 1
  EM_SETTEXTLIMIT,      // mp1: the most characters an entry field takes
  WM_MOVE,              // to a frame's client: the shown frame moved (the window manager's, see WinDragFrame)
  LM_INSERTITEM,        // a drop-down list: mp2 the item's text (UTF-8), added at the end; result: its index
  LM_SELECTITEM,        // mp1: the index of the item to select
  LM_QUERYSELECTION,    // result: the selected item's index, -1 for none
  WM_USER = 0x1000
};

// Command sources (high half of WM_COMMAND's mp1).
constexpr USHORT CMDSRC_PUSHBUTTON = 1;
constexpr USHORT CMDSRC_MENU = 2;
constexpr USHORT CMDSRC_OTHER = 3;

// Dialog results and the standard push button ids.
constexpr ULONG DID_OK = 1;
constexpr ULONG DID_CANCEL = 2;
constexpr ULONG DID_ERROR = 0xFFFF;

// WinQueryWindow.
constexpr LONG QW_PARENT = 5;
// WinSetWindowPtr / WinQueryWindowPtr: the one pointer word every window has.
constexpr LONG QWL_USER = 0;

// Window styles and frame creation flags (the values that callers store or pass).
constexpr ULONG WS_VISIBLE = 0x80000000u;
constexpr ULONG WS_ANIMATE = 0x00400000u;
constexpr ULONG FCF_TITLEBAR = 0x00000001u;
constexpr ULONG FCF_SYSMENU = 0x00000002u;
constexpr ULONG FCF_DLGBORDER = 0x00000100u;
constexpr ULONG FCF_TASKLIST = 0x00000800u;
constexpr ULONG FCF_NOBYTEALIGN = 0x00001000u;

// Presentation parameters.
constexpr ULONG PP_FONTNAMESIZE = 1;
constexpr ULONG QPF_NOINHERIT = 0x0001;
constexpr int   kPresParamSize = 40;   // a font presentation string and its NUL

// Colours.
constexpr LONG CLR_BLACK = 0x000000;
constexpr LONG CLR_GREEN = 0x00FF00;

// GpiBox.
constexpr LONG DRO_FILL = 1;
constexpr LONG DRO_OUTLINE = 2;
constexpr LONG GPI_ERROR = 0;
constexpr LONG GPI_OK = 1;

// WinQuerySysValue.
constexpr LONG SV_CXSCREEN = 20;
constexpr LONG SV_CYSCREEN = 21;
constexpr LONG SV_CYSIZEBORDER = 5;
constexpr LONG kSizeBorder = 2;   // what SV_CYSIZEBORDER reports: the frame's border, in pixels

// Font metrics, in pixels. GpiQueryFontMetrics says which Qt value stands for each.
struct FONTMETRICS {
  LONG lEmHeight;       // height of the em square
  LONG lAveCharWidth;   // average character width
  LONG lEmInc;          // advance of an em
  LONG lMaxAscender;
  LONG lMaxDescender;
};

// Rectangle tracking.
struct TRACKINFO {
  LONG   cxBorder, cyBorder;    // outline thickness
  LONG   cxGrid, cyGrid;        // the rectangle moves in steps of these
  LONG   cxKeyboard, cyKeyboard;// arrow-key step
  RECTL  rclTrack;              // in: the start rectangle; out: where it ended
  RECTL  rclBoundary;           // TF_ALLINBOUNDARY keeps rclTrack inside this
  POINTL ptlMinTrackSize;
  POINTL ptlMaxTrackSize;
  ULONG  fs;                    // TF_* flags
};
constexpr ULONG TF_LEFT = 0x0001, TF_TOP = 0x0002, TF_RIGHT = 0x0004, TF_BOTTOM = 0x0008;
constexpr ULONG TF_MOVE = 0x000F;
constexpr ULONG TF_STANDARD = 0x0040;
constexpr ULONG TF_ALLINBOUNDARY = 0x0080;

// Popup menus.
constexpr ULONG PU_HCONSTRAIN = 0x0002;
constexpr ULONG PU_VCONSTRAIN = 0x0004;
constexpr ULONG PU_MOUSEBUTTON1 = 0x0040;
constexpr ULONG PU_KEYBOARD = 0x0200;

// Message boxes.
constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MB_YESNO = 0x0004;      // Yes and No, No the default; the box's close is No
constexpr ULONG MB_ENTER = 0x0007;
constexpr ULONG MB_ICONQUESTION = 0x0010;
constexpr ULONG MB_ICONHAND = 0x0040;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_YES = 6;
constexpr ULONG MBID_NO = 7;
constexpr ULONG MBID_ENTER = 9;

// ---- Resources: templates held as data, looked up by id through a module ----

enum MenuItemStyle : ULONG { MIS_TEXT = 1, MIS_SEPARATOR = 2 };
constexpr ULONG MIA_DISABLED = 0x4000;
constexpr ULONG MIA_CHECKED = 0x2000;   // shows a check mark; the program sets it, a click does not
constexpr ULONG MIS_CHECKABLE = 0x0004; // a style bit with MIS_TEXT: the item can carry a check mark

struct MenuItemTemplate {
  ULONG       id;      // command id sent with WM_COMMAND; 0 for separators
  const char* text;    // null for separators; "~" before the item's mnemonic
  ULONG       style;   // MIS_*
  ULONG       attr;    // MIA_*
};
struct MenuTemplate {
  ULONG                   id;
  const MenuItemTemplate* items;
  int                     count;
};

enum DlgControlClass : ULONG {
  WC_ENTRYFIELD = 1,   // a one-line text entry
  WC_AUTOCHECKBOX,     // a check box that toggles itself
  WC_PUSHBUTTON,       // sends WM_COMMAND with its id to the dialog
  WC_GROUPBOX,         // a titled frame
  WC_CENTERTEXT,       // static centred text
  WC_ICON,             // static icon; `text` is unused, `icon` names the resource
  WC_LEFTTEXT,         // static plain text from the top left, lines split by "\n"
  WC_DROPDOWN          // a list to pick one item from; a new pick sends WM_CONTROL (its id, 1) to the dialog
};
constexpr ULONG ES_MARGIN = 0x0008, ES_AUTOSCROLL = 0x0004, ES_UNREADABLE = 0x0040;
constexpr ULONG WS_TABSTOP = 0x00020000u, WS_GROUP = 0x00010000u;
// A push button that Enter presses wherever the focus is in its dialog, unless
// the focus is on another push button (Enter presses that one).
constexpr ULONG BS_DEFAULT = 0x0400;

// One control; positions and sizes in dialog units (a quarter of the average
// character width across, an eighth of the character height up), origin at the
// bottom left of the dialog.
struct DlgItemTemplate {
  ULONG       cls;        // DlgControlClass
  ULONG       id;         // 0 for controls nobody addresses
  const char* text;
  LONG        x, y, cx, cy;
  ULONG       style;      // WS_TABSTOP, WS_GROUP, ES_*
  LONG        limit;      // entry fields: most characters taken; 0 for the default 32
  ULONG       icon;       // WC_ICON: icon resource id
};
struct DlgTemplate {
  ULONG                  id;
  const char*            title;
  LONG                   x, y, cx, cy;  // dialog units; x and y are not used: a dialog opens
                                        // centred on its owner's window, wholly on that screen
  ULONG                  fcf;           // FCF_TITLEBAR, FCF_SYSMENU
  const DlgItemTemplate* items;         // template order: tab order and z order
  int                    count;
};

struct IconResource {
  ULONG       id;
  const char* path;     // a path into the program's compiled-in resources
};

// What the program file holds: its menus, dialogs and icons.
struct ResourceTable {
  const MenuTemplate* menus;   int menu_count;
  const DlgTemplate*  dialogs; int dialog_count;
  const IconResource* icons;   int icon_count;
};
typedef const ResourceTable* HMODULE;

// ---- Services ----

constexpr int kDefaultTextCacheEntries = 16;  // laid-out texts kept per window when not told
constexpr int kMaxTextCacheEntries = 256;     // the most WinLayerOptions may ask for

// What a program tells the layer about itself. Every field may be left null
// or 0, which gives the default named.
struct WinLayerOptions {
  const char* program;            // argv[0] of the application object (X11 instance name); null: "winsys"
  const char* app_name;           // the application's name; null: as `program`
  const char* desktop_file;       // base name of its .desktop file; null: none
  const char* font_dialog_title;  // WinFontDlg's title; null: "Font"
  const char* screenshot_path;    // a top-level window is saved there as PNG shortly
                                  // after each repaint; null or empty: never
  int  text_cache_entries;        // texts kept laid out per window: the most one repaint
                                  // draws, plus a few; 0: kDefaultTextCacheEntries
  int  display_send_buffer;       // bytes of send buffer asked for on the X connection, so
                                  // that a whole repaint fits; 0: the system's default
  BOOL x11_no_shm;                // X11 without shared-memory images, unless the user
                                  // set QT_XCB_NO_MITSHM
  const char* text_context;       // the translation context of the resource tables' texts (menu
                                  // items, dialog titles and controls), of frame titles and of
                                  // the font dialog's title; null: they are shown as given
  const char* translations;       // "DIR/BASE": the program's translations are DIR/BASE_<language>.qm,
                                  // a relative DIR taken from the program's own directory; the
                                  // language is the user's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG);
                                  // null: none. Applies at the first call that gives it.
};

// Brings the window services up for the calling thread (the first call makes it
// the window thread). On a Wayland session with X11 available it asks for X11,
// since Wayland clients cannot place their own windows. `layer` applies when
// this call creates the application object (any earlier layer call with the
// defaults creates it too); names, the font dialog's title and the screenshot
// path apply at any call.
HAB WinInitialize(ULONG options);
HAB WinInitialize(ULONG options, const WinLayerOptions& layer);
// ---- Translation ----

// Marks `text` for the translation tools (lupdate, which knows this name as
// QT_TRANSLATE_NOOP) and stands for the text itself: for the texts of resource
// tables, which the layer translates in WinLayerOptions::text_context.
#define WIN_TEXT_NOOP(context, text) text

// The translation of `source` in `context` for the user's language, as UTF-8;
// `source` itself when the translations are not loaded or have no finished
// entry for it. The text stays valid for the life of the process. Any thread.
const char* WinText(const char* context, const char* source);
// `pattern` with each "%1" to "%9" replaced by args[0] to args[8] (a number past
// `count` stays as it is) and "%%" by "%", into `out` of `size` bytes with the
// NUL. Returns the text's length, or -1 when it did not fit (`out` then holds
// the part that fit, cut at a character boundary) or nothing was given.
LONG WinFormatText(char* out, LONG size, const char* pattern, const char* const* args, LONG count);
// WinFormatText of the translation of `pattern` in `context`, or of `pattern`
// itself (English) when the translation does not fit `size`. The length, or -1
// when neither fits (`out` then holds the English part that fit).
LONG WinFormatTextIn(char* out, LONG size, const char* context, const char* pattern, const char* const* args,
                     LONG count);

// Ends the window services; windows still open are destroyed.
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG size);
BOOL WinDestroyMsgQueue(HMQ hmq);

// Registers `proc` for windows of class `name`.
BOOL WinRegisterClass(HAB hab, const char* name, PFNWP proc, ULONG style, ULONG cbWindowData);
// Creates a hidden top-level frame with a client of `client_class`; the
// client's WM_CREATE (mp1 = create_param) runs before this returns.
// FCF_DLGBORDER gives a thin border and no title bar; the title names the
// window in the task list. `module` supplies the frame icon (resource `id`).
HWND WinCreateStdWindow(HWND parent, ULONG frame_style, ULONG* create_flags,
                        const char* client_class, const char* title, ULONG client_style,
                        HMODULE module, ULONG id, HWND* client, void* create_param = nullptr);
// Destroys a window and its children; each gets WM_DESTROY first.
BOOL WinDestroyWindow(HWND hwnd);
// Moves (SWP_MOVE), sizes (SWP_SIZE) and shows (SWP_SHOW) a frame. For a
// frame x and y are its lower-left corner on the desktop.
BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
// Fills `swp` with the window's flags, size and position.
BOOL WinQueryWindowPos(HWND hwnd, SWP* swp);
// The window's rectangle in its own coordinates (origin 0, 0); the desktop's
// is the union of all screens, in desktop coordinates.
BOOL WinQueryWindowRect(HWND hwnd, RECTL* rect);
// QW_PARENT: the frame of a client once the frame stands; else NULLHANDLE.
HWND WinQueryWindow(HWND hwnd, LONG cmd);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, void* p);
void* WinQueryWindowPtr(HWND hwnd, LONG index);
// True when `rect` (desktop coordinates) overlaps some screen.
BOOL WinIsRectOnScreen(const RECTL* rect);

// Waits for the next posted message; false when it is WM_QUIT.
BOOL WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, ULONG first, ULONG last);
MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg);
// Queues a message; any thread. WM_QUIT also ends open dialogs, menus and drags.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Calls the window's procedure at once; window thread only.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Posts `msg` to `hwnd` on the window thread whenever one of `sigs` arrives
// (a self-pipe, so the handler itself does nothing but write one byte).
BOOL WinPostMsgOnSignals(HWND hwnd, ULONG msg, const int* sigs, int count);

ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG id, ULONG ms);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG id);

// Marks `rect` of the window (null: all of it) for repainting; any thread, and
// harmless on a window that is already gone. WM_PAINT follows on the window
// thread, its update area the union of what was marked.
BOOL WinInvalidateRect(HWND hwnd, const RECTL* rect, BOOL children);
// Painting, only inside WM_PAINT. `update` receives the area to repaint.
HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* update);
BOOL WinEndPaint(HPS hps);
BOOL WinFillRect(HPS hps, const RECTL* rect, LONG color);
// A surface for measuring (font metrics) outside painting.
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);

// PP_FONTNAMESIZE: "points.face name" (for example "10.DejaVu Sans Mono"),
// the face maybe followed by " Bold", " Italic", " Underline", " Strikeout";
// an empty text restores the default font. Sends WM_PRESPARAMCHANGED at once.
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cb, const void* value);
// Copies the parameter as set (with its NUL) into `buf`; 0 when none is set.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, ULONG* found, ULONG cb, void* buf, ULONG flags);
// Runs the system's font chooser, starting at `font`; on OK writes the choice
// as a presentation string (NUL-terminated, at most `size` bytes) and returns TRUE.
BOOL WinFontDlg(HWND owner, char* font, int size);
// Runs a chooser of one existing file, titled `title` (translated in the program's
// text context), starting in the folder `start` or at the file `start` names; on
// OK writes the chosen path (NUL-terminated, at most `size` bytes) and returns
// TRUE. Hidden files are listed (a key file's folder is one). FALSE on Cancel, or
// for a path that does not fit.
BOOL WinFileDlg(HWND owner, const char* title, const char* start, char* path, int size);

BOOL GpiSetColor(HPS hps, LONG color);
// Draws `len` bytes of text with its baseline at `pt`; the current position
// moves to the end of the text.
LONG GpiCharStringAt(HPS hps, const POINTL* pt, LONG len, const char* text);
BOOL GpiMove(HPS hps, const POINTL* pt);
// A box from the current position to `corner`, both corners included; the
// current position stays where it was.
LONG GpiBox(HPS hps, LONG control, const POINTL* corner, LONG hround, LONG vround);
BOOL GpiQueryFontMetrics(HPS hps, LONG cb, FONTMETRICS* fm);

LONG WinQuerySysValue(HWND desktop, LONG id);

// A modal drag of a rectangle outline: the pointer moves it, arrow keys move
// it by the keyboard step, button release or Enter ends it (TRUE, rclTrack
// moved), Esc cancels it (FALSE, rclTrack as it was).
BOOL WinTrackRect(HWND hwnd, HPS hps, TRACKINFO* ti);
// How WinDragFrame's drag went.
constexpr ULONG DF_CANCELLED = 0;   // Esc: the frame is back where it was
constexpr ULONG DF_MOVED = 1;       // the frame is where the drag left it
constexpr ULONG DF_SYSTEM = 2;      // the window manager moves it: the call returned at once,
                                    // and WM_MOVE tells the client of each new place
// Drags the top-level `frame` itself from the button press being handled:
// the window manager's own move where it offers one (DF_SYSTEM), else a modal
// drag in which the frame follows each pointer move, kept inside
// ti->rclBoundary with TF_ALLINBOUNDARY, arrow keys move it by the keyboard
// step, button release or Enter ends it (DF_MOVED) and Esc puts it back
// (DF_CANCELLED). ti->rclTrack: in, the frame's rectangle; out, where it ended.
ULONG WinDragFrame(HWND frame, TRACKINFO* ti);
BOOL WinSetFocus(HWND desktop, HWND hwnd);

// Builds menu `id` of `module`; the handle stays valid until WinDestroyWindow.
HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id);
BOOL WinQueryPointerPos(HWND desktop, POINTL* pt);
BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* pts, LONG count);
// Opens `menu` with its corner at (x, y) in `parent`, kept on the screen; the
// chosen item reaches `owner` as a posted WM_COMMAND.
BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG item, ULONG fs);
// Opens the file at `path` (relative to the working directory) in the
// desktop's application for it, as xdg-open does; the path is passed as one
// argument, never through a shell. FALSE when no application could be started.
BOOL WinOpenFile(const char* path);
// Sets or clears the check mark of item `id` of `menu`; FALSE when there is no
// such item. Choosing a checked item only sends WM_COMMAND: the owner decides.
BOOL WinCheckMenuItem(HWND menu, ULONG id, BOOL checked);
// TRUE when item `id` of `menu` shows a check mark.
BOOL WinIsMenuItemChecked(HWND menu, ULONG id);

// Runs dialog `id` of `module` modally with `proc`; WM_INITDLG (mp2 =
// create_param) comes first. Returns what WinDismissDlg was given.
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* create_param);
BOOL WinDismissDlg(HWND dlg, ULONG result);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND WinWindowFromID(HWND parent, ULONG id);
BOOL WinSetWindowText(HWND hwnd, const char* text);
// The text (UTF-8, lines split by "\n") shown while the pointer rests on the
// window; empty or null: none.
BOOL WinSetToolTip(HWND hwnd, const char* text);
// Copies the window's text (UTF-8) into `buf`, cut to `cb` - 1 bytes at a
// character boundary, always NUL-terminated; returns the bytes copied.
LONG WinQueryWindowText(HWND hwnd, LONG cb, char* buf);
MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2);

// A modal message box; a null title gives "Error".
ULONG WinMessageBox(HWND parent, HWND owner, const char* text, const char* title, ULONG id, ULONG style);

// ---- Staying on the screens, on top, and through the end of the display ----

// The work areas of the screens (each screen less the desktop's panels and
// docks), in desktop coordinates, the primary screen first. Returns how many
// screens there are; at most `max` areas are written.
int WinQueryScreenAreas(RECTL* areas, int max);
// Shows (TRUE) or hides (FALSE) a window at once.
BOOL WinShowWindow(HWND hwnd, BOOL show);
// Keeps a top-level frame above other windows (TRUE) or lets it go behind them.
BOOL WinSetWindowOnTop(HWND frame, BOOL on_top);
// The advance of `len` bytes of UTF-8 text in the surface's font, in pixels.
LONG GpiQueryTextWidth(HPS hps, LONG len, const char* text);
// The pixels that `len` bytes of UTF-8 text cover when drawn in the surface's
// font with GpiCharStringAt at (x, y): columns x + xLeft to x + xRight - 1 and
// rows y + yBottom to y + yTop - 1 (row y is the lowest one above the
// baseline, so a descender makes yBottom negative). Found by drawing the text,
// so it holds for every font as drawn, overhangs included. FALSE, and an empty
// box, for a text that covers no pixel.
BOOL GpiQueryTextInk(HPS hps, LONG len, const char* text, RECTL* ink);

// When the display goes away (the X server ends, the connection to it
// breaks) the window system ends the process. `hook(ctx)` then runs once, on
// the way out, so that a program can keep what must not be lost; it must not
// call the window services. A null hook removes it (do so once the program
// has ended in order, so that a normal exit does not run it).
void WinOnDisplayLost(void (*hook)(void* ctx), void* ctx);
