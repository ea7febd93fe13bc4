// The uptime watch and the disconnect log, with real files in a temporary directory.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "status/status.h"
#include "test_support.h"

namespace {

class TempDir {
 public:
  TempDir() {
    path_ = MakeTempDir("kestrow-linkdrop");
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One window tick: the uptime the reader has scraped, and the LOG switch.
struct Tick {
  const char* uptime;
  uint32_t log;
};

struct DropCase {
  const char* name;
  std::vector<Tick> ticks;
  std::vector<std::string> logged;   // the previous uptimes the log must end in, in order
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class LinkDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkStatusInit(&ls_);
    std::memset(&settings_, 0, sizeof settings_);
  }
  // Runs one tick with `uptime` as the scraped value.
  void RunTick(const Tick& t, const std::string& log) {
    {
      std::lock_guard<std::mutex> lock(ls_.value_lock);
      std::snprintf(ls_.uptime, sizeof ls_.uptime, "%s", t.uptime);
    }
    settings_.log = t.log;
    CheckLinkDrop(&ls_, &settings_, log.c_str());
  }

  LinkStatus ls_;
  Settings settings_;
  TempDir dir_;
};

class LinkDropTest : public LinkDrop, public ::testing::WithParamInterface<DropCase> {};

TEST_P(LinkDropTest, LogsExactlyTheDrops) {
  const DropCase& c = GetParam();
  const std::string log = dir_.File("Router.Log");
  time_t before = time(nullptr);
  for (const Tick& t : c.ticks) RunTick(t, log);
  time_t after = time(nullptr);

  if (c.logged.empty()) {
    EXPECT_FALSE(Exists(log)) << ReadFileText(log);
    return;
  }
  // Each entry: "YYYY/MM/DD HH:MM:SS", a space, the previous uptime, CR LF.
  const std::string text = ReadFileText(log);
  std::vector<std::string> got;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "entry without CR LF: " << text.substr(at);
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    ASSERT_GT(line.size(), 20u) << line;
    const char* pattern = "dddd/dd/dd dd:dd:dd";   // d: a digit
    for (size_t i = 0; i < 19; ++i) {
      const char want = pattern[i];
      if (want == 'd') {
        EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
      } else {
        EXPECT_EQ(line[i], want) << line;
      }
    }
    ASSERT_EQ(line[19], ' ') << line;
    got.push_back(line.substr(20));
    // The time is the local time of the tick, to the second.
    tm when{};
    const std::string stamp = line.substr(0, 19);
    ASSERT_NE(strptime(stamp.c_str(), "%Y/%m/%d %H:%M:%S", &when), nullptr) << line;
    when.tm_isdst = -1;
    time_t t = mktime(&when);
    EXPECT_GE(t, before - 2);
    EXPECT_LE(t, after + 2);
  }
  EXPECT_EQ(got, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LinkDropTest,
    ::testing::Values(
        DropCase{"drop", {{"5:12:40", 1}, {"0:00:00", 1}, {"0:00:00", 1}, {"0:00:00", 1}}, {"5:12:40"}},
        DropCase{"short_link", {{"0:00:07", 1}, {"0:00:00", 1}}, {"0:00:07"}},
        DropCase{"first_tick_at_reset", {{"0:00:00", 1}}, {}},
        DropCase{"counting_up_from_reset", {{"0:00:00", 1}, {"0:00:03", 1}}, {}},
        DropCase{"more_digits_is_no_drop", {{"9:59:59", 1}, {"10:00:00", 1}}, {}},
        DropCase{"ten_hours_then_reset", {{"10:00:00", 1}, {"0:00:00", 1}}, {"10:00:00"}},
        DropCase{"prefix_counts", {{"1:00:00", 1}, {"0:00:00 x", 1}}, {"1:00:00"}},
        DropCase{"log_off_writes_nothing", {{"5:12:40", 0}, {"0:00:00", 0}}, {}},
        // The previous uptime follows while logging is off: switching it on later
        // does not report a drop that has already been seen.
        DropCase{"log_off_still_follows", {{"5:12:40", 0}, {"0:00:00", 0}, {"0:00:00", 1}}, {}},
        DropCase{"two_drops", {{"1:00:00", 1}, {"0:00:00", 1}, {"0:00:05", 1}, {"0:00:00", 1}},
                 {"1:00:00", "0:00:05"}},
        // Byte-wise unsigned: 0xE9 sorts after every ASCII digit.
        DropCase{"unsigned_compare", {{"\xe9:00:00", 1}, {"0:00:00", 1}}, {"\xe9:00:00"}},
        // An uptime cleared when the connection ended is no reading.
        DropCase{"drop_across_reconnect", {{"5:12:40", 1}, {"", 1}, {"", 1}, {"0:00:00", 1}}, {"5:12:40"}},
        DropCase{"link_stayed_up_across_reconnect", {{"5:12:40", 1}, {"", 1}, {"5:13:10", 1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkDrop, AppendsToWhatTheLogHolds) {
  const std::string log = dir_.File("Router.Log");
  { std::ofstream(log, std::ios::binary) << "earlier entry\r\n"; }
  RunTick({"2:00:00", 1}, log);
  RunTick({"0:00:00", 1}, log);
  const std::string text = ReadFileText(log);
  ASSERT_EQ(text.rfind("earlier entry\r\n", 0), 0u) << text;
  EXPECT_EQ(text.size(), std::strlen("earlier entry\r\n") + 19 + 1 + 7 + 2) << text;
  EXPECT_EQ(text.substr(text.size() - 10), " 2:00:00\r\n");
}

// A log that cannot be opened: the entry is skipped silently and the previous
// uptime still moves on, so the same drop is not reported later.
TEST_F(LinkDrop, UnopenableLogSkipsTheEntry) {
  const std::string file = dir_.File("plain-file");
  { std::ofstream(file) << "x"; }
  const std::string good = dir_.File("Router.Log");
  for (const std::string& bad : {dir_.File("missing-dir/Router.Log"), file + "/Router.Log"}) {
    SetUp();
    RunTick({"3:00:00", 1}, bad);
    RunTick({"0:00:00", 1}, bad);
    EXPECT_FALSE(Exists(bad));
    RunTick({"0:00:00", 1}, good);
    EXPECT_FALSE(Exists(good));
  }
  EXPECT_EQ(ReadFileText(file), "x");
}

}  // namespace
