// A temporary directory for one test, under $TMPDIR (else /tmp), removed with
// everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "test_support.h"

class TempDir {
 public:
  explicit TempDir(const char* prefix = "kestrow-test") : path_(MakeTempDir(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
