// The settings store against real files in a temporary directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "settings/profile.h"
#include "settings/settings.h"
#include "settings_fixture.h"

namespace {

using namespace settings_test;

// Exercises loading and saving of the settings record against files made for each case:
// well-formed, damaged, binary, a gigabyte long, or impossible to replace. The parsing tests build
// an expected record from Defaults(), run the store, and compare through Describe() so that a
// failure names the field. Tables drive the parsing, keeping, mode and failure suites. Saves that
// need a file size limit, another user or a kill run in a forked child, and the parent then judges
// the directory it left.
constexpr int32_t kScreen = 1920;

Settings Defaults() {
  Settings s;
  SetDefaultSettings(&s, kScreen);
  return s;
}

// text must be shorter than width, or the field loses its NUL or the copy runs past it. The rest
// of the field is zeroed, since comparisons look at all its bytes.
void SetText(char* field, size_t width, const char* text) {
  memset(field, 0, width);
  memcpy(field, text, strlen(text));
}

// Two lower case digits a byte in memory order, as in the saved file: the int 1 gives 01000000 on
// a little-endian machine.
std::string Hex(const void* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<const uint8_t*>(p)[i];
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Every byte of the record, by field, for readable failures.
std::string Describe(const Settings& s) {
  return "swp=" + Hex(&s.placement, sizeof s.placement) + " font=" + Hex(s.font, sizeof s.font) +
         " ip=" + Hex(s.router_address, sizeof s.router_address) +
         " pass=" + Hex(s.password, sizeof s.password) + " tx=" + std::to_string(s.tx_max) +
         " rx=" + std::to_string(s.rx_max) + " log=" + std::to_string(s.log) +
         " notify=" + std::to_string(s.notify) + " ontop=" + std::to_string(s.on_top) +
         " autostart=" + std::to_string(s.autostart);
}

bool TextsTerminated(const Settings& s) {
  return memchr(s.font, 0, sizeof s.font) && memchr(s.router_address, 0, sizeof s.router_address) &&
         memchr(s.password, 0, sizeof s.password);
}

// Every file under `dir` with its contents (or "<dir>"), for before/after checks.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out[e.path().string()] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
  return out;
}

// One line of ours as the saver writes it.
std::string Line(const Settings& s, int field) {
  // The longest line is FONT: 5 characters, 80 digits and the LF make 86 bytes.
  char buf[128];
  int n = FormatFieldLine(&s, field, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<unformattable>";
}

// Bit f of skip leaves field f out: 0x44 drops fields 2 and 6, ROUTERIP and LOG.
std::string AllLines(const Settings& s, uint32_t skip = 0) {
  std::string out;
  for (int f = 0; f < kFieldCount; ++f)
    if (!(skip & (1u << f))) out += Line(s, f);
  return out;
}

// ---------------------------------------------------------------------------

TEST(SettingsDefaults, MatchTheTable) {
  Settings s = Defaults();
  EXPECT_EQ(s.placement.flags, 0x0Bu);
  EXPECT_EQ(s.placement.cx, 355);
  EXPECT_EQ(s.placement.cy, 220);
  // Flush with the right edge: 1920 - 355 = 1565.
  EXPECT_EQ(s.placement.x, kScreen - 355);
  EXPECT_EQ(s.placement.y, 26);
  EXPECT_EQ(s.placement.kept[0] | s.placement.kept[1] | s.placement.kept[2] | s.placement.kept[3], 0u);
  EXPECT_EQ(Hex(s.font, sizeof s.font), std::string(80, '0'));
  // The initializer zero-fills the array, so memcmp also checks the padding after the text.
  char ip[kTextSize] = "192.168.1.1";   // data only: never contacted
  EXPECT_EQ(memcmp(s.router_address, ip, sizeof ip), 0);
  char pass[kTextSize] = KESTROW_DEFAULT_PASSWORD;   // the build configuration's value
  EXPECT_EQ(memcmp(s.password, pass, sizeof pass), 0);
  EXPECT_EQ(s.tx_max, 1);
  EXPECT_EQ(s.rx_max, 1);
  EXPECT_EQ(s.log, 0u);
  EXPECT_EQ(s.notify, 1u);   // notifications on
  EXPECT_EQ(s.on_top, 0u);
  EXPECT_EQ(s.autostart, 0u);

  // INT32_MIN - 355 does not fit an int32_t; x must stay at the lower bound instead of wrapping to
  // a large positive value.
  SetDefaultSettings(&s, INT32_MIN);   // no overflow for any width
  EXPECT_EQ(s.placement.x, INT32_MIN);
}

TEST(SettingsScales, ResetPutsBothMaximaBackToOneAndNothingElse) {
  Settings s = Defaults();
  s.tx_max = INT32_MAX;   // a garbage figure once seen
  s.rx_max = 8000;
  s.log = 1;
  s.on_top = 1;
  Settings expected = s;
  expected.tx_max = 1;
  expected.rx_max = 1;
  ResetScales(&s);
  EXPECT_EQ(Describe(s), Describe(expected));
}

TEST_F(TempDir, NoProfileLeavesDefaults) {
  Settings s = Defaults();
  EXPECT_EQ(LoadSettings(&s, Path().c_str()), ENOENT);
  EXPECT_EQ(Describe(s), Describe(Defaults()));
  // A directory in its place is not read either.
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
  EXPECT_EQ(LoadSettings(&s, Path().c_str()), EISDIR);
  EXPECT_EQ(Describe(s), Describe(Defaults()));
  // Nor a pipe with no writer, which must not block the start-up.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(LoadSettings(&s, Path("fifo").c_str()), EINVAL);
  EXPECT_EQ(Describe(s), Describe(Defaults()));
}

TEST_F(TempDir, FileFormatOfTheDefaults) {
  Settings s = Defaults();
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  char pass[kTextSize] = KESTROW_DEFAULT_PASSWORD;
  // CLIENTSWP is nine little-endian words: flags 0b, cy dc = 220, cx 0163 = 355, y 1a = 26, x 061d
  // = 1565, then the four kept words. ROUTERIP is 11 characters and 9 zero bytes, the full 20
  // however short the text. A change of field order or width shows up here as a changed byte.
  std::string expected =
      "[SETTING]\n"
      "CLIENTSWP=0b000000dc000000630100001a0000001d06000000000000000000000000000000000000\n"
      "FONT=" + std::string(80, '0') + "\n"
      "ROUTERIP=3139322e3136382e312e31000000000000000000\n"
      "PASS=" + Hex(pass, sizeof pass) + "\n"
      "TXMAX=01000000\n"
      "RXMAX=01000000\n"
      "LOG=00000000\n"
      "NOTIFY=01000000\n"
      "ONTOP=00000000\n"
      "AUTOSTART=00000000\n";
  EXPECT_EQ(ReadFile(Path()), expected);
}

TEST_F(TempDir, RoundTripKeepsEveryField) {
  Settings s;
  memset(&s, 0xA5, sizeof s);   // every byte differs from the defaults
  s.placement = WindowPlace{0x8F, 301, 402, -17, -2000, {0xDEADBEEF, 0x01020304, 7, 0xFFFFFFFF}};
  SetText(s.font, sizeof s.font, "12.Helvetica Bold Oblique Condensed");
  s.font[sizeof s.font - 1] = 0;                      // the 0xA5 after the text's NUL stay
  memcpy(s.router_address, "router.example.test", 20);   // 19 characters and the NUL
  // The fixed key keeps 20 bytes; the record's bytes past them are zero when read.
  memset(s.router_address + 20, 0, sizeof s.router_address - 20);
  SetText(s.password, sizeof s.password, "se\"cr=et");
  memcpy(s.password + 10, "\x01\x80\xff\n\r", 5);     // bytes after the NUL are stored too
  s.tx_max = INT32_MAX;
  s.rx_max = 1;
  s.log = 1;
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);

  Settings back;
  SetDefaultSettings(&back, 640);
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
  EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);

