// The screen scraper over row buffers and received lines.
#include "status/scraper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- cursor position -------------------------------------------------------------

struct CursorCase {
  const char* name;
  std::string line;
  // When this is false, row and col are placeholders that the test does not compare.
  bool ok;
  int row, col;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorTest, ReadsAsTheScanPatternWould) {
  const CursorCase& c = GetParam();
  // Both start at a value no case expects, so a parse that returns true without writing one of
  // them fails.
  int row = -12345, col = -12345;
  ASSERT_EQ(ParseCursorPosition(c.line.data(), c.line.size(), &row, &col), c.ok);
  if (c.ok) {
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
  }
}

// Blanks and a sign may precede each number, but no blank may precede the semicolon, and the
// closing letter is not looked at: "\x1b[11;2f" gives 11 and 2. The twenty-digit numbers overflow
// even 64 bits and must clamp to the int limits. "\x1b" "7;1H" is two literals because the hex
// escape would otherwise take in the 7. The NUL case passes its length, 7, since a string built
// from the literal alone would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, CursorTest,
    ::testing::Values(
        CursorCase{"plain", "\x1b[7;35H12", true, 7, 35},
        CursorCase{"no_h_needed", "\x1b[11;2f", true, 11, 2},
        CursorCase{"signs_and_space", "\x1b[ +7;\t-3H", true, 7, -3},
        CursorCase{"leading_zeros", "\x1b[007;010H", true, 7, 10},
        CursorCase{"space_before_semicolon", "\x1b[7 ;1H", false, 0, 0},
        CursorCase{"second_number_missing", "\x1b[7;H", false, 0, 0},
        CursorCase{"sign_without_digits", "\x1b[-;1H", false, 0, 0},
        CursorCase{"no_bracket", "\x1b" "7;1H", false, 0, 0},
        CursorCase{"not_at_start", "x\x1b[7;1H", false, 0, 0},
        CursorCase{"echo_marked", "\x06\x1b[7;1H", false, 0, 0},
        CursorCase{"empty", "", false, 0, 0},
        CursorCase{"nul_ends_line", std::string("\x1b[7\0;1H", 7), false, 0, 0},
        CursorCase{"huge_saturates", "\x1b[99999999999999999999;-99999999999999999999H", true,
                   INT_MAX, INT_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- rates -----------------------------------------------------------------------

struct RateCase {
  const char* text;
  // The leading number of the text times 8, clamped to int32_t; 0 when the text has no number.
  int32_t rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTest, IsEightTimesTheFigureSaturated) {
  EXPECT_EQ(RateFromText(GetParam().text), GetParam().rate) << '"' << GetParam().text << '"';
}

// The clamp sits at 268435456: 268435455 * 8 = 2147483640 still fits, 268435456 * 8 is one more
// than INT32_MAX, while -268435456 * 8 is exactly INT32_MIN. Reading stops at the first byte that
// is not a digit, so "1.5" counts as 1 and gives 8.
INSTANTIATE_TEST_SUITE_P(
    Texts, RateTest,
    ::testing::Values(RateCase{"", 0}, RateCase{"abc", 0}, RateCase{"-", 0}, RateCase{"12", 96},
                      RateCase{"+12", 96}, RateCase{"-12", -96}, RateCase{" \t\v\f\r\n3", 24},
                      RateCase{"12abc", 96}, RateCase{"1.5", 8}, RateCase{"0000000000000000012", 96},
                      RateCase{"268435455", 2147483640}, RateCase{"268435456", INT32_MAX},
                      RateCase{"-268435456", INT32_MIN}, RateCase{"-268435457", INT32_MIN},
                      RateCase{"9999999999999999999", INT32_MAX},
                      RateCase{"-999999999999999999", INT32_MIN}));

// ---- rows ------------------------------------------------------------------------

// A sequence of lines fed to a fresh scraper, and what it must hold afterwards.
struct RowCase {
  const char* name;
  // Fed in order to one state, so a later line pastes over what the earlier ones left in the row.
  std::vector<std::string> lines;
  unsigned last_result;        // ScrapeLine's result for the last line
  const char* status;
  // In bits, so eight times the figures on the row: "12 34" gives 96 and 272.
  int32_t tx_rate, rx_rate;
  const char* uptime;
  const char* ip;
  // A zero-based index, while the screen's columns count from 1: text drawn at column 80 is looked
  // for at 79.
  int at = -1;                 // when >= 0: row 7 (or row 11 when `row11`) holds `text_at` at this index
  const char* text_at = "";
  bool row11 = false;
};

// n must not be negative, since the cast would turn it into a huge length.
std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

const unsigned kRow7 = kScrapedRow7;
// The result for a row that yields a status and an uptime; a row with too few fields leaves out
// the bits of what it did not store.
const unsigned kFull7 = kScrapedRow7 | kScrapedStatus | kScrapedUptime;

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowTest, PastesAndScans) {
  const RowCase& c = GetParam();
  ScrapeState st;
  ScrapeInit(&st);
  unsigned result = 0;
  // Overwritten on each pass, so only the last line's bits are compared, while the state gathers
  // the effect of all the lines.
  for (const std::string& line : c.lines) result = ScrapeLine(&st, line.data(), line.size());
  EXPECT_EQ(result, c.last_result);
  EXPECT_STREQ(st.status, c.status);
  EXPECT_EQ(st.tx_rate, c.tx_rate);
  EXPECT_EQ(st.rx_rate, c.rx_rate);
  EXPECT_STREQ(st.uptime, c.uptime);
  EXPECT_STREQ(st.ip, c.ip);
  // The rows keep their 89 characters and their NUL whatever was pasted.
  EXPECT_EQ(std::strlen(st.row7), static_cast<size_t>(kRowChars));
  EXPECT_EQ(std::strlen(st.row11), static_cast<size_t>(kRowChars));
  if (c.at >= 0) {
    const char* row = c.row11 ? st.row11 : st.row7;
    size_t n = std::strlen(c.text_at);
    // Compares just the length of text_at, so at plus that length must stay within the row.
    // "0123456789" at 79 ends exactly at the 89th character.
    EXPECT_EQ(std::string(row + c.at, n), c.text_at);
  }
}

// The status is field 2, the rates fields 6 and 7, the uptime field 8. In "full_row" the two
// fragments join to "1 Up x x x", blanks, then "12 34 1:02:03". A fragment is cut to 20 characters
// and a field to 19: in "long_run_cut_to_19" the first fragment fills columns 1 to 20 up to R, the
// second goes on with S at column 21, and the joined run A to Y is stored as A to S. Column -2
// means index -3, so "abcdef" loses "abc" and "def" lands at index 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, RowTest,
    ::testing::Values(
        RowCase{"full_row", {"\x1b[7;1H1 Up x x x", "\x1b[7;21H12 34 1:02:03"}, kFull7,
                "Up", 96, 272, "1:02:03", ""},
        // "abcd" is the row's only field, field 1: nothing to store.
        RowCase{"four_letters_at_column_10", {"\x1b[7;10Habcd"}, kRow7, "", 0, 0, "", "", 8, " abcd "},
        RowCase{"three_fields_keep_rates_and_uptime",
                {"\x1b[7;1H1 Up x x x", "\x1b[7;21H12 34 1:02:03", "\x1b[7;21H" + Spaces(20),
                 "\x1b[7;1HA B C" + Spaces(15)},
                kRow7 | kScrapedStatus, "B", 96, 272, "1:02:03", ""},
        RowCase{"fragment_cut_to_20", {"\x1b[7;1H" + std::string(30, 'x')}, kRow7, "", 0, 0, "", "", 0,
                "xxxxxxxxxxxxxxxxxxxx "},
        RowCase{"column_80_keeps_10", {"\x1b[7;80H0123456789abcde"}, kRow7, "", 0, 0, "", "", 79,
                "0123456789"},
        RowCase{"negative_column_drops_front", {"\x1b[7;-2Habcdef"}, kRow7, "", 0, 0, "", "", 0, "def "},
        RowCase{"huge_column_drops_all", {"\x1b[7;99999999999Habc"}, kRow7, "", 0, 0, "", "", 0,
                "    "},
        RowCase{"no_h_changes_nothing", {"\x1b[7;1fA B C"}, 0, "", 0, 0, "", "", 0, "      "},
        RowCase{"first_h_starts_fragment", {"\x1b[7;1xyzHa Up"}, kRow7 | kScrapedStatus, "Up", 0, 0, "",
                "", 0, "a Up "},
        RowCase{"other_row_ignored", {"\x1b[8;1H1 Up x x x 1 2 3"}, 0, "", 0, 0, "", ""},
        RowCase{"plain_text_ignored", {"1 Up x x x 1 2 3"}, 0, "", 0, 0, "", ""},
        RowCase{"idle_notice_echo_ignored", {"\x04", "\x05" "AYT", "\x06\x1b[7;1H1 Up"}, 0, "", 0, 0, "",
                ""},
        RowCase{"long_run_cut_to_19",
                {"\x1b[7;1H1 ABCDEFGHIJKLMNOPQR", "\x1b[7;21HSTUVWXY x x x 5 6 7"}, kFull7,
                "ABCDEFGHIJKLMNOPQRS", 40, 48, "7", ""},
        RowCase{"control_bytes_are_field_bytes", {"\x1b[7;1H1 U\x04p\x07 x x x 2 3 4"}, kFull7,
                "U\x04p\x07", 16, 24, "4", ""},
        RowCase{"tab_and_cr_separate", {"\x1b[7;1H1\tUp\rx\vx\fx 2 3 4"}, kFull7, "Up", 16, 24, "4", ""},
        RowCase{"nul_ends_the_line", {std::string("\x1b[7;1H1 Up\0 x x x 2 3 4", 23)},
                kRow7 | kScrapedStatus, "Up", 0, 0, "", ""},
        RowCase{"nineteen_digit_figures_saturate",
                {"\x1b[7;1H1 Up x x x", "\x1b[7;21H9999999999999999999", "\x1b[7;41H-999999999999999999",
                 "\x1b[7;61H0:00:01"},
                kFull7, "Up", INT32_MAX, INT32_MIN, "0:00:01", ""},
        RowCase{"wan_address", {"\x1b[11;1HWAN IP 198.51.100.2"}, kScrapedRow11 | kScrapedIp, "", 0, 0, "",
                "198.51.100.2"},
        RowCase{"row11_two_fields_leave_ip", {"\x1b[11;1HWAN IP 198.51.100.2", "\x1b[11;7H" + Spaces(14)},
                kScrapedRow11, "", 0, 0, "", "198.51.100.2", 0, "WAN IP ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- figure rows -------------------------------------------------------------------

// The built-in screen with figures: SNR margin down and up on row 17 (fields 2
// and 3), attenuation down on row 18 field 2, sync up on the link row (field 9)
// and resyncs on the address row (field 5).
ScreenLayout FigureLayout() {
  ScreenLayout l = kBuiltinScreen;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kSnrMarginDown, 17, 2));
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kSnrMarginUp, 17, 3));
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kAttenuationDown, 18, 2));
  // Field 9 comes straight after the uptime, so this figure shares the row with the link values
  // and must not disturb them.
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kSyncUp, 7, 9));
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kResyncs, 11, 5));
  return l;
}

