// The exposition text and JSON lines built from samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/report.h"
#include "status/figures.h"
#include "status/state.h"

namespace {

// The metrics of `routers` with version "1" and no process figures.
std::string Render(const std::vector<NamedSample>& routers) {
  // The facts not set here keep their defaults, so tests that use this helper should look only at
  // router series; the monitor's own facts are tested through RenderMetrics directly.
  MonitorFacts facts;
  facts.version = "1";
  return RenderMetrics(routers, facts, nullptr);
}

// A reachable router showing `status` with the given rates and uptime.
NamedSample Live(const std::string& name, const char* status, int tx, int rx, const char* uptime) {
  NamedSample s{};
  s.name = name;
  // The copies check no length, so a caller must pass texts that fit the sample's fixed arrays
  // with their terminator.
  std::strcpy(s.sample.values.status, status);
  std::strcpy(s.sample.values.uptime, uptime);
  std::strcpy(s.sample.values.ip, "203.0.113.7");
  s.sample.values.tx_rate = tx;
  s.sample.values.rx_rate = rx;
  s.sample.values.state = ReaderState::kLive;
  s.sample.values.update_age_s = 1;
  s.sample.reachable = true;
  s.sample.live = true;
  // Only the exact text "Up" sets this flag. For " UP " it stays false, yet LineStatusSeries
  // expects that text to count as up, so the line status must come from the text and not from this
  // flag.
  s.sample.link_up = std::strcmp(status, "Up") == 0;
  // Drops and attempts differ, so a page that swapped the two counters would fail.
  s.sample.drops = 2;
  s.sample.attempts = 3;
  return s;
}

struct UptimeCase {
  const char* text;
  // Zero is a real figure and must be written; a negative value marks a text that gives none,
  // which is why the test branches on >= 0.
  int64_t seconds;
};
// GoogleTest finds this by the argument's type, so it must stay in the namespace of UptimeCase.
// The quotes keep the empty text visible in a failure message.
void PrintTo(const UptimeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Uptime : public ::testing::TestWithParam<UptimeCase> {};

// The uptime in seconds as the metrics and the JSON line give it (absent: -1),
// read by the drop rule's parser (status/uptime.h), day counts included.
TEST_P(Uptime, Seconds) {
  NamedSample s = Live("a", "Up", 0, 0, GetParam().text);
  const std::string text = Render({s});
  // The closing line feed pins the whole number: without it, a wanted 36000 would also be found in
  // 360000.
  const std::string want = "kestrow_router_link_uptime_seconds{router=\"a\"} " + std::to_string(GetParam().seconds) + "\n";
  if (GetParam().seconds >= 0) {
    EXPECT_NE(text.find(want), std::string::npos) << text;
  } else {
    // The brace limits the search to series, so a header line that names the family does not count
    // as a figure.
    EXPECT_EQ(text.find("kestrow_router_link_uptime_seconds{"), std::string::npos) << text;
  }
  auto j = nlohmann::json::parse(SampleJson(s, 0));
  if (GetParam().seconds >= 0) {
    EXPECT_EQ(j["uptime_seconds"], GetParam().seconds);
  } else {
    EXPECT_FALSE(j.contains("uptime_seconds"));
  }
}

// The clock is hours * 3600 + minutes * 60 + seconds: 1:02:03 is 3600 + 120 + 3 = 3723. A day adds
// 86400, so "3d 04:05:06" is 259200 + 14706 = 273906, with or without the blank. Hours have no
// upper limit here and the results go past 32 bits, while minutes and seconds need two digits and
// stay below 60. A sign, a missing hour or a trailing character refuses the whole text.
INSTANTIATE_TEST_SUITE_P(Table, Uptime,
                         ::testing::Values(UptimeCase{"1:02:03", 3723}, UptimeCase{"0:00:00", 0},
                                           UptimeCase{"10:00:00", 36000}, UptimeCase{"999999:59:59", 3599999999},
                                           UptimeCase{"", -1}, UptimeCase{"Down", -1}, UptimeCase{"1:2:03", -1},
                                           UptimeCase{"1:60:00", -1}, UptimeCase{"1:00:60", -1},
                                           UptimeCase{"1:02:03x", -1}, UptimeCase{":02:03", -1},
                                           UptimeCase{"-1:02:03", -1}, UptimeCase{"1234567890123:00:00", 4444444404442800},
                                           UptimeCase{"3d 04:05:06", 273906}, UptimeCase{"3d04:05:06", 273906},
                                           UptimeCase{"3 days, 04:05:06", 273906}, UptimeCase{"1 day 0:00:01", 86401}));

TEST(Metrics, EachRouterLabelledAndOddTextsEscaped) {
  // The status holds a quote, a backslash and a line feed, and the sending rate is negative. The
  // page must class the text as "other" and write the rate as 0.
  NamedSample odd = Live("b", "a\"b\\c\nd", -8, 16, "0:00:05");
  NamedSample gone{};
  gone.name = "c";
  gone.sample.values.state = ReaderState::kRefused;
  // An age of -1 must not go out as a figure: the loop over the absent texts below expects no age
  // series for this router.
  gone.sample.values.update_age_s = -1;
  std::strcpy(gone.sample.values.status, "Router Refused");
  MonitorFacts facts;
  facts.version = "1.2\"3";
  facts.revision = "ab\\c";
  std::string text = RenderMetrics({Live("a", "Up", 512, 8192, "1:02:03"), odd, gone}, facts, nullptr);

  // The expected text is escaped twice, once for the exposition format and once for C++: the
  // version 1.2"3 stands on the page as 1.2\"3 and in this literal as 1.2\\\"3.
  EXPECT_NE(text.find("kestrow_build_info{version=\"1.2\\\"3\",revision=\"ab\\\\c\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"b\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"c\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_line_status{router=\"b\",status=\"other\"} 1\n"), std::string::npos)
      << "a text neither up nor down";
  EXPECT_NE(text.find("kestrow_router_wan_address_info{router=\"a\",address=\"203.0.113.7\"} 1\n"), std::string::npos);
  // Rates are held in kilobits per second and written in bytes, a factor of 125: 512 * 125 =
  // 64000, and 8192 * 125 = 1024000 below.
  EXPECT_NE(text.find("kestrow_router_transmit_bytes_per_second{router=\"a\"} 64000\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_receive_bytes_per_second{router=\"a\"} 1024000\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_transmit_bytes_per_second{router=\"b\"} 0\n"), std::string::npos)
      << "a negative rate is no rate";
  EXPECT_NE(text.find("kestrow_router_link_uptime_seconds{router=\"a\"} 3723\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_drops_total{router=\"a\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_connection_attempts_total{router=\"a\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_last_update_age_seconds{router=\"a\"} 1\n"), std::string::npos);
  // An unreachable router: counters and flags, but no values that would pass for live ones.
  EXPECT_NE(text.find("kestrow_router_line_status{router=\"c\",status=\"unknown\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_line_status{router=\"c\",status=\"down\"} 0\n"), std::string::npos);
  // These are tails of family names, so one entry covers several families: "bytes_per_second"
  // rules out both the transmit and the receive series.
  for (const char* absent : {"wan_address_info{router=\"c\"", "bytes_per_second{router=\"c\"", "uptime_seconds{router=\"c\"",
                             "age_seconds{router=\"c\""})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("kestrow_router_reachable{router=\"c\"} 0\n"), std::string::npos);
  // Every family is declared once, before its samples.
  for (const char* family : {"kestrow_router_link_up", "kestrow_router_link_drops_total", "kestrow_router_line_status",
                             "kestrow_router_reader_state", "kestrow_router_wan_address_info"}) {
    // The blank after the name keeps kestrow_router_link_up from matching the header of
    // kestrow_router_link_uptime_seconds; the brace does the same for the series below.
    std::string type = std::string("# TYPE ") + family + " ";
    size_t at = text.find(type);
    // This has to stop the test: with npos, at + 1 would wrap to 0 and the two checks after it
    // would mean nothing.
    ASSERT_NE(at, std::string::npos) << family;
    EXPECT_EQ(text.find(type, at + 1), std::string::npos) << family;
    EXPECT_LT(at, text.find(std::string(family) + "{"));
  }
}

// A router that shows a day count before the clock ("3d 04:05:06") has only "3d"
// in the uptime field; the seconds the drop rule read from the row go out.
TEST(Metrics, UptimeAsTheDropRuleReadIt) {
  NamedSample s = Live("a", "Up", 1, 1, "3d");
  EXPECT_EQ(Render({s}).find("kestrow_router_link_uptime_seconds{"), std::string::npos)
      << "the field alone is no uptime";
  // The text is still "3d", so the figure can only come from uptime_s, which takes effect without
  // a readable text.
  s.sample.values.uptime_s = 273906;
  EXPECT_NE(Render({s}).find("kestrow_router_link_uptime_seconds{router=\"a\"} 273906\n"),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(SampleJson(s, 0))["uptime_seconds"], 273906);
}

// The outage counters: every cause of every router, zero or not, so that a rate
// over them never starts from a missing series.
TEST(Metrics, OutagesByCauseAndDowntime) {
  NamedSample a = Live("a", "Up", 1, 1, "0:00:05");
  // The slot is looked up by cause, so the test does not depend on the order of the array. The
  // cause left untouched, router_unreachable, must still appear with 0.
  a.sample.outages[OutageCauseIndex(OutageCause::kLineDrop)] = 2;
  a.sample.outages[OutageCauseIndex(OutageCause::kConnectionEnded)] = 1;
  a.sample.downtime_s = 75;
  a.sample.unwatched_s = 12;
  // The quote in the name checks that the router label is escaped in these families too.
  NamedSample b = Live("b\"x", "Up", 1, 1, "0:00:05");
  std::string text = Render({a, b});
  EXPECT_NE(text.find("# TYPE kestrow_router_outages_total counter\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE kestrow_router_downtime_seconds_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_outages_total{router=\"a\",cause=\"line_drop\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_outages_total{router=\"a\",cause=\"router_unreachable\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_outages_total{router=\"a\",cause=\"connection_ended\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_outages_total{router=\"b\\\"x\",cause=\"line_drop\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_downtime_seconds_total{router=\"a\"} 75\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_downtime_seconds_total{router=\"b\\\"x\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_unwatched_seconds_total{router=\"a\"} 12\n"), std::string::npos);
}

// The value of the series `head` (name and labels, as written) in `text`; -1 when absent.
double SeriesValue(const std::string& text, const std::string& head) {
  // The line feed in front and the blank behind make `head` match a whole series name, not part of
  // a longer one. A series on the very first line of `text` would not be found.
  size_t at = text.find("\n" + head + " ");
  if (at == std::string::npos) return -1;
  // The 2 skips that line feed and blank: "process_open_fds" has 16 characters, so its number
  // starts at at + 18. std::stod stops at the end of the line. A series whose value is -1 cannot
  // be told from a missing one.
  return std::stod(text.substr(at + head.size() + 2));
}

// The number of series of family `name` for router `router`.
int SeriesCount(const std::string& text, const std::string& name, const std::string& router) {
  // The comma means that only series with a further label after `router` are counted; a family
  // labelled by router alone gives 0.
  const std::string head = "\n" + name + "{router=\"" + router + "\",";
  int n = 0;
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
  return n;
}

// A fleet whose every value is at its widest (counters at 2^64 - 1, the line
// quality figures at their largest, an address that escapes to twice its
// length) writes a page longer than the room first reserved for it: the page
// grows and keeps every router's every line.
TEST(Metrics, WidestFiguresWrittenWhole) {
  auto widest = [](int i) {
    NamedSample r = Live("n" + std::to_string(i), "Up", INT32_MAX, INT32_MAX, "9:59:59");
    std::memset(r.sample.values.ip, '"', kTextSize - 1);
    // The fill has overwritten the terminator that Live copied in, so the last byte must be set
    // again.
    r.sample.values.ip[kTextSize - 1] = '\0';
    r.sample.values.update_age_s = INT32_MAX;
    r.sample.values.uptime_s = INT64_MAX;
    r.sample.drops = r.sample.drops_lost = r.sample.attempts = UINT64_MAX;
    r.sample.downtime_s = r.sample.unwatched_s = UINT64_MAX;
    for (uint64_t& o : r.sample.outages) o = UINT64_MAX;
    for (int k = 0; k < kFigureCount; ++k) {   // the largest rate in bytes that fits, and counters at their top
      // Multiplied by 125 this still fits in 64 bits: 73786976294838206 * 125 =
      // 9223372036854775750, while one more would pass INT64_MAX.
      r.sample.values.figures.value[k] = INT64_MAX / 125;
      r.sample.figure_totals.seen[k] = true;
      r.sample.figure_totals.total[k] = UINT64_MAX;
    }
    return r;
  };
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  constexpr int kRouters = 500;
  std::vector<NamedSample> routers;
  for (int i = 0; i < kRouters; ++i) routers.push_back(widest(i));
  const std::string page = Render(routers);
  // Each router adds the same lines; a family's header comes with its first series.
  const long one = lines(Render({widest(0)}));
  // The difference between two routers and one is what a router adds without the headers. If one
  // router gave 100 lines and two gave 160, `each` would be 60 and 500 routers 100 + 499 * 60 =
  // 30040. A new family therefore needs no change here.
  const long each = lines(Render({widest(0), widest(1)})) - one;
  EXPECT_EQ(lines(page), one + (kRouters - 1) * each);
  // Calling back() on an empty string is undefined, so an empty page must end the test here.
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), '\n');
  for (int i : {0, kRouters / 2, kRouters - 1}) {
    const std::string label = "n" + std::to_string(i);
    // This is compared as text because SeriesValue reads a double, which cannot hold 2^64 - 1 and
    // would hide a rounded last digit.
    EXPECT_NE(page.find("\nkestrow_router_link_drops_total{router=\"" + label + "\"} 18446744073709551615\n"),
              std::string::npos) << label;
    EXPECT_EQ(SeriesCount(page, "kestrow_router_reader_state", label), kReaderStateCount) << label;
  }
  std::string escaped;
  for (int k = 0; k < kTextSize - 1; ++k) escaped += "\\\"";
  EXPECT_NE(page.find("kestrow_router_wan_address_info{router=\"n499\",address=\"" + escaped + "\"} 1\n"),
            std::string::npos);
  // The router is live, so 0 is right only as long as kLive is not the last entry of
  // kReaderStates.
  EXPECT_NE(page.find("kestrow_router_reader_state{router=\"n499\",state=\"" +
                      std::string(kReaderStates[kReaderStateCount - 1].name) + "\"} 0\n"),
            std::string::npos) << "the last family's last line";
}

