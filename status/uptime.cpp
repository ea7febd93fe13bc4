// Uptime texts as seconds, and the drop rule over a router's uptime readings.
#include "status/uptime.h"

#include <cstring>

namespace {

constexpr char kResetPrefix[] = "0:00:00";   // the uptime right after the link came up

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes of a text: up to its NUL or `len`.
size_t TextLength(const char* text, size_t len) {
  const void* nul = std::memchr(text, '\0', len);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : len;
}

size_t SkipSpace(const char* s, size_t len, size_t i) {
  while (i < len && IsSpace(s[i])) ++i;
  return i;
}

// Reads one or more digits at s[i] into *value; false when there is none or the
// value exceeds int64. Sets *end past the digits.
bool ReadDigits(const char* s, size_t len, size_t i, int64_t* value, size_t* end) {
  if (i >= len || !IsDigit(s[i])) return false;
  int64_t v = 0;
  for (; i < len && IsDigit(s[i]); ++i) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s[i] - '0', &v)) return false;
  }
  *value = v;
  *end = i;
  return true;
}

// Reads exactly two digits at s[i] forming a value below 60.
bool ReadSixty(const char* s, size_t len, size_t i, int64_t* value) {
  if (i + 1 >= len || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return false;
  *value = (s[i] - '0') * 10 + (s[i + 1] - '0');
  return *value < 60 && (i + 2 >= len || !IsDigit(s[i + 2]));
}

// Reads "H:MM:SS" at s[i]: its seconds and the index past it; false when it is not there.
bool ReadClock(const char* s, size_t len, size_t i, int64_t* seconds, size_t* end) {
  int64_t h = 0, m = 0, sec = 0;
  if (!ReadDigits(s, len, i, &h, &i)) return false;
  if (i >= len || s[i] != ':' || !ReadSixty(s, len, i + 1, &m)) return false;
  i += 3;
  if (i >= len || s[i] != ':' || !ReadSixty(s, len, i + 1, &sec)) return false;
  int64_t total = 0;
  if (__builtin_mul_overflow(h, 3600, &total) || __builtin_add_overflow(total, m * 60 + sec, &total))
    return false;
  *seconds = total;
  *end = i + 3;
  return true;
}

// Matches a day word at s[i]: "d", "day" or "days" in any case, not followed by a
// letter. Returns the index past it, or 0 when there is none.
size_t ReadDayWord(const char* s, size_t len, size_t i) {
  if (i >= len || Lower(s[i]) != 'd') return 0;
  size_t j = i + 1;
  if (j + 1 < len && Lower(s[j]) == 'a' && Lower(s[j + 1]) == 'y') {
    j += 2;
    if (j < len && Lower(s[j]) == 's') ++j;
  }
  if (j < len && Lower(s[j]) >= 'a' && Lower(s[j]) <= 'z') return 0;
  return j;
}

}  // namespace

size_t ParseUptimePrefix(const char* text, size_t len, int64_t* seconds) {
  len = TextLength(text, len);
  size_t i = SkipSpace(text, len, 0);
  size_t end = 0;
  int64_t clock = 0;
  if (ReadClock(text, len, i, &clock, &end)) {
    *seconds = clock;
    return end;
  }
  // A day count, the day word, an optional comma, then the clock.
  int64_t days = 0;
  if (!ReadDigits(text, len, i, &days, &i)) return 0;
  i = ReadDayWord(text, len, SkipSpace(text, len, i));
  if (i == 0) return 0;
  if (i < len && text[i] == ',') ++i;
  i = SkipSpace(text, len, i);
  int64_t total = 0;
  if (!ReadClock(text, len, i, &clock, &end) || __builtin_mul_overflow(days, 86400, &total) ||
      __builtin_add_overflow(total, clock, &total))
    return 0;
  *seconds = total;
  return end;
}

int64_t ParseUptime(const char* text) {
  size_t len = std::strlen(text);
  int64_t seconds = 0;
  size_t used = ParseUptimePrefix(text, len, &seconds);
  if (used == 0 || SkipSpace(text, len, used) != len) return -1;
  return seconds;
}

void UptimeTrackInit(UptimeTrack* t) {
  std::memset(t, 0, sizeof *t);
  t->seconds = -1;
  t->new_session = true;
}

void UptimeTrackSessionEnd(UptimeTrack* t) { t->new_session = true; }

bool UptimeTrackStep(UptimeTrack* t, const char* text, int64_t seconds, int64_t now_ms,
                     char* before) {
  size_t n = strnlen(text, kTextSize - 1);
  if (n == 0) return false;
  if (t->text[0] != '\0' && std::strncmp(t->text, text, kTextSize - 1) == 0 &&
      std::strlen(t->text) == n) {
    // The same text again: it has not moved. Seen for long, it is frozen.
    t->last_seen_ms = now_ms;
    if (now_ms - t->first_seen_ms > kUptimeFrozenMs) t->counting = false;
    t->new_session = false;
    return false;
  }

  bool drop = false;
  const bool had = t->text[0] != '\0';
  const bool readable = seconds >= 0 && t->seconds >= 0;
  if (had && readable) {
    if (seconds < t->seconds) {
      drop = true;
    } else if (t->new_session && t->counting) {
      const int64_t gap_s = (now_ms > t->last_seen_ms ? now_ms - t->last_seen_ms : 0) / 1000;
      const int64_t slack_s = kUptimeSlackS + gap_s / kUptimeDriftDivisor;
      // seconds + slack < last + gap, without overflow: all terms are non-negative.
      drop = seconds - t->seconds < gap_s - slack_s;
    }
  } else if (had) {
    // strcmp compares as unsigned char, byte by byte.
    drop = std::strcmp(t->text, text) > 0 &&
           std::strncmp(text, kResetPrefix, sizeof kResetPrefix - 1) == 0;
  }
  if (drop) std::memcpy(before, t->text, kTextSize);

  t->counting = had && readable && !drop && !t->new_session && seconds > t->seconds;
  std::memcpy(t->text, text, n);
  t->text[n] = '\0';
  t->seconds = seconds;
  t->first_seen_ms = t->last_seen_ms = now_ms;
  t->new_session = false;
  return drop;
}

bool UptimeReadingStep(UptimeTrack* t, const char* text, const char* tail, int64_t now_ms,
                       char* shown, int64_t* seconds_out, char* before) {
  size_t n = TextLength(text, kTextSize - 1);
  std::memcpy(shown, text, n);
  shown[n] = '\0';
  int64_t seconds = ParseUptime(shown);
  int64_t tail_seconds = 0;
  size_t used = seconds < 0 && tail ? ParseUptimePrefix(tail, kTextSize - 1, &tail_seconds) : 0;
  if (used > 0) {
    std::memcpy(shown, tail, used);
    shown[used] = '\0';
    seconds = tail_seconds;
  }
  *seconds_out = seconds;
  return UptimeTrackStep(t, shown, seconds, now_ms, before);
}
