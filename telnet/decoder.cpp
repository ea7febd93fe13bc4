// Receive decoder: one dispatch switch over the state and a short function per
// state; NORMAL state takes a whole run of bytes at a time, each byte's
// action given by one class table.
#include "telnet/decoder.h"

#include <cstdio>

namespace {

constexpr unsigned char kLf = 10;
constexpr unsigned char kCr = 13;
constexpr unsigned char kEsc = 27;
constexpr unsigned char kIac = 255;
constexpr unsigned char kOptEcho = 1;

// Telnet command bytes the decoder acts on after IAC.
constexpr unsigned char kSe = 240;
constexpr unsigned char kDm = 242;
constexpr unsigned char kEc = 247;
constexpr unsigned char kEl = 248;

struct CommandName {
    int code;
    const char* name;
};

// The commands the module names, in lookup order; the last row ends the table
// and its name answers every code the table does not hold.
constexpr CommandName kCommandNames[] = {
    {249, "GA"},  {246, "AYT"},   {245, "AO"},    {244, "IP"},   {243, "BREAK"}, {241, "NOP"},
    {239, "EOR"}, {238, "ABORT"}, {237, "SUSP"},  {236, "EOF"},  {0, "?"},
};
constexpr int kCommandCount = sizeof kCommandNames / sizeof kCommandNames[0] - 1;

// What a byte does in NORMAL state; the one place these rules live.
enum ByteClass : unsigned char {
    kByteStore,      // stored in the pending line (bytes below 0x80 not named below)
    kByteDrop,       // dropped (0x80 to 0xFE)
    kByteEndLine,    // LF: delivers the pending line
    kByteStartLine,  // ESC: delivers the pending line and starts the next with itself
    kByteCr,         // CR: the byte after it decides (AFTER_CR)
    kByteIac,        // IAC: a command follows (AFTER_IAC)
};

struct ClassTable {
    unsigned char of[256];  // one class per byte value
    constexpr ClassTable() : of() {
        for (int c = 0; c < 256; ++c) of[c] = c < 0x80 ? kByteStore : kByteDrop;
        of[kLf] = kByteEndLine;
        of[kEsc] = kByteStartLine;
        of[kCr] = kByteCr;
        of[kIac] = kByteIac;
    }
};
constexpr ClassTable kClass;

// Hands the pending line (pos bytes at line + 1) to the sink, with the echo
// mark in front when the sink grants one; an unmarked empty line is not
// handed over. Leaves pos at 0.
void Deliver(TelDecoder* dec, TelSink* sink) {
    const int n = dec->pos;
    dec->pos = 0;
    if (sink->TakeEchoMark()) {
        dec->line[0] = TEL_MARK_ECHO;
        sink->Line(dec->line, n + 1);
    } else if (n > 0) {
        sink->Line(dec->line + 1, n);
    }
}

// Delivers a notice: 0x05 and text, built in the (empty) line buffer.
void DeliverNotice(TelDecoder* dec, TelSink* sink, const char* text) {
    int n = 0;
    dec->line[1 + n++] = TEL_MARK_NOTICE;
    for (const char* p = text; *p && n < TEL_LINE_TEXT; ++p) dec->line[1 + n++] = static_cast<unsigned char>(*p);
    dec->pos = n;
    Deliver(dec, sink);
}

// The byte after CR: NUL or LF ends the line, any other byte is dropped.
void OnAfterCr(TelDecoder* dec, TelSink* sink, unsigned char c) {
    if (c == 0 || c == kLf) Deliver(dec, sink);
    dec->state = TEL_NORMAL;
}

// The byte after IAC: edits the pending line, opens a negotiation or a
// subnegotiation, or delivers the line and a notice for a named command.
void OnAfterIac(TelDecoder* dec, TelSink* sink, unsigned char c) {
    dec->state = TEL_NORMAL;
    if (c <= 235 || c == kSe || c == kIac) return;
    switch (c) {
    case kDm:
    case kEl:
        dec->pos = 0;
        return;
    case kEc:
        if (dec->pos > 0) --dec->pos;
        return;
    case TEL_SB:
    case TEL_WILL:
    case TEL_WONT:
    case TEL_DO:
    case TEL_DONT:
        dec->state = c;
        return;
    default:  // a named command: EOF SUSP ABORT EOR NOP BREAK IP AO AYT GA
        Deliver(dec, sink);
        DeliverNotice(dec, sink, TelCommandName(c));
        return;
    }
}

// Inside a subnegotiation: skips everything up to IAC.
void OnSb(TelDecoder* dec, unsigned char c) {
    if (c == kIac) dec->state = TEL_SB_IAC;
}

// IAC inside a subnegotiation: SE ends it, anything else stays inside.
void OnSbIac(TelDecoder* dec, unsigned char c) {
    dec->state = c == kSe ? TEL_NORMAL : TEL_SB;
}

// The option of WILL or WONT: reports an echo change, lets others pass.
void OnWillWont(TelDecoder* dec, TelSink* sink, unsigned char option, bool will) {
    dec->state = TEL_NORMAL;
    if (option == kOptEcho) sink->Echo(will);
}

// The option of DO or DONT: refused, whichever was asked.
void OnDoDont(TelDecoder* dec, TelSink* sink, unsigned char option) {
    dec->state = TEL_NORMAL;
    sink->Refuse(option);
}

// NORMAL state, by the class table: stores and drops bytes, ends and starts
// lines, and returns past the first byte that leaves the state (CR, IAC), or
// at end. Keeps pos in a local while no sink call needs it.
const unsigned char* OnNormal(TelDecoder* dec, TelSink* sink, const unsigned char* p, const unsigned char* end) {
    unsigned char* const line = dec->line + 1;
    int pos = dec->pos;
    while (p < end) {
        const unsigned char c = *p++;
        const unsigned char cls = kClass.of[c];
        if (cls == kByteStore) {  // the common case first
            line[pos++] = c;
            if (pos < TEL_LINE_TEXT) continue;
        } else if (cls == kByteStartLine) {
            dec->pos = pos;
            Deliver(dec, sink);
            line[0] = c;
            pos = 1;
            continue;
        } else if (cls != kByteEndLine) {
            if (cls == kByteDrop) continue;
            dec->pos = pos;
            dec->state = cls == kByteCr ? TEL_AFTER_CR : TEL_AFTER_IAC;
            return p;
        }
        // a full line, or LF
        dec->pos = pos;
        Deliver(dec, sink);
        pos = 0;
    }
    dec->pos = pos;
    return p;
}

}  // namespace

