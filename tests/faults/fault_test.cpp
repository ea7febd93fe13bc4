// Fault injection against scripted peers on 127.0.0.1: peers that end a
// connection in awkward places, floods, a reader that stops reading, TelClose
// against busy senders, and a peer that vanishes without a word. Each case
// checks that everything sent before the fault reaches the reader in order,
// and runs under a hang guard; the sanitizer builds add no crash and no leak.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_peer.h"
#include "telnet/connection.h"
#include "telnet/telnet.h"

// The flood of the no-line-end case, in MB.
#ifndef KESTROW_FAULT_FLOOD_MB
#define KESTROW_FAULT_FLOOD_MB 100
#endif

namespace {

const std::string IAC = "\xff", SB = "\xfa", DO = "\xfd", WONT = "\xfc", ESC = "\x1b";
const std::string kIdle = "\x04";

// Reads lines until the connection reports its end (a read of 0); every line
// must fit the 90-byte buffer that the status reader uses.
std::vector<std::string> ReadToEnd(TelConnection* conn) {
    std::vector<std::string> lines;
    char buf[90];
    for (;;) {
        const int n = TelReadString(conn, buf, sizeof buf);
        EXPECT_GE(n, 0) << "a line did not fit 90 bytes";
        if (n <= 0) return lines;
        lines.emplace_back(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> WithoutIdleMarkers(std::vector<std::string> lines) {
    std::erase(lines, kIdle);
    return lines;
}

int SocketOf(TelConnection* conn) {
    TelPeer p{};
    TelQueryPeer(conn, &p);
    return p.socket;
}

// ---- the peer ends the connection in the middle of something ----------------

struct EndCase {
    const char* name;
    std::string sent;                 // everything the peer sends before it ends
    std::vector<std::string> lines;   // what the reader gets before the end
};

const EndCase kEndCases[] = {
    {"Line", "one\r\ntwo\r\nhalf a li", {"one", "two", "half a li"}},
    {"LineAfterCr", "one\r\ntwo\r", {"one", "two"}},
    {"EscapeSequence", "one\r\n" + ESC + "[7;1Hfoo" + ESC + "[7;3", {"one", ESC + "[7;1Hfoo", ESC + "[7;3"}},
    {"EscapeAtEnd", "one\r\n" + ESC + "[11;1HWAN" + ESC, {"one", ESC + "[11;1HWAN", ESC}},
    {"Subnegotiation", "one\r\npart" + IAC + SB + "\x18\x01" + "abc", {"one", "part"}},
    {"SubnegotiationIac", "one\r\n" + IAC + SB + "\x18" + "x" + IAC, {"one"}},
    {"Command", "one\r\ntwo" + IAC, {"one", "two"}},
};

struct EndParam {
    EndCase c;
    bool reset;
};

void PrintTo(const EndParam& p, std::ostream* os) { *os << p.c.name << (p.reset ? " reset" : " close"); }

class PeerEnds : public testing::TestWithParam<EndParam> {};

TEST_P(PeerEnds, PendingBytesDeliveredThenEnd) {
    const EndParam& p = GetParam();
    HangGuard guard(60, "PeerEnds");
    ScriptedPeer peer;
    ASSERT_GT(peer.port(), 0);
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Send(p.c.sent));
    peer.Close(p.reset);

    std::vector<std::string> expected = p.c.lines;
    if (p.reset) expected.push_back("\x05" "E" + std::to_string(ECONNRESET));
    // A quiet second on a slow machine may add idle markers; nothing else.
    EXPECT_EQ(WithoutIdleMarkers(ReadToEnd(conn)), expected);
    char buf[90] = "x";
    EXPECT_EQ(TelReadLine(conn, buf, sizeof buf), 0);  // and stays ended
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(TelClose(conn), 0);
}

std::vector<EndParam> EndParams() {
    std::vector<EndParam> all;
    for (const EndCase& c : kEndCases)
        for (bool reset : {false, true}) all.push_back({c, reset});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, PeerEnds, testing::ValuesIn(EndParams()), [](const auto& info) {
    return std::string(info.param.c.name) + (info.param.reset ? "Reset" : "Close");
});

// ---- a flood without line ends ----------------------------------------------

// The flood's byte at offset i: printable, no line end, no ESC, no IAC, with a
// period (95 x 89) that no line length divides, so a lost, doubled or moved
// line shows.
char FloodByte(uint64_t i) { return static_cast<char>(0x20 + (i + i / 89) % 95); }

long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            break;
        }
        in.ignore(1 << 12, '\n');
    }
    return value;
}

