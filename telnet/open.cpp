// Opening a connection that can be stopped and says why it failed: the split,
// the addresses, and a non-blocking connect to each in turn, polled beside the
// stop's eventfd until the deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "telnet/connection.h"
#include "telnet/resolve.h"
#include "telnet/socket.h"
#include "telnet/stop.h"
#include "telnet/telnet.h"

namespace {

// The reason of a failed connect or socket call.
TelOpenError FromErrno(int error) {
    switch (error) {
        case ECONNREFUSED:
            return TEL_OPEN_REFUSED;
        case ETIMEDOUT:
            return TEL_OPEN_TIMED_OUT;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
        case EADDRNOTAVAIL:  // no local port left
            return TEL_OPEN_SYSTEM;
        default:  // EHOSTUNREACH, ENETUNREACH, ENETDOWN, EHOSTDOWN, EAFNOSUPPORT, EACCES, ...
            return TEL_OPEN_UNREACHABLE;
    }
}

// How much a reason tells of the peer: a refusal shows a host that answered,
// a time-out an address that swallowed the attempt, unreachable only a route.
int Weight(TelOpenError e) {
    switch (e) {
        case TEL_OPEN_REFUSED:
            return 4;
        case TEL_OPEN_TIMED_OUT:
            return 3;
        case TEL_OPEN_UNREACHABLE:
            return 2;
        case TEL_OPEN_SYSTEM:
            return 1;
        default:
            return 0;
    }
}

// Connects a new socket to a before until (or the stop): TEL_OPEN_OK with the
// connected socket, blocking again, in *sock; otherwise the reason, no socket left.
TelOpenError ConnectOne(const TelAddress& a, TelClock::time_point until, const TelStop* stop, int* sock) {
    const int s = socket(a.at.any.sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return errno == EAFNOSUPPORT ? TEL_OPEN_UNREACHABLE : TEL_OPEN_SYSTEM;
    TelApplyKeepAlive(s);
    TelOpenError result = TEL_OPEN_OK;
    if (connect(s, &a.at.any, a.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {  // after EINTR the connect goes on as well
            result = FromErrno(errno);
        } else {
            for (;;) {
                pollfd fds[2] = {{s, POLLOUT, 0}, {TelStopDescriptor(stop), POLLIN, 0}};
                const int ready = poll(fds, 2, TelMsLeft(until));
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) {
                    result = TEL_OPEN_SYSTEM;
                } else if (ready == 0) {  // the share ran out, whether or not a stop came since
                    result = TEL_OPEN_TIMED_OUT;
                } else if (fds[1].revents != 0 || TelStopSignalled(stop)) {
                    result = TEL_OPEN_STOPPED;
                } else {
                    int error = 0;
                    socklen_t len = sizeof error;
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                    if (error != 0) result = FromErrno(error);
                }
                break;
            }
        }
    }
    // The receive thread polls before it reads, but the send path relies on
    // blocking sends.
    const int flags = result == TEL_OPEN_OK ? fcntl(s, F_GETFL) : -1;
    if (result == TEL_OPEN_OK && (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0)) result = TEL_OPEN_SYSTEM;
    if (result != TEL_OPEN_OK) {
        close(s);
        return result;
    }
    *sock = s;
    return TEL_OPEN_OK;
}

// The end of the share of the time left that the next of `remaining`
// addresses is given: an equal part, the last one all of it.
TelClock::time_point ShareEnd(TelClock::time_point deadline, int remaining) {
    if (deadline == TEL_NO_DEADLINE || remaining <= 1) return deadline;
    const auto now = TelClock::now();
    return now + (deadline - now) / remaining;
}

}  // namespace

const char* TelOpenErrorName(TelOpenError e) {
    switch (e) {
        case TEL_OPEN_OK:
            return "ok";
        case TEL_OPEN_REFUSED:
            return "refused";
        case TEL_OPEN_UNREACHABLE:
            return "unreachable";
        case TEL_OPEN_TIMED_OUT:
            return "timed out";
        case TEL_OPEN_NAME_NOT_FOUND:
            return "name not found";
        case TEL_OPEN_BAD_ADDRESS:
            return "bad address";
        case TEL_OPEN_STOPPED:
            return "stopped";
        case TEL_OPEN_SYSTEM:
            return "system error";
    }
    return "unknown";
}

TelConnection* TelOpenWithin(const char* host, int port, int timeout_ms, TelStop* stop, TelOpenError* error) {
    TelOpenError ignored = TEL_OPEN_OK;
    if (error == nullptr) error = &ignored;
    const TelClock::time_point deadline =
        timeout_ms > 0 ? TelClock::now() + std::chrono::milliseconds(timeout_ms) : TEL_NO_DEADLINE;
    *error = TEL_OPEN_OK;
    if (TelStopSignalled(stop)) {
        *error = TEL_OPEN_STOPPED;
        return nullptr;
    }
    char name[TEL_HOST_MAX + 1];
    int use_port = 0;
    if (!TelSplitHost(host, port, name, sizeof name, &use_port)) {
        *error = TEL_OPEN_BAD_ADDRESS;
        return nullptr;
    }
    TelAddressList list;
    const TelOpenError resolved = TelResolve(name, use_port, deadline, stop, &list);
    if (resolved != TEL_OPEN_OK) {
        *error = resolved;
        return nullptr;
    }
    TelOpenError reason = TEL_OPEN_OK;
    for (int i = 0; i < list.count; ++i) {
        if (TelStopSignalled(stop)) {
            *error = TEL_OPEN_STOPPED;
            return nullptr;
        }
        if (TelMsLeft(deadline) == 0) {
            if (Weight(TEL_OPEN_TIMED_OUT) > Weight(reason)) reason = TEL_OPEN_TIMED_OUT;
            break;
        }
        int sock = -1;
        const TelOpenError e = ConnectOne(list.address[i], ShareEnd(deadline, list.count - i), stop, &sock);
        if (e == TEL_OPEN_OK) {
            TelConnection* conn = TelAdopt(sock);
            if (conn == nullptr) *error = TEL_OPEN_SYSTEM;
            return conn;
        }
        if (e == TEL_OPEN_STOPPED) {
            *error = e;
            return nullptr;
        }
        if (Weight(e) > Weight(reason)) reason = e;
    }
    *error = reason != TEL_OPEN_OK ? reason : TEL_OPEN_NAME_NOT_FOUND;
    return nullptr;
}

TelOpenError TelLookUp(const char* text, int timeout_ms, const TelStop* stop, TelAddressList* out) {
    const TelClock::time_point deadline =
        timeout_ms > 0 ? TelClock::now() + std::chrono::milliseconds(timeout_ms) : TEL_NO_DEADLINE;
    if (TelStopSignalled(stop)) return TEL_OPEN_STOPPED;
    char name[TEL_HOST_MAX + 1];
    int use_port = 0;
    if (!TelSplitHost(text, 0, name, sizeof name, &use_port)) return TEL_OPEN_BAD_ADDRESS;
    return TelResolve(name, use_port, deadline, stop, out);
}

int TelConnectStart(const TelAddress& a, TelOpenError* error) {
    const int s = socket(a.at.any.sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        *error = errno == EAFNOSUPPORT ? TEL_OPEN_UNREACHABLE : FromErrno(errno);
        return -1;
    }
    TelApplyKeepAlive(s);
    if (connect(s, &a.at.any, a.length) != 0 && errno != EINPROGRESS && errno != EINTR) {
        *error = FromErrno(errno);
        close(s);
        return -1;
    }
    *error = TEL_OPEN_OK;
    return s;
}

TelOpenError TelConnectResult(int sock) {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    return error == 0 ? TEL_OPEN_OK : FromErrno(error);
}

TelOpenError TelMoreTelling(TelOpenError a, TelOpenError b) { return Weight(b) > Weight(a) ? b : a; }
