// The router's login lines read for a refused password, and the probe that tells a
// refused connection from a router that does not answer (on 127.0.0.1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "status/login.h"
#include "status/reach.h"
#include "status/target.h"

namespace {

struct LineCase {
  const char* line;
  bool prompt;   // IsPasswordPrompt
  bool failed;   // SaysLoginFailed
  bool menu = false;   // IsMenuPrompt
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class LoginLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LoginLines, AreRead) {
  const LineCase& c = GetParam();
  EXPECT_EQ(IsPasswordPrompt(c.line, std::strlen(c.line)), c.prompt) << c.line;
  EXPECT_EQ(SaysLoginFailed(c.line, std::strlen(c.line)), c.failed) << c.line;
  EXPECT_EQ(IsMenuPrompt(c.line, std::strlen(c.line)), c.menu) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LoginLines,
    ::testing::Values(LineCase{"Password: ", true, false}, LineCase{"Password: ******", true, false},
                      LineCase{"\x06" "Enter password :", true, false}, LineCase{"PASSWORD:", true, false},
                      LineCase{"Password incorrect", false, true}, LineCase{"Login incorrect", false, true},
                      LineCase{"Access denied.", false, true}, LineCase{"Invalid password.", false, true},
                      LineCase{"Authentication FAILED", false, true}, LineCase{"Wrong password!", false, true},
                      LineCase{"\x06Invalid password.", false, true}, LineCase{"Account locked.", false, true},
                      LineCase{"Unlocked", false, false},
                      LineCase{"Invalid password. Password: ", true, true},
                      // Neither: menu lines, words inside other words, a password without a colon.
                      LineCase{"    23. System Password", false, false},
                      LineCase{"Enter Menu Selection Number: ", false, false, true},
                      LineCase{"\x06  SELECTION :", false, false, true},
                      LineCase{"Menu 24 - System Maintenance", false, false},
                      LineCase{"selections: none", false, false}, LineCase{"Selection", false, false},
                      LineCase{"Menu 24.1 - System Maintenance - Status", false, false},
                      LineCase{"failedover invalidated wrongly", false, false},
                      LineCase{"passwords: 3", false, false}, LineCase{"", false, false}));

TEST(LoginLinesBound, StopAtTheLengthAndTheNul) {
  EXPECT_FALSE(SaysLoginFailed("denied", 5));
  EXPECT_FALSE(IsPasswordPrompt("Password:", 8));
  EXPECT_FALSE(IsMenuPrompt("Selection:", 9));
  const char with_nul[] = "ok\0denied";
  EXPECT_FALSE(SaysLoginFailed(with_nul, sizeof with_nul - 1));
}

struct TrimCase {
  const char* in;
  const char* out;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class AddressTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(AddressTrim, DropsWhiteSpaceAround) {
  char text[kTextSize] = {};
  std::strncpy(text, GetParam().in, kTextSize - 1);
  TrimAddress(text);
  EXPECT_STREQ(text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTrim,
                         ::testing::Values(TrimCase{"10.0.0.138", "10.0.0.138"}, TrimCase{" 10.0.0.138", "10.0.0.138"},
                                           TrimCase{"\t10.0.0.138:23 \r\n", "10.0.0.138:23"},
                                           TrimCase{"   ", ""}, TrimCase{"", ""},
                                           TrimCase{"a b", "a b"}));

// A loopback socket bound to a free port; listening with `backlog` unless negative.
int BoundSocket(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (backlog >= 0 && listen(fd, backlog) != 0)) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// What the reader shows for an open that failed, tried against real sockets.
ReaderState OpenState(const std::string& address, int timeout_ms) {
  TelOpenError error = TEL_OPEN_OK;
  TelConnection* conn = TelOpenWithin(address.c_str(), 0, timeout_ms, nullptr, &error);
  if (conn) {
    TelClose(conn);
    return ReaderState::kLive;
  }
  return ReaderStateOfOpenError(error);
}

TEST(Probe, TellsRefusedFromSilentAndMalformed) {
  // Bound but not listening: the connection is refused.
  int port = 0;
  int closed = BoundSocket(-1, &port);
  ASSERT_GE(closed, 0);
  EXPECT_EQ(OpenState(Loopback(port), 2000), ReaderState::kRefused);
  close(closed);

  // A listener whose backlog is full: the handshake is never answered in time.
  int full = BoundSocket(0, &port);
  ASSERT_GE(full, 0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(OpenState(Loopback(port), 300), ReaderState::kNoRouter);
  close(filler);
  close(full);

  for (const char* bad : {"", ":23", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:2x", "127.0.0.1:-1"})
    EXPECT_EQ(OpenState(bad, 300), ReaderState::kBadAddress) << bad;
}

}  // namespace

namespace {

// The target keeps addresses and passwords longer than the profile's 19
// characters, up to a bracketed IPv6 host name of DNS length with a port and the
// longest line a connection sends; it refuses, and keeps what it had, past that.
TEST(Target, KeepsLongValuesAndRefusesTooLongOnes) {
  RouterTarget t;
  const std::string host(TEL_HOST_MAX, 'h');
  const std::string longest = "[" + host + "]:65535";
  const std::string password(TEL_WRITE_MAX, 'p');
  ASSERT_TRUE(RouterTargetSet(&t, " \t127.0.0.1:2323 ", ""));
  EXPECT_STREQ(RouterTargetAddress(&t).c_str(), "127.0.0.1:2323");   // white space around it dropped
  ASSERT_TRUE(RouterTargetSet(&t, longest.c_str(), password.c_str()));
  EXPECT_EQ(std::string(RouterTargetAddress(&t).c_str()), longest);
  EXPECT_EQ(std::string(RouterTargetPassword(&t).c_str()), password);
  EXPECT_FALSE(RouterTargetSet(&t, (longest + "9").c_str(), "new"));
  EXPECT_FALSE(RouterTargetSet(&t, "127.0.0.1", (password + "p").c_str()));
  EXPECT_EQ(std::string(RouterTargetPassword(&t).c_str()), password);
}

}  // namespace
