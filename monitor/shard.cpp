// The routers of one shard of a config.
#include "monitor/shard.h"

#include <algorithm>
#include <charconv>

namespace {

// A decimal number of 1..kShardsMax filling `s`; 0 when it is not one.
int ShardNumber(std::string_view s) {
  int v = 0;
  // Four characters are enough for kShardsMax, and a leading zero is refused, so "02" fails as "0"
  // does.
  if (s.empty() || s.size() > 4 || s[0] == '0') return 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so "3x" parses as 3 and only the end
  // check refuses it; "-5" falls to v < 1.
  if (ec != std::errc() || end != s.data() + s.size() || v < 1 || v > kShardsMax) return 0;
  return v;
}

}  // namespace

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  // Unsigned, so a byte above 127 is not sign-extended into the high bits of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;   // wraps modulo 2^64, as FNV is defined
  }
  return h;
}

std::string ParseShard(std::string_view text, Shard* out) {
  const std::string usage = "expected K/N with 1 <= K <= N <= " + std::to_string(kShardsMax) + ", e.g. 2/3";
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return usage;
  // Splits at the first slash: "1/2/3" leaves "2/3" for N, which ShardNumber refuses.
  int k = ShardNumber(text.substr(0, slash)), n = ShardNumber(text.substr(slash + 1));
  if (k == 0 || n == 0) return usage;
  if (k > n) return "shard " + std::to_string(k) + " of " + std::to_string(n) + ": K is at most N";
  out->index = k;
  out->count = n;
  return "";
}

bool InShard(std::string_view name, const Shard& shard) {
  // Also keeps a count of 0 from reaching the modulo.
  if (shard.count <= 1) return true;
  // With 3 shards, a hash leaving remainder 1 belongs to index 2.
  return Fnv1a64(name) % static_cast<uint64_t>(shard.count) == static_cast<uint64_t>(shard.index - 1);
}

void KeepShard(const Shard& shard, std::vector<RouterConfig>* routers) {
  routers->erase(std::remove_if(routers->begin(), routers->end(),
                                [&](const RouterConfig& r) { return !InShard(r.name, shard); }),
                 routers->end());
}
