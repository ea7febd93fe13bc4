// Session captures: the masking of secrets, the file's text both ways, its errors,
// and a capture of a real session replayed by the simulator to the reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "capture/replay.h"
#include "sim_process.h"
#include "status/status.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

const int kHang = 15000;   // ms: generous bound for what comes in a second or two

// ---- masking ------------------------------------------------------------------------

struct MaskCase {
  const char* name;
  std::vector<std::string> chunks;   // fed in turn, then the end
  std::string want;                  // all that was written, escaped
};

TEST(CaptureMask, SecretsNeverReachTheTextWhereverTheChunksSplit) {
  const char* secrets[] = {"hunter2", "admin"};
  const char* markers[] = {kCapturePasswordMarker, kCaptureUserMarker};
  const MaskCase cases[] = {
      {"whole", {"hunter2\r\n"}, "\\P\\r\\n"},
      {"split", {"hun", "ter2\r\n"}, "\\P\\r\\n"},
      {"split byte by byte", {"h", "u", "n", "t", "e", "r", "2"}, "\\P"},
      {"a start that is not one", {"hunt", "ing\r\n"}, "hunting\\r\\n"},
      {"both, in one line", {"login admin hunter2"}, "login \\U \\P"},
      {"a start left at the end", {"hunte"}, "hunte"},
      {"echoed back by the router", {"Password: hunter2\r\nMenu"}, "Password: \\P\\r\\nMenu"},
      {"escapes", {std::string("a\\b\x1b[7;1H\t\xff\x00", 12)}, "a\\\\b\\e[7;1H\\t\\xff\\x00"},
  };
  for (const MaskCase& c : cases) {
    std::string held, out;
    for (const std::string& chunk : c.chunks) {
      CaptureMask(secrets, markers, 2, &held, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(),
                  false, &out);
      EXPECT_EQ(out.find("hunter2"), std::string::npos) << c.name;
    }
    CaptureMask(secrets, markers, 2, &held, nullptr, 0, true, &out);
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_TRUE(held.empty()) << c.name;
  }
}

// ---- the file -----------------------------------------------------------------------

// Every byte written reads back as it went, the secret as its marker.
TEST(CaptureFileText, EveryByteReadsBackAndTheSecretAsAMarker) {
  TempDir dir("kestrow-capture");
  const std::string path = dir.File("c.txt");
  int error = -1;
  CaptureFile* c = CaptureOpen(path.c_str(), &error);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(error, 0);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  CaptureSessionBegin(c, "pw!", nullptr);
  CaptureRecord(c, RelayWay::kFromRouter, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  CaptureRecord(c, RelayWay::kToRouter, reinterpret_cast<const unsigned char*>("pw!\r\n"), 5);
  CaptureSessionEnd(c);
  CaptureSessionBegin(c, "pw!", nullptr);   // nothing passed: no session in the file
  CaptureSessionEnd(c);
  EXPECT_EQ(CaptureClose(c), 0);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileText(path).find("pw!"), std::string::npos);

  std::vector<CaptureSession> sessions;
  std::string why;
  ASSERT_TRUE(CaptureRead(path.c_str(), &sessions, &why)) << why;
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0].entries.size(), 2u);
  EXPECT_EQ(sessions[0].entries[0].way, RelayWay::kFromRouter);
  EXPECT_EQ(sessions[0].entries[0].bytes, all);
  EXPECT_EQ(sessions[0].entries[1].way, RelayWay::kToRouter);
  EXPECT_EQ(sessions[0].entries[1].bytes, "\r\n");
  EXPECT_EQ(sessions[0].entries[1].markers, std::vector<size_t>{0});
}

