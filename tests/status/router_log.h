// Router.Log as the tests read it.
#pragma once

#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Splits a log into its entries, checking each one's form: "YYYY/MM/DD HH:MM:SS",
// a space, the uptime, CR LF, the time within [from, to] (seconds since the epoch).
inline std::vector<std::string> Entries(const std::string& text, time_t from, time_t to) {
  std::vector<std::string> got;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "entry without CR LF: " << text.substr(at);
      break;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.size() <= 20 || line[19] != ' ') {
      ADD_FAILURE() << "malformed entry: " << line;
      continue;
    }
    const char* pattern = "dddd/dd/dd dd:dd:dd";   // d: a digit
    for (size_t i = 0; i < 19; ++i) {
      if (pattern[i] == 'd') {
        EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
      } else {
        EXPECT_EQ(line[i], pattern[i]) << line;
      }
    }
    tm when{};
    const std::string stamp = line.substr(0, 19);
    EXPECT_NE(strptime(stamp.c_str(), "%Y/%m/%d %H:%M:%S", &when), nullptr) << line;
    when.tm_isdst = -1;
    const time_t t = mktime(&when);
    EXPECT_GE(t, from - 1) << line;
    EXPECT_LE(t, to + 1) << line;
    got.push_back(line.substr(20));
  }
  return got;
}
