#include "telnet/event.h"

#include <chrono>

#include "telnet/lock.h"

// Post and wait pair up without a lost wake-up (every access below is
// sequentially consistent). A waiter counts itself in (waiters) and only then
// tests posted, under the lock; a poster sets posted and only then reads
// waiters. In the single order of those four accesses either the waiter's
// test sees posted, or the poster sees the waiter and notifies under the
// lock, which it cannot take between the waiter's test and its sleep.
// A post that finds posted already set does nothing: the post that set it
// has woken every waiter there was, and a later waiter sees the flag.

void TelEventPost(TelEvent* ev) {
    if (ev->closed.load()) return;
    if (ev->posted.load() || ev->posted.exchange(true)) return;  // a read first: no write when already set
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

bool TelEventSpin(TelEvent* ev, int spins) {
    for (int i = 0; i < spins; ++i) {
        if (ev->posted.load(std::memory_order_acquire) || ev->closed.load(std::memory_order_acquire)) return true;
        TelCpuRelax();
    }
    return false;
}

TelWaitResult TelEventWait(TelEvent* ev, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto ready = [ev] { return ev->posted.load() || ev->closed.load(); };
    // Loops only when another thread has cleared the event between this
    // thread's wake-up and its claim (a reset, or a second waiter); it then
    // waits for what is left of the time-out.
    for (;;) {
        if (!ready()) {
            ev->waiters.fetch_add(1);
            bool woken = true;
            {
                std::unique_lock<std::mutex> hold(ev->lock);
                if (timeout_ms < 0) ev->changed.wait(hold, ready);
                else woken = ev->changed.wait_until(hold, deadline, ready);
            }
            ev->waiters.fetch_sub(1);
            if (!woken) return TEL_WAIT_TIMEOUT;
        }
        if (ev->closed.load()) return TEL_WAIT_CLOSED;
        if (ev->posted.exchange(false)) return TEL_WAIT_POSTED;
        if (timeout_ms >= 0 && Clock::now() >= deadline) return TEL_WAIT_TIMEOUT;
    }
}