// Every reader state of the table: one series per state for each router, 1 for
// the router's own state only.
TEST(Metrics, ReaderStateIsOneSeriesPerState) {
  std::vector<NamedSample> routers;
  for (const ReaderStateTraits& st : kReaderStates) {
    NamedSample r{};
    r.name = st.name;   // the router named after its state
    // Nothing marks these samples as live, yet each must have its full set of state series.
    r.sample.values.state = st.state;
    routers.push_back(r);
  }
  const std::string text = Render(routers);
  for (const ReaderStateTraits& router : kReaderStates) {
    EXPECT_EQ(SeriesCount(text, "kestrow_router_reader_state", router.name), kReaderStateCount) << router.name;
    for (const ReaderStateTraits& st : kReaderStates) {
      const std::string head = std::string("kestrow_router_reader_state{router=\"") + router.name + "\",state=\"" +
                               st.name + "\"}";
      EXPECT_EQ(SeriesValue(text, head), st.state == router.state ? 1 : 0) << head;
    }
  }
  // A corrupted state reads as idle, as everywhere else.
  NamedSample bad{};
  bad.name = "x";
  bad.sample.values.state = static_cast<ReaderState>(200);
  const std::string one = Render({bad});
  EXPECT_EQ(SeriesValue(one, "kestrow_router_reader_state{router=\"x\",state=\"idle\"}"), 1);
  // The count shows that the unknown value adds no series of its own beside those of the table.
  EXPECT_EQ(SeriesCount(one, "kestrow_router_reader_state", "x"), kReaderStateCount);
}

