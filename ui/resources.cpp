// Templates of the popup menu and the two dialogs, and the icon table.
#include "ui/resources.h"

#include "settings/settings.h"
#include "ui/dialog.h"

#ifndef KESTROW_VERSION
// Used only when the build does not set the version itself. Whatever replaces it must also be a
// quoted string: kAboutItems puts it right after the literal "Version " and relies on the compiler
// joining the two, here into "Version 0.0". A bare number would not compile there.
#define KESTROW_VERSION "0.0"
#endif

namespace {

// The templates' texts are translated by the window layer in the program's
// text context, "Kestrow". "~" marks each item's mnemonic: a different letter
// for each (in each language).

const MenuItemTemplate kPopupItems[] = {
    {IDM_DISCONNECT, WIN_TEXT_NOOP("Kestrow", "~Disconnect"), MIS_TEXT, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_SETTINGS, WIN_TEXT_NOOP("Kestrow", "~Settings"), MIS_TEXT, 0},
    {IDM_FONT, WIN_TEXT_NOOP("Kestrow", "~Font..."), MIS_TEXT, 0},
    {IDM_HISTORY, WIN_TEXT_NOOP("Kestrow", "~History..."), MIS_TEXT, 0},
    {IDM_OPENLOG, WIN_TEXT_NOOP("Kestrow", "~Open Router.Log"), MIS_TEXT, 0},
    {IDM_NOTIFY, WIN_TEXT_NOOP("Kestrow", "~Notify"), MIS_TEXT | MIS_CHECKABLE, 0},
    {IDM_RESETSCALES, WIN_TEXT_NOOP("Kestrow", "~Reset Scales"), MIS_TEXT, 0},
    {IDM_ONTOP, WIN_TEXT_NOOP("Kestrow", "Stay on ~Top"), MIS_TEXT | MIS_CHECKABLE, 0},
    {IDM_AUTOSTART, WIN_TEXT_NOOP("Kestrow", "Start at ~Login"), MIS_TEXT | MIS_CHECKABLE, 0},
    {IDM_DETAILS, WIN_TEXT_NOOP("Kestrow", "L~ine Details..."), MIS_TEXT, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_ABOUT, WIN_TEXT_NOOP("Kestrow", "~About"), MIS_TEXT, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_QUIT, WIN_TEXT_NOOP("Kestrow", "~Quit"), MIS_TEXT, 0},
};

// The item count is taken from the array, so a line added to kPopupItems or removed from it needs
// no change here; at present it comes to 15, the three separators included. This works only while
// kPopupItems is a true array in this file: through a pointer, sizeof would give a wrong count.
const MenuTemplate kMenus[] = {
    {IDM_POPUP, kPopupItems, int(sizeof kPopupItems / sizeof kPopupItems[0])},
};

// Template order is tab order and z order.
const DlgItemTemplate kSetupItems[] = {
    {WC_ENTRYFIELD, IDC_ROUTERIP, "", 18, 98, 116, 8, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, kEntryLimit, 0},
    {WC_ENTRYFIELD, IDC_PASSWORD, "", 18, 60, 116, 8,
     ES_MARGIN | ES_AUTOSCROLL | ES_UNREADABLE | WS_TABSTOP, kEntryLimit, 0},
    {WC_AUTOCHECKBOX, IDC_LOGGING, WIN_TEXT_NOOP("Kestrow", "Logging on"), 10, 28, 114, 10, WS_TABSTOP, 0, 0},
    {WC_PUSHBUTTON, DID_OK, WIN_TEXT_NOOP("Kestrow", "OK"), 62, 8, 40, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
    {WC_PUSHBUTTON, DID_CANCEL, WIN_TEXT_NOOP("Kestrow", "Cancel"), 104, 8, 40, 14, WS_TABSTOP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_ROUTER, WIN_TEXT_NOOP("Kestrow", "Router IP-Address"), 6, 88, 138, 30, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_PASS, WIN_TEXT_NOOP("Kestrow", "Router Telnet Password"), 6, 50, 138, 30, WS_GROUP, 0, 0},
};

// The same with the router type, the user name and the SSH key file between the
// password and the switch, 84 units taller.
const DlgItemTemplate kSetupTypeItems[] = {
    {WC_ENTRYFIELD, IDC_ROUTERIP, "", 18, 182, 116, 8, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, kEntryLimit, 0},
    {WC_ENTRYFIELD, IDC_PASSWORD, "", 18, 144, 116, 8,
     ES_MARGIN | ES_AUTOSCROLL | ES_UNREADABLE | WS_TABSTOP, kEntryLimit, 0},
    {WC_DROPDOWN, IDC_ROUTERTYPE, "", 14, 112, 124, 12, WS_TABSTOP, 0, 0},
    {WC_ENTRYFIELD, IDC_USER, "", 18, 88, 116, 8, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, kEntryLimit, 0},
    {WC_ENTRYFIELD, IDC_KEYFILE, "", 18, 60, 74, 8, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, kKeyFileLimit, 0},
    {WC_PUSHBUTTON, IDC_KEYBROWSE, WIN_TEXT_NOOP("Kestrow", "Browse..."), 96, 57, 42, 14, WS_TABSTOP, 0, 0},
    {WC_AUTOCHECKBOX, IDC_LOGGING, WIN_TEXT_NOOP("Kestrow", "Logging on"), 10, 28, 114, 10, WS_TABSTOP, 0, 0},
    {WC_PUSHBUTTON, DID_OK, WIN_TEXT_NOOP("Kestrow", "OK"), 62, 8, 40, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
    {WC_PUSHBUTTON, DID_CANCEL, WIN_TEXT_NOOP("Kestrow", "Cancel"), 104, 8, 40, 14, WS_TABSTOP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_ROUTER, WIN_TEXT_NOOP("Kestrow", "Router IP-Address"), 6, 172, 138, 30, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_PASS, WIN_TEXT_NOOP("Kestrow", "Router Telnet Password"), 6, 134, 138, 30, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_TYPE, WIN_TEXT_NOOP("Kestrow", "Router type"), 6, 106, 138, 26, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_USER, WIN_TEXT_NOOP("Kestrow", "User name"), 6, 78, 138, 26, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_KEY, WIN_TEXT_NOOP("Kestrow", "SSH key file"), 6, 50, 138, 26, WS_GROUP, 0, 0},
};

// The four numbers after each text are x, y, width and height, with y counted upwards from the
// bottom edge: OK sits at 13 and the top line of text at 103. The five texts step down by 12
// units. Everything is centred on x = 119, half the dialog's width of 238 in kDialogs (33 + 172 /
// 2, 109 + 20 / 2), so a new width there means new x values here. Only the version line has an id
// of its own among the texts, since it is the one rewritten at run time.
const DlgItemTemplate kAboutItems[] = {
    {WC_ICON, IDI_ABOUT, nullptr, 109, 121, 20, 16, 0, 0, IDI_ABOUT},
    {WC_CENTERTEXT, 0, WIN_TEXT_NOOP("Kestrow", "Kestrow for Linux"), 7, 103, 224, 8, 0, 0, 0},
    // The dialog writes "Version %1" in the user's language.
    {WC_CENTERTEXT, IDC_VERSION, "Version " KESTROW_VERSION, 33, 91, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, WIN_TEXT_NOOP("Kestrow", "ADSL router status at a glance"), 33, 79, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, WIN_TEXT_NOOP("Kestrow", "Free software"), 33, 67, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, WIN_TEXT_NOOP("Kestrow", "by the Kestrow developers"), 33, 55, 172, 8, 0, 0, 0},
    {WC_PUSHBUTTON, DID_OK, WIN_TEXT_NOOP("Kestrow", "OK"), 76, 13, 87, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
};

// Two columns of lines: the figures' labels and their values; 14 lines of 8 units.
const DlgItemTemplate kDetailsItems[] = {
    {WC_LEFTTEXT, IDC_DETAIL_LABELS, "", 8, 30, 128, 116, 0, 0, 0},
    {WC_LEFTTEXT, IDC_DETAIL_VALUES, "", 140, 30, 60, 116, 0, 0, 0},
    {WC_PUSHBUTTON, DID_OK, WIN_TEXT_NOOP("Kestrow", "OK"), 80, 8, 48, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
};

// Each size has to hold its items' farthest edges. In Line Details the value column ends at 140 +
// 60 = 200 of 208, and both columns reach up to 30 + 116 = 146 of 152. As y grows upwards, a row
// put in low down raises all that stands above it: the taller setup dialog is 208 high instead of
// 124, and its address field moves from 98 to 182, the same 84 units, while OK and Cancel stay at
// 8.
const DlgTemplate kDialogs[] = {
    {IDD_SETUP, WIN_TEXT_NOOP("Kestrow", "Kestrow Setup"), 106, 92, 150, 124, FCF_TITLEBAR | FCF_SYSMENU, kSetupItems,
     int(sizeof kSetupItems / sizeof kSetupItems[0])},
    {IDD_SETUP_TYPES, WIN_TEXT_NOOP("Kestrow", "Kestrow Setup"), 106, 36, 150, 208, FCF_TITLEBAR | FCF_SYSMENU,
     kSetupTypeItems, int(sizeof kSetupTypeItems / sizeof kSetupTypeItems[0])},
    {IDD_ABOUT, WIN_TEXT_NOOP("Kestrow", "About Kestrow"), 60, 10, 238, 147, FCF_TITLEBAR | FCF_SYSMENU, kAboutItems,
     int(sizeof kAboutItems / sizeof kAboutItems[0])},
    {IDD_DETAILS, WIN_TEXT_NOOP("Kestrow", "Line Details"), 60, 10, 208, 152, FCF_TITLEBAR | FCF_SYSMENU,
     kDetailsItems, int(sizeof kDetailsItems / sizeof kDetailsItems[0])},
};

// The ":/" paths name entries in Qt's resource system, not files on disk. The compiler does not
// check them, so a renamed image shows up only at run time. ID_FRAME is also the id KestrowStart
// gives the main window, and IDI_ABOUT is the one the icon item in kAboutItems ends with.
const IconResource kIcons[] = {
    {ID_FRAME, ":/kestrow/kestrow-48.png"},
    {IDI_ABOUT, ":/kestrow/kestrow-64.png"},
};

}  // namespace

// A const object at this level is private to its source file by default; the extern declaration in
// ui/resources.h, included above, is what lets KestrowStart link to it. The table holds only
// pointers and counts, which stay good for the whole run because the arrays are static. Each count
// must come from the array named just before it.
const ResourceTable kKestrowResources = {
    kMenus, int(sizeof kMenus / sizeof kMenus[0]),
    kDialogs, int(sizeof kDialogs / sizeof kDialogs[0]),
    kIcons, int(sizeof kIcons / sizeof kIcons[0]),
};
