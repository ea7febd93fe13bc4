// Runs kestrow-routersim as a child process for a test: on a port the system picks
// (on 127.0.0.1, as the simulator never listens elsewhere), ended when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef KESTROW_ROUTERSIM
#error "KESTROW_ROUTERSIM must name the simulator binary"
#endif

extern char** environ;

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // Starts the simulator with `args` and --port 0, and reads the port it prints.
  // false when it does not start or print a port within 10 s.
  bool Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all = {KESTROW_ROUTERSIM, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    std::string text;
    char c;
    while (text.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1) break;
      text += c;
    }
    close(out[0]);
    port_ = std::atoi(text.c_str());
    return port_ > 0;
  }

  int port() const { return port_; }
  // "127.0.0.1:PORT", the router address for a profile.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits up to `timeout_ms` for the simulator to exit by itself; true and its wait
  // status in *status when it did.
  bool WaitExit(int timeout_ms, int* status) {
    for (int waited = 0; pid_ > 0 && waited <= timeout_ms; waited += 20) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(20 * 1000);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
