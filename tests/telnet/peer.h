// A scripted Telnet server for the connection tests: a listening socket on
// 127.0.0.1 and the one connection accepted from it, driven step by step by
// the test. Reads are bounded by generous time-outs so a fault fails the
// test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

constexpr int kPeerWaitMs = 5000;  // bound on any single wait of a test

class Peer {
public:
    Peer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        if (poll(&p, 1, kPeerWaitMs) != 1) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }

    int fd() const { return conn_; }

    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads exactly n bytes, or what came before the bound ran out.
    std::string Read(size_t n) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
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
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};
