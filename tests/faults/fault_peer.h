// Helpers of the fault suite: a scripted server on 127.0.0.1, a guard that
// turns a hang into a clear failure, and small socket probes.
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Bound on any one wait of a scripted peer; a fault must show well within it.
constexpr int kPeerWaitMs = 10000;

// A listening socket on 127.0.0.1 (port chosen by the system) and the one
// connection accepted from it.
class ScriptedPeer {
public:
    // rcvbuf > 0: receive buffer of the accepted connection (small values make
    // a peer that does not read back up quickly).
    explicit ScriptedPeer(int rcvbuf = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ScriptedPeer() {
        Close(false);
        if (listener_ >= 0) close(listener_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int fd() const { return conn_; }

    // Accepts the client; false when none came within the bound.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPeerWaitMs) != 1) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }

    // Sends all n bytes; false when the connection failed first.
    bool Send(const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        size_t done = 0;
        while (done < n) {
            const ssize_t sent = send(conn_, p + done, n - done, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(s.data(), s.size()); }

    // Reads up to n bytes, waiting at most the bound for the first; "" at the
    // end of the stream or when nothing came.
    std::string ReadSome(size_t n) {
        pollfd p{conn_, POLLIN, 0};
        if (poll(&p, 1, kPeerWaitMs) != 1) return "";
        std::string buf(n, '\0');
        const ssize_t got = recv(conn_, buf.data(), n, 0);
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buf;
    }

    // Ends the connection: a normal close (FIN), or with reset an abort that
    // sends RST (SO_LINGER with a zero time-out).
    void Close(bool reset) {
        if (conn_ < 0) return;
        if (reset) {
            const linger l{1, 0};
            setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(conn_);
        conn_ = -1;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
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

// Bytes waiting in fd's receive queue (FIONREAD) or send queue (SIOCOUTQ).
inline int QueuedBytes(int fd, unsigned long request) {
    int n = -1;
    if (ioctl(fd, request, &n) != 0) return -1;
    return n;
}

// Waits until the queue of fd holds bytes and has not changed for 200 ms:
// the side that should drain it has stopped. Returns its size (0 or less
// when it never stalled within the bound).
inline int WaitStalled(int fd, unsigned long request) {
    int last = -1, same = 0;
    for (int i = 0; i < kPeerWaitMs / 20 && same < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = QueuedBytes(fd, request);
        same = now > 0 && now == last ? same + 1 : 0;
        last = now;
    }
    return same >= 10 ? last : 0;
}