void TelDecoderInit(TelDecoder* dec) {
    dec->state = TEL_NORMAL;
    dec->pos = 0;
    dec->line[0] = 0;
}

void TelDecoderFeed(TelDecoder* dec, const unsigned char* data, size_t n, TelSink* sink) {
    const unsigned char* p = data;
    const unsigned char* const end = data + n;
    while (p < end) {
        switch (dec->state) {
        case TEL_AFTER_CR:  OnAfterCr(dec, sink, *p++); break;
        case TEL_AFTER_IAC: OnAfterIac(dec, sink, *p++); break;
        case TEL_SB:        OnSb(dec, *p++); break;
        case TEL_SB_IAC:    OnSbIac(dec, *p++); break;
        case TEL_WILL:      OnWillWont(dec, sink, *p++, true); break;
        case TEL_WONT:      OnWillWont(dec, sink, *p++, false); break;
        case TEL_DO:
        case TEL_DONT:      OnDoDont(dec, sink, *p++); break;
        default:            p = OnNormal(dec, sink, p, end); break;  // TEL_NORMAL
        }
    }
}

void TelDecoderIdle(TelDecoder* dec, TelSink* sink) {
    static const unsigned char kLineEnd[] = {kLf};
    static const unsigned char kMarker[] = {TEL_MARK_IDLE, kLf};
    if (dec->pos > 0) TelDecoderFeed(dec, kLineEnd, sizeof kLineEnd, sink);
    TelDecoderFeed(dec, kMarker, sizeof kMarker, sink);
}

void TelDecoderEnd(TelDecoder* dec, TelSink* sink, bool failed, int error) {
    if (dec->pos > 0) Deliver(dec, sink);
    if (failed) {
        char text[16];  // "E", up to 11 characters of an int, NUL
        std::snprintf(text, sizeof text, "E%d", error);
        DeliverNotice(dec, sink, text);
    }
    TelDecoderInit(dec);
}

const char* TelCommandName(int code) {
    int i = 0;
    while (i < kCommandCount && kCommandNames[i].code != code) ++i;
    return kCommandNames[i].name;
}

int TelCommandCode(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kCommandCount; ++i) {
        const char* t = kCommandNames[i].name;
        int k = 0;
        while (t[k] != 0 && (static_cast<unsigned char>(name[k]) & 0xDF) == static_cast<unsigned char>(t[k])) ++k;
        if (t[k] == 0 && name[k] == 0) return kCommandNames[i].code;
    }
    return -1;
}
