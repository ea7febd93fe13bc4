// Links, temporaries, atomic replacement and per-user directories.
#include "settings/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLinkHops = 40;        // as the kernel's own limit for a path lookup
constexpr int kTempAttempts = 100;   // names tried before giving up on EEXIST

// Writes all `len` bytes of `data` to `fd`. Returns 0 or an errno value.
int WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      // A signal that arrives before any byte is written leaves `data` and `len` untouched, so the
      // same write is simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked; the loop goes on from the first byte not yet
    // written.
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int FollowLinks(const char* path, char* out, size_t cap) {
  if (!path || !*path) return EINVAL;
  size_t n = strlen(path);
  if (n >= cap) return ENAMETOOLONG;
  memcpy(out, path, n + 1);
  // One pass more than the links allowed: 40 links are followed, and the last pass only finds out
  // whether the name reached is yet another link.
  for (int hop = 0; hop <= kLinkHops; ++hop) {
    char target[PATH_MAX];   // one link's text, at most PATH_MAX - 1 bytes and the NUL
    ssize_t len = readlink(out, target, sizeof target - 1);
    // EINVAL means the name exists but is no link, ENOENT that nothing is there yet; either way
    // `out` already holds the answer.
    if (len < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;   // not a link: done
    target[len] = 0;
    if (hop == kLinkHops) return ELOOP;
    if (target[0] == '/') {
      if (static_cast<size_t>(len) >= cap) return ENAMETOOLONG;
      memcpy(out, target, static_cast<size_t>(len) + 1);
      continue;
    }
    // Relative: from the directory holding the link.
    const char* slash = strrchr(out, '/');
    // The slash is kept, so the link's text lands right after it: "/a/b/link" pointing to "../f"
    // has `keep` 5 and becomes "/a/b/../f". Without a slash the text replaces the whole name.
    size_t keep = slash ? static_cast<size_t>(slash - out) + 1 : 0;
    if (keep + static_cast<size_t>(len) >= cap) return ENAMETOOLONG;
    memcpy(out + keep, target, static_cast<size_t>(len) + 1);
  }
  return ELOOP;
}

bool DirectoryOf(const char* path, char* dir, size_t cap) {
  const char* slash = strrchr(path, '/');
  size_t n = slash ? static_cast<size_t>(slash - path) : 0;
  if (slash && n == 0) n = 1;             // "/name": the root
  if (!slash) return snprintf(dir, cap, ".") < static_cast<int>(cap);
  if (n >= cap) return false;
  memcpy(dir, path, n);
  dir[n] = 0;
  return true;
}

int CreateTempBeside(const char* path, char* tmp, size_t cap, int* err) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    int n = snprintf(tmp, cap, "%s.%ld.%d.tmp", path, static_cast<long>(getpid()), attempt);
    if (n < 0 || static_cast<size_t>(n) >= cap) {
      *err = ENAMETOOLONG;
      return -1;
    }
    // O_EXCL makes the check and the creation one step, so a name already taken gives EEXIST and
    // the next number is tried.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *err = errno;
      return -1;
    }
  }
  *err = EEXIST;
  return -1;
}

void SyncDirectory(const char* dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int ReplaceFile(const char* path, const void* data, size_t len, mode_t mode) {
  char tmp[PATH_MAX];
  char dir[PATH_MAX];
  if (!path || !*path) return EINVAL;
  if (!DirectoryOf(path, dir, sizeof dir)) return ENAMETOOLONG;
  int err = 0;
  // Beside the target, so that the rename stays within one file system, where it is atomic.
  int fd = CreateTempBeside(path, tmp, sizeof tmp, &err);
  if (fd < 0) return err;
  err = fchmod(fd, mode) != 0 ? errno : 0;   // the umask narrowed open's mode
  if (err == 0) err = WriteAll(fd, static_cast<const char*>(data), len);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (err == 0 && fsync(fd) != 0) err = errno;
  // The descriptor is closed on failure too, but an earlier error is the one reported.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp, path) != 0) err = errno;
  if (err != 0) {
    unlink(tmp);
    return err;
  }
  SyncDirectory(dir);
  return 0;
}

int MakeDirectories(const char* path, mode_t mode) {
  char part[PATH_MAX];
  size_t n = strlen(path);
  if (n == 0) return EINVAL;
  if (n >= sizeof part) return ENAMETOOLONG;
  memcpy(part, path, n + 1);
  // Each prefix ending before a slash, then the whole path.
  for (size_t i = 1; i <= n; ++i) {
    if (part[i] != '/' && part[i] != 0) continue;
    char was = part[i];
    part[i] = 0;
    if (mkdir(part, mode) != 0 && errno != EEXIST) return errno;
    part[i] = was;
  }
  // EEXIST above also covers a plain file of that name, so the final path is checked to be a
  // directory; stat accepts a link to one.
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int UserDirectory(const char* xdg_var, const char* fallback, const char* sub, char* out, size_t cap) {
  const char* xdg = getenv(xdg_var);
  int n;
  if (xdg && xdg[0] == '/') {     // a relative value is to be ignored
    n = snprintf(out, cap, "%s/%s", xdg, sub);
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
      // The record belongs to the C library and a later lookup may overwrite it, so `home` is used
      // at once and not kept.
      const struct passwd* pw = getpwuid(getuid());
      home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home) return ENOENT;
    n = snprintf(out, cap, "%s/%s/%s", home, fallback, sub);
  }
  return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
}
