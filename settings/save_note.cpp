// Saving with a word on failure, and the note of it for the next start.
#include "settings/save_note.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "settings/files.h"

namespace {

constexpr size_t kNoteMax = PATH_MAX + 256;   // path, LF, reason, LF

// The absolute form of `path` (the current directory in front of a relative
// one; links are not followed, so the next start in the same place agrees).
int AbsolutePath(const char* path, char* out, size_t cap) {
  if (!path || !*path) return EINVAL;
  if (path[0] == '/') {
    int n = snprintf(out, cap, "%s", path);
    return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return errno;
  const char* rest = strncmp(path, "./", 2) == 0 ? path + 2 : path;
  int n = snprintf(out, cap, "%s/%s", strcmp(cwd, "/") == 0 ? "" : cwd, rest);
  return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
}

// 64-bit FNV-1a of a text: names the note after the path it is about.
uint64_t Fnv1a(const char* text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The note's directory, $XDG_STATE_HOME/kestrow.
int NoteDirectory(char* out, size_t cap) {
  return UserDirectory("XDG_STATE_HOME", ".local/state", "kestrow", out, cap);
}

}  // namespace

int SaveNotePath(const char* path, char* out, size_t cap) {
  char abs[PATH_MAX];
  char dir[PATH_MAX];
  int err = AbsolutePath(path, abs, sizeof abs);
  if (err == 0) err = NoteDirectory(dir, sizeof dir);
  if (err != 0) return err;
  int n = snprintf(out, cap, "%s/unsaved-%016llx", dir, static_cast<unsigned long long>(Fnv1a(abs)));
  return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
}

int LeaveSaveNote(const char* path, int error) {
  char abs[PATH_MAX];
  char dir[PATH_MAX];
  char note[PATH_MAX];
  char text[kNoteMax];
  int err = AbsolutePath(path, abs, sizeof abs);
  if (err == 0) err = NoteDirectory(dir, sizeof dir);
  if (err == 0) err = SaveNotePath(path, note, sizeof note);
  if (err != 0) return err;
  int n = snprintf(text, sizeof text, "%s\n%s\n", abs, strerror(error));
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return ENAMETOOLONG;
  err = MakeDirectories(dir, 0700);
  return err != 0 ? err : ReplaceFile(note, text, static_cast<size_t>(n), 0600);
}

bool TakeSaveNote(const char* path, char* msg, size_t cap) {
  char abs[PATH_MAX];
  char note[PATH_MAX];
  if (AbsolutePath(path, abs, sizeof abs) != 0 || SaveNotePath(path, note, sizeof note) != 0) return false;
  int fd = open(note, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  char text[kNoteMax];
  size_t len = 0;
  for (;;) {
    ssize_t n = read(fd, text + len, sizeof text - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    if (len == sizeof text - 1) break;
  }
  close(fd);
  text[len] = 0;
  // The first line must be this profile's path: a note about another one
  // (a hash shared by two paths) stays for that one.
  char* lf = strchr(text, '\n');
  if (!lf) return false;
  *lf = 0;
  if (strcmp(text, abs) != 0) return false;
  char* reason = lf + 1;
  reason[strcspn(reason, "\n")] = 0;
  unlink(note);
  snprintf(msg, cap,
           "Kestrow could not save its settings to %s when it last ended (%s). "
           "What was changed in that run is lost.",
           abs, *reason ? reason : "reason unknown");
  return true;
}

int SaveSettingsOrSay(const Settings* s, const char* path, FILE* err) {
  return SaySaveFailure(path, SaveSettings(s, path), err);
}

int SaySaveFailure(const char* path, int rc, FILE* err) {
  if (rc == 0) return 0;
  char abs[PATH_MAX];
  if (AbsolutePath(path, abs, sizeof abs) != 0) snprintf(abs, sizeof abs, "%s", path ? path : "(none)");
  fprintf(err, "kestrow: could not save the settings to %s: %s\n", abs, strerror(rc));
  int note = LeaveSaveNote(path, rc);
  if (note != 0) {
    char where[PATH_MAX];
    if (SaveNotePath(path, where, sizeof where) != 0) snprintf(where, sizeof where, "$XDG_STATE_HOME/kestrow");
    fprintf(err, "kestrow: could not leave a note of it for the next start at %s: %s\n", where, strerror(note));
  }
  fflush(err);
  return rc;
}
