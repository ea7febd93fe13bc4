// Helpers for the HTTP side's suites: raw requests over a socket, curl as a
// client, a self-signed certificate made with openssl and bcrypt hashes made
// with libcrypt, all in a test's directory.
#pragma once

#include <crypt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "monitor_support.h"

inline const int kAnswerWaitMs = 20000;   // a generous bound on an answer that should take milliseconds

// Sends `request` on a new connection to 127.0.0.1:`port` and reads until the
// server closes it (or kAnswerWaitMs pass); what came back.
inline std::string RawExchange(int port, const std::string& request, bool* closed = nullptr) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string got;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return "";
  }
  bool eof = false;
  char buf[4096];   // a read's chunk
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kAnswerWaitMs) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  if (closed) *closed = eof;
  close(fd);
  return got;
}

// The status code of an HTTP response's first line; 0 when there is none.
inline int StatusOf(const std::string& response) {
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 && response.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

// Runs `command` with its output in `dir`/curl.out; the exit status and the output.
inline int RunShell(const TempDir& dir, const std::string& command, std::string* out) {
  const std::string file = dir / "shell.out";
  int rc = std::system((command + " > " + file + " 2>&1").c_str());
  *out = ReadFileText(file);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A self-signed certificate for 127.0.0.1 and its key: dir/cert.pem, dir/key.pem.
inline bool MakeSelfSignedCert(const TempDir& dir, std::string* out) {
  return RunShell(dir,
                  "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                  "-addext subjectAltName=IP:127.0.0.1 -keyout " + (dir / "key.pem") + " -out " + (dir / "cert.pem"),
                  out) == 0;
}

// A bcrypt hash ($2b$, cost 5: quick for tests) of `password`; "" on failure.
inline std::string BcryptHash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt)) return "";
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), salt, &data);
  return h && h[0] == '$' ? std::string(h) : std::string();
}
