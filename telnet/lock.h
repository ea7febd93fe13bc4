// Locking for the connection's short critical sections (the arena's free
// list, the queue's links): a mutex taken after a brief try without sleeping.
// Under a flood the receive thread and the reader take these locks for every
// line, a few dozen instructions each; when one finds the other inside, a
// futex sleep and wake-up would cost far more than waiting a moment.
#pragma once

#include <mutex>

// One pause of a spinning thread (lets the sibling hardware thread run).
inline void TelCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Tries before a guard sleeps on the mutex, a pause apart: longer than any
// section these locks guard takes.
constexpr int TEL_LOCK_SPINS = 100;

// Holds m for its scope, as std::lock_guard, but spins up to TEL_LOCK_SPINS
// tries before it blocks.
class TelLockGuard {
public:
    explicit TelLockGuard(std::mutex& m) : m_(m) {
        for (int i = 0; i < TEL_LOCK_SPINS; ++i) {
            if (m_.try_lock()) return;
            TelCpuRelax();
        }
        m_.lock();
    }
    ~TelLockGuard() { m_.unlock(); }
    TelLockGuard(const TelLockGuard&) = delete;
    TelLockGuard& operator=(const TelLockGuard&) = delete;

private:
    std::mutex& m_;
};
