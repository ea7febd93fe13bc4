// The whole receive path over loopback: a peer on 127.0.0.1 writes the
// generated router stream over and over, the connection's receive thread
// decodes and queues it in the 4096-byte arena, and this thread drains the
// queue with TelReadString. Reports wire MB/s and lines/s, the heap
// allocations made while the stream flowed, the arena's fullest moment and
// the resident set's growth. Two streams: the router's status screen (short
// fragments, about 15 bytes a line) and plain text lines of 88 characters
// (the longest line, the fewest lines per byte). Beside them, the bare
// loopback socket read the way the receive thread reads it (poll, then recv
// of 89 bytes) and in 4096-byte reads, with nothing decoded: the ceiling.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <time.h>

#include <poll.h>

#include "alloc_count.h"
#include "libtelnet_client.h"
#include "router_stream.h"
#include "telnet/connection.h"
#include "telnet/telnet.h"

namespace {

constexpr uint32_t kSeed = 0x726f7574;

// About 1 MB of router status screen.
const std::string& RouterBlock() {
    static const std::string s = MakeRouterStream(1 << 20, kSeed);
    return s;
}

// 1 MiB of text lines, 88 printable characters and CR LF each (the last
// line shorter), so that the stream repeats seamlessly.
const std::string& TextBlock() {
    static const std::string s = [] {
        std::string t;
        t.reserve(1 << 20);
        for (unsigned i = 0; t.size() + 90 <= (1u << 20); ++i) {
            for (unsigned k = 0; k < 88; ++k) t.push_back(static_cast<char>('!' + (i + k) % 94));
            t.append("\r\n");
        }
        t.append((1u << 20) - t.size() - 2, 'x');
        t.append("\r\n");
        return t;
    }();
    return s;
}

// A listening socket on 127.0.0.1 and an ephemeral port; -1 on failure.
int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The peer: accepts one client, writes `rounds` copies of the block, ends
// its side, then reads (and drops) the client's refusals until the client
// closes, so that no unread data turns the close into a reset.
void Peer(int listen_fd, const std::string* block, size_t rounds) {
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) return;
    const std::string& b = *block;
    for (size_t r = 0; r < rounds; ++r) {
        size_t off = 0;
        while (off < b.size()) {
            const ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                close(fd);
                return;
            }
            off += static_cast<size_t>(n);
        }
    }
    shutdown(fd, SHUT_WR);
    char sink[512];  // refusals are 3 bytes each; any size drains them
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

// CPU time the process has used, in seconds.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The two pipelines behind one face: ours (TelOpen, TelReadString) and the
// libtelnet client of libtelnet_client.h.
struct OursClient {
    TelConnection* conn = nullptr;
    bool Open(int port) {
        char host[32];  // "127.0.0.1:" and at most 5 digits
        std::snprintf(host, sizeof host, "127.0.0.1:%d", port);
        conn = TelOpen(host, 0);
        return conn != nullptr;
    }
    int Read(char* buf, int size) { return TelReadString(conn, buf, size); }
    size_t FreeBytes() { return TelArenaFreeBytes(conn->arena); }
    void Close() { TelClose(conn); }
};

struct LibtelnetPipeline {
    LibtelnetClient* client = nullptr;
    bool Open(int port) { return (client = LibtelnetOpen(port)) != nullptr; }
    int Read(char* buf, int size) { return LibtelnetReadString(client, buf, size); }
    size_t FreeBytes() { return LibtelnetFreeBytes(client); }
    void Close() { LibtelnetClose(client); }
};

