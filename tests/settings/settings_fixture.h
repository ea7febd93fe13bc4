// Temporary directories and small file helpers for the settings suites.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace settings_test {

// Gives each settings test a private directory and the small file helpers it needs to look at the
// result. TempDir makes the directory before the test and deletes it after, EnvVar keeps a changed
// variable to its own scope, and the helpers write and read whole files through plain descriptors.
// A fatal assertion returns only from the helper that holds it, so the calling test goes on.
inline void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // open applies the umask and leaves an existing file's mode alone; fchmod gives exactly the mode
  // asked for, such as 0666 under umask 022.
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  // A marker, so that a missing file differs from an empty one.
  if (fd < 0) return "<missing>";
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied, as the setenv below may invalidate getenv's pointer.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// Names of the temporaries (*.tmp) directly in `dir`.
inline std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  return out;
}

// A fresh directory under $TMPDIR for each test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A test may have left the directory at 0500, and then its files could not be deleted.
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name = kProfileName) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace settings_test
