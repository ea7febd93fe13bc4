// Starting, reloading, ticking and stopping the watched routers.
#include "monitor/fleet.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// True when two configs of the same name need their connection restarted.
bool NeedsRestart(const RouterConfig& a, const RouterConfig& b) {
  return a.address != b.address || std::memcmp(a.password.text, b.password.text, sizeof a.password.text) != 0;
}

// Asks every reader of `gone` to stop at once, then joins and frees them: each
// stop cuts its reader's waits short, so the joins take moments, not time-outs.
void StopAll(std::vector<std::unique_ptr<RouterWatch>>* gone) {
  for (auto& w : *gone) WatchStop(w.get(), 0);
  for (auto& w : *gone) WatchStop(w.get(), -1);
  gone->clear();
}

// A started watch for `rc`, or null when its reader thread cannot start.
std::unique_ptr<RouterWatch> Start(Fleet* f, const RouterConfig& rc) {
  auto w = std::make_unique<RouterWatch>();
  if (!WatchStart(w.get(), rc, f->timing)) return nullptr;
  return w;
}

}  // namespace

void FleetApply(Fleet* f, const std::vector<RouterConfig>& routers, FleetChanges* changes) {
  std::vector<RouterConfig> configs;
  std::vector<std::unique_ptr<RouterWatch>> watches, gone;
  for (const RouterConfig& rc : routers) {
    std::unique_ptr<RouterWatch> w;
    for (size_t i = 0; i < f->configs.size(); ++i) {
      if (f->configs[i].name != rc.name || !f->watches[i]) continue;
      if (NeedsRestart(f->configs[i], rc)) {
        gone.push_back(std::move(f->watches[i]));
        changes->restarted.push_back(rc.name);
      } else {
        w = std::move(f->watches[i]);
        WatchSetLog(w.get(), rc.log, rc.log_path);
        ++changes->kept;
      }
      break;
    }
    bool was_there = std::any_of(f->configs.begin(), f->configs.end(),
                                 [&](const RouterConfig& o) { return o.name == rc.name; });
    if (!w) {
      w = Start(f, rc);
      if (!w) {
        changes->failed.push_back(rc.name);
        continue;
      }
      if (!was_there) changes->added.push_back(rc.name);
    }
    configs.push_back(rc);
    watches.push_back(std::move(w));
  }
  for (size_t i = 0; i < f->configs.size(); ++i) {
    if (!f->watches[i]) continue;   // taken over above, or restarted
    changes->removed.push_back(f->configs[i].name);
    gone.push_back(std::move(f->watches[i]));
  }
  StopAll(&gone);
  f->configs = std::move(configs);
  f->watches = std::move(watches);
}

void FleetTick(Fleet* f, int64_t wall_ms, std::vector<FleetEvent>* events) {
  std::vector<NamedSample> samples(f->watches.size());
  for (size_t i = 0; i < f->watches.size(); ++i) {
    samples[i].name = f->configs[i].name;
    WatchTick(f->watches[i].get(), wall_ms, &samples[i].sample);
    for (int k = 0; k < samples[i].sample.event_count; ++k)
      events->push_back(FleetEvent{f->configs[i].name, samples[i].sample.events[k]});
  }
  {
    std::lock_guard<std::mutex> lock(f->published_lock);
    f->published.swap(samples);
  }
}

std::vector<NamedSample> FleetPublished(Fleet* f) {
  std::lock_guard<std::mutex> lock(f->published_lock);
  return f->published;
}

void FleetStop(Fleet* f) {
  StopAll(&f->watches);
  f->configs.clear();
}
