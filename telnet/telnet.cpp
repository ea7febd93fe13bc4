// Telnet connection: the record and its queue in a 4096-byte arena, the
// receive thread that drives the decoder, and the serialised send path.
// Results follow one convention: 0 for nothing done, positive byte counts,
// negative lengths for a line that did not fit.
#include "telnet/telnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "telnet/connection.h"
#include "telnet/lock.h"

namespace {

// TelSetQuiet's bounds: a minute is far beyond any router's pause inside a line.
constexpr int kQuietMinMs = 1;
constexpr int kQuietMaxMs = 60000;
// Receive buffer of the thread, on its stack: what one readiness of the
// socket hands over at most. The decoder gives the same lines for any split
// of the stream and keeps no pointer into the buffer, so its size is seen by
// no reader; docs/performance.md has the measurements behind it.
constexpr size_t kReceiveSize = 4096;
// TelWriteLine's limit and its bad-length result.
constexpr int kMaxWriteLength = TEL_WRITE_MAX;
constexpr int kBadLength = 24;

// Marks a thread as inside an operation on conn for the scope, so that
// TelClose does not free the record under it.
struct InUse {
    TelConnection* conn;
    explicit InUse(TelConnection* c) : conn(c) { conn->users.fetch_add(1, std::memory_order_acq_rel); }
    ~InUse() { conn->users.fetch_sub(1, std::memory_order_acq_rel); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
};

// Queue operations, each under the queue mutex. tail is the last node while
// head is not null, so appending takes constant time however long the queue.

// Links the chain first..last (already linked among themselves, last->next
// null) after the last queued line, or makes it the queue.
void QueueAppend(TelConnection* conn, LineNode* first, LineNode* last) {
    TelLockGuard hold(conn->queue_lock);
    if (conn->head == nullptr) conn->head = first;
    else conn->tail->next = first;
    conn->tail = last;
}

// Unlinks and returns the head node, or null when the queue is empty.
LineNode* QueueTake(TelConnection* conn) {
    TelLockGuard hold(conn->queue_lock);
    LineNode* node = conn->head;
    if (node != nullptr) conn->head = node->next;  // tail goes stale with head null
    return node;
}

// Links node in front of the head (it becomes the tail too when alone).
void QueuePushBack(TelConnection* conn, LineNode* node) {
    TelLockGuard hold(conn->queue_lock);
    node->next = conn->head;
    if (conn->head == nullptr) conn->tail = node;
    conn->head = node;
}

// Pauses (TelEventSpin) a thread watches an event before it sleeps on it:
// microseconds, not more. Under a flood the reader frees a line, and the
// receive thread queues the next ones, sooner than a sleep and a wake-up
// would take, and those cost more than the line. Bounded, so a thread that
// waits for long pays it once per wait; the idle gadget never waits for
// space, and its reader watches once per burst of lines.
// docs/performance.md has the measurements.
constexpr int kWaitSpins = 350;

// Waits until a reader has freed a line (or the connection is closing);
// false when the wait ended without one.
bool AwaitSpace(TelConnection* conn) {
    TelEventSpin(&conn->space, kWaitSpins);
    return !conn->closing.load(std::memory_order_acquire) && TelEventWait(&conn->space, -1) == TEL_WAIT_POSTED;
}

// The connection's side of the decoder: the echo debt, the queue and the
// send path. Lines decoded from one read are gathered in a chain of nodes
// (already in the arena, not yet queued) and handed to the queue together
// by Flush: one lock and one post of the data event per read. Whenever the
// order of lines and other effects could be seen, the chain is flushed
// first: before the thread waits for arena space (so the reader can take
// what fills the arena) and before a refusal goes out.
struct ConnectionSink final : TelSink {
    TelConnection* conn;
    LineNode* first = nullptr;  // the chain of lines not yet queued, or null
    LineNode* last = nullptr;   // its last node while first is not null
    explicit ConnectionSink(TelConnection* c) : conn(c) {}

    // Queues the chain, if any, and posts the data event once.
    void Flush() {
        if (first == nullptr) return;
        QueueAppend(conn, first, last);
        first = last = nullptr;
        TelEventPost(&conn->data);
    }

