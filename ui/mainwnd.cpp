// The client window procedure: the status reader's start and stop, the tick,
// dragging, the double click, and the hand-offs to the panel and the menu.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/details.h"
#include "ui/kestrow.h"
#include "ui/panel.h"
#include "ui/placement.h"

namespace {

// The status reader's repaint hook: any thread.
void RepaintClient(void* ctx) { WinInvalidateRect(static_cast<HWND>(ctx), nullptr, TRUE); }

// Stops the reader and joins it: the stop cuts every wait of the reader short,
// a connection attempt under way included. It no longer repaints.
void StopReader(KestrowApp* app) {
  StopStatusReaderWait(&app->link, -1);
  SetRepaintHook(&app->link, nullptr, nullptr);
}

// WM_CREATE: keeps the record in the window word, installs the repaint hook,
// starts the status reader, the tick and the saved font.
MRESULT Create(HWND hwnd, KestrowApp* app) {
  WinSetWindowPtr(hwnd, QWL_USER, app);
  app->client = hwnd;
  SetRepaintHook(&app->link, RepaintClient, hwnd);
  LinkWatchInit(&app->watch, kDisconnectLogName);
  app->history = HistoryOpen(app->history_path, WallClockMs() / 1000);
  HistoryFeedInit(&app->history_feed);
  PublishRouterTarget(app);
  ReaderConfig config{&app->target};
  app->transport = GadgetTransport(app->profile_path);
  config.transport = app->transport;
  if (app->capture) {
    config.tap = CaptureTap;
    config.tap_ctx = app->capture;
    config.tap_session = CaptureSessionHook;
  }
  ReaderTimeoutsFrom(std::getenv("KESTROW_READER_TIMEOUTS"), &config);   // tests only
  if (!StartStatusReader(&app->link, config)) {
    WinMessageBox(HWND_DESKTOP, hwnd, WinText("Kestrow", "Can not establish Telnet connection to Router!"),
                  nullptr, 0, MB_ENTER | MB_ICONHAND);
    std::exit(0);
  }
  // The session bus, when there is one; connecting is local and done before the tick starts.
  LinkNotifyOpen(&app->notify, NotifierOptions{nullptr, 0, "Kestrow", "kestrow", "kestrow"});
  WinStartTimer(app->hab, hwnd, kTickTimer, kTickMs);
  ApplyStoredFont(app, hwnd);
  UpdatePanelTip(app, hwnd, ReadLinkValues(&app->link), WallClockMs() / 1000);
  return 0;
}

// The frame's place now into the settings.
void KeepPlacement(KestrowApp* app, HWND frame) {
  SWP now;
  if (!WinQueryWindowPos(frame, &now)) return;
  std::lock_guard<std::mutex> g(app->settings_lock);
  app->settings.placement = PlaceFromSwp(now);
}

// Button 1 drags the frame itself; the placement is refreshed whatever the
// outcome, so that the next start opens where the window now is. A move the
// window manager makes goes on after this returns: its WM_MOVEs keep the
// placement, and kPlaceTimer saves it once they stop.
void Drag(KestrowApp* app, HWND hwnd) {
  HWND frame = WinQueryWindow(hwnd, QW_PARENT);
  if (!frame) return;
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  RECTL desk;
  WinQueryWindowRect(HWND_DESKTOP, &desk);
  TRACKINFO ti{};
  ti.cxBorder = ti.cyBorder = 1;
  ti.cxGrid = ti.cyGrid = 1;
  ti.cxKeyboard = ti.cyKeyboard = 8;
  ti.rclTrack = RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  ti.rclBoundary = desk;
  ti.ptlMinTrackSize = POINTL{0, 0};
  ti.ptlMaxTrackSize = POINTL{desk.xRight - desk.xLeft, desk.yTop - desk.yBottom};
  ti.fs = TF_MOVE | TF_STANDARD | TF_ALLINBOUNDARY;
  if (WinDragFrame(frame, &ti) == DF_SYSTEM) return;
  KeepPlacement(app, frame);
  SaveProfileNow(app);   // where the window now is, kept at once
  WinSetFocus(HWND_DESKTOP, hwnd);
}

// The disconnect log that cannot be written, where a person sees it: a note
// in the History window while it lasts, and a message box the first time in
// a run (standard error has it too, from the watch).
void ShowLogTrouble(KestrowApp* app, HWND hwnd) {
  const int err = app->watch.log_error;
  if (err == app->log_error_shown) return;
  app->log_error_shown = err;
  char note[kLogPathSize + 128];   // the path and the words around it
  note[0] = '\0';
  if (err != 0) {
    const char* args[] = {app->watch.log_path.c_str(), std::strerror(err)};
    const char* pattern = WIN_TEXT_NOOP("Kestrow", "Link drops are not logged: cannot write %1 (%2)");
    WinFormatTextIn(note, sizeof note, "Kestrow", pattern, args, 2);
  }
  HistorySetSideNote(app->history, note);
  if (err == 0 || app->log_error_said) return;
  app->log_error_said = true;
  char text[sizeof note + 64];
  const char* args[] = {note};
  const char* pattern = WIN_TEXT_NOOP("Kestrow", "%1. Logging stays on and is tried again at the next drop.");
  WinFormatTextIn(text, sizeof text, "Kestrow", pattern, args, 1);
  WinMessageBox(HWND_DESKTOP, hwnd, text, WinText("Kestrow", "Kestrow: Router.Log"), 0, MB_OK | MB_ICONHAND);
}

}  // namespace

