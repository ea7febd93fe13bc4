// The line quality figures through the monitor's real watch, page and JSON lines:
// the router's readings published as its session publishes them, ticked by
// WatchTick, rendered by RenderMetrics and checked by promtool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/report.h"
#include "monitor/watch.h"
#include "temp_dir.h"

namespace {

// Drives the monitor's own watch code with made-up router readings and checks what comes out as
// metrics text and as JSON. A WatchedRouter writes each Reading into its watch's link under the
// link's lock, then calls WatchTick, which fills the sample that is returned. Counter totals build
// up inside the watch from tick to tick, so the order of a case's readings matters. The samples
// then go to RenderMetrics or SampleJson, and the results are compared as text, field by field or
// through promtool.
constexpr int64_t kNone = kFigureNone;
constexpr int64_t kWallMs = 1800000000000;
constexpr int64_t kMonoMs = 5000000;

// The enumerator's value is the figure's slot in the value array, so reordering one without the
// other would mix up figures.
int Index(Figure f) { return static_cast<int>(f); }

// One tick's reading: the router live, showing `figures` (kNone for the rest).
struct Reading {
  std::vector<std::pair<Figure, int64_t>> figures;
  // Live unless a case says otherwise; a false here still publishes the figures, and only the link
  // state changes.
  bool live = true;
};

// A watched router fed readings one tick (a second) at a time.
class WatchedRouter {
 public:
  explicit WatchedRouter(const char* name) {
    RouterConfig rc;
    rc.name = name;
    rc.address = "127.0.0.1:1";
    name_ = name;
    // Kept for ok(), since gtest's ASSERT_ macros cannot be used in a constructor; a test asserts
    // ok() before its first tick.
    ok_ = WatchStart(&w_, rc);
  }
  bool ok() const { return ok_; }

  // Publishes `r` into the watch's link as the router's session does, and ticks.
  NamedSample Tick(const Reading& r) {
    // Both clocks move before the reading is written, so the reading carries the same time as the
    // tick that picks it up: the first is at 5001000 on the monotonic clock.
    mono_ms_ += 1000;
    wall_ms_ += 1000;
    {
      // Held for the writes only and released before WatchTick below, because a std::mutex must
      // not be locked twice by one thread.
      std::lock_guard<std::mutex> g(w_.link.value_lock);
      LinkShown& s = w_.link.shown;
      std::strcpy(s.status, "Up");
      std::strcpy(s.uptime, "1:00:00");
      s.uptime_s = 3600;
      // Without this, a figure shown on the last tick and missing from this reading would linger
      // and look as if the router still showed it.
      LineFiguresClear(&s.figures);
      for (const auto& [f, v] : r.figures) s.figures.value[Index(f)] = v;
      if (r.live) {
        LinkShownLive(&s, 800, 8000, mono_ms_);
      } else {
        // Status, uptime and figures stay as written above, so the state is what tells the watch
        // that these values must not be used.
        s.state = ReaderState::kNoRouter;
        s.quiet_since_ms = -1;
      }
    }
    NamedSample out{};
    out.name = name_;
    WatchEvents events;
    WatchTick(&w_, wall_ms_, mono_ms_, &out.sample, &events);
    return out;
  }

 private:
  // Holds the link's mutex, so a WatchedRouter can be neither copied nor moved; tests keep it as a
  // local variable.
  RouterWatch w_;
  std::string name_;
  bool ok_ = false;
  int64_t mono_ms_ = kMonoMs;
  int64_t wall_ms_ = kWallMs;
};

// The facts are fixed and no process figures are passed, so two pages differ only through their
// samples.
std::string Render(const std::vector<NamedSample>& routers) {
  MonitorFacts facts;
  facts.version = "1";
  return RenderMetrics(routers, facts, nullptr);
}

// One row of the table: readings to tick through, then what must and must not show after the last
// one. The test adds a newline to each entry of lines, so a value has to match to its end: "} 5"
// does not pass for "} 52". Entries of absent match anywhere on the page, so a bare prefix rules
// out a whole family.
struct FigureCase {
  const char* what;
  std::vector<Reading> ticks;
  std::vector<std::string> lines;       // on the page after the last tick
  std::vector<std::string> absent;      // not on it (a family name or a series)
  nlohmann::json json;                  // fields of the last JSON line (null: no figure field)
};
// gtest finds this by argument lookup and prints the row's label instead of the bytes of the
// struct.
void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.what; }

