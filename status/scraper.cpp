// Screen scraper: row buffers, fragment paste, field scan, rate conversion.
#include "status/scraper.h"

#include <climits>
#include <cstring>

namespace {

constexpr char kEsc = 0x1B;

// The white-space set of the scan: space, TAB, LF, VT, FF, CR.
bool IsScanSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of `line` up to `len` or its first NUL.
size_t LineLength(const char* line, size_t len) {
  const void* nul = std::memchr(line, '\0', len);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - line) : len;
}

// Reads a decimal number at *pos as %d would: leading white space, optional sign,
// at least one digit. The magnitude saturates at `cap`, which callers choose large
// enough that every saturated value lands outside what they accept. Returns false when
// there are no digits; *pos is then left at an unspecified place.
bool ReadNumber(const char* s, size_t len, size_t* pos, int64_t cap, int64_t* value) {
  size_t i = *pos;
  while (i < len && IsScanSpace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= len || !IsDigit(static_cast<unsigned char>(s[i]))) return false;
  int64_t v = 0;
  for (; i < len && IsDigit(static_cast<unsigned char>(s[i])); ++i) {
    if (v < cap) v = v * 10 + (s[i] - '0');   // v < cap <= INT64_MAX / 10: no overflow
    if (v > cap) v = cap;
  }
  *pos = i;
  *value = negative ? -v : v;
  return true;
}

// Saturates a value to the int range.
int ClampInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

void ScrapeInit(ScrapeState* st) {
  std::memset(st, 0, sizeof *st);
  std::memset(st->row7, ' ', kRowChars);
  std::memset(st->row11, ' ', kRowChars);
}

bool ParseCursorPosition(const char* line, size_t len, int* row, int* col) {
  len = LineLength(line, len);
  if (len < 2 || line[0] != kEsc || line[1] != '[') return false;
  // Any magnitude above INT_MAX saturates to the int range in the same way.
  constexpr int64_t kCap = int64_t{INT_MAX} + 1;
  size_t pos = 2;
  int64_t r = 0, c = 0;
  if (!ReadNumber(line, len, &pos, kCap, &r)) return false;
  if (pos >= len || line[pos] != ';') return false;
  ++pos;
  if (!ReadNumber(line, len, &pos, kCap, &c)) return false;
  *row = ClampInt(r);
  *col = ClampInt(c);
  return true;
}

int PasteFragment(char* row, int column, const char* frag, size_t n) {
  int copied = 0;
  // 64-bit index: column - 1 + i cannot overflow for any int column and n <= SIZE_MAX.
  for (size_t i = 0; i < n; ++i) {
    int64_t index = int64_t{column} - 1 + static_cast<int64_t>(i);
    if (index >= kRowChars) break;
    if (index < 0) continue;
    row[index] = frag[i];
    ++copied;
  }
  return copied;
}