  // A second save of what was read writes the same file.
  std::string first = ReadFile(Path());
  ASSERT_EQ(SaveSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(ReadFile(Path()), first);
}

// ---------------------------------------------------------------------------
// Profiles as found on disk: each gives the defaults with `expect` applied.

struct ProfileCase {
  const char* name;
  std::string text;
  void (*expect)(Settings*);   // null: the defaults unchanged
};

void Ip1(Settings* s) { SetText(s->router_address, kTextSize, "127.0.0.1"); }
void ShopAddress(Settings* s) { SetText(s->router_address, kAddressSize, "shop.example.net:2323"); }

std::string Rep(size_t n, char c) { return std::string(n, c); }

// A literal with NUL bytes in it, whole.
template <size_t N>
std::string Bin(const char (&text)[N]) { return std::string(text, N - 1); }

const ProfileCase kProfileCases[] = {
  {"Empty", "", nullptr},
  {"OnlyRouterIp", "[SETTING]\nROUTERIP=\"127.0.0.1\"\n", Ip1},
  {"AddressOf19Characters", "[SETTING]\nROUTERIP=\"abcdefghij.local123\"\n",
   [](Settings* s) { SetText(s->router_address, kTextSize, "abcdefghij.local123"); }},
  {"QuotedTextTooLong", "[SETTING]\nROUTERIP=\"abcdefghij.local1234\"\n", nullptr},
  {"HexTooLong", "[SETTING]\nTXMAX=0100000000\nROUTERIP=" + Rep(42, '6') + "\n", nullptr},
  {"TruncatedHexPlacement", "[SETTING]\nCLIENTSWP=0b000000dc000000630100001a000000\n", nullptr},
  {"TruncatedHexTextWithoutNul", "[SETTING]\nROUTERIP=3132372e30\n", nullptr},
  {"ShortHexTextWithNul", "[SETTING]\nROUTERIP=3132372e302e302e3100\n", Ip1},
  {"OddHexLength", "[SETTING]\nTXMAX=0100000\nLOG=0100000\n", nullptr},
  {"NotHex", "[SETTING]\nTXMAX=0g000000\nLOG=01 00 00 00\n", nullptr},
  {"HexEitherCase", "[SETTING]\nTXMAX=E8030000\nRXMAX=e8030000\nLOG=01000000\n",
   [](Settings* s) { s->tx_max = 1000; s->rx_max = 1000; s->log = 1; }},
  {"FullWidthTextWithoutNul", "[SETTING]\nROUTERIP=" + Rep(40, '6') + "\n",
   [](Settings* s) { SetText(s->router_address, kTextSize, std::string(19, 'f').c_str()); }},
  {"NonPositiveMaxima", "[SETTING]\nTXMAX=00000000\nRXMAX=ffffffff\n", nullptr},
  {"BinaryGarbageAroundKeys",
   Bin("\x00\xff\x7f[SETTING]\x01\n[SETTING]\n\x80\x81\x82=\x00\x00\nROUTERIP=\"127.0.0.1\"\n"
       "LOG=\x00\x00\x00\x00\n"),
   Ip1},
  {"NulInsideQuotedText", Bin("[SETTING]\nROUTERIP=\"127.0.0.1\x00junk\"\n"),
   [](Settings* s) {   // the bytes after the NUL are stored as they came
     memset(s->router_address, 0, kTextSize);
     memcpy(s->router_address, "127.0.0.1\0junk", 15);
   }},
  {"MissingClosingBracket", "[SETTING\nROUTERIP=\"127.0.0.1\"\n", nullptr},
  {"MissingOpeningBracket", "SETTING]\nROUTERIP=\"127.0.0.1\"\n", nullptr},
  {"KeyBeforeAnyApplication", "ROUTERIP=\"127.0.0.1\"\n[SETTING]\n", nullptr},
  {"KeyOfAnotherApplication", "[SETTING]\n[OTHER]\nROUTERIP=\"127.0.0.1\"\n", nullptr},
  {"KeysCompareExactly", "[SETTING]\nroutERIP=\"127.0.0.1\"\n[setting]\nROUTERIP=\"127.0.0.1\"\n",
   nullptr},
  {"DuplicateKeyLastWins", "[SETTING]\nROUTERIP=\"127.0.0.9\"\nROUTERIP=\"127.0.0.1\"\n", Ip1},
  {"DuplicateKeyLastBad", "[SETTING]\nROUTERIP=\"127.0.0.1\"\nROUTERIP=31\n", nullptr},
  {"ApplicationOpenedTwice", "[SETTING]\n[OTHER]\nX=1\n[SETTING]\nROUTERIP=\"127.0.0.1\"\n", Ip1},
  {"CrLfLineEnds", "[SETTING]\r\nROUTERIP=\"127.0.0.1\"\r\nLOG=01000000\r\n",
   [](Settings* s) { Ip1(s); s->log = 1; }},
  {"NoTrailingNewline", "[SETTING]\nROUTERIP=\"127.0.0.1\"", Ip1},
  {"BlanksAroundParts", "  [ SETTING ]\t\n\tROUTERIP =  \"127.0.0.1\"  \n", Ip1},
  {"EmptyValue", "[SETTING]\nROUTERIP=\nFONT=\n", nullptr},
  {"EmptyQuotedText", "[SETTING]\nROUTERIP=\"\"\n",
   [](Settings* s) { SetText(s->router_address, kTextSize, ""); }},
  {"UnbalancedQuote", "[SETTING]\nROUTERIP=\"127.0.0.1\nPASS=\"\n", nullptr},
  {"PasswordInTheClear", "[SETTING]\nPASS=\"s3cret\"\n",
   [](Settings* s) { SetText(s->password, kTextSize, "s3cret"); }},
  {"OverlongLinesSkipped",
   "[SETTING]\nROUTERIP=\"" + Rep(5000, 'x') + "\"\n" + Rep(3000, '=') + "\nROUTERIP=\"127.0.0.1\"\n",
   Ip1},
  {"OverlongLineAtTheEnd", "[SETTING]\nLOG=01000000\nROUTERIP=\"127" + Rep(2000, '0') + "\"",
   [](Settings* s) { s->log = 1; }},
  {"DesktopSwitches", "[SETTING]\nONTOP=01000000\nAUTOSTART=01000000\n",
   [](Settings* s) { s->on_top = 1; s->autostart = 1; }},
  {"DesktopSwitchesOfTheWrongWidth", "[SETTING]\nONTOP=01\nAUTOSTART=0100000000\n", nullptr},
  {"PlacementRecord",
   "[SETTING]\nCLIENTSWP=8f000000fffffffffeffffff0a0000000000008001000000020000000300000004000000\n",
   [](Settings* s) {
     s->placement = WindowPlace{0x8F, -1, -2, 10, INT32_MIN, {1, 2, 3, 4}};
   }},
  {"NotifyOff", "[SETTING]\nNOTIFY=00000000\n", [](Settings* s) { s->notify = 0; }},
  {"NotifyAnyOtherWord", "[SETTING]\nNOTIFY=02000080\n", [](Settings* s) { s->notify = 0x80000002u; }},
  {"NotifyShortValueKeepsItOn", "[SETTING]\nNOTIFY=00\nLOG=01000000\n", [](Settings* s) { s->log = 1; }},
  {"LongAddressKey", "[SETTING]\nROUTERIP=\"\"\nROUTERIPLONG=\"shop.example.net:2323\"\n", ShopAddress},
  {"LongAddressKeyBeforeItsFixedKey", "[SETTING]\nROUTERIPLONG=\"shop.example.net:2323\"\nROUTERIP=\"\"\n", ShopAddress},
  {"LongAddressKeyAlone", "[SETTING]\nROUTERIPLONG=\"shop.example.net:2323\"\n", ShopAddress},
  {"LongAddressKeyInHex",
   "[SETTING]\nROUTERIP=" + Rep(40, '0') + "\nROUTERIPLONG=73686f702e6578616d706c652e6e65743a3233323300\n", ShopAddress},
  // A long key is saved up to its NUL; bytes a file puts after it are dropped, so
  // the record reads back as it is saved.
  {"LongAddressKeyDropsWhatFollowsItsNul",
   "[SETTING]\nROUTERIP=" + Rep(40, '0') + "\nROUTERIPLONG=73686f702e6578616d706c652e6e65743a323332330041424300\n",
   ShopAddress},
  // A router type is read up to its NUL: one that begins with its NUL is not set
  // (and not saved), whatever a file put after it.
  {"RouterTypeDropsWhatFollowsItsNul", "[SETTING]\nROUTERTYPE=00000000000000000000" "01\n", nullptr},
  {"RouterTypeUpToItsNul", "[SETTING]\nROUTERTYPE=6b76004142\n",
   [](Settings* s) { memcpy(s->router_type, "kv", 3); }},
  {"FixedAddressRulesOverALongKeyLeftBehind",
   "[SETTING]\nROUTERIP=\"127.0.0.1\"\nROUTERIPLONG=\"shop.example.net:2323\"\n", Ip1},
  {"LongestAddress", "[SETTING]\nROUTERIP=\"\"\nROUTERIPLONG=\"" + Rep(kAddressSize - 1, 'h') + "\"\n",
   [](Settings* s) { SetText(s->router_address, kAddressSize, Rep(kAddressSize - 1, 'h').c_str()); }},
  {"LongAddressKeyTooLong", "[SETTING]\nROUTERIPLONG=\"" + Rep(kAddressSize, 'h') + "\"\n", nullptr},
  {"LongAddressKeyCutOff", "[SETTING]\nROUTERIPLONG=73686f70\n", nullptr},
  {"LongPasswordKey", "[SETTING]\nPASS=" + Rep(40, '0') + "\nPASSLONG=\"" + Rep(63, 'p') + "\"\n",
   [](Settings* s) { SetText(s->password, kPasswordSize, Rep(63, 'p').c_str()); }},
  {"FixedPasswordRulesOverALongKeyLeftBehind", "[SETTING]\nPASS=\"s3cret\"\nPASSLONG=\"" + Rep(30, 'p') + "\"\n",
   [](Settings* s) { SetText(s->password, kTextSize, "s3cret"); }},
  {"LongPasswordKeyTooLong", "[SETTING]\nPASSLONG=\"" + Rep(64, 'p') + "\"\n", nullptr},
};

class ProfileText : public TempDir, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileText, GivesItsDefinedOutcome) {
  const ProfileCase& c = GetParam();
  Settings expected = Defaults();
  if (c.expect) c.expect(&expected);

