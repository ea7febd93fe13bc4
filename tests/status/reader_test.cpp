// The status reader over real TCP against kestrow-routersim (and a few plain
// sockets of the test's own), everything on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "status/status.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kHang = 15000;   // ms: generous bound for what should come in a second or two

// The bytes the client sent, without its Telnet option answers (IAC and two bytes).
std::string WithoutNegotiation(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 255 && i + 2 < bytes.size()) {
      i += 2;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// A listening socket of the test's own on 127.0.0.1.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on: bound, then released.
std::string ClosedPortAddress() {
  Listener l(1);
  return l.address();
}

// The session timing of the tests: a router's, but prompts are handed over
// 50 ms after the peer's last byte instead of a second.
SessionTiming QuickQuiet() {
  SessionTiming t;
  t.quiet_ms = 50;
  return t;
}

// The reader on a thread of the test's own, against a router address.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkStatusInit(&ls_);
    SetRepaintHook(&ls_, CountRepaint, this);
  }
  void TearDown() override { Stop(); }

  void SetAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(target_.lock);
    target_.address.Set(address.c_str());
  }
  void SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(target_.lock);
    target_.password.Set(password.c_str());
  }
  void Start() { thread_ = std::thread(StatusReader, &ls_, config_); }
  // Stops the reader; fails the test when it does not return within the bound.
  void Stop() {
    if (!thread_.joinable()) return;
    EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
    thread_.join();
  }
  LinkValues Values() { return ReadLinkValues(&ls_); }
  bool WaitStatus(const char* status, int timeout_ms = kHang) {
    return PollUntil([&] { return std::strcmp(Values().status, status) == 0; }, timeout_ms);
  }
  bool Connected() {
    std::lock_guard<std::mutex> lock(ls_.conn_lock);
    return ls_.connection != nullptr;
  }

  static void CountRepaint(void* ctx) {
    Reader* self = static_cast<Reader*>(ctx);
    self->repaints_.fetch_add(1);
  }

  RouterTarget target_;   // before ls_: it outlives the reader
  LinkStatus ls_;
  std::thread thread_;
  std::atomic<int> repaints_{0};
  ReaderConfig config_{&target_, QuickQuiet()};
};

// A temporary file for the simulator's record of what it received.
class RecordFile {
 public:
  std::string path() const { return dir_.File("received"); }

 private:
  TempDir dir_{"kestrow-record"};
};

// ---- login -----------------------------------------------------------------------

