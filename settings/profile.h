// The text of Kestrow.INI: splitting it into lines, telling the lines apart, and
// coding the values. Pure functions over memory, no I/O; the loader and the
// saver in settings.cpp drive them, and so can a test or a fuzz target.
//
// The file:
//   [SETTING]                    opens the application "SETTING"
//   KEY=VALUE                    belongs to the application opened last
// Spaces and tabs around a line, around the key and around the value are ignored;
// the CRs before the LF are dropped (a save writes LF alone, so a kept line
// reads back the same); the last line needs no LF. Names and keys are
// compared exactly (upper case as written). A VALUE is hex digit pairs (either
// case), the field's raw bytes, or a text in double quotes, its bytes and a NUL
// (no escapes: everything between the first and the last quote).
//
// What is taken for a field:
//   CLIENTSWP, TXMAX, RXMAX, LOG, NOTIFY, ONTOP, AUTOSTART: exactly the field's width in bytes, integers
//     little-endian. TXMAX and RXMAX must be at least 1 (they scale the bars).
//   FONT, ROUTERIP, PASS: at most the field's width. A shorter value must hold a
//     NUL (a quoted text always does); a short hex value without one is taken as
//     cut off. The rest of the field is zero. A full-width value without a NUL
//     has its last byte replaced by a NUL.
//   ROUTERIPLONG, PASSLONG: the address or the password when it is longer than
//     the 19 bytes ROUTERIP and PASS hold, with the same rules up to its own
//     width (kAddressSize, kPasswordSize). A save writes one only for a value
//     that does not fit, and then writes ROUTERIP or PASS as zero bytes; a value
//     that fits is written to the fixed key as before and the long key is
//     dropped from the file. Read back, a long key is taken only when its fixed
//     key is missing or holds an empty text: a fixed key with a value (written
//     by a Kestrow that knows no long keys, which keeps the long line as an
//     unknown one) rules over a long key left from before.
//   ROUTERTYPE, ROUTERUSER: names of at most 20 bytes, a shorter one with a NUL,
//     taken as they are (all 20 may be characters). A save writes them
//     only when they are not empty (and drops an old line when they are), so a
//     profile of the built-in router is written as before; they do not count
//     among the fields ParseProfile reports.
//   Anything else (not hex, odd length, unbalanced quote, empty, too long, too
//   short) counts as a missing key: the field keeps what it had.
// A key that appears more than once in "SETTING" takes its last occurrence, so
// a later bad line leaves the field as it was before the file was read.
//
// Limits (a profile is a few hundred bytes; these keep a huge or binary file
// cheap to read):
//   kLineMax  a line longer than this, before its LF, is skipped whole;
//   kScanMax  only the first kScanMax bytes of a file are looked at; a line cut
//             by that limit is skipped;
//   kKeepMax  a save keeps at most this many bytes of lines Kestrow does not
//             know (see SaveSettings).
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

constexpr size_t kLineMax = 1024;           // longest valid line is ROUTERIPLONG=<524 hex>, 537 bytes
constexpr size_t kScanMax = 1024 * 1024;    // 1 MiB: reading it costs about a millisecond
constexpr size_t kKeepMax = 64 * 1024;      // unknown lines kept by a save
constexpr int    kFieldCount = 10;          // the record's fields, each with its fixed-width key
constexpr int    kKeyCount = 14;            // those keys, the two long ones and the two written when set
constexpr int    kFieldAddressLong = 10;    // "ROUTERIPLONG", for the address of field 2
constexpr int    kFieldPasswordLong = 11;   // "PASSLONG", for the password of field 3
constexpr int    kFieldRouterType = 12;     // "ROUTERTYPE"
constexpr int    kFieldRouterUser = 13;     // "ROUTERUSER"
constexpr int    kFieldMax = kAddressSize;  // widest key's value (ROUTERIPLONG)
// The longest line FormatFieldLine writes: the longest key (12), '=', two hex
// digits a byte of the widest value, LF.
constexpr size_t kFieldLineMax = 12 + 1 + 2 * static_cast<size_t>(kFieldMax) + 1;
static_assert(kFieldLineMax <= kLineMax, "a saved line reads back");