  Settings whole = Defaults();
  ParseProfile(c.text.data(), c.text.size(), &whole);
  EXPECT_EQ(Describe(whole), Describe(expected)) << "parsed whole";

  Settings bytewise = Defaults();
  ProfileReader r;
  ProfileReaderInit(&r);
  // One byte a call puts a chunk border at every position, so keys, quotes and CR LF pairs are all
  // split somewhere; the result must not depend on it.
  for (char ch : c.text) ProfileReaderFeed(&r, &ch, 1);
  // The record is passed only here: what the reader has collected is applied at the end, so a
  // later duplicate can still undo an earlier line.
  ProfileReaderFinish(&r, &bytewise);
  EXPECT_EQ(Describe(bytewise), Describe(expected)) << "fed one byte at a time";

  WriteFile(Path(), c.text);
  Settings loaded = Defaults();
  // A damaged profile is no error: the load still returns 0, and its bad lines leave the defaults.
  EXPECT_EQ(LoadSettings(&loaded, Path().c_str()), 0);
  EXPECT_EQ(Describe(loaded), Describe(expected)) << "loaded from a file";
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileText, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileTextTerminates, TextsEvenWhenTheRecordHadNone) {
  Settings s = Defaults();
  memset(s.font, 'F', sizeof s.font);
  memset(s.router_address, 'R', sizeof s.router_address);
  memset(s.password, 'P', sizeof s.password);
  // No line sets a field, yet parsing must still terminate each text: 20 bytes of 'P' become 19
  // and a NUL.
  ParseProfile("", 0, &s);
  EXPECT_TRUE(TextsTerminated(s));
  EXPECT_EQ(strlen(s.password), sizeof s.password - 1);
}

