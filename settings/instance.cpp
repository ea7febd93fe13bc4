// The per-profile instance lock.
#include "settings/instance.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "settings/files.h"

int ProfileLockPath(const char* path, char* out, size_t cap) {
  char target[PATH_MAX];
  int err = FollowLinks(path, target, sizeof target);
  if (err != 0) return err;
  int n = snprintf(out, cap, "%s.lock", target);
  return n < 0 || static_cast<size_t>(n) >= cap ? ENAMETOOLONG : 0;
}

int LockProfile(const char* path, int* fd, long* holder) {
  *fd = -1;
  *holder = 0;
  char lock[PATH_MAX];
  int err = ProfileLockPath(path, lock, sizeof lock);
  if (err != 0) return err;
  int f = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (f < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    const int why = errno;   // the reason: a lock file that is not there says nothing more
    f = open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);   // one made earlier still locks
    if (f < 0) return errno == ENOENT ? why : errno;
  }
  if (f < 0) return errno;
  while (flock(f, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    if (err == EWOULDBLOCK) {
      char text[24];   // a process id in decimal and a LF
      ssize_t n = pread(f, text, sizeof text - 1, 0);
      if (n > 0) {
        text[n] = 0;
        *holder = strtol(text, nullptr, 10);
      }
    }
    close(f);
    return err;
  }
  // Ours: say whose it is, for the message a second start gives (best effort).
  char text[24];
  int n = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(f, 0) == 0 && n > 0) (void)!pwrite(f, text, static_cast<size_t>(n), 0);
  *fd = f;
  return 0;
}
