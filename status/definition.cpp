// Router definitions: the TOML reader, the built-in record, the folders they
// are found in, and the number and uptime readers the fields use.
#include "status/definition.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <re2/re2.h>
#include <toml++/toml.h>

#include "status/scraper.h"   // kFigureRowsMax
#include "status/uptime.h"
#include "telnet/telnet.h"   // TEL_WRITE_MAX, TEL_LINE_TEXT

#ifndef KESTROW_ROUTERS_DIR
#error "KESTROW_ROUTERS_DIR must name the folder the bundled definitions are installed in"
#endif

namespace {

// A definition file longer than this is refused unread: a console is described in
// a few kilobytes.
constexpr size_t kDefinitionMaxBytes = 64 * 1024;
// A pattern's program may use this much memory; RE2 refuses a bigger one.
constexpr int64_t kPatternMaxMem = 1 << 20;
constexpr int kScreenRowsMax = 200;
constexpr int kFieldsMax = 50;

// `text` with every byte outside printable ASCII written as "\xHH", so that a
// message about any file is one printable line.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string At(const std::string& file, unsigned line, const std::string& problem) {
  return Printable(file + ":" + std::to_string(line) + ": " + problem);
}

// Compiles `text` into `p`; false with the compiler's complaint in `why`.
bool Compile(const std::string& text, DefPattern* p, std::string* why) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  o.set_max_mem(kPatternMaxMem);
  auto re = std::make_shared<const RE2>(text, o);
  if (!re->ok()) {
    *why = re->error();
    return false;
  }
  p->text = text;
  p->re = std::move(re);
  return true;
}

// The reader of one file: its name for messages and the first error met.
struct Reader {
  std::string file;
  std::string error;

  bool Fail(const toml::node& at, const std::string& problem) { return FailLine(at.source().begin.line, problem); }
  bool FailLine(unsigned line, const std::string& problem) {
    if (error.empty()) error = At(file, line == 0 ? 1 : line, problem);
    return false;
  }

