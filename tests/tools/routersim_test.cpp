// kestrow-routersim against a plain TCP client on 127.0.0.1. The tests that wait
// on the router's clock run it ten times as fast (time_scale.h): the seconds of
// their options are router seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim_client.h"
#include "sim_process.h"
#include "status/scraper.h"
#include "temp_dir.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

// ---- sessions as table: what is typed, and whether the status screen comes -------

struct SessionCase {
  const char* name;
  const char* password;      // the simulator's
  // Raw bytes, sent in a single write after the first prompt, so the simulator has to keep input
  // that arrives ahead of the menus it answers.
  std::string typed;
  // Checked only when true; a case with false relies on `closes` to show that the screen never
  // came.
  bool reaches_status;
  bool closes;
};

// gtest finds this by argument lookup and names a failing case by it instead of dumping the
// struct's bytes.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class SimSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SimSession, FollowsTheMenu) {
  const SessionCase& c = GetParam();
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", c.password}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  // An empty password means the session has no password prompt and begins at the menu, so the text
  // to wait for depends on the first character.
  ASSERT_TRUE(client.ReadUntilText(c.password[0] ? "Password: " : "Enter Menu Selection Number: ", kHang));
  // The telnet offer has to be the very first bytes of the session, ahead of any text.
  EXPECT_EQ(client.received.substr(0, kOffer.size()), kOffer);
  client.Send(c.typed);
  if (c.reaches_status) {
    EXPECT_TRUE(client.ReadUntilText("Menu 24.1", kHang)) << client.received;
  }
  if (c.closes) {
    EXPECT_TRUE(client.WaitClosed(kHang));
    // Looked for only after the close, when nothing more can arrive; the title "Menu 24.1" would
    // contain this text.
    EXPECT_EQ(client.received.find("24.1"), std::string::npos);
  }
}

