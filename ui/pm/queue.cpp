// The message queue: posting from any thread, WinGetMsg's wait, dispatch,
// the hand-over between WinGetMsg and the modal loops, and timers.
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

#include "ui/pm/layer.h"

namespace winsys {

namespace {

// True when a WM_QUIT waits in the message queue.
bool QuitQueued() {
  std::lock_guard<std::mutex> g(L().lock);
  for (const QMSG& m : L().queue)
    if (m.msg == WM_QUIT) return true;
  return false;
}

// Pops the first queued message other than WM_QUIT.
bool PopNonQuit(QMSG* out) {
  std::lock_guard<std::mutex> g(L().lock);
  for (auto it = L().queue.begin(); it != L().queue.end(); ++it) {
    if (it->msg != WM_QUIT) {
      *out = *it;
      L().queue.erase(it);
      return true;
    }
  }
  return false;
}

// Runs on the window thread after every post. Inside a modal loop (dialog,
// drag, message box) posted messages are dispatched here, and a WM_QUIT ends
// the modal loops; otherwise WinGetMsg takes them.
void OnWake() {
  Layer& l = L();
  if (ModalActive(l.modal)) {
    if (QuitQueued()) ModalEndAll(l.modal);
    QMSG m;
    while (ModalActive(l.modal) && PopNonQuit(&m))
      WinDispatchMsg(0, &m);
    return;
  }
  if (l.getmsg_loop) l.getmsg_loop->quit();
}

}  // namespace

int BeginModal(std::function<void()> end) { return ModalPush(&L().modal, std::move(end)); }

void EndModal(int token) {
  Layer& l = L();
  // A modal loop that ran inside WinGetMsg's wait leaves what it did not
  // dispatch (a WM_QUIT above all) to WinGetMsg: wake it.
  if (ModalPop(&l.modal, token) && l.getmsg_loop) {
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.queue.empty()) l.getmsg_loop->quit();
  }
}

}  // namespace winsys

using namespace winsys;

HMQ WinCreateMsgQueue(HAB, LONG) { return 1; }

BOOL WinDestroyMsgQueue(HMQ) {
  std::lock_guard<std::mutex> g(L().lock);
  L().queue.clear();
  return TRUE;
}

BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(L().lock);
      if (!L().queue.empty()) {
        *qmsg = L().queue.front();
        L().queue.pop_front();
        return qmsg->msg != WM_QUIT;
      }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QEventLoop loop;
    QEventLoop* outer = L().getmsg_loop;
    L().getmsg_loop = &loop;
    bool empty;
    {
      std::lock_guard<std::mutex> g(L().lock);
      empty = L().queue.empty();
    }
    if (empty) loop.exec();
    L().getmsg_loop = outer;
  }
}

MRESULT WinDispatchMsg(HAB, const QMSG* qmsg) {
  if (!qmsg) return 0;
  return Send(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return FALSE;
  {
    std::lock_guard<std::mutex> g(L().lock);
    if (hwnd && !L().live.count(hwnd)) return FALSE;
    L().queue.push_back(QMSG{hwnd, msg, mp1, mp2});
  }
  QMetaObject::invokeMethod(
      app, [] { OnWake(); }, Qt::QueuedConnection);
  return TRUE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Send(hwnd, msg, mp1, mp2); }

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  if (msg == WM_CLOSE) WinPostMsg(hwnd, WM_QUIT, 0, 0);
  return 0;
}

ULONG WinStartTimer(HAB, HWND hwnd, ULONG id, ULONG ms) {
  QWidget* w = Widget(hwnd);
  if (!w) return 0;
  auto it = hwnd->timers.find(id);
  if (it != hwnd->timers.end()) w->killTimer(it->second);
  int qt_id = w->startTimer(int(std::max<ULONG>(ms, 1)));
  if (qt_id == 0) return 0;
  hwnd->timers[id] = qt_id;
  return id;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG id) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  auto it = hwnd->timers.find(id);
  if (it == hwnd->timers.end()) return FALSE;
  w->killTimer(it->second);
  hwnd->timers.erase(it);
  return TRUE;
}
