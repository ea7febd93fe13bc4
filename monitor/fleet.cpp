// Starting, reloading, ticking and stopping the watched routers.
#include "monitor/fleet.h"

#include <algorithm>
#include <cstring>

#include "status/definition.h"

namespace {

// True when two configs of the same name need their connection restarted.
bool NeedsRestart(const RouterConfig& a, const RouterConfig& b) {
  const RouterTransport *x = a.ssh.get(), *y = b.ssh.get();
  const bool same_transport = (!x && !y) || (x && y && std::strcmp(x->user, y->user) == 0 &&
                                             std::strcmp(x->key_file, y->key_file) == 0 &&
                                             std::strcmp(x->known_hosts, y->known_hosts) == 0);
  // The definition is read again at each load: a file that reads otherwise now
  // restarts the session, which reads with the definition it started with.
  return a.address != b.address || a.router_type != b.router_type || !SameDefinition(a.def.get(), b.def.get()) ||
         a.user != b.user ||
         std::memcmp(a.password.text, b.password.text, sizeof a.password.text) != 0 || !same_transport ||
         a.capture != b.capture;
}

// A watch ready for the loop for `rc`, or null when it cannot be set up.
std::unique_ptr<RouterWatch> Start(Fleet* f, const RouterConfig& rc, bool append) {
  auto w = std::make_unique<RouterWatch>();
  if (!WatchStart(w.get(), rc, f->captures, append)) return nullptr;
  return w;
}

// The note for a router that could not be watched for `error`.
std::string UnwatchedNote(const std::string& name, int error) {
  std::string why = std::strerror(error);
  if (error == EMFILE || error == ENFILE) why = "out of file descriptors (" + why + "); raise LimitNOFILE";
  return "router " + name + ": could not be watched: " + why + "; retrying";
}

}  // namespace

bool FleetStart(Fleet* f, std::string* error) {
  f->loop = LoopStart(f->clock, f->timing.timing, f->descriptors_kept, error);
  return f->loop != nullptr;
}

void FleetApply(Fleet* f, const std::vector<RouterConfig>& routers, FleetChanges* changes) {
  // What becomes of each running watch: kept for a router of the new config, or
  // gone (restarted or removed).
  std::vector<std::unique_ptr<RouterWatch>> kept(routers.size()), gone;
  std::vector<int> told(routers.size(), 0);
  std::vector<bool> append(routers.size(), false);   // a restarted router's capture keeps its sessions
  for (size_t k = 0; k < routers.size(); ++k) {
    const RouterConfig& rc = routers[k];
    for (size_t i = 0; i < f->configs.size(); ++i) {
      if (f->configs[i].name != rc.name || !f->watches[i]) continue;
      if (NeedsRestart(f->configs[i], rc)) {
        append[k] = !rc.capture.empty() && rc.capture == f->configs[i].capture;
        gone.push_back(std::move(f->watches[i]));
        changes->restarted.push_back(rc.name);
      } else {
        kept[k] = std::move(f->watches[i]);
        told[k] = f->unwatched[i];
        WatchSetLog(kept[k].get(), rc.log, rc.log_path);
        ++changes->kept;
      }
      break;
    }
  }
  for (size_t i = 0; i < f->configs.size(); ++i) {
    if (!f->watches[i]) continue;   // taken over above, or restarted
    changes->removed.push_back(f->configs[i].name);
    gone.push_back(std::move(f->watches[i]));
  }
  // The routers that go leave the loop, and let their captures go, before any
  // new watch opens one: a restarted router's new session is written after its
  // old one has ended, never beside it.
  std::vector<LinkStatus*> remove;
  for (auto& w : gone) remove.push_back(&w->link);
  LoopChange(f->loop, {}, remove);   // the loop no longer touches `gone` once it returns
  gone.clear();
  std::vector<RouterConfig> configs;
  std::vector<std::unique_ptr<RouterWatch>> watches;
  std::vector<int> unwatched;
  std::vector<LoopRouter> add;
  for (size_t k = 0; k < routers.size(); ++k) {
    const RouterConfig& rc = routers[k];
    std::unique_ptr<RouterWatch> w = std::move(kept[k]);
    if (!w) {
      const bool was_there = std::any_of(f->configs.begin(), f->configs.end(),
                                         [&](const RouterConfig& o) { return o.name == rc.name; });
      w = Start(f, rc, append[k]);
      if (!w) {
        changes->failed.push_back(rc.name);
        continue;
      }
      add.push_back(WatchRouter(w.get()));
      if (!was_there) changes->added.push_back(rc.name);
    }
    configs.push_back(rc);
    watches.push_back(std::move(w));
    unwatched.push_back(told[k]);
  }
  LoopChange(f->loop, add, {});
  f->configs = std::move(configs);
  f->watches = std::move(watches);
  f->unwatched = std::move(unwatched);
}

void FleetTick(Fleet* f, std::vector<FleetEvent>* events) {
  const int64_t wall_ms = LoopWallMs(f->clock);
  const int64_t mono_ms = LoopNowMs(f->clock);
  auto published = std::make_shared<std::vector<NamedSample>>(f->watches.size());
  std::vector<NamedSample>& samples = *published;
  WatchEvents seen;
  for (size_t i = 0; i < f->watches.size(); ++i) {
    samples[i].name = f->configs[i].name;
    WatchTick(f->watches[i].get(), wall_ms, mono_ms, &samples[i].sample, &seen);
    for (int k = 0; k < seen.count; ++k) events->push_back(FleetEvent{f->configs[i].name, seen.items[k]});
    const int error = samples[i].sample.unwatched_errno;
    if (error != 0 && error != f->unwatched[i]) f->notes.push_back(UnwatchedNote(f->configs[i].name, error));
    f->unwatched[i] = error;
  }
  std::shared_ptr<const std::vector<NamedSample>> old;   // freed outside the lock
  {
    std::lock_guard<std::mutex> lock(f->published_lock);
    old = std::move(f->published);
    f->published = std::move(published);
  }
}

void FleetSetFacts(Fleet* f, const MonitorFacts& facts) {
  std::lock_guard<std::mutex> lock(f->published_lock);
  f->facts = facts;
}

MonitorFacts FleetFacts(Fleet* f) {
  std::lock_guard<std::mutex> lock(f->published_lock);
  return f->facts;
}

std::shared_ptr<const std::vector<NamedSample>> FleetPublished(Fleet* f) {
  std::lock_guard<std::mutex> lock(f->published_lock);
  return f->published;
}

void FleetStop(Fleet* f) {
  LoopStop(f->loop);
  f->loop = nullptr;
  f->watches.clear();
  f->configs.clear();
  f->unwatched.clear();
}
