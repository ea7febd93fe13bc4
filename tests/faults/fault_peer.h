// Helpers of the fault suite: the scripted server on 127.0.0.1 with a longer
// bound, and a guard that turns a hang into a clear failure.
#pragma once

#include <linux/sockios.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "telnet/peer.h"

// Bound on any one wait of the fault suite; a fault must show well within it.
constexpr int kFaultWaitMs = 10000;

// The shared scripted peer with the suite's longer bound.
class ScriptedPeer : public Peer {
public:
    explicit ScriptedPeer(int rcvbuf = 0) : Peer(rcvbuf, kFaultWaitMs) {}
};

// Aborts the test process with a message when the scope is not left within
// the bound: a hang fails the test at once instead of stalling the run.
class HangGuard {
public:
    HangGuard(int seconds, const char* what) : what_(what) {
        watcher_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_);
            if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                std::fprintf(stderr, "HANG: %s did not finish within %d s\n", what_, seconds);
                std::abort();
            }
        });
    }
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    const char* what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};
