// The line quality figures in the history: fed tick by tick through the real feed
// into a real SQLite file, read back per point and as CSV; an old file upgraded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "history/csv.h"
#include "history/feed.h"
#include "history/schema.h"
#include "history_fixture.h"
#include "status/figure_text.h"
#include "test_support.h"

namespace {

constexpr int64_t kNone = kFigureNone;

// One second's reading: live or not, the figures the router shows then and its
// line status.
struct Second {
  bool live;
  std::vector<std::pair<Figure, int64_t>> figures;
  const char* status;
};

// `count` live seconds showing the same figures.
std::vector<Second> Seconds(int count, std::vector<std::pair<Figure, int64_t>> figures, bool live = true,
                            const char* status = "Up") {
  return std::vector<Second>(static_cast<size_t>(count), Second{live, std::move(figures), status});
}

std::vector<Second> Join(std::initializer_list<std::vector<Second>> parts) {
  std::vector<Second> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds `seconds` from kT0 on, one tick each, through HistoryFeedTick, and closes.
void Feed(const std::string& path, const std::vector<Second>& seconds, int64_t start = kT0) {
  History* h = HistoryOpen(path.c_str(), start);
  ASSERT_TRUE(HistoryRecording(h)) << HistoryProblem(h);
  HistoryFeed feed;
  HistoryFeedInit(&feed);
  int64_t t = start;
  for (const Second& s : seconds) {
    LinkEvents ev{};
    LinkValues v{};
    v.state = s.live ? ReaderState::kLive : ReaderState::kNoRouter;
    std::snprintf(v.status, sizeof v.status, "%s", s.status);
    v.update_age_s = 0;
    ev.updates = 1;
    v.tx_rate = 800;
    v.rx_rate = 8000;
    LineFiguresClear(&v.figures);
    for (const auto& [f, value] : s.figures) v.figures.value[static_cast<int>(f)] = value;
    OutageEvent out[kMaxOutageEvents];
    HistoryFeedTick(&feed, h, ev, v, t, out);
    ++t;
  }
  HistoryClose(h, t);
}

// The points of [kT0, kT0 + 1 day) as "minute:name=value/seconds", in order.
std::string Points(const std::string& path, int64_t step = 60) {
  History* h = HistoryOpen(path.c_str(), kT0 + 86400, true);
  std::vector<HistoryFigurePoint> points;
  EXPECT_TRUE(HistoryFigures(h, kT0 - 86400 * 40, kT0 + 86400, step, &points)) << HistoryProblem(h);
  HistoryClose(h, kT0 + 86400);
  std::string out;
  for (const HistoryFigurePoint& p : points) {
    if (!out.empty()) out += ' ';
    out += std::to_string((p.t - kT0) / 60) + ":" + FigureTraitsOf(p.figure).name + "=" + std::to_string(p.value) +
           "/" + std::to_string(p.seconds);
  }
  return out;
}

struct FiguresCase {
  const char* name;
  std::vector<Second> seconds;
  std::string points;   // Points() after them
};

class Figures : public HistoryDir, public ::testing::WithParamInterface<FiguresCase> {};

TEST_P(Figures, KeptPerMinute) {
  Feed(Path(), GetParam().seconds);
  EXPECT_EQ(Points(Path()), GetParam().points);
  RawDb raw(Path());
  // The rate samples beside them are as they always were: one per live second.
  int64_t live = 0;
  for (const Second& s : GetParam().seconds) live += s.live ? 1 : 0;
  EXPECT_EQ(raw.Int("SELECT coalesce(sum(n), 0) FROM minute_samples"), live);
}

constexpr Figure kSnr = Figure::kSnrMarginDown;
constexpr Figure kAtt = Figure::kAttenuationUp;
constexpr Figure kCrc = Figure::kCrcDown;
constexpr Figure kResyncs = Figure::kResyncs;

INSTANTIATE_TEST_SUITE_P(
    Sequences, Figures,
    ::testing::Values(
        FiguresCase{"none_shown_keeps_none", Join({Seconds(90, {}), Seconds(30, {{kSnr, kNone}})}), ""},
        FiguresCase{"gauge_is_the_minutes_mean",
                    Join({Seconds(30, {{kSnr, 60}}), Seconds(30, {{kSnr, 71}}), Seconds(60, {{kSnr, -5}})}),
                    "0:snr_margin_down=66/60 1:snr_margin_down=-5/60"},
        FiguresCase{"gauge_only_where_shown", Join({Seconds(20, {{kAtt, 235}}), Seconds(40, {})}),
                    "0:attenuation_up=235/20"},
        FiguresCase{"gauge_only_while_the_line_is_up",
                    Join({Seconds(40, {{kSnr, 65}, {kCrc, 10}}), Seconds(20, {{kSnr, 0}, {kCrc, 14}}, true, "Down")}),
                    "0:snr_margin_down=65/40 0:crc_down=4/60"},
        FiguresCase{"counter_is_the_minutes_increase",
                    Join({Seconds(30, {{kCrc, 100}}), Seconds(30, {{kCrc, 112}}), Seconds(60, {{kCrc, 130}})}),
                    "0:crc_down=12/60 1:crc_down=18/60"},
        FiguresCase{"counter_reset_starts_again_from_0",
                    Join({Seconds(30, {{kCrc, 100}}), Seconds(10, {{kCrc, 4}}), Seconds(20, {{kCrc, 9}})}),
                    "0:crc_down=9/60"},
        FiguresCase{"counter_goes_on_over_a_time_not_live",
                    Join({Seconds(60, {{kResyncs, 2}}), Seconds(60, {{kResyncs, 2}}, false), Seconds(60, {{kResyncs, 3}})}),
                    "0:resyncs=0/60 2:resyncs=1/60"},
        FiguresCase{"bad_readings_are_none",
                    Join({Seconds(30, {{kCrc, -4}, {kSnr, kHistoryFigureLimit + 1}}), Seconds(30, {{kCrc, 7}, {kSnr, 50}})}),
                    "0:snr_margin_down=50/30 0:crc_down=0/30"},
        FiguresCase{"figures_in_table_order",
                    Seconds(60, {{kResyncs, 1}, {kCrc, 3}, {kAtt, 120}, {kSnr, 61}}),
                    "0:snr_margin_down=61/60 0:attenuation_up=120/60 0:crc_down=0/60 0:resyncs=0/60"}),
    [](const auto& info) { return std::string(info.param.name); });

// Points of several minutes: a gauge's mean over the seconds shown, a counter's increases added.
TEST_F(HistoryDir, FiguresOfAWiderPointAddUp) {
  Feed(Path(), Join({Seconds(60, {{kSnr, 60}, {kCrc, 10}}), Seconds(60, {{kSnr, 80}, {kCrc, 15}}),
                     Seconds(120, {{kCrc, 40}})}));
  EXPECT_EQ(Points(Path(), 300), "0:snr_margin_down=70/120 0:crc_down=30/240");
}

// Minutes older than the minute rows' days are folded into hours, figures too: the
// points read the same afterwards.
TEST_F(HistoryDir, FoldedFiguresReadTheSame) {
  const int64_t old = kT0 - (kHistoryMinuteDays + 2) * 86400;
  Feed(Path(), Join({Seconds(60, {{kSnr, 60}, {kCrc, 10}}), Seconds(60, {{kSnr, 90}, {kCrc, 25}})}), old);
  const std::string before = Points(Path(), 3600);
  {
    History* h = HistoryOpen(Path().c_str(), kT0);   // a tick in a new hour folds
    HistoryTick(h, kT0 + 1, nullptr);
    HistoryClose(h, kT0 + 2);
  }
  EXPECT_EQ(before, Points(Path(), 3600));
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_figures"), 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM hour_figures"), 2);
  EXPECT_NE(before.find("snr_margin_down=75/120"), std::string::npos) << before;
  EXPECT_NE(before.find("crc_down=15/120"), std::string::npos) << before;
}

