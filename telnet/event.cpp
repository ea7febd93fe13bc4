#include "telnet/event.h"

#include <chrono>

// Post and wait pair up without a lost wake-up: a waiter counts itself in
// (waiters) before it tests posted under the lock, a poster sets posted
// before it reads waiters (both sequentially consistent). Either the poster
// sees the waiter and notifies under the lock, or the waiter sees posted.

void TelEventPost(TelEvent* ev) {
    if (ev->closed.load()) return;
    if (ev->posted.exchange(true)) return;  // already set: every waiter has been or will be woken
    if (ev->waiters.load() == 0) return;
    std::lock_guard<std::mutex> hold(ev->lock);
    ev->changed.notify_all();
}

void TelEventReset(TelEvent* ev) {
    if (!ev->closed.load()) ev->posted.store(false);
}

void TelEventClose(TelEvent* ev) {
    std::lock_guard<std::mutex> hold(ev->lock);
    ev->closed.store(true);
    ev->changed.notify_all();
}

TelWaitResult TelEventWait(TelEvent* ev, int timeout_ms) {
    auto ready = [ev] { return ev->posted.load() || ev->closed.load(); };
    if (!ready()) {
        ev->waiters.fetch_add(1);
        bool woken = true;
        {
            std::unique_lock<std::mutex> hold(ev->lock);
            if (timeout_ms < 0) ev->changed.wait(hold, ready);
            else woken = ev->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
        }
        ev->waiters.fetch_sub(1);
        if (!woken) return TEL_WAIT_TIMEOUT;
    }
    if (ev->closed.load()) return TEL_WAIT_CLOSED;
    // Claims the post; with several waiters only one of them returns POSTED,
    // the others wait on (again for the whole time-out: a rare race).
    if (!ev->posted.exchange(false)) return TelEventWait(ev, timeout_ms);
    return TEL_WAIT_POSTED;
}
