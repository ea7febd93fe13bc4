// The stop signal: an eventfd whose counter is raised once per signal and
// read back to zero by a clear.
#include "telnet/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <new>

TelStop* TelStopCreate() {
    TelStop* s = new (std::nothrow) TelStop;
    if (s == nullptr) return nullptr;
    s->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->fd < 0) {
        delete s;
        return nullptr;
    }
    return s;
}

void TelStopSignal(TelStop* s) {
    if (s == nullptr) return;
    // The flag first, so that a waiter woken by the descriptor sees it set.
    if (s->signalled.exchange(true, std::memory_order_acq_rel)) return;  // already readable
    const uint64_t one = 1;
    ssize_t ignored = write(s->fd, &one, sizeof one);  // cannot block: the counter stays small
    (void)ignored;
}

void TelStopClear(TelStop* s) {
    if (s == nullptr) return;
    // The flag first: a signal from another thread meanwhile sets it again, and
    // its write to the descriptor may be read here, so the descriptor is then
    // made readable again.
    s->signalled.store(false, std::memory_order_release);
    uint64_t count = 0;
    ssize_t ignored = read(s->fd, &count, sizeof count);  // EAGAIN when it was not signalled
    if (s->signalled.load(std::memory_order_acquire)) {
        const uint64_t one = 1;
        ignored = write(s->fd, &one, sizeof one);
    }
    (void)ignored;
}

bool TelStopSignalled(const TelStop* s) { return s != nullptr && s->signalled.load(std::memory_order_acquire); }

void TelStopDestroy(TelStop* s) {
    if (s == nullptr) return;
    close(s->fd);
    delete s;
}

int TelStopFd(const TelStop* s) { return TelStopDescriptor(s); }