void CopyStoredFont(KestrowApp* app, char (&font)[kFontSize]) {
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    std::memcpy(font, app->settings.font, kFontSize);
  }
  font[kFontSize - 1] = '\0';
}

void ApplyStoredFont(KestrowApp* app, HWND hwnd) {
  char font[kFontSize];
  CopyStoredFont(app, font);
  WinSetPresParam(hwnd, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);
}

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* app = static_cast<KestrowApp*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (msg == WM_CREATE) return Create(hwnd, reinterpret_cast<KestrowApp*>(mp1));
  if (!app) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      WinStopTimer(app->hab, hwnd, kTickTimer);
      WinStopTimer(app->hab, hwnd, kPlaceTimer);
      StopReader(app);
      LinkNotifyClose(&app->notify);
      HistoryModuleClose(&app->history_module, &app->history_window);
      HistoryClose(app->history, WallClockMs() / 1000);
      app->history = nullptr;
      if (app->menu) {
        WinDestroyWindow(app->menu);
        app->menu = nullptr;
      }
      return 0;
    case WM_MOVE:
      if (HWND frame = WinQueryWindow(hwnd, QW_PARENT)) KeepPlacement(app, frame);
      WinStartTimer(app->hab, hwnd, kPlaceTimer, kPlaceMs);   // started again by each move
      return 0;
    case WM_TIMER: {
      if (SHORT1FROMMP(mp1) == kPlaceTimer) {
        WinStopTimer(app->hab, hwnd, kPlaceTimer);
        SaveProfileNow(app);   // the window manager's move is over
        return 0;
      }
      LinkEvents events;
      const int64_t now_ms = WallClockMs();
      LinkWatchTick(&app->watch, &app->link, app->settings.log != 0, now_ms, &events);
      // One outage tracker, the feed's: the history records its events and the
      // notifications show them, even when the history file cannot be written.
      const int64_t now_s = OutageSeconds(now_ms);
      const LinkValues values = ReadLinkValues(&app->link);
      OutageEvent outages[kMaxOutageEvents];
      int n = HistoryFeedTick(&app->history_feed, app->history, events, values, now_s, outages);
      LinkNotifyTick(&app->notify, outages, n, values, now_s, app->settings.notify != 0);   // the window thread's switch
      if (app->keyring) KeeperLinkSeen(&app->keeper, values.state == ReaderState::kLive);   // a login proves the password
      HistoryModuleTick(&app->history_module, app->history_window, now_s);   // after the feed wrote the tick
      HistoryModuleRelease(&app->history_module, &app->history_window, now_ms);
      ResidentTrimTick(&app->resident_trim, now_ms);
      UpdatePanelTip(app, hwnd, values, now_ms / 1000);
      UpdateLineDetails(app, values);
      RepaintChangedGroups(app, hwnd, values);
      AskHostKey(app, hwnd);       // late: its message box runs the ticks that come meanwhile
      ShowLogTrouble(app, hwnd);   // last: so does this one's
      return 0;
    }
    case WM_PAINT:
      PaintPanel(app, hwnd);
      return 0;
    case WM_PRESPARAMCHANGED:
      ResizeToFont(app, hwnd);
      return 0;
    case WM_COMMAND:
      RunCommand(app, hwnd, SHORT1FROMMP(mp1));
      return 0;
    case WM_BUTTON1DOWN:
      Drag(app, hwnd);
      return 0;
    case WM_BUTTON1DBLCLK:
      SendDisconnect(app);  // nothing while there is no connection
      return 0;
    case WM_CONTEXTMENU:
      ShowPopupMenu(app, hwnd, SHORT2FROMMP(mp2) != 0);
      return 0;
    case WM_CLOSE:
      // Gone from the screen at once; the process ends once the connection is closed.
      if (HWND frame = WinQueryWindow(hwnd, QW_PARENT)) WinShowWindow(frame, FALSE);
      WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}