// Values longer than the fixed keys hold: ROUTERIP and PASS as zero bytes, the
// values whole in the long keys; once they fit again, the long lines go.
TEST_F(TempDir, LongValuesGoToTheirOwnKeysAndLeaveWhenTheyFit) {
  Settings s = Defaults();
  SetText(s.router_address, sizeof s.router_address, "shop.example.net:2323");
  SetText(s.password, sizeof s.password, std::string(63, 'p').c_str());
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  std::string text = ReadFile(Path());
  EXPECT_NE(text.find("\nROUTERIP=" + std::string(40, '0') + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPASS=" + std::string(40, '0') + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nROUTERIPLONG=" + Hex("shop.example.net:2323", 22) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPASSLONG=" + Hex(std::string(63, 'p').c_str(), 64) + "\n"), std::string::npos) << text;
  Settings back = Defaults();
  ASSERT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));

  // Short again: the fixed keys hold them, and the long lines are gone.
  SetText(back.router_address, sizeof back.router_address, "127.0.0.1");
  SetText(back.password, sizeof back.password, "short");
  ASSERT_EQ(SaveSettings(&back, Path().c_str()), 0);
  text = ReadFile(Path());
  EXPECT_EQ(text.find("LONG="), std::string::npos) << text;
  EXPECT_NE(text.find("\nROUTERIP=" + Hex(back.router_address, kTextSize) + "\n"), std::string::npos) << text;
  Settings again = Defaults();
  ASSERT_EQ(LoadSettings(&again, Path().c_str()), 0);
  EXPECT_STREQ(again.router_address, "127.0.0.1");
  EXPECT_STREQ(again.password, "short");
}

