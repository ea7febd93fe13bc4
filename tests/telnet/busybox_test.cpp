// The connection against a server no one here wrote: busybox telnetd on
// 127.0.0.1 running /bin/cat on a pseudo-terminal. A relay between the two
// records both directions so the test can check what the client sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "peer.h"
#include "telnet/telnet.h"

namespace {

const char* const kBusybox = "/bin/busybox";

// A free port on 127.0.0.1 (bound and released; telnetd binds it next).
int FreePort() {
    Peer probe;
    return probe.port();
}

// Connects a plain socket to 127.0.0.1:port, retrying while the server
// starts up; -1 if it never listened within the bound.
int ConnectWithRetry(int port) {
    for (int i = 0; i < kPeerWaitMs / 50; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Pumps bytes between the client's connection (accepted by the Peer) and
// the server, keeping a copy of each direction.
class Relay {
public:
    Relay(Peer& client, int server) : client_(client), server_(server) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(server_);
    }
    std::string FromClient() {
        std::lock_guard<std::mutex> hold(lock_);
        return from_client_;
    }
    std::string FromServer() {
        std::lock_guard<std::mutex> hold(lock_);
        return from_server_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd fds[2] = {{client_.fd(), POLLIN, 0}, {server_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if (fds[side].revents == 0) continue;
                char buf[4096];
                const ssize_t n = recv(fds[side].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                send(fds[1 - side].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                std::lock_guard<std::mutex> hold(lock_);
                (side == 0 ? from_client_ : from_server_).append(buf, static_cast<size_t>(n));
            }
        }
    }
    Peer& client_;
    int server_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string from_client_, from_server_;
    std::thread thread_;
};

// The refusals a client that agrees to nothing owes for the requests in a
// server's byte stream: IAC WONT x for each IAC DO x and IAC DONT x.
std::string RefusalsFor(const std::string& server) {
    std::string out;
    for (size_t i = 0; i + 2 < server.size(); ++i) {
        if (server[i] != '\xff') continue;
        if (server[i + 1] == '\xff') {
            ++i;
        } else if (server[i + 1] == '\xfd' || server[i + 1] == '\xfe') {
            out += std::string("\xff\xfc") + server[i + 2];
            i += 2;
        }
    }
    return out;
}

std::string NextLine(TelConnection* conn) {
    if (!TelWaitInput(conn, kPeerWaitMs)) return "<none>";
    char buf[90];
    const int n = TelReadString(conn, buf, sizeof buf);
    return n < 0 ? "<too long>" : std::string(buf, static_cast<size_t>(n));
}

class Busybox : public testing::Test {
protected:
    void SetUp() override {
        if (access(kBusybox, X_OK) != 0) GTEST_SKIP() << kBusybox << " is missing (Debian package busybox-static)";
        const int port = FreePort();
        const std::string port_text = std::to_string(port);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execl(kBusybox, "busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", port_text.c_str(), "-l", "/bin/cat",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const int server = ConnectWithRetry(port);
        ASSERT_GE(server, 0) << "busybox telnetd did not listen on 127.0.0.1:" << port;
        conn_ = TelOpen(client_.address().c_str(), 0);
        ASSERT_NE(conn_, nullptr);
        ASSERT_TRUE(client_.Accept());
        relay_ = new Relay(client_, server);
    }
    void TearDown() override {
        if (conn_ != nullptr) TelClose(conn_);
        delete relay_;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Writes "sync" and reads lines until both its copies are back (the
    // terminal's echo and cat's output), skipping whatever came before. After
    // that, everything telnetd sent at the start has been decoded, its WILL
    // ECHO included, and the echo debt is back at 1.
    bool Sync() {
        if (TelWriteLine(conn_, "sync", 4) != 4) return false;
        int copies = 0;
        for (int i = 0; i < 20 && copies < 2; ++i) {
            const std::string l = NextLine(conn_);
            if (l == "<none>") return false;
            // telnetd's greeting ends in a lone CR, which swallows the byte
            // after it: the first copy may come as "ync".
            if (l.find("ync") != std::string::npos) ++copies;
        }
        return copies == 2;
    }

    pid_t pid_ = -1;
    Peer client_;
    Relay* relay_ = nullptr;
    TelConnection* conn_ = nullptr;
};

TEST_F(Busybox, RefusesItsOptionRequests) {
    ASSERT_TRUE(Sync());
    const std::string refusals = RefusalsFor(relay_->FromServer());
    EXPECT_NE(refusals.find("\xff\xfc\x01"), std::string::npos) << "telnetd asks for ECHO";
    // Besides the line Sync wrote (sent while the requests were in flight),
    // the client sent exactly one IAC WONT for each request, in order.
    // The relay may forward telnetd's replies before it has read the last
    // refusal from the client: give it the bound to catch up.
    std::string sent = relay_->FromClient();
    for (int i = 0; i < kPeerWaitMs / 10 && sent.size() < refusals.size() + 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sent = relay_->FromClient();
    }
    const size_t line = sent.find("sync\r\n");
    ASSERT_NE(line, std::string::npos);
    sent.erase(line, 6);
    EXPECT_EQ(sent, refusals);
}

TEST_F(Busybox, LinesComeBackWithEchoMarks) {
    ASSERT_TRUE(Sync());
    ASSERT_NE(relay_->FromServer().find("\xff\xfb\x01"), std::string::npos) << "telnetd offers WILL ECHO";
    ASSERT_EQ(TelWriteLine(conn_, "hello kestrow", 13), 13);
    // The terminal's echo of the line comes first and carries the mark; what
    // cat writes back does not.
    EXPECT_EQ(NextLine(conn_), "\x06hello kestrow");
    EXPECT_EQ(NextLine(conn_), "hello kestrow");
    ASSERT_EQ(TelWriteLine(conn_, "second", 6), 6);
    EXPECT_EQ(NextLine(conn_), "\x06second");
    EXPECT_EQ(NextLine(conn_), "second");
}

}  // namespace
