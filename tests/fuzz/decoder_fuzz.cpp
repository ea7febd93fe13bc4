// Fuzz target for the receive decoder: any bytes, any split into reads, with
// quiet seconds and application writes between reads.
//
// Input layout:
//   byte 0       bits 0-3: how many schedule bytes follow (0: one-byte reads,
//                no quiet seconds, no writes); bit 4: the stream ends with a
//                receive error; bits 5-7: which error number (kErrors)
//   schedule     one byte per read, used in a cycle: bits 0-5 the read size
//                (0 is a read of nothing; a schedule of only those reads
//                one byte each), bit 6 a quiet second after the read
//                (TelDecoderIdle), bit 7 an application write after it (the
//                echo debt grows by one while it is non-zero)
//   the rest     the bytes the server sends
//
// Each input is decoded twice: once in the reads the schedule gives, once
// with the reads between two quiet seconds or writes joined into one. Both
// must give the same calls. Every call is checked as it comes:
//   - a line has 1 to 89 bytes, never 89 without the echo mark in front;
//   - a line holds no CR, no LF and no byte of 0x80 or above;
//   - a granted echo mark is followed by its line, which starts with 0x06;
//   - between calls the decoder's pending line is shorter than 88 bytes.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "telnet/decoder.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

constexpr int kErrors[8] = {0, 104, 110, -1, INT_MIN, INT_MAX, 32, 111};

// Records every call in one string, so that two runs compare with ==, and
// checks each call's invariants on the spot. Models the connection's echo
// debt the way the connection keeps it.
struct Recorder final : TelSink {
    std::string log;
    int debt = 0;
    bool mark_granted = false;  // TakeEchoMark said yes; Line must follow

    bool TakeEchoMark() override {
        CHECK(!mark_granted);  // the previous grant was not followed by its line
        if (debt > 1) {
            --debt;
            mark_granted = true;
        }
        return mark_granted;
    }
    void Line(const unsigned char* line, int n) override {
        CHECK(n >= 1 && n <= TEL_LINE_MAX);
        if (mark_granted) {
            CHECK(line[0] == TEL_MARK_ECHO);
        } else {
            CHECK(n <= TEL_LINE_TEXT);
        }
        mark_granted = false;
        for (int i = 0; i < n; ++i) {
            CHECK(line[i] != '\r' && line[i] != '\n');
            CHECK(line[i] < 0x80);
        }
        log += 'L';
        log += static_cast<char>(n);
        log.append(reinterpret_cast<const char*>(line), static_cast<size_t>(n));
    }
    void Refuse(unsigned char option) override {
        CHECK(!mark_granted);
        log += 'R';
        log += static_cast<char>(option);
    }
    void Echo(bool on) override {
        CHECK(!mark_granted);
        debt = on ? 1 : 0;
        log += on ? "E1" : "E0";
    }
    // The application wrote a line: the debt grows while the server echoes.
    void Write() {
        if (debt != 0) ++debt;
        log += 'W';
    }
};

void CheckBetweenCalls(const TelDecoder& dec, const Recorder& rec) {
    CHECK(!rec.mark_granted);
    CHECK(dec.pos >= 0 && dec.pos < TEL_LINE_TEXT);
    switch (dec.state) {
    case TEL_NORMAL: case TEL_AFTER_CR: case TEL_AFTER_IAC: case TEL_SB: case TEL_SB_IAC:
    case TEL_WILL: case TEL_WONT: case TEL_DO: case TEL_DONT:
        break;
    default:
        CHECK(false);
    }
}

// Feeds n bytes from a heap copy of exactly that size, so that AddressSanitizer
// sees any read past the end of a read.
void FeedExact(TelDecoder* dec, const uint8_t* data, size_t n, Recorder* rec) {
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
    CHECK(copy != nullptr);
    if (n != 0) std::memcpy(copy, data, n);
    TelDecoderFeed(dec, copy, n, rec);
    std::free(copy);
    CheckBetweenCalls(*dec, *rec);
}

struct Schedule {
    const uint8_t* steps;
    size_t count;  // 0: one-byte reads, nothing between them
    bool moves;    // some step reads at least one byte (else every read is one byte)
    bool failed;
    int error;
};

// Decodes stream with the schedule; joined = true merges the reads between
// two events (quiet second or write) into one read.
std::string Decode(const Schedule& sch, const uint8_t* stream, size_t len, bool joined) {
    TelDecoder dec;
    TelDecoderInit(&dec);
    Recorder rec;
    size_t at = 0;
    size_t run_start = 0;  // start of the reads not yet fed in joined mode
    for (size_t i = 0; at < len; ++i) {
        const uint8_t step = sch.count == 0 ? 1 : sch.steps[i % sch.count];
        const size_t size = sch.count == 0 || !sch.moves ? 1 : (step & 0x3F);
        const bool idle = sch.count != 0 && (step & 0x40) != 0;
        const bool write = sch.count != 0 && (step & 0x80) != 0;
        const size_t n = size < len - at ? size : len - at;
        if (!joined) FeedExact(&dec, stream + at, n, &rec);
        at += n;
        if (idle || write) {
            if (joined) FeedExact(&dec, stream + run_start, at - run_start, &rec);
            run_start = at;
            if (idle) {
                TelDecoderIdle(&dec, &rec);
                CheckBetweenCalls(dec, rec);
            }
            if (write) rec.Write();
        }
    }
    if (joined && run_start < at) FeedExact(&dec, stream + run_start, at - run_start, &rec);
    TelDecoderEnd(&dec, &rec, sch.failed, sch.error);
    CheckBetweenCalls(dec, rec);
    CHECK(dec.state == TEL_NORMAL && dec.pos == 0);  // End leaves the start state
    return rec.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Schedule sch;
    sch.count = data[0] & 0x0F;
    if (sch.count > size - 1) sch.count = size - 1;
    sch.steps = data + 1;
    sch.failed = (data[0] & 0x10) != 0;
    sch.error = kErrors[data[0] >> 5];
    sch.moves = false;
    for (size_t i = 0; i < sch.count; ++i) sch.moves |= (sch.steps[i] & 0x3F) != 0;
    const uint8_t* stream = data + 1 + sch.count;
    const size_t len = size - 1 - sch.count;

    const std::string split = Decode(sch, stream, len, false);
    const std::string whole = Decode(sch, stream, len, true);
    CHECK(split == whole);
    return 0;
}
