// Password prompts and login failure messages.
#include "status/login.h"

#include <cstring>

namespace {

constexpr char kEchoMark = 0x06;
constexpr const char* kFailureWords[] = {"incorrect", "invalid", "denied", "failed", "wrong", "locked"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line's bytes without the echo mark: *start and its length.
size_t Body(const char* line, size_t len, const char** start) {
  // The NUL cut comes first, then at most one leading mark is dropped: 0x06 followed by
  // "Password:" goes from length 10 to 9.
  const void* nul = std::memchr(line, '\0', len);
  if (nul) len = static_cast<size_t>(static_cast<const char*>(nul) - line);
  if (len > 0 && line[0] == kEchoMark) {
    ++line;
    --len;
  }
  *start = line;
  return len;
}

// Whether `word` (lower case) stands at s[i], compared without case.
bool WordAt(const char* s, size_t len, size_t i, const char* word) {
  size_t n = std::strlen(word);
  // Checked before the loop, so s[i + k] never reads past len.
  if (i + n > len) return false;
  for (size_t k = 0; k < n; ++k)
    if (Lower(s[i + k]) != word[k]) return false;
  return true;
}

}  // namespace

bool IsPasswordPrompt(const char* line, size_t len) {
  const char* s;
  len = Body(line, len, &s);
  for (size_t i = 0; i < len; ++i) {
    if (!WordAt(s, len, i, "password")) continue;
    // 8 is the length of "password". In "Enter password :" i is 6, j starts at 14, skips the space
    // and finds the colon at 15. Without a colon the search goes on to a later "password".
    size_t j = i + 8;
    while (j < len && IsSpace(s[j])) ++j;
    if (j < len && s[j] == ':') return true;
  }
  return false;
}

bool IsMenuPrompt(const char* line, size_t len) {
  const char* s;
  len = Body(line, len, &s);
  for (size_t i = 0; i < len; ++i) {
    // "selection" as a whole word, and a ":" after it.
    if ((i > 0 && IsLetter(s[i - 1])) || !WordAt(s, len, i, "selection")) continue;
    const size_t end = i + 9;
    if (end < len && IsLetter(s[end])) continue;
    // Other text may stand before the colon: in "Enter Menu Selection Number:" end is 20 and the
    // colon is at 27. When end equals len, memchr searches zero bytes and finds nothing.
    if (std::memchr(s + end, ':', len - end)) return true;
  }
  return false;
}

bool SaysLoginFailed(const char* line, size_t len) {
  const char* s;
  len = Body(line, len, &s);
  for (size_t i = 0; i < len; ++i) {
    // A letter on either side rules a word out, so "unlocked" does not count as "locked"; digits
    // and punctuation do not.
    if (i > 0 && IsLetter(s[i - 1])) continue;
    for (const char* word : kFailureWords) {
      size_t n = std::strlen(word);
      if (WordAt(s, len, i, word) && (i + n >= len || !IsLetter(s[i + n]))) return true;
    }
  }
  return false;
}