// ---------------------------------------------------------------------------
// What a save keeps of the old file. "@" stands for all our lines, "@F" for
// field F's line, "@-FGH" for all of them without F, G and H.

struct KeepCase {
  const char* name;
  const char* old_text;   // null: no old file
  const char* saved;
};

// In the second case ROUTERIP (@2) and LOG (@6) are replaced where they first stood, the repeated
// ROUTERIP is dropped, and the eight other fields (@-26) go to the end of [SETTING], before
// [TAIL]. With [SETTING] opened twice, everything goes into the first one: PASS in place, the rest
// after it, and the ROUTERIP in the second is dropped while Z=1 stays. Lines are rewritten with
// LF: CR disappears, and a last line without an end gets one.
const KeepCase kKeepCases[] = {
  {"NoOldFile", nullptr, "[SETTING]\n@"},
  {"UnknownContentInOrder",
   "; by hand\n[OTHER]\nKEY=1\n\n[SETTING]\nEXTRA=\"keep\"\nROUTERIP=\"127.0.0.9\"\nLOG=00\n"
   "ROUTERIP=\"127.0.0.8\"\nnot a key\n[TAIL]\nX=y\n",
   "; by hand\n[OTHER]\nKEY=1\n\n[SETTING]\nEXTRA=\"keep\"\n@2@6not a key\n@-26[TAIL]\nX=y\n"},
  {"NoSettingApplication", "A=1\r\n[X]\r\nROUTERIP=kept", "A=1\n[X]\nROUTERIP=kept\n[SETTING]\n@"},
  {"ApplicationOpenedTwice", "[SETTING]\nPASS=00\n[X]\n[SETTING]\nROUTERIP=\"1\"\nZ=1\n",
   "[SETTING]\n@3@-3[X]\n[SETTING]\nZ=1\n"},
  {"OverlongLineDropped", "[SETTING]\nA=1\n#" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
   "%1100\nB=2\n", "[SETTING]\nA=1\nB=2\n@"},
};

std::string Expand(const char* pattern, const Settings& s) {
  std::string out;
  for (const char* p = pattern; *p;) {
    if (*p != '@') { out += *p++; continue; }
    ++p;
    // A field is one digit, which covers the ten fields 0 to 9. Text that follows "@" in a pattern
    // must therefore not start with a digit or a minus that is meant literally.
    if (*p >= '0' && *p < '0' + kFieldCount) {
      out += Line(s, *p++ - '0');
    } else if (*p == '-') {
      uint32_t skip = 0;
      // Collects the digits into a mask: "@-26" gives 1<<2 | 1<<6 = 0x44.
      for (++p; *p >= '0' && *p < '0' + kFieldCount; ++p) skip |= 1u << (*p - '0');
      out += AllLines(s, skip);
    } else {
      out += AllLines(s);
    }
  }
  return out;
}

// "%1100" in an old text stands for 1100 bytes of 'x'.
std::string ExpandOld(const char* text) {
  std::string out = text;
  size_t at = out.find("%1100");
  if (at != std::string::npos) out.replace(at, 5, std::string(1100, 'x'));
  return out;
}

class KeepUnknown : public TempDir, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepUnknown, SaveKeepsWhatItDoesNotKnow) {
  const KeepCase& c = GetParam();
  if (c.old_text) WriteFile(Path(), ExpandOld(c.old_text));
  Settings s = Defaults();
  Ip1(&s);
  s.log = 1;
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  EXPECT_EQ(ReadFile(Path()), Expand(c.saved, s));
  Settings back = Defaults();
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
}

