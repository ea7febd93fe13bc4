// Resource identifiers of the program file: the frame, the popup menu and its
// commands, the two dialogs and their controls, the icons.
#pragma once

constexpr unsigned ID_FRAME        = 1;    // the frame window; also its icon
constexpr unsigned IDM_POPUP       = 30;   // popup menu
constexpr unsigned IDM_SETTINGS    = 31;
constexpr unsigned IDM_FONT        = 32;
constexpr unsigned IDM_ABOUT       = 33;
constexpr unsigned IDM_QUIT        = 34;
constexpr unsigned IDM_DISCONNECT  = 35;
constexpr unsigned IDM_HISTORY     = 36;   // "History...": the History window
constexpr unsigned IDM_NOTIFY      = 37;   // checkable: desktop notifications on drop and return
// Desktop switches and the scales, after Settings and before About.
constexpr unsigned IDM_RESETSCALES = 38;   // both bar maxima back to 1
constexpr unsigned IDM_ONTOP       = 39;   // checkable: "ONTOP"
constexpr unsigned IDM_AUTOSTART   = 40;   // checkable: "AUTOSTART", the autostart entry
constexpr unsigned IDM_OPENLOG     = 41;   // Router.Log in the desktop's application for it
constexpr unsigned IDM_DETAILS     = 42;   // "Line Details...": the line quality figures

constexpr unsigned IDD_SETUP       = 200;  // "Kestrow Setup"
constexpr unsigned IDC_LOGGING     = 210;  // check box "Logging on"
constexpr unsigned IDC_ROUTERIP    = 211;  // entry field: router address
constexpr unsigned IDC_PASSWORD    = 212;  // entry field: Telnet password
constexpr unsigned IDC_GRP_ROUTER  = 213;
constexpr unsigned IDC_GRP_PASS    = 214;
// The settings dialog with a router type, when router definitions are found.
constexpr unsigned IDD_SETUP_TYPES = 220;  // "Kestrow Setup", with the router type
constexpr unsigned IDC_ROUTERTYPE  = 221;  // drop-down list: the built-in console, then the router types
constexpr unsigned IDC_USER        = 222;  // entry field: the user name, shown for a type that asks for one
constexpr unsigned IDC_GRP_TYPE    = 223;
constexpr unsigned IDC_GRP_USER    = 224;
// The SSH key file, shown when the router is reached over SSH (the profile's
// TRANSPORT, or a router type for SSH): empty for a password login.
constexpr unsigned IDC_KEYFILE     = 225;  // entry field: the private key file's path
constexpr unsigned IDC_KEYBROWSE   = 226;  // push button "Browse...": a file chooser in ~/.ssh
constexpr unsigned IDC_GRP_KEY     = 227;

constexpr unsigned IDD_ABOUT       = 300;  // "About Kestrow"
constexpr unsigned IDI_ABOUT       = 302;  // the icon shown in the about box
constexpr unsigned IDC_VERSION     = 303;  // the about box's "Version ..." line

constexpr unsigned IDD_DETAILS     = 400;  // "Line Details"
constexpr unsigned IDC_DETAIL_LABELS = 401;  // the figures' labels, one a line
constexpr unsigned IDC_DETAIL_VALUES = 402;  // their values with units, beside them
