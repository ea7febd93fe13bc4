// The XDG autostart entry that starts Kestrow at login:
// $XDG_CONFIG_HOME/autostart/kestrow.desktop (XDG_CONFIG_HOME defaults to
// ~/.config), a desktop entry whose Exec runs the installed launcher with the
// directory of the profile it was ticked from.
#pragma once

#include <cstddef>

// An entry's text: the fixed keys (under 512 bytes), the launcher's path and
// the directory, each at most PATH_MAX (4096) bytes, which escaping makes at
// most four times as long in Exec and twice as long in TryExec (the launcher).
constexpr size_t kAutostartEntryMax = 10 * 4096 + 512;

// The entry's path into `out`. 0 or an errno value.
int AutostartEntryPath(char* out, size_t cap);

// The entry's text for the launcher at `launcher`, run on the profile
// directory `dir` (its one argument; null: none), into `out`, with its NUL.
// Returns the length, or a negated errno value: -EINVAL for a path that is not
// absolute, -EILSEQ for one that is not UTF-8 or holds control characters or
// '%' (a desktop entry cannot carry them reliably), -ENAMETOOLONG when it does
// not fit. Exec quotes each path as the Desktop Entry rules ask (double quotes,
// a backslash before " ` $ \, then the string escape of \).
int FormatAutostartEntry(const char* launcher, const char* dir, char* out, size_t cap);

// 0 when `launcher` is an installed program this user may run, else the
// errno value of the check (ENOENT: not installed).
int CheckAutostartLauncher(const char* launcher);

// Writes the entry for `launcher` on `dir`, making the directories it needs
// (mode 0700) and replacing an old entry atomically (through a link, its
// target). Returns 0 or an errno value; an entry whose launcher
// CheckAutostartLauncher refuses is not written.
int WriteAutostartEntry(const char* launcher, const char* dir);

// Removes the entry. Returns 0, also when there was none, or an errno value.
int RemoveAutostartEntry();
