// The once-a-tick watch of one router and the disconnect log.
#include "status/linkwatch.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/text.h"

namespace {

constexpr int kTimeTextSize = 32;   // "%Y/%m/%d %H:%M:%S" is 19 characters for four-digit years
constexpr int kEntrySize    = kTimeTextSize + 1 + kTextSize + 2;   // time, space, uptime, CR LF

// Appends "<local time of seen_ms> <uptime>" CR LF to `path` with one write.
// Returns 0, or the errno value of what failed.
int AppendDropEntry(const char* path, int64_t seen_ms, const char* uptime) {
  time_t seconds = static_cast<time_t>(seen_ms / 1000 + (seen_ms % 1000 >= 500 ? 1 : 0));
  tm local{};
  if (!localtime_r(&seconds, &local)) return EOVERFLOW;
  char when[kTimeTextSize];
  if (strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local) == 0) return EOVERFLOW;

  char entry[kEntrySize];
  int n = std::snprintf(entry, sizeof entry, "%s %s\r\n", when, uptime);
  if (n < 0 || n >= static_cast<int>(sizeof entry)) return EOVERFLOW;

  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ssize_t wrote;
  while ((wrote = write(fd, entry, static_cast<size_t>(n))) < 0 && errno == EINTR) {
  }
  int error = wrote < 0 ? errno : wrote != n ? EIO : 0;
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

// Logs one drop when logging is on, telling standard error once per run of failures.
void LogDrop(LinkWatch* w, const LinkDrop& d) {
  if (w->log_path.empty()) return;
  int error = AppendDropEntry(w->log_path.c_str(), d.seen_ms, d.before);
  w->log_error = error;
  if (error == 0) {
    w->log_failing = false;
    return;
  }
  if (!w->log_failing)
    std::fprintf(stderr, "%s: cannot append to the disconnect log %s: %s\n", program_invocation_short_name,
                 w->log_path.c_str(), std::strerror(error));
  w->log_failing = true;
}

// Whether the log at `path` could be appended to, without writing: 0, or the
// errno value of the check (the file's, or its directory's when there is none).
// An existing file is opened for appending and closed, which writes nothing and
// meets what an append would meet (a directory in its place, a read-only file
// system, a file without write permission), where access() lets root through.
int CheckLogWritable(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != ENOENT) return errno;
  char dir[kLogPathSize];
  SetText(dir, path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) SetText(dir, ".");
  else if (slash == dir) slash[1] = '\0';
  else *slash = '\0';
  return access(dir, W_OK) == 0 ? 0 : errno;
}

LinkEvent* Add(LinkEvents* out, LinkEventKind kind, int64_t time_ms) {
  LinkEvent* e = &out->items[out->count++];
  std::memset(e, 0, sizeof *e);
  e->kind = kind;
  e->time_ms = time_ms;
  return e;
}

}  // namespace

bool LinkWatchInit(LinkWatch* w, const char* log_path) {
  *w = LinkWatch{};
  w->state = ReaderState::kIdle;
  return LinkWatchSetLogPath(w, log_path);
}

bool LinkWatchSetLogPath(LinkWatch* w, const char* log_path) {
  const size_t n = strnlen(log_path, kLogPathSize);
  const bool fits = n < static_cast<size_t>(kLogPathSize);
  if (fits && w->log_path.compare(0, std::string::npos, log_path, n) == 0) return true;   // unchanged
  w->log_checked = false;
  if (fits) w->log_path.assign(log_path, n);
  else w->log_path.clear();
  return fits;
}

void LinkWatchTick(LinkWatch* w, LinkStatus* ls, bool log_on, int64_t now_ms, LinkEvents* out) {
  LinkWatchTickAt(w, ls, log_on, now_ms, MonotonicMs(), out);
}

void LinkWatchTickAt(LinkWatch* w, LinkStatus* ls, bool log_on, int64_t now_ms, int64_t mono_ms, LinkEvents* out) {
  out->count = 0;
  if (!log_on) {
    w->log_checked = false;
    w->log_failing = false;
    w->log_error = 0;
  } else if (!w->log_checked && !w->log_path.empty()) {
    w->log_checked = true;
    w->log_error = CheckLogWritable(w->log_path.c_str());
    if (w->log_error != 0 && !w->log_failing)
      std::fprintf(stderr, "%s: cannot append to the disconnect log %s: %s\n", program_invocation_short_name,
                   w->log_path.c_str(), std::strerror(w->log_error));
    w->log_failing = w->log_error != 0;
  }
  LinkDrop drops[kPendingDropsMax];
  int n = TakeLinkDrops(ls, drops, &out->drops_lost);
  for (int i = 0; i < n; ++i) {
    LinkEvent* e = Add(out, LinkEventKind::kDrop, drops[i].seen_ms);
    SetText(e->before, drops[i].before);
    SetText(e->after, drops[i].after);
    if (log_on) LogDrop(w, drops[i]);
  }

  LinkValues v = ReadLinkValuesAt(ls, mono_ms);
  out->updates = v.updates - w->updates;   // unsigned: right across a wrap
  w->updates = v.updates;
  const bool counting_stale = v.state == ReaderState::kStale && w->state == ReaderState::kStale;
  if (std::strcmp(v.status, w->status) != 0) {
    if (!counting_stale) {
      LinkEvent* e = Add(out, LinkEventKind::kStatusText, now_ms);
      SetText(e->before, w->status);
      SetText(e->after, v.status);
    }
    SetText(w->status, v.status);
  }
  if (v.state != w->state) {
    LinkEvent* e = Add(out, LinkEventKind::kReaderState, now_ms);
    e->old_state = w->state;
    e->new_state = v.state;
    w->state = v.state;
  }
}
