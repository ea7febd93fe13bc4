// The router definition reader: what a file reads to, what it refuses and with
// which message, the built-in definition's patterns against the hand-written
// prompt rules, and the number and uptime readers of the fields.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "def_fixture.h"
#include "status/definition.h"
#include "status/login.h"
#include "temp_dir.h"

namespace {

// The ASSERT leaves only this helper: a failed write marks the test failed, but the calling test
// runs on. The folder must exist already, since ofstream makes none. Binary mode keeps line ends
// as given, so the line numbers and bytes the reader sees are those of `text`.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A screen definition whose [figures] table (line 11) holds `figures` from line 12 on.
std::string Screen(const std::string& figures) {
  return "[status]\nmode = \"screen\"\ntitle = \"S\"\n[fields]\nstatus = { row = 7, field = 2 }\n"
         "tx_rate = { row = 7, field = 6 }\nrx_rate = { row = 7, field = 7 }\nuptime = { row = 7, field = 8 }\n"
         "wan_ip = { row = 11, field = 3 }\n\n[figures]\n" + figures + "\n";
}

TEST(Definition, CommandFixtureReadsToItsRecord) {
  RouterDef d;
  std::string error;
  // The path is only a label here, as the text is handed over directly. The definition's name
  // comes from the file name without folder and ending, "test-cli", while the `name` key of the
  // text ends up as the title.
  ASSERT_TRUE(DefinitionFromText("/x/test-cli.toml", kCommandDef, &d, &error)) << error;
  EXPECT_EQ(d.name, "test-cli");
  EXPECT_EQ(d.title, "Test command console");
  EXPECT_EQ(d.mode, DefMode::kCommand);
  // The fixture's first step sends the user name, which is what sets this; the built-in login has
  // no such step and expects false.
  EXPECT_TRUE(d.needs_user);
  ASSERT_EQ(d.login.size(), 2u);
  EXPECT_EQ(d.login[0].send, DefSend::kUser);
  EXPECT_EQ(d.login[1].send, DefSend::kPassword);
  // The file gives times in seconds and the record holds milliseconds: timeout = 5 reads to 5000,
  // every = 10 to 10000.
  EXPECT_EQ(d.login[1].timeout_ms, 5000);
  EXPECT_EQ(d.every_ms, 10000);
  // pager_key = "space" is kept in two parts, the kind of answer and the byte to send for it.
  EXPECT_EQ(d.pager_send, DefSend::kKey);
  EXPECT_EQ(d.pager_text, " ");
  EXPECT_EQ(d.rx_unit, DefRateUnit::kMbps);
  EXPECT_EQ(d.uptime_format, DefUptimeFormat::kUnits);
  ASSERT_EQ(d.figures.size(), 3u);
  // The figures come in the order of their names.
  EXPECT_EQ(d.figures[0].figure, Figure::kCrcDown);
  EXPECT_EQ(d.figures[0].unit, DefFigureUnit::kCount);
  // snr_margin_down is the first figure in the fixture's text but the last by name, after crc_down
  // and errored_seconds, so index 2 proves the sorting.
  EXPECT_EQ(d.figures[2].figure, Figure::kSnrMarginDown);
  EXPECT_EQ(d.figures[2].unit, DefFigureUnit::kDb);
  EXPECT_EQ(d.disconnect, "exit");
  EXPECT_EQ(d.up, std::vector<std::string>{"Showtime"});
}

TEST(Definition, BuiltinIsTheMenuConsole) {
  const RouterDef& d = BuiltinDefinition();
  EXPECT_EQ(d.name, "builtin");
  EXPECT_EQ(d.transport, DefTransport::kTelnet);
  EXPECT_EQ(d.port, 23);
  EXPECT_EQ(d.mode, DefMode::kScreen);
  EXPECT_EQ(d.screen_title, "24.1");
  EXPECT_EQ(d.wait_lines, 251);
  ASSERT_EQ(d.login.size(), 3u);
  // The password, then "24", then "1": the same order that the one-typo test in findings_test.cpp
  // expects to see on the wire after a good password.
  EXPECT_EQ(d.login[0].send, DefSend::kPassword);
  EXPECT_EQ(d.login[1].text, "24");
  EXPECT_EQ(d.login[2].text, "1");
  EXPECT_EQ(d.status.row, 7);
  EXPECT_EQ(d.status.field, 2);
  EXPECT_EQ(d.tx_rate.field, 6);
  EXPECT_EQ(d.rx_rate.field, 7);
  EXPECT_EQ(d.uptime.field, 8);
  EXPECT_EQ(d.wan_ip.row, 11);
  EXPECT_EQ(d.wan_ip.field, 3);
  EXPECT_EQ(d.tx_factor, 8);
  EXPECT_EQ(d.rx_factor, 8);
  EXPECT_EQ(d.disconnect, "1");
  EXPECT_FALSE(d.needs_user);
  EXPECT_TRUE(d.figures.empty());
}

// The built-in login's patterns decide every line as the prompt rules of
// status/login.h do: the table of the login tests' kind of lines, and lines made
// of the letters and marks the rules look at, drawn with a fixed seed.
// A screen's figures are read by row and field, on any row, each in its unit.
TEST(Definition, ScreenFiguresReadToTheirRowsAndFields) {
  RouterDef d;
  std::string error;
  ASSERT_TRUE(DefinitionFromText("s.toml", Screen("snr_margin_down = { row = 17, field = 2, unit = \"dB\" }\n"
                                                  "sync_up = { row = 7, field = 9, unit = \"Mbps\" }\n"
                                                  "resyncs = { row = 24, field = 2, unit = \"count\" }"),
                                 &d, &error)) << error;
  ASSERT_EQ(d.figures.size(), 3u);
  // Indexed by figure, so the checks below do not depend on the order of d.figures. A figure that
  // was not read leaves a null pointer, and the assertion after the loop stops the test before one
  // is followed.
  const DefFigureSource* by[kFigureCount] = {};
  for (const DefFigureSource& f : d.figures) by[static_cast<int>(f.figure)] = &f;
  ASSERT_TRUE(by[static_cast<int>(Figure::kSnrMarginDown)] && by[static_cast<int>(Figure::kSyncUp)] &&
              by[static_cast<int>(Figure::kResyncs)]);
  const DefFigureSource& snr = *by[static_cast<int>(Figure::kSnrMarginDown)];
  EXPECT_EQ(snr.source.row, 17);
  EXPECT_EQ(snr.source.field, 2);
  EXPECT_EQ(snr.source.line, 12);
  EXPECT_EQ(snr.unit, DefFigureUnit::kDb);
  // A figure read by row and field carries no compiled pattern; its pointer stays null.
  EXPECT_EQ(snr.source.pattern.re, nullptr);
  EXPECT_EQ(by[static_cast<int>(Figure::kSyncUp)]->source.row, 7) << "a figure may share the link row";
  EXPECT_EQ(by[static_cast<int>(Figure::kSyncUp)]->unit, DefFigureUnit::kMbps);
  EXPECT_EQ(by[static_cast<int>(Figure::kResyncs)]->source.row, 24);

  // The test definition of the simulator's figure rows: the built-in console and its figures.
  RouterDef menu;
  ASSERT_TRUE(DefinitionFromFile(std::string(KESTROW_SOURCE_DIR) + "/tests/status/menu-figures.toml", &menu, &error)) << error;
  // As many entries as there are figures. A figure added to the enum therefore needs a row in
  // menu-figures.toml too, or this fails.
  EXPECT_EQ(menu.figures.size(), static_cast<size_t>(kFigureCount));
  const RouterDef& b = BuiltinDefinition();
  // The file repeats the built-in console's screen, login and fields by hand; these comparisons
  // catch the two drifting apart in the values they name.
  EXPECT_EQ(menu.screen_title, b.screen_title);
  EXPECT_EQ(menu.login.size(), b.login.size());
  EXPECT_EQ(menu.tx_rate.field, b.tx_rate.field);
  EXPECT_EQ(menu.wan_ip.row, b.wan_ip.row);
}

// Two implementations of one decision are held against each other: the regular expressions of the
// built-in definition and the hand-written functions. No expected answer is written down, so a
// mistake made alike in both would pass; a change to one of them must be made in the other as
// well.
TEST(Definition, BuiltinPatternsAgreeWithThePromptRules) {
  const RouterDef& d = BuiltinDefinition();
  // The two sides get the line differently. The hand-written rules take it whole, with a leading
  // 0x06, while the patterns get it with one such byte skipped, as they do in a session. A 0x06
  // further in stays for both. strlen gives the full length because none of the lines holds a NUL.
  auto check = [&d](const std::string& line) {
    const char* s = line.c_str();
    size_t n = std::strlen(s);
    if (n > 0 && s[0] == 0x06) ++s, --n;   // the session passes the echo mark over
    EXPECT_EQ(DefMatches(d.login[0].wait, s, n), IsPasswordPrompt(line.c_str(), line.size())) << line;
    EXPECT_EQ(DefMatches(d.login[1].wait, s, n), IsMenuPrompt(line.c_str(), line.size())) << line;
    EXPECT_EQ(DefMatches(d.wrong_password[0], s, n), SaysLoginFailed(line.c_str(), line.size())) << line;
  };
  const char* table[] = {
      "Password:", "Enter password :", "password\t:", "PASSWORD", "passwords:", "Password incorrect",
      "Login incorrect", "Access denied", "Invalid password.", "Account locked.", "failed2", "xfailed",
      "Enter Menu Selection Number: ", "Selection:", "selections:", "Selection", "Menu Selection Number",
      "selection number 24:", "\x06Password:", "Wrong", "unlocked", "denied!", "", "Selection\r:",
  };
  for (const char* line : table) check(line);
  // The standard fixes the number sequence of mt19937 for a given seed, and plain % is used
  // instead of a distribution, whose results may differ between libraries. A line that fails on
  // one machine fails on the others too.
  std::mt19937 rng(20270104);
  // The pieces are joined without separators, so that words run into what follows: "password" +
  // "s" + ":" gives "passwords:", and "in" + "correct" gives "incorrect". "x", "2", "_" and "s"
  // test the word ends, and \xe9 is a byte outside ASCII.
  const std::string pieces[] = {"password", "Password", "selection", "SELECTION", "failed", "wrong", "locked", ":",
                                " ", "\t", "x", "2", "_", "\r", "s", "\x06", "in", "correct", "\xe9"};
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    // One to five pieces: rng() % 5 is 0 to 4.
    const int parts = static_cast<int>(rng() % 5) + 1;
    for (int k = 0; k < parts; ++k) line += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    check(line);
  }
}

