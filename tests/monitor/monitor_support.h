// Helpers for the monitor's suites: files of a test's temporary directory, small
// files with a given mode, kestrow-monitor as a child process with its output in
// files, and an HTTP GET against it on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "temp_dir.h"
#include "test_support.h"

#ifndef KESTROW_MONITOR
#error "KESTROW_MONITOR must name the monitor binary"
#endif

extern char** environ;

// A file of a test's directory: dir / "name".
inline std::string operator/(const TempDir& dir, const std::string& name) { return dir.path() + "/" + name; }

// Writes `text` to `path` (replacing it) with permission bits `mode`.
inline bool WriteFileMode(const std::string& path, const std::string& text, mode_t mode = 0600) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fchmod(fd, mode) == 0 && ok;
  close(fd);
  return ok;
}

// kestrow-monitor (or another program) as a child, its stdout and stderr in files
// of `dir`, run in `dir`.
class MonitorProcess {
 public:
  MonitorProcess() = default;
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;
  ~MonitorProcess() { Kill(); }

  // Starts the monitor (or `program`) with `args` in `dir`; `env` adds NAME=VALUE entries.
  bool Start(const std::string& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, const std::string& program = KESTROW_MONITOR) {
    out_path_ = dir + "/monitor.out." + std::to_string(++runs_);
    err_path_ = dir + "/monitor.err." + std::to_string(runs_);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    port_ = 0;
    return rc == 0;
  }

  // Waits for the "listening on HOST:PORT" line; the port, or 0 when it does not come.
  int WaitListening(int timeout_ms = 15000) {
    static const std::regex re("listening on [^ ]*:([0-9]+),");
    PollUntil([&] {
      std::smatch m;
      std::string err = Stderr();
      if (std::regex_search(err, m, re)) port_ = std::stoi(m[1]);
      return port_ > 0 || !Running();
    }, timeout_ms, 20);
    return port_;
  }

  // Waits up to `timeout_ms` for the child to exit; its exit code, or -1 (still
  // running or killed by a signal).
  int WaitExit(int timeout_ms) {
    PollUntil([&] { return !Running(); }, timeout_ms, 10);
    if (pid_ > 0) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Stdout() const { return ReadFileText(out_path_); }
  std::string Stderr() const { return ReadFileText(err_path_); }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int port_ = 0;
  int runs_ = 0;
  std::string out_path_, err_path_;
};

// A TCP socket bound to 127.0.0.1 on a port the system picks; -1 on failure.
inline int BoundSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback port free a moment ago (bound, then let go), for a program to listen on.
inline int ListenPort() {
  int port = 0;
  int fd = BoundSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

// A loopback port where nothing listens: bound and held, never listening, until
// the test process exits, so that a connection to it is refused. A port let go
// could be taken meanwhile by another test's listener, or be a retried
// connection's own source port (a connection to itself), and so be reachable.
inline int ClosedPort() {
  int port = 0;
  BoundSocket(&port);   // the descriptor is held on purpose; it closes with the process
  return port;
}

// A TCP connection to 127.0.0.1:`port`; -1 when it cannot be made.
inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// GET `path` from 127.0.0.1:`port`; the body, or "" with *status 0 on failure.
inline std::string HttpGet(int port, const std::string& path, int* status = nullptr) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  auto res = client.Get(path.c_str());
  if (status) *status = res ? res->status : 0;
  return res ? res->body : std::string();
}

// The value of the sample `name{labels}` in an exposition, or -1 when it is not there.
inline double MetricValue(const std::string& text, const std::string& series) {
  size_t at = 0;
  while ((at = text.find(series + " ", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') return std::stod(text.substr(at + series.size() + 1));
    at += series.size();
  }
  return -1;
}
