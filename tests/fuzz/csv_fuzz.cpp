// Fuzz target for the history's CSV: fields and rows as CsvAppendField and
// CsvEndRow write them, and the two exports (HistoryOutagesCsv,
// HistorySamplesCsv) of records made from the input.
//
// Input layout: byte 0 chooses what the rest is, by its value modulo 3:
//   0  rows of fields: per row a count byte (1 + count % 8 fields), then per
//      field a length byte (length % 64) and that many bytes, any bytes;
//   1  outages: per outage a flags byte (bit 0 open, bit 1 ended offline,
//      bits 2 and 3 each time's form), a cause byte (any value), start, end
//      (unless open), downtime, a length byte (% 20) and the uptime text;
//   2  samples: a flags byte (bit 0 the step's form, bit 1 with figures), the
//      step, then per sample its time and eight 32-bit values; with figures,
//      each time is made later than the one before (the export's order) and
//      two bytes follow, a mask of the line quality figures shown (bit k for
//      kFigures[k]), then an 8-byte value for each.
// A time is 8 bytes (any int64) when its flag bit is set, else 4 bytes added
// to 2026-12-21 00:00:00 UTC; missing bytes read as 0.
//
// The CSV made is read back by an independent strict RFC 4180 reader here
// (records end in CR LF; a field is bare, without comma, quote, CR or LF, or
// quoted with each quote doubled), and:
//   - it reads without an error, as exactly the rows and fields written;
//   - an export has its header and one row per record, every row as many
//     fields as the header;
//   - times (TZ=UTC) are "YYYY-MM-DD HH:MM:SS+00:00" as computed here from the
//     calendar, empty exactly when the year is not 0000 to 9999; an open
//     outage (end < 0) has an empty end; numbers are their decimal values;
//   - the samples' export has a column for each figure shown in any row, after
//     the samples' columns, in kFigures' order, named as there; its cell is
//     empty where the row does not show it, else the value in decimal, a dB
//     figure (tenths) with one decimal;
//   - the router's text has a ' put in front exactly when it begins with
//     = + - @ TAB or CR, and no other cell that is not a number or a time
//     begins with one of those.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/csv.h"
#include "status/figures.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t kBase = 1797811200;  // 2026-12-21 00:00:00 UTC

// The input, read front to back; past its end every byte reads as 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint64_t Bits(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | Byte();
        return v;
    }
    int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Bits(4))); }
    int64_t Int64() { return static_cast<int64_t>(Bits(8)); }
    int64_t Time(bool full) { return full ? Int64() : kBase + Int32(); }
    std::string Text(size_t n) {
        std::string s;
        while (n-- > 0) s.push_back(static_cast<char>(Byte()));
        return s;
    }
};

// Strict RFC 4180: every record ends in CR LF. False on anything else.
bool ReadCsv(std::string_view text, Rows* rows) {
    rows->clear();
    size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size()) return false;  // no closing quote
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field.push_back(text[i++]);
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                    if (text[i] == '"' || text[i] == '\n') return false;  // belongs in quotes
                    field.push_back(text[i++]);
                }
            }
            row.push_back(std::move(field));
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
                i += 2;
                break;
            }
            return false;  // a field must end in a comma or CR LF
        }
        rows->push_back(std::move(row));
    }
    return true;
}

std::string Decimal(int64_t v) {
    char buf[24];  // 19 digits, a sign and the NUL
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
}

// A cell a spreadsheet would run as a formula: the first byte is one of these.
bool FormulaStart(std::string_view cell) {
    return !cell.empty() && std::strchr("=+-@\t\r", cell[0]) != nullptr && cell[0] != '\0';
}

bool IsNumber(std::string_view cell) {
    size_t i = !cell.empty() && cell[0] == '-' ? 1 : 0;
    if (i == cell.size()) return false;
    for (; i < cell.size(); ++i)
        if (cell[i] < '0' || cell[i] > '9') return false;
    return true;
}

// Time `t` as the export must write it in UTC (offset "+00:00"), from the proleptic Gregorian
// calendar (days to civil date after H. Hinnant's public-domain algorithm).
std::string ExpectedTime(int64_t t) {
    int64_t days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year < 0 || year > 9999) return "";  // not a four-digit year
    char buf[32];  // 25 characters and the NUL
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d+00:00", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

const char* CauseName(uint8_t cause) {
    switch (cause) {
        case 1: return "line drop";
        case 2: return "router unreachable";
        case 3: return "connection ended";
        case 4: return "line down";
        case 5: return "wrong password";
    }
    return "unknown";
}

// The `of` column: "line" for causes 1 and 4, "watching" for any other byte.
const char* CauseOf(uint8_t cause) { return cause == 1 || cause == 4 ? "line" : "watching"; }

// The export's rows: the header, then `n` rows of as many fields; no cell
// except numbers and times starts like a formula.
void CheckShape(const Rows& rows, const std::vector<std::string>& header, size_t n) {
    CHECK(rows.size() == n + 1);
    CHECK(rows[0] == header);
    for (const auto& row : rows) CHECK(row.size() == header.size());
}

void CheckNoFormula(const std::string& cell) { CHECK(!FormulaStart(cell)); }

void FuzzRows(Input* in) {
    std::string csv;
    Rows written;
    while (in->More()) {
        const int fields = 1 + in->Byte() % 8;
        std::vector<std::string> row;
        std::string line;
        for (int f = 0; f < fields; ++f) {
            row.push_back(in->Text(in->Byte() % 64));
            CsvAppendField(&line, row.back(), f == 0);
        }
        CsvEndRow(&line);
        csv += line;
        written.push_back(std::move(row));
    }
    Rows read;
    CHECK(ReadCsv(csv, &read));
    CHECK(read == written);
}