struct LoginCase {
  const char* name;
  const char* password;
  std::string expected;   // what the router receives, option answers aside
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class ReaderLogin : public Reader, public ::testing::WithParamInterface<LoginCase> {};

// Each prompt gets its line once it has come: the password, "24", "1".
TEST_P(ReaderLogin, AnswersEachPromptWithItsLine) {
  const LoginCase& c = GetParam();
  RecordFile record;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", c.password, "--record", record.path()}));
  SetAddress(sim.address());
  SetPassword(c.password);
  Start();
  ASSERT_TRUE(WaitStatus("Up")) << Values().status;
  // The refusal goes out from the receive thread, maybe after the lines; the
  // simulator records it when it next reads.
  std::string received;
  PollUntil([&] { return (received = ReadFileText(record.path())).size() >= c.expected.size() + 3; }, kHang);
  EXPECT_EQ(WithoutNegotiation(received), c.expected);
  // The only option answer: the refusal of TERMINAL-TYPE.
  EXPECT_EQ(received.size() - c.expected.size(), 3u);
  EXPECT_NE(received.find("\xff\xfc\x18"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ReaderLogin,
    ::testing::Values(LoginCase{"password", "secret", "secret\r\n24\r\n1\r\n"},
                      LoginCase{"empty_password_sends_nothing_for_it", "", "24\r\n1\r\n"},
                      LoginCase{"nineteen_characters", "abcdefghijklmnopqrs", "abcdefghijklmnopqrs\r\n24\r\n1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused password: the reader says so and keeps nothing that looks live. That
// it does not log in again with it is the session's rule (session_test.cpp).
TEST_F(Reader, WrongPasswordIsReportedAndNotTriedAgain) {
  RecordFile record;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", "secret", "--record", record.path()}));
  SetAddress(sim.address());
  SetPassword("guess");
  config_.timing.backoff_first_ms = 50;
  Start();
  ASSERT_TRUE(WaitStatus(kStatusWrongPassword));
  EXPECT_EQ(Values().state, ReaderState::kWrongPassword);
  EXPECT_STREQ(Values().status, kStatusWrongPassword);
  EXPECT_FALSE(Connected());
  // The password, once, and no menu choice after it: the router read it before it answered.
  EXPECT_EQ(WithoutNegotiation(ReadFileText(record.path())), "guess\r\n");
  LinkValues v = Values();
  EXPECT_STREQ(v.uptime, "");
  EXPECT_STREQ(v.ip, "");
}

// ---- values, end to end ----------------------------------------------------------

TEST_F(Reader, ScrapesTheStatusScreen) {
  SimProcess sim;
  // The router's clock runs ten times as fast: its redraws come ten a second.
  ASSERT_TRUE(sim.Start({"--steady", "--tx", "12", "--rx", "34", "--uptime", "3723", "--ip", "203.0.113.9",
                         "--time-scale", "10"}));
  SetAddress(sim.address());
  Start();
  ASSERT_TRUE(PollUntil([&] { return std::strcmp(Values().ip, "203.0.113.9") == 0 && Values().tx_rate != 0; },
                      kHang));
  LinkValues v = Values();
  EXPECT_STREQ(v.status, "Up");
  EXPECT_EQ(v.tx_rate, 96);
  EXPECT_EQ(v.rx_rate, 272);
  // 1:02:03 at start, and a few seconds on.
  EXPECT_TRUE(std::strlen(v.uptime) == 7 && std::strncmp(v.uptime, "1:0", 3) == 0 && v.uptime[3] >= '2' &&
              v.uptime[4] == ':')
      << v.uptime;
  // The values keep coming: the uptime moves on.
  const std::string first = v.uptime;
  EXPECT_TRUE(PollUntil([&] { return first != Values().uptime; }, kHang));
  // Connect Router..., Send Pass... at least.
  EXPECT_GE(repaints_.load(), 2);
  // New values of the same state are left to the window's tick: three redraws
  // later (the uptime moved on each time) no repaint was asked for.
  const int repaints = repaints_.load();
  for (int i = 0; i < 3; ++i) {
    const std::string seen = Values().uptime;
    ASSERT_TRUE(PollUntil([&] { return seen != Values().uptime; }, kHang));
  }
  EXPECT_STREQ(Values().status, "Up");
  EXPECT_EQ(repaints_.load(), repaints);
}

// A router whose screen never shows the title: the reader waits 251 reads, ignoring
// them, and scrapes from the 252nd on.
TEST_F(Reader, ScrapesAfter251ReadsWithoutTheTitle) {
  Listener l(1);
  ASSERT_GT(l.port(), 0);
  SetAddress(l.address());
  Start();
  int peer = accept(l.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The two menus' prompts: the reader answers them and then counts the lines.
  std::string script = "Enter Menu Selection Number: \r\nEnter Menu Selection Number: \r\n";
  for (int i = 0; i < 250; ++i) script += "line " + std::to_string(i) + "\r\n";
  script += "\x1b[7;1H1 Early x x x 1 2 3";        // read 251: still waiting
  script += "\x1b[11;1HWAN IP 198.51.100.3";       // read 252: scraped
  script += "\x1b[12;1H";
  ASSERT_EQ(send(peer, script.data(), script.size(), MSG_NOSIGNAL), static_cast<ssize_t>(script.size()));
  EXPECT_TRUE(PollUntil([&] { return std::strcmp(Values().ip, "198.51.100.3") == 0; }, kHang));
  EXPECT_STREQ(Values().status, kStatusSendPass);
  Stop();
  close(peer);
}

// The status screen's title and row 7 showing `uptime`, in fragments of at most
// 20 bytes after the cursor move as a router draws them; the uptime is at column 31.
std::string StatusScreen(const char* uptime) {
  return std::string("Menu 24.1 - ADSL Status\r\n") + "\x1b[7;1H1 Up ADSL G.dmt" + "\x1b[7;16H Fast 448 8128" +
         "\x1b[7;30H " + uptime;
}

// Sends `script` on an accepted connection and ends it the way a router closes:
// our side shut down, what the client still sends read until it closes, so that
// no reset takes unread lines from it. False when sending failed.
bool PlayAndClose(int peer, const std::string& script) {
  bool sent = send(peer, script.data(), script.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(script.size());
  shutdown(peer, SHUT_WR);
  char buf[256];   // one read of what the reader typed; any size works
  pollfd p{peer, POLLIN, 0};
  while (poll(&p, 1, kHang) > 0 && recv(peer, buf, sizeof buf, 0) > 0) {}
  close(peer);
  return sent;
}

// A session that ends in the middle of the uptime field leaves "0:01:2" over
// "0:01:19", which would read as 0:01:29. It is no reading: the next session's
// uptime, counting on from 0:01:19, is no drop, and a real one after it is one
// drop from the last uptime shown.
TEST_F(Reader, AFieldCutByTheEndIsNoReading) {
  Listener l(3);
  ASSERT_GT(l.port(), 0);
  config_.timing.backoff_first_ms = 50;
  SetAddress(l.address());
  Start();
  const std::string end_row = "\x1b[12;1H\r\n";   // ends the uptime's fragment at once
  ASSERT_TRUE(PlayAndClose(accept(l.fd(), nullptr, nullptr), StatusScreen("0:01:19") + "\x1b[7;31H0:01:2"));

  int second = accept(l.fd(), nullptr, nullptr);
  ASSERT_GE(second, 0);
  const std::string on = StatusScreen("0:01:21") + end_row;
  ASSERT_EQ(send(second, on.data(), on.size(), MSG_NOSIGNAL), static_cast<ssize_t>(on.size()));
  ASSERT_TRUE(PollUntil([&] { return std::strcmp(Values().uptime, "0:01:21") == 0; }, kHang));
  LinkDrop drops[kPendingDropsMax];
  int lost = 0;
  int n = TakeLinkDrops(&ls_, drops, &lost);
  EXPECT_EQ(n, 0) << "a drop after " << (n > 0 ? drops[0].before : "");
  ASSERT_TRUE(PlayAndClose(second, ""));

  ASSERT_TRUE(PlayAndClose(accept(l.fd(), nullptr, nullptr), StatusScreen("0:00:03") + end_row));
  ASSERT_TRUE(PollUntil([&] { return (n = TakeLinkDrops(&ls_, drops, &lost)) > 0; }, kHang));
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(drops[0].before, "0:01:21");
  EXPECT_STREQ(drops[0].after, "0:00:03");
  EXPECT_EQ(lost, 0);
}

TEST_F(Reader, SendToRouterSendsTheLineAndCrLf) {
  RecordFile record;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--record", record.path()}));
  SetAddress(sim.address());
  Start();
  ASSERT_TRUE(WaitStatus("Up"));
  EXPECT_EQ(SendToRouter(&ls_, "1", 1), 1);
  // The simulator takes "1" on its status screen as the disconnect command.
  EXPECT_TRUE(WaitStatus("Down"));
  EXPECT_EQ(WithoutNegotiation(ReadFileText(record.path())), "24\r\n1\r\n1\r\n");
}

TEST(ReaderIdle, SendToRouterWithoutConnectionSendsNothing) {
  LinkStatus ls;
  LinkStatusInit(&ls);
  EXPECT_EQ(SendToRouter(&ls, "1", 1), 0);
  LinkValues v = ReadLinkValues(&ls);
  EXPECT_STREQ(v.status, "");
  EXPECT_EQ(v.rx_rate, 0);
}

// ---- connection trouble ----------------------------------------------------------

// The simulator closes the session: status row says so, the ended connection's
// values are cleared together, and the reader connects again.
TEST_F(Reader, ReconnectsAfterTheRouterCloses) {
  SimProcess sim;
  // Each session lasts two real seconds, far longer than the login with the tests'
  // quiet time, in a sanitizer build too.
  ASSERT_TRUE(sim.Start({"--close-after", "8", "--steady", "--ip", "203.0.113.9", "--time-scale", "4"}));
  SetAddress(sim.address());
  config_.timing.backoff_first_ms = 200;
  Start();
  ASSERT_TRUE(PollUntil([&] { return Values().ip[0] != '\0'; }, kHang));
  LinkValues closed{};
  ASSERT_TRUE(PollUntil(
      [&] {
        closed = Values();
        return std::strcmp(closed.status, kStatusClosed) == 0;
      },
      kHang));
  EXPECT_STREQ(closed.uptime, "");
  EXPECT_STREQ(closed.ip, "");
  EXPECT_EQ(closed.tx_rate, 0);
  EXPECT_EQ(closed.rx_rate, 0);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(SendToRouter(&ls_, "1", 1), 0);
  EXPECT_TRUE(PollUntil([&] { return std::strcmp(Values().ip, "203.0.113.9") == 0; }, kHang));
}

// A refused connection: the status row says so and the values are cleared. The
// back-off between attempts is the session's (session_test.cpp), and what the
// waits cost is measured by make bench.
TEST_F(Reader, RefusedIsShown) {
  SetAddress(ClosedPortAddress());
  Start();
  ASSERT_TRUE(WaitStatus(kStatusRefused));
  LinkValues v = Values();
  EXPECT_EQ(v.state, ReaderState::kRefused);
  EXPECT_STREQ(v.uptime, "");
  EXPECT_EQ(v.rx_rate, 0);
  EXPECT_FALSE(Connected());
}

// The address is read for every attempt: a corrected address applies at the next one.
TEST_F(Reader, ReadsTheAddressAgainForEachAttempt) {
  SetAddress(ClosedPortAddress());
  config_.timing.backoff_first_ms = 50;
  Start();
  ASSERT_TRUE(WaitStatus(kStatusRefused));
  SimProcess sim;
  ASSERT_TRUE(sim.Start({}));
  SetAddress(sim.address());
  EXPECT_TRUE(WaitStatus("Up"));
}

// Window-thread sends racing the reader's close and reopen of the connection.
TEST_F(Reader, SendsRaceReconnectsSafely) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--close-after", "1", "--time-scale", "4"}));
  SetAddress(sim.address());
  config_.timing.backoff_first_ms = 100;   // sessions of a quarter second never reset the back-off
  Start();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!done.load()) {
      if (SendToRouter(&ls_, "9", 1) == 1) sent.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Two sessions ended and a third begun.
  int closes = 0;
  bool was_closed = false;
  PollUntil(
      [&] {
        bool now_closed = std::strcmp(Values().status, kStatusClosed) == 0;
        if (now_closed && !was_closed) ++closes;
        was_closed = now_closed;
        return closes >= 2 && std::strcmp(Values().status, "Up") == 0;
      },
      kHang);
  done = true;
  sender.join();
  EXPECT_GE(closes, 2);
  EXPECT_GT(sent.load(), 0);
}

// ---- stopping --------------------------------------------------------------------

TEST_F(Reader, StopsPromptlyWhileConnected) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({}));
  SetAddress(sim.address());
  Start();
  ASSERT_TRUE(WaitStatus("Up"));
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  thread_.join();
  EXPECT_FALSE(Connected());
}

// The window's way: a detached reader, a bounded stop, then the record goes.
TEST(ReaderDetached, StartAndBoundedStop) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({}));
  RouterTarget target;
  ASSERT_TRUE(RouterTargetSet(&target, sim.address().c_str(), ""));
  auto* ls = new LinkStatus;
  LinkStatusInit(ls);
  ASSERT_TRUE(StartStatusReader(ls, ReaderConfig{&target, QuickQuiet()}));
  EXPECT_TRUE(PollUntil([&] { return std::strcmp(ReadLinkValues(ls).status, "Up") == 0; }, kHang));
  ASSERT_TRUE(StopStatusReaderWait(ls, kHang));
  delete ls;
}

TEST_F(Reader, StopsPromptlyInTheBackOff) {
  SetAddress(ClosedPortAddress());
  config_.timing.backoff_first_ms = 600000;   // ten minutes, far beyond the bound below
  Start();
  ASSERT_TRUE(WaitStatus(kStatusRefused));
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  thread_.join();
}

// A router that never reads: once the socket buffers are full a window-thread
// send returns 0 at once instead of blocking, and the stop still ends the reader.
TEST_F(Reader, ASendToARouterThatStoppedReadingNeverWaits) {
  Listener l(1);
  ASSERT_GT(l.port(), 0);
  int small = 4096;
  setsockopt(l.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SetAddress(l.address());
  Start();
  int peer = accept(l.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(PollUntil([&] { return Connected(); }, kHang));
  const std::string line(90, 'x');
  long sent = 0;
  int result = 0;
  // Far more than the buffers hold; a send that blocked would hang the test here.
  for (long i = 0; i < 1000000 && (result = SendToRouter(&ls_, line.data(), 90)) > 0; ++i) ++sent;
  EXPECT_EQ(result, 0) << "after " << sent << " lines";
  EXPECT_GT(sent, 0);
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  thread_.join();
  close(peer);
  EXPECT_FALSE(Connected());
}

// A stop ends a connection attempt under way: the reader does not wait for a
// router that never answers the handshake.
TEST_F(Reader, StopEndsAConnectAttempt) {
  Listener l(0);
  ASSERT_GT(l.port(), 0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(l.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SetAddress(l.address());
  Start();
  ASSERT_TRUE(WaitStatus(kStatusConnecting));
  // The listener's queue is full and it never accepts: the attempt would run to
  // its 10 s deadline. The stop ends it long before (the bound is a hang guard).
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  thread_.join();
  EXPECT_STREQ(Values().status, kStatusConnecting);
  EXPECT_FALSE(Connected());
  close(filler);
}

// ---- the password not known yet ---------------------------------------------------

// While the password is not known the reader shows why and makes no attempt
// (that it never does is the session's rule); once it is known the reader logs in with it.
TEST_F(Reader, WaitsForThePasswordBeforeConnecting) {
  RecordFile record;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--record", record.path(), "--password", "s3cret"}));
  SetAddress(sim.address());
  SetPasswordWait(&ls_, kStatusKeyring);
  Start();
  ASSERT_TRUE(WaitStatus(kStatusKeyring));
  EXPECT_EQ(Values().state, ReaderState::kPasswordWait);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(ReadFileText(record.path()), "");

  // A new reason is shown at once; the reader still waits.
  SetPasswordWait(&ls_, kStatusKeyringLocked);
  EXPECT_TRUE(WaitStatus(kStatusKeyringLocked));
  EXPECT_FALSE(Connected());

  SetPassword("s3cret");
  SetPasswordWait(&ls_, nullptr);
  ASSERT_TRUE(WaitStatus("Up")) << Values().status;
  EXPECT_TRUE(PollUntil([&] {
    return WithoutNegotiation(ReadFileText(record.path())).rfind("s3cret\r\n24\r\n1\r\n", 0) == 0;
  }, kHang)) << ReadFileText(record.path());
}

// A stop ends the wait for the password at once.
TEST_F(Reader, StopsPromptlyWhileWaitingForThePassword) {
  SetAddress(ClosedPortAddress());
  SetPasswordWait(&ls_, kStatusKeyring);
  Start();
  ASSERT_TRUE(WaitStatus(kStatusKeyring));
  auto t0 = Clock::now();
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  thread_.join();
  EXPECT_FALSE(Connected());
}

}  // namespace
