// The router simulator ends every session after a second while the window
// thread keeps sending Disconnect: sends race the reader's close and reopen of
// the connection. No crash, no hang, every send reports a defined result, the
// router receives nothing but whole login and Disconnect lines, and the reader
// stops promptly afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "fault_peer.h"
#include "sim_process.h"
#include "status/status.h"
#include "test_support.h"

namespace {

bool OwnStatus(const char* status) {
    for (const char* own : {kStatusConnecting, kStatusSendPass, kStatusNoRouter, kStatusClosed})
        if (std::strcmp(status, own) == 0) return true;
    return status[0] == 0;
}

// The bytes the client sent, without its Telnet option answers (IAC and two bytes).
std::string DataOnly(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 255) {
            i += 2;
            continue;
        }
        out += bytes[i];
    }
    return out;
}

TEST(RouterFault, SimulatorClosesWhileWindowSendsDisconnect) {
    HangGuard guard(90, "RouterFault");
    const std::string dir = MakeTempDir("kestrow-fault");
    ASSERT_FALSE(dir.empty());
    const std::string record = dir + "/received";
    SimProcess sim;
    // Sessions of a quarter second: the router's clock runs four times as fast.
    ASSERT_TRUE(sim.Start({"--close-after", "1", "--record", record, "--time-scale", "4"}));

    RouterTarget target;
    ASSERT_TRUE(RouterTargetSet(&target, sim.address().c_str(), ""));   // the simulator asks for no password
    LinkStatus ls;
    LinkStatusInit(&ls);
    ReaderConfig config{&target};
    config.timing.backoff_first_ms = 100;  // sessions of a quarter second never reset the back-off
    config.timing.quiet_ms = 50;           // prompts handed over 50 ms after the router's last byte
    std::thread reader(StatusReader, &ls, config);

    // The window thread: Disconnect as fast as it can, whatever the connection does.
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, nothing{0}, failed{0}, other{0};
    std::thread window([&] {
        while (!done.load()) {
            const int r = SendToRouter(&ls, "1", 1);
            (r == 1 ? sent : r == 0 ? nothing : r == -1 ? failed : other).fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Three sessions ended, and the reader scraping a live screen again.
    int closes = 0;
    bool was_closed = false, live = false;
    for (int i = 0; i < 3000 && !(closes >= 3 && live); ++i) {
        const LinkValues v = ReadLinkValues(&ls);
        const bool now_closed = std::strcmp(v.status, kStatusClosed) == 0;
        closes += now_closed && !was_closed;
        was_closed = now_closed;
        live = closes >= 3 && !OwnStatus(v.status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    window.join();
    std::printf("sessions closed %d; SendToRouter: %d sent, %d without connection, %d failed\n", closes,
                sent.load(), nothing.load(), failed.load());
    EXPECT_GE(closes, 3);
    EXPECT_TRUE(live) << "the reader did not reach the status screen after the third close";
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(other.load(), 0) << "SendToRouter gave a result other than 1, 0 or -1";

    EXPECT_TRUE(StopStatusReaderWait(&ls, 15000));
    reader.join();
    EXPECT_EQ(SendToRouter(&ls, "1", 1), 0);  // no connection: nothing sent
    sim.Stop();

    // Everything the router got: login lines and Disconnects, whole. A session
    // may end between a line and its CR LF, so a line end may be missing at a
    // session's end, but never a byte of anything else.
    std::ifstream in(record, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string data = DataOnly(ss.str());
    size_t ones = 0, logins = 0;
    for (size_t i = 0; i < data.size();) {
        if (data.compare(i, 2, "24") == 0) {
            ++logins;
            i += 2;
        } else if (data[i] == '1') {
            ++ones;
            ++i;
        } else if (data.compare(i, 2, "\r\n") == 0) {
            i += 2;
        } else {
            ADD_FAILURE() << "unexpected byte " << int(static_cast<unsigned char>(data[i])) << " at " << i;
            break;
        }
    }
    EXPECT_GE(logins, 3u);
    // Each login sends one "1" (the status screen item), each Disconnect one.
    EXPECT_LE(ones, logins + static_cast<size_t>(sent.load()));
    unlink(record.c_str());
    rmdir(dir.c_str());
}

}  // namespace