struct LineCase {
  bool live;
  const char* status;
  const char* want;   // the one line status at 1
};
// The flag is printed because "Up" and "Down" each occur in both a live and a not live case.
void PrintTo(const LineCase& c, std::ostream* os) { *os << (c.live ? "live " : "not live ") << '"' << c.status << '"'; }

class LineStatusSeries : public ::testing::TestWithParam<LineCase> {};

// The router's text as up, down, other or unknown: four series, one of them 1.
TEST_P(LineStatusSeries, OneOfFourHolds) {
  NamedSample s = Live("r", GetParam().status, 1, 1, "0:00:01");
  // Live has set `reachable` and the status text, and both stay. A router that is not live must
  // read as unknown even with "Down" still in its text.
  s.sample.live = GetParam().live;
  const std::string text = Render({s});
  EXPECT_EQ(SeriesCount(text, "kestrow_router_line_status", "r"), 4) << text;
  for (const char* name : {"up", "down", "other", "unknown"}) {
    const std::string head = std::string("kestrow_router_line_status{router=\"r\",status=\"") + name + "\"}";
    // A missing series gives -1 from SeriesValue, so it fails here whether 1 or 0 is wanted.
    EXPECT_EQ(SeriesValue(text, head), std::strcmp(name, GetParam().want) == 0 ? 1 : 0) << head;
  }
}

