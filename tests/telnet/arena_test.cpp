// The connection's building blocks: the first-fit arena and the
// manual-reset event.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "connected.h"
#include "telnet/arena.h"
#include "telnet/event.h"

namespace {

// The block is a page-aligned mapping of its own with an inaccessible page
// right after it: its last byte can be read, the byte past it cannot (the
// kernel says EFAULT instead of the process faulting), and a block taken back
// is unmapped.
TEST(Arena, BlockEndsAtAGuardPage) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TelArena* arena = TelArenaCreate();
    ASSERT_NE(arena, nullptr);
    const auto* block = reinterpret_cast<const unsigned char*>(arena);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % TEL_ARENA_SIZE, 0u);
    EXPECT_EQ(write(fds[1], block + TEL_ARENA_SIZE - 1, 1), 1);
    errno = 0;
    EXPECT_EQ(write(fds[1], block + TEL_ARENA_SIZE, 1), -1);
    EXPECT_EQ(errno, EFAULT);
    TelArenaDestroy(arena);
    errno = 0;
    EXPECT_EQ(write(fds[1], block, 1), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fds[0]);
    close(fds[1]);
}

// Fill the arena with chunks of mixed sizes, free them in a scrambled order,
// and the whole space comes back as one chunk: neighbours are merged.
TEST(Arena, FillsUpAndMergesEveryFreedChunk) {
    TelArena* arena = TelArenaCreate();
    ASSERT_NE(arena, nullptr);
    const size_t empty = TelArenaFreeBytes(arena);
    EXPECT_GT(empty, TEL_ARENA_SIZE - 64);
    std::vector<unsigned char*> chunks;
    for (size_t i = 0;; ++i) {
        const size_t size = 1 + (i * 37) % 99;
        auto* p = static_cast<unsigned char*>(TelArenaAlloc(arena, size));
        if (p == nullptr) break;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TEL_ARENA_GRAIN, 0u);
        std::memset(p, static_cast<int>(i), size);  // ASan: inside the block
        chunks.push_back(p);
    }
    EXPECT_GT(chunks.size(), 50u);
    EXPECT_LT(TelArenaFreeBytes(arena), TelArenaChunkSize(99));
    EXPECT_EQ(TelArenaAlloc(arena, TEL_ARENA_SIZE), nullptr);
    for (size_t step = 0; step < 7; ++step)
        for (size_t i = step; i < chunks.size(); i += 7) TelArenaFree(arena, chunks[i]);
    EXPECT_EQ(TelArenaFreeBytes(arena), empty);
    void* all = TelArenaAlloc(arena, empty - TEL_ARENA_CHUNK_HEADER);
    EXPECT_NE(all, nullptr);
    TelArenaFree(arena, all);
    EXPECT_EQ(TelArenaAlloc(arena, 0), nullptr);
    TelArenaDestroy(arena);
}

TEST(Event, PostWaitResetClose) {
    TelEvent ev;
    EXPECT_EQ(TelEventWait(&ev, 0), TEL_WAIT_TIMEOUT);
    TelEventPost(&ev);
    EXPECT_EQ(TelEventWait(&ev, 0), TEL_WAIT_POSTED);
    EXPECT_EQ(TelEventWait(&ev, 0), TEL_WAIT_TIMEOUT);  // the wait reset it
    TelEventPost(&ev);
    TelEventReset(&ev);
    EXPECT_EQ(TelEventWait(&ev, 0), TEL_WAIT_TIMEOUT);
    TelEventPost(&ev);
    TelEventClose(&ev);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(TelEventWait(&ev, -1), TEL_WAIT_CLOSED);
    TelEventPost(&ev);
    EXPECT_EQ(TelEventWait(&ev, -1), TEL_WAIT_CLOSED);
}

// A post wakes a waiter that is asleep in an indefinite wait, and so does a
// close; each step waits until the waiter is asleep again.
TEST(Event, PostAndCloseWakeAnIndefiniteWait) {
    TelEvent ev;
    TelWaitResult first = TEL_WAIT_TIMEOUT, second = TEL_WAIT_TIMEOUT;
    std::atomic<bool> first_done{false};
    std::thread waiter([&] {
        first = TelEventWait(&ev, -1);
        first_done = true;
        second = TelEventWait(&ev, -1);
    });
    EXPECT_TRUE(WaitFor([&] { return ev.waiters.load() == 1; }));
    TelEventPost(&ev);
    EXPECT_TRUE(WaitFor([&] { return first_done.load() && ev.waiters.load() == 1; }));
    TelEventClose(&ev);
    waiter.join();
    EXPECT_EQ(first, TEL_WAIT_POSTED);
    EXPECT_EQ(second, TEL_WAIT_CLOSED);
}

}  // namespace
