// The status reader driven by each bundled router definition, over TCP against
// the simulator's console of that style (and the menu console with its line
// quality rows, through a test definition that reads them off the screen): it
// reaches live with the values and figures the router shows, and a drop on
// request is seen once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "status/definition.h"
#include "status/line.h"
#include "status/status.h"
#include "test_support.h"

namespace {

const int kHang = 15000;   // ms: generous bound for what should come in a second or two

int64_t FigureOf(const LinkValues& v, Figure f) { return v.figures.value[static_cast<int>(f)]; }

struct StyleCase {
  const char* name;
  const char* style;        // the simulator's --style
  const char* file;         // the definition: its file, under the source tree
  const char* user;         // the user name the login sends; "" for none
  int64_t attainable_down;  // kFigureNone where the console does not show it
  const char* sim_extra;    // one more simulator option; "" for none
};
void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class ReaderStyle : public ::testing::TestWithParam<StyleCase> {
 protected:
  void SetUp() override { LinkStatusInit(&ls_); }
  void TearDown() override {
    if (thread_.joinable()) {
      EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
      thread_.join();
    }
  }
  LinkValues Values() { return ReadLinkValues(&ls_); }

  RouterTarget target_;
  RouterDef def_;
  LinkStatus ls_;
  std::thread thread_;
};

TEST_P(ReaderStyle, ReachesLiveWithTheValuesAndFiguresAndSeesADropOnce) {
  const StyleCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(DefinitionFromFile(std::string(KESTROW_SOURCE_DIR) + "/" + c.file, &def_, &error)) << error;
  def_.every_ms = 1000;   // read again quickly: the test waits on each answer
  SimProcess sim;
  std::vector<std::string> args = {"--style", c.style, "--password", "pw", "--user", "admin", "--steady", "--tx", "12",
                                    "--rx", "34", "--uptime", "3723", "--ip", "203.0.113.9", "--time-scale", "10"};
  if (c.sim_extra[0] != '\0') args.push_back(c.sim_extra);
  ASSERT_TRUE(sim.Start(args));
  ASSERT_TRUE(RouterTargetSet(&target_, sim.address().c_str(), "pw"));
  ASSERT_TRUE(RouterTargetSetUser(&target_, c.user));
  SessionTiming timing;
  timing.quiet_ms = 50;
  ReaderConfig config{&target_, timing, &def_};
  thread_ = std::thread(StatusReader, &ls_, config);

  // A screen draws its rows one after another: the last figure is the last drawn.
  ASSERT_TRUE(PollUntil([&] {
    const LinkValues v = Values();
    return v.state == ReaderState::kLive && v.ip[0] != '\0' && FigureOf(v, Figure::kResyncs) != kFigureNone;
  }, kHang)) << Values().status;
  LinkValues v = Values();
  EXPECT_STREQ(v.status, "Up");
  EXPECT_EQ(v.tx_rate, 96);    // the menu console's 12 (kB/s) is 96 kbps here too
  EXPECT_EQ(v.rx_rate, 272);
  EXPECT_STREQ(v.ip, "203.0.113.9");
  EXPECT_GE(v.uptime_s, 3723);
  EXPECT_LT(v.uptime_s, 3723 + 3600);
  EXPECT_EQ(FigureOf(v, Figure::kSnrMarginDown), 65);
  EXPECT_EQ(FigureOf(v, Figure::kSnrMarginUp), 81);
  EXPECT_EQ(FigureOf(v, Figure::kAttenuationDown), 325);
  EXPECT_EQ(FigureOf(v, Figure::kAttenuationUp), 180);
  EXPECT_EQ(FigureOf(v, Figure::kSyncDown), 272);
  EXPECT_EQ(FigureOf(v, Figure::kAttainableDown), c.attainable_down);
  EXPECT_EQ(FigureOf(v, Figure::kCrcDown), 12);
  EXPECT_EQ(FigureOf(v, Figure::kFecUp), 88);
  EXPECT_EQ(FigureOf(v, Figure::kErroredSeconds), 17);
  EXPECT_EQ(FigureOf(v, Figure::kResyncs), 0);

  // The definition's Disconnect line drops the link; the uptime starts again. It
  // goes out just after an answer, at the prompt: a pager would take it as its key.
  const uint32_t seen = Values().updates;
  ASSERT_TRUE(PollUntil([&] { return Values().updates != seen; }, kHang));
  ASSERT_EQ(SendToRouter(&ls_, def_.disconnect.c_str(), static_cast<int>(def_.disconnect.size())),
            static_cast<int>(def_.disconnect.size()));
  int drops = 0;
  LinkDrop taken[kPendingDropsMax];
  int lost = 0;
  ASSERT_TRUE(PollUntil([&] { drops += TakeLinkDrops(&ls_, taken, &lost); return drops > 0; }, kHang));
  // Three more answers with the link up again: no second drop.
  ASSERT_TRUE(PollUntil([&] { return FigureOf(Values(), Figure::kResyncs) == 1 && LinkUp(Values().status); }, kHang));
  const uint32_t after = Values().updates;
  ASSERT_TRUE(PollUntil([&] { return Values().updates >= after + 3; }, kHang));
  drops += TakeLinkDrops(&ls_, taken, &lost);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(lost, 0);
  EXPECT_LT(Values().uptime_s, 3723);
}

INSTANTIATE_TEST_SUITE_P(Bundled, ReaderStyle,
                         ::testing::Values(StyleCase{"KeyValue", "kv", "routers/cli-keyvalue.toml", "admin", kFigureNone, ""},
                                           StyleCase{"Table", "table", "routers/cli-table.toml", "", 18200, ""},
                                           StyleCase{"MenuScreenFigures", "menu", "tests/status/menu-figures.toml", "",
                                                     18200, "--figures"}),
                         [](const ::testing::TestParamInfo<StyleCase>& i) { return std::string(i.param.name); });

// A wrong user name is a refused login, as a wrong password is.
TEST(ReaderStyleLogin, AWrongUserNameIsAWrongPassword) {
  RouterDef def;
  std::string error;
  ASSERT_TRUE(DefinitionFromFile(std::string(KESTROW_SOURCE_ROUTERS) + "/cli-keyvalue.toml", &def, &error)) << error;
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--style", "kv", "--password", "pw", "--user", "admin", "--wrong-password", "close"}));
  RouterTarget target;
  ASSERT_TRUE(RouterTargetSet(&target, sim.address().c_str(), "pw"));
  ASSERT_TRUE(RouterTargetSetUser(&target, "root"));
  LinkStatus ls;
  LinkStatusInit(&ls);
  SessionTiming timing;
  timing.quiet_ms = 50;
  std::thread t(StatusReader, &ls, ReaderConfig{&target, timing, &def});
  EXPECT_TRUE(PollUntil([&] { return ReadLinkValues(&ls).state == ReaderState::kWrongPassword; }, kHang))
      << ReadLinkValues(&ls).status;
  EXPECT_TRUE(StopStatusReaderWait(&ls, kHang));
  t.join();
}

}  // namespace
