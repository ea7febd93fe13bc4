// End to end: the real program under Xvfb against kestrow-routersim on
// 127.0.0.1, its session bus a private dbus-daemon with the test notification
// service on it. A drop gives "Link down" and then "Link up again after ...",
// which replaces it; reconnects after a closed connection give nothing; with
// the switch off a drop gives nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "settings/settings.h"

namespace {

using namespace notify_test;

constexpr int kWaitMs = 60000;   // bound on each wait; the scripted drops come within seconds

// Lines of `text` split at CR LF or LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

size_t Count(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const auto& l : lines) n += l == what;
  return n;
}

class NotifyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    ASSERT_TRUE(bus_.Start(dir_.path)) << "dbus-daemon did not start";
    ASSERT_TRUE(service_.Start(bus_.address, dir_.path + "/calls"));
    std::string display =
        StartForLine(&xvfb_, {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    display_ = ":" + display;
  }
  // The simulator with `args`, and the program on it with logging on and the
  // notification switch `notify`.
  void Start(std::vector<std::string> args, bool notify) {
    args.insert(args.begin(), {KESTROW_ROUTERSIM, "--port", "0", "--record", dir_.path + "/router-input"});
    std::string port = StartForLine(&sim_, args, dir_.path);
    ASSERT_FALSE(port.empty()) << "the simulator did not start";
    Settings s;
    SetDefaultSettings(&s, 1280);
    std::snprintf(s.router_address, sizeof s.router_address, "127.0.0.1:%s", port.c_str());
    s.log = 1;
    s.notify = notify ? 1 : 0;
    ASSERT_EQ(SaveSettings(&s, (dir_.path + "/" + kProfileName).c_str()), 0);
    const std::string runtime = dir_.path + "/run";   // a runtime directory of its own, as a session has
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_TRUE(kestrow_.Start({KESTROW_BIN}, -1,
                               {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                                "DBUS_SESSION_BUS_ADDRESS=" + bus_.address,
                                // The notifications' texts in English whatever the shell's language.
                                "LANG=C.UTF-8", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="},
                               dir_.path));
  }
  std::vector<std::string> RouterInput() { return Lines(ReadFileText(dir_.path + "/router-input")); }
  std::vector<std::string> RouterLog() { return Lines(ReadFileText(dir_.path + "/Router.Log")); }
  // Ends the program as a user would, and checks that it ended.
  void Quit() {
    kestrow_.Stop();
    EXPECT_FALSE(kestrow_.Running());
  }

  TempDir dir_;
  PrivateBus bus_;
  TestService service_;
  Process xvfb_, sim_, kestrow_;
  std::string display_;
};

TEST_F(NotifyEndToEnd, DropGivesLinkDownThenLinkUpInItsPlace) {
  Start({"--drop-after", "4", "--down-for", "3", "--steady"}, true);
  std::vector<Call> calls;
  ASSERT_TRUE(PollUntil([&] { return (calls = service_.Calls()).size() >= 2; }, kWaitMs, 100))
      << calls.size() << " notifications";
  EXPECT_EQ(calls[0].app, "Kestrow");
  EXPECT_EQ(calls[0].desktop_entry, "kestrow");
  EXPECT_EQ(calls[0].summary, "Link down");
  // The router shows the line "Down" before its uptime restarts: the line is told
  // down at once, and the end says it was a drop, with the same uptime before it.
  EXPECT_TRUE(std::regex_match(calls[0].body, std::regex("Line (down|drop)\\. The link had been up (1 h 2 min|[0-9]+ s)\\.")))
      << calls[0].body;
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_TRUE(std::regex_match(calls[1].summary, std::regex("Link up again after [0-9]+ s"))) << calls[1].summary;
  EXPECT_EQ(calls[1].body.substr(0, 10), "Line drop.") << calls[1].body;
  EXPECT_EQ(calls[1].body.substr(calls[1].body.find(" The link")), calls[0].body.substr(calls[0].body.find(" The link")));
  EXPECT_EQ(calls[1].replaces, calls[0].id);
  EXPECT_EQ(calls[1].id, calls[0].id);
  EXPECT_GE(RouterLog().size(), 1u) << "the drop is in Router.Log too";
  Quit();
}

TEST_F(NotifyEndToEnd, ReconnectsAfterAClosedConnectionGiveNothing) {
  // Each session ends after 3 s; the program is back within its 2 s back-off.
  Start({"--close-after", "3", "--steady"}, true);
  ASSERT_TRUE(PollUntil([&] { return Count(RouterInput(), "24") >= 3; }, kWaitMs, 100))
      << "three sessions reached the menu";
  Quit();
  EXPECT_EQ(service_.Calls().size(), 0u);
}

TEST_F(NotifyEndToEnd, SwitchOffGivesNothingForDrops) {
  Start({"--drop-after", "3", "--down-for", "2", "--steady"}, false);
  ASSERT_TRUE(PollUntil([&] { return RouterLog().size() >= 2; }, kWaitMs, 100)) << "two drops logged";
  Quit();
  EXPECT_EQ(service_.Calls().size(), 0u);
}

}  // namespace
