// Screen scraper for the router's status screen. The router draws the screen as
// fragments, each behind a cursor-positioning sequence ESC "[" row ";" column "H";
// the Telnet decoder delivers every fragment as a line of its own. The scraper
// pastes the fragments of rows 7 and 11 into row buffers and reads the link values
// out of them by white-space separated field position. A layout may also place
// the line quality figures on rows of their own (FigureRows).
//
// Pure functions over a plain record: no I/O, no allocation, no locks, no globals.
// Any byte sequence is a valid input line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"   // kTextSize
#include "status/figures.h"     // Figure, kFigureCount
#include "telnet/telnet.h"       // TEL_LINE_MAX

constexpr int kRowChars    = 89;   // characters of a screen row buffer: the longest line a connection delivers
static_assert(kRowChars == TEL_LINE_MAX, "a screen row holds the longest line a connection delivers");
constexpr int kFragmentMax = 20;   // bytes after the "H" that a line may paste into a row
constexpr int kFieldMax    = kTextSize - 1;   // characters of a field that are kept
constexpr int kLinkRow     = 7;    // status, transmit and receive figures, uptime
constexpr int kAddressRow  = 11;   // the WAN address
constexpr int kUptimeField = 8;    // row 7's field that holds the uptime

// The rows a screen's line quality figures may stand on. A screen shows them in
// pairs, down and up on one row, or one to a row; seven rows hold every pair, and
// their buffers fit in the bytes a command's answer takes (the session keeps
// one or the other).
constexpr int kFigureRowsMax = 7;

// Where a screen shows one line quality figure: its row and 1-based field; row 0:
// the screen does not show it. A byte each: a definition's rows and fields are
// far below 256, and a session keeps a layout.
struct ScreenFigureAt {
  uint8_t row, field;
};

// Where a screen shows the link values: the link row (status, transmit and
// receive figures, uptime) and the address row, with 1-based field numbers, and
// what a rate figure is multiplied (then divided) by to make kilobits per second;
// and where it shows each line quality figure (by Figure index), with the rows
// they stand on (figure_rows, in the order placed, 0 for the rest).
struct ScreenLayout {
  int link_row, address_row;
  int status_field, tx_field, rx_field, uptime_field, ip_field;
  int tx_mul, tx_div, rx_mul, rx_div;   // each 1 or more
  ScreenFigureAt figures[kFigureCount];
  uint8_t figure_rows[kFigureRowsMax];
};
// The built-in screen: row 7 fields 2, 6, 7, 8, row 11 field 3, rates times 8, no figures.
constexpr ScreenLayout kBuiltinScreen = {kLinkRow, kAddressRow, 2, 6, 7, kUptimeField, 3, 8, 1, 8, 1, {}, {}};

// Places `figure` at field `field` of row `row` (each 1 to 255) of `layout`.
// false, and `layout` as it was, when the row would be one more than
// kFigureRowsMax rows of figures or a number is out of range.
bool ScreenLayoutPlaceFigure(ScreenLayout* layout, Figure figure, int row, int field);

// The rows of a layout's figures as the screen drew them: row i of
// layout.figure_rows in rows[i], any row of the screen (the link and address rows
// too) in a buffer of its own.
struct FigureRows {
  char rows[kFigureRowsMax][kRowChars + 1];   // 89 characters, all spaces at start, and a NUL that stays
};

// Everything the scraper keeps for one connection. The names say where the
// built-in screen has them; another layout puts its link row in row7 and its
// address row in row11.
struct ScrapeState {
  char row7[kRowChars + 1];    // 89 characters, all spaces at start, and a NUL that stays
  char row11[kRowChars + 1];
  char status[kTextSize];      // row 7 field 2
  char tx_text[kTextSize];     // row 7 field 6, the router's transmit figure
  char rx_text[kTextSize];     // row 7 field 7, the router's receive figure
  char uptime[kTextSize];      // row 7 field 8
  char ip[kTextSize];          // row 11 field 3
  int32_t tx_rate;             // RateFromText(tx_text), kilobits per second
  int32_t rx_rate;             // RateFromText(rx_text)
};

