// The gadget's profile with a blank PASS, the password in the desktop keyring:
// against a private dbus-daemon with a real gnome-keyring-daemon on it the
// monitor reads the entry the gadget keeps and logs in with it; without a
// Secret Service, or without a bus, it says where the password is and how to
// give it instead.
#include <gtest/gtest.h>

#include <string>

#include "monitor_support.h"
#include "secret_session.h"
#include "sim_process.h"

namespace {

const int kHang = 30000;   // ms: the keyring daemon and a login take a second or two
const char kBlankPass[] = "PASS=0000000000000000000000000000000000000000\n";

class KeyringProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The simulator's and the monitor's clocks run ten times as fast: the login's
    // quiet times pass in a tenth of the time.
    ASSERT_TRUE(sim_.Start({"--password", "k3yr1ng", "--time-scale", "10"}));
    ASSERT_TRUE(WriteFileMode(dir_ / "Kestrow.INI",
                              "[SETTING]\nROUTERIP=\"" + sim_.address() + "\"\n" + kBlankPass + "LOG=00000000\n"));
  }

  // Runs the monitor on the profile, its metrics on a port of its choosing.
  void StartMonitor() {
    ASSERT_TRUE(mon_.Start(dir_.path(), {"--profile", "Kestrow.INI", "--listen", "127.0.0.1:0", "--time-scale", "10"}));
  }

  TempDir dir_;
  SimProcess sim_;
  SecretSession session_;
  MonitorProcess mon_;
};

TEST_F(KeyringProfile, PasswordComesFromTheGadgetsKeyringEntry) {
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
  ASSERT_TRUE(session_.Start(SecretSession::kKeyring));
  // The entry as the gadget's keyring store leaves it (see ui/keyring/keyring.h).
  std::string out;
  ASSERT_EQ(SecretSession::Run({"secret-tool", "store", "--label=Kestrow", "xdg:schema", "org.qt.keychain", "user",
                                sim_.address(), "server", "Kestrow", "type", "plaintext"},
                               "k3yr1ng", &out),
            0)
      << out;
  StartMonitor();
  int port = mon_.WaitListening();
  ASSERT_GT(port, 0) << mon_.Stderr();
  std::string series = "kestrow_router_link_up{router=\"" + sim_.address() + "\"}";
  std::string text;
  EXPECT_TRUE(PollUntil([&] { return MetricValue(text = HttpGet(port, "/metrics"), series) == 1; }, kHang, 100))
      << text << mon_.Stderr();
  EXPECT_EQ(mon_.Stderr().find("k3yr1ng"), std::string::npos);
}

struct NoKeyringCase {
  const char* what;
  SecretSession::Mode mode;
  const char* reason;
};
void PrintTo(const NoKeyringCase& c, std::ostream* os) { *os << c.what; }

class KeyringMissing : public KeyringProfile, public ::testing::WithParamInterface<NoKeyringCase> {};

TEST_P(KeyringMissing, SaysWhereThePasswordIsAndHowToGiveIt) {
  ASSERT_TRUE(session_.Start(GetParam().mode));
  StartMonitor();
  EXPECT_EQ(mon_.WaitExit(kHang), 2) << mon_.Stderr();
  std::string err = mon_.Stderr();
  EXPECT_NE(err.find("Kestrow.INI: the profile's PASS is blank: the router password is in the desktop keyring, and "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
  EXPECT_NE(err.find("password_file (mode 0600) or a systemd credential (password_credential)"), std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringMissing,
                         ::testing::Values(NoKeyringCase{"BusWithoutSecretService", SecretSession::kBusOnly,
                                                         "the keyring cannot be read: "},
                                           NoKeyringCase{"NoBus", SecretSession::kNoBus, "the keyring cannot be read: "}),
                         [](const ::testing::TestParamInfo<NoKeyringCase>& i) { return std::string(i.param.what); });

}  // namespace
