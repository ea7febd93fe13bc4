// The exposition text and JSON lines built from samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/report.h"

namespace {

// A reachable router showing `status` with the given rates and uptime.
NamedSample Live(const std::string& name, const char* status, int tx, int rx, const char* uptime) {
  NamedSample s{};
  s.name = name;
  std::strcpy(s.sample.values.status, status);
  std::strcpy(s.sample.values.uptime, uptime);
  std::strcpy(s.sample.values.ip, "203.0.113.7");
  s.sample.values.tx_rate = tx;
  s.sample.values.rx_rate = rx;
  s.sample.values.state = ReaderState::kLive;
  s.sample.values.update_age_s = 1;
  s.sample.reachable = true;
  s.sample.live = true;
  s.sample.link_up = std::strcmp(status, "Up") == 0;
  s.sample.drops = 2;
  s.sample.attempts = 3;
  return s;
}

struct UptimeCase {
  const char* text;
  int64_t seconds;
};
void PrintTo(const UptimeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Uptime : public ::testing::TestWithParam<UptimeCase> {};

// The uptime in seconds as the metrics and the JSON line give it (absent: -1),
// read by the drop rule's parser (status/uptime.h), day counts included.
TEST_P(Uptime, Seconds) {
  NamedSample s = Live("a", "Up", 0, 0, GetParam().text);
  const std::string text = RenderMetrics({s}, "1");
  const std::string want = "kestrow_router_link_uptime_seconds{router=\"a\"} " + std::to_string(GetParam().seconds) + "\n";
  if (GetParam().seconds >= 0) {
    EXPECT_NE(text.find(want), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("kestrow_router_link_uptime_seconds{"), std::string::npos) << text;
  }
  auto j = nlohmann::json::parse(SampleJson(s, 0));
  if (GetParam().seconds >= 0) {
    EXPECT_EQ(j["uptime_seconds"], GetParam().seconds);
  } else {
    EXPECT_FALSE(j.contains("uptime_seconds"));
  }
}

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
  NamedSample odd = Live("b", "a\"b\\c\nd", -8, 16, "0:00:05");
  NamedSample gone{};
  gone.name = "c";
  gone.sample.values.state = ReaderState::kRefused;
  gone.sample.values.update_age_s = -1;
  std::strcpy(gone.sample.values.status, "Router refused");
  std::string text = RenderMetrics({Live("a", "Up", 512, 8192, "1:02:03"), odd, gone}, "1.2\"3");

  EXPECT_NE(text.find("kestrow_build_info{version=\"1.2\\\"3\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"b\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_up{router=\"c\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_status_info{router=\"b\",status=\"a\\\"b\\\\c\\nd\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_transmit_bytes_per_second{router=\"a\"} 64000\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_receive_bytes_per_second{router=\"a\"} 1024000\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_transmit_bytes_per_second{router=\"b\"} 0\n"), std::string::npos)
      << "a negative rate is no rate";
  EXPECT_NE(text.find("kestrow_router_link_uptime_seconds{router=\"a\"} 3723\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_link_drops_total{router=\"a\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_connection_attempts_total{router=\"a\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_last_update_age_seconds{router=\"a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_reader_state_info{router=\"a\",state=\"live\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestrow_router_reader_state_info{router=\"c\",state=\"refused\"} 1\n"), std::string::npos);
  // An unreachable router: counters and flags, but no values that would pass for live ones.
  for (const char* absent : {"status_info{router=\"c\"", "bytes_per_second{router=\"c\"", "uptime_seconds{router=\"c\"",
                             "age_seconds{router=\"c\""})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("kestrow_router_reachable{router=\"c\"} 0\n"), std::string::npos);
  // Every family is declared once, before its samples.
  for (const char* family : {"kestrow_router_link_up", "kestrow_router_link_drops_total", "kestrow_router_status_info"}) {
    std::string type = std::string("# TYPE ") + family + " ";
    size_t at = text.find(type);
    ASSERT_NE(at, std::string::npos) << family;
    EXPECT_EQ(text.find(type, at + 1), std::string::npos) << family;
    EXPECT_LT(at, text.find(std::string(family) + "{"));
  }
}

// A router that shows a day count before the clock ("3d 04:05:06") has only "3d"
// in the uptime field; the seconds the drop rule read from the row go out.
TEST(Metrics, UptimeAsTheDropRuleReadIt) {
  NamedSample s = Live("a", "Up", 1, 1, "3d");
  EXPECT_EQ(RenderMetrics({s}, "1").find("kestrow_router_link_uptime_seconds{"), std::string::npos)
      << "the field alone is no uptime";
  s.sample.values.uptime_s = 273906;
  EXPECT_NE(RenderMetrics({s}, "1").find("kestrow_router_link_uptime_seconds{router=\"a\"} 273906\n"),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(SampleJson(s, 0))["uptime_seconds"], 273906);
}

// The outage counters: every cause of every router, zero or not, so that a rate
// over them never starts from a missing series.
TEST(Metrics, OutagesByCauseAndDowntime) {
  NamedSample a = Live("a", "Up", 1, 1, "0:00:05");
  a.sample.outages[OutageCauseIndex(OutageCause::kLineDrop)] = 2;
  a.sample.outages[OutageCauseIndex(OutageCause::kConnectionEnded)] = 1;
  a.sample.downtime_s = 75;
  a.sample.unwatched_s = 12;
  NamedSample b = Live("b\"x", "Up", 1, 1, "0:00:05");
  std::string text = RenderMetrics({a, b}, "1");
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

TEST(JsonLines, SampleAndEventsCarryTheirFields) {
  NamedSample s = Live("a", "Up", 512, 8192, "1:02:03");
  auto j = nlohmann::json::parse(SampleJson(s, 1797931691.5));
  EXPECT_EQ(j["type"], "sample");
  EXPECT_EQ(j["router"], "a");
  EXPECT_EQ(j["time"], 1797931691.5);
  EXPECT_EQ(j["state"], "live");
  EXPECT_EQ(j["uptime_seconds"], 3723);
  EXPECT_EQ(j["tx_kbps"], 512);
  EXPECT_EQ(j["last_update_age_seconds"], 1);

  LinkEvent drop{LinkEventKind::kDrop, 1797931690250, "5:12:40", "0:00:00", {}, {}};
  j = nlohmann::json::parse(EventJson("a", drop));
  EXPECT_EQ(j["event"], "drop");
  EXPECT_EQ(j["time"], 1797931690.25);
  EXPECT_EQ(j["previous_uptime"], "5:12:40");
  EXPECT_EQ(j["uptime"], "0:00:00");
  EXPECT_EQ(EventText(drop), "link dropped after 5:12:40");

  LinkEvent status{LinkEventKind::kStatusText, 0, "Up", "\x01\x7f", {}, {}};
  std::string line = EventJson("a", status);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(line)["status"], "\x01\x7f");

  LinkEvent state{LinkEventKind::kReaderState, 0, "", "", ReaderState::kLive, ReaderState::kRefused};
  j = nlohmann::json::parse(EventJson("a", state));
  EXPECT_EQ(j["state"], "refused");
  EXPECT_EQ(j["previous_state"], "live");
  EXPECT_EQ(EventText(state), "not reachable (Router refused); retrying");
}

}  // namespace
