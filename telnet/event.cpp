#include "telnet/event.h"

#include <chrono>

void TelEventPost(TelEvent* ev) {
    std::lock_guard<std::mutex> hold(ev->lock);
    if (ev->closed) return;
    ev->posted = true;
    ev->changed.notify_all();
}

void TelEventReset(TelEvent* ev) {
    std::lock_guard<std::mutex> hold(ev->lock);
    if (!ev->closed) ev->posted = false;
}

void TelEventClose(TelEvent* ev) {
    std::lock_guard<std::mutex> hold(ev->lock);
    ev->closed = true;
    ev->changed.notify_all();
}

TelWaitResult TelEventWait(TelEvent* ev, int timeout_ms) {
    std::unique_lock<std::mutex> hold(ev->lock);
    auto ready = [ev] { return ev->posted || ev->closed; };
    if (timeout_ms < 0) {
        ev->changed.wait(hold, ready);
    } else if (!ev->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready)) {
        return TEL_WAIT_TIMEOUT;
    }
    if (ev->closed) return TEL_WAIT_CLOSED;
    ev->posted = false;
    return TEL_WAIT_POSTED;
}