// The split literals matter: "\0" joined to "24" would read as the one octal escape \024, and
// "\x00" joined to "ab" as one long hex escape. In the negotiation case the option reply, the
// subnegotiation with its "ab" and the lone command drop out, and "sec" plus "ret" gives "secret".
// In the erase case 0x7f takes back the x. The three wrong passwords are "wrong", "24" and "1",
// since the menu choices typed ahead are read as passwords too.
INSTANTIATE_TEST_SUITE_P(
    Typed, SimSession,
    ::testing::Values(
        SessionCase{"password_then_menus", "secret", "secret\r\n24\r\n1\r\n", true, false},
        SessionCase{"no_password", "", "24\r\n1\r\n", true, false},
        SessionCase{"cr_nul_and_bare_lf", "secret", Bytes("secret\r\0" "24\n1\r\n"), true, false},
        SessionCase{"negotiation_is_not_typed", "secret",
                    Bytes("\xff\xfc\x18sec\xff\xfa\x18\x00" "ab\xff\xf0ret\xff\xf1\r\n24\r\n1\r\n"),
                    true, false},
        SessionCase{"erase_character", "secret", "secrex\x7ft\r\n24\r\n1\r\n", true, false},
        SessionCase{"three_wrong_passwords_close", "secret", "wrong\r\n24\r\n1\r\n", false, true},
        SessionCase{"exit_closes", "", "99\r\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sim, EchoesWhatIsTypedAndMasksThePassword) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--password", "pw"}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  ASSERT_TRUE(client.ReadUntilText("Password: ", kHang));
  client.Send("pw\r\n");
  ASSERT_TRUE(client.ReadUntilText("Enter Menu Selection Number: ", kHang));
  // Two characters typed, two stars echoed. The second check covers the whole stream so far; the
  // prompt's own "Password" does not contain "pw", so only an unmasked echo could match.
  EXPECT_NE(client.received.find("Password: **\r\n"), std::string::npos);
  EXPECT_EQ(client.received.find("pw"), std::string::npos);
  // Past the password, input is echoed as it was typed.
  client.Send("7\r\n");
  EXPECT_TRUE(client.ReadUntilText("Number: 7\r\n", kHang));
}

// The status screen: cleared, titled with 24.1, rows 7 and 11 with the fields the
// reader takes, then redrawn once a second as fragments of at most 20 bytes.
TEST(Sim, DrawsTheStatusScreenInFragments) {
  SimProcess sim;
  // 3723 seconds is 1:02:03, the uptime the checks below start from.
  ASSERT_TRUE(sim.Start({"--steady", "--tx", "12", "--rx", "34", "--uptime", "3723", "--time-scale", kTimeScaleText}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  client.Send("24\r\n1\r\n");
  ASSERT_TRUE(client.ReadUntilText("Menu 24.1", kHang));
  // Steps back from the title text to the escape sequence that positions it. The four bytes in
  // front of that must be the clear, ESC [ 2 J, so the screen is wiped before anything is drawn.
  const size_t title = client.received.rfind("\x1b[", client.received.find("Menu 24.1"));
  EXPECT_EQ(client.received.substr(title - 4, 4), "\x1b[2J");
  // Every drawing ends with the cursor parked at the prompt: wait for the first
  // drawing and two redraws.
  ASSERT_TRUE(client.ReadUntil([&](const std::string& r) { return Parks(r, title) >= 3; }, kHang));

  const std::string screen = client.received.substr(title);
  // Each segment is a cursor position ending in H and the text put there, so size - h - 1 is the
  // length of the text: ESC [7;1H followed by "Up" is 8 bytes with h at 5, which leaves 2. A
  // redraw that cleared the screen again would add a segment without an H and fail. The title is
  // exempt from the limit.
  for (const std::string& seg : Segments(screen)) {
    size_t h = seg.find('H');
    ASSERT_NE(h, std::string::npos) << seg;
    if (seg.find("24.1") != std::string::npos) continue;
    if (seg.rfind("\x1b[7;", 0) == 0 || seg.rfind("\x1b[11;", 0) == 0) {
      EXPECT_LE(seg.size() - h - 1, 20u) << seg;
    }
  }
  std::vector<Shown> shown = ScrapeStatusScreen(screen);
  ASSERT_FALSE(shown.empty());
  std::set<std::string> uptimes;
  for (const Shown& s : shown) {
    if (s.uptime.empty()) continue;   // row 7 before its last fragment
    EXPECT_EQ(s.status, "Up");
    EXPECT_EQ(s.tx, "12");
    EXPECT_EQ(s.rx, "34");
    // The prefix accepts 1:02:00 to 1:02:09. From 1:02:03 that leaves six router seconds for the
    // redraws.
    EXPECT_EQ(s.uptime.substr(0, 6), "1:02:0") << s.uptime;
    uptimes.insert(s.uptime);
  }
  EXPECT_GE(uptimes.size(), 2u) << "the uptime does not move";
  // ScrapeStatusScreen takes a snapshot only when row 7 is scraped, so an address drawn after the
  // last of these would be missing from it. Feeding all segments through again leaves it in the
  // final state.
  ScrapeState st;
  ScrapeInit(&st);
  for (const std::string& seg : Segments(screen)) ScrapeLine(&st, seg.data(), seg.size());
  EXPECT_STREQ(st.ip, "203.0.113.7");
}

// The widest figures the simulator takes, varied, still leave a space between
// the rate fields and the uptime, so that the fields keep their positions.
TEST(Sim, LargestFiguresKeepTheFieldsApart) {
  SimProcess sim;
  // 88888888 is the largest rate taken; RefusesBadOptions has 88888889 turned down. Without
  // --steady the figures vary around it.
  ASSERT_TRUE(sim.Start({"--tx", "88888888", "--rx", "88888888", "--uptime", "3723", "--time-scale", kTimeScaleText}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  client.Send("24\r\n1\r\n");
  ASSERT_TRUE(client.ReadUntilText("Menu 24.1", kHang));
  const size_t title = client.received.find("Menu 24.1");
  // The first drawing and three redraws, to see several varied figures.
  ASSERT_TRUE(client.ReadUntil([&](const std::string& r) { return Parks(r, title) >= 4; }, kHang));
  // Counts the snapshots really checked, so that a scrape without any uptime cannot pass as
  // success.
  size_t seen = 0;
  for (const Shown& s : ScrapeStatusScreen(client.received.substr(title))) {
    if (s.uptime.empty()) continue;
    ++seen;
    EXPECT_LE(s.tx.size(), 8u) << s.tx;
    EXPECT_LE(s.rx.size(), 8u) << s.rx;
    EXPECT_EQ(s.uptime.substr(0, 6), "1:02:0") << s.uptime;
  }
  EXPECT_GT(seen, 0u);
}


TEST(Sim, DropAfterRestartsTheUptime) {
  SimProcess sim;
  // The uptime starts at 100 s, 0:01:40. WaitShown rescans everything since `from`, old drawings
  // included, so the start must not match "0:00:0", or the last check could be met by a drawing
  // from before the drop.
  ASSERT_TRUE(sim.Start({"--drop-after", "1", "--down-for", "1", "--uptime", "100", "--time-scale", kTimeScaleText}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  size_t from = OpenStatusScreen(&client);
  EXPECT_TRUE(WaitShown(&client, from,
                        [](const Shown& s) { return s.status == "Down" && s.uptime == "0:00:00" && s.tx == "0"; },
                        kHang));
  // Up again, counting from zero.
  EXPECT_TRUE(WaitShown(&client, from,
                        [](const Shown& s) { return s.status == "Up" && s.uptime.rfind("0:00:0", 0) == 0; },
                        kHang));
}

TEST(Sim, OneOnTheStatusScreenDropsTheLink) {
  SimProcess sim;
  // 5000 seconds is 1:23:20. Waiting for that uptime first makes sure the status screen is up
  // before the 1 is typed; at the menu before it, the same key opens this screen.
  ASSERT_TRUE(sim.Start({"--uptime", "5000"}));
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  size_t from = OpenStatusScreen(&client);
  ASSERT_TRUE(WaitShown(&client, from, [](const Shown& s) { return s.uptime.rfind("1:23:", 0) == 0; }, kHang));
  client.Send("1\r\n");
  EXPECT_TRUE(WaitShown(&client, from, [](const Shown& s) { return s.status == "Down"; }, kHang));
}

// --close-after ends a session; the next connection gets a session of its own.
TEST(Sim, ClosesAfterAndServesTheNextConnection) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--close-after", "1", "--time-scale", kTimeScaleText}));
  // Both rounds use the one simulator process. Seeing the menu before the close shows that the
  // second connection was really served and not just accepted and dropped.
  for (int i = 0; i < 2; ++i) {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    EXPECT_TRUE(client.ReadUntilText("Enter Menu Selection Number: ", kHang)) << i;
    EXPECT_TRUE(client.WaitClosed(kHang)) << i;
  }
}

// --time-scale: a session closed after 10 router seconds lasts a real second on a
// clock ten times as fast, not less and not the ten it would unscaled; the
// uptime drawn meanwhile moves by router seconds.
TEST(Sim, TimeScaleShortensEveryDuration) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--close-after", "10", "--uptime", "0", "--time-scale", kTimeScaleText}));
  // Taken before connecting, so the measured time can only be longer than the session and the
  // lower bound stays fair.
  const auto began = std::chrono::steady_clock::now();
  RawClient client;
  ASSERT_TRUE(client.Connect(sim.port()));
  client.Send("24\r\n1\r\n");
  ASSERT_TRUE(client.WaitClosed(kHang));
  const auto took = std::chrono::steady_clock::now() - began;
  // Ten router seconds are 10 * 100 = 1000 real ms, and nine tenths of that is 900.
  EXPECT_GE(took, std::chrono::milliseconds(10 * kRouterSecondMs * 9 / 10)) << "the clock ran faster than asked";
  EXPECT_LT(took, std::chrono::milliseconds(5000)) << "the clock did not run faster";
  std::string last;
  for (const Shown& s : ScrapeStatusScreen(client.received))
    if (!s.uptime.empty()) last = s.uptime;
  // At real speed a session of about one second could not reach 5. With no uptime scraped at all,
  // `last` is empty, UptimeSeconds gives -1 and this fails too.
  EXPECT_GE(UptimeSeconds(last), 5) << last;
  EXPECT_LE(UptimeSeconds(last), 11) << last;
}

TEST(Sim, RecordsEveryByteAndOnceExits) {
  TempDir dir("kestrow-sim");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.File("received");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--record", file, "--once"}));
  // Holds what a decoder would drop or change: a negotiation, a NUL, an erase character and a
  // doubled 0xff. The record must have them as received.
  const std::string bytes = Bytes("\xff\xfc\x18" "24\r\n\x00\x7f\xff\xff");
  {
    // The scope closes the connection, which ends the only session --once allows. Waiting for the
    // menu's answer first means the simulator has read the choice before the close.
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.port()));
    client.Send(bytes);
    ASSERT_TRUE(client.ReadUntilText("Menu 24 ", kHang));
  }
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(kHang, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Read only after the exit, when the simulator can write no more.
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes);
}

TEST(Sim, RefusesBadOptions) {
  // Values just past a limit (redraw 9 and 60001, scale 0 and 101), options with their value left
  // out, text that is not a number, and unknown names.
  const std::vector<std::vector<std::string>> cases = {
      {"--port=1"}, {"--tx"}, {"--drop-after", "-1"}, {"--bogus"}, {"--rx", "88888889"},
      {"--wrong-password", "maybe"}, {"--wrong-password"}, {"--redraw-ms", "9"}, {"--redraw-ms", "60001"},
      {"--mute-after", "-1"}, {"--reboot-after", "x"}, {"--events"}, {"--parent", "0"}, {"--parent", "x"},
      {"--time-scale", "0"}, {"--time-scale", "101"}, {"--time-scale", "-1"}, {"--time-scale", "2x"},
      {"--time-scale", ""}, {"--time-scale"}};
  for (const std::vector<std::string>& args : cases) {
    const std::string bad = args[0];
    SimProcess sim;
    EXPECT_FALSE(sim.Start(args)) << bad;
    int status = 0;
    // WaitExit succeeds only while the child's pid is still held, so a failed Start must leave the
    // child to be waited for here. Status 2 tells a refusal from a crash or a normal end.
    ASSERT_TRUE(sim.WaitExit(kHang, &status)) << bad;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
  }
}

}  // namespace
