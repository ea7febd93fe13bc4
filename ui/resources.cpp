// Templates of the popup menu and the two dialogs, and the icon table.
#include "ui/resources.h"

#include "settings/settings.h"
#include "ui/dialog.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0.0"
#endif

namespace {

// "~" marks each item's mnemonic: a different letter for each.
const MenuItemTemplate kPopupItems[] = {
    {IDM_DISCONNECT, "~Disconnect", MIS_TEXT, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_SETTINGS, "~Settings", MIS_TEXT, 0},
    {IDM_FONT, "~Font...", MIS_TEXT, 0},
    {IDM_HISTORY, "~History...", MIS_TEXT, 0},
    {IDM_OPENLOG, "~Open Router.Log", MIS_TEXT, 0},
    {IDM_NOTIFY, "~Notify", MIS_TEXT | MIS_CHECKABLE, 0},
    {IDM_RESETSCALES, "~Reset Scales", MIS_TEXT, 0},
    {IDM_ONTOP, "Stay on ~Top", MIS_TEXT | MIS_CHECKABLE, 0},
    {IDM_AUTOSTART, "Start at ~Login", MIS_TEXT | MIS_CHECKABLE, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_ABOUT, "~About", MIS_TEXT, 0},
    {0, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {IDM_QUIT, "~Quit", MIS_TEXT, 0},
};

const MenuTemplate kMenus[] = {
    {IDM_POPUP, kPopupItems, int(sizeof kPopupItems / sizeof kPopupItems[0])},
};

constexpr LONG kEntryLimit = kTextSize - 1;  // what a 20-byte text field holds

// Template order is tab order and z order.
const DlgItemTemplate kSetupItems[] = {
    {WC_ENTRYFIELD, IDC_ROUTERIP, "", 18, 98, 116, 8, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, kEntryLimit, 0},
    {WC_ENTRYFIELD, IDC_PASSWORD, "", 18, 60, 116, 8,
     ES_MARGIN | ES_AUTOSCROLL | ES_UNREADABLE | WS_TABSTOP, kEntryLimit, 0},
    {WC_AUTOCHECKBOX, IDC_LOGGING, "Logging on", 10, 28, 114, 10, WS_TABSTOP, 0, 0},
    {WC_PUSHBUTTON, DID_OK, "OK", 62, 8, 40, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
    {WC_PUSHBUTTON, DID_CANCEL, "Cancel", 104, 8, 40, 14, WS_TABSTOP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_ROUTER, "Router IP-Address", 6, 88, 138, 30, WS_GROUP, 0, 0},
    {WC_GROUPBOX, IDC_GRP_PASS, "Router Telnet Password", 6, 50, 138, 30, WS_GROUP, 0, 0},
};

const DlgItemTemplate kAboutItems[] = {
    {WC_ICON, IDI_ABOUT, nullptr, 109, 121, 20, 16, 0, 0, IDI_ABOUT},
    {WC_CENTERTEXT, 0, "Kestrow for Linux", 7, 103, 224, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, "Version " KESTROW_VERSION, 33, 91, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, "ADSL router status at a glance", 33, 79, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, "Free software", 33, 67, 172, 8, 0, 0, 0},
    {WC_CENTERTEXT, 0, "by the Kestrow developers", 33, 55, 172, 8, 0, 0, 0},
    {WC_PUSHBUTTON, DID_OK, "OK", 76, 13, 87, 14, WS_TABSTOP | BS_DEFAULT, 0, 0},
};

const DlgTemplate kDialogs[] = {
    {IDD_SETUP, "Kestrow Setup", 106, 92, 150, 124, FCF_TITLEBAR | FCF_SYSMENU, kSetupItems,
     int(sizeof kSetupItems / sizeof kSetupItems[0])},
    {IDD_ABOUT, "About Kestrow", 60, 10, 238, 147, FCF_TITLEBAR | FCF_SYSMENU, kAboutItems,
     int(sizeof kAboutItems / sizeof kAboutItems[0])},
};

const IconResource kIcons[] = {
    {ID_FRAME, ":/kestrow/kestrow-48.png"},
    {IDI_ABOUT, ":/kestrow/kestrow-64.png"},
};

}  // namespace

const ResourceTable kKestrowResources = {
    kMenus, int(sizeof kMenus / sizeof kMenus[0]),
    kDialogs, int(sizeof kDialogs / sizeof kDialogs[0]),
    kIcons, int(sizeof kIcons / sizeof kIcons[0]),
};