  // A string without NUL, CR or LF, of 1 to `max` bytes (0 allowed when `empty_ok`).
  bool Text(const toml::node& v, const std::string& what, size_t max, bool empty_ok, std::string* out) {
    const auto* s = v.as_string();
    if (!s) return Fail(v, what + " must be a string");
    const std::string& t = s->get();
    if (t.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
      return Fail(v, what + " must not hold a NUL, CR or LF character");
    if (t.empty() && !empty_ok) return Fail(v, what + " must not be empty");
    if (t.size() > max) return Fail(v, what + " is longer than " + std::to_string(max) + " bytes");
    *out = t;
    return true;
  }

  bool Int(const toml::node& v, const std::string& what, int64_t lo, int64_t hi, int* out) {
    const auto* i = v.as_integer();
    if (!i) return Fail(v, what + " must be a whole number");
    const int64_t n = i->get();
    if (n < lo || n > hi) return Fail(v, what + " must be " + std::to_string(lo) + " to " + std::to_string(hi));
    *out = static_cast<int>(n);
    return true;
  }

  bool Pattern(const toml::node& v, const std::string& what, bool needs_group, DefPattern* out) {
    std::string text;
    if (!Text(v, what, 1000, false, &text)) return false;
    std::string why;
    if (!Compile(text, out, &why)) return Fail(v, what + " is not a valid pattern: " + why);
    if (needs_group && out->re->NumberOfCapturingGroups() < 1)
      return Fail(v, what + " has no capture group: put the value in ( )");
    return true;
  }

  bool Table(const toml::node& v, const std::string& what, const toml::table** out) {
    *out = v.as_table();
    if (!*out) return Fail(v, what + " must be a table");
    return true;
  }

  bool Unknown(const toml::key& k, const std::string& where) {
    return FailLine(k.source().begin.line, "unknown key \"" + std::string(k.str()) + "\" in " + where);
  }

  // A key name: "space" or "enter", into the bytes it sends.
  bool Key(const toml::node& v, const std::string& what, std::string* out) {
    std::string name;
    if (!Text(v, what, 20, false, &name)) return false;
    if (name == "space") {
      *out = " ";
    } else if (name == "enter") {
      *out = "\r\n";
    } else {
      return Fail(v, what + " must be \"space\" or \"enter\"");
    }
    return true;
  }
};

bool ReadStep(Reader* r, const toml::table& t, DefStep* step) {
  step->timeout_ms = 0;
  bool have_wait = false, have_send = false, have_text = false, have_key = false;
  std::string send;
  for (auto&& [key, value] : t) {
    const std::string k(key.str());
    if (k == "wait") {
      if (!r->Pattern(value, "wait", false, &step->wait)) return false;
      have_wait = true;
    } else if (k == "send") {
      if (!r->Text(value, "send", 20, false, &send)) return false;
      if (send == "user") {
        step->send = DefSend::kUser;
      } else if (send == "password") {
        step->send = DefSend::kPassword;
      } else if (send == "line") {
        step->send = DefSend::kLine;
      } else if (send == "key") {
        step->send = DefSend::kKey;
      } else {
        return r->Fail(value, "send must be \"user\", \"password\", \"line\" or \"key\"");
      }
      have_send = true;
    } else if (k == "text") {
      if (!r->Text(value, "text", TEL_WRITE_MAX, true, &step->text)) return false;
      have_text = true;
    } else if (k == "key") {
      if (!r->Key(value, "key", &step->text)) return false;
      have_key = true;
    } else if (k == "timeout") {
      int s = 0;
      if (!r->Int(value, "timeout", 1, 3600, &s)) return false;
      step->timeout_ms = s * 1000;
    } else {
      return r->Unknown(key, "[[login.step]]");
    }
  }
  const unsigned line = t.source().begin.line;
  if (!have_wait) return r->FailLine(line, "[[login.step]] has no wait pattern");
  if (!have_send) return r->FailLine(line, "[[login.step]] has no send");
  if (step->send == DefSend::kLine && !have_text) return r->FailLine(line, "send = \"line\" needs a text");
  if (step->send == DefSend::kKey && !have_key) return r->FailLine(line, "send = \"key\" needs a key");
  if (step->send != DefSend::kLine && have_text) return r->FailLine(line, "text is only for send = \"line\"");
  if (step->send != DefSend::kKey && have_key) return r->FailLine(line, "key is only for send = \"key\"");
  return true;
}

bool ReadLogin(Reader* r, const toml::table& t, RouterDef* d) {
  for (auto&& [key, value] : t) {
    const std::string k(key.str());
    if (k == "step") {
      const auto* steps = value.as_array();
      if (!steps || !steps->is_array_of_tables()) return r->Fail(value, "step must be written as [[login.step]] tables");
      for (const toml::node& n : *steps) {
        DefStep step;
        if (!ReadStep(r, *n.as_table(), &step)) return false;
        if (step.send == DefSend::kUser) d->needs_user = true;
        d->login.push_back(std::move(step));
      }
    } else if (k == "wrong_password") {
      const auto* list = value.as_array();
      if (!list) return r->Fail(value, "wrong_password must be a list of patterns");
      for (const toml::node& n : *list) {
        DefPattern p;
        if (!r->Pattern(n, "wrong_password", false, &p)) return false;
        d->wrong_password.push_back(std::move(p));
      }
    } else {
      return r->Unknown(key, "[login]");
    }
  }
  return true;
}

bool ReadStatus(Reader* r, const toml::table& t, RouterDef* d) {
  const toml::node* mode = t.get("mode");
  if (!mode) return r->FailLine(t.source().begin.line, "[status] has no mode (\"screen\" or \"command\")");
  std::string m;
  if (!r->Text(*mode, "mode", 20, false, &m)) return false;
  if (m == "screen") {
    d->mode = DefMode::kScreen;
  } else if (m == "command") {
    d->mode = DefMode::kCommand;
  } else {
    return r->Fail(*mode, "mode must be \"screen\" or \"command\"");
  }
  const bool screen = d->mode == DefMode::kScreen;
  bool have_title = false, have_command = false, have_prompt = false, have_pager_send = false;
  for (auto&& [key, value] : t) {
    const std::string k(key.str());
    const bool screen_key = k == "title" || k == "wait_lines";
    const bool command_key = k == "command" || k == "prompt" || k == "every" || k == "pager" || k == "pager_key" ||
                             k == "pager_line";
    if (screen_key && !screen) return r->FailLine(key.source().begin.line, k + " is for mode = \"screen\"");
    if (command_key && screen) return r->FailLine(key.source().begin.line, k + " is for mode = \"command\"");
    if (k == "mode") {
      continue;
    } else if (k == "title") {
      if (!r->Text(value, "title", TEL_LINE_TEXT, false, &d->screen_title)) return false;
      have_title = true;
    } else if (k == "wait_lines") {
      if (!r->Int(value, "wait_lines", 1, 100000, &d->wait_lines)) return false;
    } else if (k == "command") {
      if (!r->Text(value, "command", TEL_WRITE_MAX, false, &d->command)) return false;
      have_command = true;
    } else if (k == "prompt") {
      if (!r->Pattern(value, "prompt", false, &d->prompt)) return false;
      have_prompt = true;
    } else if (k == "every") {
      int s = 0;
      if (!r->Int(value, "every", 1, 86400, &s)) return false;
      d->every_ms = s * 1000;
    } else if (k == "pager") {
      if (!r->Pattern(value, "pager", false, &d->pager)) return false;
    } else if (k == "pager_key") {
      if (have_pager_send) return r->Fail(value, "give one of pager_key and pager_line");
      if (!r->Key(value, "pager_key", &d->pager_text)) return false;
      d->pager_send = DefSend::kKey;
      have_pager_send = true;
    } else if (k == "pager_line") {
      if (have_pager_send) return r->Fail(value, "give one of pager_key and pager_line");
      if (!r->Text(value, "pager_line", TEL_WRITE_MAX, true, &d->pager_text)) return false;
      d->pager_send = DefSend::kLine;
      have_pager_send = true;
    } else {
      return r->Unknown(key, "[status]");
    }
  }
  const unsigned line = t.source().begin.line;
  if (screen && !have_title) return r->FailLine(line, "[status] has no title to wait for");
  if (!screen && !have_command) return r->FailLine(line, "[status] has no command");
  if (!screen && !have_prompt) return r->FailLine(line, "[status] has no prompt pattern");
  if (d->pager.re && !have_pager_send) return r->FailLine(line, "[status] has a pager but no pager_key or pager_line");
  if (!d->pager.re && have_pager_send) return r->FailLine(line, "[status] has a pager_key or pager_line but no pager");
  return true;
}

bool RateUnit(const std::string& s, DefRateUnit* u) {
  if (s == "bps") *u = DefRateUnit::kBps;
  else if (s == "kbps") *u = DefRateUnit::kKbps;
  else if (s == "Mbps") *u = DefRateUnit::kMbps;
  else return false;
  return true;
}

// Where a field is found: row and field on a screen, a pattern in a command's
// answer. `extra` takes the keys of the field's own (up, unit, ...); it returns
// 1 for a key it took, 0 for one it does not know, -1 for an error.
template <typename Extra>
bool ReadSource(Reader* r, const RouterDef& d, const std::string& name, const toml::node& v, DefSource* src, Extra extra) {
  const toml::table* t;
  if (!r->Table(v, name, &t)) return false;
  src->line = static_cast<int>(t->source().begin.line);
  bool have_row = false, have_field = false, have_pattern = false;
  for (auto&& [key, value] : *t) {
    const std::string k(key.str());
    if (k == "row" || k == "field") {
      if (d.mode != DefMode::kScreen) return r->FailLine(key.source().begin.line, name + "." + k + " is for mode = \"screen\"; give a pattern");
      if (k == "row") {
        if (!r->Int(value, name + ".row", 1, kScreenRowsMax, &src->row)) return false;
        have_row = true;
      } else {
        if (!r->Int(value, name + ".field", 1, kFieldsMax, &src->field)) return false;
        have_field = true;
      }
    } else if (k == "pattern") {
      if (d.mode != DefMode::kCommand) return r->FailLine(key.source().begin.line, name + ".pattern is for mode = \"command\"; give row and field");
      if (!r->Pattern(value, name + ".pattern", true, &src->pattern)) return false;
      have_pattern = true;
    } else {
      const int took = extra(k, value);
      if (took < 0) return false;
      if (took == 0) return r->Unknown(key, name);
    }
  }
  if (d.mode == DefMode::kScreen && (!have_row || !have_field)) return r->Fail(v, name + " needs a row and a field");
  if (d.mode == DefMode::kCommand && !have_pattern) return r->Fail(v, name + " needs a pattern");
  return true;
}

bool ReadWords(Reader* r, const toml::node& v, const std::string& what, std::vector<std::string>* out) {
  const auto* list = v.as_array();
  if (!list) return r->Fail(v, what + " must be a list of words");
  for (const toml::node& n : *list) {
    std::string w;
    if (!r->Text(n, what, 19, false, &w)) return false;
    out->push_back(w);
  }
  return true;
}

bool ReadFields(Reader* r, const toml::table& t, RouterDef* d) {
  bool have[5] = {};
  const char* names[5] = {"status", "tx_rate", "rx_rate", "uptime", "wan_ip"};
  for (auto&& [key, value] : t) {
    const std::string k(key.str());
    auto none = [](const std::string&, const toml::node&) { return 0; };
    if (k == "status") {
      auto words = [r, d](const std::string& ek, const toml::node& ev) {
        if (ek == "up") return ReadWords(r, ev, "status.up", &d->up) ? 1 : -1;
        if (ek == "down") return ReadWords(r, ev, "status.down", &d->down) ? 1 : -1;
        return 0;
      };
      if (!ReadSource(r, *d, k, value, &d->status, words)) return false;
      have[0] = true;
    } else if (k == "tx_rate" || k == "rx_rate") {
      const bool tx = k == "tx_rate";
      DefRateUnit* unit = tx ? &d->tx_unit : &d->rx_unit;
      int* factor = tx ? &d->tx_factor : &d->rx_factor;
      auto rate = [r, k, unit, factor](const std::string& ek, const toml::node& ev) {
        if (ek == "unit") {
          std::string u;
          if (!r->Text(ev, k + ".unit", 10, false, &u)) return -1;
          if (!RateUnit(u, unit)) return r->Fail(ev, k + ".unit must be \"bps\", \"kbps\" or \"Mbps\""), -1;
          return 1;
        }
        if (ek == "factor") return r->Int(ev, k + ".factor", 1, 1000, factor) ? 1 : -1;
        return 0;
      };
      if (!ReadSource(r, *d, k, value, tx ? &d->tx_rate : &d->rx_rate, rate)) return false;
      have[tx ? 1 : 2] = true;
    } else if (k == "uptime") {
      auto format = [r, d](const std::string& ek, const toml::node& ev) {
        if (ek != "format") return 0;
        std::string f;
        if (!r->Text(ev, "uptime.format", 10, false, &f)) return -1;
        if (f == "clock") d->uptime_format = DefUptimeFormat::kClock;
        else if (f == "units") d->uptime_format = DefUptimeFormat::kUnits;
        else if (f == "seconds") d->uptime_format = DefUptimeFormat::kSeconds;
        else return r->Fail(ev, "uptime.format must be \"clock\", \"units\" or \"seconds\""), -1;
        return 1;
      };
      if (!ReadSource(r, *d, k, value, &d->uptime, format)) return false;
      have[3] = true;
    } else if (k == "wan_ip") {
      if (!ReadSource(r, *d, k, value, &d->wan_ip, none)) return false;
      have[4] = true;
    } else {
      return r->Unknown(key, "[fields]");
    }
  }
  for (int i = 0; i < 5; ++i)
    if (!have[i]) return r->FailLine(t.source().begin.line, std::string("[fields] has no ") + names[i]);
  if (d->mode == DefMode::kScreen) {
    const int row = d->status.row;
    if (d->tx_rate.row != row || d->rx_rate.row != row || d->uptime.row != row)
      return r->FailLine(t.source().begin.line, "status, tx_rate, rx_rate and uptime must be on one screen row");
  }
  return true;
}

bool FigureUnitFits(FigureUnit want, DefFigureUnit unit) {
  switch (want) {
    case FigureUnit::kTenthDb: return unit == DefFigureUnit::kDb;
    case FigureUnit::kKbps: return unit == DefFigureUnit::kBps || unit == DefFigureUnit::kKbps || unit == DefFigureUnit::kMbps;
    case FigureUnit::kCount: return unit == DefFigureUnit::kCount;
    case FigureUnit::kSeconds: return unit == DefFigureUnit::kSeconds;
  }
  return false;
}

// The figures, each found as the fields are in the status's mode: a row and a
// field on a screen, a pattern in a command's answer.
bool ReadFigures(Reader* r, const toml::table& t, RouterDef* d) {
  for (auto&& [key, value] : t) {
    const std::string k(key.str());
    const FigureTraits* traits = FigureTraitsNamed(k);
    if (!traits) return r->Unknown(key, "[figures] (not a figure's name)");
    DefFigureSource fs;
    fs.figure = traits->figure;
    fs.unit = DefFigureUnit::kCount;
    fs.source = DefSource{0, 0, {}, 0};
    bool have_unit = false;
    auto unit = [r, &fs, &have_unit, k](const std::string& ek, const toml::node& ev) {
      if (ek != "unit") return 0;
      std::string u;
      if (!r->Text(ev, k + ".unit", 10, false, &u)) return -1;
      if (u == "dB") fs.unit = DefFigureUnit::kDb;
      else if (u == "bps") fs.unit = DefFigureUnit::kBps;
      else if (u == "kbps") fs.unit = DefFigureUnit::kKbps;
      else if (u == "Mbps") fs.unit = DefFigureUnit::kMbps;
      else if (u == "count") fs.unit = DefFigureUnit::kCount;
      else if (u == "seconds") fs.unit = DefFigureUnit::kSeconds;
      else return r->Fail(ev, k + ".unit must be \"dB\", \"bps\", \"kbps\", \"Mbps\", \"count\" or \"seconds\""), -1;
      have_unit = true;
      return 1;
    };
    if (!ReadSource(r, *d, k, value, &fs.source, unit)) return false;
    if (!have_unit) return r->Fail(value, k + " needs a unit");
    if (!FigureUnitFits(traits->unit, fs.unit)) return r->Fail(value, k + ": that unit does not fit this figure");
    std::set<int> rows = {fs.source.row};
    for (const DefFigureSource& other : d->figures) {
      if (other.figure == fs.figure) return r->Fail(value, k + " is given twice");
      rows.insert(other.source.row);
    }
    if (d->mode == DefMode::kScreen && rows.size() > static_cast<size_t>(kFigureRowsMax))
      return r->Fail(value, k + ": the figures stand on more than " + std::to_string(kFigureRowsMax) + " screen rows");
    d->figures.push_back(std::move(fs));
  }
  return true;
}

// The fields of `d` that no file sets: the record's defaults.
void Defaults(RouterDef* d) {
  d->transport = DefTransport::kTelnet;
  d->port = 23;
  d->needs_user = false;
  d->mode = DefMode::kScreen;
  d->wait_lines = 251;
  d->every_ms = 10000;
  d->pager_send = DefSend::kKey;
  d->status = d->tx_rate = d->rx_rate = d->uptime = d->wan_ip = DefSource{0, 0, {}, 0};
  d->tx_unit = d->rx_unit = DefRateUnit::kKbps;
  d->tx_factor = d->rx_factor = 1;
  d->uptime_format = DefUptimeFormat::kClock;
}

bool ReadRoot(Reader* r, const toml::table& root, RouterDef* d) {
  // The status comes first: the fields' keys depend on its mode.
  const toml::node* status = root.get("status");
  if (!status) return r->FailLine(1, "no [status] table: how is the status read?");
  const toml::table* st;
  if (!r->Table(*status, "status", &st) || !ReadStatus(r, *st, d)) return false;
  bool have_fields = false;
  for (auto&& [key, value] : root) {
    const std::string k(key.str());
    if (k == "name") {
      if (!r->Text(value, "name", 60, false, &d->title)) return false;
    } else if (k == "checked") {
      if (!r->Text(value, "checked", 2000, false, &d->checked)) return false;
    } else if (k == "transport") {
      std::string t;
      if (!r->Text(value, "transport", 10, false, &t)) return false;
      if (t == "telnet") d->transport = DefTransport::kTelnet;
      else if (t == "ssh") d->transport = DefTransport::kSsh;
      else return r->Fail(value, "transport must be \"telnet\" or \"ssh\"");
    } else if (k == "port") {
      if (!r->Int(value, "port", 1, 65535, &d->port)) return false;
    } else if (k == "disconnect") {
      if (!r->Text(value, "disconnect", TEL_WRITE_MAX, false, &d->disconnect)) return false;
    } else if (k == "login") {
      const toml::table* t;
      if (!r->Table(value, "login", &t) || !ReadLogin(r, *t, d)) return false;
    } else if (k == "status") {
      continue;
    } else if (k == "fields") {
      const toml::table* t;
      if (!r->Table(value, "fields", &t) || !ReadFields(r, *t, d)) return false;
      have_fields = true;
    } else if (k == "figures") {
      const toml::table* t;
      if (!r->Table(value, "figures", &t) || !ReadFigures(r, *t, d)) return false;
    } else {
      return r->Unknown(key, "the definition");
    }
  }
  if (!have_fields) return r->FailLine(1, "no [fields] table");
  if (d->title.empty()) d->title = d->name;
  return true;
}

std::string BaseName(const std::string& file) {
  std::string base = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  if (base.size() > 5 && base.compare(base.size() - 5, 5, ".toml") == 0) base.resize(base.size() - 5);
  return base;
}

// The built-in console: routers/builtin.toml, compiled in.
constexpr char kBuiltinText[] =
#include "status/builtin_definition.inc"
    ;

}  // namespace

