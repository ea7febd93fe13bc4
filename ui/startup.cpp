// Start-up, the message loop and shutdown, in that order.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "ui/dialog.h"
#include "ui/kestrow.h"
#include "ui/resources.h"

namespace {

// What the window layer is told about Kestrow.
WinLayerOptions LayerOptions() {
  WinLayerOptions o{};
  o.program = "kestrow";
  o.app_name = "Kestrow";
  o.desktop_file = "kestrow";
  o.font_dialog_title = "Kestrow Font";
  // With KESTROW_SCREENSHOT=FILE.png the window is saved there after each
  // repaint (the end-to-end test and the headless demo read it).
  o.screenshot_path = std::getenv("KESTROW_SCREENSHOT");
  // The panel draws 12 texts a repaint (7 labels, 5 values): room for all of
  // them and a few values of the previous repaint.
  o.text_cache_entries = 16;
  // A repaint sends the panel's image, 4 bytes a pixel (docs/performance.md
  // has the window's size and what the wider buffer saves); 1 MiB holds it
  // with room for much larger fonts.
  o.display_send_buffer = 1 << 20;
  // At the panel's size a shared-memory flush costs an X round trip per
  // repaint and wakes more threads than plain image requests.
  o.x11_no_shm = TRUE;
  return o;
}

// How long quitting waits for a keyring write still under way (the settings
// dialog's OK just before Quit); after it the profile keeps the password.
constexpr int kKeyringSaveWaitMs = 3000;

// The password keeper's state on the panel: the reader waits, showing why,
// until the password is there.
void ShowPasswordState(void* ctx, PasswordState state) {
  auto* app = static_cast<KestrowApp*>(ctx);
  switch (state) {
    case kPasswordReady: SetPasswordWait(&app->link, nullptr); return;
    case kPasswordPending: SetPasswordWait(&app->link, kStatusKeyring); return;
    case kPasswordLocked: SetPasswordWait(&app->link, kStatusKeyringLocked); return;
    case kPasswordUnavailable: SetPasswordWait(&app->link, kStatusKeyringFailed); return;
  }
}

}  // namespace

bool KestrowStart(KestrowApp* app) {
  app->hab = WinInitialize(0, LayerOptions());
  SetDefaultSettings(&app->settings, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
  LoadSettings(&app->settings, app->profile_path);
  // Before the window starts the reader: a blank PASS makes it wait for the keyring.
  app->keyring = KeyringOpen();
  KeeperStart(&app->keeper, app->keyring, &app->settings, &app->settings_lock, ShowPasswordState, app);
  app->hmq = WinCreateMsgQueue(app->hab, 0);
  WinRegisterClass(app->hab, kClientClass, MainWndProc, 0, 0);
  ULONG fcf = FCF_DLGBORDER | FCF_TASKLIST | FCF_NOBYTEALIGN;
  // The client's WM_CREATE starts the reader and sizes the placement to the font.
  app->frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &fcf, kClientClass, "Kestrow", WS_VISIBLE,
                                  &kKestrowResources, ID_FRAME, &app->client, app);
  if (!app->frame || !app->client) return false;

  SWP p;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    SWP& s = app->settings.placement;
    // A place on a screen that is no longer there: back to the first-start
    // corner of the primary screen (the default placement, kept on it).
    RECTL r{s.x, s.y, s.x + s.cx, s.y + s.cy};
    if (!WinIsRectOnScreen(&r)) {
      Settings d;
      SetDefaultSettings(&d, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
      s.x = d.placement.x < 0 ? 0 : d.placement.x;
      s.y = d.placement.y;
    }
    // Whatever flags were stored, the window opens at its place, at its size,
    // shown, and later font changes resize it too.
    s.fl |= SWP_SIZE | SWP_MOVE | SWP_SHOW;
    p = s;
  }
  WinSetWindowPos(app->frame, HWND_TOP, p.x, p.y, p.cx, p.cy, p.fl);
  static const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
  WinPostMsgOnSignals(app->client, WM_CLOSE, kEndSignals, 3);
  return true;
}

void KestrowLoop(KestrowApp* app) {
  QMSG qmsg;
  while (WinGetMsg(app->hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(app->hab, &qmsg);
}

void KestrowShutdown(KestrowApp* app) {
  if (app->keyring) KeeperSave(&app->keeper, app->profile_path, kKeyringSaveWaitMs);
  else {
    std::lock_guard<std::mutex> g(app->settings_lock);
    SaveSettings(&app->settings, app->profile_path);
  }
  if (app->frame) WinDestroyWindow(app->frame);
  app->frame = app->client = nullptr;
  KeyringClose(app->keyring);
  app->keyring = nullptr;
  WinDestroyMsgQueue(app->hmq);
  WinTerminate(app->hab);
}

void KestrowFree(KestrowApp* app) {
  if (app && !app->reader_outlived) delete app;
}

int KestrowMain() {
  // On the heap: a status reader that outlives the bounded wait still uses it.
  auto* app = new KestrowApp;
  if (!KestrowStart(app)) return 0;
  KestrowLoop(app);
  KestrowShutdown(app);
  KestrowFree(app);
  return 0;
}