// What one ScrapeLine call changed (bits of its result).
enum : unsigned {
  kScrapedRow7   = 1u << 0,   // the row 7 buffer was pasted and scanned; the rates were recomputed
  kScrapedRow11  = 1u << 1,   // the row 11 buffer was pasted and scanned
  kScrapedStatus = 1u << 2,   // `status` was set from the scan
  kScrapedUptime = 1u << 3,   // `uptime` was set
  kScrapedIp     = 1u << 4,   // `ip` was set
};

// One field to collect in a scan: the 1-based field number and a kTextSize-byte target.
struct FieldTarget {
  int   field;
  char* text;
};

// Puts `st` in its start state: both rows all spaces, empty texts, zero rates.
void ScrapeInit(ScrapeState* st);
// Puts `fr` in its start state: every row all spaces.
void FigureRowsInit(FigureRows* fr);

// Reads the cursor position from a line the way the scan pattern ESC "[%d;%dH" would:
// ESC and "[" at the start, then two decimal numbers separated by ";", each with
// optional leading white space and sign. The closing "H" is not tested. The line ends
// at `len` or at its first NUL. Numbers beyond the int range saturate at INT_MAX or
// INT_MIN. Returns true and sets *row and *col when both numbers were read.
bool ParseCursorPosition(const char* line, size_t len, int* row, int* col);

// Copies `n` bytes of `frag` into a row buffer of kRowChars characters starting at
// index column - 1 (the column is 1-based). Bytes that would fall outside the row are
// dropped. Returns the number of bytes copied.
int PasteFragment(char* row, int column, const char* frag, size_t n);

// Scans the first `len` bytes of `row` (fewer when a NUL comes first) as fields: a field
// is a maximal run of bytes other than space, TAB, LF, VT, FF and CR. For each target
// whose field exists, stores that field's first 19 bytes and a NUL. Targets whose field
// is not there are left unchanged. Returns a bit (1 << i) for each targets[i] set.
unsigned ScanFields(const char* row, size_t len, const FieldTarget* targets, int count);

// The row from the start of field `field` on (fields as ScanFields counts them):
// its first 19 bytes with trailing white space dropped, and a NUL, into the
// kTextSize buffer `out`; "" when the row has fewer fields. This is where a router
// that shows its uptime with a day count ("3 days, 04:05:06") has all of it.
void FieldTail(const char* row, size_t len, int field, char* out);

// The rate for a router figure: 8 times the decimal value of `text` (leading white
// space and a sign allowed, conversion stops at the first non-digit, 0 when there is
// no number). Results beyond the int32 range saturate at INT32_MAX or INT32_MIN, so a
// figure of 268435456 or more gives INT32_MAX, whatever its length.
int32_t RateFromText(const char* text);
// The same with the figure multiplied by `mul` (1 to 1000000) and divided by
// `div` (1 or more, toward zero) in place of 8.
int32_t RateFromTextScaled(const char* text, int mul, int div);

// Feeds one received line (any bytes; it ends at `len` or at its first NUL) to the
// scraper. A cursor-addressed fragment for row 7 or 11 is pasted (at most 20 bytes after
// the first "H") and the row scanned; anything else changes nothing. Returns the
// kScraped* bits for what changed, 0 when the line was skipped.
unsigned ScrapeLine(ScrapeState* st, const char* line, size_t len);
// ScrapeLine for the screen `layout`; ScrapeLine is this with kBuiltinScreen.
// When the two rows are one, a fragment for it is pasted into both buffers.
unsigned ScrapeLineIn(ScrapeState* st, const ScreenLayout& layout, const char* line, size_t len);

// Feeds one received line (as ScrapeLine takes it) to the figure rows of
// `layout`: a cursor-addressed fragment for one of its figure rows is pasted
// there (at most 20 bytes after the first "H"). true when a row was pasted.
bool ScrapeFigureLine(FigureRows* fr, const ScreenLayout& layout, const char* line, size_t len);
// Figure `figure`'s field as its row shows it (its first 19 bytes and a NUL) into
// the kTextSize buffer `out`; false, `out` untouched, when the layout does not
// place the figure or its row has fewer fields.
bool FigureField(const FigureRows& fr, const ScreenLayout& layout, Figure figure, char* out);