// The CSV of samples gets one column per figure shown, after the samples' own
// columns, empty where the router did not show it; without figures it is as it was.
TEST_F(HistoryDir, CsvHasAColumnPerFigureShown) {
  Feed(Path(), Join({Seconds(60, {}), Seconds(60, {{kSnr, 79}, {kCrc, 5}}), Seconds(60, {{kCrc, 9}, {kAtt, -3}})}));
  History* h = HistoryOpen(Path().c_str(), kT0 + 3600, true);
  std::vector<HistorySample> samples;
  std::vector<HistoryFigurePoint> figures;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 3600, 60, &samples));
  ASSERT_TRUE(HistoryFigures(h, kT0, kT0 + 3600, 60, &figures));
  HistoryClose(h, kT0 + 3600);
  ASSERT_EQ(samples.size(), 3u);
  const std::string plain = HistorySamplesCsv(samples, 60);
  EXPECT_EQ(HistorySamplesCsv(samples, {}, 60), plain);
  const std::string csv = HistorySamplesCsv(samples, figures, 60);
  std::vector<std::string> lines;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u) << csv;
  const std::string head = "time,step_s,seconds,up_seconds,tx_min,tx_mean,tx_max,rx_min,rx_mean,rx_max";
  EXPECT_EQ(plain.substr(0, head.size() + 2), head + "\r\n");
  EXPECT_EQ(lines[0], head + ",snr_margin_down,attenuation_up,crc_down");
  // The fields after the samples' ten.
  auto tail = [](const std::string& line) {
    size_t at = 0;
    for (int i = 0; i < 10 && at != std::string::npos; ++i) at = line.find(',', at + (i ? 1 : 0));
    return at == std::string::npos ? std::string("<short>") : line.substr(at + 1);
  };
  EXPECT_EQ(tail(lines[1]), ",,") << lines[1];
  EXPECT_EQ(tail(lines[2]), "7.9,,0") << lines[2];
  EXPECT_EQ(tail(lines[3]), ",-0.3,4") << lines[3];
}

