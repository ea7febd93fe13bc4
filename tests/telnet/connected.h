// What the connection suites share: a test fixture with a connection open to
// a scripted peer, and waits on state with the peer's bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "peer.h"
#include "telnet/connection.h"
#include "telnet/telnet.h"

// Polls cond every millisecond for up to wait_ms; whether it came true.
inline bool WaitFor(const std::function<bool()>& cond, int wait_ms = kPeerWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The connection's socket, as TelQueryPeer gives it.
inline int SocketOf(TelConnection* conn) {
    TelPeer p{};
    TelQueryPeer(conn, &p);
    return p.socket;
}

// The fixture connection's quiet time: its idle markers come this soon after
// the peer's last byte, not a second later as on a router's connection.
constexpr int kQuietMs = 100;
// How long a test waits to show that no marker comes: several quiet times.
constexpr int kNoMarkerMs = 5 * kQuietMs;

// A connection to a fresh peer, accepted, with the quiet time kQuietMs;
// closed after the test if still open.
class PeerConnection : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(peer.port(), 0);
        conn = TelOpen(peer.address().c_str(), 0);
        ASSERT_NE(conn, nullptr);
        TelSetQuiet(conn, kQuietMs);
        ASSERT_TRUE(peer.Accept());
    }
    void TearDown() override {
        if (conn != nullptr) TelClose(conn);
    }
    Peer peer;
    TelConnection* conn = nullptr;
};
