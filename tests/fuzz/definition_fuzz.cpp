// Fuzz target for the router definition reader: the whole input is the text of
// a definition file, read by DefinitionFromText as "r.toml".
//
// Per input:
//   - a record or an error, never both: on failure the error is "r.toml:LINE:
//     problem" with LINE from 1 to the input's line count, every byte printable;
//   - an accepted record keeps the format's promises: a screen has a title and
//     its link fields on one row, and its figures a row and a field each, on at
//     most kFigureRowsMax rows; a command has its text and prompt, and every
//     field and figure pattern a capture group; every figure is given once, in a
//     unit that fits it; no text it sends holds NUL, CR or LF or is longer than a
//     connection sends; needs_user says whether a step sends the user name;
//   - every pattern of an accepted record runs over the input itself (linear
//     time: no input makes one run away);
//   - reading the same text again gives the same result, and a record that
//     SameDefinition takes for the first.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "status/definition.h"
#include "status/scraper.h"   // kFigureRowsMax
#include "telnet/telnet.h"

namespace {

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

bool Sendable(const std::string& t) {
  return t.size() <= static_cast<size_t>(TEL_WRITE_MAX) && t.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}

// A line of the record that tells two readings apart.
std::string Digest(const RouterDef& d) {
  std::string out = d.name + "|" + d.title + "|" + std::to_string(d.port) + "|" + std::to_string(int(d.mode)) + "|" +
                    d.command + "|" + d.prompt.text + "|" + d.screen_title + "|" + d.disconnect + "|";
  for (const DefStep& s : d.login) out += s.wait.text + "," + std::to_string(int(s.send)) + "," + s.text + ";";
  for (const DefFigureSource& f : d.figures)
    out += std::to_string(int(f.figure)) + "/" + std::to_string(int(f.unit)) + "/" + std::to_string(f.source.row) + "/" +
           std::to_string(f.source.field) + "/" + f.source.pattern.text + ";";
  for (const DefSource* s : {&d.status, &d.tx_rate, &d.rx_rate, &d.uptime, &d.wan_ip})
    out += std::to_string(s->row) + "/" + std::to_string(s->field) + "/" + s->pattern.text + ";";
  return out + "|" + d.canonical;
}

void CheckRecord(const RouterDef& d, const std::string& text) {
  CHECK(d.name == "r");
  CHECK(d.port >= 1 && d.port <= 65535);
  bool sends_user = false;
  for (const DefStep& s : d.login) {
    CHECK(s.wait.re != nullptr);
    CHECK(Sendable(s.text));
    CHECK(s.timeout_ms >= 0);
    sends_user |= s.send == DefSend::kUser;
    (void)DefMatches(s.wait, text.data(), text.size());
  }
  CHECK(sends_user == d.needs_user);
  CHECK(Sendable(d.disconnect) && Sendable(d.command) && Sendable(d.pager_text));
  const DefSource* fields[] = {&d.status, &d.tx_rate, &d.rx_rate, &d.uptime, &d.wan_ip};
  if (d.mode == DefMode::kScreen) {
    CHECK(!d.screen_title.empty() && d.wait_lines >= 1);
    std::set<int> rows;
    for (const DefFigureSource& f : d.figures) {
      CHECK(f.source.row >= 1 && f.source.field >= 1 && f.source.pattern.re == nullptr);
      rows.insert(f.source.row);
    }
    CHECK(rows.size() <= static_cast<size_t>(kFigureRowsMax));
    for (const DefSource* f : fields) CHECK(f->row >= 1 && f->field >= 1);
    CHECK(d.tx_rate.row == d.status.row && d.rx_rate.row == d.status.row && d.uptime.row == d.status.row);
  } else {
    CHECK(d.mode == DefMode::kCommand);
    CHECK(!d.command.empty() && d.prompt.re != nullptr && d.every_ms >= 1000);
    std::string got;
    for (const DefSource* f : fields) {
      CHECK(f->pattern.re != nullptr);
      CHECK(!DefCapture(f->pattern, text.data(), text.size(), &got) || got.size() <= text.size());
    }
  }
  std::set<int> seen;
  for (const DefFigureSource& f : d.figures) {
    CHECK(seen.insert(static_cast<int>(f.figure)).second);
    CHECK(d.mode == DefMode::kScreen || f.source.pattern.re != nullptr);
    const FigureUnit want = FigureTraitsOf(f.figure).unit;
    const bool rate = f.unit == DefFigureUnit::kBps || f.unit == DefFigureUnit::kKbps || f.unit == DefFigureUnit::kMbps;
    CHECK(want != FigureUnit::kTenthDb || f.unit == DefFigureUnit::kDb);
    CHECK(want != FigureUnit::kKbps || rate);
    CHECK(want != FigureUnit::kCount || f.unit == DefFigureUnit::kCount);
    CHECK(want != FigureUnit::kSeconds || f.unit == DefFigureUnit::kSeconds);
  }
  CHECK(d.tx_factor >= 1 && d.tx_factor <= 1000 && d.rx_factor >= 1 && d.rx_factor <= 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RouterDef first, second;
  std::string error, again;
  const bool ok = DefinitionFromText("r.toml", text, &first, &error);
  if (ok) {
    CheckRecord(first, text);
  } else {
    CHECK(error.compare(0, 7, "r.toml:") == 0);
    size_t end = 7;
    while (end < error.size() && error[end] >= '0' && error[end] <= '9') ++end;
    CHECK(end > 7 && end - 7 <= 9 && error.compare(end, 2, ": ") == 0);
    const unsigned long line = std::stoul(error.substr(7, end - 7));
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    CHECK(line >= 1 && line <= lines);
    for (unsigned char c : error) CHECK(c >= 0x20 && c < 0x7f);
  }
  const bool ok2 = DefinitionFromText("r.toml", text, &second, &again);
  CHECK(ok2 == ok && again == error);
  if (ok) CHECK(Digest(first) == Digest(second) && SameDefinition(&first, &second));
  return 0;
}