struct FigureCase {
  const char* name;
  std::vector<std::string> lines;
  // Tells whether the line was drawn on a figure row, not whether a figure could be read: the
  // label alone on row 18 gives true.
  bool last_result;   // ScrapeFigureLine's for the last line
  // The figures whose field is on its row, with their text; the others have none.
  std::vector<std::pair<Figure, const char*>> read;
};
void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class FigureRowTest : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FigureRowTest, PastesTheFigureRowsAndReadsTheFields) {
  const FigureCase& c = GetParam();
  const ScreenLayout layout = FigureLayout();
  FigureRows fr;
  FigureRowsInit(&fr);
  // Both get the same lines, one through the layout with figures and one through the built-in
  // screen, and must end up the same.
  ScrapeState with, plain;
  ScrapeInit(&with);
  ScrapeInit(&plain);
  bool result = false;
  for (const std::string& line : c.lines) {
    result = ScrapeFigureLine(&fr, layout, line.data(), line.size());
    // The link values read as the built-in screen reads them, figures or not.
    EXPECT_EQ(ScrapeLineIn(&with, layout, line.data(), line.size()), ScrapeLine(&plain, line.data(), line.size()));
  }
  EXPECT_EQ(result, c.last_result);
  // Covers every byte, including members no other check here names, so ScrapeInit has to leave
  // both structs alike byte for byte.
  EXPECT_EQ(std::memcmp(&with, &plain, sizeof with), 0);
  // Walks all the figures, not just those the case lists, so a figure read from the wrong row or
  // field shows up as well.
  for (const auto& traits : kFigures) {
    // The marker shows that FigureField leaves the caller's buffer alone when it returns false.
    char text[kTextSize] = "untouched";
    const auto want = std::find_if(c.read.begin(), c.read.end(), [&](const auto& r) { return r.first == traits.figure; });
    if (want == c.read.end()) {
      EXPECT_FALSE(FigureField(fr, layout, traits.figure, text)) << traits.name;
      EXPECT_STREQ(text, "untouched") << traits.name;
    } else {
      EXPECT_TRUE(FigureField(fr, layout, traits.figure, text)) << traits.name;
      EXPECT_STREQ(text, want->second) << traits.name;
    }
  }
  for (const char* row : fr.rows) EXPECT_EQ(std::strlen(row), static_cast<size_t>(kRowChars));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FigureRowTest,
    ::testing::Values(
        FigureCase{"row_of_two", {"\x1b[17;1H  SNR(dB) 6.5 8.1"}, true,
                   {{Figure::kSnrMarginDown, "6.5"}, {Figure::kSnrMarginUp, "8.1"}}},
        FigureCase{"row_in_fragments", {"\x1b[17;1H  SNR(dB)     6.5", "\x1b[17;19H    8.1"}, true,
                   {{Figure::kSnrMarginDown, "6.5"}, {Figure::kSnrMarginUp, "8.1"}}},
        FigureCase{"field_not_yet_drawn", {"\x1b[17;1H  SNR(dB) 6.5"}, true, {{Figure::kSnrMarginDown, "6.5"}}},
        FigureCase{"label_alone_reads_none", {"\x1b[18;1HAttenuation"}, true, {}},
        FigureCase{"fragment_cut_to_20", {"\x1b[17;1HSNR(dB)     6.5      8.1"}, true, {{Figure::kSnrMarginDown, "6.5"}}},
        FigureCase{"rows_kept_apart", {"\x1b[17;1HSNR 6.5 8.1", "\x1b[18;1HAtt 32.5 18.0", "\x1b[17;5H5.0"}, true,
                   {{Figure::kSnrMarginDown, "5.0"}, {Figure::kSnrMarginUp, "8.1"}, {Figure::kAttenuationDown, "32.5"}}},
        FigureCase{"on_the_link_row", {"\x1b[7;1H1 Up x x x 12 34", "\x1b[7;21H 1:02:03 800"}, true,
                   {{Figure::kSyncUp, "800"}}},
        FigureCase{"on_the_address_row", {"\x1b[11;1HWAN IP 10.0.0.2 R 3"}, true, {{Figure::kResyncs, "3"}}},
        FigureCase{"other_row_ignored", {"\x1b[19;1HCRC 12 3"}, false, {}},
        FigureCase{"no_h_ignored", {"\x1b[17;1fSNR 6.5 8.1"}, false, {}},
        FigureCase{"row_zero_is_no_figure_row", {"\x1b[0;1HCRC 12 3"}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A layout takes figures on up to kFigureRowsMax rows, any number to a row; one
// more row is refused and leaves it as it was.
TEST(FigureLayout, TakesFigureRowsUpToItsRoom) {
  ScreenLayout l = kBuiltinScreen;
  // Fills every row the layout has room for, one figure to each, from row 20 on.
  for (int i = 0; i < kFigureRowsMax; ++i) ASSERT_TRUE(ScreenLayoutPlaceFigure(&l, static_cast<Figure>(i), 20 + i, 2));
  EXPECT_TRUE(ScreenLayoutPlaceFigure(&l, Figure::kResyncs, 20, 3)) << "a row already taken";
  const ScreenLayout before = l;
  // Refused for want of a free row. The next two use row 0 and field 0, which are no places, as
  // both count from 1.
  EXPECT_FALSE(ScreenLayoutPlaceFigure(&l, Figure::kFecUp, 40, 1));
  EXPECT_FALSE(ScreenLayoutPlaceFigure(&l, Figure::kFecUp, 0, 1));
  EXPECT_FALSE(ScreenLayoutPlaceFigure(&l, Figure::kFecUp, 20, 0));
  // 276 cut to 8 bits would be 20, a row already taken, so the range has to be checked before any
  // narrowing.
  EXPECT_FALSE(ScreenLayoutPlaceFigure(&l, Figure::kFecUp, 20 + 256, 1)) << "not row 20 again";
  EXPECT_EQ(std::memcmp(&before, &l, sizeof l), 0);
  // Holds only while kFecUp is not among the first kFigureRowsMax figures, which the loop above
  // places.
  EXPECT_EQ(l.figures[static_cast<int>(Figure::kFecUp)].row, 0u);
}

// ---- any input -------------------------------------------------------------------

// Random lines built from the bytes that matter to the scraper: whatever comes, the
// rows keep their size and NUL, the texts stay within 19 characters, and the rates
// follow the texts.
TEST(ScrapeAnyLine, KeepsItsInvariants) {
  // The length 24 must match the literal if bytes are added or removed; the NUL is appended apart
  // from it.
  const std::string alphabet = std::string("\x1b[;H0123456789-+ \t\r\x04\x07xU:", 24) + std::string(1, '\0');
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // One state lives through all the lines, so each is pasted over whatever the earlier ones left.
  ScrapeState st;
  ScrapeInit(&st);
  int scraped = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    // About half the lines get a proper cursor position, with columns from -10 to 109, so
    // fragments fall off both ends of the row. The others are random from their first byte.
    if (rng() % 2) line = (rng() % 2 ? "\x1b[7;" : "\x1b[11;") + std::to_string(int(rng() % 120) - 10) + "H";
    // Up to 39 bytes, enough to go past the 20-character cut.
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k) line += alphabet[rng() % alphabet.size()];
    if (ScrapeLine(&st, line.data(), line.size())) ++scraped;
    ASSERT_EQ(std::strlen(st.row7), static_cast<size_t>(kRowChars));
    ASSERT_EQ(std::strlen(st.row11), static_cast<size_t>(kRowChars));
    for (const char* t : {st.status, st.tx_text, st.rx_text, st.uptime, st.ip})
      ASSERT_LE(strnlen(t, kTextSize), static_cast<size_t>(kFieldMax));
    // Checked after every line, so a text may not change without its rate; at the start "" goes
    // with 0.
    ASSERT_EQ(st.tx_rate, RateFromText(st.tx_text));
    ASSERT_EQ(st.rx_rate, RateFromText(st.rx_text));
  }
  // Makes sure the loop was not passing merely because the scraper ignored nearly every line.
  EXPECT_GT(scraped, 1000);
}

}  // namespace
