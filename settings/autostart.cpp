// Writing and removing the autostart entry.
#include "settings/autostart.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "settings/files.h"

namespace {

constexpr const char* kEntryName = "kestrow.desktop";

// True when `s` is well-formed UTF-8 without control characters (C0, DEL).
bool IsPrintableUtf8(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) { ++p; continue; }
    int more;
    uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) { more = 1; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { more = 2; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { more = 3; cp = c & 0x07; }
    else return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    p += more + 1;
  }
  return true;
}

// Appends text to out at *len, keeping room for the NUL. False when full.
bool Append(char* out, size_t cap, size_t* len, const char* text, size_t n) {
  if (n >= cap - *len) return false;
  memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

bool AppendText(char* out, size_t cap, size_t* len, const char* text) {
  return Append(out, cap, len, text, strlen(text));
}

// Appends `arg` as one quoted Exec argument, string-escaped for the file.
bool AppendExecArgument(char* out, size_t cap, size_t* len, const char* arg) {
  if (!Append(out, cap, len, "\"", 1)) return false;
  for (const char* p = arg; *p; ++p) {
    const char* put;
    switch (*p) {
      case '"':  put = "\\\\\""; break;   // \" in the argument, its \ escaped in the file
      case '`':  put = "\\\\`"; break;
      case '$':  put = "\\\\$"; break;
      case '\\': put = "\\\\\\\\"; break;  // \\ in the argument: four in the file
      default:   if (!Append(out, cap, len, p, 1)) return false; continue;
    }
    if (!AppendText(out, cap, len, put)) return false;
  }
  return Append(out, cap, len, "\"", 1);
}

// Appends `value` with the string escape of the backslash.
bool AppendString(char* out, size_t cap, size_t* len, const char* value) {
  for (const char* p = value; *p; ++p)
    if (!(*p == '\\' ? AppendText(out, cap, len, "\\\\") : Append(out, cap, len, p, 1))) return false;
  return true;
}

// The autostart directory, $XDG_CONFIG_HOME/autostart.
int AutostartDirectory(char* out, size_t cap) {
  return UserDirectory("XDG_CONFIG_HOME", ".config", "autostart", out, cap);
}

}  // namespace

int AutostartEntryPath(char* out, size_t cap) {
  char dir[PATH_MAX];
  int err = AutostartDirectory(dir, sizeof dir);
  if (err != 0) return err;
  int n = snprintf(out, cap, "%s/%s", dir, kEntryName);
  return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
}

namespace {

// 0 when `path` can go into Exec: absolute, UTF-8 without control characters
// or '%'; else the negated errno value FormatAutostartEntry returns.
int CheckExecPath(const char* path) {
  if (!path || path[0] != '/') return -EINVAL;
  // '%' would have to be written "%%" in Exec, and launchers disagree on
  // whether the program's own path is unescaped first: not carried at all.
  if (!IsPrintableUtf8(path) || strchr(path, '%')) return -EILSEQ;
  return 0;
}

}  // namespace

int FormatAutostartEntry(const char* launcher, const char* dir, char* out, size_t cap) {
  int bad = CheckExecPath(launcher);
  if (bad == 0 && dir) bad = CheckExecPath(dir);
  if (bad != 0) return bad;
  if (cap == 0) return -ENAMETOOLONG;
  size_t len = 0;
  out[0] = 0;
  bool ok = AppendText(out, cap, &len,
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Kestrow\n"
                       "Comment=Live ADSL router line status, rates, uptime and WAN address\n"
                       "Icon=kestrow\n"
                       "Exec=") &&
            AppendExecArgument(out, cap, &len, launcher) &&
            (!dir || (Append(out, cap, &len, " ", 1) && AppendExecArgument(out, cap, &len, dir))) &&
            AppendText(out, cap, &len, "\nTryExec=") && AppendString(out, cap, &len, launcher) &&
            AppendText(out, cap, &len, "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  return ok ? static_cast<int>(len) : -ENAMETOOLONG;
}

int CheckAutostartLauncher(const char* launcher) {
  if (!launcher || !*launcher) return ENOENT;
  return access(launcher, X_OK) == 0 ? 0 : errno;
}

int WriteAutostartEntry(const char* launcher, const char* dir) {
  char text[kAutostartEntryMax];
  int n = FormatAutostartEntry(launcher, dir, text, sizeof text);
  if (n < 0) return -n;
  if (int err = CheckAutostartLauncher(launcher)) return err;
  char autostart_dir[PATH_MAX];
  char path[PATH_MAX];
  char target[PATH_MAX];
  int err = AutostartDirectory(autostart_dir, sizeof autostart_dir);
  if (err == 0) err = MakeDirectories(autostart_dir, 0700);
  if (err == 0) err = AutostartEntryPath(path, sizeof path);
  if (err == 0) err = FollowLinks(path, target, sizeof target);
  return err != 0 ? err : ReplaceFile(target, text, static_cast<size_t>(n), 0644);
}

int RemoveAutostartEntry() {
  char path[PATH_MAX];
  int err = AutostartEntryPath(path, sizeof path);
  if (err != 0) return err;
  return unlink(path) == 0 || errno == ENOENT ? 0 : errno;
}
