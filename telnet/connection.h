// The connection record and the queued line, both living in the connection's
// arena. Internal to the Telnet module and its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "telnet/arena.h"
#include "telnet/decoder.h"
#include "telnet/event.h"
#include "telnet/telnet.h"

// One queued line: next link, length, and length bytes (no terminator).
// Allocated with TEL_LINE_NODE_HEADER + length bytes; data is declared at
// its largest size only so that the type can be named.
struct LineNode {
    LineNode* next;
    int16_t length;
    unsigned char data[TEL_LINE_MAX];
};
constexpr size_t TEL_LINE_NODE_HEADER = offsetof(LineNode, data);

// The record, constructed in the arena by TelAdopt. Budget on x86-64 with
// libstdc++: std::thread 8, std::mutex 40, TelEvent 96 (mutex 40, condition
// variable 48, two flags and a waiter count), 336 bytes in all. Of the 4096
// bytes the arena header takes 48, its trailer 8 and the record's chunk 344,
// so 3696 stay for lines: 33 of the longest kind (89 bytes + 10 header in a
// 112-byte chunk), or 92 lines of 20 bytes (40-byte chunks). The receive thread's stack, the socket's kernel
// buffers and the thread's start-up record (allocated by std::thread, freed
// when the thread ends) are outside the budget.
//
// The fields are ordered by who touches them for every line under a flood,
// so that the two threads do not keep taking each other's cache lines: the
// receive thread's (echo_debt, closing) near the top, the reader's (head,
// users) at the bottom, the events and locks between.
struct TelConnection {
    TelArena* arena = nullptr;     // the arena that holds this record and the lines
    std::atomic<int> echo_debt{0};  // lines sent whose echo is still expected
    // Closing: set by TelClose, which then signals wake (an eventfd in the
    // receive thread's poll set) so the thread leaves any wait at once.
    std::atomic<bool> closing{false};
    int wake = -1;
    int socket = -1;               // the connected TCP socket
    std::atomic<int> quiet_ms{1000};  // TelSetQuiet: the idle time-out of the receive thread
    std::thread reader;            // the receive thread, joined by TelClose
    TelEvent space;                // posted each time a queued line has been freed
    std::mutex queue_lock;         // guards head and the node links
    std::mutex send_lock;          // serialises every write to the socket
    TelEvent data;                 // posted when lines have been queued, and when the thread ends
    LineNode* head = nullptr;      // first queued line, or null
    LineNode* tail = nullptr;      // last queued line; meaningful only while head is not null
    // Threads inside an operation; TelClose frees nothing until it is 0.
    std::atomic<int> users{0};
};
static_assert(sizeof(TelArena) + TelArenaChunkSize(sizeof(TelConnection)) <= 512,
              "the record must leave the arena to the lines");
static_assert(alignof(TelConnection) <= TEL_ARENA_GRAIN);

// Keep-alive of the connection's socket, in seconds: a silent peer is probed
// after idle seconds, every interval seconds, and given up after count
// unanswered probes (by default 30 + 6 x 5 = 60 s). The environment variable
// KESTROW_TEL_KEEPALIVE="idle,interval,count" overrides them for tests.
struct TelKeepAlive {
    int idle;
    int interval;
    int count;
};
constexpr TelKeepAlive TEL_KEEPALIVE_DEFAULT = {30, 5, 6};

// The keep-alive values the opens apply: the defaults, or a valid override
// from text (null or malformed text gives the defaults).
TelKeepAlive TelKeepAliveFrom(const char* text);

// Splits an address as TelSplitAddress does into host (NUL-terminated, at
// most host_size - 1 bytes) and the port to use: given port when non-zero,
// else the text's, else 23. Returns false for a malformed text or a port
// outside 0..65535.
bool TelSplitHost(const char* text, int port, char* host, size_t host_size, int* port_out);

// Applies the keep-alive values (TelKeepAliveFrom of KESTROW_TEL_KEEPALIVE)
// to a TCP socket, before it connects.
void TelApplyKeepAlive(int sock);

// Builds a connection around a connected, blocking TCP socket (it owns the
// socket from then on): the record in a new arena and the receive thread.
// Null, with the socket closed, when any of it fails.
TelConnection* TelAdopt(int sock);