// Opened to add sessions, a capture keeps every byte it holds and gets one more
// session after them, on a line of its own; a file that is no capture (or none)
// is begun anew. The result is a capture of every session, mode 0600.
TEST(CaptureFileText, AppendingKeepsWhatTheFileHolds) {
  TempDir dir("kestrow-capture");
  const struct {
    const char* name;
    const char* before;   // null: no file
    const char* kept;     // what stays at the start of the file
    size_t sessions;      // after the new one is added
  } cases[] = {
      {"capture", "kestrow-capture 1\nsession\n0 < a\nend\n", "kestrow-capture 1\nsession\n0 < a\nend\n", 2},
      {"last line cut short", "kestrow-capture 1\nsession\n0 < ab", "kestrow-capture 1\nsession\n0 < ab\n", 2},
      {"only the header", "kestrow-capture 1\n", "kestrow-capture 1\n", 1},
      {"no capture", "notes\n", "kestrow-capture 1\nsession\n", 1},
      {"empty", "", "kestrow-capture 1\nsession\n", 1},
      {"missing", nullptr, "kestrow-capture 1\nsession\n", 1},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("c.txt");
    std::remove(path.c_str());
    if (c.before) {
      std::ofstream(path) << c.before;
      chmod(path.c_str(), 0644);
    }
    int error = -1;
    CaptureFile* f = CaptureOpenAppend(path.c_str(), &error);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(error, 0) << c.name;
    CaptureSessionBegin(f, nullptr, nullptr);
    CaptureRecord(f, RelayWay::kFromRouter, reinterpret_cast<const unsigned char*>("new"), 3);
    CaptureSessionEnd(f);
    EXPECT_EQ(CaptureClose(f), 0) << c.name;
    const std::string text = ReadFileText(path);
    EXPECT_EQ(text.rfind(c.kept, 0), 0u) << c.name << ":\n" << text;
    std::vector<CaptureSession> sessions;
    std::string why;
    ASSERT_TRUE(CaptureParse(text, &sessions, &why)) << c.name << ": " << why << "\n" << text;
    ASSERT_EQ(sessions.size(), c.sessions) << c.name;
    EXPECT_EQ(sessions.back().entries.at(0).bytes, "new") << c.name;
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
}

TEST(CaptureFileText, AFileThatIsNotACaptureSaysWhereAndWhy) {
  TempDir dir("kestrow-capture");
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "0: an empty file"},
      {"kestrow-capture 2\n", "1: not a capture"},
      {"kestrow-capture 1\n5 < x\n", "2: an entry outside a session"},
      {"kestrow-capture 1\nsession\n5 < x\n4 < y\n", "4: the time runs backwards"},
      {"kestrow-capture 1\nsession\n5 < \\q\n", "3: a bad escape"},
      {"kestrow-capture 1\nsession\n5 < \\x4\n", "3: a bad escape"},
      {"kestrow-capture 1\nsession\n5 = x\n", "3: an entry's way"},
      {"kestrow-capture 1\nsession\nx < x\n", "3: an entry does not start"},
      {"kestrow-capture 1\nend\n", "2: \"end\" outside a session"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("bad.txt");
    std::ofstream(path) << c.text;
    std::vector<CaptureSession> sessions;
    std::string why;
    EXPECT_FALSE(CaptureRead(path.c_str(), &sessions, &why)) << c.text;
    EXPECT_EQ(why.rfind(c.error, 0), 0u) << c.text << " gave " << why;
  }
}