class Figures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(Figures, OnThePageAndInTheJsonLine) {
  WatchedRouter router("r1");
  ASSERT_TRUE(router.ok());
  NamedSample last{};
  for (const Reading& r : GetParam().ticks) last = router.Tick(r);
  const std::string page = Render({last});
  for (const std::string& line : GetParam().lines) EXPECT_NE(page.find(line + "\n"), std::string::npos) << line << "\n" << page;
  for (const std::string& gone : GetParam().absent) EXPECT_EQ(page.find(gone), std::string::npos) << gone << "\n" << page;

  const nlohmann::json j = nlohmann::json::parse(SampleJson(last, 0));
  const nlohmann::json& want = GetParam().json;
  // Tries each figure name with all three suffixes, so a figure written under the wrong unit fails
  // as well as a missing one. With "snr_margin_down", for instance, the _db key is wanted and the
  // _kbps and _total keys must be absent.
  for (const FigureTraits& f : kFigures) {
    for (const char* suffix : {"_db", "_kbps", "_total"}) {
      const std::string key = std::string(f.name) + suffix;
      if (want.is_object() && want.contains(key)) {
        // A missing key reads as null here, which gives a plain mismatch with the line printed
        // rather than an exception.
        EXPECT_EQ(j.value(key, nlohmann::json()), want[key]) << key << " in " << j.dump();
      } else {
        EXPECT_FALSE(j.contains(key)) << key << " in " << j.dump();
      }
    }
  }
}

// Raw readings: tenths of a dB for margin and attenuation, kbit/s for rates, plain counts for the
// rest. The -5 must come out as -0.5, although its whole part, 0, carries no sign; the 0 for FEC
// up must still get a series.
const Reading kAll{{{Figure::kSnrMarginDown, 79},  {Figure::kSnrMarginUp, -5},     {Figure::kAttenuationDown, 235},
                    {Figure::kAttenuationUp, 120}, {Figure::kAttainableDown, 14320}, {Figure::kAttainableUp, 1180},
                    {Figure::kSyncDown, 11999},    {Figure::kSyncUp, 1023},        {Figure::kCrcDown, 40},
                    {Figure::kCrcUp, 2},           {Figure::kFecDown, 9000},       {Figure::kFecUp, 0},
                    {Figure::kErroredSeconds, 17}, {Figure::kResyncs, 3}}};

// Rates go from kbit/s to bytes per second by 1000 / 8: 1023 gives 127875, which dividing by 8
// first in integers would cut to 127000. The resetting counter reads 40, 52, 3, 10: the total goes
// to 40, then 52, then takes the 3 as counted since the reset for 55, then adds 7 for 62. In the
// row that ends not live, the second reading's 9 resyncs are left out, so the total stays at 4.
INSTANTIATE_TEST_SUITE_P(
    Table, Figures,
    ::testing::Values(
        FigureCase{"every figure in its unit",
                   {kAll},
                   {"# TYPE kestrow_router_snr_margin_db gauge",
                    "kestrow_router_snr_margin_db{router=\"r1\",direction=\"down\"} 7.9",
                    "kestrow_router_snr_margin_db{router=\"r1\",direction=\"up\"} -0.5",
                    "kestrow_router_attenuation_db{router=\"r1\",direction=\"down\"} 23.5",
                    "kestrow_router_attenuation_db{router=\"r1\",direction=\"up\"} 12.0",
                    "kestrow_router_attainable_bytes_per_second{router=\"r1\",direction=\"down\"} 1790000",
                    "kestrow_router_attainable_bytes_per_second{router=\"r1\",direction=\"up\"} 147500",
                    "kestrow_router_sync_bytes_per_second{router=\"r1\",direction=\"down\"} 1499875",
                    "kestrow_router_sync_bytes_per_second{router=\"r1\",direction=\"up\"} 127875",
                    "# TYPE kestrow_router_crc_total counter",
                    "kestrow_router_crc_total{router=\"r1\",direction=\"down\"} 40",
                    "kestrow_router_crc_total{router=\"r1\",direction=\"up\"} 2",
                    "kestrow_router_fec_total{router=\"r1\",direction=\"down\"} 9000",
                    "kestrow_router_fec_total{router=\"r1\",direction=\"up\"} 0",
                    "# TYPE kestrow_router_errored_seconds_total counter",
                    "kestrow_router_errored_seconds_total{router=\"r1\"} 17",
                    "kestrow_router_resyncs_total{router=\"r1\"} 3"},
                   {},
                   {{"snr_margin_down_db", 7.9}, {"snr_margin_up_db", -0.5}, {"attenuation_down_db", 23.5},
                    {"attenuation_up_db", 12.0}, {"attainable_down_kbps", 14320}, {"attainable_up_kbps", 1180},
                    {"sync_down_kbps", 11999}, {"sync_up_kbps", 1023}, {"crc_down_total", 40}, {"crc_up_total", 2},
                    {"fec_down_total", 9000}, {"fec_up_total", 0}, {"errored_seconds_total", 17}, {"resyncs_total", 3}}},
        FigureCase{"only the figures shown get series",
                   {Reading{{{Figure::kSnrMarginDown, 61}, {Figure::kCrcDown, 5}}}},
                   {"kestrow_router_snr_margin_db{router=\"r1\",direction=\"down\"} 6.1",
                    "kestrow_router_crc_total{router=\"r1\",direction=\"down\"} 5"},
                   {"direction=\"up\"", "kestrow_router_attenuation_db", "kestrow_router_resyncs_total",
                    "kestrow_router_sync_bytes_per_second"},
                   {{"snr_margin_down_db", 6.1}, {"crc_down_total", 5}}},
        FigureCase{"a counter that resets goes on from its total",
                   {Reading{{{Figure::kCrcDown, 40}}}, Reading{{{Figure::kCrcDown, 52}}},
                    Reading{{{Figure::kCrcDown, 3}}}, Reading{{{Figure::kCrcDown, 10}}}},
                   {"kestrow_router_crc_total{router=\"r1\",direction=\"down\"} 62"},
                   {},
                   {{"crc_down_total", 62}}},
        FigureCase{"not live: no gauge, the counters hold",
                   {Reading{{{Figure::kSnrMarginDown, 61}, {Figure::kResyncs, 4}}},
                    Reading{{{Figure::kSnrMarginDown, 55}, {Figure::kResyncs, 9}}, false}},
                   {"kestrow_router_resyncs_total{router=\"r1\"} 4"},
                   {"kestrow_router_snr_margin_db"},
                   {{"resyncs_total", 4}}},
        FigureCase{"no figure shown: nothing extra",
                   {Reading{}, Reading{}},
                   {},
                   {"direction=", "_db", "kestrow_router_sync_", "kestrow_router_attainable_", "kestrow_router_crc",
                    "kestrow_router_fec", "kestrow_router_resyncs", "kestrow_router_errored"},
                   nullptr}));