bool DefMatches(const DefPattern& p, const char* s, size_t n) {
  if (!p.re) return false;
  return RE2::PartialMatch(re2::StringPiece(s, n), *p.re);
}

bool DefCapture(const DefPattern& p, const char* s, size_t n, std::string* capture) {
  if (!p.re || p.re->NumberOfCapturingGroups() < 1) return false;
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(s, n), *p.re, &group)) return false;
  capture->assign(group.data() ? group.data() : "", group.size());
  return true;
}

const RouterDef& BuiltinDefinition() {
  static const RouterDef* const def = [] {
    auto* d = new RouterDef;
    std::string error;
    if (!DefinitionFromText("builtin.toml", kBuiltinText, d, &error)) {
      std::fprintf(stderr, "the built-in router definition does not read: %s\n", error.c_str());
      std::abort();
    }
    d->name = "builtin";
    return d;
  }();
  return *def;
}

bool DefinitionFromText(const std::string& file, const std::string& text, RouterDef* out, std::string* error) {
  Reader r{file, {}};
  if (text.size() > kDefinitionMaxBytes) {
    *error = At(file, 1, "longer than " + std::to_string(kDefinitionMaxBytes) + " bytes");
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    unsigned line = e.source().begin.line;
    // The line of an error at the very end may be one past the text's last line.
    const unsigned lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line == 0) line = 1;
    if (line > lines) line = lines;
    *error = At(file, line, std::string(e.description()));
    return false;
  }
  RouterDef d;
  Defaults(&d);
  d.name = BaseName(file);
  if (!ReadRoot(&r, root, &d)) {
    *error = r.error;
    return false;
  }
  std::ostringstream canonical;
  canonical << root;
  d.canonical = canonical.str();
  *out = std::move(d);
  return true;
}

