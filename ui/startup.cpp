// Start-up, the message loop and shutdown, in that order.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "settings/instance.h"
#include "settings/save_note.h"
#include "status/reach.h"
#include "ui/dialog.h"
#include "status/definition.h"
#include "ui/kestrow.h"
#include "ui/placement.h"
#include "ui/resources.h"

#ifndef KESTROW_TRANSLATIONS_FROM_BIN
#error "KESTROW_TRANSLATIONS_FROM_BIN is the translations' directory relative to the program's (ui/CMakeLists.txt)"
#endif

namespace {

// What the window layer is told about Kestrow.
WinLayerOptions LayerOptions() {
  WinLayerOptions o{};
  o.program = "kestrow";
  o.app_name = "Kestrow";
  o.desktop_file = "kestrow";
  o.font_dialog_title = WIN_TEXT_NOOP("Kestrow", "Kestrow Font");
  // Menus, dialogs and titles in the user's language, from the translations
  // installed beside the program (ui/CMakeLists.txt, translations/).
  o.text_context = "Kestrow";
  o.translations = KESTROW_TRANSLATIONS_FROM_BIN "/kestrow";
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
// During a first setup the reader waits for the Settings dialog instead.
void ShowPasswordState(void* ctx, PasswordState state) {
  auto* app = static_cast<KestrowApp*>(ctx);
  switch (state) {
    case kPasswordReady:
      PublishRouterTarget(app);
      SetPasswordWait(&app->link, app->first_setup ? kStatusNotSetUp : nullptr);
      return;
    case kPasswordPending: SetPasswordWait(&app->link, kStatusKeyring); return;
    case kPasswordLocked: SetPasswordWait(&app->link, kStatusKeyringLocked); return;
    case kPasswordUnavailable: SetPasswordWait(&app->link, kStatusKeyringFailed); return;
  }
}

// A message (at most a path and a sentence) for the boxes at start-up.
constexpr size_t kMessageSize = kSaveNoteMessageSize;

// Takes the profile's lock for this process. False when another Kestrow holds
// it: said on stderr and in a message box. A lock that cannot be had for any
// other reason (no lock file can be made) is said on stderr, and the run goes on.
bool ClaimProfile(KestrowApp* app) {
  long holder = 0;
  int rc = LockProfile(app->profile_path, &app->lock_fd, &holder);
  if (rc == 0) return true;
  char lock[PATH_MAX];
  if (ProfileLockPath(app->profile_path, lock, sizeof lock) != 0)
    std::snprintf(lock, sizeof lock, "%s.lock", app->profile_path);
  if (rc != EWOULDBLOCK) {
    std::fprintf(stderr, "kestrow: cannot lock %s (%s); running without a guard against a second Kestrow\n",
                 lock, std::strerror(rc));
    return true;
  }
  char who[32] = "";   // " (process N)"
  if (holder > 0) std::snprintf(who, sizeof who, " (process %ld)", holder);
  char pid[24] = "";    // the holder's process id
  if (holder > 0) std::snprintf(pid, sizeof pid, "%ld", holder);
  char text[kMessageSize];
  const char* args[] = {pid, app->profile_path};
  WinFormatText(text, sizeof text,
                holder > 0 ? WinText("Kestrow", "Another Kestrow (process %1) is using the profile %2 in this "
                                                "directory. This one ends and leaves it alone.")
                           : WinText("Kestrow", "Another Kestrow is using the profile %2 in this directory. "
                                                "This one ends and leaves it alone."),
                args, 2);
  std::fprintf(stderr, "kestrow: %s in this directory is in use by another Kestrow%s; this one ends. "
               "The lock is %s.\n", app->profile_path, who, lock);
  WinMessageBox(HWND_DESKTOP, NULLHANDLE, text, WinText("Kestrow", "Kestrow is already running"), 0,
                MB_OK | MB_ICONHAND);
  return false;
}

// The display went away and takes the process with it: save as at Quit. Runs
// on the way out, maybe on another thread; a settings lock that stays taken
// for a second does not stop the save.
void SaveOnDisplayLost(void* ctx) {
  auto* app = static_cast<KestrowApp*>(ctx);
  if (app->first_setup) return;   // nothing was chosen to keep
  bool locked = false;
  for (int i = 0; i < 100 && !(locked = app->settings_lock.try_lock()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Settings copy = app->settings;
  if (locked) app->settings_lock.unlock();
  // As at Quit: PASS blanked when the keyring holds the password.
  const PasswordHome* home = app->keyring ? &app->keeper.home : nullptr;
  SaySaveFailure(app->profile_path, SaveSettingsHome(&copy, home, app->profile_path), stderr);
  explicit_bzero(copy.password, sizeof copy.password);
}

// Writes `text` to stderr with every byte outside printable ASCII as '?' (a path
// given on the command line).
void PutPrintable(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    std::fputc(*p >= 0x20 && *p < 0x7f ? *p : '?', stderr);
}

// Opens the capture asked for, if any. False, said on stderr, when it cannot be written.
bool OpenCapture(KestrowApp* app) {
  if (app->capture_path == nullptr) return true;
  int error = 0;
  app->capture = CaptureOpen(app->capture_path, &error);
  if (app->capture != nullptr) return true;
  std::fputs("kestrow: cannot write the capture '", stderr);
  PutPrintable(app->capture_path);
  std::fprintf(stderr, "': %s\n", std::strerror(error));
  return false;
}

// Closes the capture, if any. False, said on stderr, when it is not complete.
bool CloseCapture(KestrowApp* app) {
  const int error = CaptureClose(app->capture);
  app->capture = nullptr;
  if (error == 0) return true;
  std::fputs("kestrow: the capture '", stderr);
  PutPrintable(app->capture_path);
  std::fprintf(stderr, "' is not complete: %s\n", std::strerror(error));
  return false;
}

}  // namespace

bool KestrowStart(KestrowApp* app) {
  app->hab = WinInitialize(0, LayerOptions());
  if (!ClaimProfile(app) || !OpenCapture(app)) {
    app->exit_code = 1;
    return false;
  }
  SetDefaultSettings(&app->settings, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN));
  // No profile (nor a link to one) at all: a first start, which sends nothing
  // until Settings is confirmed. A profile that cannot be read is not one.
  struct stat st;
  app->first_setup = LoadSettings(&app->settings, app->profile_path) == ENOENT &&
                     lstat(app->profile_path, &st) != 0 && errno == ENOENT;
  if (app->first_setup) SetPasswordWait(&app->link, kStatusNotSetUp);
  TrimAddress(app->settings.router_address);   // the address the keyring and the reader use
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
  bool on_top;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    p = SwpFromPlace(app->settings.placement);
    on_top = app->settings.on_top != 0;
  }
  // Wholly on a screen: a stored place partly or wholly off the screens there
  // are now is moved the least needed.
  POINTL at = FitOnScreensNow(p.x, p.y, p.cx, p.cy);
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    WindowPlace& s = app->settings.placement;
    s.x = at.x;
    s.y = at.y;
    // Whatever flags were stored, the window opens at its place, at its size,
    // shown, and later font changes resize it too.
    s.flags |= kPlaceSize | kPlaceMove | kPlaceShow;
    p = SwpFromPlace(s);
  }
  if (on_top) WinSetWindowOnTop(app->frame, TRUE);
  WinSetWindowPos(app->frame, HWND_TOP, p.x, p.y, p.cx, p.cy, p.fl);
  static const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
  WinPostMsgOnSignals(app->client, WM_CLOSE, kEndSignals, 3);
  WinOnDisplayLost(SaveOnDisplayLost, app);
  // A profile that could not be saved when Kestrow last ended: said once.
  char note[kMessageSize];
  if (TakeSaveNote(app->profile_path, note, sizeof note))
    WinMessageBox(HWND_DESKTOP, app->client, note, WinText("Kestrow", "Kestrow: settings not saved"), 0,
                  MB_OK | MB_ICONHAND);
  if (app->first_setup) WinPostMsg(app->client, WM_COMMAND, MPFROM2SHORT(IDM_SETTINGS, CMDSRC_MENU), 0);
  return true;
}

