// Small helpers shared by the test suites that run without a Qt event loop.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The directory of the running test binary, where the programs are built too.
inline std::string TestBinDir() {
  char buf[4096];   // PATH_MAX
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Checks `pred` every `step_ms` until it holds (true) or `timeout_ms` passes (false).
inline bool PollUntil(const std::function<bool()>& pred, int timeout_ms, int step_ms = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return true;
}

// A new directory $TMPDIR/PREFIX-XXXXXX (/tmp when TMPDIR is unset or empty),
// made with mode 0700; empty when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> tmpl(path.begin(), path.end());
  tmpl.push_back('\0');
  if (!mkdtemp(tmpl.data())) return std::string();
  return std::string(tmpl.data());
}