    bool TakeEchoMark() override {
        int debt = conn->echo_debt.load(std::memory_order_relaxed);
        while (debt > 1) {
            if (conn->echo_debt.compare_exchange_weak(debt, debt - 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    // Adds the line to the chain. While the arena has no room for it, the
    // chain is queued and the thread waits for a reader to free a line; the
    // line is dropped only when the connection is closing.
    void Line(const unsigned char* line, int n) override {
        void* mem;
        while ((mem = TelArenaAlloc(conn->arena, TEL_LINE_NODE_HEADER + static_cast<size_t>(n))) == nullptr) {
            Flush();
            if (!AwaitSpace(conn)) return;
        }
        LineNode* node = static_cast<LineNode*>(mem);
        node->next = nullptr;
        node->length = static_cast<int16_t>(n);
        std::memcpy(node->data, line, static_cast<size_t>(n));
        if (first == nullptr) first = node;
        else last->next = node;
        last = node;
    }
    void Refuse(unsigned char option) override {
        Flush();
        const unsigned char wont[3] = {255, 252, option};  // IAC WONT option
        TelSendRaw(conn, wont, 3);
    }
    void Echo(bool on) override { conn->echo_debt.store(on ? 1 : 0, std::memory_order_release); }
};

// The receive thread: waits for the socket with the idle time-out, decodes
// what each read brings and queues its lines together, and at the end
// delivers what is pending, posts and closes the data event. Leaves every wait at once when TelClose signals conn->wake.
void TelReader(TelConnection* conn) {
    TelDecoder dec;
    TelDecoderInit(&dec);
    ConnectionSink sink(conn);
    unsigned char buf[kReceiveSize];
    int timeout = conn->quiet_ms.load(std::memory_order_relaxed);
    bool failed = false;
    int error = 0;
    while (!conn->closing.load(std::memory_order_acquire)) {
        pollfd fds[2] = {{conn->socket, POLLIN, 0}, {conn->wake, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // Any other failure would repeat at once: end as on a receive error.
            failed = true;
            error = errno;
            break;
        }
        if (fds[1].revents != 0) break;  // closing
        if (ready == 0) {
            timeout = -1;  // report a quiet second once, then wait for data
            TelDecoderIdle(&dec, &sink);
            sink.Flush();
            continue;
        }
        if (fds[0].revents & POLLNVAL) {
            failed = true;
            error = EBADF;
            break;
        }
        timeout = conn->quiet_ms.load(std::memory_order_relaxed);
        const ssize_t got = recv(conn->socket, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = got < 0;
            error = failed ? errno : 0;
            break;
        }
        TelDecoderFeed(&dec, buf, static_cast<size_t>(got), &sink);
        sink.Flush();
    }
    if (!conn->closing.load(std::memory_order_acquire)) {
        TelDecoderEnd(&dec, &sink, failed, error);
        sink.Flush();
    }
    TelEventPost(&conn->data);
    TelEventClose(&conn->data);
}

// Reads a decimal in [lo, hi] that fills text exactly; false otherwise.
bool ParseInt(const char* text, const char* end, int lo, int hi, int* out) {
    if (text == end) return false;
    long value = 0;
    for (const char* p = text; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > hi) return false;
    }
    if (value < lo) return false;
    *out = static_cast<int>(value);
    return true;
}

// Turns on keep-alive with the given timing, and gives up on unacknowledged
// data after the same total time, so that a vanished peer ends the receive
// thread with ETIMEDOUT either way.
void SetKeepAlive(int sock, const TelKeepAlive& ka) {
    const int on = 1;
    const unsigned int total_ms = static_cast<unsigned int>(ka.idle + ka.interval * ka.count) * 1000u;
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &ka.idle, sizeof ka.idle);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &ka.interval, sizeof ka.interval);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &ka.count, sizeof ka.count);
    setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &total_ms, sizeof total_ms);
}

}  // namespace

TelKeepAlive TelKeepAliveFrom(const char* text) {
    if (text == nullptr) return TEL_KEEPALIVE_DEFAULT;
    const char* first = std::strchr(text, ',');
    const char* second = first ? std::strchr(first + 1, ',') : nullptr;
    TelKeepAlive ka{};
    // Each value 1..3600 s, so that the total in milliseconds cannot overflow.
    if (second == nullptr || !ParseInt(text, first, 1, 3600, &ka.idle) ||
        !ParseInt(first + 1, second, 1, 3600, &ka.interval) ||
        !ParseInt(second + 1, second + 1 + std::strlen(second + 1), 1, 100, &ka.count))
        return TEL_KEEPALIVE_DEFAULT;
    return ka;
}

void TelApplyKeepAlive(int sock) { SetKeepAlive(sock, TelKeepAliveFrom(std::getenv("KESTROW_TEL_KEEPALIVE"))); }

// Builds the record in a new arena around the connected socket and starts
// the receive thread; null (the socket closed) when any of it fails.
TelConnection* TelAdopt(int sock) {
    TelArena* arena = TelArenaCreate();
    void* mem = arena != nullptr ? TelArenaAlloc(arena, sizeof(TelConnection)) : nullptr;
    if (mem == nullptr) {
        if (arena != nullptr) TelArenaDestroy(arena);
        close(sock);
        return nullptr;
    }
    TelConnection* conn = new (mem) TelConnection;
    conn->arena = arena;
    conn->socket = sock;
    conn->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (conn->wake < 0) {
        TelClose(conn);
        return nullptr;
    }
    try {
        conn->reader = std::thread(TelReader, conn);
    } catch (const std::system_error&) {
        TelClose(conn);
        return nullptr;
    }
    return conn;
}

TelConnection* TelOpenStream(int fd) { return fd < 0 ? nullptr : TelAdopt(fd); }

// Connects to host (see TelSplitAddress) on port (0: the port in the text,
// else 23) and starts the receive thread; null on any failure.
TelConnection* TelOpen(const char* host, int port) {
    TelOpenError ignored = TEL_OPEN_OK;
    return TelOpenWithin(host, port, 0, nullptr, &ignored);
}

// Stops the receive thread, waits for callers still inside, and frees the
// socket, the arena and everything in it. Returns 0.
int TelClose(TelConnection* conn) {
    if (conn == nullptr) return 0;
    // Wake every blocking point of the receive thread: its poll (wake), a recv
    // or send in progress (shutdown), its wait for arena space (space closed).
    conn->closing.store(true, std::memory_order_release);
    if (conn->wake >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = write(conn->wake, &one, sizeof one);
        (void)ignored;
    }
    if (conn->socket >= 0) shutdown(conn->socket, SHUT_RDWR);
    TelEventClose(&conn->space);
    if (conn->reader.joinable()) conn->reader.join();
    // Readers blocked in TelReadLine or TelWaitInput leave once the data
    // event is closed; senders once the socket is shut down.
    TelEventClose(&conn->data);
    while (conn->users.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (conn->socket >= 0) close(conn->socket);
    if (conn->wake >= 0) close(conn->wake);
    TelArena* arena = conn->arena;
    conn->~TelConnection();  // the queued lines go with the arena
    TelArenaDestroy(arena);
    return 0;
}

// Takes the next line into buf: its length, 0 once the receive thread has
// ended, or -length (line kept at the head) when it is longer than size.
int TelReadLine(TelConnection* conn, char* buf, int size) {
    InUse use(conn);
    LineNode* node;
    while ((node = QueueTake(conn)) == nullptr) {
        TelEventSpin(&conn->data, kWaitSpins);  // then the wait takes the post without sleeping
        if (TelEventWait(&conn->data, -1) != TEL_WAIT_POSTED) {
            // The receive thread has ended; it may have queued its last lines
            // after the take above and before closing the event.
            node = QueueTake(conn);
            break;
        }
    }
    if (node == nullptr) {
        if (size > 0) buf[0] = 0;
        return 0;
    }
    if (node->length > size) {
        if (size > 0) buf[0] = 0;
        QueuePushBack(conn, node);
        return -node->length;
    }
    int result;
    if (node->length > 0) {
        std::memcpy(buf, node->data, static_cast<size_t>(node->length));
        result = node->length;
    } else {  // never queued by the decoder; kept as the empty-line form CR NUL
        if (size > 0) buf[0] = '\r';
        if (size > 1) buf[1] = 0;
        result = 1;
    }
    TelArenaFree(conn->arena, node);
    TelEventPost(&conn->space);
    return result;
}

// As TelReadLine with room kept for the NUL it adds after the line.
int TelReadString(TelConnection* conn, char* buf, int size) {
    const int n = TelReadLine(conn, buf, size > 0 ? size - 1 : -1);
    if (n >= 0 && n < size) buf[n] = 0;
    else if (n < 0 && size > 0) buf[0] = 0;  // a one-byte buffer: TelReadLine had no room to clear
    return n;
}

// Sends len bytes of text and CR LF (len < 0: CR LF alone); 24 for len > 90,
// 0 for len 0. Counts one more expected echo while the server echoes.
int TelWriteLine(TelConnection* conn, const char* text, int len) {
    if (len > kMaxWriteLength) return kBadLength;
    if (len == 0) return 0;
    InUse use(conn);
    int debt = conn->echo_debt.load(std::memory_order_relaxed);
    while (debt != 0 && !conn->echo_debt.compare_exchange_weak(debt, debt + 1, std::memory_order_acq_rel)) {
    }
    if (len > 0) return TelSendRaw(conn, text, -len);
    return TelSendRaw(conn, "\r\n", 2) == 2 ? 0 : -1;
}

// Sends text and CR LF in one non-blocking send when that can go out at once:
// len (1 to 90) when the whole line went, 0 when the send path is busy or the
// socket's buffer has no room for it, -1 when the send failed, 24 for len > 90.
int TelTryWriteLine(TelConnection* conn, const char* text, int len) {
    if (len > kMaxWriteLength) return kBadLength;
    if (len <= 0) return 0;
    InUse use(conn);
    std::unique_lock<std::mutex> hold(conn->send_lock, std::try_to_lock);
    if (!hold.owns_lock()) return 0;
    // The line whole, so that a busy socket takes all of it or none: a first part
    // alone would leave the peer waiting for the rest of a line.
    char line[kMaxWriteLength + 2];
    std::memcpy(line, text, static_cast<size_t>(len));
    line[len] = '\r';
    line[len + 1] = '\n';
    int space = 0;
    socklen_t space_len = sizeof space;
    int queued = 0;
    if (getsockopt(conn->socket, SOL_SOCKET, SO_SNDBUF, &space, &space_len) != 0 ||
        ioctl(conn->socket, TIOCOUTQ, &queued) != 0 || space - queued < len + 2)
        return 0;
    // Counted before the send, as TelWriteLine does, so that the echo never comes
    // before its count; taken back when nothing went.
    int debt = conn->echo_debt.load(std::memory_order_relaxed);
    while (debt != 0 && !conn->echo_debt.compare_exchange_weak(debt, debt + 1, std::memory_order_acq_rel)) {
    }
    ssize_t sent;
    while ((sent = send(conn->socket, line, static_cast<size_t>(len + 2), MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (sent >= 0) return len;
    const int error = errno;
    if (debt != 0) conn->echo_debt.fetch_sub(1, std::memory_order_acq_rel);
    return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
}

// Sends |len| bytes under the send mutex, then CR LF when len < 0. Returns
// the data bytes sent, or -1 when a send failed before any went out.
int TelSendRaw(TelConnection* conn, const void* data, int len) {
    if (len == INT_MIN) return 0;
    InUse use(conn);
    const bool crlf = len < 0;
    const int n = crlf ? -len : len;
    const char* p = static_cast<const char*>(data);
    std::lock_guard<std::mutex> hold(conn->send_lock);
    int total = 0;
    bool failed = false;
    while (total < n) {
        const ssize_t sent = send(conn->socket, p + total, static_cast<size_t>(n - total), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            failed = true;
            break;
        }
        total += static_cast<int>(sent);
    }
    if (crlf) {  // also after a failed send, as the line end the peer may wait for
        static const char kCrLf[2] = {'\r', '\n'};
        int done = 0;
        while (done < 2) {
            const ssize_t sent = send(conn->socket, kCrLf + done, static_cast<size_t>(2 - done), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            done += static_cast<int>(sent);
        }
    }
    return failed && total == 0 ? -1 : total;
}

// Sends IAC and the code of the named command; 0 and nothing sent for a name
// not in the table.
int TelSendCommand(TelConnection* conn, const char* name) {
    const int code = TelCommandCode(name);
    if (code < 0) return 0;
    const unsigned char command[2] = {255, static_cast<unsigned char>(code)};  // IAC code
    return TelSendRaw(conn, command, 2);
}

// Waits up to timeout_ms (negative: without limit) for a queued line; true
// when one is queued.
bool TelWaitInput(TelConnection* conn, int timeout_ms) {
    InUse use(conn);
    auto queued = [conn] {
        TelLockGuard hold(conn->queue_lock);
        return conn->head != nullptr;
    };
    // A post left over from a line already taken wakes the wait early; keep
    // waiting for the rest of the time-out unless the receive thread is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    while (!queued()) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return false;
            left = static_cast<int>(rest.count());
        }
        if (TelEventWait(&conn->data, left) != TEL_WAIT_POSTED) return queued();
    }
    return true;
}

// Fills peer with the peer's IPv4 address and port (0 on failure) and the
// socket; 0, the error of getpeername, or EAFNOSUPPORT for an IPv6 peer.
void TelSetQuiet(TelConnection* conn, int ms) {
    if (conn == nullptr) return;
    conn->quiet_ms.store(ms < kQuietMinMs ? kQuietMinMs : ms > kQuietMaxMs ? kQuietMaxMs : ms,
                         std::memory_order_relaxed);
}

int TelQueryPeer(TelConnection* conn, TelPeer* peer) {
    if (peer == nullptr) return 0;
    InUse use(conn);
    sockaddr_storage any{};  // room for an IPv6 peer, which TelPeer cannot hold
    socklen_t len = sizeof any;
    int result = 0;
    if (getpeername(conn->socket, reinterpret_cast<sockaddr*>(&any), &len) != 0) result = errno != 0 ? errno : ENOTCONN;
    else if (any.ss_family != AF_INET) result = EAFNOSUPPORT;
    if (result == 0) {
        sockaddr_in addr{};
        std::memcpy(&addr, &any, sizeof addr);
        peer->address = ntohl(addr.sin_addr.s_addr);
        peer->port = ntohs(addr.sin_port);
    } else {
        peer->address = 0;
        peer->port = 0;
    }
    peer->socket = conn->socket;
    return result;
}

int TelShutdown(TelConnection* conn) {
    if (conn == nullptr) return 0;
    InUse use(conn);
    return shutdown(conn->socket, SHUT_RDWR) == 0 ? 0 : errno;
}
