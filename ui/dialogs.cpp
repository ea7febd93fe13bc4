// The popup menu, its commands, and the settings and about dialogs.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/autostart.h"
#include "settings/files.h"
#include "settings/save_note.h"
#include "settings/text.h"
#include "ssh/ssh.h"
#include <string>
#include <vector>

#include "status/definition.h"
#include "status/reach.h"
#include "ui/details.h"
#include "ui/dialog.h"
#include "ui/kestrow.h"
#include "ui/resources.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0.0"
#endif

namespace {

// What the settings dialog works with, passed as its create parameter.
struct SetupState {
  KestrowApp* app;
  // The entry fields' texts as the dialog showed them: OK stores a field only
  // when the user changed it, so a stored value that the field cannot show
  // byte for byte (not UTF-8) survives OK untouched.
  char shown_address[kEntryBufferSize];
  char shown_password[kEntryBufferSize];
  // The router types the list shows after the built-in console (first, as "");
  // empty when no definition is found: the dialog then has no list.
  std::vector<std::string> types;
  std::vector<std::string> folders;
  bool profile_ssh = false;   // the profile asks for SSH whatever the router type
};

// Runs the settings dialog on `app` and forgets the texts it showed. With
// router definitions found, or over SSH, it is the dialog with the router type
// (and the SSH key file).
void RunSetup(KestrowApp* app, HWND client) {
  SetupState st{app, {}, {}, {}, InstalledDefinitionFolders()};
  st.profile_ssh = app->transport.kind == TransportKind::kSsh;
  const std::vector<std::string> found = ListDefinitions(st.folders);
  if (!found.empty() || st.profile_ssh) {
    st.types.push_back("");
    st.types.insert(st.types.end(), found.begin(), found.end());
  }
  WinDlgBox(HWND_DESKTOP, client, SetupDlgProc, &kKestrowResources, st.types.empty() ? IDD_SETUP : IDD_SETUP_TYPES, &st);
  explicit_bzero(st.shown_password, sizeof st.shown_password);
}

// The router type the list has selected; "" for the built-in console.
std::string SelectedType(HWND dlg, const SetupState* st) {
  const long i = long(WinSendDlgItemMsg(dlg, IDC_ROUTERTYPE, LM_QUERYSELECTION, 0, 0));
  return i > 0 && size_t(i) < st->types.size() ? st->types[size_t(i)] : "";
}

// Whether router type `type` logs in with a user name; one that cannot be read
// is taken as one that may.
bool TypeNeedsUser(const SetupState* st, const std::string& type) {
  if (type.empty()) return false;
  std::shared_ptr<const RouterDef> def;
  std::string error;
  return !LoadDefinition(st->folders, type, &def, &error) || def->needs_user;
}

// Whether router type `type` is reached over SSH: the profile asks for it, or
// the type's definition is for SSH.
bool TypeIsSsh(const SetupState* st, const std::string& type) {
  if (st->profile_ssh) return true;
  if (type.empty()) return BuiltinDefinition().transport == DefTransport::kSsh;
  std::shared_ptr<const RouterDef> def;
  std::string error;
  return LoadDefinition(st->folders, type, &def, &error) && def->transport == DefTransport::kSsh;
}

// Shows the user name field where the selected router type asks for one, and the
// key file where it is reached over SSH.
void ShowTypeFields(HWND dlg, const SetupState* st) {
  const std::string type = SelectedType(dlg, st);
  const bool needed = TypeNeedsUser(st, type);
  WinShowWindow(WinWindowFromID(dlg, IDC_USER), needed);
  WinShowWindow(WinWindowFromID(dlg, IDC_GRP_USER), needed);
  const bool ssh = TypeIsSsh(st, type);
  for (unsigned id : {IDC_KEYFILE, IDC_KEYBROWSE, IDC_GRP_KEY}) WinShowWindow(WinWindowFromID(dlg, id), ssh);
}

// "Browse...": a file chooser for the key file, starting at the file the field
// names, else in ~/.ssh (the home folder when there is none); the choice goes
// into the field.
void BrowseKeyFile(HWND dlg) {
  char start[kKeyFileBufferSize] = {};
  WinQueryWindowText(WinWindowFromID(dlg, IDC_KEYFILE), sizeof start, start);
  struct stat st;
  if (start[0] == '\0' && (UserDirectory("", ".ssh", "", start, sizeof start) != 0 || stat(start, &st) != 0 ||
                           !S_ISDIR(st.st_mode)))
    UserDirectory("", ".", "", start, sizeof start);
  char chosen[kKeyFileBufferSize];
  if (WinFileDlg(dlg, WIN_TEXT_NOOP("Kestrow", "Kestrow: SSH Key File"), start, chosen, sizeof chosen))
    WinSetWindowText(WinWindowFromID(dlg, IDC_KEYFILE), chosen);
}

// Why the key file `path` cannot be kept or used, as a sentence naming it, into
// `text`; false when it can ("" is a password login).
bool KeyFileProblem(const char* path, char* text, size_t size) {
  if (path[0] == '\0') return false;
  if (std::strlen(path) > kProfileTextMax || std::strpbrk(path, "\r\n") != nullptr) {
    std::snprintf(text, size, "%s",
                  WinText("Kestrow", "The SSH key file's name is longer than 1000 bytes or holds a line break: "
                                     "the profile cannot keep it. Nothing was changed."));
    return true;
  }
  int error = 0;
  const char* pattern = nullptr;
  switch (SshCheckKeyFile(path, &error)) {
    case SshKeyFileCheck::kOk: return false;
    case SshKeyFileCheck::kUnreadable:
    case SshKeyFileCheck::kNotAFile:
      pattern = WinText("Kestrow", "The SSH key file %1 cannot be read: %2. Choose another one, or empty the "
                                   "field to log in with the password. Nothing was changed.");
      break;
    case SshKeyFileCheck::kPublicKey:
      pattern = WinText("Kestrow", "%1 is a public key. Choose its private key, the file of the same name "
                                   "without .pub. Nothing was changed.");
      break;
    case SshKeyFileCheck::kNotAKey:
      pattern = WinText("Kestrow", "%1 is not an SSH private key. Choose another one, or empty the field to "
                                   "log in with the password. Nothing was changed.");
      break;
  }
  const char* args[] = {path, std::strerror(error)};
  WinFormatText(text, size, pattern, args, 2);
  return true;
}
static_assert(kProfileTextMax == 1000, "the sentence above names the limit");

// Why the Settings dialog cannot keep the typed values, as a sentence for its
// message box; null when both fit. `address` is trimmed already.
const char* EntryProblem(const char* address, const char* password) {
  if (std::strlen(address) > static_cast<size_t>(kAddressMax))
    return WinText("Kestrow", "The router address is longer than the 261 characters an address can have "
                              "(a host name of up to 253 characters and a port). Nothing was changed.");
  if (std::strlen(password) > static_cast<size_t>(kPasswordMax))
    return WinText("Kestrow", "The password is longer than 63 bytes, the most Kestrow keeps. Nothing was changed.");
  return nullptr;
}
static_assert(kAddressMax == 261 && kPasswordMax == 63, "the sentences above name the limits");

// Opens the font chooser on the stored font and applies a choice to the
// panel as its font presentation parameter.
void ChooseFont(KestrowApp* app, HWND client) {
  char font[kFontSize];
  CopyStoredFont(app, font);
  if (WinFontDlg(client, font, sizeof font)) {
    WinSetPresParam(client, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), font);   // stores it in the settings
    SaveProfileNow(app);
  }
}

