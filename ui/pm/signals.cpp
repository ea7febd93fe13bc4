// Process signals as posted messages, through a self-pipe.
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "ui/pm/layer.h"

namespace {

int g_signal_pipe[2] = {-1, -1};  // written by the signal handler: one byte per signal

// Signal handler: one byte per signal into the pipe, errno kept.
extern "C" void OnSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  ssize_t n = write(g_signal_pipe[1], &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

using namespace winsys;

BOOL WinPostMsgOnSignals(HWND hwnd, ULONG msg, const int* sigs, int count) {
  if (!IsLive(hwnd) || !sigs || count <= 0) return FALSE;
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return FALSE;
  auto* n = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, hwnd->widget.data());
  QObject::connect(n, &QSocketNotifier::activated, n, [hwnd, msg] {
    unsigned char buf[64];  // signals are drained in batches; their number does not matter
    bool any = false;
    while (read(g_signal_pipe[0], buf, sizeof buf) > 0)
      any = true;
    if (any) WinPostMsg(hwnd, msg, 0, 0);
  });
  for (int i = 0; i < count; i++) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sigs[i], &sa, nullptr);
  }
  return TRUE;
}
