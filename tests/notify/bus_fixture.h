// A private D-Bus for the notification suites: a dbus-daemon of its own in a
// temporary directory (no service activation, so nothing installed on the
// machine can answer in place of the test service), the test notification
// service on it, and the record of the calls that service saw.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace notify_test {

namespace fs = std::filesystem;

constexpr int kStartMs = 15000;   // bound on a daemon's start

// A fresh directory under $TMPDIR (or /tmp), removed with the object.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-notify-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A child process, ended with SIGTERM (then SIGKILL) when the object goes.
// Its standard error is the test's.
struct Process {
  pid_t pid = -1;
  ~Process() { Stop(); }
  // Starts `args` (searched in PATH) with `env_add` added to the environment
  // (in place of the variables of the same names), in `cwd` when given; its stdout goes to `out_fd` when >= 0, else to /dev/null.
  bool Start(const std::vector<std::string>& args, int out_fd = -1,
             const std::vector<std::string>& env_add = {}, const std::string& cwd = "") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      const std::string name = std::string(*e).substr(0, std::string(*e).find('=') + 1);
      bool replaced = false;
      for (const auto& a : env_add) replaced = replaced || a.compare(0, name.size(), name) == 0;
      if (!replaced) env_store.emplace_back(*e);
    }
    for (const auto& e : env_add) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  // True while the child has not exited.
  bool Running() {
    if (pid <= 0) return false;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    return true;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 2000; ++i) {   // 10 s, then no more asking
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// The first line `fd` gives within kStartMs; empty otherwise.
inline std::string FirstLine(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Starts `args` in `cwd` with its stdout on a pipe; the first line it prints
// (empty when it did not start or printed none in time). The rest of its output
// is lost once it is read no more.
inline std::string StartForLine(Process* p, const std::vector<std::string>& args, const std::string& cwd = "") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  bool started = p->Start(args, fds[1], {}, cwd);
  close(fds[1]);
  std::string line = started ? FirstLine(fds[0]) : std::string();
  close(fds[0]);
  return line;
}

// dbus-daemon with a configuration of our own: a session bus listening in
// `dir`, anyone may own any name, and no service directories.
struct PrivateBus {
  Process daemon;
  std::string address;   // empty when it did not start

  bool Start(const std::string& dir) {
    const std::string conf = dir + "/bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    address = StartForLine(&daemon, {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"});
    return !address.empty();
  }
};

// One Notify call as the test service recorded it.
struct Call {
  unsigned id = 0, replaces = 0;
  std::string app, summary, body, desktop_entry;
};

// The calls in the record file at `path` (escapes undone); complete lines only.
inline std::vector<Call> ReadCalls(const std::string& path) {
  std::vector<Call> calls;
  std::string text = ReadFileText(path);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::vector<std::string> f(1);
    for (size_t i = start; i < nl; ++i) {
      char c = text[i];
      if (c == '\t') {
        f.emplace_back();
      } else if (c == '\\' && i + 1 < nl) {
        char e = text[++i];
        f.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
      } else {
        f.back() += c;
      }
    }
    if (f.size() != 6) continue;
    calls.push_back(Call{unsigned(std::stoul(f[0])), unsigned(std::stoul(f[1])), f[2], f[3], f[4], f[5]});
  }
  return calls;
}

// The test service on `bus_address`, recording into `record`; `mute`: it never
// answers. Started once it owns its name (the record exists).
struct TestService {
  Process proc;
  std::string record;
  bool Start(const std::string& bus_address, const std::string& record_path, bool mute = false) {
    record = record_path;
    std::vector<std::string> args{KESTROW_TEST_NOTIFYD, bus_address, record_path};
    if (mute) args.push_back("--mute");
    if (!proc.Start(args)) return false;
    return PollUntil([&] { return fs::exists(record_path) || !proc.Running(); }, kStartMs) && proc.Running();
  }
  std::vector<Call> Calls() const { return ReadCalls(record); }
};

}  // namespace notify_test
