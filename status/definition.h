// A router definition: how one family of routers' text console is driven and
// read. It says how to reach the console (transport, default port), the login as
// steps (a pattern to wait for, what to answer), the patterns that mean a refused
// password, how the status is read (a cursor-addressed screen, or a command whose
// answer runs up to the next prompt), the fields and their units, the line quality
// figures (status/figures.h) and what Disconnect sends.
//
// The record is read from a TOML file (DefinitionFromText; the format is written
// down in docs/router-definitions.md) or is the built-in one (BuiltinDefinition),
// the console the program has always driven. Patterns are RE2: linear in the
// length of what they read, with no backtracking, on bytes (Latin-1), so router
// output can never make a match run away.
//
// A definition is read once and then only read: every function taking a const
// RouterDef may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "status/figures.h"

namespace re2 { class RE2; }

// A compiled pattern and the text it was written as. An empty one matches nothing.
struct DefPattern {
  std::string text;
  std::shared_ptr<const re2::RE2> re;
};

// Whether `p` matches somewhere in the `n` bytes at `s` (any bytes).
bool DefMatches(const DefPattern& p, const char* s, size_t n);
// Like DefMatches; the first capture group's text goes into *capture.
bool DefCapture(const DefPattern& p, const char* s, size_t n, std::string* capture);

enum class DefTransport : uint8_t { kTelnet, kSsh };

// What a login step or a pager answer sends.
enum class DefSend : uint8_t {
  kUser,       // the user name, as a line
  kPassword,   // the password, as a line
  kLine,       // `text` as a line
  kKey,        // `text` as bare bytes, no line end: a key such as the space bar
};

// One step of the login: once a line matches `wait`, `send` goes out. A step
// whose time-out passes ends the login (Login Timed Out), as the login's own
// time-out does.
struct DefStep {
  DefPattern wait;
  int        timeout_ms;   // 0: only the login's own time-out
  DefSend    send;
  std::string text;        // kLine, kKey: what is sent
};

enum class DefMode : uint8_t {
  kScreen,    // a screen redrawn with cursor addressing (row;column)
  kCommand,   // a command sent at the prompt, read up to the next prompt
};

// How a value is found. Screen: the `field`-th white-space separated field of
// screen row `row`. Command: the first capture group of `pattern`, searched in
// each line of the answer.
struct DefSource {
  int        row;      // screen
  int        field;    // screen
  DefPattern pattern;  // command
  int        line;     // the definition file's line that gives it, for messages
};

// How a rate is turned into kilobits per second: the number read (whole part on
// a screen; decimals allowed in a command's answer), in `unit`, times `factor`.
enum class DefRateUnit : uint8_t { kBps, kKbps, kMbps };

// How an uptime is written.
enum class DefUptimeFormat : uint8_t {
  kClock,     // "H:MM:SS", a day count allowed in front ("3 days 04:05:06")
  kUnits,     // "5h 12m 33s", "0d 5h 12m 33s" (any of d, h, m, s, in that order)
  kSeconds,   // a count of seconds
              // (each shown as "H:MM:SS": DefReadUptime)
};

// The unit a figure is written in.
enum class DefFigureUnit : uint8_t { kDb, kBps, kKbps, kMbps, kCount, kSeconds };

struct DefFigureSource {
  Figure        figure;
  DefFigureUnit unit;
  DefSource     source;
};

struct RouterDef {
  std::string  name;          // the file name without ".toml", "builtin" for the built-in one
  std::string  title;         // what the Settings dialog shows
  std::string  checked;       // what it was checked against (shown nowhere; kept for --help texts)
  DefTransport transport;
  int          port;          // the default port
  bool         needs_user;    // a login step sends the user name

  std::vector<DefStep>    login;            // in order; steps may be skipped (see session.h)
  std::vector<DefPattern> wrong_password;   // a line after the password went out that says it was refused

  DefMode mode;
  // Screen mode.
  std::string screen_title;   // a line holding it: the status screen is reached
  int         wait_lines;     // lines after the last login step that reach it without the title
  // Command mode.
  std::string command;        // sent at each prompt that ends a wait of `every_ms`
  DefPattern  prompt;         // the line of the prompt; ends the login and each answer
  int         every_ms;       // the command is sent again this long after the last answer
  DefPattern  pager;          // a pager's line inside an answer; empty: none
  DefSend     pager_send;     // kLine or kKey
  std::string pager_text;

