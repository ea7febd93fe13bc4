// The addresses to connect to for a host: numeric ones as they stand, names
// through a look-up that a stop or a deadline abandons at once. Internal to
// the Telnet module.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "telnet/telnet.h"

using TelClock = std::chrono::steady_clock;
// The deadline that never comes.
constexpr TelClock::time_point TEL_NO_DEADLINE = TelClock::time_point::max();

// One address with its port: IPv4 or IPv6, length the size of the one used.
struct TelAddress {
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } at;
    socklen_t length;
};
// The most addresses of one name that are tried: a router has one or two
// (IPv4 and IPv6), and each tried one takes a share of the deadline.
constexpr int TEL_ADDRESS_MAX = 8;
struct TelAddressList {
    TelAddress address[TEL_ADDRESS_MAX];
    int count;  // 0..TEL_ADDRESS_MAX
};

// Milliseconds until deadline, rounded up: -1 for TEL_NO_DEADLINE, 0 once it has passed.
int TelMsLeft(TelClock::time_point deadline);

// Fills *out with the addresses of host (split already, without brackets) on
// port, in the order to try them. Numeric addresses (IPv4, IPv6, IPv6 with a
// scope) need no look-up, nor do names in the "invalid" domain (RFC 6761),
// which are not found. Returns TEL_OPEN_OK with at least one address, or
// NAME_NOT_FOUND, BAD_ADDRESS (only 0.0.0.0, :: or 255.255.255.255), TIMED_OUT,
// STOPPED or SYSTEM. The environment variable KESTROW_TEL_DNS_SERVERS
// ("127.0.0.1:5353,...") replaces the name servers of /etc/resolv.conf, for tests.
TelOpenError TelResolve(const char* host, int port, TelClock::time_point deadline, const TelStop* stop,
                        TelAddressList* out);
