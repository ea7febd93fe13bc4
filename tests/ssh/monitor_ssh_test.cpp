// kestrow-monitor with SSH routers, against a real OpenSSH server on 127.0.0.1
// whose forced command is the router simulator: a router whose key its
// known_hosts file holds is read live (and captured); one whose key is not there
// is refused, never asked about, never trusted.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "monitor_support.h"
#include "sshd.h"

namespace {

const int kHang = 20000;   // ms: generous bound for what comes in a second or two
const char* kPassword = "kestrow-Test-7";

TEST(MonitorSsh, AKnownKeyIsReadLiveAnUnknownOneIsRefused) {
  TempDir dir("kestrow-monitor-ssh");
  ASSERT_TRUE(MakeKey(dir, "host"));
  ASSERT_TRUE(MakeKey(dir, "client"));
  Sshd sshd;
  ASSERT_TRUE(sshd.Start(dir, dir.File("host"), kPassword, dir.File("client.pub"),
                         {"--password", kPassword, "--steady", "--tx", "100", "--rx", "2000"}));
  ASSERT_TRUE(WriteFileMode(dir / "pw", std::string(kPassword) + "\n", 0600));
  std::ofstream(dir / "known_hosts") << sshd.KnownHostsLine(dir.File("host.pub"));
  std::ofstream(dir / "empty_known_hosts") << "";
  const std::string common = "address = \"" + sshd.address() + "\"\npassword_file = \"pw\"\ntransport = \"ssh\"\n" +
                             "key_file = \"client\"\n";
  ASSERT_TRUE(WriteFileMode(dir / "m.toml",
                            "[[router]]\nname = \"known\"\n" + common +
                                "known_hosts = \"known_hosts\"\ncapture = \"known.capture\"\n"
                                "[[router]]\nname = \"stranger\"\n" + common +
                                "known_hosts = \"empty_known_hosts\"\n",
                            0644));
  MonitorProcess mon;
  ASSERT_TRUE(mon.Start(dir.path(), {"--config", "m.toml", "--listen", "127.0.0.1:0"}));
  ASSERT_GT(mon.WaitListening(), 0) << mon.Stderr();
  std::string text;
  ASSERT_TRUE(PollUntil(
      [&] {
        text = HttpGet(mon.port(), "/metrics");
        return MetricValue(text, "kestrow_router_link_up{router=\"known\"}") == 1 &&
               MetricValue(text, "kestrow_router_reader_state{router=\"stranger\",state=\"host_key_unknown\"}") == 1;
      },
      kHang, 100))
      << text << "\n" << mon.Stderr();
  EXPECT_EQ(MetricValue(text, "kestrow_router_transmit_bytes_per_second{router=\"known\"}"), 100 * 8 * 125);
  EXPECT_EQ(MetricValue(text, "kestrow_router_reachable{router=\"stranger\"}"), 0);
  // The monitor writes no key: the stranger's file stays empty.
  EXPECT_EQ(ReadFileText(dir / "empty_known_hosts"), "");
  // The capture of the live router: its own mode, no password in it.
  struct stat st{};
  ASSERT_EQ(stat((dir / "known.capture").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string capture = ReadFileText(dir / "known.capture");
  EXPECT_NE(capture.find("\nsession\n"), std::string::npos) << capture.substr(0, 300);
  EXPECT_EQ(capture.find(kPassword), std::string::npos);
  EXPECT_NE(capture.find(" > \\P"), std::string::npos) << capture.substr(0, 600);   // the password went, masked
}

}  // namespace
