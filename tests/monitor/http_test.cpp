// The monitor's HTTP side as clients reach it over real sockets on 127.0.0.1:
// its endpoints and methods, bodies refused unread, 200 slow and idle sockets
// beside a scrape, the limits' 503, gzip, and TLS with basic auth through curl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_fixture.h"
#include "web_support.h"

namespace {

// Runs the real monitor as a child process and talks to it over loopback sockets, by raw requests,
// an HTTP client library or curl. StartOn writes a configuration whose one router cannot be
// reached and starts the monitor; requests then go to the port that mon_ reports, so it has to
// come first. What the monitor does in its own time, such as ending a first attempt, writing a log
// line or freeing a connection, is polled for up to kHang instead of being expected at once. The
// TLS fixture further down adds a certificate and a password hash to the same set-up.
class MonitorHttp : public MonitorRun {
 protected:
  // The monitor on an unreachable router with `args`.
  void StartOn(const std::vector<std::string>& args = {}) {
    // Nothing listens on the port, so the connection is refused and the router's first attempt
    // ends quickly.
    WriteConfig(Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())));
    StartMonitor(args);
  }
  // Extra headers go right before the blank line, so each one must bring its own \r\n.
  std::string Get(const std::string& path, const std::string& headers = "") {
    return RawExchange(mon_.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                                        "\r\n");
  }
};

// Closes every descriptor of `fds`.
void CloseAll(std::vector<int>* fds) {
  // A -1 from a failed connect only makes close return an error. The list is emptied afterwards so
  // that a second call cannot close a number that has since been reused.
  for (int fd : *fds) close(fd);
  fds->clear();
}

TEST_F(MonitorHttp, EndpointsAndTheLandingPage) {
  StartOn();
  std::string landing = Get("/");
  EXPECT_EQ(StatusOf(landing), 200) << landing;
  EXPECT_NE(landing.find("Content-Type: text/html"), std::string::npos);
  // The links are relative, without a leading slash, so they still work when a proxy serves the
  // monitor under a path prefix.
  for (const char* link : {"href=\"metrics\"", "href=\"-/healthy\"", "href=\"-/ready\"", "href=\"healthz\""})
    EXPECT_NE(landing.find(link), std::string::npos) << link;
  EXPECT_EQ(StatusOf(Get("/-/healthy")), 200);
  // The router is unreachable: its first attempt ends, and the monitor is ready.
  int status = 0;
  EXPECT_TRUE(PollUntil([&] { return StatusOf(Get("/-/ready")) == 200; }, kHang, 50)) << Get("/-/ready");
  EXPECT_EQ(HttpGet(mon_.port(), "/healthz", &status), "ok\n");
  EXPECT_EQ(status, 200);
  std::string metrics = Get("/metrics");
  EXPECT_EQ(StatusOf(metrics), 200);
  EXPECT_NE(metrics.find("kestrow_router_link_up{router=\"gone\"} 0"), std::string::npos) << metrics;
  std::string head = RawExchange(mon_.port(), "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(head), 200);
  EXPECT_EQ(head.find("# HELP"), std::string::npos) << "HEAD has no body";
  EXPECT_EQ(StatusOf(Get("/nothing")), 404);
  // A connection is kept for the next request (as Prometheus keeps it between scrapes).
  std::string two = RawExchange(mon_.port(), "GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n"
                                             "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(two), 200) << two;
  // Starts at 1 to step over the first answer's own status line at 0; what it finds is the start
  // of the second answer.
  size_t second = two.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << two;
  EXPECT_EQ(StatusOf(two.substr(second)), 200) << two;
  EXPECT_NE(two.find("kestrow_build_info", second), std::string::npos);
}

TEST_F(MonitorHttp, ServesOnTheIPv6Loopback) {
  // Binding a throwaway socket to ::1 with port 0 shows whether the machine has an IPv6 loopback;
  // without one the test is skipped rather than failed.
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool have_v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!have_v6) GTEST_SKIP() << "no ::1 here";
  WriteConfig(Router("gone", "127.0.0.1:" + std::to_string(ClosedPort())));
  // Port 0 lets the system choose a free port, which WaitListening then returns.
  ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "[::1]:0"}));
  int port = mon_.WaitListening();
  ASSERT_GT(port, 0) << mon_.Stderr();
  EXPECT_NE(mon_.Stderr().find("listening on [::1]:"), std::string::npos);
  std::string out;
  // With -g curl takes the square brackets literally instead of as a URL range.
  EXPECT_EQ(RunShell(dir_, "curl -sS -g http://[::1]:" + std::to_string(port) + "/-/healthy", &out), 0) << out;
  EXPECT_EQ(out, "kestrow-monitor is healthy.\n");
}