// A history of the last schema without figures upgrades in place: its samples
// read as before, no figure is made up for them, and new minutes get figures.
TEST_F(HistoryDir, AnOldHistoryGainsFiguresAndKeepsItsSamples) {
  {
    RawDb raw(Path());
    ASSERT_EQ(HistoryMigrate(raw.get(), 0, 3), SQLITE_OK);
    raw.Exec("INSERT INTO events(t, kind) VALUES(" + std::to_string(kT0 - 600) + ", 6);"
             "INSERT INTO minute_samples VALUES(" + std::to_string(kT0 - 120) +
             ", 60, 60, 10, 1200, 30, 100, 12000, 300);");
  }
  Feed(Path(), Seconds(60, {{kSnr, 55}}));
  EXPECT_EQ(Points(Path()), "0:snr_margin_down=55/60");
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("PRAGMA user_version"), HistorySchemaLatest());
  EXPECT_EQ(raw.Text("SELECT n || ' ' || tx_sum || ' ' || rx_max FROM minute_samples WHERE t = " +
                     std::to_string(kT0 - 120)),
            "60 1200 300");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM minute_figures"), 1);
}

TEST(FigureValueText, TenthsOfADbAsDbOthersAsTheyAre) {
  const struct {
    Figure figure;
    int64_t value;
    const char* text;
  } cases[] = {
      {Figure::kSnrMarginDown, 79, "7.9"},     {Figure::kSnrMarginUp, -5, "-0.5"},
      {Figure::kAttenuationDown, 0, "0.0"},    {Figure::kAttenuationUp, -123, "-12.3"},
      {Figure::kSnrMarginDown, INT64_MIN + 1, "-922337203685477580.7"},
      {Figure::kSyncDown, 11999, "11999"},     {Figure::kCrcDown, 0, "0"},
      {Figure::kErroredSeconds, 17, "17"},
  };
  for (const auto& c : cases) EXPECT_EQ(FigureValueText(c.figure, c.value), c.text) << c.value;
}

}  // namespace
