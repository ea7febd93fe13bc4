// A scripted Telnet server for the tests of the connection and of what is
// built on it: a listening socket on 127.0.0.1 and the one connection
// accepted from it, driven step by step by the test. Waits are bounded by
// generous time-outs so a fault fails the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

constexpr int kPeerWaitMs = 5000;  // default bound on any single wait of a test

class Peer {
public:
    // rcvbuf > 0: receive buffer of the accepted connection (small values make
    // a peer that does not read back up quickly). wait_ms: the bound of every
    // wait of this peer.
    explicit Peer(int rcvbuf = 0, int wait_ms = kPeerWaitMs) : wait_ms_(wait_ms) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) SetReceiveBuffer(rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0) {
            socklen_t len = sizeof a;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
    }
    ~Peer() {
        Close();
        if (listener_ >= 0) close(listener_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Sets the receive buffer of connections accepted later (small values
    // make a flood back up quickly).
    void SetReceiveBuffer(int bytes) { setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    // Accepts the client's connection; false if none came within the bound.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, wait_ms_) != 1) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }

    int fd() const { return conn_; }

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
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }

    // Reads up to n bytes, waiting at most the bound for the first; "" at the
    // end of the stream or when nothing came.
    std::string ReadSome(size_t n) {
        pollfd p{conn_, POLLIN, 0};
        if (poll(&p, 1, wait_ms_) != 1) return "";
        std::string buf(n, '\0');
        const ssize_t got = recv(conn_, buf.data(), n, 0);
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buf;
    }

    // Reads exactly n bytes, or what came before the bound ran out.
    std::string Read(size_t n) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms_);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{conn_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            char buf[4096];
            const ssize_t got = recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

    // Reads up to and including the first occurrence of mark.
    std::string ReadUntil(const std::string& mark) {
        std::string out;
        while (out.find(mark) == std::string::npos) {
            const std::string b = Read(1);
            if (b.empty()) break;
            out += b;
        }
        return out;
    }

    // Closes the connection; with reset, aborts it (RST) instead.
    void Close(bool reset = false) {
        if (conn_ < 0) return;
        if (reset) {
            linger l{1, 0};
            setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(conn_);
        conn_ = -1;
    }

private:
    int wait_ms_;
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// Bytes waiting in fd's receive queue (FIONREAD) or send queue (SIOCOUTQ);
// -1 when the socket cannot tell.
inline int QueuedBytes(int fd, unsigned long request) {
    int n = -1;
    if (ioctl(fd, request, &n) != 0) return -1;
    return n;
}

// Waits until the queue of fd holds bytes and has not changed for 200 ms:
// the side that should drain it has stopped. Returns its size, or 0 when it
// never stalled within wait_ms.
inline int WaitStalled(int fd, unsigned long request, int wait_ms = kPeerWaitMs) {
    int last = -1, same = 0;
    for (int i = 0; i < wait_ms / 20 && same < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = QueuedBytes(fd, request);
        same = now > 0 && now == last ? same + 1 : 0;
        last = now;
    }
    return same >= 10 ? last : 0;
}
