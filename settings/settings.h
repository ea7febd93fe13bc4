// The persistent settings record, its defaults and the profile store.
#pragma once

#include <cstdint>

// Window placement as the window system reports it; coordinates with the
// origin at the bottom left of the desktop. 36 bytes, stored as they are.
struct SWP {
  uint32_t fl;                 // SWP_* flags
  int32_t  cy, cx, y, x;
  uint32_t hwndInsertBehind;
  uint32_t hwnd;
  uint32_t ulReserved1, ulReserved2;
};
static_assert(sizeof(SWP) == 36, "SWP is stored at 36 bytes");

constexpr uint32_t SWP_SIZE = 0x1;
constexpr uint32_t SWP_MOVE = 0x2;
constexpr uint32_t SWP_SHOW = 0x8;

constexpr int kFontSize = 40;   // "points.face name" and its NUL
constexpr int kTextSize = 20;   // every entered or scraped text: 19 characters and the NUL

struct Settings {
  SWP     placement;                 // "CLIENTSWP"
  char    font[kFontSize];           // "FONT"
  char    router_address[kTextSize]; // "ROUTERIP"
  char    password[kTextSize];       // "PASS"
  int32_t tx_max;                    // "TXMAX", kilobits per second
  int32_t rx_max;                    // "RXMAX", kilobits per second
  uint32_t log;                      // "LOG": 0 off, 1 on
};

constexpr const char* kProfileName = "Kestrow.INI";

// Fills `s` with the defaults; `screen_width` places the window at the right.
void SetDefaultSettings(Settings* s, int32_t screen_width);
// Overlays what the profile at `path` holds on `s`; unreadable parts keep their value.
// Returns 0, or an errno value when the file could not be read at all.
int LoadSettings(Settings* s, const char* path = kProfileName);
// Writes the whole record to the profile at `path`, atomically, mode 0600,
// keeping content it does not know. Returns 0 or an errno value.
int SaveSettings(const Settings* s, const char* path = kProfileName);
