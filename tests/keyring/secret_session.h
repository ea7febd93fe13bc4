// A private desktop session for the keyring suites: its own dbus-daemon, and on
// it a real gnome-keyring-daemon with a login keyring unlocked by a test password
// given on its standard input, in a temporary HOME and XDG directories under
// TMPDIR. Every process it starts is ended by Stop (or the destructor).
//
// The bus has a service directory of its own, empty, so nothing is started on
// demand: a bus without our keyring daemon has no Secret Service at all.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

class SecretSession {
 public:
  enum Mode {
    kKeyring,   // a bus with gnome-keyring-daemon's Secret Service on it
    kBusOnly,   // a bus with no Secret Service
    kNoBus,     // DBUS_SESSION_BUS_ADDRESS names a socket nobody listens on
  };

  SecretSession() = default;
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;
  ~SecretSession() { Stop(); }

  // Makes the directories, starts what `mode` needs and points this process's
  // environment at it (children inherit it). False when something did not start.
  bool Start(Mode mode) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-keyring-XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    dir_ = tmpl;
    for (const char* d : {"/home", "/run", "/services", "/home/.local", "/home/.local/share",
                          "/home/.config", "/home/.cache"})
      if (mkdir((dir_ + d).c_str(), 0700) != 0) return false;
    SetEnvironment("unix:path=" + dir_ + "/run/no-bus");
    if (mode == kNoBus) return true;
    if (!StartBus()) return false;
    if (mode == kBusOnly) return true;
    return StartKeyring();
  }

  // Ends the keyring daemon and the bus (a stopped daemon is woken first), and
  // removes the directories.
  void Stop() {
    End(&keyring_pid_);
    End(&bus_pid_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // SIGSTOP / SIGCONT to the keyring daemon: a keyring that takes calls and never answers.
  bool Freeze() { return keyring_pid_ > 0 && kill(keyring_pid_, SIGSTOP) == 0; }
  bool Thaw() { return keyring_pid_ > 0 && kill(keyring_pid_, SIGCONT) == 0; }
  pid_t keyring_pid() const { return keyring_pid_; }
  const std::string& dir() const { return dir_; }

  // Runs `argv` in this session's environment with `input` on its standard
  // input; its standard output and error go to `*out`. Returns its exit status, or -1.
  static int Run(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
    int in[2], outp[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(outp, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return -1;
    }
    pid_t pid = Spawn(argv, in[0], outp[1], true);
    close(in[0]);
    close(outp[1]);
    if (pid > 0 && !input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    std::string text;
    char buf[4096];
    for (;;) {
      pollfd p{outp[0], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      ssize_t n = read(outp[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(outp[0]);
    if (out) *out = text;
    if (pid <= 0) return -1;
    int status = 0;
    if (!WaitExit(pid, 20000, &status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // True when the bus says org.freedesktop.secrets has an owner.
  static bool SecretServiceOwned() {
    std::string out;
    int rc = Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                  "string:org.freedesktop.secrets"},
                 "", &out);
    return rc == 0 && out.find("boolean true") != std::string::npos;
  }

 private:
  // Starts `argv` with `in` and `out` as its standard input and output (-1: /dev/null),
  // with `out` as its standard error too when `errors_too`.
  static pid_t Spawn(const std::vector<std::string>& argv, int in, int out, bool errors_too = false) {
    std::vector<std::string> args = argv;
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (out >= 0 && errors_too) posix_spawn_file_actions_adddup2(&fa, out, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  // Waits up to `ms` for `pid` to end; true (status in *status) when it did.
  static bool WaitExit(pid_t pid, int ms, int* status) {
    return PollUntil([&] { return waitpid(pid, status, WNOHANG) == pid; }, ms);
  }

  // Ends the process *pid (SIGCONT, SIGTERM, then SIGKILL after 5 s) and reaps it.
  static void End(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGCONT);
    kill(*pid, SIGTERM);
    int status;
    if (!WaitExit(*pid, 5000, &status)) {
      kill(*pid, SIGKILL);
      waitpid(*pid, &status, 0);
    }
    *pid = -1;
  }

  // The session's variables in this process; desktop-detection variables are
  // removed so the keyring library picks the Secret Service whatever the host runs.
  void SetEnvironment(const std::string& bus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/home/.cache").c_str(), 1);
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "DISPLAY",
                          "GNOME_KEYRING_CONTROL"})
      unsetenv(v);
  }

  // Starts the bus on a socket in the session's run directory and reads its address.
  bool StartBus() {
    std::string conf = dir_ + "/bus.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) return false;
    fprintf(f,
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=%s/run</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>%s/services</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n",
            dir_.c_str(), dir_.c_str());
    fclose(f);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    bus_pid_ = Spawn({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, -1, out[1]);
    close(out[1]);
    std::string address;
    char c;
    while (bus_pid_ > 0 && address.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(out[0], &c, 1) != 1) break;
      address += c;
    }
    close(out[0]);
    if (address.empty() || address.back() != '\n') return false;
    address.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }

  // Starts gnome-keyring-daemon in the foreground with the test password on its
  // standard input, and waits until it owns the Secret Service's name.
  bool StartKeyring() {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    keyring_pid_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         in[0], -1);
    close(in[0]);
    static const char kLoginPassword[] = "kestrow-test-login";
    if (keyring_pid_ > 0) (void)!write(in[1], kLoginPassword, sizeof kLoginPassword - 1);
    close(in[1]);
    return keyring_pid_ > 0 && PollUntil(SecretServiceOwned, 15000, 20);
  }

  std::string dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};