TEST_F(MonitorHttp, ReadyWaitsForTheFirstAttempt) {
  // A router that accepts and never answers: its login is under way until the time-out.
  int port = 0;
  // Listened on but never accepted from: the kernel completes the handshake out of the backlog, so
  // the monitor connects and then waits for an answer that does not come. That holds the first
  // attempt open while the 503 is checked.
  int fd = BoundSocket(&port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(listen(fd, 4), 0);
  WriteConfig(Router("mute", "127.0.0.1:" + std::to_string(port)));
  StartMonitor();
  EXPECT_EQ(StatusOf(Get("/-/healthy")), 200);
  std::string ready = Get("/-/ready");
  EXPECT_EQ(StatusOf(ready), 503) << ready;
  EXPECT_NE(ready.find("not every router has had its first attempt"), std::string::npos);
  // Closing a listener also resets the connections still waiting in its backlog, so the attempt
  // ends here without running into its time-out.
  close(fd);   // now the attempt fails, and the monitor is ready
  EXPECT_TRUE(PollUntil([&] { return StatusOf(Get("/-/ready")) == 200; }, kHang, 50)) << mon_.Stderr();
}

TEST_F(MonitorHttp, WrongMethodsGet405WithAllow) {
  StartOn();
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    for (const char* path : {"/metrics", "/", "/-/ready"}) {
      // The length of 0 rules out a body as the reason for refusal, leaving the method alone to
      // cause the 405.
      std::string r = RawExchange(mon_.port(), std::string(method) + " " + path +
                                                   " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(StatusOf(r), 405) << method << " " << path << "\n" << r;
      EXPECT_NE(r.find("Allow: GET, HEAD\r\n"), std::string::npos) << r;
    }
  }
}

TEST_F(MonitorHttp, BodyIsRefusedUnread) {
  StartOn();
  // Headers announcing 300 MB, and no body byte sent: the answer and the close
  // come before any of it, so none of it is read or held.
  for (const char* extra : {"", "Expect: 100-continue\r\n"}) {
    for (const char* target : {"POST /metrics", "GET /metrics", "POST /nothing"}) {
      bool closed = false;
      // No "Connection: close" is sent, so the close has to be the monitor's own decision. Keeping
      // the connection would oblige it to read the 300 MB just to find where the next request
      // starts.
      std::string r = RawExchange(mon_.port(),
                                  std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n" + extra +
                                      "\r\n",
                                  &closed);
      // The targets may be refused with different codes, so any final status will do; 0 means that
      // no answer came, and 100 would invite the client to send the body.
      EXPECT_NE(StatusOf(r), 0) << target << " " << extra << ": no answer";
      EXPECT_NE(StatusOf(r), 100) << "no body is asked for";
      EXPECT_TRUE(closed) << target << " " << extra << ": the connection stays open for the body\n" << r;
    }
  }
}

TEST_F(MonitorHttp, SlowAndIdleClientsNeverDelayAScrape) {
  // 200 slow and 50 idle sockets plus the scrape make 251 connections, all from one address, so
  // both limits are raised above that; otherwise the scrape could meet a 503 instead of a delay.
  StartOn({"--web.max-connections", "512", "--web.max-connections-per-address", "512"});
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<int> slow, idle;
  for (int i = 0; i < 200; ++i) slow.push_back(ConnectLoopback(mon_.port()));
  for (int i = 0; i < 50; ++i) idle.push_back(ConnectLoopback(mon_.port()));
  for (int fd : slow) ASSERT_GE(fd, 0);
  for (int fd : idle) ASSERT_GE(fd, 0);
  // Each slow socket sends its request a byte at a time, one byte between scrapes.
  for (size_t byte = 0; byte < 8; ++byte) {
    // MSG_NOSIGNAL turns a connection the monitor has dropped into a failed send, where a SIGPIPE
    // would end the whole test program.
    for (int fd : slow) ASSERT_EQ(send(fd, request.data() + byte, 1, MSG_NOSIGNAL), 1);
    int status = 0;
    std::string body = HttpGet(mon_.port(), "/metrics", &status);
    ASSERT_EQ(status, 200) << "scrape after byte " << byte << "\n" << mon_.Stderr();
    EXPECT_NE(body.find("kestrow_router_link_up{router=\"gone\"}"), std::string::npos);
  }
  CloseAll(&slow);
  CloseAll(&idle);
}

TEST_F(MonitorHttp, PastTheLimitsA503ThenServedAgain) {
  struct { const char* flag; const char* says; } cases[] = {
      {"--web.max-connections", "connections open, the most allowed (--web.max-connections)"},
      {"--web.max-connections-per-address",
       "connections open from this address, the most allowed (--web.max-connections-per-address)"},
  };
  for (const auto& c : cases) {
    // Ends the monitor of the previous pass, so that each limit is tried on a fresh process with
    // no connections left over.
    mon_.Kill();
    StartOn({c.flag, "4"});
    std::vector<int> held;
    // Four silent connections use up the limit of 4, which makes the request below the fifth.
    for (int i = 0; i < 4; ++i) held.push_back(ConnectLoopback(mon_.port()));
    std::string r = Get("/metrics");
    EXPECT_EQ(StatusOf(r), 503) << c.flag << "\n" << r;
    EXPECT_NE(r.find(c.says), std::string::npos) << r;
    EXPECT_NE(r.find("Retry-After: 1"), std::string::npos);
    EXPECT_TRUE(PollUntil([&] { return mon_.Stderr().find("refused a connection from 127.0.0.1 with 503") != std::string::npos; },
                          kHang, 20))
        << mon_.Stderr();
    CloseAll(&held);
    // The monitor notices the closed sockets in its own time, so a few more 503s are allowed
    // before the 200.
    EXPECT_TRUE(PollUntil([&] { return StatusOf(Get("/metrics")) == 200; }, kHang, 20)) << c.flag;
  }
}

TEST_F(MonitorHttp, GzipWhenAskedAndNothingElse) {
  StartOn();
  std::string out;
  const std::string url = "http://127.0.0.1:" + std::to_string(mon_.port()) + "/metrics";
  // With --compressed curl asks for gzip and unpacks the body, so the page reads as plain text
  // here; the coding shows only in the headers that -D saves.
  ASSERT_EQ(RunShell(dir_, "curl -sS --compressed -D " + (dir_ / "headers") + " " + url, &out), 0) << out;
  EXPECT_NE(out.find("kestrow_build_info"), std::string::npos) << out;
  EXPECT_NE(ReadFileText(dir_ / "headers").find("Content-Encoding: gzip"), std::string::npos)
      << ReadFileText(dir_ / "headers");
  // "gzip;q=0" names gzip but means that it is not acceptable, so looking for the word alone would
  // wrongly compress. The others do not offer gzip at all.
  for (const char* coding : {"br", "deflate", "gzip;q=0", "identity"}) {
    std::string r = Get("/metrics", std::string("Accept-Encoding: ") + coding + "\r\n");
    EXPECT_EQ(StatusOf(r), 200);
    EXPECT_EQ(r.find("Content-Encoding"), std::string::npos) << coding;
    EXPECT_NE(r.find("kestrow_build_info"), std::string::npos) << coding;
  }
}

// TLS with a self-signed certificate and basic auth, with curl as the client.
class MonitorTls : public MonitorHttp {
 protected:
  // The base set-up runs first, before dir_ is used. A failed assertion here keeps the test body
  // from running without a certificate or hash.
  void SetUp() override {
    MonitorHttp::SetUp();
    std::string out;
    ASSERT_TRUE(MakeSelfSignedCert(dir_, &out)) << out;
    hash_ = BcryptHash("s3cret-pw");
    ASSERT_FALSE(hash_.empty());
  }
  // curl's exit status for `path` with `flags`; the HTTP code in *code.
  int Curl(const std::string& scheme, const std::string& path, const std::string& flags, int* code) {
    std::string out;
    int rc = RunShell(dir_, "curl -sS -o /dev/null -w '%{http_code}' --cacert " + (dir_ / "cert.pem") + " " + flags +
                                " " + scheme + "://127.0.0.1:" + std::to_string(mon_.port()) + path,
                      &out);
    *code = std::atoi(out.c_str());
    return rc;
  }
  std::string hash_;
};

TEST_F(MonitorTls, CurlWithGoodAndWrongCredentials) {
  ASSERT_TRUE(WriteFileMode(dir_ / "web.yml",
                            "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                            "basic_auth_users:\n  prom: " + hash_ + "\n",
                            0600));
  StartOn({"--web.config.file", "web.yml"});
  EXPECT_NE(mon_.Stderr().find(", over TLS, with basic auth"), std::string::npos) << mon_.Stderr();
  // An unknown user and a wrong password get the same 401, and the landing page needs credentials
  // too.
  struct { const char* flags; const char* path; int code; } cases[] = {
      {"-u prom:s3cret-pw", "/metrics", 200}, {"-u prom:s3cret-pw", "/metrics", 200},   // again: remembered
      {"-u prom:s3cret-pw", "/-/healthy", 200}, {"-u prom:wrong", "/metrics", 401},
      {"-u nobody:s3cret-pw", "/metrics", 401}, {"", "/metrics", 401},
      {"", "/", 401},
  };
  for (const auto& c : cases) {
    int code = 0;
    // Without -f curl exits with 0 on a 401 as well, so this line checks the TLS connection and
    // the next one the credentials.
    EXPECT_EQ(Curl("https", c.path, c.flags, &code), 0) << c.flags;
    EXPECT_EQ(code, c.code) << c.flags << " " << c.path;
  }
  std::string out;
  RunShell(dir_, "curl -sS -i --cacert " + (dir_ / "cert.pem") + " https://127.0.0.1:" + std::to_string(mon_.port()) + "/metrics", &out);
  EXPECT_NE(out.find("WWW-Authenticate: Basic realm=\"kestrow-monitor\""), std::string::npos) << out;
  // Plain HTTP to the TLS port gets no page.
  int code = 0;
  // The exit status is ignored because a dropped connection and an error answer are both fine; the
  // time limit ends the call if the port just waits for a TLS handshake.
  Curl("http", "/metrics", "-u prom:s3cret-pw --max-time 20", &code);
  EXPECT_NE(code, 200);
}

TEST_F(MonitorTls, GuessingIsCutOffAndKnownCredentialsStillPass) {
  ASSERT_TRUE(WriteFileMode(dir_ / "web.yml", "basic_auth_users:\n  prom: " + hash_ + "\n", 0600));
  StartOn({"--web.config.file", "web.yml"});
  // Each call makes a new client and so a new connection; whatever the monitor remembers about a
  // pair must outlive the connection. No answer at all gives 0, which matches none of the expected
  // codes.
  auto get = [&](const std::string& password) {
    httplib::Client client("127.0.0.1", mon_.port());
    client.set_read_timeout(20);
    client.set_basic_auth("prom", password.c_str());
    auto res = client.Get("/metrics");
    return res ? res->status : 0;
  };
  // Has to come before the guesses: this is what makes the good pair a known one by the time new
  // pairs are answered with 429.
  EXPECT_EQ(get("s3cret-pw"), 200);
  // Ten new wrong passwords are checked and refused; the eleventh is not checked.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("guess-" + std::to_string(i)), 401) << i;
  EXPECT_EQ(get("guess-10"), 429);
  EXPECT_EQ(get("guess-0"), 401) << "a pair known to be wrong costs nothing and says so";
  EXPECT_EQ(get("s3cret-pw"), 200) << "the known good pair still passes";
  EXPECT_TRUE(PollUntil([&] { return mon_.Stderr().find("too many wrong credentials from 127.0.0.1") != std::string::npos; },
                        kHang, 20))
      << mon_.Stderr();
}

TEST_F(MonitorTls, BadWebConfigIsRefusedAtStart) {
  struct { std::string text; std::string says; } cases[] = {
      {"tls_server_config:\n  cert_file: cert.pem\n  key_file: nokey.pem\n",
       "web.yml:3: key_file: cannot read nokey.pem: No such file or directory"},
      {"basic_auth_users:\n  prom: plain\n", "web.yml:2: basic_auth_users: user \"prom\": not a bcrypt hash"},
  };
  WriteConfig(Router("home", "127.0.0.1:1"));
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileMode(dir_ / "web.yml", c.text, 0600));
    // Started directly and not through StartOn, because this monitor is expected to exit instead
    // of serving.
    ASSERT_TRUE(mon_.Start(dir_.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0", "--web.config.file", "web.yml"}));
    // Waiting for the exit first means that the error text is complete when it is read, and that
    // the next pass does not start over a running monitor.
    EXPECT_EQ(mon_.WaitExit(kHang), 2);
    EXPECT_NE(mon_.Stderr().find(c.says), std::string::npos) << mon_.Stderr();
  }
}

}  // namespace
