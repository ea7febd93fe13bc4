// The open that can be stopped and says why it failed: the address splitter
// as a table, the reasons, the stop, and real sockets on loopback: refused,
// connected over IPv4 and IPv6, a peer that never completes the handshake
// (timed out, stopped), a look-up that never answers, names that do not resolve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "connected.h"
#include "peer.h"
#include "telnet/telnet.h"
#include "tools/listen.h"
#include "unanswered.h"

namespace {

const std::string kLabel63(63, 'a');
// A name of exactly 253 characters: four labels of 63 and "b" (4 * 64 - 3).
const std::string kName253 = kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b');

// ---- the splitter --------------------------------------------------------

struct SplitCase {
    std::string text;
    int default_port;
    const char* host;  // null: the text is refused
    int port;
};

const SplitCase kSplitCases[] = {
    // Good: names, dotted addresses, ports, IPv6 in and out of brackets.
    {"router", 23, "router", 23},
    {"router", 0, "router", 0},  // default 0 tells "no port in the text"
    {"192.168.1.1:2323", 23, "192.168.1.1", 2323},
    {"shop.example.net:2323", 23, "shop.example.net", 2323},
    {"router.lan.", 23, "router.lan.", 23},
    {"my_router-1.lan:1", 23, "my_router-1.lan", 1},
    {"router:65535", 23, "router", 65535},
    {"router:00023", 80, "router", 23},
    {"[::1]", 23, "::1", 23},
    {"[::1]:2323", 23, "::1", 2323},
    {"[2001:db8::17]:65535", 23, "2001:db8::17", 65535},
    {"[fe80::1%eth0]:23", 2323, "fe80::1%eth0", 23},
    {"::1", 2323, "::1", 2323},
    {"2001:db8::1", 23, "2001:db8::1", 23},
    {"[::ffff:192.168.1.1]", 23, "::ffff:192.168.1.1", 23},
    {kName253, 23, kName253.c_str(), 23},
    {kName253 + ":2323", 23, kName253.c_str(), 2323},
    {"0.0.0.0", 23, "0.0.0.0", 23},  // an address as text: the open refuses it
    // Empty hosts and bad ports.
    {"", 23, nullptr, 0},
    {":23", 23, nullptr, 0},
    {"[]", 23, nullptr, 0},
    {"[]:23", 23, nullptr, 0},
    {"router:", 23, nullptr, 0},
    {"router:0", 23, nullptr, 0},
    {"router:65536", 23, nullptr, 0},
    {"router:-1", 23, nullptr, 0},
    {"router:+23", 23, nullptr, 0},
    {"router:23x", 23, nullptr, 0},
    {"router:99999999999", 23, nullptr, 0},
    {"[::1]:", 23, nullptr, 0},
    {"[::1]:0", 23, nullptr, 0},
    {"[::1]:65536", 23, nullptr, 0},
    {"127.0.0.1:23:1", 23, nullptr, 0},
    // Too long.
    {kName253 + "b", 23, nullptr, 0},
    {kName253 + ".", 23, nullptr, 0},
    {kLabel63 + "a.lan", 23, nullptr, 0},
    // Spaces and control characters, inside or around.
    {"router box", 23, nullptr, 0},
    {" router", 23, nullptr, 0},
    {"router ", 23, nullptr, 0},
    {"router\t", 23, nullptr, 0},
    {"rou\x01ter", 23, nullptr, 0},
    {"router\x7f", 23, nullptr, 0},
    {"router: 23", 23, nullptr, 0},
    {"[::1 ]", 23, nullptr, 0},
    // Brackets.
    {"[::1", 23, nullptr, 0},
    {"::1]", 23, nullptr, 0},
    {"[::1]x", 23, nullptr, 0},
    {"[::1]]", 23, nullptr, 0},
    {"[[::1]]", 23, nullptr, 0},
    {"[1.2.3.4]", 23, nullptr, 0},
    {"[router]:23", 23, nullptr, 0},
    {"rou[ter", 23, nullptr, 0},
    {"[::1%]", 23, nullptr, 0},
    {"[::1%e/0]", 23, nullptr, 0},
    // Neither a name nor an address.
    {"300.1.1.1", 23, nullptr, 0},
    {"1.2.3", 23, nullptr, 0},
    {"123", 23, nullptr, 0},
    {"1.2.3.4.", 23, nullptr, 0},
    {"1:2:3", 23, nullptr, 0},
    {"a..b", 23, nullptr, 0},
    {".router", 23, nullptr, 0},
    {"router..", 23, nullptr, 0},
    {"router/x", 23, nullptr, 0},
    {"user@router", 23, nullptr, 0},
    {"r\xc3\xbcter", 23, nullptr, 0},
    // A default port outside 0..65535.
    {"router", -1, nullptr, 0},
    {"router", 65536, nullptr, 0},
};

TEST(SplitAddress, GoodAndBadTexts) {
    for (const SplitCase& c : kSplitCases) {
        char host[TEL_HOST_MAX + 1] = "unchanged";
        int port = -7;
        const bool ok = TelSplitAddress(c.text.c_str(), host, sizeof host, c.default_port, &port);
        EXPECT_EQ(ok, c.host != nullptr) << '"' << c.text << '"';
        if (c.host != nullptr) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {  // a refused text leaves both as they were
            EXPECT_STREQ(host, "unchanged") << c.text;
            EXPECT_EQ(port, -7) << c.text;
        }
    }
}

TEST(SplitAddress, HostBufferBoundsTheHost) {
    char host[8];
    int port = 0;
    EXPECT_TRUE(TelSplitAddress("router:1", host, 7, 23, &port));  // 6 bytes and the NUL
    EXPECT_STREQ(host, "router");
    EXPECT_FALSE(TelSplitAddress("router:1", host, 6, 23, &port));
    EXPECT_FALSE(TelSplitAddress("[::1]", host, 3, 23, &port));
    EXPECT_FALSE(TelSplitAddress("router", host, 0, 23, &port));
    EXPECT_FALSE(TelSplitAddress(nullptr, host, sizeof host, 23, &port));
}

// ---- reasons and the stop ------------------------------------------------

TEST(OpenError, EachReasonHasItsOwnText) {
    std::set<std::string> seen;
    for (int e = TEL_OPEN_OK; e <= TEL_OPEN_SYSTEM; ++e) {
        const std::string name = TelOpenErrorName(static_cast<TelOpenError>(e));
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "unknown");
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_STREQ(TelOpenErrorName(TEL_OPEN_REFUSED), "refused");
    EXPECT_STREQ(TelOpenErrorName(static_cast<TelOpenError>(99)), "unknown");
}

TEST(Stop, SignalIsKeptUntilCleared) {
    TelStop* stop = TelStopCreate();
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(TelStopSignalled(stop));
    TelStopSignal(stop);
    TelStopSignal(stop);  // idempotent
    EXPECT_TRUE(TelStopSignalled(stop));
    TelStopClear(stop);
    EXPECT_FALSE(TelStopSignalled(stop));
    TelStopClear(stop);  // clearing an unsignalled stop keeps it so
    EXPECT_FALSE(TelStopSignalled(stop));
    TelStopSignal(stop);
    EXPECT_TRUE(TelStopSignalled(stop));
    TelStopDestroy(stop);
    // A null stop is never signalled, and the calls on it do nothing.
    EXPECT_FALSE(TelStopSignalled(nullptr));
    TelStopSignal(nullptr);
    TelStopClear(nullptr);
    TelStopDestroy(nullptr);
}

// ---- real sockets --------------------------------------------------------

// A loopback port that refuses connections: bound, never listening, held for
// the fixture's life so no one else takes it.
class ClosedPort {
public:
    ClosedPort() : fd_(BindLoopback(0)), port_(fd_ >= 0 ? PortOf(fd_) : 0) {}
    ~ClosedPort() {
        if (fd_ >= 0) close(fd_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_;
};

// A name server on 127.0.0.1, on a thread of its own, given to the look-ups
// through KESTROW_TEL_DNS_SERVERS for its life. With `known` it answers every
// A question with 127.0.0.1 and every AAAA question with ::1; otherwise every
// question with "no such name" (NXDOMAIN).
class ScriptedNameServer {
public:
    explicit ScriptedNameServer(bool known) : known_(known) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = LoopbackAddress(0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) port_ = PortOf(fd_);
        if (pipe2(quit_, O_CLOEXEC) != 0) quit_[0] = quit_[1] = -1;
        setenv("KESTROW_TEL_DNS_SERVERS", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedNameServer() {
        unsetenv("KESTROW_TEL_DNS_SERVERS");
        if (quit_[1] >= 0) close(quit_[1]);  // ends the thread's poll
        thread_.join();
        if (quit_[0] >= 0) close(quit_[0]);
        if (fd_ >= 0) close(fd_);
    }
    ScriptedNameServer(const ScriptedNameServer&) = delete;
    ScriptedNameServer& operator=(const ScriptedNameServer&) = delete;
    int port() const { return port_; }
    int answered() const { return answered_.load(); }  // answers sent so far

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 12) continue;
            // The question: its name's labels, then type and class.
            size_t at = 12;
            while (at < static_cast<size_t>(n) && q[at] != 0) at += q[at] + 1u;
            if (at + 5 > static_cast<size_t>(n)) continue;
            const int type = q[at + 1] << 8 | q[at + 2];
            std::string r(reinterpret_cast<const char*>(q), at + 5);  // header and question
            r[2] = static_cast<char>(0x81);  // an answer, recursion desired
            r[3] = static_cast<char>(known_ ? 0x80 : 0x83);  // recursion available; NXDOMAIN when unknown
            r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
            if (known_ && (type == 1 || type == 28)) {
                r[7] = 1;
                // The question's name by pointer, type, class IN, TTL 60, the address.
                r += std::string("\xc0\x0c\x00", 3) + static_cast<char>(type) + std::string("\x00\x01\x00\x00\x00\x3c", 6);
                if (type == 1) r += std::string("\x00\x04\x7f\x00\x00\x01", 6);
                else r += std::string("\x00\x10", 2) + std::string(15, '\0') + '\x01';
            }
            ++answered_;  // before the answer goes, so a look-up that got it sees it counted
            sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
        }
    }

