// Fuzz target for the row scraper: any line, any sequence of lines.
//
// Input layout: byte 0 bit 0 chooses how the rest splits into lines: set,
// at each LF (the LF is not part of a line); clear, as length-prefixed lines
// (one length byte, then that many bytes). Each line is handed to ScrapeLine
// in a heap buffer of exactly its length, so a read past its end shows, and
// to ScrapeLineIn and ScrapeFigureLine with a layout that places figures on
// seven rows (the link and address rows among them).
//
// After every line:
//   - both row buffers hold 89 characters and their NUL;
//   - every text holds its NUL within 20 bytes (at most 19 characters);
//   - a result of 0 changed nothing; a row not reported changed is as it was,
//     and so are the texts that belong to it;
//   - a pasted fragment changed at most 20 adjacent bytes of its row;
//   - after a row is scanned, each text whose field is in the row holds the
//     field's first 19 bytes, found by an independent scan here, and the
//     rates are those of the transmit and receive texts;
//   - the layout with figures reads the link values exactly as the built-in one;
//   - every figure row holds 89 characters and its NUL; a line that pasted no
//     figure row changed none, one that did changed at most 20 adjacent bytes
//     of one row; each figure's field is the one an independent scan finds.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "status/scraper.h"
#include "telnet/telnet.h"

// A row buffer takes the longest line the connection delivers.
static_assert(kRowChars == TEL_LINE_MAX);

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

bool IsScanSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void CheckText(const char* text) { CHECK(std::memchr(text, 0, kTextSize) != nullptr); }

void CheckRow(const char* row) {
    CHECK(row[kRowChars] == 0);
    CHECK(std::memchr(row, 0, kRowChars) == nullptr);
}

