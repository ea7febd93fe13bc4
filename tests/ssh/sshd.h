// A real OpenSSH server on 127.0.0.1 for a test: its own config, host key, port and
// directory, its forced command the router simulator on stdin/stdout. It runs as
// the test's user; as root (whose password nobody knows) it runs in a mount
// namespace of its own that sees a shadow file with the test's password for root,
// so that password logins are checked by sshd itself. Ended with the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_support.h"

#ifndef KESTROW_ROUTERSIM
#error "KESTROW_ROUTERSIM must name the simulator binary"
#endif

// Runs `command` through sh; its standard output, or "" when it failed.
inline std::string RunOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : std::string();
}

// A loopback port nothing listens on at the moment.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A key pair made by ssh-keygen: `name` and `name`.pub in `dir`.
inline bool MakeKey(const TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  return system(("ssh-keygen -q -t ed25519 -N '' -C kestrow-test -f '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// The SHA256 fingerprint of a public key file, as ssh-keygen prints it.
inline std::string FingerprintOf(const std::string& pub) {
  std::istringstream line(RunOutput("ssh-keygen -l -E sha256 -f '" + pub + "'"));
  std::string bits, fingerprint;
  line >> bits >> fingerprint;
  return fingerprint;
}

class Sshd {
 public:
  Sshd() = default;
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd() { Stop(); }

  // Whether password logins can be checked: as root, with a shadow file of our own.
  static bool PasswordsWork() { return geteuid() == 0; }

  // Starts sshd with the host key `host_key` (a private key file), taking
  // `password` (root only) and the public key `authorized` (may be ""), and the
  // simulator with `sim_args` as its forced command. False when it does not accept
  // connections within 10 s.
  bool Start(const TempDir& dir, const std::string& host_key, const std::string& password,
             const std::string& authorized, const std::vector<std::string>& sim_args) {
    port_ = FreePort();
    std::string command = KESTROW_ROUTERSIM " --stdio";
    for (const std::string& a : sim_args) command += " '" + a + "'";
    const std::string config = dir.File("sshd_config");
    std::ofstream(config) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << host_key
                          << "\nPidFile " << dir.File("sshd.pid") << "\nAuthorizedKeysFile "
                          << (authorized.empty() ? std::string("none") : authorized)
                          << "\nStrictModes no\nUsePAM no\nPasswordAuthentication yes\n"
                             "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin yes\n"
                             "PrintMotd no\nPrintLastLog no\nLogLevel ERROR\nAcceptEnv none\nForceCommand "
                          << command << "\n";
    std::vector<std::string> args;
    if (geteuid() == 0) {
      const std::string hash = RunOutput("openssl passwd -6 -salt kestrowtest '" + password + "'");
      const std::string shadow = dir.File("shadow");
      std::ofstream(shadow) << "root:" << hash.substr(0, hash.find('\n')) << ":19000:0:99999:7:::\n";
      args = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount --bind '" + shadow + "' /etc/shadow && mount -t tmpfs -o mode=0755 tmpfs /run && "
              "mkdir -m 0755 /run/sshd && exec /usr/sbin/sshd -D -e -f '" + config + "'"};
    } else {
      args = {"/usr/sbin/sshd", "-D", "-e", "-f", config};
    }
    const std::string log = dir.File("sshd.log");   // its complaints, such as about the probes below
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) dup2(fd, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0 && PollUntil([&] { return Accepts(port_) || Exited(); }, 10000, 20) && !Exited();
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The known-hosts line that trusts `pub` (a public key file) for this server.
  std::string KnownHostsLine(const std::string& pub) const {
    std::string key = ReadFileText(pub);
    key = key.substr(0, key.find(" kestrow-test"));
    return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool Exited() {
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};
