// The popup menu, its commands, and the settings and about dialogs.
#include <cstring>

#include "ui/dialog.h"
#include "ui/kestrow.h"
#include "ui/resources.h"

namespace {

// Copies a fixed text field into a NUL-terminated buffer of the same size.
void CopyField(char (&out)[kTextSize], const char* field) {
  std::memcpy(out, field, kTextSize);
  out[kTextSize - 1] = '\0';
}

// Gives a dialog the panel's stored font.
void SetDialogFont(HWND dlg, KestrowApp* app) {
  char font[kFontSize];
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    std::memcpy(font, app->settings.font, sizeof font);
  }
  font[kFontSize - 1] = '\0';
  WinSetPresParam(dlg, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);
}

// Opens the font chooser on the stored font and applies a choice to the
// panel as its font presentation parameter.
void ChooseFont(KestrowApp* app, HWND client) {
  char font[kFontSize];
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    std::memcpy(font, app->settings.font, sizeof font);
  }
  font[kFontSize - 1] = '\0';
  if (WinFontDlg(client, font, sizeof font))
    WinSetPresParam(client, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);
}

// Opens the History window (its module is loaded the first time); says so when it cannot.
void ShowHistory(KestrowApp* app, HWND client) {
  std::string error;
  if (!HistoryModuleShow(&app->history_module, HistoryModuleDir().c_str(), &app->history_window, app->history,
                         &kKestrowResources, ID_FRAME, WallClockMs() / 1000, &error)) {
    WinMessageBox(HWND_DESKTOP, client, error.c_str(), nullptr, 0, MB_ENTER | MB_ICONHAND);
  }
}

}  // namespace

void ShowPopupMenu(KestrowApp* app, HWND client) {
  if (!app->menu) app->menu = WinLoadMenu(client, &kKestrowResources, IDM_POPUP);
  if (!app->menu) return;
  HWND frame = WinQueryWindow(client, QW_PARENT);
  POINTL pt;
  WinQueryPointerPos(HWND_DESKTOP, &pt);
  WinMapWindowPoints(HWND_DESKTOP, frame, &pt, 1);
  WinPopupMenu(frame, client, app->menu, pt.x, pt.y, 0,
               PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
}

void RunCommand(KestrowApp* app, HWND client, USHORT id) {
  switch (id) {
    case IDM_SETTINGS:
      WinDlgBox(HWND_DESKTOP, client, SetupDlgProc, &kKestrowResources, IDD_SETUP, app);
      break;
    case IDM_FONT:
      ChooseFont(app, client);
      break;
    case IDM_HISTORY:
      ShowHistory(app, client);
      break;
    case IDM_ABOUT:
      WinDlgBox(HWND_DESKTOP, client, AboutDlgProc, &kKestrowResources, IDD_ABOUT, app);
      break;
    case IDM_QUIT:
      WinPostMsg(client, WM_CLOSE, 0, 0);
      break;
    case IDM_DISCONNECT:
      SendToRouter(&app->link, "1", 1);  // nothing while there is no connection
      break;
    default:
      break;
  }
}

namespace {

// Dismisses the settings dialog and forgets the texts it showed.
void EndSetup(HWND hwnd, KestrowApp* app) {
  std::memset(app->setup_shown_address, 0, kTextSize);
  explicit_bzero(app->setup_shown_password, kTextSize);
  WinDismissDlg(hwnd, 1);
}

}  // namespace

MRESULT SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* app = static_cast<KestrowApp*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      app = reinterpret_cast<KestrowApp*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, app);
      SetDialogFont(hwnd, app);
      char address[kTextSize], password[kTextSize];
      uint32_t log;
      {
        std::lock_guard<std::mutex> g(app->settings_lock);
        CopyField(address, app->settings.router_address);
        CopyField(password, app->settings.password);
        log = app->settings.log;
      }
      WinSetWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), address);
      WinSetWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), password);
      WinQueryWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), kTextSize, app->setup_shown_address);
      WinQueryWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), kTextSize, app->setup_shown_password);
      WinSendDlgItemMsg(hwnd, IDC_LOGGING, BM_SETCHECK, MPFROMSHORT(log & 0xFFFF), 0);
      std::memset(password, 0, sizeof password);
      return 0;
    }
    case WM_COMMAND:
      if (!app) return 0;
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
          char address[kTextSize] = {}, password[kTextSize] = {};
          WinQueryWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), kTextSize, address);
          WinQueryWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), kTextSize, password);
          uint32_t log = SHORT1FROMMP(WinSendDlgItemMsg(hwnd, IDC_LOGGING, BM_QUERYCHECK, 0, 0));
          bool reconnect = false;
          {
            std::lock_guard<std::mutex> g(app->settings_lock);
            if (std::strcmp(address, app->setup_shown_address) != 0) {
              std::memcpy(app->settings.router_address, address, kTextSize);
              reconnect = true;
            }
            if (std::strcmp(password, app->setup_shown_password) != 0) {
              std::memcpy(app->settings.password, password, kTextSize);
              reconnect = true;
            }
            app->settings.log = log;
          }
          std::memset(password, 0, sizeof password);
          if (reconnect) RestartStatusConnection(&app->link);   // new settings apply at once
          EndSetup(hwnd, app);
          return 0;
        }
        case DID_CANCEL:
          EndSetup(hwnd, app);
          return 0;
        default:
          return 0;
      }
    case WM_CLOSE:
      if (app) EndSetup(hwnd, app);
      else WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      SetDialogFont(hwnd, reinterpret_cast<KestrowApp*>(mp2));
      return 0;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK) WinDismissDlg(hwnd, 1);
      return 0;  // Esc arrives as Cancel and is ignored
    case WM_CLOSE:
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}
