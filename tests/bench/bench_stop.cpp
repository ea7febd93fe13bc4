// kestrow_stop_bench: how long a signalled stop takes to end an open under
// way, from TelStopSignal to TelOpenWithin's return on the opening thread.
// Two cases: a connect to a loopback peer that drops SYNs, and a look-up at
// a name server that never answers. Prints the median, the 99th percentile
// and the largest of --rounds (default 200) per case; the target is 100 ms.
// Fails (exit 1) only when an open came back with anything but "stopped".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../telnet/unanswered.h"
#include "telnet/telnet.h"

namespace {

using Clock = std::chrono::steady_clock;

// One round: starts the open, waits until it is under way (under_way), signals
// and returns the microseconds from the signal to the return; -1 when the
// open ended otherwise.
template <typename UnderWay>
double Round(const std::string& host, TelStop* stop, UnderWay under_way) {
    TelStopClear(stop);
    std::atomic<bool> returned{false};
    Clock::time_point back{};
    TelOpenError error = TEL_OPEN_OK;
    std::thread open([&] {
        TelConnection* conn = TelOpenWithin(host.c_str(), 0, 60000, stop, &error);
        back = Clock::now();
        returned.store(true);
        if (conn != nullptr) TelClose(conn);
    });
    under_way();
    const Clock::time_point signalled = Clock::now();
    TelStopSignal(stop);
    open.join();
    if (error != TEL_OPEN_STOPPED || !returned.load()) return -1;
    return std::chrono::duration<double, std::micro>(back - signalled).count();
}

// Prints the figures of one case; false when a round failed.
bool Report(const char* name, std::vector<double> us) {
    if (std::find(us.begin(), us.end(), -1.0) != us.end()) {
        std::printf("%-8s an open did not come back stopped\n", name);
        return false;
    }
    std::sort(us.begin(), us.end());
    const size_t n = us.size();
    std::printf("%-8s %zu rounds: median %.0f us, p99 %.0f us, max %.0f us (target 100000 us)\n", name, n,
                us[n / 2], us[std::min(n - 1, n * 99 / 100)], us[n - 1]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    TelStop* stop = TelStopCreate();
    SynDropper dropper;
    if (stop == nullptr || !dropper.ready()) {
        std::printf("cannot set up the peer\n");
        return 1;
    }
    std::vector<double> connect_us;
    for (int i = 0; i < rounds; ++i)
        connect_us.push_back(Round(dropper.address(), stop, [&] {
            for (int w = 0; w < kUnansweredWaitMs && !SynSentTo(dropper.port()); ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    std::vector<double> lookup_us;
    {
        SilentNameServer dns;
        for (int i = 0; i < rounds; ++i) lookup_us.push_back(Round("router.test:23", stop, [&] { dns.QueryCame(); }));
    }
    TelStopDestroy(stop);
    const bool ok = Report("connect", connect_us);
    return Report("look-up", lookup_us) && ok ? 0 : 1;
}
