// Writing and reading session captures (docs/capture.md).
#include "capture/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <new>

namespace {

// Uses the monotonic clock, so a change of the wall clock during a session cannot make entry times
// go backwards, which CaptureParse rejects.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Appends the escaped form of byte c.
void Escape(unsigned char c, std::string* out) {
  switch (c) {
    // Doubling the backslash keeps data apart from markers: the two bytes \P in the traffic come
    // out as \\P, and a lone \P in an entry can only be a mask.
    case '\\': *out += "\\\\"; return;
    case '\r': *out += "\\r"; return;
    case '\n': *out += "\\n"; return;
    case '\t': *out += "\\t"; return;
    case 0x1b: *out += "\\e"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7f) {
    *out += static_cast<char>(c);
    return;
  }
  // Backslash, x, two digits and the closing NUL: byte 0x07 becomes \x07.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  *out += hex;
}

// Wipes a string's bytes before it is cleared.
void Wipe(std::string* s) {
  if (!s->empty()) explicit_bzero(&(*s)[0], s->size());
  s->clear();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

struct CaptureFile {
  FILE* f = nullptr;
  // The errno value of the first failure. Later writes are still tried but do not replace it, and
  // CaptureClose returns it.
  int error = 0;
  int64_t start_ms = 0;
  char secrets[2][kCaptureSecretMax + 1] = {};   // the password and the user name of the session
  // Indexed by way == kToRouter, so 1 is towards the router and 0 from it. The ways stay apart
  // because a secret split over chunks continues only in its own direction.
  std::string held[2];                          // per way: bytes that may begin a secret
  bool shown = false;                           // the session's "session" line is written
};

void CaptureMask(const char* const* secrets, const char* const* markers, int count, std::string* held,
                 const unsigned char* data, size_t n, bool final, std::string* out) {
  std::string buf = *held;
  buf.append(reinterpret_cast<const char*>(data), n);
  // The held bytes now live in buf; each one is either written out below or put back in *held for
  // the next call.
  Wipe(held);
  size_t i = 0;
  while (i < buf.size()) {
    size_t full = 0;   // the longest secret that stands here whole
    int which = -1;
    bool maybe = false;
    const size_t left = buf.size() - i;
    for (int k = 0; k < count; ++k) {
      const size_t len = std::strlen(secrets[k]);
      if (len == 0) continue;
      if (left >= len) {
        // The longest match wins: with secrets "admin" and "admin1", the text "admin1" gives one
        // marker and no stray "1". On equal lengths the earlier secret keeps its marker.
        if (std::memcmp(buf.data() + i, secrets[k], len) == 0 && len > full) {
          full = len;
          which = k;
        }
      } else if (std::memcmp(buf.data() + i, secrets[k], left) == 0) {
        maybe = true;
      }
    }
    // Waiting comes before a whole match. With secrets "ab" and "abcd", a chunk ending in "abc" is
    // held from the "a" on, since "d" may follow; with `final` it becomes the marker of "ab" and
    // then "c". What is held is shorter than the longest secret, so it cannot grow without bound.
    if (maybe && !final) {
      held->assign(buf, i, std::string::npos);
      break;
    }
    if (which >= 0) {
      *out += markers[which];
      i += full;
      continue;
    }
    // Only one byte is passed, because a secret may begin at the very next one.
    Escape(static_cast<unsigned char>(buf[i]), out);
    ++i;
  }
  Wipe(&buf);
}

namespace {

// The capture on the open descriptor `fd` (taken over, closed on failure), mode
// 0600, its header written unless `header` is false.
CaptureFile* CaptureOn(int fd, bool header, int* error) {
  if (fchmod(fd, 0600) != 0) {   // a file that was there keeps no wider mode
    *error = errno;
    close(fd);
    return nullptr;
  }
  CaptureFile* c = new (std::nothrow) CaptureFile;
  // From a successful fdopen on, the FILE owns fd and fclose closes it. Before that, fd has to be
  // closed here, after errno has been saved.
  if (c == nullptr || (c->f = fdopen(fd, "a")) == nullptr) {
    *error = c == nullptr ? ENOMEM : errno;
    delete c;
    close(fd);
    return nullptr;
  }
  // A failed header write still returns a capture; the error is kept in it and comes out at
  // CaptureClose.
  if (header && (std::fprintf(c->f, "%s\n", kCaptureHeader) < 0 || std::fflush(c->f) != 0)) c->error = errno;
  *error = 0;
  return c;
}

}  // namespace

CaptureFile* CaptureOpen(const char* path, int* error) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return CaptureOn(fd, true, error);
}

CaptureFile* CaptureOpenAppend(const char* path, int* error) {
  const int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // The header and its LF, and the file's last byte.
  const size_t header = std::strlen(kCaptureHeader);
  char head[32];
  static_assert(sizeof head > 17, "the header and its LF fit");
  const ssize_t n = pread(fd, head, header + 1, 0);
  // A file shorter than the header and its LF gives a short read and so does not count as a
  // capture.
  const bool capture = n == static_cast<ssize_t>(header + 1) && std::memcmp(head, kCaptureHeader, header) == 0 &&
                       head[header] == '\n';
  if (!capture) {   // begun anew: nothing of it is a session to keep
    if (ftruncate(fd, 0) != 0) {
      *error = errno;
      close(fd);
      return nullptr;
    }
    return CaptureOn(fd, true, error);
  }
  struct stat st;
  char last = '\n';
  if (fstat(fd, &st) != 0 || pread(fd, &last, 1, st.st_size - 1) != 1) {
    *error = errno != 0 ? errno : EIO;
    close(fd);
    return nullptr;
  }
  CaptureFile* c = CaptureOn(fd, false, error);
  // Without this LF the next "session" line would be joined to the cut entry, and CaptureParse
  // would not see the session begin.
  if (c != nullptr && last != '\n' && (std::fputc('\n', c->f) == EOF || std::fflush(c->f) != 0)) c->error = errno;
  return c;
}

namespace {

void Write(CaptureFile* c, RelayWay way, const unsigned char* data, size_t n, bool final) {
  const char* secrets[] = {c->secrets[0], c->secrets[1]};
  const char* markers[] = {kCapturePasswordMarker, kCaptureUserMarker};
  std::string text;
  // Bytes held from an earlier chunk come out here with the later chunk's text, and so carry the
  // later chunk's time.
  CaptureMask(secrets, markers, 2, &c->held[way == RelayWay::kToRouter], data, n, final, &text);
  // A chunk held back whole makes no entry, and a session in which nothing passed does not get its
  // "session" line.
  if (text.empty()) return;
  if (!c->shown && std::fprintf(c->f, "session\n") < 0 && c->error == 0) c->error = errno;
  c->shown = true;
  if (std::fprintf(c->f, "%lld %c %s\n", static_cast<long long>(NowMs() - c->start_ms),
                   way == RelayWay::kToRouter ? '>' : '<', text.c_str()) < 0 ||
      std::fflush(c->f) != 0) {
    if (c->error == 0) c->error = errno != 0 ? errno : EIO;
  }
}

void PutSecret(char (&out)[kCaptureSecretMax + 1], const char* text) {
  // The whole slot is cleared first, so nothing of a longer earlier secret stays behind a shorter
  // one. A null text leaves the slot empty, and CaptureMask skips empty secrets.
  explicit_bzero(out, sizeof out);
  if (text != nullptr && std::strlen(text) <= kCaptureSecretMax) std::strcpy(out, text);
}

}  // namespace

// Expects the session before to have gone through CaptureSessionEnd: that call empties `held`, and
// nothing here does.
void CaptureSessionBegin(CaptureFile* c, const char* password, const char* user) {
  PutSecret(c->secrets[0], password);
  PutSecret(c->secrets[1], user);
  c->start_ms = NowMs();
  c->shown = false;
}

void CaptureRecord(CaptureFile* c, RelayWay way, const unsigned char* data, size_t n) { Write(c, way, data, n, false); }

void CaptureSessionEnd(CaptureFile* c) {
  // Both ways are drained while the secrets are still set, since the held bytes may contain the
  // shorter secret whole. Wiping the secrets first would write it out in clear.
  Write(c, RelayWay::kFromRouter, nullptr, 0, true);
  Write(c, RelayWay::kToRouter, nullptr, 0, true);
  PutSecret(c->secrets[0], nullptr);
  PutSecret(c->secrets[1], nullptr);
  // No "session" line was written, so an "end" would make CaptureParse refuse the file.
  if (!c->shown) return;
  c->shown = false;
  if ((std::fprintf(c->f, "end\n") < 0 || std::fflush(c->f) != 0) && c->error == 0) c->error = errno;
}

// Takes a null capture as nothing to close. Held bytes are wiped here, not written, so
// CaptureSessionEnd has to come first for them to reach the file.
int CaptureClose(CaptureFile* c) {
  if (c == nullptr) return 0;
  int error = c->error;
  if (std::fclose(c->f) != 0 && error == 0) error = errno;
  Wipe(&c->held[0]);
  Wipe(&c->held[1]);
  explicit_bzero(c->secrets, sizeof c->secrets);
  delete c;
  return error;
}

void CaptureTap(void* ctx, RelayWay way, const unsigned char* data, size_t n) {
  CaptureRecord(static_cast<CaptureFile*>(ctx), way, data, n);
}

void CaptureSessionHook(void* ctx, bool begins, const char* password, const char* user) {
  CaptureFile* c = static_cast<CaptureFile*>(ctx);
  if (begins) CaptureSessionBegin(c, password, user);
  else CaptureSessionEnd(c);
}

bool CaptureUnescape(const char* text, size_t len, CaptureEntry* entry) {
  entry->bytes.clear();
  entry->markers.clear();
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    // The writer escapes both of these, so a bare one cannot belong to an entry.
    if (c == '\n' || c == '\r') return false;
    if (c != '\\') {
      entry->bytes += c;
      continue;
    }
    if (++i >= len) return false;
    switch (text[i]) {
      case '\\': entry->bytes += '\\'; break;
      case 'r': entry->bytes += '\r'; break;
      case 'n': entry->bytes += '\n'; break;
      case 't': entry->bytes += '\t'; break;
      case 'e': entry->bytes += '\x1b'; break;
      case 'P':
      // Only the place is kept, not which secret it was: "ab\Pcd" gives the bytes "abcd" and the
      // marker offset 2.
      case 'U': entry->markers.push_back(entry->bytes.size()); break;
      case 'x': {
        // A digit past the end counts as a bad one, so a text cut off after "\x4" is refused
        // without reading beyond len.
        const int hi = i + 1 < len ? HexDigit(text[i + 1]) : -1;
        const int lo = i + 2 < len ? HexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        entry->bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool CaptureRead(const char* path, std::vector<CaptureSession>* sessions, std::string* error) {
  sessions->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string(" cannot read: ") + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return CaptureParse(text.str(), sessions, error);
}

// On failure *sessions keeps what was parsed before the bad line, so callers have to go by the
// result.
bool CaptureParse(const std::string& text, std::vector<CaptureSession>* sessions, std::string* error) {
  sessions->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool in_session = false;
  int64_t last_ms = 0;
  auto fail = [&](const char* what) {
    *error = std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kCaptureHeader) return fail("not a capture (the first line is not \"kestrow-capture 1\")");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    // A session still open is simply followed by the new one, and the end of the text is not
    // checked for an "end" either. A capture whose writer stopped midway therefore still reads.
    if (line == "session") {
      sessions->emplace_back();
      in_session = true;
      last_ms = 0;
      continue;
    }
    if (line == "end") {
      if (!in_session) return fail("\"end\" outside a session");
      in_session = false;
      continue;
    }
    if (!in_session) return fail("an entry outside a session");
    char* end = nullptr;
    // strtoll reports a number out of range only through errno, which has to be zero beforehand
    // for the test below to mean anything.
    errno = 0;
    const long long ms = std::strtoll(line.c_str(), &end, 10);
    if (end == line.c_str() || errno != 0 || ms < 0) return fail("an entry does not start with its milliseconds");
    if (ms < last_ms) return fail("the time runs backwards");
    // For "12 > abc", `at` is 2, the way stands at 3 and the text starts at 5. The text may be
    // empty, as the length test asks for no more than the space after the way.
    const size_t at = static_cast<size_t>(end - line.c_str());
    if (line.size() < at + 3 || line[at] != ' ' || (line[at + 1] != '<' && line[at + 1] != '>') || line[at + 2] != ' ')
      return fail("an entry's way is not \" < \" or \" > \"");
    CaptureEntry entry;
    entry.ms = ms;
    entry.way = line[at + 1] == '>' ? RelayWay::kToRouter : RelayWay::kFromRouter;
    if (!CaptureUnescape(line.c_str() + at + 3, line.size() - at - 3, &entry)) return fail("a bad escape");
    last_ms = ms;
    sessions->back().entries.push_back(std::move(entry));
  }
  if (number == 0) return fail("an empty file");
  return true;
}

bool CaptureLineMatches(const std::string& want, const std::vector<size_t>& markers, const std::string& line) {
  if (markers.empty()) return want == line;
  // The literal parts between the markers, each in order, the first at the start
  // and the last at the end.
  size_t from = 0;   // in want
  size_t pos = 0;    // in line
  for (size_t k = 0; k <= markers.size(); ++k) {
    // Offsets beyond the end of `want` are clamped, and one smaller than its predecessor gives an
    // empty part instead of a huge length.
    const size_t to = k < markers.size() ? std::min(markers[k], want.size()) : want.size();
    const std::string part = want.substr(from, to > from ? to - from : 0);
    if (k == 0) {
      if (line.compare(0, part.size(), part) != 0) return false;
      pos = part.size();
    } else if (k == markers.size()) {
      // The length test keeps the last part from overlapping what is already matched: "abba" with
      // a marker at 2 does not match "aba", though that begins with "ab" and ends with "ba".
      return line.size() >= pos + part.size() && line.compare(line.size() - part.size(), part.size(), part) == 0;
    } else {
      // Taking the earliest place is enough, because a marker matches any text and this leaves the
      // most room for the parts that follow.
      const size_t found = line.find(part, pos);
      if (found == std::string::npos) return false;
      pos = found + part.size();
    }
    from = to;
  }
  return true;
}
