// A read-only file system for a test, made real: a child process enters a
// mount namespace of its own, binds `dir` read-only onto itself there and
// runs `fn`, whose text comes back to the test. Nothing outside the child sees
// the mount. Needs the right to mount (root or CAP_SYS_ADMIN); without it the
// text starts with "skip: ".
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

// Runs `fn` in the child with `dir` read-only; its text, or "skip: WHY" when
// the place could not be made, or "child failed" when the child did not end well.
inline std::string OnReadOnlyPlace(const std::string& dir, const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "skip: no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "skip: no fork";
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (unshare(CLONE_NEWNS) != 0) {
      out = std::string("skip: no mount namespace (") + std::strerror(errno) + ")";
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
               mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      out = std::string("skip: cannot mount (") + std::strerror(errno) + ")";
    } else {
      out = fn();
    }
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(done == out.size() ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? text : "child failed";
}
