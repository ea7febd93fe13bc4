// The once-a-second uptime watch and the disconnect log.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "status/status.h"

namespace {

constexpr char kResetPrefix[] = "0:00:00";   // the router's uptime right after the link came up
constexpr int  kTimeTextSize  = 32;          // "%Y/%m/%d %H:%M:%S" is 19 characters for four-digit years
constexpr int  kEntrySize     = kTimeTextSize + 1 + kTextSize + 2;   // time, space, uptime, CR LF

// Appends "<local time> <uptime>" CR LF to `path` with one write. When the file
// cannot be opened, or the time cannot be formatted, nothing is written.
void AppendDropEntry(const char* path, const char* uptime) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);   // nearest second
  tm local{};
  if (!localtime_r(&seconds, &local)) return;
  char when[kTimeTextSize];
  if (strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local) == 0) return;

  char entry[kEntrySize];
  int n = std::snprintf(entry, sizeof entry, "%s %s\r\n", when, uptime);
  if (n < 0 || n >= static_cast<int>(sizeof entry)) return;

  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (write(fd, entry, static_cast<size_t>(n)) < 0 && errno == EINTR) {
  }
  close(fd);
}

}  // namespace

void CheckLinkDrop(LinkStatus* ls, const Settings* s, const char* log_path) {
  char uptime[kTextSize];
  {
    std::lock_guard<std::mutex> lock(ls->value_lock);
    std::memcpy(uptime, ls->uptime, kTextSize);
  }
  uptime[kTextSize - 1] = '\0';
  if (uptime[0] == '\0') return;   // no live uptime: keep the last one seen

  // strcmp compares as unsigned char, byte by byte.
  if (s->log != 0 && std::strcmp(ls->prev_uptime, uptime) > 0 &&
      std::strncmp(uptime, kResetPrefix, sizeof kResetPrefix - 1) == 0) {
    AppendDropEntry(log_path, ls->prev_uptime);
  }
  std::memcpy(ls->prev_uptime, uptime, kTextSize);
}