#ifndef KESTROW_LAUNCHER
#error "KESTROW_LAUNCHER names the installed launcher (ui/CMakeLists.txt)"
#endif

// The menu's check marks as the settings have them.
void CheckSwitches(KestrowApp* app) {
  bool on_top, autostart, notify;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    on_top = app->settings.on_top != 0;
    autostart = app->settings.autostart != 0;
    notify = app->settings.notify != 0;
  }
  WinCheckMenuItem(app->menu, IDM_NOTIFY, notify);
  WinCheckMenuItem(app->menu, IDM_ONTOP, on_top);
  WinCheckMenuItem(app->menu, IDM_AUTOSTART, autostart);
}

// "Stay on Top": flips the switch and the frame's place in the stack.
void ToggleOnTop(KestrowApp* app, HWND client) {
  bool on;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    app->settings.on_top = app->settings.on_top ? 0 : 1;
    on = app->settings.on_top != 0;
  }
  WinSetWindowOnTop(WinQueryWindow(client, QW_PARENT), on);
  SaveProfileNow(app);
}

// "Start at Login": writes or removes the autostart entry, which starts
// Kestrow on this profile's directory, and the switch follows when that
// worked. A launcher that is not installed, or a failure, is said in a message box.
void ToggleAutostart(KestrowApp* app, HWND client) {
  bool on;
  {
    std::lock_guard<std::mutex> g(app->settings_lock);
    on = app->settings.autostart == 0;
  }
  const char* launcher = app->launcher ? app->launcher : KESTROW_LAUNCHER;
  char text[2 * PATH_MAX + 256];   // two paths and the sentences around them
  if (on && CheckAutostartLauncher(launcher) != 0) {
    const char* args[] = {launcher, std::strerror(CheckAutostartLauncher(launcher))};
    WinFormatText(text, sizeof text,
                  WinText("Kestrow", "Kestrow cannot start at login: the launcher it would run, %1, is not "
                                     "installed (%2). Install Kestrow (its package, or make install), then "
                                     "choose Start at Login again."),
                  args, 2);
    WinMessageBox(HWND_DESKTOP, client, text, WinText("Kestrow", "Kestrow: Start at Login"), 0, MB_OK | MB_ICONHAND);
    return;
  }
  char dir[PATH_MAX];
  int rc = 0;
  if (on && !getcwd(dir, sizeof dir)) rc = errno;
  if (rc == 0) rc = on ? WriteAutostartEntry(launcher, dir) : RemoveAutostartEntry();
  if (rc == 0) {
    {
      std::lock_guard<std::mutex> g(app->settings_lock);
      app->settings.autostart = on ? 1 : 0;
    }
    SaveProfileNow(app);
    return;
  }
  char path[PATH_MAX];
  if (AutostartEntryPath(path, sizeof path) != 0) std::snprintf(path, sizeof path, "~/.config/autostart/kestrow.desktop");
  const char* args[] = {path, std::strerror(rc)};
  WinFormatText(text, sizeof text,
                on ? WinText("Kestrow", "Kestrow could not write the autostart entry %1: %2.")
                   : WinText("Kestrow", "Kestrow could not remove the autostart entry %1: %2."),
                args, 2);
  WinMessageBox(HWND_DESKTOP, client, text, WinText("Kestrow", "Kestrow: Start at Login"), 0, MB_OK | MB_ICONHAND);
}

