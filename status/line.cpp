// The line's up and down, read from the router's status text.
#include "status/line.h"

#include <strings.h>

#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// True when `status`, white space around it dropped, is `word` in any case.
bool Says(const char* status, const char* word) {
  if (!status) return false;
  while (IsSpace(*status)) ++status;
  size_t n = std::strlen(status);
  while (n > 0 && IsSpace(status[n - 1])) --n;
  return n == std::strlen(word) && strncasecmp(status, word, n) == 0;
}

}  // namespace

bool LinkUp(const char* status) { return Says(status, "Up"); }

bool LinkDown(const char* status) { return Says(status, "Down"); }