bool SameDefinition(const RouterDef* a, const RouterDef* b) {
  if (!a) a = &BuiltinDefinition();
  if (!b) b = &BuiltinDefinition();
  return a == b || (a->name == b->name && a->canonical == b->canonical);
}

bool DefinitionFromFile(const std::string& path, RouterDef* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = Printable(path + ":0: cannot be read: " + std::strerror(errno));
    return false;
  }
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kDefinitionMaxBytes) break;
  }
  return DefinitionFromText(path, text, out, error);
}

std::vector<std::string> DefinitionFolders(const std::string& data_dir) {
  std::vector<std::string> out;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    out.push_back(std::string(xdg) + "/kestrow/routers");
  } else if (home && home[0] == '/') {
    out.push_back(std::string(home) + "/.local/share/kestrow/routers");
  }
  if (!data_dir.empty()) out.push_back(data_dir);
  return out;
}

std::vector<std::string> InstalledDefinitionFolders() { return DefinitionFolders(KESTROW_ROUTERS_DIR); }

std::string DefAddress(const RouterDef& def, const std::string& address) {
  char host[TEL_HOST_MAX + 1];
  int port = 0;
  if (def.port == 23 || !TelSplitAddress(address.c_str(), host, sizeof host, 0, &port) || port != 0) return address;
  const std::string h = host;
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(def.port);
}