// Each refused definition: its text, and the message's start ("FILE:LINE: ") and a part of it.
struct Bad {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters, digits and underscores only, as GoogleTest demands.
  const char* name;
  std::string text;
  // Counted from 1, in the changed text and not in the fixture.
  int line;
  const char* says;
};

// The command fixture with `from` replaced by `to`.
std::string Fixture(const std::string& from, const std::string& to) {
  // Only the first place that holds `from` is changed.
  std::string t = kCommandDef;
  const size_t at = t.find(from);
  // This sentence is not valid TOML. A case whose `from` no longer stands in the fixture therefore
  // fails visibly, instead of quietly testing the unchanged text.
  if (at == std::string::npos) return "from not in the fixture: " + from;
  return t.replace(at, from.size(), to);
}

// The fixture's line number that holds `text`.
int LineOf(const std::string& text) {
  const std::string t = kCommandDef;
  const size_t at = t.find(text);
  return at == std::string::npos ? -1 : static_cast<int>(std::count(t.begin(), t.begin() + static_cast<long>(at), '\n')) + 1;
}

class DefinitionRefused : public ::testing::TestWithParam<Bad> {};

// A refusal must give the file and line first, then the reason. A wrong value is reported on its
// own line; something left out has no line, so it is reported at the header of the table or step
// that lacks it.
TEST_P(DefinitionRefused, SaysFileLineAndWhat) {
  const Bad& b = GetParam();
  RouterDef d;
  std::string error;
  ASSERT_FALSE(DefinitionFromText("r.toml", b.text, &d, &error));
  // rfind with position 0 can match only at the very start, so this reads "begins with".
  EXPECT_EQ(error.rfind("r.toml:" + std::to_string(b.line) + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(b.says), std::string::npos) << error;
  // Printable ASCII only, which also keeps the message to a single line. Bytes from 0x80 up fail
  // whether char is signed or not.
  for (char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionRefused,
    ::testing::Values(
        Bad{"UnknownKey", Fixture("disconnect = \"exit\"", "disconnect = \"exit\"\ncolour = 1"), LineOf("disconnect") + 1, "unknown key \"colour\""},
        Bad{"WrongType", Fixture("every = 10", "every = \"ten\""), LineOf("every = 10"), "every must be a whole number"},
        Bad{"OutOfRange", Fixture("every = 10", "every = 0"), LineOf("every = 10"), "every must be 1 to 86400"},
        Bad{"BadPattern", Fixture("'^dsl> ?$'", "'^dsl> ?($'"), LineOf("prompt ="), "prompt is not a valid pattern"},
        Bad{"BackReference", Fixture("'^dsl> ?$'", "'(a)\\1'"), LineOf("prompt ="), "not a valid pattern"},
        Bad{"NoCaptureGroup", Fixture("'^IP\\s*=\\s*(\\S+)'", "'^IP\\s*=\\s*\\S+'"), LineOf("wan_ip ="), "no capture group"},
        Bad{"FieldMissing", Fixture("wan_ip = { pattern = '^IP\\s*=\\s*(\\S+)' }\n", ""), LineOf("[fields]"), "[fields] has no wan_ip"},
        Bad{"NoMode", Fixture("mode = \"command\"", ""), LineOf("[status]"), "has no mode"},
        Bad{"BadMode", Fixture("mode = \"command\"", "mode = \"menu\""), LineOf("mode ="), "mode must be"},
        Bad{"RowInCommandMode", Fixture("wan_ip = { pattern = '^IP\\s*=\\s*(\\S+)' }", "wan_ip = { row = 3, field = 1 }"), LineOf("wan_ip ="), "is for mode = \"screen\"; give a pattern"},
        Bad{"UnknownFigure", Fixture("crc_down =", "crc_sideways ="), LineOf("crc_down"), "unknown key \"crc_sideways\""},
        Bad{"FigureUnitDoesNotFit", Fixture("unit = \"dB\"", "unit = \"kbps\""), LineOf("snr_margin_down"), "does not fit"},
        Bad{"StepWithoutSend", Fixture("send = \"user\"\n", ""), LineOf("[[login.step]]"), "has no send"},
        Bad{"LineWithoutText", Fixture("send = \"user\"", "send = \"line\""), LineOf("[[login.step]]"), "needs a text"},
        Bad{"BadKey", Fixture("pager_key = \"space\"", "pager_key = \"f1\""), LineOf("pager_key"), "\"space\" or \"enter\""},
        Bad{"PagerWithoutAnswer", Fixture("pager_key = \"space\"\n", ""), LineOf("[status]"), "pager but no"},
        Bad{"NoStatus", "name = \"x\"\n", 1, "no [status] table"},
        Bad{"TomlSyntax", Fixture("every = 10", "every = = 10"), LineOf("every = 10"), ""},
        Bad{"NulInText", Fixture("command = \"dsl status\"", "command = \"dsl\\u0000status\""), LineOf("command ="), "NUL, CR or LF"},
        Bad{"CommandTooLong", Fixture("command = \"dsl status\"", "command = \"" + std::string(91, 'x') + "\""), LineOf("command ="), "longer than 90 bytes"},
        Bad{"ScreenRowsApart", std::string("[status]\nmode = \"screen\"\ntitle = \"S\"\n[fields]\nstatus = { row = 7, field = 2 }\n"
                                           "tx_rate = { row = 8, field = 6 }\nrx_rate = { row = 7, field = 7 }\n"
                                           "uptime = { row = 7, field = 8 }\nwan_ip = { row = 11, field = 3 }\n"), 4, "on one screen row"},
        Bad{"ScreenFigureWithAPattern", Screen("crc_down = { pattern = '^CRC (\\d+)', unit = \"count\" }"), 12, "crc_down.pattern is for mode = \"command\"; give row and field"},
        Bad{"ScreenFigureWithoutAField", Screen("crc_down = { row = 21, unit = \"count\" }"), 12, "crc_down needs a row and a field"},
        Bad{"ScreenFigureRowOutOfRange", Screen("snr_margin_up = { row = 201, field = 3, unit = \"dB\" }"), 12, "snr_margin_up.row must be 1 to 200"},
        Bad{"ScreenFigureFieldZero", Screen("sync_down = { row = 20, field = 0, unit = \"kbps\" }"), 12, "sync_down.field must be 1 to 50"},
        Bad{"ScreenFigureUnitDoesNotFit", Screen("attenuation_down = { row = 18, field = 2, unit = \"count\" }"), 12, "does not fit"},
        Bad{"ScreenFigureWithoutAUnit", Screen("resyncs = { row = 24, field = 2 }"), 12, "resyncs needs a unit"},
        Bad{"ScreenFiguresOnEightRows", Screen("attainable_down = { row = 1, field = 2, unit = \"kbps\" }\n"
                                               "attainable_up = { row = 2, field = 2, unit = \"kbps\" }\n"
                                               "attenuation_down = { row = 3, field = 2, unit = \"dB\" }\n"
                                               "attenuation_up = { row = 4, field = 2, unit = \"dB\" }\n"
                                               "crc_down = { row = 5, field = 2, unit = \"count\" }\n"
                                               "crc_up = { row = 6, field = 2, unit = \"count\" }\n"
                                               "errored_seconds = { row = 8, field = 2, unit = \"seconds\" }\n"
                                               "fec_down = { row = 8, field = 3, unit = \"count\" }\n"
                                               "fec_up = { row = 9, field = 2, unit = \"count\" }"),
            20, "fec_up: the figures stand on more than 7 screen rows"},
        Bad{"ScreenFigureTwice", Screen("crc_up = { row = 21, field = 3, unit = \"count\" }\n\"crc_up\" = { row = 21, field = 3, unit = \"count\" }"), 13, ""}),
    [](const ::testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

TEST(Definition, FilesAreFoundUserFirstAndListedOnce) {
  TempDir user, data;
  // mkdir makes one level at a time, so the parent comes first.
  ASSERT_EQ(::mkdir((user.path() + "/kestrow").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((user.path() + "/kestrow/routers").c_str(), 0700), 0);
  const std::string mine = user.path() + "/kestrow/routers";
  // The same file name in both folders, with different titles, shows below which of the two was
  // loaded.
  WriteFile(mine + "/test-cli.toml", Fixture("Test command console", "Mine"));
  WriteFile(data.path() + "/test-cli.toml", kCommandDef);
  WriteFile(data.path() + "/other.toml", Fixture("Test command console", "Other"));
  // Neither listed nor read: the name "builtin" always means the compiled-in definition, even with
  // such a file in the folder.
  WriteFile(data.path() + "/builtin.toml", "not read");
  WriteFile(data.path() + "/broken.toml", "[status]\nmode = 3\n");
  WriteFile(data.path() + "/notes.txt", "not a definition");
  // Needed only while the folder list is made; the list holds full paths, so the loads below work
  // without the variable.
  setenv("XDG_DATA_HOME", user.path().c_str(), 1);
  const auto folders = DefinitionFolders(data.path());
  unsetenv("XDG_DATA_HOME");
  // The order matters: the user's folder comes first, and a definition there hides one of the same
  // name in the data folder.
  ASSERT_EQ(folders, (std::vector<std::string>{mine, data.path()}));
  // Sorted, with test-cli once although two folders have it. "broken" is listed too, because a
  // listing does not depend on whether the file can be read as a definition; the .txt file is left
  // out.
  EXPECT_EQ(ListDefinitions(folders), (std::vector<std::string>{"broken", "other", "test-cli"}));
  std::shared_ptr<const RouterDef> d;
  std::string error;
  ASSERT_TRUE(LoadDefinition(folders, "test-cli", &d, &error)) << error;
  EXPECT_EQ(d->title, "Mine");
  ASSERT_TRUE(LoadDefinition(folders, "other", &d, &error)) << error;
  EXPECT_EQ(d->title, "Other");
  ASSERT_TRUE(LoadDefinition(folders, "", &d, &error));
  EXPECT_EQ(d.get(), &BuiltinDefinition());
  ASSERT_TRUE(LoadDefinition(folders, "builtin", &d, &error));
  // Compares addresses: the caller gets the one built-in object itself, not a copy of it.
  EXPECT_EQ(d.get(), &BuiltinDefinition());
  EXPECT_FALSE(LoadDefinition(folders, "broken", &d, &error));
  // The whole message is compared, with the full path, so the user can tell which folder's file is
  // meant.
  EXPECT_EQ(error, data.path() + "/broken.toml:2: mode must be a string");
  EXPECT_FALSE(LoadDefinition(folders, "missing", &d, &error));
  EXPECT_NE(error.find("no missing.toml in"), std::string::npos) << error;
  // A name with a path in it is refused as a name, with its own message, and not reported as a
  // file that was not found.
  EXPECT_FALSE(LoadDefinition(folders, "../etc/passwd", &d, &error));
  EXPECT_NE(error.find("is not a name"), std::string::npos) << error;
}

struct Number {
  const char* text;
  // Whether digits after the point count: "7.9" without them reads as 7.
  bool decimals;
  // The number read is multiplied by mul and divided by div, with the rest cut off.
  int64_t mul, div;
  bool ok;
  int64_t value;
};

// Traced: "12.34" times 10 is 123.4 and gives 123; 1023999 / 1000 gives 1023. Blanks before the
// number and text after it are passed over, but ".5" is refused for want of a digit before the
// point. A number too large is held at INT64_MAX / 10000000 = 922337203685 before it is scaled, so
// times 1000 still fits in 64 bits.
TEST(Definition, NumbersReadScaledAndSaturated) {
  const Number cases[] = {
      {"6.5", true, 10, 1, true, 65},        {" 12.34 dB", true, 10, 1, true, 123}, {"-3.2", true, 10, 1, true, -32},
      {"16.5", true, 1000, 1, true, 16500},  {"1023999", true, 1, 1000, true, 1023}, {"7.9", false, 1, 1, true, 7},
      {"abc", true, 1, 1, false, 0},         {"", true, 1, 1, false, 0},            {".5", true, 10, 1, false, 0},
      {"99999999999999999999999", false, 1, 1, true, INT64_MAX / 10000000},
      {"-99999999999999999999999", true, 1000, 1, true, -(INT64_MAX / 10000000) * 1000},
  };
  for (const Number& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(DefReadNumber(c.text, c.decimals, c.mul, c.div, &v), c.ok) << c.text;
    // The value is checked only after a successful read; the refused cases promise nothing about
    // it.
    if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
  }
}

struct Uptime {
  DefUptimeFormat format;
  const char* text;
  // -1 stands for a text that cannot be read; `shown` is then the text itself.
  int64_t seconds;
  const char* shown;
};

// Every format is shown as the built-in router writes an uptime, "H:MM:SS" with
// as many hour digits as it takes; what cannot be read is kept as written.
TEST(Definition, UptimesReadInTheirFormat) {
  // Days are folded into the hours: 3 days and 4 hours are 3 * 24 + 4 = 76. 2^40 seconds are
  // 305419896 hours with 2176 seconds left, which is 36:16, so the hours need 64-bit arithmetic
  // before the division. Minute 62 is refused rather than carried over. Units may be left out, as
  // in "12m 3s", but must run from large to small: "5s 3m" is refused.
  const Uptime cases[] = {
      {DefUptimeFormat::kClock, "3 days 04:05:06", 3 * 86400 + 4 * 3600 + 5 * 60 + 6, "76:05:06"},
      {DefUptimeFormat::kClock, "0 days 01:02:13", 3733, "1:02:13"},
      {DefUptimeFormat::kClock, "1 day 00:00:00", 86400, "24:00:00"},
      {DefUptimeFormat::kClock, "0:00:07", 7, "0:00:07"},
      {DefUptimeFormat::kClock, "01:02:03", 3723, "1:02:03"},
      {DefUptimeFormat::kClock, "123456:59:59", 123456 * 3600 + 59 * 60 + 59, "123456:59:59"},
      {DefUptimeFormat::kClock, "9999999999d00:00:00", 9999999999 * 86400, "239999999976:00:00"},
      {DefUptimeFormat::kClock, "soon", -1, "soon"},
      {DefUptimeFormat::kClock, "0 days 01:62:13", -1, "0 days 01:62:13"},
      {DefUptimeFormat::kUnits, "0d 5h 12m 33s", 5 * 3600 + 12 * 60 + 33, "5:12:33"},
      {DefUptimeFormat::kUnits, "2d 0h 0m 1s", 2 * 86400 + 1, "48:00:01"},
      {DefUptimeFormat::kUnits, "12m 3s", 12 * 60 + 3, "0:12:03"},
      {DefUptimeFormat::kUnits, "5s 3m", -1, "5s 3m"},
      {DefUptimeFormat::kUnits, "5x", -1, "5x"},
      {DefUptimeFormat::kUnits, "", -1, ""},
      {DefUptimeFormat::kSeconds, "3600", 3600, "1:00:00"},
      {DefUptimeFormat::kSeconds, "1099511627776", int64_t{1} << 40, "305419896:36:16"},
      {DefUptimeFormat::kSeconds, "36 00", -1, "36 00"},
  };
  for (const Uptime& c : cases) {
    // The longest text expected, "239999999976:00:00", takes 18 characters and the closing NUL.
    char shown[20];
    EXPECT_EQ(DefReadUptime(c.format, c.text, shown, sizeof shown), c.seconds) << c.text;
    EXPECT_STREQ(shown, c.shown) << c.text;
  }
  // Too long for the room given: the text as written (cut to the room), not a
  // clock cut short.
  char small[8];
  // 36000 seconds would be "10:00:00", eight characters and a NUL, one byte more than there is
  // room for. The seconds are still returned; only the shown text falls back.
  EXPECT_EQ(DefReadUptime(DefUptimeFormat::kSeconds, "36000", small, sizeof small), 36000);
  EXPECT_STREQ(small, "36000");
}

// Two readings are the same definition when their files say the same, whatever
// the comments, spacing and key order; any value changed, or another type, is another.
TEST(Definition, SameDefinitionComparesWhatTheFilesSay) {
  // EXPECT and not ASSERT, because an ASSERT needs a function that returns nothing. Each call
  // reads the text anew, so two equal definitions share no object and their patterns must be
  // compared by what they say.
  auto read = [](const std::string& file, const std::string& text) {
    RouterDef d;
    std::string error;
    EXPECT_TRUE(DefinitionFromText(file, text, &d, &error)) << error;
    return d;
  };
  const RouterDef base = read("a.toml", kCommandDef);
  // The added figure goes at the end of the fixture, which works only while [figures] is its last
  // table. The file name counts as well: the same text read as b.toml is another router type.
  struct Case {
    const char* what;
    std::string file, text;
    bool same;
  } cases[] = {
      {"comments and blank lines", "a.toml", "# a comment\n\n" + std::string(kCommandDef) + "\n# the end\n", true},
      {"spacing", "a.toml", Fixture("every = 10", "every    =   10"), true},
      {"key order", "a.toml", Fixture("name = \"Test command console\"\ndisconnect = \"exit\"",
                                      "disconnect = \"exit\"\nname = \"Test command console\""), true},
      {"a value", "a.toml", Fixture("every = 10", "every = 11"), false},
      {"a pattern", "a.toml", Fixture("'^dsl> ?$'", "'^dsl>$'"), false},
      {"a figure more", "a.toml", std::string(kCommandDef) + "resyncs = { pattern = '^R (\\d+)', unit = \"count\" }\n", false},
      {"another router type", "b.toml", kCommandDef, false},
  };
  for (const Case& c : cases) {
    const RouterDef other = read(c.file, c.text);
    EXPECT_EQ(SameDefinition(&base, &other), c.same) << c.what;
    // The answer must not depend on which of the two comes first.
    EXPECT_EQ(SameDefinition(&other, &base), c.same) << c.what;
  }
  // A null pointer stands for the built-in definition, on either side.
  EXPECT_TRUE(SameDefinition(nullptr, &BuiltinDefinition()));
  EXPECT_FALSE(SameDefinition(nullptr, &base));
  RouterDef builtin_file;
  std::string error;
  ASSERT_TRUE(DefinitionFromFile(std::string(KESTROW_SOURCE_ROUTERS) + "/builtin.toml", &builtin_file, &error)) << error;
  // The name takes part in the comparison, so it is set to the built-in one's; what is left to
  // compare is the content of the file. A change to either the file or the compiled-in definition
  // alone makes this fail.
  builtin_file.name = "builtin";
  EXPECT_TRUE(SameDefinition(&builtin_file, nullptr)) << "routers/builtin.toml is the one compiled in";
}

}  // namespace
