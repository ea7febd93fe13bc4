// Name resolution for the opens.
//
// A stop must not wait for a look-up, and an abandoned look-up must not run
// or write anything after the open has returned. glibc's getaddrinfo blocks
// and cannot be abandoned. Its asynchronous getaddrinfo_a (with gai_cancel)
// runs each look-up on detached threads of glibc's own: a request that is
// already running cannot be cancelled and writes its control block when it
// ends, so that block would have to outlive the open and be freed by a
// notification running on yet another glibc thread; and threads created
// inside glibc are invisible to the sanitizers, whose builds crash in the
// first malloc of the look-up. c-ares does the look-up instead on sockets the
// open polls itself, beside the stop's eventfd and until the deadline, in the
// calling thread: no thread is started, and ares_destroy ends a look-up under
// way at once (its callback runs inside that call with ARES_EDESTRUCTION),
// so nothing of it is left when the open returns. It reads /etc/hosts and
// /etc/resolv.conf as the system resolver does; a name that only another NSS
// source knows (mDNS, say) is not found.
#include "telnet/resolve.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "telnet/stop.h"

namespace {

// Whether sa names no peer: the unspecified or the broadcast address.
bool Unusable(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const in_addr_t a = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
        return a == htonl(INADDR_ANY) || a == htonl(INADDR_BROADCAST);
    }
    const in6_addr* a = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(a);
}

// Appends sa (IPv4 or IPv6 of at least its size) with port to out unless full
// or of another family; false when the address names no peer.
bool Add(TelAddressList* out, const sockaddr* sa, size_t len, int port) {
    if (Unusable(sa)) return false;
    if (out->count >= TEL_ADDRESS_MAX) return true;
    TelAddress* a = &out->address[out->count];
    std::memset(a, 0, sizeof *a);
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        std::memcpy(&a->at.v4, sa, sizeof(sockaddr_in));
        a->at.v4.sin_port = htons(static_cast<uint16_t>(port));
        a->length = sizeof(sockaddr_in);
    } else if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        std::memcpy(&a->at.v6, sa, sizeof(sockaddr_in6));
        a->at.v6.sin6_port = htons(static_cast<uint16_t>(port));
        a->length = sizeof(sockaddr_in6);
    } else {
        return true;
    }
    ++out->count;
    return true;
}

// A numeric host into out: true with *result set when host is an address
// (no look-up is made), false when it is a name.
bool Numeric(const char* host, int port, TelAddressList* out, TelOpenError* result) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
        *result = Add(out, reinterpret_cast<const sockaddr*>(&v4), sizeof v4, port) ? TEL_OPEN_OK : TEL_OPEN_BAD_ADDRESS;
        return true;
    }
    if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
        *result = Add(out, reinterpret_cast<const sockaddr*>(&v6), sizeof v6, port) ? TEL_OPEN_OK : TEL_OPEN_BAD_ADDRESS;
        return true;
    }
    if (std::strchr(host, '%') == nullptr) return false;
    // An IPv6 literal with a scope ("fe80::1%eth0"): AI_NUMERICHOST makes no look-up.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    *result = TEL_OPEN_BAD_ADDRESS;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
        if (Add(out, found->ai_addr, found->ai_addrlen, port) && out->count > 0) *result = TEL_OPEN_OK;
        freeaddrinfo(found);
    }
    return true;
}

// What a look-up gathers; filled by OnAnswer.
struct Lookup {
    TelAddressList* out;
    int port;
    bool done = false;
    int status = ARES_SUCCESS;
    bool unusable = false;  // an answer named no peer
};

// The look-up's callback, run inside ares_process_fd or ares_destroy.
void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    Lookup* lookup = static_cast<Lookup*>(arg);
    lookup->done = true;
    lookup->status = status;
    if (result == nullptr) return;
    for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
        if (n->ai_addr != nullptr && !Add(lookup->out, n->ai_addr, n->ai_addrlen, lookup->port))
            lookup->unusable = true;
    }
    ares_freeaddrinfo(result);
}

// c-ares wants its library set up once before the first channel.
bool AresReady() {
    static std::once_flag once;
    static int status = ARES_ENOTINITIALIZED;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    return status == ARES_SUCCESS;
}