INSTANTIATE_TEST_SUITE_P(Saves, KeepUnknown, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One text key set alone (the keys the record does not hold): its line replaced
// in place or added to the first "SETTING", dropped for an empty text, every
// other line kept; a text the line cannot hold refused with the file untouched.
struct TextKeyCase {
  const char* name;
  const char* old_text;   // null: no old file
  const char* key;
  const char* text;
  int result;
  const char* saved;      // the file afterwards ("<missing>": none)
};

const TextKeyCase kTextKeyCases[] = {
  {"NoOldFile", nullptr, "SSHKEY", "/k/id", 0, "[SETTING]\nSSHKEY=\"/k/id\"\n"},
  {"ReplacedInPlaceLaterOnesDropped", "[SETTING]\nA=1\nSSHKEY=\"/old\"\nB=2\nSSHKEY=00\n[X]\nSSHKEY=1\n", "SSHKEY",
   "/new", 0, "[SETTING]\nA=1\nSSHKEY=\"/new\"\nB=2\n[X]\nSSHKEY=1\n"},
  {"AddedAtTheEndOfTheFirstSetting", "; c\r\n[SETTING]\nLOG=00\n[X]\nY=1\n", "SSHKEY", "/k", 0,
   "; c\n[SETTING]\nLOG=00\nSSHKEY=\"/k\"\n[X]\nY=1\n"},
  {"ApplicationAddedWhenThereIsNone", "[X]\nSSHKEY=1\n", "SSHKEY", "/k", 0, "[X]\nSSHKEY=1\n[SETTING]\nSSHKEY=\"/k\"\n"},
  {"EmptyTextDropsTheKey", "[SETTING]\nSSHKEY=\"/old\"\nLOG=00\n", "SSHKEY", "", 0, "[SETTING]\nLOG=00\n"},
  {"EmptyTextAddsNothing", "[X]\nY=1\n", "SSHKEY", "", 0, "[X]\nY=1\n"},
  {"QuotesInsideAreKept", nullptr, "SSHKEY", "/a \"b\"", 0, "[SETTING]\nSSHKEY=\"/a \"b\"\"\n"},
  {"LineEndRefused", "[SETTING]\nSSHKEY=\"/old\"\n", "SSHKEY", "/a\nLOG=01", EINVAL, "[SETTING]\nSSHKEY=\"/old\"\n"},
  {"BadKeyRefused", "[SETTING]\n", "SSH KEY", "/k", EINVAL, "[SETTING]\n"},
  {"TooLongRefused", nullptr, "SSHKEY", "%1100", EINVAL, "<missing>"},
};

class TextKey : public TempDir, public ::testing::WithParamInterface<TextKeyCase> {};

TEST_P(TextKey, IsSetAloneKeepingEverythingElse) {
  const TextKeyCase& c = GetParam();
  if (c.old_text) WriteFile(Path(), c.old_text);
  EXPECT_EQ(SaveProfileText(Path().c_str(), c.key, ExpandOld(c.text).c_str()), c.result);
  EXPECT_EQ(ReadFile(Path()), c.saved);
  if (c.result == 0) {
    EXPECT_EQ(ModeOf(Path()), 0600u);
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, TextKey, ::testing::ValuesIn(kTextKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A save of the record keeps a text key set alone, and the other way round.
TEST_F(TempDir, RecordAndTextKeySavesKeepEachOther) {
  Settings s = Defaults();
  Ip1(&s);
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  ASSERT_EQ(SaveProfileText(Path().c_str(), "SSHKEY", "/k/id"), 0);
  s.log = 1;
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  EXPECT_NE(ReadFile(Path()).find("\nSSHKEY=\"/k/id\"\n"), std::string::npos) << ReadFile(Path());
  Settings back = Defaults();
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
}

TEST_F(TempDir, UnknownContentIsKeptUpToItsCap) {
  std::string old = "[OTHER]\n";
  while (old.size() < 2 * kKeepMax) old += "K" + std::to_string(old.size()) + "=" + std::string(90, 'v') + "\n";
  // This part starts beyond 2 * kKeepMax, so MINE=1 is lost with the rest of the tail and a new
  // [SETTING] is appended.
  old += "[SETTING]\nROUTERIP=\"127.0.0.9\"\nMINE=1\n";
  WriteFile(Path(), old);
  Settings s = Defaults();
  Ip1(&s);
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);

  // Whole lines from the start, as many as fit in kKeepMax, then our application.
  size_t keep = 0;
  // keep ends after the last LF that still fits. With a cap of 100 and lines ending at 40, 80 and
  // 120 it would be 80: no line is cut in half.
  for (size_t lf; (lf = old.find('\n', keep)) != std::string::npos && lf + 1 <= kKeepMax;) keep = lf + 1;
  // Guards the calculation itself: a line here is well under 200 bytes, so less than that can go
  // unused.
  ASSERT_GT(keep, kKeepMax - 200);
  EXPECT_EQ(ReadFile(Path()), old.substr(0, keep) + "[SETTING]\n" + AllLines(s));
  Settings back = Defaults();
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
}

// ---------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  int    old_mode;   // -1: no old file
  mode_t umask;
};

class SavedMode : public TempDir, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SavedMode, IsOwnerOnly) {
  const ModeCase& c = GetParam();
  if (c.old_mode >= 0) {
    WriteFile(Path(), "[SETTING]\nROUTERIP=\"127.0.0.1\"\n", static_cast<mode_t>(c.old_mode));
    ASSERT_EQ(ModeOf(Path()), static_cast<mode_t>(c.old_mode));
  }
  Settings s = Defaults();
  // umask belongs to the process, so it is changed for this one call and put back before an ASSERT
  // could leave the test.
  mode_t was = umask(c.umask);
  int rc = SaveSettings(&s, Path().c_str());
  umask(was);
  ASSERT_EQ(rc, 0);
  // Neither the old mode nor the umask may show through: under 0277 a plain create with 0600 would
  // give 0400.
  EXPECT_EQ(ModeOf(Path()), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SavedMode,
                         ::testing::Values(ModeCase{"OverWorldReadable", 0644, 022},
                                           ModeCase{"OverWorldWritable", 0666, 0},
                                           ModeCase{"OverReadOnly", 0400, 022},
                                           ModeCase{"NewUnderTightUmask", -1, 0277}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Saves that cannot be done: an errno value, and the directory as it was.

struct FailCase {
  const char* name;
  std::string (*prepare)(const std::string& dir);   // returns the profile path
  int  error;
  bool limit_file_size;   // run the save in a child limited to 64-byte files
  bool needs_non_root;    // permission bits do not stop root: as root, the save
                          // runs in a child that has become the directory's owner
};

// The unprivileged user a root test run hands the directory to and saves as.
constexpr uid_t kNobody = 65534;

const FailCase kFailCases[] = {
  {"DirectoryMissing", [](const std::string& d) { return d + "/missing/" + kProfileName; }, ENOENT,
   false, false},
  {"DirectoryIsAFile",
   [](const std::string& d) {
     WriteFile(d + "/file", "plain");
     return d + "/file/" + kProfileName;
   },
   ENOTDIR, false, false},
  {"ProfileIsADirectory",
   [](const std::string& d) {
     mkdir((d + "/" + kProfileName).c_str(), 0700);
     // Something inside, so that the snapshot would show a directory that was emptied or replaced.
     WriteFile(d + "/" + kProfileName + "/inside", "x");
     return d + "/" + kProfileName;
   },
   EISDIR, false, false},
  {"DiskRefusesTheWrite",
   [](const std::string& d) {
     WriteFile(d + "/" + kProfileName, "[SETTING]\nROUTERIP=\"127.0.0.1\"\n", 0600);
     return d + "/" + kProfileName;
   },
   EFBIG, true, false},
  {"DirectoryNotWritable",
   [](const std::string& d) {
     WriteFile(d + "/" + kProfileName, "[SETTING]\nROUTERIP=\"127.0.0.1\"\n", 0600);
     // ASSERT_* needs a function returning void; in this lambda ADD_FAILURE records the problem
     // and goes on.
     if (geteuid() == 0) {
       // Owned by the user the save will run as, so only the mode stops it.
       if (chown(d.c_str(), kNobody, kNobody) != 0 ||
           chown((d + "/" + kProfileName).c_str(), kNobody, kNobody) != 0)
         ADD_FAILURE() << "chown: " << strerror(errno);
     }
     // Last, since a user other than root can add no file here from now on.
     chmod(d.c_str(), 0500);
     return d + "/" + kProfileName;
   },
   EACCES, false, true},
};

class SaveFails : public TempDir, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SaveFails, LeavesTheOldFileAndNoTemporary) {
  const FailCase& c = GetParam();
  const bool drop_root = c.needs_non_root && geteuid() == 0;
  std::string path = c.prepare(dir_);
  // Taken after prepare, so it holds the files the case itself made.
  auto before = Snapshot(dir_);
  Settings s = Defaults();
  int rc;
  // A root id once dropped cannot be taken back, and a size limit set in this process would hit
  // later tests too, so such saves run in a child.
  if (c.limit_file_size || drop_root) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (drop_root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(250);
      if (c.limit_file_size) {
        signal(SIGXFSZ, SIG_IGN);
        // Every new profile exceeds this: its FONT line alone is 86 bytes.
        struct rlimit lim = {64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      // The errors expected from these children are below 256 and survive as an exit status.
      _exit(SaveSettings(&s, path.c_str()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    rc = WEXITSTATUS(status);
  } else {
    rc = SaveSettings(&s, path.c_str());
  }
  EXPECT_EQ(rc, c.error) << strerror(rc);
  // A snapshot holds names and contents, no modes, so opening the directory does not affect the
  // comparison, while a stray temporary would appear as an extra name.
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(Snapshot(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, SaveFails, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Huge and binary profiles.

// A sparse file of `size` zero bytes with `text` written at `offset`.
void MakeSparse(const std::string& path, off_t size, off_t offset, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Only the size is set; the untouched part is a hole that reads as zeros and takes no disk space
  // where the file system supports holes.
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
  close(fd);
}

// The peak so far, in KiB on Linux. It never falls, so the difference of two readings is what the
// code between them added on top.
long MaxRssKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

constexpr off_t kGiB = 1024L * 1024 * 1024;
// The leading LF ends the line of zero bytes before it; without it [SETTING] would be part of that
// line. The block is 32 bytes in all, so an offset 64 below a limit leaves it whole.
const std::string kIpBlock = "\n[SETTING]\nROUTERIP=\"127.0.0.1\"\n";

struct HugeCase {
  const char* name;
  off_t offset;   // where the ROUTERIP block stands in a 1 GiB file of zeros
  bool  read;     // whether it lies within what is read
};

class HugeProfile : public TempDir, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(HugeProfile, IsReadInBoundedMemory) {
  const HugeCase& c = GetParam();
  MakeSparse(Path(), kGiB, c.offset, kIpBlock);
  long rss = MaxRssKiB();
  Settings s = Defaults();
  EXPECT_EQ(LoadSettings(&s, Path().c_str()), 0);
  Settings expected = Defaults();
  if (c.read) Ip1(&expected);
  EXPECT_EQ(Describe(s), Describe(expected));
  EXPECT_LT(MaxRssKiB() - rss, 64 * 1024) << "the file must not be held in memory";

  // The same text in memory gives the same, within the same limit.
  if (c.offset < 2 * static_cast<off_t>(kScanMax)) {
    // Built after the memory check, because this string would itself raise the peak.
    std::string text(static_cast<size_t>(c.offset), '\0');
    text += kIpBlock;
    Settings parsed = Defaults();
    EXPECT_EQ(ParseProfile(text.data(), text.size(), &parsed), c.read ? 1 : 0);
    EXPECT_EQ(Describe(parsed), Describe(expected));
  }

  // Saving over it reads no more and writes a small file.
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  // Our application comes to 368 bytes, within the 1024 allowed beyond the kept lines.
  EXPECT_LT(std::filesystem::file_size(Path()), kKeepMax + 1024);
  Settings back = Defaults();
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
}

INSTANTIATE_TEST_SUITE_P(
    Huge, HugeProfile,
    ::testing::Values(HugeCase{"KeyAtTheStart", 0, true},
                      HugeCase{"KeyJustWithinTheScan", kScanMax - 64, true},
                      HugeCase{"KeyPastTheScan", kScanMax + 1, false},
                      HugeCase{"KeyAtTheEnd", kGiB - 64, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempDir, BinaryProfileGivesDefaultsAndIsReplacedWhole) {
  std::string noise(3 * kKeepMax, '\0');
  uint32_t x = 12345;
  for (char& ch : noise) {
    // Fixed seed, so the same bytes in each run. The shift below takes bits 23 to 30, because the
    // low bits of such a generator repeat after short periods.
    x = x * 1103515245 + 12345;
    ch = static_cast<char>(x >> 23);
  }
  WriteFile(Path(), noise);
  Settings s = Defaults();
  EXPECT_EQ(LoadSettings(&s, Path().c_str()), 0);
  EXPECT_EQ(Describe(s), Describe(Defaults()));
  EXPECT_TRUE(TextsTerminated(s));

  Ip1(&s);
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  std::string saved = ReadFile(Path());
  const std::string ours = "[SETTING]\n" + AllLines(s);
  EXPECT_LE(saved.size(), kKeepMax + ours.size());
  EXPECT_GT(saved.size(), kKeepMax / 2) << "unknown lines are kept up to the cap";
  // Without this, a short file would make the subtraction in substr's argument wrap.
  ASSERT_GE(saved.size(), ours.size());
  EXPECT_EQ(saved.substr(saved.size() - ours.size()), ours);
  Settings back = Defaults();
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_EQ(Describe(back), Describe(s));
}

// ---------------------------------------------------------------------------
// A saving process killed after each of its steps.

struct KillAt {
  int count;   // steps still to go before the kill
};

void KillHook(SaveStep, void* ctx) {
  // With count 3 the third step reached is the last: 3, 2, 1, 0. SIGKILL cannot be caught, so no
  // cleanup of the saver runs and the directory stays as a crash would leave it.
  if (--static_cast<KillAt*>(ctx)->count == 0) raise(SIGKILL);
}

TEST_F(TempDir, KilledSaveLeavesOldOrNewProfileWhole) {
  // Enough unknown content for several writes, so that some kills fall mid-file.
  std::string old_text = "[OTHER]\n";
  while (old_text.size() < 20000) old_text += "LINE" + std::to_string(old_text.size()) + "=" + std::string(60, 'o') + "\n";
  old_text += "[SETTING]\nROUTERIP=\"127.0.0.9\"\n";
  Settings s = Defaults();
  Ip1(&s);
  s.log = 1;

  WriteFile(Path(), old_text, 0600);
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  // The uninterrupted save defines the new text, which later rounds are compared with byte for
  // byte.
  const std::string new_text = ReadFile(Path());
  ASSERT_NE(new_text, old_text);

  int olds = 0, news = 0, partial_temps = 0;
  bool finished = false;
  // Round n kills at step n. The first n larger than the number of steps lets the child exit by
  // itself, which ends the loop; 100 is only an upper bound.
  for (int n = 1; n < 100 && !finished; ++n) {
    WriteFile(Path(), old_text, 0600);   // stray temporaries of earlier rounds stay
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KillAt k = {n};
      _exit(SaveSettingsSteps(&s, Path().c_str(), KillHook, &k));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string now = ReadFile(Path());
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n;
    }
    // The central guarantee: the profile changes from old to new in a single step, so a reader
    // sees one or the other.
    ASSERT_TRUE(now == old_text || now == new_text) << "killed after step " << n << ": half a profile";
    (now == old_text ? olds : news)++;
    EXPECT_EQ(ModeOf(Path()), 0600u);
    for (const auto& [file, content] : Snapshot(dir_)) {
      if (file == Path()) continue;
      EXPECT_EQ(ModeOf(file), 0600u) << file;   // a stray temporary, never readable by others
      // Strays of earlier rounds are counted again in each round, so only zero or not zero has a
      // meaning.
      if (!content.empty() && content.size() < new_text.size()) ++partial_temps;
    }
    if (now == new_text && !finished) {
      // Once renamed, the profile stays the new one: a later step cannot spoil it.
      Settings back = Defaults();
      EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
      EXPECT_EQ(Describe(back), Describe(s));
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 3);
  EXPECT_GE(news, 2);          // killed after the rename, after the directory flush, and done
  EXPECT_GT(partial_temps, 0);  // some kills fell between writes of the new file
  // Stray temporaries, one under the name this process would take first, do not
  // stop the next save, and it leaves them alone.
  const std::string taken = Path() + "." + std::to_string(getpid()) + ".0.tmp";
  WriteFile(taken, "stale", 0600);
  WriteFile(Path(), old_text, 0600);
  auto before = Snapshot(dir_);
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  auto after = Snapshot(dir_);
  EXPECT_EQ(after[Path()], new_text);
  // The profile was meant to change; with its old text put back, the maps are equal only if all
  // other files are untouched and no temporary was added.
  after[Path()] = old_text;
  EXPECT_EQ(after, before);
}

}  // namespace
