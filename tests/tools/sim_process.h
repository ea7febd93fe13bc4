// Runs kestrow-routersim as a child process for a test: on a port the system picks
// (on 127.0.0.1, as the simulator never listens elsewhere), ended when the test ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/spawn.h"

#ifndef KESTROW_ROUTERSIM
#error "KESTROW_ROUTERSIM must name the simulator binary"
#endif

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // Starts the simulator with `args` and --port 0, and reads the port it prints.
  // false when it does not start or print a port within 10 s.
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KESTROW_ROUTERSIM, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    port_ = SpawnReadingPort(std::move(all), &pid_, 10000);
    return port_ > 0;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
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
