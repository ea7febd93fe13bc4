// Runs a piece of a test in a forked child with its own Qt application. Each
// child connects to the session bus afresh: the D-Bus and keyring libraries keep
// one connection per process, so a test's private bus needs a process of its own.
// The child reports what it saw as a text; the parent asserts on it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <functional>
#include <string>

#include "test_support.h"

struct ChildResult {
  bool ok;             // the child ran to its end and exited with 0
  std::string text;    // what its body returned
};

// Forks, runs `body` in the child, under a QCoreApplication unless `make_app` is
// false (a body that starts the window layer makes its own), and returns its
// text. The child is killed if it has not ended within `timeout_ms`.
inline ChildResult RunInChild(const std::function<std::string()>& body, int timeout_ms = 60000,
                              bool make_app = true) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe failed"};
  pid_t pid = fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    close(fds[0]);
    int argc = 1;
    char name[] = "keyring_tests";
    char* argv[] = {name, nullptr};
    std::string text;
    if (make_app) {
      QCoreApplication app(argc, argv);
      text = body();
    } else {
      text = body();
    }
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  // Gather the text until the child closes its end, then reap it; both within the bound.
  std::string text;
  char buf[4096];
  bool eof = false;
  int status = 0;
  bool ended = PollUntil([&] {
    pollfd p{fds[0], POLLIN, 0};
    while (!eof && poll(&p, 1, 0) > 0) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) eof = true;
      else text.append(buf, static_cast<size_t>(n));
    }
    return eof && waitpid(pid, &status, WNOHANG) == pid;
  }, timeout_ms, 2);
  close(fds[0]);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {false, text + " [killed after " + std::to_string(timeout_ms) + " ms]"};
  }
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}
