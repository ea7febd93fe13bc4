// RFC 4180 CSV of the history.
#include "history/csv.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "status/figure_text.h"

namespace {

// Local time as "YYYY-MM-DD HH:MM:SS+HH:MM", with its offset from UTC (RFC 3339
// with a space); empty when it cannot be formatted or its year has not four
// digits (0000 to 9999). strftime's %Y would print the years below 1000 short,
// a leading '-' before year 0, and a wrong year near the end of struct tm's range.
std::string LocalTime(int64_t t) {
  time_t secs = static_cast<time_t>(t);
  tm local{};
  if (!localtime_r(&secs, &local) || local.tm_year < -1900 || local.tm_year > 9999 - 1900) return "";
  // The offset in minutes; zones lie within a day of UTC, so it has two hour digits.
  const long offset_min = local.tm_gmtoff / 60;
  if (offset_min <= -24 * 60 || offset_min >= 24 * 60) return "";
  const long off = offset_min < 0 ? -offset_min : offset_min;
  // 25 characters: the year has four digits, each other field two. Sized for
  // any int in each field, so that no field's width can cut the text short.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_min < 0 ? '-' : '+', off / 60, off % 60);
  return buf;
}

// A text that came from the router, made safe for spreadsheets: one that a
// spreadsheet would take for a formula (=, +, -, @, TAB, CR first) gets a leading '.
std::string RouterText(const char* text) {
  std::string s = text;
  if (!s.empty() && std::strchr("=+-@\t\r", s[0])) s.insert(s.begin(), '\'');
  return s;
}

void AppendRow(std::string* out, std::initializer_list<std::string_view> fields) {
  std::string row;
  bool first = true;
  for (std::string_view f : fields) {
    CsvAppendField(&row, f, first);
    first = false;
  }
  CsvEndRow(&row);
  *out += row;
}

}  // namespace

void CsvAppendField(std::string* row, std::string_view field, bool first) {
  if (!first) row->push_back(',');
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row->append(field);
    return;
  }
  row->push_back('"');
  for (char c : field) {
    if (c == '"') row->push_back('"');
    row->push_back(c);
  }
  row->push_back('"');
}

void CsvEndRow(std::string* row) { row->append("\r\n"); }

std::string HistoryOutagesCsv(const std::vector<HistoryOutage>& outages) {
  std::string out;
  AppendRow(&out, {"start", "end", "downtime_s", "uptime_before", "cause", "note", "of"});
  for (const HistoryOutage& o : outages) {
    const char* note = o.end < 0 ? "still going on" : o.ended_offline ? "ended while Kestrow was not running" : "";
    AppendRow(&out, {LocalTime(o.start), o.end < 0 ? std::string() : LocalTime(o.end),
                     std::to_string(o.downtime), RouterText(o.uptime_before), OutageCauseName(o.cause),
                     note, OutageCauseOf(o.cause)});
  }
  return out;
}

std::string HistorySamplesCsv(const std::vector<HistorySample>& samples, int64_t step) {
  return HistorySamplesCsv(samples, {}, step);
}

std::string HistorySamplesCsv(const std::vector<HistorySample>& samples,
                              const std::vector<HistoryFigurePoint>& figures, int64_t step) {
  bool shown[kFigureCount] = {};
  for (const HistoryFigurePoint& p : figures) shown[static_cast<int>(p.figure)] = true;
  std::string out;
  {
    std::string row;
    bool first = true;
    for (const char* name : {"time", "step_s", "seconds", "up_seconds", "tx_min", "tx_mean", "tx_max", "rx_min",
                             "rx_mean", "rx_max"}) {
      CsvAppendField(&row, name, first);
      first = false;
    }
    for (const FigureTraits& f : kFigures) {
      if (shown[static_cast<int>(f.figure)]) CsvAppendField(&row, f.name, false);
    }
    CsvEndRow(&row);
    out += row;
  }
  size_t next = 0;   // the first figure point not yet written; both lists run oldest first
  for (const HistorySample& s : samples) {
    std::string row;
    bool first = true;
    for (const std::string& field :
         {LocalTime(s.t), std::to_string(step), std::to_string(s.seconds), std::to_string(s.up_seconds),
          std::to_string(s.tx_min), std::to_string(s.tx_mean), std::to_string(s.tx_max), std::to_string(s.rx_min),
          std::to_string(s.rx_mean), std::to_string(s.rx_max)}) {
      CsvAppendField(&row, field, first);
      first = false;
    }
    std::string cell[kFigureCount];
    while (next < figures.size() && figures[next].t < s.t) ++next;   // a point without its sample
    for (; next < figures.size() && figures[next].t == s.t; ++next)
      cell[static_cast<int>(figures[next].figure)] = FigureValueText(figures[next].figure, figures[next].value);
    for (int i = 0; i < kFigureCount; ++i) {
      if (shown[i]) CsvAppendField(&row, cell[i], false);
    }
    CsvEndRow(&row);
    out += row;
  }
  return out;
}

bool HistoryWriteText(const char* path, const std::string& text, std::string* error) {
  std::string tmp = std::string(path) + ".part";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::string("Cannot write ") + path + ": " + std::strerror(errno);
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && std::rename(tmp.c_str(), path) != 0) err = errno;
  if (err) {
    unlink(tmp.c_str());
    *error = std::string("Cannot write ") + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}