TEST(Flood, WithoutLineEndsDrainsInOrderInBoundedMemory) {
    HangGuard guard(240, "Flood");
    const uint64_t total = uint64_t{KESTROW_FAULT_FLOOD_MB} * 1000 * 1000;
    ScriptedPeer peer;
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    const long rss_before = RssKb();
    std::thread sender([&peer, total] {
        char chunk[64 * 1024];
        for (uint64_t at = 0; at < total;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, total - at));
            for (size_t k = 0; k < n; ++k) chunk[k] = FloodByte(at + k);
            if (!peer.Send(chunk, n)) return;
            at += n;
        }
        peer.Close(false);
    });

    uint64_t at = 0;           // flood bytes matched so far
    uint64_t longest = 0;
    bool in_order = true;
    char buf[90];
    for (int n; (n = TelReadString(conn, buf, sizeof buf)) > 0;) {
        if (n == 1 && buf[0] == kIdle[0]) continue;  // a quiet second, if the machine stalled
        longest = std::max<uint64_t>(longest, static_cast<uint64_t>(n));
        for (int k = 0; k < n && in_order; ++k) in_order = buf[k] == FloodByte(at + static_cast<uint64_t>(k));
        if (!in_order) break;
        at += static_cast<uint64_t>(n);
    }
    sender.join();
    const long rss_after = RssKb();
    EXPECT_TRUE(in_order) << "first difference in the line starting at offset " << at;
    EXPECT_EQ(at, total);
    EXPECT_EQ(longest, 88u);
    // Nothing buffers the flood: the arena is 4 KB and the socket buffers are
    // the kernel's. 32 MB leaves room for the allocator and the sanitizers.
    EXPECT_LT(rss_after - rss_before, 32 * 1024) << "RSS grew from " << rss_before << " kB to " << rss_after;
    EXPECT_EQ(TelClose(conn), 0);
}

// ---- a flood of option requests while nobody reads ---------------------------