// Field `field` (1-based) of the row as the scraper should keep it: its first
// 19 bytes. Returns false when the row has fewer fields.
bool FieldOf(const char* row, int field, char out[kTextSize]) {
    int seen = 0;
    for (int i = 0; i < kRowChars;) {
        while (i < kRowChars && IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
        if (i == kRowChars) break;
        const int start = i;
        while (i < kRowChars && !IsScanSpace(static_cast<unsigned char>(row[i]))) ++i;
        if (++seen == field) {
            const int n = i - start < kFieldMax ? i - start : kFieldMax;
            std::memcpy(out, row + start, static_cast<size_t>(n));
            out[n] = 0;
            return true;
        }
    }
    return false;
}

// After a scan, a text is its field's value, or as before when the field is missing.
void CheckField(const char* row, int field, const char* text, const char* before) {
    char want[kTextSize];
    if (FieldOf(row, field, want)) {
        CHECK(std::strcmp(text, want) == 0);
    } else {
        CHECK(std::memcmp(text, before, kTextSize) == 0);
    }
}

// The bytes of a row that a line changed lie within one fragment's width.
void CheckPasteWidth(const char* before, const char* after) {
    int first = -1, last = -1;
    for (int i = 0; i < kRowChars; ++i) {
        if (before[i] != after[i]) {
            if (first < 0) first = i;
            last = i;
        }
    }
    CHECK(first < 0 || last - first < kFragmentMax);
}

// Two figures on each of rows 1 to 5 and one each on the link and address rows.
ScreenLayout FigureLayout() {
    ScreenLayout l = kBuiltinScreen;
    for (int i = 0; i < 10; ++i) CHECK(ScreenLayoutPlaceFigure(&l, static_cast<Figure>(i), 1 + i / 2, 2 + i % 2));
    CHECK(ScreenLayoutPlaceFigure(&l, Figure::kCrcUp, kLinkRow, 9));
    CHECK(ScreenLayoutPlaceFigure(&l, Figure::kFecDown, kAddressRow, 4));
    CHECK(!ScreenLayoutPlaceFigure(&l, Figure::kFecUp, 12, 1));
    return l;
}

void CheckFigures(const ScreenLayout& layout, const FigureRows& before, const FigureRows& after, bool pasted) {
    int changed = 0;
    for (int r = 0; r < kFigureRowsMax; ++r) {
        CheckRow(after.rows[r]);
        if (std::memcmp(before.rows[r], after.rows[r], sizeof after.rows[r]) == 0) continue;
        ++changed;
        CheckPasteWidth(before.rows[r], after.rows[r]);
    }
    CHECK(changed <= (pasted ? 1 : 0));
    for (int i = 0; i < kFigureCount; ++i) {
        const ScreenFigureAt at = layout.figures[i];
        char got[kTextSize], want[kTextSize];
        std::memset(got, 'x', sizeof got);
        const bool has = FigureField(after, layout, static_cast<Figure>(i), got);
        int slot = -1;
        for (int r = 0; r < kFigureRowsMax; ++r)
            if (at.row > 0 && layout.figure_rows[r] == at.row) slot = r;
        CHECK(has == (slot >= 0 && FieldOf(after.rows[slot], at.field, want)));
        if (has) CHECK(std::strcmp(got, want) == 0);
    }
}

void Scrape(ScrapeState* st, ScrapeState* with, FigureRows* fr, const uint8_t* bytes, size_t len) {
    static const ScreenLayout layout = FigureLayout();
    char* line = static_cast<char*>(std::malloc(len == 0 ? 1 : len));
    CHECK(line != nullptr);
    if (len != 0) std::memcpy(line, bytes, len);
    const ScrapeState before = *st;
    const unsigned got = ScrapeLine(st, line, len);
    CHECK(ScrapeLineIn(with, layout, line, len) == got);
    CHECK(std::memcmp(with, st, sizeof *st) == 0);
    const FigureRows rows_before = *fr;
    const bool pasted = ScrapeFigureLine(fr, layout, line, len);
    std::free(line);
    CheckFigures(layout, rows_before, *fr, pasted);

    CheckRow(st->row7);
    CheckRow(st->row11);
    for (const char* t : {st->status, st->tx_text, st->rx_text, st->uptime, st->ip}) CheckText(t);
    if (got == 0) CHECK(std::memcmp(&before, st, sizeof *st) == 0);

    if (got & kScrapedRow7) {
        CheckPasteWidth(before.row7, st->row7);
        CheckField(st->row7, 2, st->status, before.status);
        CheckField(st->row7, 6, st->tx_text, before.tx_text);
        CheckField(st->row7, 7, st->rx_text, before.rx_text);
        CheckField(st->row7, 8, st->uptime, before.uptime);
        CHECK(st->tx_rate == RateFromText(st->tx_text));
        CHECK(st->rx_rate == RateFromText(st->rx_text));
    } else {
        CHECK(std::memcmp(before.row7, st->row7, sizeof st->row7) == 0);
        CHECK(std::memcmp(before.tx_text, st->tx_text, kTextSize) == 0);
        CHECK(std::memcmp(before.rx_text, st->rx_text, kTextSize) == 0);
        CHECK(before.tx_rate == st->tx_rate && before.rx_rate == st->rx_rate);
    }
    if (!(got & kScrapedStatus)) CHECK(std::memcmp(before.status, st->status, kTextSize) == 0);
    if (!(got & kScrapedUptime)) CHECK(std::memcmp(before.uptime, st->uptime, kTextSize) == 0);
    if (got & kScrapedRow11) {
        CheckPasteWidth(before.row11, st->row11);
        CheckField(st->row11, 3, st->ip, before.ip);
    } else {
        CHECK(std::memcmp(before.row11, st->row11, sizeof st->row11) == 0);
    }
    if (!(got & kScrapedIp)) CHECK(std::memcmp(before.ip, st->ip, kTextSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ScrapeState st, with;
    ScrapeInit(&st);
    ScrapeInit(&with);
    FigureRows fr;
    FigureRowsInit(&fr);
    CheckRow(st.row7);
    CheckRow(st.row11);
    const bool by_lf = (data[0] & 1) != 0;
    const uint8_t* p = data + 1;
    const uint8_t* const end = data + size;
    while (p < end) {
        size_t n;
        if (by_lf) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            n = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) : static_cast<size_t>(end - p);
            Scrape(&st, &with, &fr, p, n);
            p += n + (lf ? 1 : 0);
        } else {
            n = *p++;
            if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
            Scrape(&st, &with, &fr, p, n);
            p += n;
        }
    }
    return 0;
}
