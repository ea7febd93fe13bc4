// The connection against a scripted server on 127.0.0.1: the send path, the
// receive thread's lines and marks, the bounded queue, and TelClose from
// every blocking state.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connected.h"
#include "peer.h"
#include "telnet/connection.h"
#include "telnet/telnet.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string ECHO_ON = IAC + WILL + "\x01";

// The next queued line, waiting at most the bound; "<none>" if none came.
std::string NextLine(TelConnection* conn) {
    if (!TelWaitInput(conn, kPeerWaitMs)) return "<none>";
    char buf[90];
    const int n = TelReadString(conn, buf, sizeof buf);
    if (n < 0) return "<too long " + std::to_string(-n) + ">";
    EXPECT_EQ(buf[n], 0);
    return std::string(buf, static_cast<size_t>(n));
}

// Waits until at least n threads are inside operations on conn.
bool WaitUsers(TelConnection* conn, int n) {
    for (int i = 0; i < kPeerWaitMs; ++i) {
        if (conn->users.load() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Connection : public PeerConnection {
protected:
    int ClientSocket() { return SocketOf(conn); }
};

// ---- send path: result and the exact bytes on the wire -------------------

struct SendCase {
    const char* name;
    std::function<int(TelConnection*)> op;
    int result;
    std::string wire;
};

const std::string W90(90, 'w');
const SendCase kSendCases[] = {
    {"WriteLineZero", [](TelConnection* c) { return TelWriteLine(c, "abc", 0); }, 0, ""},
    {"WriteLineNegative", [](TelConnection* c) { return TelWriteLine(c, "abc", -3); }, 0, "\r\n"},
    {"WriteLineOne", [](TelConnection* c) { return TelWriteLine(c, "1", 1); }, 1, "1\r\n"},
    {"WriteLineNinety", [](TelConnection* c) { return TelWriteLine(c, W90.c_str(), 90); }, 90, W90 + "\r\n"},
    {"WriteLineNinetyOne", [](TelConnection* c) { return TelWriteLine(c, (W90 + "w").c_str(), 91); }, 24, ""},
    {"SendRawPlain", [](TelConnection* c) { return TelSendRaw(c, "a\0b", 3); }, 3, "a\0b"s},
    {"SendRawWithLineEnd", [](TelConnection* c) { return TelSendRaw(c, "ab", -2); }, 2, "ab\r\n"},
    {"SendCommandLowerCase", [](TelConnection* c) { return TelSendCommand(c, "ayt"); }, 2, "\xff\xf6"},
    {"SendCommandMixedCase", [](TelConnection* c) { return TelSendCommand(c, "Ga"); }, 2, "\xff\xf9"},
    {"SendCommandUnknown", [](TelConnection* c) { return TelSendCommand(c, "XYZ"); }, 0, ""},
    {"SendCommandPrefix", [](TelConnection* c) { return TelSendCommand(c, "AY"); }, 0, ""},
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendTable : public Connection, public testing::WithParamInterface<SendCase> {};

TEST_P(SendTable, ResultAndWireBytes) {
    EXPECT_EQ(GetParam().op(conn), GetParam().result);
    // A sentinel after the operation shows exactly what it sent, or that it
    // sent nothing.
    ASSERT_EQ(TelSendRaw(conn, "#", 1), 1);
    EXPECT_EQ(peer.ReadUntil("#"), GetParam().wire + "#");
}

INSTANTIATE_TEST_SUITE_P(Ops, SendTable, testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- receive thread ------------------------------------------------------

TEST_F(Connection, RefusesEveryOptionRequestAndAnswersNoOffer) {
    ASSERT_TRUE(peer.Send(IAC + DO + "\x18" + IAC + DONT + "\x01" + IAC + WILL + "\x03" + "x\r\n"));
    EXPECT_EQ(NextLine(conn), "x");
    ASSERT_EQ(TelSendRaw(conn, "#", 1), 1);
    EXPECT_EQ(peer.ReadUntil("#"), IAC + WONT + "\x18" + IAC + WONT + "\x01" + "#");
}

TEST_F(Connection, EchoMarksFollowWillEcho) {
    ASSERT_TRUE(peer.Send(ECHO_ON + "login\r\n"));
    EXPECT_EQ(NextLine(conn), "login");  // WILL ECHO has been decoded
    ASSERT_EQ(TelWriteLine(conn, "hi", 2), 2);
    ASSERT_EQ(TelWriteLine(conn, "", -1), 0);
    EXPECT_EQ(peer.Read(6), "hi\r\n\r\n");
    ASSERT_TRUE(peer.Send("hi\r\n\r\nreply\r\n" + IAC + WONT + "\x01"));
    EXPECT_EQ(NextLine(conn), "\x06hi");
    EXPECT_EQ(NextLine(conn), "\x06");  // the echo of the empty line
    EXPECT_EQ(NextLine(conn), "reply");
    ASSERT_EQ(TelWriteLine(conn, "q", 1), 1);  // echo off again: no debt
    ASSERT_TRUE(peer.Send("q\r\n"));
    EXPECT_EQ(NextLine(conn), "q");
}

TEST_F(Connection, IdleMarkerOncePerQuietSpell) {
    ASSERT_TRUE(peer.Send("Password: "));
    EXPECT_EQ(NextLine(conn), "Password: ");
    EXPECT_EQ(NextLine(conn), "\x04");
    EXPECT_FALSE(TelWaitInput(conn, kNoMarkerMs));  // no second marker without data
    ASSERT_TRUE(peer.Send("ok\r\n"));
    EXPECT_EQ(NextLine(conn), "ok");
    EXPECT_EQ(NextLine(conn), "\x04");
}

TEST_F(Connection, LoneCrSwallowsIdleMarker) {
    ASSERT_TRUE(peer.Send("abc\r\n\r"));
    EXPECT_EQ(NextLine(conn), "abc");
    EXPECT_FALSE(TelWaitInput(conn, kNoMarkerMs));
    ASSERT_TRUE(peer.Send("z\r\n"));
    EXPECT_EQ(NextLine(conn), "z");
}

TEST_F(Connection, EndOfStreamDeliversPendingThenReadsReturnZeroAtOnce) {
    ASSERT_TRUE(peer.Send("line\r\ntail"));
    peer.Close();
    EXPECT_EQ(NextLine(conn), "line");
    EXPECT_EQ(NextLine(conn), "tail");
    for (int i = 0; i < 3; ++i) {
        char buf[90] = "junk";
        const auto t0 = Clock::now();
        EXPECT_EQ(TelReadLine(conn, buf, sizeof buf), 0);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(TelReadString(conn, buf, sizeof buf), 0);
        EXPECT_FALSE(TelWaitInput(conn, -1));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    }
    // The send path stays usable and reports the failure, never a signal:
    // the first send draws a reset from the closed peer, later ones fail.
    int sent = 0;
    for (int i = 0; i < 5; ++i) {
        sent = TelSendRaw(conn, "x", 1);
        EXPECT_LE(sent, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(TelWriteLine(conn, "", -1), -1);
}

TEST_F(Connection, ResetGivesErrorNotice) {
    ASSERT_TRUE(peer.Send("abc\r\n"));
    EXPECT_EQ(NextLine(conn), "abc");
    EXPECT_EQ(NextLine(conn), "\x04");  // everything sent has been read
    peer.Close(true);
    EXPECT_EQ(NextLine(conn), "\x05" "E" + std::to_string(ECONNRESET));
    char buf[90];
    EXPECT_EQ(TelReadLine(conn, buf, sizeof buf), 0);
}

TEST_F(Connection, LineTooLongForBufferStaysAtHead) {
    ASSERT_TRUE(peer.Send(ECHO_ON + "p\r\n"));
    EXPECT_EQ(NextLine(conn), "p");
    ASSERT_EQ(TelWriteLine(conn, "x", 1), 1);
    const std::string a88(88, 'a');
    ASSERT_TRUE(peer.Send(a88 + "\r\n"));
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    char buf[100];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(TelReadString(conn, buf, 89), -89);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(TelReadLine(conn, buf, 88), -89);
    buf[0] = 'z';
    EXPECT_EQ(TelReadString(conn, buf, 1), -89);  // no room for any byte: still cleared
    EXPECT_EQ(buf[0], 0);
    // The line put back alone is the queue's last too: later lines follow it.
    ASSERT_TRUE(peer.Send("q\r\nr\r\n"));
    EXPECT_EQ(TelReadString(conn, buf, 90), 89);
    EXPECT_EQ(std::string(buf, 89), "\x06" + a88);
    EXPECT_EQ(buf[89], 0);
    EXPECT_EQ(NextLine(conn), "q");
    EXPECT_EQ(NextLine(conn), "r");
}

// 400 numbered lines, ~12 KB: three times what the arena holds.
std::string Flood(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "line " + std::to_string(100000 + i) + " of the flood\r\n";
    return s;
}

TEST_F(Connection, FullArenaStopsReadingAndDrainsInOrder) {
    const std::string sent = Flood(400);
    ASSERT_TRUE(peer.Send(sent));
    // The receive thread stops reading: bytes stay in the socket, and the
    // arena has no room for the next line.
    EXPECT_GT(WaitStalled(ClientSocket(), FIONREAD), 0);
    EXPECT_LT(TelArenaFreeBytes(conn->arena), TelArenaChunkSize(TEL_LINE_NODE_HEADER + 24));
    std::string got;
    for (int i = 0; i < 400; ++i) {
        const std::string line = NextLine(conn);
        if (line == "<none>") break;
        got += line + "\r\n";
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(NextLine(conn), "\x04");
    // Every line went back to the arena: only the record is left in it.
    TelArena* fresh = TelArenaCreate();
    ASSERT_NE(fresh, nullptr);
    const size_t empty = TelArenaFreeBytes(fresh);
    TelArenaDestroy(fresh);
    EXPECT_EQ(TelArenaFreeBytes(conn->arena), empty - TelArenaChunkSize(sizeof(TelConnection)));
}

// ---- TelClose returns promptly from every blocking state -----------------

struct CloseCase {
    const char* name;
    // Brings the receive thread into the state; returns the helper threads
    // it started, joined once TelClose has returned.
    std::function<std::vector<std::thread>(Peer&, TelConnection*)> setup;
};

const CloseCase kCloseCases[] = {
    {"WaitingForFirstData", [](Peer&, TelConnection*) { return std::vector<std::thread>(); }},
    {"WaitingWithoutTimeOut",
     [](Peer& peer, TelConnection* conn) {
         EXPECT_TRUE(peer.Send("x"));
         EXPECT_EQ(NextLine(conn), "x");
         EXPECT_EQ(NextLine(conn), "\x04");
         return std::vector<std::thread>();
     }},
    {"WaitingForArenaSpace",
     [](Peer& peer, TelConnection* conn) {
         EXPECT_TRUE(peer.Send(Flood(400)));
         EXPECT_GT(WaitStalled(SocketOf(conn), FIONREAD), 0);
         return std::vector<std::thread>();
     }},
    {"BlockedSendingRefusals",
     [](Peer& peer, TelConnection* conn) {
         // The peer floods option requests and reads none of the refusals:
         // the receive thread ends up blocked in send, and a writer waits
         // behind it for the send mutex.
         std::vector<std::thread> threads;
         const int small = 4096;  // fixed, so the send queue cannot grow to MBs
         setsockopt(SocketOf(conn), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
         threads.emplace_back([&peer] {
             std::string requests;
             for (int i = 0; i < 30000; ++i) requests += IAC + DO + "\x18";
             peer.Send(requests);  // fails once the client has gone
         });
         EXPECT_GT(WaitStalled(SocketOf(conn), SIOCOUTQ), 0);
         EXPECT_GT(WaitStalled(SocketOf(conn), FIONREAD), 0);
         threads.emplace_back([conn] { TelWriteLine(conn, "w", 1); });
         EXPECT_TRUE(WaitUsers(conn, 2));  // the receive thread and the writer
         return threads;
     }},
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseTable : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseTable, ReturnsPromptly) {
    Peer peer;
    peer.SetReceiveBuffer(4096);
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    TelSetQuiet(conn, kQuietMs);
    ASSERT_TRUE(peer.Accept());
    std::vector<std::thread> helpers = GetParam().setup(peer, conn);
    const auto t0 = Clock::now();
    EXPECT_EQ(TelClose(conn), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    for (std::thread& t : helpers) t.join();
    peer.Close();
}

INSTANTIATE_TEST_SUITE_P(States, CloseTable, testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Close, ReaderBlockedInReadLineGetsZero) {
    Peer peer;
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer.Accept());
    std::atomic<int> result{-1};
    std::thread reader([&] {
        char buf[90];
        result = TelReadLine(conn, buf, sizeof buf);
    });
    ASSERT_TRUE(WaitUsers(conn, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the wait proper
    EXPECT_EQ(TelClose(conn), 0);
    reader.join();
    EXPECT_EQ(result, 0);
}

// ---- TelShutdown: the stream ends, the connection stays to be closed ------

TEST_F(Connection, ShutdownEndsTheStreamAfterTheQueuedLines) {
    ASSERT_TRUE(peer.Send("a\r\nb\r\n"));
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    EXPECT_EQ(NextLine(conn), "a");
    std::atomic<int> last{-1};
    std::string rest;
    std::thread reader([&] {
        char buf[TEL_LINE_BUFFER];
        int n;
        while ((n = TelReadString(conn, buf, sizeof buf)) > 0) rest += std::string(buf, static_cast<size_t>(n)) + "|";
        last = n;
    });
    // b has been read from the socket, or waits there: either way it comes
    // before the end of the stream, whenever the shutdown falls.
    ASSERT_TRUE(WaitUsers(conn, 1));
    EXPECT_EQ(TelShutdown(conn), 0);
    reader.join();
    EXPECT_EQ(rest, "b|");
    EXPECT_EQ(last, 0);
    char c;
    EXPECT_EQ(recv(peer.fd(), &c, 1, 0), 0);  // the peer sees the end of the stream
    EXPECT_EQ(TelSendRaw(conn, "x", 1), -1);
    EXPECT_EQ(TelWriteLine(conn, "", -1), -1);
    char buf[TEL_LINE_BUFFER] = "junk";
    EXPECT_EQ(TelReadString(conn, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST(Shutdown, NullConnectionDoesNothing) { EXPECT_EQ(TelShutdown(nullptr), 0); }

// ---- opening -------------------------------------------------------------

struct OpenCase {
    const char* name;
    std::string host;  // "P" stands for the peer's port
    int port;          // -2 stands for the peer's port
    bool connects;
};

const OpenCase kOpenCases[] = {
    {"DottedWithSuffix", "127.0.0.1:P", 0, true},
    {"DottedWithPortArgument", "127.0.0.1", -2, true},
    {"PortArgumentWinsOverSuffix", "127.0.0.1:1", -2, true},
    {"NameWithSuffix", "localhost:P", 0, true},
    {"SuffixEmpty", "127.0.0.1:", 0, false},
    {"SuffixZero", "127.0.0.1:0", 0, false},
    {"SuffixTooLarge", "127.0.0.1:65536", 0, false},
    {"SuffixNotDecimal", "127.0.0.1:P1x", 0, false},
    {"SuffixSigned", "127.0.0.1:+P", 0, false},
    {"SecondColon", "127.0.0.1:P:1", 0, false},
    {"NoHost", ":P", 0, false},
    {"NegativePort", "127.0.0.1", -1, false},
    {"PortTooLarge", "127.0.0.1", 65536 + 1, false},
    {"AddressZero", "0.0.0.0:P", 0, false},
    {"UnresolvableName", "no..such.host:P", 0, false},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenTable : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenTable, ConnectsOrFails) {
    Peer peer;
    std::string host = GetParam().host;
    for (size_t at; (at = host.find('P')) != std::string::npos;) host.replace(at, 1, std::to_string(peer.port()));
    const int port = GetParam().port == -2 ? peer.port() : GetParam().port;
    TelConnection* conn = TelOpen(host.c_str(), port);
    if (!GetParam().connects) {
        EXPECT_EQ(conn, nullptr);
        if (conn != nullptr) TelClose(conn);
        return;
    }
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(peer.Accept());
    TelPeer p{};
    EXPECT_EQ(TelQueryPeer(conn, &p), 0);
    EXPECT_EQ(p.address, 0x7f000001u);
    EXPECT_EQ(p.port, static_cast<uint32_t>(peer.port()));
    EXPECT_GE(p.socket, 0);
    TelClose(conn);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OpenTable, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Splitting without connecting: the default port, the port argument over
// the suffix, and every malformed suffix (addresses here are data only).
TEST(Open, SplitHostAndPort) {
    const struct {
        const char* text;
        int port;
        const char* host;  // null: the text is refused
        int use_port;
    } cases[] = {
        {"192.168.1.1", 0, "192.168.1.1", 23},  {"192.168.1.1:2323", 0, "192.168.1.1", 2323},
        {"192.168.1.1:2323", 80, "192.168.1.1", 80}, {"router.lan:65535", 0, "router.lan", 65535},
        {"192.168.1.1:00023", 0, "192.168.1.1", 23}, {"192.168.1.1", 65535, "192.168.1.1", 65535},
        {"192.168.1.1:", 0, nullptr, 0},        {"192.168.1.1:x", 80, nullptr, 0},
        {"192.168.1.1:99999999999", 0, nullptr, 0}, {"192.168.1.1: 23", 0, nullptr, 0},
        {"", 0, nullptr, 0},                    {"192.168.1.1", 65536, nullptr, 0},
    };
    for (const auto& c : cases) {
        char host[256] = "unchanged";
        int port = -1;
        const bool ok = TelSplitHost(c.text, c.port, host, sizeof host, &port);
        EXPECT_EQ(ok, c.host != nullptr) << c.text;
        if (ok && c.host != nullptr) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.use_port) << c.text;
        }
    }
    char tiny[4];
    int port;
    EXPECT_FALSE(TelSplitHost("localhost", 0, tiny, sizeof tiny, &port));
}

TEST(Open, RefusedConnectionGivesNull) {
    int port;
    {
        Peer gone;  // its port is free again once it is destroyed
        port = gone.port();
    }
    EXPECT_EQ(TelOpen("127.0.0.1", port), nullptr);
}

TEST(Open, NullHostGivesNull) { EXPECT_EQ(TelOpen(nullptr, 23), nullptr); }

// ---- keep-alive ------------------------------------------------------------

struct KeepAliveCase {
    const char* name;
    const char* env;  // KESTROW_TEL_KEEPALIVE, or null for unset
    TelKeepAlive expected;
};

const KeepAliveCase kKeepAliveCases[] = {
    {"Default", nullptr, {30, 5, 6}},
    {"Override", "2,1,3", {2, 1, 3}},
    {"ZeroIgnored", "0,1,3", {30, 5, 6}},
    {"TooFewValues", "2,1", {30, 5, 6}},
    {"TrailingGarbage", "2,1,3,", {30, 5, 6}},
    {"NotNumbers", "a,b,c", {30, 5, 6}},
};

void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }

class KeepAliveTable : public testing::TestWithParam<KeepAliveCase> {};

TEST_P(KeepAliveTable, AppliedToTheSocket) {
    const KeepAliveCase& c = GetParam();
    if (c.env) setenv("KESTROW_TEL_KEEPALIVE", c.env, 1);
    else unsetenv("KESTROW_TEL_KEEPALIVE");
    Peer peer;
    TelConnection* conn = TelOpen(peer.address().c_str(), 0);
    unsetenv("KESTROW_TEL_KEEPALIVE");
    ASSERT_NE(conn, nullptr);
    TelPeer p{};
    TelQueryPeer(conn, &p);
    auto get = [&](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        getsockopt(p.socket, level, name, &v, &len);
        return v;
    };
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), c.expected.idle);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), c.expected.interval);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), c.expected.count);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT),
              (c.expected.idle + c.expected.interval * c.expected.count) * 1000);
    TelClose(conn);
}

INSTANTIATE_TEST_SUITE_P(Settings, KeepAliveTable, testing::ValuesIn(kKeepAliveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