void KestrowLoop(KestrowApp* app) {
  QMSG qmsg;
  while (WinGetMsg(app->hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(app->hab, &qmsg);
}

void KestrowShutdown(KestrowApp* app) {
  WinOnDisplayLost(nullptr, nullptr);   // this is the save it stood in for
  if (app->first_setup) {
    // Nothing was chosen: no profile is left, and the next start is a first one again.
  } else if (app->keyring) {
    SaySaveFailure(app->profile_path, KeeperSave(&app->keeper, app->profile_path, kKeyringSaveWaitMs), stderr);
  } else {
    std::lock_guard<std::mutex> g(app->settings_lock);
    SaveSettingsOrSay(&app->settings, app->profile_path, stderr);
  }
  if (app->frame) WinDestroyWindow(app->frame);
  app->frame = app->client = nullptr;
  KeyringClose(app->keyring);
  app->keyring = nullptr;
  WinDestroyMsgQueue(app->hmq);
  WinTerminate(app->hab);
  if (app->lock_fd >= 0) close(app->lock_fd);   // the profile is free for the next Kestrow
  app->lock_fd = -1;
}

void PublishRouterTarget(KestrowApp* app) {
  char type[kTextSize + 1], user[kTextSize + 1];
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    RouterTargetSet(&app->target, app->first_setup ? "" : app->settings.router_address, app->settings.password);
    SettingsName(app->settings.router_type, type);
    SettingsName(app->settings.router_user, user);
  }
  RouterTargetSetUser(&app->target, user);
  // The router type's definition, from the user's folder or the installed one; one
  // that cannot be read is said, and the built-in console is driven meanwhile.
  std::shared_ptr<const RouterDef> def;
  std::string error;
  if (!LoadDefinition(InstalledDefinitionFolders(), type, &def, &error)) {
    std::fprintf(stderr, "kestrow: %s; the built-in menu console is used\n", error.c_str());
    def = nullptr;
  }
  RouterTargetSetDefinition(&app->target, std::move(def));
}

void SendDisconnect(KestrowApp* app) {
  const std::shared_ptr<const RouterDef> def = RouterTargetDefinition(&app->target);
  const std::string& line = (def ? *def : BuiltinDefinition()).disconnect;
  if (!line.empty()) SendToRouter(&app->link, line.c_str(), static_cast<int>(line.size()));
}

int SaveProfileNow(KestrowApp* app) {
  if (app->first_setup) return 0;
  Settings copy;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    copy = app->settings;
  }
  const PasswordHome* home = app->keyring ? &app->keeper.home : nullptr;
  const int rc = SaySaveFailure(app->profile_path, SaveSettingsHome(&copy, home, app->profile_path), stderr);
  explicit_bzero(copy.password, sizeof copy.password);
  return rc;
}

void EndFirstSetup(KestrowApp* app) {
  if (!app->first_setup) return;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    app->first_setup = false;
  }
  ShowPasswordState(app, app->keeper.state);   // ready: the wait ends; else the keyring's word stays
}

void KestrowFree(KestrowApp* app) {
  delete app;
}

int KestrowMain(const char* capture_path) {
  auto* app = new KestrowApp;   // large: its link and settings records
  app->capture_path = capture_path;
  if (!KestrowStart(app)) return app->exit_code;
  KestrowLoop(app);
  KestrowShutdown(app);   // the reader is joined: nothing writes to the capture any more
  const int code = CloseCapture(app) ? 0 : 1;
  KestrowFree(app);
  return code;
}