    bool known_;
    int fd_ = -1;
    int port_ = 0;
    int quit_[2] = {-1, -1};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// An open on its own thread, so the test can stop it.
struct OpenInBackground {
    TelConnection* conn = nullptr;
    TelOpenError error = TEL_OPEN_OK;
    std::thread thread;
    OpenInBackground(const std::string& host, int timeout_ms, TelStop* stop)
        : thread([this, host, timeout_ms, stop] { conn = TelOpenWithin(host.c_str(), 0, timeout_ms, stop, &error); }) {}
    void Join() {
        thread.join();
        if (conn != nullptr) TelClose(conn);
    }
};

// A deadline no test waits for: an open that comes back with anything but
// STOPPED before it was not stopped in time, one that hangs fails by the
// suite's time-out.
constexpr int kHangGuardMs = 60000;

// Failures that need no peer: "P" in host stands for a refusing port.
struct FailCase {
    const char* name;
    std::string host;
    int port;
    int timeout_ms;
    TelOpenError expected;
};

const FailCase kFailCases[] = {
    {"RefusedNoDeadline", "127.0.0.1:P", 0, 0, TEL_OPEN_REFUSED},
    {"RefusedWithDeadline", "127.0.0.1:P", 0, kHangGuardMs, TEL_OPEN_REFUSED},
    {"RefusedPortArgument", "127.0.0.1", -2, kHangGuardMs, TEL_OPEN_REFUSED},
    {"RefusedByName", "localhost:P", 0, kHangGuardMs, TEL_OPEN_REFUSED},
    {"BadSpace", "router box", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadOctet", "300.1.1.1:P", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadEmpty", "", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadSuffix", "127.0.0.1:65536", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadBracket", "[::1:P", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadPortArgumentNegative", "127.0.0.1", -1, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadPortArgumentTooLarge", "127.0.0.1", 65536, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadUnspecified4", "0.0.0.0:P", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadUnspecified6", "[::]:P", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"BadBroadcast", "255.255.255.255:P", 0, kHangGuardMs, TEL_OPEN_BAD_ADDRESS},
    {"NameNotFound", "no-such-host.invalid:P", 0, kHangGuardMs, TEL_OPEN_NAME_NOT_FOUND},
    {"NameNotFoundNoDeadline", "no-such-host.invalid", 0, 0, TEL_OPEN_NAME_NOT_FOUND},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class OpenFails : public testing::TestWithParam<FailCase> {};

TEST_P(OpenFails, WithItsReason) {
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    std::string host = GetParam().host;
    for (size_t at; (at = host.find('P')) != std::string::npos;) host.replace(at, 1, std::to_string(closed.port()));
    const int port = GetParam().port == -2 ? closed.port() : GetParam().port;
    TelOpenError error = TEL_OPEN_OK;
    TelConnection* conn = TelOpenWithin(host.c_str(), port, GetParam().timeout_ms, nullptr, &error);
    EXPECT_EQ(conn, nullptr);
    if (conn != nullptr) TelClose(conn);
    EXPECT_EQ(error, GetParam().expected) << TelOpenErrorName(error);
    // TelOpen fails on the same texts.
    conn = TelOpen(host.c_str(), port);
    EXPECT_EQ(conn, nullptr);
    if (conn != nullptr) TelClose(conn);
}

INSTANTIATE_TEST_SUITE_P(Reasons, OpenFails, testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenWithin, NullHostIsABadAddress) {
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin(nullptr, 23, kHangGuardMs, nullptr, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_BAD_ADDRESS);
}

// The connection came through and is a whole one: lines both ways.
void ExpectLinesBothWays(TelConnection* conn, Peer& peer) {
    ASSERT_TRUE(peer.Send("hello\r\n"));
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    char buf[TEL_LINE_BUFFER];
    ASSERT_EQ(TelReadString(conn, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    ASSERT_EQ(TelWriteLine(conn, "24", 2), 2);
    EXPECT_EQ(peer.Read(4), "24\r\n");
}

struct ConnectCase {
    const char* name;
    std::string host;  // "P" stands for the peer's port
    int port;          // -2 stands for the peer's port
};

const ConnectCase kConnect4Cases[] = {
    {"Dotted", "127.0.0.1:P", 0},
    {"DottedPortArgument", "127.0.0.1", -2},
    {"PortArgumentOverText", "127.0.0.1:1", -2},
    {"Name", "localhost:P", 0},
    {"MappedIpv6", "[::ffff:127.0.0.1]:P", 0},
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class OpenConnects4 : public testing::TestWithParam<ConnectCase> {};

TEST_P(OpenConnects4, AndTheConnectionWorks) {
    Peer peer;
    ASSERT_GT(peer.port(), 0);
    std::string host = GetParam().host;
    for (size_t at; (at = host.find('P')) != std::string::npos;) host.replace(at, 1, std::to_string(peer.port()));
    const int port = GetParam().port == -2 ? peer.port() : GetParam().port;
    TelStop* stop = TelStopCreate();
    ASSERT_NE(stop, nullptr);
    TelOpenError error = TEL_OPEN_SYSTEM;
    TelConnection* conn = TelOpenWithin(host.c_str(), port, kHangGuardMs, stop, &error);
    ASSERT_NE(conn, nullptr) << TelOpenErrorName(error);
    EXPECT_EQ(error, TEL_OPEN_OK);
    ASSERT_TRUE(peer.Accept());
    TelPeer p{};
    if (std::string(GetParam().name) != "MappedIpv6") {  // an IPv6 socket: not a TelPeer
        EXPECT_EQ(TelQueryPeer(conn, &p), 0);
        EXPECT_EQ(p.address, 0x7f000001u);
        EXPECT_EQ(p.port, static_cast<uint32_t>(peer.port()));
    }
    ExpectLinesBothWays(conn, peer);
    // A stop signalled once the connection is open does not touch it.
    TelStopSignal(stop);
    ASSERT_TRUE(peer.Send("still\r\n"));
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    TelClose(conn);
    TelStopDestroy(stop);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OpenConnects4, testing::ValuesIn(kConnect4Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener on [::1] and the one connection accepted from it.
class Peer6 {
public:
    Peer6() {
        listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0)
            port_ = PortOf(listener_);
    }
    ~Peer6() {
        if (conn_ >= 0) close(conn_);
        if (listener_ >= 0) close(listener_);
    }
    Peer6(const Peer6&) = delete;
    Peer6& operator=(const Peer6&) = delete;
    int port() const { return port_; }
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPeerWaitMs) != 1) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    int fd() const { return conn_; }

private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

const ConnectCase kConnect6Cases[] = {
    {"Bracketed", "[::1]:P", 0},
    {"BracketedPortArgument", "[::1]", -2},
    {"Bare", "::1", -2},
};

class OpenConnects6 : public testing::TestWithParam<ConnectCase> {};

TEST_P(OpenConnects6, AndThePeerIsNotATelPeer) {
    Peer6 peer;
    if (peer.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    std::string host = GetParam().host;
    for (size_t at; (at = host.find('P')) != std::string::npos;) host.replace(at, 1, std::to_string(peer.port()));
    const int port = GetParam().port == -2 ? peer.port() : GetParam().port;
    TelOpenError error = TEL_OPEN_SYSTEM;
    TelConnection* conn = TelOpenWithin(host.c_str(), port, kHangGuardMs, nullptr, &error);
    ASSERT_NE(conn, nullptr) << TelOpenErrorName(error);
    EXPECT_EQ(error, TEL_OPEN_OK);
    ASSERT_TRUE(peer.Accept());
    TelPeer p{1, 1, -1};
    EXPECT_EQ(TelQueryPeer(conn, &p), EAFNOSUPPORT);
    EXPECT_EQ(p.address, 0u);
    EXPECT_EQ(p.port, 0u);
    EXPECT_GE(p.socket, 0);
    // Lines both ways over IPv6.
    ASSERT_EQ(send(peer.fd(), "hello\r\n", 7, MSG_NOSIGNAL), 7);
    ASSERT_TRUE(TelWaitInput(conn, kPeerWaitMs));
    char buf[TEL_LINE_BUFFER];
    ASSERT_EQ(TelReadString(conn, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    ASSERT_EQ(TelWriteLine(conn, "1", 1), 1);
    pollfd r{peer.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&r, 1, kPeerWaitMs), 1);
    char got[8] = {};
    EXPECT_EQ(recv(peer.fd(), got, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(got, "1\r\n");
    TelClose(conn);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OpenConnects6, testing::ValuesIn(kConnect6Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- deadline and stop against a peer that never answers -----------------

TEST(OpenWithin, PeerThatDropsSynsTimesOut) {
    SynDropper dropper;
    ASSERT_TRUE(dropper.ready());
    TelStop* stop = TelStopCreate();  // given, never signalled
    ASSERT_NE(stop, nullptr);
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin(dropper.address().c_str(), 0, 300, stop, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_TIMED_OUT) << TelOpenErrorName(error);
    TelStopDestroy(stop);
}

TEST(OpenWithin, StopEndsAConnectUnderWay) {
    SynDropper dropper;
    ASSERT_TRUE(dropper.ready());
    TelStop* stop = TelStopCreate();
    ASSERT_NE(stop, nullptr);
    OpenInBackground open(dropper.address(), kHangGuardMs, stop);
    const bool under_way = WaitFor([&] { return SynSentTo(dropper.port()); });
    TelStopSignal(stop);
    open.Join();
    EXPECT_TRUE(under_way) << "the connect was never seen in SYN-SENT";
    EXPECT_EQ(open.conn, nullptr);
    EXPECT_EQ(open.error, TEL_OPEN_STOPPED) << TelOpenErrorName(open.error);
    TelStopDestroy(stop);
}

TEST(OpenWithin, SignalledStopEndsTheOpenBeforeItStartsAndClearReusesIt) {
    Peer peer;
    ASSERT_GT(peer.port(), 0);
    TelStop* stop = TelStopCreate();
    ASSERT_NE(stop, nullptr);
    TelStopSignal(stop);
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin(peer.address().c_str(), 0, kHangGuardMs, stop, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_STOPPED);
    EXPECT_EQ(TelOpenWithin("no-such-host.invalid", 0, kHangGuardMs, stop, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_STOPPED);
    TelStopClear(stop);
    TelConnection* conn = TelOpenWithin(peer.address().c_str(), 0, kHangGuardMs, stop, &error);
    ASSERT_NE(conn, nullptr) << TelOpenErrorName(error);
    EXPECT_TRUE(peer.Accept());
    TelClose(conn);
    TelStopDestroy(stop);
}

TEST(OpenWithin, StopEndsALookUpUnderWay) {
    SilentNameServer dns;
    ASSERT_GT(dns.port(), 0);
    TelStop* stop = TelStopCreate();
    ASSERT_NE(stop, nullptr);
    OpenInBackground open("router.test:23", kHangGuardMs, stop);
    const bool asked = dns.QueryCame();
    TelStopSignal(stop);
    open.Join();
    EXPECT_TRUE(asked) << "no query reached the name server";
    EXPECT_EQ(open.conn, nullptr);
    EXPECT_EQ(open.error, TEL_OPEN_STOPPED) << TelOpenErrorName(open.error);
    TelStopDestroy(stop);
}

TEST(OpenWithin, LookUpThatNeverAnswersTimesOut) {
    SilentNameServer dns;
    ASSERT_GT(dns.port(), 0);
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin("router.test:23", 0, 300, nullptr, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_TIMED_OUT) << TelOpenErrorName(error);
    EXPECT_TRUE(dns.QueryCame());
}

TEST(OpenWithin, NameTheServerDoesNotKnowIsNotFound) {
    ScriptedNameServer dns(false);
    ASSERT_GT(dns.port(), 0);
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin("router.test:23", 0, kHangGuardMs, nullptr, &error), nullptr);
    EXPECT_EQ(error, TEL_OPEN_NAME_NOT_FOUND) << TelOpenErrorName(error);
    EXPECT_GT(dns.answered(), 0);
}

// The name gives ::1 and 127.0.0.1; only the IPv4 one listens, so whichever
// comes first, the open ends connected to it.
TEST(OpenWithin, TriesEachAddressOfTheName) {
    Peer6 probe;
    if (probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    Peer peer;
    ASSERT_GT(peer.port(), 0);
    ScriptedNameServer dns(true);
    ASSERT_GT(dns.port(), 0);
    TelOpenError error = TEL_OPEN_SYSTEM;
    TelConnection* conn = TelOpenWithin(("router.test:" + std::to_string(peer.port())).c_str(), 0, kHangGuardMs,
                                        nullptr, &error);
    ASSERT_NE(conn, nullptr) << TelOpenErrorName(error);
    EXPECT_EQ(error, TEL_OPEN_OK);
    ASSERT_TRUE(peer.Accept());
    TelPeer p{};
    EXPECT_EQ(TelQueryPeer(conn, &p), 0);
    EXPECT_EQ(p.address, 0x7f000001u);
    TelClose(conn);
    EXPECT_GE(dns.answered(), 2);  // A and AAAA
}

// ::1 refuses and 127.0.0.1 drops the SYN: in either order, the refusal is
// the reason given (a host answered), not the time-out.
TEST(OpenWithin, RefusalIsMoreTellingThanATimeOut) {
    Peer6 probe;
    if (probe.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    SynDropper dropper;
    ASSERT_TRUE(dropper.ready());
    ScriptedNameServer dns(true);
    ASSERT_GT(dns.port(), 0);
    TelOpenError error = TEL_OPEN_OK;
    EXPECT_EQ(TelOpenWithin(("router.test:" + std::to_string(dropper.port())).c_str(), 0, 800, nullptr, &error),
              nullptr);
    EXPECT_EQ(error, TEL_OPEN_REFUSED) << TelOpenErrorName(error);
}

}  // namespace
