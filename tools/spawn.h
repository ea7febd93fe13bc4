// Starting a router tool as a child process and reading the port it prints on
// its first line (the simulator and the chaos router both print one at start).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// Starts `args` (args[0] the program's path) with its stdout a pipe and reads the
// first line it prints within `timeout_ms`. Returns the port (> 0), or -1 when it
// printed none. *pid is the child, or -1 (and errno its reason) when it could not
// be started; a child that printed no port is left running for the caller to stop.
inline int SpawnReadingPort(std::vector<std::string> args, pid_t* pid, int timeout_ms) {
  *pid = -1;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawn(pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    *pid = -1;
    close(out[0]);
    errno = rc;
    return -1;
  }
  char text[16] = {};   // a port and its line end; a longer first line is no port
  size_t len = 0;
  while (len + 1 < sizeof text && !std::memchr(text, '\n', len)) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || read(out[0], text + len, 1) != 1) break;
    ++len;
  }
  close(out[0]);
  char* end = nullptr;
  long port = std::strtol(text, &end, 10);
  if (end == text || *end != '\n' || port <= 0 || port > 65535) return -1;
  return static_cast<int>(port);
}