  // The fields. `up` and `down`: words (any case) the status field shows for a
  // line that is up or down; such a status is shown as "Up" or "Down", any
  // other as the router writes it.
  DefSource   status;
  std::vector<std::string> up, down;
  DefSource   tx_rate, rx_rate;
  DefRateUnit tx_unit, rx_unit;
  int         tx_factor, rx_factor;   // 1 to 1000
  DefSource   uptime;
  DefUptimeFormat uptime_format;
  DefSource   wan_ip;
  std::vector<DefFigureSource> figures;   // each figure once at most; on any row of a screen

  std::string disconnect;     // the line Disconnect sends; empty: the menu has no such command

  // What the file says, written out again in one form (the TOML library's, keys
  // sorted, comments and spacing dropped): two files that read the same give the
  // same text.
  std::string canonical;
};

// The console the program has always driven: the password prompt, menu "24",
// item "1", the screen titled "24.1" (or 251 lines on), row 7 fields 2, 6, 7 and
// 8, row 11 field 3, rates times 8, Disconnect "1". The same record as
// routers/builtin.toml reads to. Built once; lives until exit.
const RouterDef& BuiltinDefinition();

// Reads a definition from `text`; `file` names it in messages and its base name
// (without ".toml") becomes `name`. false with `error` "FILE:LINE: what is
// wrong" (LINE 1-based within the text; 0 only for a file that cannot be read).
bool DefinitionFromText(const std::string& file, const std::string& text, RouterDef* out, std::string* error);
// Whether `a` and `b` (null: the built-in one) read the same: one router type,
// from files that say the same whatever their comments, spacing and key order.
bool SameDefinition(const RouterDef* a, const RouterDef* b);
// Reads the file at `path`, as DefinitionFromText.
bool DefinitionFromFile(const std::string& path, RouterDef* out, std::string* error);

// The folders definitions are looked for in, first found first: $XDG_DATA_HOME/
// kestrow/routers (or ~/.local/share/kestrow/routers) and then `data_dir`, the
// program's installed folder of them. Empty entries left out.
std::vector<std::string> DefinitionFolders(const std::string& data_dir);
// DefinitionFolders with the folder the bundled definitions are installed in.
std::vector<std::string> InstalledDefinitionFolders();
// The router types found in `folders` (file names without ".toml", sorted, each
// once; a user's file hides the installed one of that name), not "builtin".
std::vector<std::string> ListDefinitions(const std::vector<std::string>& folders);
// Loads router type `type` from the first of `folders` holding TYPE.toml; an
// empty type or "builtin" is the built-in definition. false with `error`.
bool LoadDefinition(const std::vector<std::string>& folders, const std::string& type,
                    std::shared_ptr<const RouterDef>* out, std::string* error);

// `address` with `def`'s default port when it names none ("host" becomes
// "host:PORT", "::1" "[::1]:PORT"); as it is when it has one, when the port is
// 23 (what a connection takes anyway) or when it is no address at all.
std::string DefAddress(const RouterDef& def, const std::string& address);

// Whether `type` is a name a router type may have (the profile keeps 20): 1 to 20 of letters, digits,
// '-', '_', '.', not starting with '.'.
bool GoodDefinitionName(const std::string& type);

// Reads a decimal number from the start of `text` (white space before it, a sign,
// digits, and when `decimals`, a fraction), scaled by mul/div (round toward zero)
// with saturation at the int64 range less kFigureNone. false when no digit.
bool DefReadNumber(const char* text, bool decimals, int64_t mul, int64_t div, int64_t* out);
// An uptime in `format` into seconds (-1: not one) and the text to show into
// `shown` (`size` bytes): "H:MM:SS" with as many hour digits as it takes, as the
// built-in router writes it ("0 days 01:02:13" is "1:02:13", "2d 03:00:00" is
// "51:00:00"), or the text as written when it cannot be read.
int64_t DefReadUptime(DefUptimeFormat format, const char* text, char* shown, size_t size);
