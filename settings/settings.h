// The persistent settings record, its defaults and the profile store.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the window stands, as the profile stores it ("CLIENTSWP": nine 32-bit
// words, 36 bytes, in this order). Coordinates with the origin at the bottom left
// of the desktop. The window layer's own record is converted to and from this at
// the window's edge (ui/placement.h).
struct WindowPlace {
  uint32_t flags;              // kPlace* bits, and any others as read
  int32_t  cy, cx, y, x;       // height, width, bottom and left edge, in pixels
  uint32_t kept[4];            // the window system's last four words (z-order, handle, two reserved),
                               // unused here and stored as they were reported
};
static_assert(sizeof(WindowPlace) == 36, "the place is stored at 36 bytes");

constexpr uint32_t kPlaceSize = 0x1;   // the size applies
constexpr uint32_t kPlaceMove = 0x2;   // the position applies
constexpr uint32_t kPlaceShow = 0x8;   // the window is shown

constexpr int kFontSize = 40;   // "points.face name" and its NUL
constexpr int kTextSize = 20;   // a fixed-width profile text and every scraped text: 19 characters and the NUL
// The router address as typed: a host name as long as DNS allows (253
// characters), or an IPv6 literal in brackets, with ":65535" and the NUL
// (262 bytes), rounded up to 264 so that the record has no padding.
constexpr int kAddressMax = 1 + 253 + 1 + 6;   // the longest address, in bytes
constexpr int kAddressSize = 264;
// The router password: 63 bytes, the longest routers take (as a WPA
// passphrase), and the NUL.
constexpr int kPasswordMax = 63;
constexpr int kPasswordSize = kPasswordMax + 1;
static_assert(kAddressSize > kAddressMax, "the longest address and its NUL fit");

struct Settings {
  WindowPlace placement;             // "CLIENTSWP"
  char    font[kFontSize];           // "FONT"
  char    router_address[kAddressSize]; // "ROUTERIP", or "ROUTERIPLONG" when it is longer than 19 bytes
  char    password[kPasswordSize];   // "PASS", or "PASSLONG" when it is longer than 19 bytes
  int32_t tx_max;                    // "TXMAX", kilobits per second
  int32_t rx_max;                    // "RXMAX", kilobits per second
  uint32_t log;                      // "LOG": 0 off, 1 on
  uint32_t notify;                   // "NOTIFY": desktop notifications, 0 off, else on
  // Desktop switches, 0 off, 1 on; a profile without them means off.
  uint32_t on_top;                   // "ONTOP": the window stays above others
  uint32_t autostart;                // "AUTOSTART": an autostart entry starts Kestrow at login
  // How the router's console is driven (status/definition.h). Written to the
  // profile only when set: a profile without them is the built-in menu console.
  // Names of up to 20 characters: a NUL ends them when they are shorter, so
  // they are read with a bound (SettingsName), not as NUL-terminated texts.
  char    router_type[kTextSize];    // "ROUTERTYPE": a router definition's name; empty: built in
  char    router_user[kTextSize];    // "ROUTERUSER": the user name, for a type that logs in with one
};

constexpr const char* kProfileName = "Kestrow.INI";

// One of the record's 20-character names (router_type, router_user) as a text
// of its own: up to its NUL or all 20 characters, and a NUL, into `out` (kTextSize + 1 bytes).
inline void SettingsName(const char (&name)[kTextSize], char (&out)[kTextSize + 1]) {
  int i = 0;
  for (; i < kTextSize && name[i] != '\0'; ++i) out[i] = name[i];
  out[i] = '\0';
}

// Fills `s` with the defaults; `screen_width` places the window at the right.
// Every byte of the record is set (texts are zero after their NUL). The password
// is the build's KESTROW_DEFAULT_PASSWORD (a CMake cache variable).
void SetDefaultSettings(Settings* s, int32_t screen_width);
// Overlays what the profile at `path` holds on `s`; unreadable parts keep their value.
// Returns 0, or an errno value when the file could not be read at all.
// Reads at most the first 1 MiB of the file, line by line through a fixed buffer,
// so a huge or binary file costs little. Only a regular file is read (EISDIR for
// a directory, EINVAL for anything else). The format and what is taken for each
// field: settings/profile.h. Every text field of `s` ends in a NUL afterwards.
int LoadSettings(Settings* s, const char* path = kProfileName);
// Both bar maxima back to 1: the bars rescale from the next rates.
void ResetScales(Settings* s);
// Writes the whole record to the profile at `path`, atomically, mode 0600,
// keeping content it does not know. Returns 0 or an errno value.
// When `path` is a symbolic link (or a chain of them), the file it leads to is
// the one replaced, and the link stays; "the old file" below is that target.
// A new file is created beside the old one (`path`.PID.N.tmp, O_EXCL, mode 0600),
// written, flushed to disk and renamed over `path`; then the directory is flushed
// (best effort: once the rename is done the save has succeeded).
// Lines of the old file that Kestrow does not know are copied in order (line ends
// become LF), our lines replace their old ones in place (later duplicates
// are dropped) or are added at the end of the first "SETTING" application, which
// is added when there is none. Bounded: at most kKeepMax (64 KiB) of unknown lines
// are kept, from the first 1 MiB of the old file; lines over 1024 bytes are not
// kept; our lines are always written. An old file that cannot be read is
// replaced without its unknown lines. On failure the old file is untouched and
// the new one removed. A process killed during a save leaves the old profile
// whole (and possibly a stray .tmp file) or the new one whole.
int SaveSettings(const Settings* s, const char* path = kProfileName);

// The longest text SaveProfileText writes: its line, KEY="TEXT", within the
// 1024 bytes a profile line may have, with room for a key of up to 20 characters.
constexpr size_t kProfileTextMax = 1000;
// Sets `key` (1 to 20 characters: letters, digits, '_') of the "SETTING"
// application to `text` as a quoted value, KEY="TEXT", in the profile at `path`:
// its old line is replaced in place (later ones dropped) or the line is added at
// the end of the first "SETTING" (added when there is none); an empty `text`
// drops the key. Every other line is kept as it is, and the file is written as
// SaveSettings writes it (atomically, mode 0600, through links). EINVAL for a key
// or a text that the line cannot hold (longer than kProfileTextMax, or with a
// CR, LF or NUL: there are no escapes). 0 or an errno value; on failure the
// profile is untouched. For the keys the record does not hold (settings/profile.h).
int SaveProfileText(const char* path, const char* key, const char* text);

// The steps of a save, reported to a SaveStepHook after each one is done.
enum SaveStep {
  kSaveCreated,     // the new file exists, empty
  kSaveWrote,       // one write to the new file (there may be several)
  kSaveSynced,      // the new file is on disk
  kSaveClosed,      // the new file is closed
  kSaveRenamed,     // the new file has replaced the old one
  kSaveDirSynced,   // the directory entry is on disk
};
using SaveStepHook = void (*)(SaveStep step, void* ctx);
// SaveSettings, calling `hook(step, ctx)` after each step (null: no calls). The
// crash tests use it to stop a saving process at every step.
int SaveSettingsSteps(const Settings* s, const char* path, SaveStepHook hook, void* ctx);

// Parses profile text (the whole file's bytes) into an overlay on `s`, as
// LoadSettings does with a file, with the same limits. No I/O, no allocation,
// any bytes accepted: this is the profile reader's entry for fuzzing.
// Returns how many of the fields (kFieldCount) were taken from the text.
int ParseProfile(const char* text, size_t len, Settings* s);