// The keys in the order they are stored. Index = field number below
// (0..kFieldCount-1 the record's fields, then the long keys).
extern const char* const kFieldKeys[kKeyCount];
// The stored width of field `field` (0..kKeyCount-1), in bytes; for a long key
// the most it holds.
int FieldWidth(int field);

// Splits a byte stream into lines, with the limits above. Feed it any chunks.
struct LineSplitter {
  char   line[kLineMax];   // the line being gathered, without CR or LF
  size_t len;              // bytes in `line`
  bool   overlong;         // the current line passed kLineMax: skip to its LF
  size_t scanned;          // bytes fed so far, at most kScanMax
};

// Emit receives each complete line (without LF or a CR before it).
using LineSink = void (*)(void* ctx, const char* line, size_t len);

// Puts `sp` at the start of a stream.
void LineSplitterInit(LineSplitter* sp);
// Feeds `n` bytes. Returns false once kScanMax bytes have been fed: the rest is ignored.
bool LineSplitterFeed(LineSplitter* sp, const char* data, size_t n, LineSink sink, void* ctx);
// Ends the stream: emits a last line without LF, unless kScanMax cut it.
void LineSplitterFinish(LineSplitter* sp, LineSink sink, void* ctx);

enum class LineKind { kOther, kApplication, kKey };
struct ProfileLine {
  LineKind    kind;
  const char* name;   // application name or key, inside the line; not NUL-terminated
  size_t      name_len;
  const char* value;  // kKey: the value, trimmed
  size_t      value_len;
};

// Tells what one line is. Blank lines, comments and anything else are kOther.
ProfileLine ClassifyLine(const char* line, size_t len);
// True when `pl` opens the application "SETTING".
bool IsSettingApplication(const ProfileLine& pl);
// The field number of a key line's key (0..kKeyCount-1), or -1 for a key Kestrow does not know.
int FieldOfKey(const ProfileLine& pl);

// Decodes a value (hex or quoted) into `out`. Returns the byte count, or -1 when
// the value is malformed or longer than `cap`.
int DecodeValue(const char* value, size_t len, uint8_t* out, size_t cap);
// Stores decoded bytes in field `field` of `s` under the rules above.
// Returns false, leaving `s` alone, when they are not acceptable for the field.
bool StoreField(Settings* s, int field, const uint8_t* bytes, int n);
// Writes field `field` (0..kKeyCount-1) of `s` as its line, "KEY=<lower-case
// hex>\n", into `out`: a fixed key at its width, a long key as its text and the
// NUL. Returns the length (at most kFieldLineMax); 0, writing nothing, for a
// long key whose value fits its fixed key; -1 when `cap` is too small.
int FormatFieldLine(const Settings* s, int field, char* out, size_t cap);
// Ends every text field of `s` with a NUL within its width.
void TerminateTexts(Settings* s);

// Reads profile text into a Settings overlay: values are gathered while fed and
// put on the record by ProfileReaderFinish, so the last occurrence of a key rules.
struct ProfileReader {
  LineSplitter split;
  bool     in_setting;        // the application opened last is "SETTING"
  uint32_t valid;             // bit per key: the last occurrence so far was good
  Settings staged;            // the good values of the fixed keys, by field
  Settings staged_long;       // the good values of the long keys
};

// Puts `r` at the start of a profile.
void ProfileReaderInit(ProfileReader* r);
// Feeds profile text in any chunks. Returns false once kScanMax bytes are in.
bool ProfileReaderFeed(ProfileReader* r, const char* data, size_t n);
// Ends the text and overlays the good values on `s`; terminates its texts.
// Returns how many fields were taken (0..kFieldCount; a long key counts for its field).
int ProfileReaderFinish(ProfileReader* r, Settings* s);