// Letter case and surrounding blanks do not matter, so " UP " is up. An empty text from a live
// router is "other"; "unknown" is kept for routers that are not live.
INSTANTIATE_TEST_SUITE_P(Table, LineStatusSeries,
                         ::testing::Values(LineCase{true, "Up", "up"}, LineCase{true, " UP ", "up"},
                                           LineCase{true, "Down", "down"}, LineCase{true, "down", "down"},
                                           LineCase{true, "Training", "other"}, LineCase{true, "", "other"},
                                           LineCase{false, "Up", "unknown"}, LineCase{false, "Down", "unknown"}));

// The WAN address as an info metric while live, none otherwise or when blank.
TEST(Metrics, WanAddressOnlyWhileLive) {
  NamedSample a = Live("a", "Up", 1, 1, "0:00:01");
  NamedSample stale = Live("s", "Up", 1, 1, "0:00:01");
  stale.sample.live = false;
  NamedSample blank = Live("b", "Up", 1, 1, "0:00:01");
  blank.sample.values.ip[0] = '\0';
  const std::string text = Render({a, stale, blank});
  EXPECT_EQ(SeriesValue(text, "kestrow_router_wan_address_info{router=\"a\",address=\"203.0.113.7\"}"), 1);
  // The search ends after the router label, so a series with any address, even an empty one, would
  // fail.
  EXPECT_EQ(text.find("kestrow_router_wan_address_info{router=\"s\""), std::string::npos);
  EXPECT_EQ(text.find("kestrow_router_wan_address_info{router=\"b\""), std::string::npos);
}