// The peer sends lines and option requests mixed; at first neither the peer
// reads the refusals nor the application the lines, so the receive thread is
// stuck (arena full, or the refusals backed up). Then both read, and the
// application writes lines of its own meanwhile. Every line, every refusal and
// every written line must arrive whole and in order.
TEST(Flood, OptionRequestsAgainstReadersThatWait) {
    HangGuard guard(120, "OptionFlood");
    constexpr int kBlocks = 200;
    constexpr int kRequestsPerBlock = 500;
    constexpr int kWrites = 300;
    ScriptedPeer peer(4096);
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    const int small = 4096;
    setsockopt(SocketOf(conn), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::string script;
    std::string expected_refusals;
    for (int b = 0; b < kBlocks; ++b) {
        script += "block " + std::to_string(b) + "\r\n";
        for (int r = 0; r < kRequestsPerBlock; ++r) {
            const char option = static_cast<char>((b * kRequestsPerBlock + r) % 250);
            script += IAC + DO + option;
            expected_refusals += IAC + WONT + option;
        }
    }
    script += "end\r\n";
    std::thread writer([&peer, &script] {
        peer.Send(script);
        // Closed by the test once everything has been read.
    });

    // Nobody reads: the client's send queue (refusals) backs up and stops.
    EXPECT_GT(WaitStalled(SocketOf(conn), SIOCOUTQ, kFaultWaitMs), 0);

    std::string wire;  // what the peer receives: refusals and written lines
    std::thread peer_reader([&peer, &wire, &expected_refusals] {
        const size_t want = expected_refusals.size() + kWrites * std::string("ack 000\r\n").size();
        while (wire.size() < want) {
            const std::string got = peer.ReadSome(65536);
            if (got.empty()) return;
            wire += got;
        }
    });
    std::vector<std::string> lines;
    char buf[90];
    int writes = 0;
    for (int n; (n = TelReadString(conn, buf, sizeof buf)) > 0;) {
        if (n == 1 && buf[0] == kIdle[0]) continue;
        lines.emplace_back(buf, static_cast<size_t>(n));
        if (writes < kWrites) {
            char ack[8];
            std::snprintf(ack, sizeof ack, "ack %03d", writes++);
            EXPECT_EQ(TelWriteLine(conn, ack, 7), 7);
        }
        if (lines.back() == "end") break;
    }
    while (writes < kWrites) {
        char ack[8];
        std::snprintf(ack, sizeof ack, "ack %03d", writes++);
        EXPECT_EQ(TelWriteLine(conn, ack, 7), 7);
    }
    peer_reader.join();
    writer.join();

    std::vector<std::string> expected_lines;
    for (int b = 0; b < kBlocks; ++b) expected_lines.push_back("block " + std::to_string(b));
    expected_lines.push_back("end");
    EXPECT_EQ(lines, expected_lines);
    // Split the wire into refusals and written lines: each arrives whole.
    std::string refusals, acks;
    for (size_t i = 0; i < wire.size();) {
        if (wire.compare(i, 2, IAC + WONT) == 0 && i + 3 <= wire.size()) {
            refusals.append(wire, i, 3);
            i += 3;
        } else if (wire.compare(i, 4, "ack ") == 0 && i + 9 <= wire.size() && wire.compare(i + 7, 2, "\r\n") == 0) {
            acks.append(wire, i, 9);
            i += 9;
        } else {
            ADD_FAILURE() << "torn bytes on the wire at offset " << i;
            break;
        }
    }
    EXPECT_TRUE(refusals == expected_refusals) << refusals.size() << " of " << expected_refusals.size()
                                               << " refusal bytes, or out of order";
    std::string expected_acks;
    for (int w = 0; w < kWrites; ++w) {
        char ack[16];
        std::snprintf(ack, sizeof ack, "ack %03d\r\n", w);
        expected_acks += ack;
    }
    EXPECT_EQ(acks, expected_acks);
    peer.Close(false);
    EXPECT_EQ(WithoutIdleMarkers(ReadToEnd(conn)), std::vector<std::string>{});
    EXPECT_EQ(TelClose(conn), 0);
}

// ---- the reader stops until the arena is full, then TelClose -----------------

TEST(Close, AfterReaderStoppedWithArenaFull) {
    HangGuard guard(60, "ArenaFullClose");
    ScriptedPeer peer(4096);
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    std::string script;
    for (int i = 0; i < 2000; ++i) script += "status line " + std::to_string(10000 + i) + "\r\n";
    std::thread writer([&peer, &script] { peer.Send(script); });  // fails once the client is gone

    // Read the first lines, in order, then stop.
    char buf[90];
    for (int i = 0; i < 20; ++i) {
        const int n = TelReadString(conn, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "status line " + std::to_string(10000 + i));
    }
    // The receive thread stops reading: the arena has no room and bytes wait
    // in the socket.
    EXPECT_GT(WaitStalled(SocketOf(conn), FIONREAD, kFaultWaitMs), 0);
    EXPECT_LT(TelArenaFreeBytes(conn->arena), TelArenaChunkSize(TEL_LINE_NODE_HEADER + 20));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TelClose(conn), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // returns promptly
    peer.Close(false);  // ends the writer's send
    writer.join();
}

// ---- TelClose while other threads are inside sends ---------------------------

// Waits until at least n calls are inside operations on conn (a call that
// makes another counts twice), then 100 ms more for the count to settle.
// Returns the count.
int WaitUsers(TelConnection* conn, int n) {
    for (int i = 0; i < kFaultWaitMs && conn->users.load() < n; i += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return conn->users.load();
}

// Threads of every kind are inside their calls when TelClose comes: a large
// TelSendRaw blocked in send (the peer does not read), a TelWriteLine, a
// TelSendCommand and a TelSendRaw with line end queued behind it for the send
// mutex, and the receive thread waiting there with a refusal. Every call
// returns, and TelClose returns promptly.
TEST(Close, RacesWithSendersInsideTheirCalls) {
    HangGuard guard(60, "CloseRacesSenders");
    ScriptedPeer peer(4096);
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    const int small = 4096;
    setsockopt(SocketOf(conn), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    const std::string big(4 * 1024 * 1024, 'b');
    std::atomic<int> returned{0};
    std::vector<std::thread> senders;
    senders.emplace_back([&] {
        EXPECT_LT(TelSendRaw(conn, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
        ++returned;
    });
    EXPECT_GT(WaitStalled(SocketOf(conn), SIOCOUTQ, kFaultWaitMs), 0);
    ASSERT_GE(WaitUsers(conn, 1), 1);
    senders.emplace_back([&] {
        EXPECT_LE(TelWriteLine(conn, "1", 1), 1);
        ++returned;
    });
    senders.emplace_back([&] {
        EXPECT_LE(TelSendCommand(conn, "ayt"), 2);
        ++returned;
    });
    senders.emplace_back([&] {
        EXPECT_LE(TelSendRaw(conn, big.data(), -80), 80);
        ++returned;
    });
    const int senders_inside = WaitUsers(conn, 4);
    EXPECT_GE(senders_inside, 4);
    ASSERT_TRUE(peer.Send(IAC + DO + "\x18"));  // the receive thread's refusal queues up too
    EXPECT_GT(WaitUsers(conn, senders_inside + 1), senders_inside);
    EXPECT_EQ(returned.load(), 0);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TelClose(conn), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // returns promptly
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(returned.load(), 4);
}

// ---- a peer that stops answering without closing ----------------------------

// Brings the loopback device of the calling thread's network namespace up or
// down; false (errno set) when it cannot.
bool SetLoopback(bool up) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        if (up) ifr.ifr_flags |= IFF_UP;
        else ifr.ifr_flags &= ~IFF_UP;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    const int saved = errno;
    close(s);
    errno = saved;
    return ok;
}

// On loopback the kernel answers keep-alive probes for a peer that merely
// stops reading and writing, so the peer has to vanish for real: the test
// runs in a network namespace of its own (one thread unshares it) and takes
// that namespace's loopback device down once the connection stands. From then
// on no segment reaches either end, as with a router that lost power. With
// keep-alive at 1 s idle, 1 s interval, 1 probe, the receive thread must end
// with ETIMEDOUT within seconds, after delivering what it held.
TEST(Vanish, KeepAliveEndsConnectionToSilentPeer) {
    HangGuard guard(90, "Vanish");
    ASSERT_EQ(setenv("KESTROW_TEL_KEEPALIVE", "1,1,1", 1), 0);
    std::unique_ptr<ScriptedPeer> peer;  // stays open to the end: it never closes
    TelConnection* conn = nullptr;
    std::string skipped;
    bool cut = false;
    // Sockets belong to the namespace of the thread that creates them; the
    // namespace lives as long as they do.
    std::thread ns([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("cannot create a network namespace (") + std::strerror(errno) +
                      "); needs root or CAP_SYS_ADMIN";
            return;
        }
        if (!SetLoopback(true)) {
            skipped = std::string("cannot bring up loopback in the namespace: ") + std::strerror(errno);
            return;
        }
        peer = std::make_unique<ScriptedPeer>();  // 127.0.0.1 of the new namespace
        if (peer->port() <= 0) return;
        conn = TelOpen(peer->address().c_str(), 0);
        if (conn == nullptr || !peer->Accept() || !peer->Send("hello\r\npart")) return;
        char buf[90];
        if (TelReadString(conn, buf, sizeof buf) != 5 || std::string(buf) != "hello") return;
        // Everything sent has been read off the socket; now cut the wire.
        for (int i = 0; i < 500 && QueuedBytes(SocketOf(conn), FIONREAD) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cut = SetLoopback(false);
    });
    ns.join();
    unsetenv("KESTROW_TEL_KEEPALIVE");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (!cut) {
        if (conn != nullptr) TelClose(conn);
        FAIL() << "the connection did not come up, or loopback could not be taken down";
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> rest = WithoutIdleMarkers(ReadToEnd(conn));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(rest, (std::vector<std::string>{"part", "\x05" "E" + std::to_string(ETIMEDOUT)}));
    EXPECT_LT(waited, std::chrono::seconds(60)) << "keep-alive did not end the connection";
    EXPECT_EQ(TelClose(conn), 0);
}

}  // namespace