template <class Client>
void BM_Pipeline(benchmark::State& state, const std::string* block, size_t total_bytes) {
    const size_t rounds = std::max<size_t>(1, (total_bytes + block->size() - 1) / block->size());
    const double wire = static_cast<double>(rounds * block->size());
    double lines_total = 0;
    AllocCount open_allocs, drain_allocs;
    size_t min_free = TEL_ARENA_SIZE;
    long rss_growth = 0;
    double cpu_total = 0;
    for (auto _ : state) {
        int port = 0;
        const int lfd = Listen(&port);
        if (lfd < 0) {
            state.SkipWithError("cannot listen on 127.0.0.1");
            return;
        }
        std::thread peer(Peer, lfd, block, rounds);

        const long rss_before = ResidentKb();
        const double cpu_before = ProcessCpuSeconds();
        AllocCountStart();
        Client client;
        const bool opened = client.Open(port);
        open_allocs = AllocCountStop();
        if (!opened) {
            close(lfd);
            peer.join();
            state.SkipWithError("cannot connect");
            return;
        }
        AllocCountStart();
        char line[TEL_LINE_BUFFER];  // the longest line a connection delivers, and its NUL
        uint64_t lines = 0;
        int n;
        while ((n = client.Read(line, sizeof line)) != 0) {
            if (n < 0) break;  // cannot happen with a TEL_LINE_BUFFER
            // Sample how full the arena is now and then; each sample takes
            // the arena's lock, so not on every line.
            if ((++lines & 255) == 0) min_free = std::min(min_free, client.FreeBytes());
        }
        drain_allocs = AllocCountStop();
        cpu_total += ProcessCpuSeconds() - cpu_before;
        rss_growth = ResidentKb() - rss_before;
        client.Close();
        peer.join();
        close(lfd);
        lines_total += static_cast<double>(lines);
        if (n < 0) {
            state.SkipWithError("a line did not fit TEL_LINE_BUFFER bytes");
            return;
        }
    }
    const double it = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(wire * it));
    state.counters["lines/s"] = benchmark::Counter(lines_total, benchmark::Counter::kIsRate);
    state.counters["allocs_open"] = static_cast<double>(open_allocs.calls);
    state.counters["allocs_drain"] = static_cast<double>(drain_allocs.calls);
    state.counters["arena_min_free"] = static_cast<double>(min_free);
    state.counters["rss_growth_kB"] = static_cast<double>(rss_growth);
    // CPU time of the whole process (peer, receive thread, reader) per MiB
    // of stream: what the work costs, whatever share of the machine it got.
    state.counters["cpu_ms/MiB"] = cpu_total * 1e3 / (wire * it / (1 << 20));
}

// A plain client socket connected to 127.0.0.1:port; -1 on failure.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The bare socket read: `size`-byte recvs until end of stream, each after a
// poll when with_poll is set, as the receive thread does.
void BM_Loopback(benchmark::State& state, size_t total_bytes, size_t size, bool with_poll) {
    const std::string* block = &RouterBlock();
    const size_t rounds = std::max<size_t>(1, (total_bytes + block->size() - 1) / block->size());
    const double wire = static_cast<double>(rounds * block->size());
    std::string buf(size, '\0');
    for (auto _ : state) {
        int port = 0;
        const int lfd = Listen(&port);
        if (lfd < 0) {
            state.SkipWithError("cannot listen on 127.0.0.1");
            return;
        }
        std::thread peer(Peer, lfd, block, rounds);
        const int fd = Connect(port);
        size_t got = 0;
        for (;;) {
            if (with_poll) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 1000) < 0) break;
            }
            const ssize_t n = recv(fd, buf.data(), size, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (fd >= 0) close(fd);
        peer.join();
        close(lfd);
        if (static_cast<double>(got) != wire) {
            state.SkipWithError("short read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(wire * static_cast<double>(state.iterations())));
}

}  // namespace

// Registered from main, which knows whether this is the short smoke run.
void RegisterPipelineBenchmark(size_t total_bytes) {
    const std::string mb = std::to_string(total_bytes >> 20) + "MB";
    const int reps = total_bytes >= (64u << 20) ? 3 : 1;  // long runs: the median of three
    const struct {
        const char* name;
        const std::string* block;
    } streams[] = {{"router/", &RouterBlock()}, {"text88/", &TextBlock()}};
    // Side by side, so that a loaded machine weighs on both alike.
    for (const auto& st : streams) {
        benchmark::RegisterBenchmark(("Pipeline/" + std::string(st.name) + mb).c_str(), BM_Pipeline<OursClient>,
                                     st.block, total_bytes)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(reps)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LibtelnetPipeline/" + std::string(st.name) + mb).c_str(),
                                     BM_Pipeline<LibtelnetPipeline>, st.block, total_bytes)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(reps)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Loopback/poll+recv89/" + mb).c_str(), BM_Loopback, total_bytes, 89, true)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(reps)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Loopback/recv4096/" + mb).c_str(), BM_Loopback, total_bytes, 4096, false)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(reps)
        ->Unit(benchmark::kMillisecond);
}