bool GoodDefinitionName(const std::string& type) {
  if (type.empty() || type.size() > 20 || type[0] == '.') return false;
  for (char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> ListDefinitions(const std::vector<std::string>& folders) {
  std::set<std::string> names;
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".toml") != 0) continue;
      n.resize(n.size() - 5);
      if (n != "builtin" && GoodDefinitionName(n)) names.insert(n);
    }
    closedir(dir);
  }
  return {names.begin(), names.end()};
}

bool LoadDefinition(const std::vector<std::string>& folders, const std::string& type,
                    std::shared_ptr<const RouterDef>* out, std::string* error) {
  if (type.empty() || type == "builtin") {
    *out = std::shared_ptr<const RouterDef>(&BuiltinDefinition(), [](const RouterDef*) {});
    return true;
  }
  if (!GoodDefinitionName(type)) {
    *error = Printable("router type \"" + type + "\" is not a name (letters, digits, '-', '_', '.')");
    return false;
  }
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + type + ".toml";
    std::ifstream probe(path);
    if (!probe) continue;
    auto d = std::make_shared<RouterDef>();
    if (!DefinitionFromFile(path, d.get(), error)) return false;
    *out = std::move(d);
    return true;
  }
  std::string where;
  for (const std::string& f : folders) where += (where.empty() ? "" : ", ") + f;
  *error = Printable("router type \"" + type + "\": no " + type + ".toml in " + (where.empty() ? "(no folder)" : where));
  return false;
}

