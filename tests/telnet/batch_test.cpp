// The receive thread queues the lines of one read together. Cases for what
// that could break: a read that fills the arena in the middle of its lines,
// TelClose while the rest of such a read waits for space, and a reader that
// takes lines (and puts too long ones back) while reads are being queued.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "connected.h"
#include "peer.h"
#include "telnet/connection.h"
#include "telnet/telnet.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines queued now (walks the queue under its lock).
int Queued(TelConnection* conn) {
    std::lock_guard<std::mutex> hold(conn->queue_lock);
    int n = 0;
    for (LineNode* p = conn->head; p != nullptr; p = p->next) ++n;
    return n;
}

// The receive thread is asleep waiting for a reader to free a line.
bool WaitingForSpace(TelConnection* conn) { return conn->space.waiters.load() == 1; }

// 800 lines "000" to "799", CR LF each: 4000 bytes, one read of the
// receive thread, and five times the lines the arena holds.
std::string Burst() {
    std::string s;
    for (int i = 0; i < 800; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%03d\r\n", i);
        s += line;
    }
    return s;
}

// Sends the burst and waits until the receive thread has read all of it and
// sleeps for space with the rest of its lines in hand.
void StallInTheMiddleOfARead(Peer& peer, TelConnection* conn) {
    ASSERT_TRUE(peer.Send(Burst()));
    ASSERT_TRUE(WaitFor([conn] { return WaitingForSpace(conn); }));
    EXPECT_EQ(QueuedBytes(SocketOf(conn), FIONREAD), 0);  // nothing left in the socket
    EXPECT_LT(TelArenaFreeBytes(conn->arena), TelArenaChunkSize(TEL_LINE_NODE_HEADER + 3));
}

class Batch : public PeerConnection {};

TEST_F(Batch, ReadThatFillsTheArenaWaitsWithTheRestInOrder) {
    StallInTheMiddleOfARead(peer, conn);
    // The lines that fitted are queued for the reader, not held back.
    const int full = Queued(conn);
    EXPECT_GT(full, 100);
    EXPECT_LT(full, 800);
    char buf[TEL_LINE_BUFFER];
    // One line taken lets the thread go on: it queues the next and waits again.
    ASSERT_EQ(TelReadString(conn, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "000");
    EXPECT_TRUE(WaitFor([&] { return Queued(conn) == full && WaitingForSpace(conn); }));
    for (int i = 1; i < 800; ++i) {
        char want[8];
        std::snprintf(want, sizeof want, "%03d", i);
        ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs)) << "line " << i;
        ASSERT_EQ(TelReadString(conn, buf, sizeof buf), 3) << "line " << i;
        ASSERT_STREQ(buf, want);
    }
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    EXPECT_EQ(TelReadString(conn, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "\x04");  // the quiet second after the burst, and nothing else
}

TEST_F(Batch, CloseWhileTheRestOfAReadWaitsForSpace) {
    StallInTheMiddleOfARead(peer, conn);
    const auto t0 = Clock::now();
    EXPECT_EQ(TelClose(conn), 0);
    conn = nullptr;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

// Line i: its number and letters up to a length that runs through 6 to 88.
std::string Numbered(int i) {
    std::string s = std::to_string(i) + ":";
    const size_t len = 6 + static_cast<size_t>(i * 37 % 83);
    while (s.size() < len) s.push_back(static_cast<char>('a' + s.size() % 26));
    return s;
}

TEST_F(Batch, ReaderTakesAndPutsBackLinesWhileReadsAreQueued) {
    constexpr int kLines = 20000;
    std::thread writer([this] {
        // Pieces of 1 to 5000 bytes: reads of every size, lines split anywhere.
        std::string all;
        for (int i = 0; i < kLines; ++i) all += Numbered(i) + "\r\n";
        for (size_t off = 0, k = 0; off < all.size(); ++k) {
            const size_t n = std::min(all.size() - off, 1 + (k * 7919) % 5000);
            if (!peer.Send(all.data() + off, n)) return;
            off += n;
        }
        peer.Close();
    });
    char buf[TEL_LINE_BUFFER];
    for (int i = 0; i < kLines; ++i) {
        const std::string want = Numbered(i);
        // Every third line first with a buffer one byte short: it stays at
        // the head, in front of whatever is being queued behind it.
        if (i % 3 == 0) {
            const int small = static_cast<int>(want.size());  // no room for the NUL
            ASSERT_EQ(TelReadString(conn, buf, small), -small) << "line " << i;
            ASSERT_EQ(buf[0], 0);
        }
        const int n = TelReadString(conn, buf, sizeof buf);
        ASSERT_EQ(n, static_cast<int>(want.size())) << "line " << i;
        ASSERT_EQ(std::string(buf, static_cast<size_t>(n)), want);
    }
    writer.join();
    EXPECT_EQ(TelReadString(conn, buf, sizeof buf), 0);  // the end of the stream, nothing more
}

}  // namespace
