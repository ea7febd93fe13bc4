// RFC 4180 CSV: fields one by one, and the two exports read back by a separate parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/csv.h"
#include "history_fixture.h"
#include "test_support.h"

namespace {

// The field is what goes in and written is the exact text expected for it, enclosing quotes
// included. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct FieldCase {
  const char* name;
  std::string field;
  std::string written;
};

class CsvField : public ::testing::TestWithParam<FieldCase> {};

// Each field is written twice because the flag decides the separator: with true the field opens
// the row and no comma goes before it, with false a comma does. For 1,5 the second row must read
// a,"1,5", so the separating comma stays outside the quotes.
TEST_P(CsvField, IsQuotedOnlyWhenItMustBe) {
  std::string row;
  CsvAppendField(&row, GetParam().field, true);
  EXPECT_EQ(row, GetParam().written);
  std::string two = "a";
  CsvAppendField(&two, GetParam().field, false);
  EXPECT_EQ(two, "a," + GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsvField,
    ::testing::Values(FieldCase{"plain", "Up", "Up"}, FieldCase{"empty", "", ""},
                      FieldCase{"space_kept", " a b ", " a b "},
                      FieldCase{"comma", "1,5", "\"1,5\""},
                      FieldCase{"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      FieldCase{"only_quote", "\"", "\"\"\"\""},
                      FieldCase{"newline", "a\nb", "\"a\nb\""},
                      FieldCase{"carriage_return", "a\rb", "\"a\rb\""},
                      FieldCase{"crlf_and_comma", "x,\r\ny", "\"x,\r\ny\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A separate RFC 4180 reader: records of fields, CR LF between records.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // There is a record from the start, so rows.back() is valid before a character is read.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one. In "say ""hi""" the last three
      // quotes are a pair, which gives one quote character, and then the one that closes the
      // field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') { field += '"'; ++i; }
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      was_quoted = false;
      // The next record is opened as soon as CR LF is seen, even when the text ends there.
      rows.emplace_back();
      ++i;
    } else {
      field += c;   // a bare CR or LF outside quotes would be a fault: kept to show up
    }
  }
  // A text ending in CR LF leaves an empty last record, which is dropped: "a,b\r\n" gives one
  // record, not two. A last record without CR LF still gets its final field, even an empty one
  // after a comma.
  if (!rows.back().empty() || !field.empty()) rows.back().push_back(field);
  else rows.pop_back();
  return rows;
}

class CsvExport : public HistoryDir {
 protected:
  // The expected cells are UTC times, with kT0 as 2026-12-21 00:00:00, so the zone is fixed before
  // a test formats a time.
  void SetUp() override {
    HistoryDir::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(CsvExport, OutagesFieldByField) {
  std::vector<HistoryOutage> o(5);
  // An end of -1 marks an outage still open: its end cell is empty, while the 30 seconds so far
  // are still written.
  o[0] = {kT0 + 7200, -1, 30, OutageCause::kRouterUnreachable, "", false};
  // 3733 - 3600 is 133 seconds, hence an end of 01:02:13. The text also holds a comma and quotes,
  // so formula guarding and quoting are tested on one cell.
  o[1] = {kT0 + 3600, kT0 + 3733, 133, OutageCause::kLineDrop, "=1+2,\"x\"", false};
  o[2] = {kT0, kT0 + 60, 60, OutageCause::kConnectionEnded, "", true};
  o[3] = {kT0 - 600, kT0 - 540, 60, OutageCause::kLineDown, "", false};
  o[4] = {kT0 - 1200, kT0 - 900, 300, OutageCause::kWrongPassword, "", false};
  auto rows = ParseCsv(HistoryOutagesCsv(o));
  // The header and one record per outage, in the order given.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"start", "end", "downtime_s", "uptime_before", "cause", "note", "of"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2026-12-21 02:00:00", "", "30", "", "router unreachable",
                                               "still going on", "watching"}));
  // A router's text that a spreadsheet would run as a formula is kept as text.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2026-12-21 01:00:00", "2026-12-21 01:02:13", "133",
                                               "'=1+2,\"x\"", "line drop", "", "line"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"2026-12-21 00:00:00", "2026-12-21 00:01:00", "60", "",
                                               "connection ended", "ended while Kestrow was not running",
                                               "watching"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"2026-12-20 23:50:00", "2026-12-20 23:51:00", "60", "",
                                               "line down", "", "line"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"2026-12-20 23:40:00", "2026-12-20 23:45:00", "300", "",
                                               "wrong password", "", "watching"}));
}

TEST_F(CsvExport, SamplesOfASpanFromTheStore) {
  History* h = HistoryOpen(Path().c_str(), kT0);
  TickReading(h, kT0 + 1, 100, 2000);
  // The false makes this reading count in seconds but not in up_seconds, so the row has 2 and 1.
  // Its rates still count: the means are (100 + 300) / 2 = 200 and (2000 + 4000) / 2 = 3000.
  TickReading(h, kT0 + 2, 300, 4000, false);
  // This moves the clock into the next minute without a reading.
  HistoryTick(h, kT0 + 60, nullptr);
  std::vector<HistorySample> s;
  ASSERT_TRUE(HistorySamples(h, kT0, kT0 + 3600, 60, &s));
  HistoryClose(h, kT0 + 61);
  auto rows = ParseCsv(HistorySamplesCsv(s, 60));
  // The span asked for is an hour, but only the minute with readings gives a record.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "step_s", "seconds", "up_seconds", "tx_min", "tx_mean",
                                               "tx_max", "rx_min", "rx_mean", "rx_max"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2026-12-21 00:00:00", "60", "2", "1", "100", "200", "300",
                                               "2000", "3000", "4000"}));
}

// Times are written with a four-digit year or not at all: strftime's %Y wrote
// years below 1000 short, a '-' before year 0 (a cell a spreadsheet would take
// for a formula), and a negative year for the last years struct tm can hold.
TEST_F(CsvExport, TimesHaveFourDigitYearsOrAreEmpty) {
  struct TimeCase {
    int64_t t;
    const char* written;
  };
  // The limits are tried from both sides: 253402300799 is written and one second more gives an
  // empty cell. INT64_MIN lies in a year too large for the int in struct tm.
  const TimeCase cases[] = {
      {-62167219200, "0000-01-01 00:00:00"},   // the first second of year 0
      {-62167219201, ""},                      // the last of year -1
      {-30610224001, "0999-12-31 23:59:59"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, ""},                      // year 10000
      {67768036191676799, ""},                 // the last second of a year tm_year holds
      {INT64_MIN, ""},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.t);
    HistorySample s{};
    s.t = c.t;
    std::vector<HistoryOutage> o(1);
    o[0] = {c.t, c.t, 0, OutageCause::kLineDrop, "", false};
    auto samples = ParseCsv(HistorySamplesCsv({s}, 60));
    auto outages = ParseCsv(HistoryOutagesCsv(o));
    // These stop the test before record 1 is indexed below; a time that cannot be written must
    // empty its cell, not drop the record.
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(samples[1][0], c.written);
    EXPECT_EQ(outages[1][0], c.written);
    EXPECT_EQ(outages[1][1], c.t < 0 ? "" : c.written);   // a negative end is an open outage's
  }
}

TEST_F(CsvExport, WriteReplacesTheFileWholeOrSaysWhy) {
  std::string path = Path("out.csv");
  std::string error;
  ASSERT_TRUE(HistoryWriteText(path.c_str(), "a,b\r\n", &error)) << error;
  // The second text is shorter on purpose: written over the first without cutting it, it would
  // leave "c\r\n\r\n".
  ASSERT_TRUE(HistoryWriteText(path.c_str(), "c\r\n", &error)) << error;
  EXPECT_EQ(ReadFileText(path), "c\r\n");
  // No text may remain under the .part name after a successful write.
  EXPECT_EQ(ReadFileText(path + ".part"), "");
  std::string missing = Path("no/such/dir.csv");
  EXPECT_FALSE(HistoryWriteText(missing.c_str(), "x", &error));
  // The message must carry the full path and the system's reason, here that of a directory that
  // does not exist.
  EXPECT_EQ(error, "Cannot write " + missing + ": No such file or directory");
}

}  // namespace
