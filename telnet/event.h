// A manual-reset event: post, wait with time-out, reset, close. Once closed,
// every wait fails at once; that is what ends a reader's wait after the
// receive thread has gone. Lives inside a connection's arena, so it holds no
// heap memory (std::mutex and std::condition_variable are plain words here).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// Results of TelEventWait.
enum TelWaitResult { TEL_WAIT_POSTED = 0, TEL_WAIT_TIMEOUT = 1, TEL_WAIT_CLOSED = 2 };

// posted and closed are atomic so that a post finds out without the lock
// whether there is anything to do: nothing when the event is already set, no
// wake-up when nobody waits. waiters counts threads in TelEventWait's
// blocking part. Same size as with plain flags (96 bytes on x86-64).
struct TelEvent {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> posted{false};
    std::atomic<bool> closed{false};
    std::atomic<int> waiters{0};
};

// Sets the event; every waiter wakes. Does nothing once the event is closed.
void TelEventPost(TelEvent* ev);

// Clears the event. Does nothing once the event is closed.
void TelEventReset(TelEvent* ev);

// Closes the event: every waiter wakes and every later wait fails at once.
void TelEventClose(TelEvent* ev);

// Watches the event without sleeping for up to spins pauses of the CPU
// (TelCpuRelax) and returns as soon as it is
// posted or closed: whether it was. Changes nothing. For a wait that is
// usually over within microseconds, before TelEventWait, so that the waiter
// does not sleep and the poster does not have to wake it.
bool TelEventSpin(TelEvent* ev, int spins);

// Waits until the event is posted or closed, at most timeout_ms (negative:
// without limit). Closed wins over posted. A successful wait resets the
// event before returning, so the caller re-examines what it waits for.
TelWaitResult TelEventWait(TelEvent* ev, int timeout_ms);