void FuzzOutages(Input* in) {
    std::vector<HistoryOutage> outages;
    while (in->More()) {
        const uint8_t flags = in->Byte();
        HistoryOutage o{};
        o.cause = static_cast<OutageCause>(in->Byte());
        o.start = in->Time(flags & 4);
        o.end = flags & 1 ? -1 : in->Time(flags & 8);
        o.downtime = in->Int64();
        const std::string text = in->Text(in->Byte() % kTextSize);
        std::memcpy(o.uptime_before, text.data(), text.size());  // the rest stays 0
        o.ended_offline = flags & 2;
        outages.push_back(o);
    }
    Rows rows;
    CHECK(ReadCsv(HistoryOutagesCsv(outages), &rows));
    CheckShape(rows, {"start", "end", "downtime_s", "uptime_before", "cause", "note", "of"}, outages.size());
    for (size_t i = 0; i < outages.size(); ++i) {
        const HistoryOutage& o = outages[i];
        const std::vector<std::string>& r = rows[i + 1];
        CHECK(r[0] == ExpectedTime(o.start));
        // An end before the epoch (-1 in the store) is an open outage's.
        CHECK(r[1] == (o.end < 0 ? "" : ExpectedTime(o.end)));
        CHECK(r[2] == Decimal(o.downtime));
        const std::string uptime = o.uptime_before;
        CHECK(r[3] == (FormulaStart(uptime) ? "'" + uptime : uptime));
        CHECK(r[4] == CauseName(static_cast<uint8_t>(o.cause)));
        CHECK(r[5] == (o.end < 0                ? "still going on"
                       : o.ended_offline        ? "ended while Kestrow was not running"
                                                : ""));
        CHECK(r[6] == CauseOf(static_cast<uint8_t>(o.cause)));
        for (int f : {3, 4, 5, 6}) CheckNoFormula(r[f]);
    }
}

// A figure's value as the samples' export must write it: tenths of a dB with one
// decimal after the sign, every other unit in decimal.
std::string ExpectedFigure(int figure, int64_t v) {
    if (kFigures[figure].unit != FigureUnit::kTenthDb) return Decimal(v);
    const __int128 mag = v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v);
    const uint64_t whole = static_cast<uint64_t>(mag / 10), tenth = static_cast<uint64_t>(mag % 10);
    char buf[32];  // a sign, 19 digits, the point, a digit and the NUL
    std::snprintf(buf, sizeof buf, "%s%llu.%llu", v < 0 ? "-" : "", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(tenth));
    return buf;
}

void FuzzSamples(Input* in) {
    const uint8_t flags = in->Byte();
    const bool with_figures = (flags & 2) != 0;
    const int64_t step = flags & 1 ? in->Int64() : in->Int32();
    std::vector<HistorySample> samples;
    std::vector<HistoryFigurePoint> figures;
    std::vector<std::vector<std::pair<bool, int64_t>>> shown;  // per sample: each figure shown, and its value
    bool any[kFigureCount] = {};
    while (in->More()) {
        HistorySample s{};
        s.t = in->Time(in->Byte() & 1);
        if (with_figures && !samples.empty()) {
            if (samples.back().t == INT64_MAX) break;
            if (s.t <= samples.back().t) s.t = samples.back().t + 1;
        }
        s.seconds = in->Int32();
        s.up_seconds = in->Int32();
        s.tx_min = in->Int32();
        s.tx_mean = in->Int32();
        s.tx_max = in->Int32();
        s.rx_min = in->Int32();
        s.rx_mean = in->Int32();
        s.rx_max = in->Int32();
        samples.push_back(s);
        shown.emplace_back(kFigureCount, std::pair<bool, int64_t>(false, 0));
        if (!with_figures) continue;
        const unsigned mask = static_cast<unsigned>(in->Byte()) << 8 | in->Byte();
        for (int k = 0; k < kFigureCount; ++k) {
            if (!(mask >> k & 1)) continue;
            const int64_t v = in->Int64();
            figures.push_back(HistoryFigurePoint{s.t, kFigures[k].figure, 1, v});
            shown.back()[static_cast<size_t>(k)] = {true, v};
            any[k] = true;
        }
    }
    Rows rows;
    CHECK(ReadCsv(with_figures ? HistorySamplesCsv(samples, figures, step) : HistorySamplesCsv(samples, step), &rows));
    std::vector<std::string> header = {"time",   "step_s", "seconds", "up_seconds", "tx_min",
                                       "tx_mean", "tx_max", "rx_min",  "rx_mean",    "rx_max"};
    for (int k = 0; k < kFigureCount; ++k)
        if (any[k]) header.push_back(kFigures[k].name);
    CheckShape(rows, header, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const HistorySample& s = samples[i];
        const std::vector<std::string>& r = rows[i + 1];
        CHECK(r[0] == ExpectedTime(s.t));
        CHECK(r[1] == Decimal(step));
        const int32_t values[] = {s.seconds, s.up_seconds, s.tx_min, s.tx_mean, s.tx_max,
                                  s.rx_min,  s.rx_mean,    s.rx_max};
        for (size_t f = 0; f < 8; ++f) {
            CHECK(IsNumber(r[f + 2]));
            CHECK(r[f + 2] == Decimal(values[f]));
        }
        size_t col = 10;
        for (int k = 0; k < kFigureCount; ++k) {
            if (!any[k]) continue;
            const auto& [is_shown, v] = shown[i][static_cast<size_t>(k)];
            CHECK(r[col] == (is_shown ? ExpectedFigure(k, v) : ""));
            ++col;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The exports write local time; UTC makes it the calendar's.
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    switch (data[0] % 3) {
        case 0: FuzzRows(&in); break;
        case 1: FuzzOutages(&in); break;
        default: FuzzSamples(&in); break;
    }
    return 0;
}
