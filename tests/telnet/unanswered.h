// Loopback peers that never answer, for the open's deadline and stop: a TCP
// listener that drops SYNs and a name server that reads queries and keeps
// quiet. Shared by the open suite and the stop benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/listen.h"

// How long a helper here waits for the kernel at most.
constexpr int kUnansweredWaitMs = 5000;

// The port of a bound socket, or 0.
inline int PortOf(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A peer that never completes a handshake: a socket on 127.0.0.1 listening
// with backlog 0 whose accept queue is filled by one connection it never
// accepts. Linux then drops every further SYN, so a connect waits.
class SynDropper {
public:
    SynDropper() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in any = LoopbackAddress(0);
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || listen(listener_, 0) != 0) return;
        port_ = PortOf(listener_);
        const sockaddr_in to = LoopbackAddress(port_);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) return;
        pollfd p{filler_, POLLOUT, 0};
        int error = -1;
        socklen_t len = sizeof error;
        if (poll(&p, 1, kUnansweredWaitMs) == 1) getsockopt(filler_, SOL_SOCKET, SO_ERROR, &error, &len);
        full_ = error == 0;  // the one connection is queued: the queue is full
    }
    ~SynDropper() {
        if (filler_ >= 0) close(filler_);
        if (listener_ >= 0) close(listener_);
    }
    SynDropper(const SynDropper&) = delete;
    SynDropper& operator=(const SynDropper&) = delete;
    bool ready() const { return full_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
    bool full_ = false;
};

// Whether a socket of this network namespace is in SYN-SENT towards
// 127.0.0.1:port (/proc/net/tcp: remote address, state 02).
inline bool SynSentTo(int port) {
    std::ifstream tcp("/proc/net/tcp");
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(tcp, line);  // the header
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        if (rem == remote && state == "02") return true;
    }
    return false;
}

// A name server on 127.0.0.1 that reads queries and never answers, given to
// the look-ups through KESTROW_TEL_DNS_SERVERS for its life.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = LoopbackAddress(0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) port_ = PortOf(fd_);
        setenv("KESTROW_TEL_DNS_SERVERS", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    }
    ~SilentNameServer() {
        unsetenv("KESTROW_TEL_DNS_SERVERS");
        if (fd_ >= 0) close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;
    int port() const { return port_; }
    // Whether a query came within the peer's bound.
    bool QueryCame() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, kUnansweredWaitMs) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