unsigned ScanFields(const char* row, size_t len, const FieldTarget* targets, int count) {
  len = LineLength(row, len);
  unsigned set = 0;
  int field = 0;
  size_t i = 0;
  while (i < len) {
    while (i < len && IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
    if (i >= len) break;
    size_t start = i;
    while (i < len && !IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
    ++field;
    size_t n = i - start;
    if (n > static_cast<size_t>(kFieldMax)) n = kFieldMax;
    for (int t = 0; t < count; ++t) {
      if (targets[t].field != field) continue;
      std::memcpy(targets[t].text, row + start, n);
      targets[t].text[n] = '\0';
      set |= 1u << t;
    }
  }
  return set;
}

void FieldTail(const char* row, size_t len, int field, char* out) {
  len = LineLength(row, len);
  out[0] = '\0';
  int seen = 0;
  size_t i = 0;
  while (i < len) {
    while (i < len && IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
    if (i >= len) return;
    if (++seen == field) break;
    while (i < len && !IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
  }
  if (i >= len) return;
  size_t n = len - i < static_cast<size_t>(kFieldMax) ? len - i : static_cast<size_t>(kFieldMax);
  while (n > 0 && IsScanSpace(static_cast<unsigned char>(row[i + n - 1]))) --n;
  std::memcpy(out, row + i, n);
  out[n] = '\0';
}

int32_t RateFromText(const char* text) { return RateFromTextScaled(text, 8, 1); }

int32_t RateFromTextScaled(const char* text, int mul, int div) {
  // Any figure of INT32_MAX + 1 or more saturates; the cap keeps the
  // accumulation and the product far from overflow whatever the number of digits.
  constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
  if (mul < 1) mul = 1;
  if (div < 1) div = 1;
  size_t len = std::strlen(text);
  size_t pos = 0;
  int64_t v = 0;
  if (!ReadNumber(text, len, &pos, kCap, &v)) return 0;
  int64_t rate = v * mul / div;   // |v| <= 2^31, mul <= 10^6: fits in 63 bits
  if (rate > INT32_MAX) return INT32_MAX;
  if (rate < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(rate);
}

unsigned ScrapeLine(ScrapeState* st, const char* line, size_t len) {
  return ScrapeLineIn(st, kBuiltinScreen, line, len);
}

unsigned ScrapeLineIn(ScrapeState* st, const ScreenLayout& layout, const char* line, size_t len) {
  len = LineLength(line, len);
  int row = 0, col = 0;
  if (!ParseCursorPosition(line, len, &row, &col)) return 0;
  if (row != layout.link_row && row != layout.address_row) return 0;
  const void* h = std::memchr(line, 'H', len);
  if (!h) return 0;
  const char* frag = static_cast<const char*>(h) + 1;
  size_t n = len - static_cast<size_t>(frag - line);
  if (n > static_cast<size_t>(kFragmentMax)) n = kFragmentMax;

  unsigned result = 0;
  if (row == layout.link_row) {
    PasteFragment(st->row7, col, frag, n);
    const FieldTarget targets[] = {
      {layout.status_field, st->status}, {layout.tx_field, st->tx_text}, {layout.rx_field, st->rx_text},
      {layout.uptime_field, st->uptime},
    };
    unsigned got = ScanFields(st->row7, kRowChars, targets, 4);
    st->tx_rate = RateFromTextScaled(st->tx_text, layout.tx_mul, layout.tx_div);
    st->rx_rate = RateFromTextScaled(st->rx_text, layout.rx_mul, layout.rx_div);
    result |= kScrapedRow7;
    if (got & (1u << 0)) result |= kScrapedStatus;
    if (got & (1u << 3)) result |= kScrapedUptime;
  }
  if (row == layout.address_row) {
    PasteFragment(st->row11, col, frag, n);
    const FieldTarget target = {layout.ip_field, st->ip};
    result |= kScrapedRow11 | (ScanFields(st->row11, kRowChars, &target, 1) ? kScrapedIp : 0u);
  }
  return result;
}

bool ScreenLayoutPlaceFigure(ScreenLayout* layout, Figure figure, int row, int field) {
  if (row < 1 || row > UINT8_MAX || field < 1 || field > UINT8_MAX) return false;
  int slot = 0;
  while (slot < kFigureRowsMax && layout->figure_rows[slot] != 0 && layout->figure_rows[slot] != row) ++slot;
  if (slot == kFigureRowsMax) return false;
  layout->figure_rows[slot] = static_cast<uint8_t>(row);
  layout->figures[static_cast<int>(figure)] = ScreenFigureAt{static_cast<uint8_t>(row), static_cast<uint8_t>(field)};
  return true;
}

void FigureRowsInit(FigureRows* fr) {
  for (char* row : fr->rows) {
    std::memset(row, ' ', kRowChars);
    row[kRowChars] = '\0';
  }
}

bool ScrapeFigureLine(FigureRows* fr, const ScreenLayout& layout, const char* line, size_t len) {
  len = LineLength(line, len);
  int row = 0, col = 0;
  if (!ParseCursorPosition(line, len, &row, &col) || row < 1) return false;
  int slot = 0;
  while (slot < kFigureRowsMax && layout.figure_rows[slot] != row) ++slot;
  if (slot == kFigureRowsMax) return false;
  const void* h = std::memchr(line, 'H', len);
  if (!h) return false;
  const char* frag = static_cast<const char*>(h) + 1;
  size_t n = len - static_cast<size_t>(frag - line);
  if (n > static_cast<size_t>(kFragmentMax)) n = kFragmentMax;
  PasteFragment(fr->rows[slot], col, frag, n);
  return true;
}

bool FigureField(const FigureRows& fr, const ScreenLayout& layout, Figure figure, char* out) {
  const ScreenFigureAt at = layout.figures[static_cast<int>(figure)];
  if (at.row < 1) return false;
  for (int slot = 0; slot < kFigureRowsMax; ++slot) {
    if (layout.figure_rows[slot] != at.row) continue;
    const FieldTarget target = {at.field, out};
    return ScanFields(fr.rows[slot], kRowChars, &target, 1) != 0;
  }
  return false;
}
