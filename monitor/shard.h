// Shards: N monitors split one config between them, each watching the routers
// whose name hashes to its share. The hash is 64-bit FNV-1a over the name's
// bytes (offset basis 14695981039346656037, prime 1099511628211); router name
// NAME belongs to shard K of N (K from 1) when FNV1a64(NAME) % N == K - 1. It
// depends on nothing but the name and N, so every monitor given the same
// config and N agrees, whatever the order of the routers or the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/config.h"

constexpr int kShardsMax = 1000;   // more monitors than this for one config is surely a typing error

struct Shard {
  int index = 1;   // K: 1..count
  int count = 1;   // N
};

// 64-bit FNV-1a of `bytes`.
uint64_t Fnv1a64(std::string_view bytes);
// Reads "K/N" (1 <= K <= N <= kShardsMax, decimal). Returns "" and sets `out`
// when good, else the problem and leaves `out` alone.
std::string ParseShard(std::string_view text, Shard* out);
// True when the router named `name` belongs to `shard`.
bool InShard(std::string_view name, const Shard& shard);
// Keeps, in their order, only the routers of `routers` that belong to `shard`.
void KeepShard(const Shard& shard, std::vector<RouterConfig>* routers);
