// Shards of a config: the hash's published values, the K/N syntax, and every
// router in exactly one shard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/shard.h"

namespace {

// FNV-1a 64's reference values: every monitor of a fleet, of any version,
// must put a router in the same shard.
TEST(Shard, HashIsFnv1a64) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_NE(Fnv1a64("router-1"), Fnv1a64("router-2"));
}

struct ShardCase {
  const char* text;
  bool ok;
  int k = 0, n = 0;
};
void PrintTo(const ShardCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ShardText : public ::testing::TestWithParam<ShardCase> {};

TEST_P(ShardText, ParsedOrRefused) {
  Shard s;
  s.index = 9;
  s.count = 9;
  std::string problem = ParseShard(GetParam().text, &s);
  if (GetParam().ok) {
    EXPECT_EQ(problem, "");
    EXPECT_EQ(s.index, GetParam().k);
    EXPECT_EQ(s.count, GetParam().n);
  } else {
    EXPECT_NE(problem, "");
    EXPECT_EQ(s.index, 9) << "a refused text leaves the shard alone";
    EXPECT_EQ(s.count, 9);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShardText,
                         ::testing::Values(ShardCase{"1/1", true, 1, 1}, ShardCase{"2/3", true, 2, 3},
                                           ShardCase{"3/3", true, 3, 3}, ShardCase{"1000/1000", true, 1000, 1000},
                                           ShardCase{"0/3", false}, ShardCase{"4/3", false}, ShardCase{"1/0", false},
                                           ShardCase{"1/1001", false}, ShardCase{"01/3", false}, ShardCase{"1/3x", false},
                                           ShardCase{"-1/3", false}, ShardCase{"1", false}, ShardCase{"", false},
                                           ShardCase{"/3", false}, ShardCase{"1/", false}, ShardCase{" 1/3", false},
                                           ShardCase{"1/2/3", false}, ShardCase{"99999999999/3", false}));

// Every router of a config is in exactly one of N shards, the shards keep the
// config's order, and 300 names spread over every shard.
TEST(Shard, EveryRouterInExactlyOneShard) {
  std::vector<RouterConfig> all;
  for (int i = 0; i < 300; ++i) {
    RouterConfig r;
    r.name = "router-" + std::to_string(i);
    all.push_back(r);
  }
  for (int n : {1, 2, 3, 7}) {
    std::vector<int> seen(all.size(), 0);
    for (int k = 1; k <= n; ++k) {
      std::vector<RouterConfig> part = all;
      KeepShard(Shard{k, n}, &part);
      EXPECT_GT(part.size(), all.size() / static_cast<size_t>(n) / 2) << k << "/" << n << " gets its share";
      size_t last = 0;
      for (const RouterConfig& r : part) {
        size_t i = std::stoul(r.name.substr(7));
        EXPECT_TRUE(InShard(r.name, Shard{k, n}));
        EXPECT_TRUE(i >= last) << "order kept";
        last = i;
        ++seen[i];
      }
    }
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(seen[i], 1) << all[i].name << " in " << n << " shards";
  }
}

}  // namespace
