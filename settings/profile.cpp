// Profile text: lines, their kinds, and the coding of the values.
#include "settings/profile.h"

#include <cstring>
#include <initializer_list>

const char* const kFieldKeys[kKeyCount] = {
  "CLIENTSWP", "FONT", "ROUTERIP", "PASS", "TXMAX", "RXMAX", "LOG",
  "NOTIFY", "ONTOP", "AUTOSTART", "ROUTERIPLONG", "PASSLONG", "ROUTERTYPE", "ROUTERUSER",
};

namespace {

enum class FieldType { kPlacement, kText, kMaximum, kWord, kLongText, kOptionalText };

struct FieldInfo {
  FieldType type;
  int       width;
};

constexpr FieldInfo kFieldInfo[kKeyCount] = {
  {FieldType::kPlacement, static_cast<int>(sizeof(WindowPlace))},
  {FieldType::kText, kFontSize},
  {FieldType::kText, kTextSize},
  {FieldType::kText, kTextSize},
  {FieldType::kMaximum, 4},
  {FieldType::kMaximum, 4},
  {FieldType::kWord, 4},
  {FieldType::kWord, 4},   // NOTIFY
  {FieldType::kWord, 4},   // ONTOP
  {FieldType::kWord, 4},   // AUTOSTART
  {FieldType::kLongText, kAddressSize},    // ROUTERIPLONG
  {FieldType::kLongText, kPasswordSize},   // PASSLONG
  {FieldType::kOptionalText, kTextSize},   // ROUTERTYPE
  {FieldType::kOptionalText, kTextSize},   // ROUTERUSER
};
static_assert(kFontSize <= kFieldMax && kTextSize <= kFieldMax && sizeof(WindowPlace) <= kFieldMax &&
              kPasswordSize <= kFieldMax);
static_assert(kAddressSize > kTextSize && kPasswordSize > kTextSize, "the long keys hold more than the fixed ones");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows [*p, *p + *n) to its part without leading and trailing spaces and tabs.
void Trim(const char** p, size_t* n) {
  // The length is tested before the byte, so an all-blank range ends with length 0 and nothing
  // past its end is read.
  while (*n > 0 && IsBlank(**p)) { ++*p; --*n; }
  while (*n > 0 && IsBlank((*p)[*n - 1])) --*n;
}

// The value of a hex digit of either case; -1 for any other byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The little-endian 32-bit word at b.
uint32_t GetLE32(const uint8_t* b) {
  // Each byte is widened before shifting, since a byte promoted to int and shifted by 24 could
  // reach the sign bit. Bytes 01 02 00 00 give 0x0201, which is 513.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Stores v at b as a little-endian 32-bit word.
void PutLE32(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// The placement record as its nine 32-bit words, in stored order.
void PlacementToWords(const WindowPlace& p, uint32_t w[9]) {
  // WordsToPlacement must mirror this order, with height before width and y before x, or saved
  // profiles read back with sides swapped.
  w[0] = p.flags;
  w[1] = static_cast<uint32_t>(p.cy);
  w[2] = static_cast<uint32_t>(p.cx);
  w[3] = static_cast<uint32_t>(p.y);
  w[4] = static_cast<uint32_t>(p.x);
  for (int i = 0; i < 4; ++i) w[5 + i] = p.kept[i];
}

// The placement record from its nine stored words.
void WordsToPlacement(const uint32_t w[9], WindowPlace* p) {
  p->flags = w[0];
  p->cy = static_cast<int32_t>(w[1]);
  p->cx = static_cast<int32_t>(w[2]);
  p->y = static_cast<int32_t>(w[3]);
  p->x = static_cast<int32_t>(w[4]);
  for (int i = 0; i < 4; ++i) p->kept[i] = w[5 + i];
}

// The text field with that number (1 font, 2 and 10 address, 3 and 11
// password), or null; its size is in *size.
char* TextField(Settings* s, int field, size_t* size) {
  switch (field) {
    case 1: *size = sizeof s->font; return s->font;
    case 2: case kFieldAddressLong: *size = sizeof s->router_address; return s->router_address;
    case 3: case kFieldPasswordLong: *size = sizeof s->password; return s->password;
    case kFieldRouterType: *size = sizeof s->router_type; return s->router_type;
    case kFieldRouterUser: *size = sizeof s->router_user; return s->router_user;
  }
  *size = 0;
  return nullptr;
}

// Whether a text of the record fits a fixed-width key: at most 19 bytes.
bool FitsFixed(const char* text, size_t size) { return strnlen(text, size) < static_cast<size_t>(kTextSize); }

// The fixed key's 20 bytes for an address or a password: the text's first
// bytes when it fits, else zero bytes (the long key holds it).
void FixedBytes(const char* text, size_t size, uint8_t* out) {
  if (FitsFixed(text, size))
    memcpy(out, text, kTextSize);
  else
    memset(out, 0, kTextSize);
}

// The 32-bit switch with that number (6 logging, 7 notifications, 8 stay on top,
// 9 autostart), or null.
uint32_t* WordField(Settings* s, int field) {
  switch (field) {
    case 6: return &s->log;
    case 7: return &s->notify;
    case 8: return &s->on_top;
    case 9: return &s->autostart;
  }
  return nullptr;
}

// The field's stored bytes, `FieldWidth(field)` of them, into `out`.
void FieldBytes(const Settings* s, int field, uint8_t* out) {
  switch (field) {
    case 0: {
      uint32_t w[9];
      PlacementToWords(s->placement, w);
      for (int i = 0; i < 9; ++i) PutLE32(out + 4 * i, w[i]);
      return;
    }
    case 1: memcpy(out, s->font, kFontSize); return;
    case 2: FixedBytes(s->router_address, sizeof s->router_address, out); return;
    case 3: FixedBytes(s->password, sizeof s->password, out); return;
    case 4: PutLE32(out, static_cast<uint32_t>(s->tx_max)); return;
    case 5: PutLE32(out, static_cast<uint32_t>(s->rx_max)); return;
    case 6: PutLE32(out, s->log); return;
    case 7: PutLE32(out, s->notify); return;
    case 8: PutLE32(out, s->on_top); return;
    case 9: PutLE32(out, s->autostart); return;
    case kFieldAddressLong: memcpy(out, s->router_address, kAddressSize); return;
    case kFieldPasswordLong: memcpy(out, s->password, kPasswordSize); return;
    case kFieldRouterType: memcpy(out, s->router_type, kTextSize); return;
    case kFieldRouterUser: memcpy(out, s->router_user, kTextSize); return;
  }
}

// Copies one field as stored, texts NUL-terminated as StoreField makes them.
void CopyField(Settings* to, const Settings* from, int field) {
  uint8_t b[kFieldMax];
  FieldBytes(from, field, b);
  // Going through the stored bytes applies StoreField's rules again. The result can be ignored
  // because ProfileReaderFinish passes only fields marked valid, whose staged values have already
  // passed those rules.
  StoreField(to, field, b, FieldWidth(field));
}

// One profile line into the reader: tracks the application, stages a known
// key of SETTING, and marks the field valid or, for a bad value, missing.
void ReaderTakeLine(void* ctx, const char* line, size_t len) {
  ProfileReader* r = static_cast<ProfileReader*>(ctx);
  ProfileLine pl = ClassifyLine(line, len);
  if (pl.kind == LineKind::kApplication) {
    r->in_setting = IsSettingApplication(pl);
    return;
  }
  if (pl.kind != LineKind::kKey || !r->in_setting) return;
  int field = FieldOfKey(pl);
  if (field < 0) return;
  uint8_t bytes[kFieldMax];
  int n = DecodeValue(pl.value, pl.value_len, bytes, sizeof bytes);
  Settings* into = field < kFieldCount ? &r->staged : &r->staged_long;
  if (n >= 0 && StoreField(into, field, bytes, n))
    r->valid |= 1u << field;
  else
    r->valid &= ~(1u << field);
}

}  // namespace

int FieldWidth(int field) {
  return field >= 0 && field < kKeyCount ? kFieldInfo[field].width : 0;
}

void LineSplitterInit(LineSplitter* sp) {
  sp->len = 0;
  sp->overlong = false;
  sp->scanned = 0;
}

// Ends the current line at its LF, without the CRs in front of it.
static void EndLine(LineSplitter* sp, LineSink sink, void* ctx) {
  // An overlong line is dropped here at its LF, and resetting the flag lets the next line be
  // gathered normally.
  if (!sp->overlong) {
    size_t n = sp->len;
    while (n > 0 && sp->line[n - 1] == '\r') --n;
    sink(ctx, sp->line, n);
  }
  sp->len = 0;
  sp->overlong = false;
}

bool LineSplitterFeed(LineSplitter* sp, const char* data, size_t n, LineSink sink, void* ctx) {
  // scanned never passes kScanMax, so this subtraction cannot wrap.
  size_t room = kScanMax - sp->scanned;
  if (n > room) n = room;
  sp->scanned += n;
  while (n > 0) {
    const char* lf = static_cast<const char*>(memchr(data, '\n', n));
    size_t part = lf ? static_cast<size_t>(lf - data) : n;
    if (!sp->overlong) {
      // len is at most kLineMax, so comparing with the remaining room cannot overflow. With 1000
      // bytes gathered, a part of 24 still fits and one of 25 marks the line overlong. CRs count
      // towards the limit.
      if (part > kLineMax - sp->len) {
        sp->overlong = true;
      } else {
        memcpy(sp->line + sp->len, data, part);
        sp->len += part;
      }
    }
    // An unfinished line stays in sp->line, and the next chunk continues it.
    if (!lf) break;
    EndLine(sp, sink, ctx);
    data += part + 1;
    n -= part + 1;
  }
  return sp->scanned < kScanMax;
}

void LineSplitterFinish(LineSplitter* sp, LineSink sink, void* ctx) {
  // At the limit the splitter cannot tell whether more bytes followed, so an unterminated line
  // there counts as cut even if the stream ended exactly at that point.
  bool cut = sp->scanned >= kScanMax;
  if ((sp->len > 0 || sp->overlong) && !cut) EndLine(sp, sink, ctx);
  sp->len = 0;
  sp->overlong = false;
}

ProfileLine ClassifyLine(const char* line, size_t len) {
  ProfileLine pl = {LineKind::kOther, nullptr, 0, nullptr, 0};
  // Only the local pointer and length move. The returned name and value point into the caller's
  // buffer and last only as long as its contents.
  Trim(&line, &len);
  // Brackets are tested before the equals sign, so [A=B] is an application and not a key. The
  // length test keeps a lone bracket from serving as both ends.
  if (len >= 2 && line[0] == '[' && line[len - 1] == ']') {
    pl.kind = LineKind::kApplication;
    pl.name = line + 1;
    pl.name_len = len - 2;
    Trim(&pl.name, &pl.name_len);
    return pl;
  }
  // The first equals sign splits the line, so a value may contain more of them.
  const char* eq = static_cast<const char*>(memchr(line, '=', len));
  if (!eq) return pl;
  pl.kind = LineKind::kKey;
  pl.name = line;
  pl.name_len = static_cast<size_t>(eq - line);
  Trim(&pl.name, &pl.name_len);
  pl.value = eq + 1;
  pl.value_len = static_cast<size_t>(line + len - pl.value);
  Trim(&pl.value, &pl.value_len);
  return pl;
}

bool IsSettingApplication(const ProfileLine& pl) {
  return pl.kind == LineKind::kApplication && pl.name_len == 7 && memcmp(pl.name, "SETTING", 7) == 0;
}

int FieldOfKey(const ProfileLine& pl) {
  if (pl.kind != LineKind::kKey) return -1;
  for (int f = 0; f < kKeyCount; ++f) {
    size_t n = strlen(kFieldKeys[f]);
    if (pl.name_len == n && memcmp(pl.name, kFieldKeys[f], n) == 0) return f;
  }
  return -1;
}

int DecodeValue(const char* value, size_t len, uint8_t* out, size_t cap) {
  if (len >= 2 && value[0] == '"' && value[len - 1] == '"') {
    size_t text = len - 2;
    if (text >= cap) return -1;           // the text and its NUL must fit
    memcpy(out, value + 1, text);
    out[text] = 0;
    // The count includes the NUL, so 19 quoted characters give 20 bytes and exactly fill a
    // kTextSize field.
    return static_cast<int>(text + 1);
  }
  if (len == 0 || len % 2 != 0 || len / 2 > cap) return -1;
  for (size_t i = 0; i < len / 2; ++i) {
    int hi = HexDigit(value[2 * i]), lo = HexDigit(value[2 * i + 1]);
    // Earlier pairs may already be in out, so its contents mean nothing after -1.
    if (hi < 0 || lo < 0) return -1;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return static_cast<int>(len / 2);
}

bool StoreField(Settings* s, int field, const uint8_t* bytes, int n) {
  if (field < 0 || field >= kKeyCount || n < 0) return false;
  const FieldInfo& fi = kFieldInfo[field];
  if (fi.type == FieldType::kText || fi.type == FieldType::kLongText || fi.type == FieldType::kOptionalText) {
    if (n > fi.width) return false;
    if (n < fi.width && !memchr(bytes, 0, static_cast<size_t>(n))) return false;   // cut off
    size_t size = 0;
    char* text = TextField(s, field, &size);
    memset(text, 0, size);
    memcpy(text, bytes, static_cast<size_t>(n));
    // The two written when set are names of up to 20 characters, read up to
    // their NUL or their end; what a file put after the NUL is dropped, as a
    // name that begins with its NUL is not set and not written.
    if (fi.type == FieldType::kOptionalText) {
      const size_t len = strnlen(text, size);
      memset(text + len, 0, size - len);
      return true;
    }
    text[fi.width - 1] = 0;
    // A long key is written up to its text's NUL only, so what a file put after
    // the NUL is dropped here too: the record reads back as it was saved.
    if (fi.type == FieldType::kLongText) {
      const size_t len = strnlen(text, size);
      memset(text + len, 0, size - len);
    }
    return true;
  }
  if (n != fi.width) return false;
  switch (fi.type) {
    case FieldType::kPlacement: {
      uint32_t w[9];
      for (int i = 0; i < 9; ++i) w[i] = GetLE32(bytes + 4 * i);
      WordsToPlacement(w, &s->placement);
      return true;
    }
    case FieldType::kMaximum: {
      int32_t v = static_cast<int32_t>(GetLE32(bytes));
      if (v < 1) return false;
      (field == 4 ? s->tx_max : s->rx_max) = v;
      return true;
    }
    case FieldType::kWord:
      *WordField(s, field) = GetLE32(bytes);
      return true;
    case FieldType::kText:
    case FieldType::kLongText:
    case FieldType::kOptionalText:
      break;
  }
  return false;
}

int FormatFieldLine(const Settings* s, int field, char* out, size_t cap) {
  static const char kHex[] = "0123456789abcdef";
  if (field < 0 || field >= kKeyCount) return -1;
  uint8_t b[kFieldMax];
  FieldBytes(s, field, b);
  size_t klen = strlen(kFieldKeys[field]);
  size_t width = static_cast<size_t>(FieldWidth(field));
  if (kFieldInfo[field].type == FieldType::kLongText) {
    const char* text = reinterpret_cast<const char*>(b);
    if (FitsFixed(text, width)) return 0;    // the fixed key holds it
    width = strnlen(text, width - 1) + 1;    // the text and its NUL
  }
  if (kFieldInfo[field].type == FieldType::kOptionalText && b[0] == 0) return 0;   // not set: not written
  size_t total = klen + 1 + 2 * width + 1;
  if (total > cap) return -1;
  memcpy(out, kFieldKeys[field], klen);
  char* p = out + klen;
  *p++ = '=';
  for (size_t i = 0; i < width; ++i) {
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0xF];
  }
  *p = '\n';
  return static_cast<int>(total);
}

void TerminateTexts(Settings* s) {
  s->font[kFontSize - 1] = 0;
  s->router_address[kAddressSize - 1] = 0;
  s->password[kPasswordSize - 1] = 0;
}

void ProfileReaderInit(ProfileReader* r) {
  LineSplitterInit(&r->split);
  r->in_setting = false;
  r->valid = 0;
  memset(&r->staged, 0, sizeof r->staged);
  memset(&r->staged_long, 0, sizeof r->staged_long);
}

bool ProfileReaderFeed(ProfileReader* r, const char* data, size_t n) {
  return LineSplitterFeed(&r->split, data, n, ReaderTakeLine, r);
}

int ProfileReaderFinish(ProfileReader* r, Settings* s) {
  LineSplitterFinish(&r->split, ReaderTakeLine, r);
  int taken = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    const int long_key = f == 2 ? kFieldAddressLong : f == 3 ? kFieldPasswordLong : -1;
    const bool fixed = (r->valid & (1u << f)) != 0;
    // A long key stands in for a fixed key that is missing or empty.
    const bool empty = f == 2 ? r->staged.router_address[0] == 0 : r->staged.password[0] == 0;
    if (long_key >= 0 && (r->valid & (1u << long_key)) && (!fixed || empty)) {
      CopyField(s, &r->staged_long, long_key);
      ++taken;
    } else if (fixed) {
      CopyField(s, &r->staged, f);
      ++taken;
    }
  }
  for (int f : {kFieldRouterType, kFieldRouterUser})
    if (r->valid & (1u << f)) CopyField(s, &r->staged_long, f);
  TerminateTexts(s);
  return taken;
}

int ParseProfile(const char* text, size_t len, Settings* s) {
  if (!s) return 0;
  // Null text is read as an empty profile: the fields keep their values and only the texts are
  // terminated.
  if (!text) len = 0;
  ProfileReader r;
  ProfileReaderInit(&r);
  ProfileReaderFeed(&r, text, len);
  return ProfileReaderFinish(&r, s);
}