TEST(CaptureLineMatches, AMarkerMatchesAnyTextAndNothingElseDoes) {
  const struct {
    std::string want;
    std::vector<size_t> markers;
    std::string line;
    bool match;
  } cases[] = {
      {"24", {}, "24", true},       {"24", {}, "1", false},           {"", {0}, "anything", true},
      {"", {0}, "", true},          {"login ", {6}, "login bob", true}, {"login ", {6}, "logout bob", false},
      {"u= p= x", {2, 5}, "u=bob p=pw x", true}, {"u= p= x", {2, 5}, "u=bob q=pw x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureLineMatches(c.want, c.markers, c.line), c.match) << c.want << "/" << c.line;
}

// ---- capture and replay, end to end -------------------------------------------------

// The reader on a thread of the test's own, writing every session to a capture
// when one is given.
class ReaderRun {
 public:
  ReaderRun(const std::string& address, const char* password, CaptureFile* capture) {
    LinkStatusInit(&ls_);
    RouterTargetSet(&target_, address.c_str(), password);
    config_.timing.quiet_ms = 50;
    if (capture) {
      config_.tap = CaptureTap;
      config_.tap_ctx = capture;
      config_.tap_session = CaptureSessionHook;
    }
    thread_ = std::thread(StatusReader, &ls_, config_);
  }
  ~ReaderRun() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
    thread_.join();
  }
  LinkValues Values() { return ReadLinkValues(&ls_); }

 private:
  RouterTarget target_;
  LinkStatus ls_;
  ReaderConfig config_{&target_};
  std::thread thread_;
};

std::string Shown(const LinkValues& v) {
  return std::string(v.status) + " " + std::to_string(v.tx_rate) + " " + std::to_string(v.rx_rate) + " " + v.uptime +
         " " + v.ip;
}

// What the reader read from a session it captured, it reads again from the
// simulator playing the capture back, with another password.
TEST(CaptureReplay, TheReaderReadsTheSameValuesFromTheReplay) {
  TempDir dir("kestrow-capture");
  const std::string path = dir.File("session.capture");
  std::vector<std::string> original;   // each set of values shown, in turn
  {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--password", "s3cret", "--steady", "--tx", "12", "--rx", "34", "--uptime", "3723",
                           "--ip", "203.0.113.9", "--time-scale", "10"}));
    int error = 0;
    CaptureFile* capture = CaptureOpen(path.c_str(), &error);
    ASSERT_NE(capture, nullptr) << error;
    ReaderRun run(sim.address(), "s3cret", capture);
    // Three uptimes after the address shows.
    ASSERT_TRUE(PollUntil(
        [&] {
          const LinkValues v = run.Values();
          if (std::strcmp(v.ip, "203.0.113.9") == 0 && v.tx_rate != 0 &&
              (original.empty() || original.back() != Shown(v)))
            original.push_back(Shown(v));
          return original.size() >= 3;
        },
        kHang));
    run.Stop();
    EXPECT_EQ(CaptureClose(capture), 0);
  }
  const std::string text = ReadFileText(path);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // What went to the router, however its writes were split: the password as its
  // marker, then the menu choices.
  std::vector<CaptureSession> sessions;
  std::string why;
  ASSERT_TRUE(CaptureRead(path.c_str(), &sessions, &why)) << why;
  ASSERT_FALSE(sessions.empty());
  std::string sent;
  size_t markers = 0;
  for (const CaptureEntry& e : sessions[0].entries) {
    if (e.way != RelayWay::kToRouter) continue;
    sent += e.bytes;
    markers += e.markers.size();
  }
  EXPECT_EQ(markers, 1u) << text.substr(0, 600);
  EXPECT_NE(sent.find("\r\n24\r\n1\r\n"), std::string::npos) << text.substr(0, 600);

  SimProcess replay;
  ASSERT_TRUE(replay.Start({"--replay", path}));
  ReaderRun run(replay.address(), "another-one", nullptr);
  // The last values the original showed come in the replay too, and the earlier
  // ones before them.
  std::vector<std::string> seen;
  ASSERT_TRUE(PollUntil(
      [&] {
        const std::string v = Shown(run.Values());
        if (seen.empty() || seen.back() != v) seen.push_back(v);
        return v == original.back();
      },
      kHang))
      << Shown(run.Values());
  for (const std::string& v : original) EXPECT_NE(std::find(seen.begin(), seen.end(), v), seen.end()) << v;
}


// A client's Telnet commands are no part of the line it types: a client that
// answers an option (IAC WILL ECHO, whose option byte is 1) before its line is
// taken as typing the line the capture holds, and nothing is said of it.
TEST(CaptureReplay, AClientsTelnetCommandsAreNoPartOfItsLine) {
  CaptureSession session;
  session.entries.push_back({0, RelayWay::kFromRouter, "Menu: ", {}});
  session.entries.push_back({1, RelayWay::kToRouter, "24\r\n", {}});
  session.entries.push_back({2, RelayWay::kFromRouter, "ok\r\n", {}});
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  testing::internal::CaptureStderr();
  std::thread replay([&] { ServeReplay(lfd, {session}, 1000, 0); });
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string got;
  auto read_until = [&](const std::string& want) {
    char buf[64];
    while (got.find(want) == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  EXPECT_TRUE(read_until("Menu: "));
  const std::string typed = "\xff\xfb\x01" "24\r\n";
  ASSERT_EQ(send(fd, typed.data(), typed.size(), MSG_NOSIGNAL), static_cast<ssize_t>(typed.size()));
  EXPECT_TRUE(read_until("ok\r\n"));
  close(fd);
  replay.join();
  close(lfd);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("the client sent"), std::string::npos) << said;
}

}  // namespace