// A page without figures is the page as it was: the families come only with a series.
TEST(FigureMetrics, NoFigureLeavesThePageAsItWas) {
  WatchedRouter router("r1");
  ASSERT_TRUE(router.ok());
  NamedSample s = router.Tick(Reading{});
  const std::string with_watch = Render({s});
  // The copy keeps the rest of the tick's sample, and only its totals and figures are reset by
  // hand, so a difference between the pages can come only from what the watch left in those two.
  NamedSample bare = s;
  bare.sample.figure_totals = FigureTotals{};
  LineFiguresClear(&bare.sample.values.figures);
  std::string plain;
  {
    MonitorFacts facts;
    facts.version = "1";
    plain = RenderMetrics({bare}, facts, nullptr);
  }
  EXPECT_EQ(with_watch, plain);
  EXPECT_EQ(with_watch.find("direction"), std::string::npos);
}

// promtool finds the page with figures of two routers clean: one HELP and TYPE
// per family, counters named _total, units in the names.
TEST(FigureMetrics, PromtoolChecksThePageClean) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The quote in the second name makes the page escape a label value; unescaped, it would end the
  // label early.
  WatchedRouter a("a"), b("b\"quoted");
  ASSERT_TRUE(a.ok() && b.ok());
  NamedSample sa = a.Tick(kAll), sb{};
  sb = b.Tick(Reading{{{Figure::kSnrMarginUp, 33}, {Figure::kFecUp, 12}, {Figure::kResyncs, 0}}});
  const std::string page = Render({sa, sb});
  const std::string file = dir.File("page.txt"), report = dir.File("promtool.txt");
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(page.data(), 1, page.size(), f), page.size());
    // Closed before promtool runs, since buffered text may reach the file only at fclose, which is
    // also where a late write error shows.
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string cmd = "promtool check metrics < " + file + " > " + report + " 2>&1";
  // There is no skip here: where promtool cannot be run, the shell's nonzero status fails the
  // test.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFileText(report) << "\n" << page;
  EXPECT_NE(page.find("kestrow_router_fec_total{router=\"b\\\"quoted\",direction=\"up\"} 12\n"), std::string::npos)
      << page;
  size_t families = 0;
  // Router a shows this margin both ways and b only upwards; a page written router by router would
  // repeat the TYPE line and count 2. Stepping on by one character keeps the search from finding
  // the same place again.
  for (size_t at = page.find("# TYPE kestrow_router_snr_margin_db"); at != std::string::npos;
       at = page.find("# TYPE kestrow_router_snr_margin_db", at + 1))
    ++families;
  EXPECT_EQ(families, 1u) << "one family for both routers";
}

}  // namespace
