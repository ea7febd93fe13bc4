// libtelnet behind the connection's kind of bounded queue (see the header).
#include "libtelnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "libtelnet_lines.h"
#include "telnet/arena.h"
#include "telnet/connection.h"
#include "telnet/event.h"

namespace {

constexpr size_t kReadSize = 4096;  // what a libtelnet client reads at a time

}  // namespace

// Shared by two threads: the receive thread allocates and appends nodes, the reading caller takes
// and frees them. The mutex covers only the list; blocking is left to the events, data for an
// empty list and space for a full arena.
struct LibtelnetClient {
    int fd = -1;
    TelArena* arena = nullptr;
    void* record = nullptr;  // a block of the connection record's size, so the lines get the same room
    std::mutex lock;         // guards head, tail and the links
    LineNode* head = nullptr;
    LineNode* tail = nullptr;
    TelEvent data;
    TelEvent space;
    std::thread reader;

    // LibtelnetSplitter's output: queues one line, waiting for space.
    void Line(const unsigned char* line, int n) {
        void* mem;
        // A post says only that some node was freed, perhaps too small a one, so the allocation is
        // tried again after each wake-up. Any other wait result drops the line, which lets
        // LibtelnetClose end a blocked receive thread.
        while ((mem = TelArenaAlloc(arena, TEL_LINE_NODE_HEADER + static_cast<size_t>(n))) == nullptr) {
            if (TelEventWait(&space, -1) != TEL_WAIT_POSTED) return;
        }
        auto* node = static_cast<LineNode*>(mem);
        node->next = nullptr;
        node->length = static_cast<int16_t>(n);
        std::memcpy(node->data, line, static_cast<size_t>(n));
        {
            std::lock_guard<std::mutex> hold(lock);
            if (head == nullptr) head = node;
            else tail->next = node;
            tail = node;
        }
        TelEventPost(&data);
    }
    void Reply(const char* bytes, size_t n) { send(fd, bytes, n, MSG_NOSIGNAL); }

    LineNode* Take() {
        std::lock_guard<std::mutex> hold(lock);
        LineNode* node = head;
        // tail is left stale when the last node leaves, so an empty list must be recognised by
        // head, as Line and PushBack do.
        if (node != nullptr) head = node->next;
        return node;
    }
    void PushBack(LineNode* node) {
        std::lock_guard<std::mutex> hold(lock);
        node->next = head;
        if (head == nullptr) tail = node;
        head = node;
    }
};

namespace {

void Receive(LibtelnetClient* c) {
    LibtelnetSplitter<LibtelnetClient> sp;
    sp.out = c;
    telnet_t* t = telnet_init(kLibtelnetRefuseAll, LibtelnetSplitter<LibtelnetClient>::OnEvent, 0, &sp);
    char buf[kReadSize];
    for (;;) {
        pollfd p = {c->fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        telnet_recv(t, buf, static_cast<size_t>(n));
    }
    // The stream may stop in mid-line; this queues the remainder before data is closed.
    sp.Deliver();
    telnet_free(t);
    TelEventPost(&c->data);
    TelEventClose(&c->data);
}

}  // namespace

LibtelnetClient* LibtelnetOpen(int port) {
    auto* c = new LibtelnetClient;
    c->arena = TelArenaCreate();
    c->record = c->arena ? TelArenaAlloc(c->arena, sizeof(TelConnection)) : nullptr;
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (c->record == nullptr || c->fd < 0 || connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        LibtelnetClose(c);
        return nullptr;
    }
    c->reader = std::thread(Receive, c);
    return c;
}

int LibtelnetReadString(LibtelnetClient* c, char* buf, int size) {
    LineNode* node;
    while ((node = c->Take()) == nullptr) {
        if (TelEventWait(&c->data, -1) != TEL_WAIT_POSTED) {
            // A line may have been queued since the failed Take, so look once more before
            // reporting the end.
            node = c->Take();
            break;
        }
    }
    if (node == nullptr) return 0;
    const int n = node->length;
    // One byte is kept for the NUL: with size 80, an 80-byte line goes back to the head and -80 is
    // returned.
    if (n > size - 1) {
        c->PushBack(node);
        return -n;
    }
    std::memcpy(buf, node->data, static_cast<size_t>(n));
    buf[n] = 0;
    TelArenaFree(c->arena, node);
    // Posted after the free; the other way round the receive thread could retry too early and
    // sleep on despite the room.
    TelEventPost(&c->space);
    return n;
}

size_t LibtelnetFreeBytes(LibtelnetClient* c) { return TelArenaFreeBytes(c->arena); }

void LibtelnetClose(LibtelnetClient* c) {
    // The shutdown ends the receive loop's recv and closing space releases a wait in Line, so both
    // come before the join. The descriptor and the arena go after it, since the thread uses them
    // until then.
    if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    TelEventClose(&c->space);
    if (c->reader.joinable()) c->reader.join();
    if (c->fd >= 0) close(c->fd);
    TelArenaDestroy(c->arena);
    delete c;
}