// The monitor's own facts and, when given, the process figures.
TEST(Metrics, MonitorFactsAndProcessFigures) {
  MonitorFacts f;
  f.version = "2.0";
  f.revision = "0123abcd";
  f.reload_ok = false;
  // Quarters and halves are exact in binary, so the times can be compared with EXPECT_EQ. They
  // also need more digits than a stream's default six, so a shortened number would fail.
  f.reload_success_time_s = 1797931691.25;
  f.configured = 7;
  f.watched = 5;
  f.shard = 2;
  f.shards = 3;
  ProcessStats p;
  p.cpu_seconds = 1.5;
  p.resident_bytes = 4096 * 300;
  // The value lies beyond 32 bits, and the ull suffix is needed because shifting a 32-bit int by
  // 33 is undefined.
  p.virtual_bytes = 1ull << 33;
  p.start_time_s = 1797931000.5;
  p.open_fds = 12;
  p.max_fds = 1024;
  std::string text = RenderMetrics({}, f, &p);
  EXPECT_EQ(SeriesValue(text, "kestrow_build_info{version=\"2.0\",revision=\"0123abcd\"}"), 1) << text;
  EXPECT_EQ(SeriesValue(text, "kestrow_config_last_reload_successful"), 0);
  EXPECT_EQ(SeriesValue(text, "kestrow_config_last_reload_success_timestamp_seconds"), 1797931691.25);
  EXPECT_EQ(SeriesValue(text, "kestrow_routers_configured"), 7);
  EXPECT_EQ(SeriesValue(text, "kestrow_routers_watched"), 5);
  EXPECT_EQ(SeriesValue(text, "kestrow_shard_info{shard=\"2\",shards=\"3\"}"), 1);
  EXPECT_EQ(SeriesValue(text, "process_cpu_seconds_total"), 1.5);
  EXPECT_EQ(SeriesValue(text, "process_resident_memory_bytes"), 4096 * 300);
  EXPECT_EQ(SeriesValue(text, "process_virtual_memory_bytes"), static_cast<double>(1ull << 33));
  EXPECT_EQ(SeriesValue(text, "process_start_time_seconds"), 1797931000.5);
  EXPECT_EQ(SeriesValue(text, "process_open_fds"), 12);
  EXPECT_EQ(SeriesValue(text, "process_max_fds"), 1024);
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);

  f.reload_ok = true;
  p.max_fds = -1;   // unlimited: no figure
  text = RenderMetrics({}, f, &p);
  EXPECT_EQ(SeriesValue(text, "kestrow_config_last_reload_successful"), 1);
  // The bare name is searched, so a header without a series would fail as well.
  EXPECT_EQ(text.find("process_max_fds"), std::string::npos);
  text = RenderMetrics({}, f, nullptr);
  EXPECT_EQ(text.find("process_"), std::string::npos) << "no /proc, no process figures";
}