// Milliseconds in tv, rounded up and capped at INT_MAX.
int Ms(const timeval& tv) {
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The shorter of two waits in poll's terms (-1: none).
int Shorter(int a, int b) { return a < 0 ? b : b < 0 ? a : (a < b ? a : b); }

// Looks name up with c-ares until it answers, the deadline passes or stop is signalled.
TelOpenError LookUp(const char* name, int port, TelClock::time_point deadline, const TelStop* stop,
                    TelAddressList* out) {
    if (!AresReady()) return TEL_OPEN_SYSTEM;
    ares_channel channel = nullptr;
    ares_options options{};
    const int init = ares_init_options(&channel, &options, 0);
    if (init != ARES_SUCCESS) return init == ARES_ENOMEM ? TEL_OPEN_SYSTEM : TEL_OPEN_NAME_NOT_FOUND;
    // The tests' name servers ("127.0.0.1:PORT,..."), in place of /etc/resolv.conf's.
    const char* servers = std::getenv("KESTROW_TEL_DNS_SERVERS");
    if (servers != nullptr && *servers != 0 && ares_set_servers_ports_csv(channel, servers) != ARES_SUCCESS) {
        ares_destroy(channel);
        return TEL_OPEN_NAME_NOT_FOUND;
    }
    Lookup lookup{out, port};
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel, name, nullptr, &hints, OnAnswer, &lookup);
    TelOpenError result = TEL_OPEN_OK;
    const int stop_fd = TelStopDescriptor(stop);
    while (!lookup.done) {
        if (TelStopSignalled(stop)) {
            result = TEL_OPEN_STOPPED;
            break;
        }
        const int left = TelMsLeft(deadline);
        if (left == 0) {
            result = TEL_OPEN_TIMED_OUT;
            break;
        }
        pollfd fds[ARES_GETSOCK_MAXNUM + 1];
        fds[0] = {stop_fd, POLLIN, 0};  // a negative descriptor is ignored by poll
        int n = 1;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events != 0) fds[n++] = {sockets[i], events, 0};
        }
        timeval tv{};
        const timeval* next = ares_timeout(channel, nullptr, &tv);
        if (n == 1 && next == nullptr) {  // nothing to wait for, yet no answer: never seen
            result = TEL_OPEN_NAME_NOT_FOUND;
            break;
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), Shorter(left, next != nullptr ? Ms(tv) : -1));
        if (ready < 0) {
            if (errno == EINTR) continue;
            result = TEL_OPEN_SYSTEM;
            break;
        }
        if (fds[0].revents != 0) {
            result = TEL_OPEN_STOPPED;
            break;
        }
        if (ready == 0) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its time-outs
        for (int i = 1; i < n && !lookup.done; ++i) {
            const short r = fds[i].revents;
            if (r == 0) continue;
            const bool fault = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            ares_process_fd(channel, (r & POLLIN) || fault ? fds[i].fd : ARES_SOCKET_BAD,
                            (r & POLLOUT) || fault ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    const bool answered = lookup.done;
    ares_destroy(channel);  // ends a look-up under way; its callback gets no addresses
    if (!answered) {
        out->count = 0;
        return result;
    }
    if (lookup.status == ARES_SUCCESS && out->count > 0) return TEL_OPEN_OK;
    if (lookup.status == ARES_SUCCESS && lookup.unusable) return TEL_OPEN_BAD_ADDRESS;
    if (lookup.status == ARES_ENOMEM) return TEL_OPEN_SYSTEM;
    return TEL_OPEN_NAME_NOT_FOUND;
}

// Whether name is in the "invalid" top-level domain, which never resolves
// (RFC 6761, 6.4: resolvers answer it at once, without asking a server).
bool InvalidName(const char* name) {
    size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '.') --len;
    static const char kTld[] = "invalid";
    const size_t tld = sizeof kTld - 1;
    if (len < tld || strncasecmp(name + len - tld, kTld, tld) != 0) return false;
    return len == tld || name[len - tld - 1] == '.';
}

}  // namespace

int TelMsLeft(TelClock::time_point deadline) {
    if (deadline == TEL_NO_DEADLINE) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TelClock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

TelOpenError TelResolve(const char* host, int port, TelClock::time_point deadline, const TelStop* stop,
                        TelAddressList* out) {
    out->count = 0;
    TelOpenError result = TEL_OPEN_OK;
    if (Numeric(host, port, out, &result)) return result;
    if (InvalidName(host)) return TEL_OPEN_NAME_NOT_FOUND;
    return LookUp(host, port, deadline, stop, out);
}
