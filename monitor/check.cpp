#include "monitor/check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/replay.h"
#include "../tools/listen.h"   // the loopback sockets the router tools listen on
#include "status/definition.h"
#include "status/figure_text.h"
#include "status/status.h"

namespace {

// How often the check looks at the reader's values: an update of a router that
// redraws once a second is never missed at this rate.
constexpr int kPollMs = 10;
// How long the played router keeps a session open after its last entry, in real
// ms: the reader takes a prompt without a line end after its quiet time, so the
// last answer is read before the connection ends.
constexpr int kLingerMs = 1500;
// The reader's quiet time while checking: short, so that each prompt of the
// capture is taken at once.
constexpr int kCheckQuietMs = 100;

// One status update as read, field by field.
void PrintUpdate(FILE* out, int number, const LinkValues& v) {
  std::fprintf(out, "update %d\n", number);
  std::fprintf(out, "  status           %s\n", v.status);
  std::fprintf(out, "  tx_rate          %d kb/s\n", static_cast<int>(v.tx_rate));
  std::fprintf(out, "  rx_rate          %d kb/s\n", static_cast<int>(v.rx_rate));
  std::fprintf(out, "  uptime           %s\n", v.uptime);
  std::fprintf(out, "  wan_ip           %s\n", v.ip);
  for (const FigureTraits& f : kFigures) {
    const int64_t value = v.figures.value[static_cast<int>(f.figure)];
    if (value == kFigureNone) continue;
    const char* unit = FigureUnitText(f.unit);
    std::fprintf(out, "  %-16s %s%s%s\n", f.name, FigureValueText(f.figure, value).c_str(), *unit ? " " : "", unit);
  }
}

const char* ModeName(const RouterDef& d) { return d.mode == DefMode::kCommand ? "command" : "screen"; }

}  // namespace

int CheckDefinition(const std::string& def_path, const std::string& replay_path, int time_scale, FILE* out,
                    FILE* err) {
  RouterDef def;
  std::string error;
  if (!DefinitionFromFile(def_path, &def, &error)) {
    std::fprintf(err, "kestrow-monitor: %s\n", error.c_str());
    return kCheckRefused;
  }
  std::fprintf(out, "%s: a good definition: %s mode, %s, %zu login steps, %zu figures\n", def_path.c_str(),
               ModeName(def), def.transport == DefTransport::kSsh ? "ssh" : "telnet", def.login.size(),
               def.figures.size());
  if (replay_path.empty()) return kCheckRead;

  std::vector<CaptureSession> sessions;
  if (!CaptureRead(replay_path.c_str(), &sessions, &error)) {
    std::fprintf(err, "kestrow-monitor: %s:%s\n", replay_path.c_str(), error.c_str());
    return kCheckRefused;
  }
  if (sessions.empty()) {
    std::fprintf(err, "kestrow-monitor: %s: the capture holds no session\n", replay_path.c_str());
    return kCheckRefused;
  }
  const int scale = std::max(time_scale, 1);
  // A capture holds the console's bytes whatever carried them: the played router
  // speaks plain TCP, and the definition's re-read period runs as fast as the capture.
  def.transport = DefTransport::kTelnet;
  def.every_ms = std::max(def.every_ms / scale, 1);

  int lfd = ListenLoopback(0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (lfd >= 0 && getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    close(lfd);
    lfd = -1;
  }
  if (lfd < 0) {
    std::fprintf(err, "kestrow-monitor: cannot listen on 127.0.0.1 to play the capture\n");
    return kCheckRefused;
  }
  std::atomic<bool> played{false};
  std::thread router([&] {
    ServeReplay(lfd, sessions, scale, kLingerMs);
    played = true;
  });

  LinkStatus ls;
  LinkStatusInit(&ls);
  RouterTarget target;
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
  // Any password and user name: a capture holds markers in their place.
  RouterTargetSet(&target, address.c_str(), "replayed-password");
  RouterTargetSetUser(&target, "replayed-user");
  ReaderConfig config;
  config.target = &target;
  config.def = &def;
  config.timing.quiet_ms = kCheckQuietMs;
  config.timing.backoff_first_ms = 1;
  int updates = 0;
  if (!StartStatusReader(&ls, config)) {
    std::fprintf(err, "kestrow-monitor: cannot start the status reader\n");
    shutdown(lfd, SHUT_RDWR);   // the played router's accept returns
  } else {
    uint32_t seen = ReadLinkValues(&ls).updates;
    ReaderState state = ReaderState::kIdle;
    while (!played) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      const LinkValues v = ReadLinkValues(&ls);
      if (v.state != state) {
        state = v.state;
        std::fprintf(out, "reader: %s\n", ReaderStateName(state));
      }
      if (v.updates != seen && v.state == ReaderState::kLive) {
        seen = v.updates;
        PrintUpdate(out, ++updates, v);
      }
    }
    StopStatusReaderWait(&ls, -1);
  }
  router.join();
  close(lfd);
  std::fprintf(out, "%d status updates read from %zu sessions\n", updates, sessions.size());
  return updates > 0 ? kCheckRead : kCheckNotRead;
}