TEST(JsonLines, SampleAndEventsCarryTheirFields) {
  NamedSample s = Live("a", "Up", 512, 8192, "1:02:03");
  auto j = nlohmann::json::parse(SampleJson(s, 1797931691.5));
  EXPECT_EQ(j["type"], "sample");
  EXPECT_EQ(j["router"], "a");
  EXPECT_EQ(j["time"], 1797931691.5);
  EXPECT_EQ(j["state"], "live");
  EXPECT_EQ(j["uptime_seconds"], 3723);
  // The JSON line keeps the rate in kilobits, unlike the metrics, where the same 512 becomes 64000
  // bytes.
  EXPECT_EQ(j["tx_kbps"], 512);
  EXPECT_EQ(j["last_update_age_seconds"], 1);

  // The event's time is in milliseconds and goes out in seconds: the last three digits, 250,
  // become .25. The earlier text comes before the new one.
  LinkEvent drop{LinkEventKind::kDrop, 1797931690250, "5:12:40", "0:00:00", {}, {}};
  j = nlohmann::json::parse(EventJson("a", drop));
  EXPECT_EQ(j["event"], "drop");
  EXPECT_EQ(j["time"], 1797931690.25);
  EXPECT_EQ(j["previous_uptime"], "5:12:40");
  EXPECT_EQ(j["uptime"], "0:00:00");
  EXPECT_EQ(EventText(drop), "link dropped after 5:12:40");

  // Control bytes in a status must survive the trip: the event stays on one line, and parsing it
  // gives back the same two bytes.
  LinkEvent status{LinkEventKind::kStatusText, 0, "Up", "\x01\x7f", {}, {}};
  std::string line = EventJson("a", status);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(line)["status"], "\x01\x7f");

  // The last two fields are the state before and the state after, in that order; the texts are
  // left empty for this kind.
  LinkEvent state{LinkEventKind::kReaderState, 0, "", "", ReaderState::kLive, ReaderState::kRefused};
  j = nlohmann::json::parse(EventJson("a", state));
  EXPECT_EQ(j["state"], "refused");
  EXPECT_EQ(j["previous_state"], "live");
  EXPECT_EQ(EventText(state), "not reachable (Router Refused); retrying");
}

}  // namespace