// Opens the History window (its module is loaded the first time); says so when it cannot.
void ShowHistory(KestrowApp* app, HWND client) {
  std::string error;
  if (!HistoryModuleShow(&app->history_module, HistoryModuleDir().c_str(), &app->history_window, app->history,
                         &kKestrowResources, ID_FRAME, WallClockMs() / 1000, &error)) {
    WinMessageBox(HWND_DESKTOP, client, error.c_str(), nullptr, 0, MB_ENTER | MB_ICONHAND);
  }
}

// "Open Router.Log": the log in the desktop's application for it. A log not
// written yet, or no application to open it, is said in a message box.
void OpenRouterLog(HWND client) {
  const char* problem = nullptr;
  if (access(kDisconnectLogName, F_OK) != 0)
    problem = "There is no Router.Log in this directory yet. Kestrow writes it at the first drop "
              "of the line while \"Logging on\" is ticked in Settings.";
  else if (!WinOpenFile(kDisconnectLogName))
    problem = "No application could be started to open Router.Log (xdg-open is not installed or failed).";
  if (problem) WinMessageBox(HWND_DESKTOP, client, problem, "Kestrow: Router.Log", 0, MB_OK | MB_ICONHAND);
}

}  // namespace

void ShowPopupMenu(KestrowApp* app, HWND client, bool from_keyboard) {
  if (!app->menu) app->menu = WinLoadMenu(client, &kKestrowResources, IDM_POPUP);
  if (!app->menu) return;
  CheckSwitches(app);
  HWND frame = WinQueryWindow(client, QW_PARENT);
  POINTL pt;
  if (from_keyboard) {
    RECTL r;
    WinQueryWindowRect(frame, &r);
    pt = POINTL{r.xLeft, r.yTop};
  } else {
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    WinMapWindowPoints(HWND_DESKTOP, frame, &pt, 1);
  }
  WinPopupMenu(frame, client, app->menu, pt.x, pt.y, 0,
               PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
}

void RunCommand(KestrowApp* app, HWND client, USHORT id) {
  switch (id) {
    case IDM_SETTINGS:
      RunSetup(app, client);
      break;
    case IDM_FONT:
      ChooseFont(app, client);
      break;
    case IDM_HISTORY:
      ShowHistory(app, client);
      break;
    case IDM_DETAILS:
      RunLineDetails(app, client);
      break;
    case IDM_OPENLOG:
      OpenRouterLog(client);
      break;
    case IDM_ABOUT:
      WinDlgBox(HWND_DESKTOP, client, AboutDlgProc, &kKestrowResources, IDD_ABOUT, app);
      break;
    case IDM_QUIT:
      WinPostMsg(client, WM_CLOSE, 0, 0);
      break;
    case IDM_DISCONNECT:
      SendDisconnect(app);  // nothing while there is no connection
      break;
    case IDM_NOTIFY: {
      {
        std::lock_guard<std::mutex> g(app->settings_lock);
        app->settings.notify = app->settings.notify ? 0 : 1;
      }
      SaveProfileNow(app);
      break;
    }
    case IDM_RESETSCALES: {
      {
        std::lock_guard<std::mutex> g(app->settings_lock);
        ResetScales(&app->settings);   // the bars rescale from the next rates
      }
      SaveProfileNow(app);
      break;
    }
    case IDM_ONTOP:
      ToggleOnTop(app, client);
      break;
    case IDM_AUTOSTART:
      ToggleAutostart(app, client);
      break;
    default:
      break;
  }
}

MRESULT SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* st = static_cast<SetupState*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      st = reinterpret_cast<SetupState*>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, st);
      KestrowApp* app = st->app;
      ApplyStoredFont(app, hwnd);
      FixedText<kAddressSize> address;
      SecretText<kPasswordSize> password;   // wiped when it goes
      uint32_t log;
      {
        std::lock_guard<std::mutex> g(app->settings_lock);
        address.Set(app->settings.router_address);
        password.Set(app->settings.password);
        log = app->settings.log;
      }
      WinSetWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), address.c_str());
      WinSetWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), password.c_str());
      WinQueryWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), kEntryBufferSize, st->shown_address);
      WinQueryWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), kEntryBufferSize, st->shown_password);
      WinSendDlgItemMsg(hwnd, IDC_LOGGING, BM_SETCHECK, MPFROMSHORT(log & 0xFFFF), 0);
      if (!st->types.empty()) {
        char type[kTextSize + 1], user[kTextSize + 1];
        {
          std::lock_guard<std::mutex> g(app->settings_lock);
          SettingsName(app->settings.router_type, type);
          SettingsName(app->settings.router_user, user);
        }
        // A type set in the profile that is not found stays in the list, so OK keeps it.
        if (type[0] != '\0' && std::find(st->types.begin(), st->types.end(), type) == st->types.end())
          st->types.push_back(type);
        size_t selected = 0;
        for (size_t i = 0; i < st->types.size(); ++i) {
          const char* text = i == 0 ? WinText("Kestrow", "Built-in menu console") : st->types[i].c_str();
          WinSendDlgItemMsg(hwnd, IDC_ROUTERTYPE, LM_INSERTITEM, 0, reinterpret_cast<MPARAM>(text));
          if (st->types[i] == type) selected = i;
        }
        WinSendDlgItemMsg(hwnd, IDC_ROUTERTYPE, LM_SELECTITEM, MPFROMSHORT(USHORT(selected)), 0);
        WinSetWindowText(WinWindowFromID(hwnd, IDC_USER), user);
        WinSetWindowText(WinWindowFromID(hwnd, IDC_KEYFILE), app->transport.key_file);
        ShowTypeFields(hwnd, st);
      }
      return 0;
    }
    case WM_CONTROL:
      if (st && !st->types.empty() && SHORT1FROMMP(mp1) == IDC_ROUTERTYPE) ShowTypeFields(hwnd, st);
      return 0;
    case WM_COMMAND:
      if (!st) return 0;
      switch (SHORT1FROMMP(mp1)) {
        case IDC_KEYBROWSE:
          BrowseKeyFile(hwnd);
          return 0;
        case DID_OK: {
          KestrowApp* app = st->app;
          // Whole texts, never cut: one too long to keep is refused below.
          char address[kEntryBufferSize] = {}, password[kEntryBufferSize] = {};
          WinQueryWindowText(WinWindowFromID(hwnd, IDC_ROUTERIP), kEntryBufferSize, address);
          WinQueryWindowText(WinWindowFromID(hwnd, IDC_PASSWORD), kEntryBufferSize, password);
          // At a first start the values shown are the ones chosen, edited or not.
          const bool first = app->first_setup;
          const bool address_edited = first || std::strcmp(address, st->shown_address) != 0;
          const bool password_edited = first || std::strcmp(password, st->shown_password) != 0;
          TrimAddress(address);   // saved and used as the keyring's key without them
          if (const char* problem = EntryProblem(address, password)) {
            explicit_bzero(password, sizeof password);
            WinMessageBox(HWND_DESKTOP, hwnd, problem, WinText("Kestrow", "Kestrow Setup"), 0, MB_OK | MB_ICONHAND);
            return 0;   // the dialog stays, with the texts as typed
          }
          uint32_t log = SHORT1FROMMP(WinSendDlgItemMsg(hwnd, IDC_LOGGING, BM_QUERYCHECK, 0, 0));
          // The router type and its user name, in the dialog that has them.
          const bool with_types = !st->types.empty();
          const std::string type = with_types ? SelectedType(hwnd, st) : "";
          char user[kEntryBufferSize] = {};
          if (with_types && TypeNeedsUser(st, type)) {
            WinQueryWindowText(WinWindowFromID(hwnd, IDC_USER), kEntryBufferSize, user);
            const char* problem = nullptr;
            if (user[0] == '\0')
              problem = WinText("Kestrow", "This router type logs in with a user name: enter it. Nothing was changed.");
            else if (std::strlen(user) > static_cast<size_t>(kTextSize))
              problem = WinText("Kestrow", "The user name is longer than 20 bytes, the most Kestrow keeps. Nothing was changed.");
            if (problem) {
              explicit_bzero(password, sizeof password);
              WinMessageBox(HWND_DESKTOP, hwnd, problem, WinText("Kestrow", "Kestrow Setup"), 0, MB_OK | MB_ICONHAND);
              return 0;
            }
          }
          // The key file, where the router is reached over SSH; hidden, it stays as it is.
          std::vector<char> key(kKeyFileBufferSize, '\0');
          const bool with_key = with_types && TypeIsSsh(st, type);
          if (with_key) {
            WinQueryWindowText(WinWindowFromID(hwnd, IDC_KEYFILE), kKeyFileBufferSize, key.data());
            char problem[kKeyFileBufferSize + 512];   // the path and the sentence around it
            if (KeyFileProblem(key.data(), problem, sizeof problem)) {
              explicit_bzero(password, sizeof password);
              WinMessageBox(HWND_DESKTOP, hwnd, problem, WinText("Kestrow", "Kestrow Setup"), 0, MB_OK | MB_ICONHAND);
              return 0;
            }
          }
          const bool key_changed = with_key && std::strcmp(key.data(), app->transport.key_file) != 0;
          bool reconnect = key_changed, password_changed = false;
          char old_address[kAddressSize];
          {
            std::lock_guard<std::mutex> g(app->settings_lock);
            SetText(old_address, app->settings.router_address);
            if (address_edited) {
              std::memset(app->settings.router_address, 0, kAddressSize);
              SetText(app->settings.router_address, address);
              reconnect = true;
            }
            if (password_edited) {
              explicit_bzero(app->settings.password, kPasswordSize);
              SetText(app->settings.password, password);
              reconnect = password_changed = true;
            }
            app->settings.log = log;
            if (with_types) {
              char old_type[kTextSize + 1], old_user[kTextSize + 1];
              SettingsName(app->settings.router_type, old_type);
              SettingsName(app->settings.router_user, old_user);
              if (type != old_type || std::strcmp(user, old_user) != 0) reconnect = true;
              std::memset(app->settings.router_type, 0, kTextSize);
              std::memcpy(app->settings.router_type, type.data(), std::min<size_t>(type.size(), kTextSize));
              std::memset(app->settings.router_user, 0, kTextSize);
              std::memcpy(app->settings.router_user, user, std::min<size_t>(std::strlen(user), kTextSize));
            }
          }
          explicit_bzero(password, sizeof password);
          // The keyring follows: the password stored, the entry moved to a new address.
          if (app->keyring) KeeperChanged(&app->keeper, old_address, password_changed);
          EndFirstSetup(app);
          if (key_changed) RouterTargetSetKeyFile(&app->target, key.data());
          if (reconnect) {   // new settings apply at once
            PublishRouterTarget(app);
            RestartStatusConnection(&app->link);
          }
          SaveProfileNow(app);   // kept at once, not only at exit
          if (key_changed) {     // the key's own line, beside the record's
            std::snprintf(app->transport.key_file, sizeof app->transport.key_file, "%s", key.data());
            SaySaveFailure(app->profile_path, SaveProfileText(app->profile_path, "SSHKEY", key.data()), stderr);
          }
          WinDismissDlg(hwnd, 1);
          return 0;
        }
        case DID_CANCEL:
          WinDismissDlg(hwnd, 1);
          return 0;
        default:
          return 0;
      }
    case WM_CLOSE:
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {   // in the desktop's font, not the panel's
      char version[64];   // "Version " and the version in any language
      const char* args[] = {KESTROW_VERSION};
      if (WinFormatText(version, sizeof version, WinText("Kestrow", "Version %1"), args, 1) >= 0)
        WinSetWindowText(WinWindowFromID(hwnd, IDC_VERSION), version);
      return 0;
    }
    case WM_COMMAND:   // OK, Enter, and Esc (which arrives as Cancel) end it
      if (SHORT1FROMMP(mp1) == DID_OK || SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 1);
      return 0;
    case WM_CLOSE:
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}