bool DefReadNumber(const char* text, bool decimals, int64_t mul, int64_t div, int64_t* out) {
  // The value is kept as a whole number of millionths, saturating far below
  // overflow: the cap is above any figure a router shows.
  constexpr int64_t kCap = INT64_MAX / 10000000;
  size_t i = 0;
  while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) ++i;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (text[i] < '0' || text[i] > '9') return false;
  int64_t whole = 0;
  for (; text[i] >= '0' && text[i] <= '9'; ++i) whole = std::min(kCap, whole * 10 + (text[i] - '0'));
  int64_t micro = 0;
  if (decimals && text[i] == '.') {
    ++i;
    int64_t scale = 100000;
    for (; text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) micro += (text[i] - '0') * scale;
  }
  // (whole + micro / 1e6) * mul / div, in 128 bits, toward zero.
  __int128 v = (static_cast<__int128>(whole) * 1000000 + micro) * mul / div / 1000000;
  const __int128 lo = static_cast<__int128>(kFigureNone) + 1;
  if (negative) v = -v;
  if (v > INT64_MAX) v = INT64_MAX;
  if (v < lo) v = lo;
  *out = static_cast<int64_t>(v);
  return true;
}

namespace {

// Writes `seconds` (0 or more) as "H:MM:SS", the hours in as many digits as
// they take, into `out`; false, and `out` not to be used, when it does not fit.
bool FormatClock(int64_t seconds, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                              static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return n > 0 && static_cast<size_t>(n) < size;
}

// "0d 5h 12m 33s" and its shorter forms: seconds, or -1.
int64_t ReadUnits(const char* text) {
  constexpr int64_t kMaxS = int64_t{1} << 40;   // about 35000 years: nothing real is longer
  const char units[] = {'d', 'h', 'm', 's'};
  const int64_t size[] = {86400, 3600, 60, 1};
  int64_t total = 0;
  int next = 0, parts = 0;
  const char* p = text;
  while (true) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    if (*p < '0' || *p > '9') return -1;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + (*p - '0');
      if (n > kMaxS) return -1;
    }
    while (*p == ' ') ++p;
    int u = next;
    while (u < 4 && *p != units[u] && *p != units[u] - 32) ++u;
    if (u == 4) return -1;
    ++p;
    total += n * size[u];
    if (total > kMaxS) return -1;
    next = u + 1;
    ++parts;
  }
  return parts > 0 ? total : -1;
}

}  // namespace

int64_t DefReadUptime(DefUptimeFormat format, const char* text, char* shown, size_t size) {
  int64_t seconds = -1;
  switch (format) {
    case DefUptimeFormat::kClock:
      seconds = ParseUptime(text);
      break;
    case DefUptimeFormat::kUnits:
      seconds = ReadUnits(text);
      break;
    case DefUptimeFormat::kSeconds: {
      int64_t n = 0;
      const char* p = text;
      while (*p == ' ') ++p;
      if (*p < '0' || *p > '9') break;
      for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > (int64_t{1} << 40)) break;
      }
      while (*p == ' ') ++p;
      if (*p == '\0' && n <= (int64_t{1} << 40)) seconds = n;
      break;
    }
  }
  // Shown as the built-in router writes it, from its seconds; an uptime that
  // cannot be read (or is too long to write) as the router wrote it.
  if (seconds < 0 || !FormatClock(seconds, shown, size)) std::snprintf(shown, size, "%s", text);
  return seconds;
}
