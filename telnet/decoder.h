// Receive decoder: turns the byte stream of a Telnet server into lines,
// notices, option refusals and echo changes. No I/O and no locking inside;
// whatever it produces goes to a TelSink that the caller implements.
//
// Usage:
//   struct MySink : TelSink { ... };        // the connection, or a test recorder
//   TelDecoder dec;  TelDecoderInit(&dec);
//   TelDecoderFeed(&dec, bytes, n, &sink);  // any split of the stream, any sizes
//   TelDecoderIdle(&dec, &sink);            // after a quiet second (LF if a line
//                                           // is pending, then 0x04 LF, decoded
//                                           // like received bytes)
//   TelDecoderEnd(&dec, &sink, failed, e);  // end of stream: pending line, then,
//                                           // when failed, the notice 0x05 "E" e
//
// Lines handed to TelSink::Line are at most TEL_LINE_MAX bytes: a text line of
// up to 88 bytes, optionally preceded by the echo mark 0x06. A notice is a line
// 0x05 followed by a command name ("AYT", ...) or by "E" and an error number.
// An empty line is handed over only when it carries the echo mark (the one-byte
// line 0x06). Feeding the same bytes in any split gives the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "telnet/telnet.h"  // TEL_LINE_TEXT, TEL_LINE_MAX

// Mark bytes in front of a delivered line.
constexpr unsigned char TEL_MARK_IDLE = 0x04;    // the idle marker line
constexpr unsigned char TEL_MARK_NOTICE = 0x05;  // a notice line
constexpr unsigned char TEL_MARK_ECHO = 0x06;    // an echo of a line we sent

// A pending line is delivered when it reaches TEL_LINE_TEXT bytes; with an
// echo mark in front a delivered line has at most TEL_LINE_MAX bytes (both in
// telnet/telnet.h).

// Decoder states. The values are the bytes that open each state (NORMAL and
// SB_IAC lie outside the byte range).
enum TelState : uint16_t {
    TEL_NORMAL = 256,
    TEL_AFTER_CR = 13,
    TEL_AFTER_IAC = 255,
    TEL_SB = 250,
    TEL_WILL = 251,
    TEL_WONT = 252,
    TEL_DO = 253,
    TEL_DONT = 254,
    TEL_SB_IAC = 0xFAF0,
};

// What the decoder produces. Calls come in stream order from the thread that
// calls the decoder.
struct TelSink {
    // Takes one echo mark if the echo debt allows it (debt above 1: take 1 off,
    // as one atomic step) and reports whether it did.
    virtual bool TakeEchoMark() = 0;
    // One finished line of n bytes (1 <= n <= TEL_LINE_MAX), mark included.
    // The bytes are valid only during the call.
    virtual void Line(const unsigned char* line, int n) = 0;
    // The server asked for an option (DO or DONT): send IAC WONT option.
    virtual void Refuse(unsigned char option) = 0;
    // The server sent WILL ECHO (on = true: debt becomes 1) or WONT ECHO
    // (on = false: debt becomes 0).
    virtual void Echo(bool on) = 0;

protected:
    ~TelSink() = default;
};

// The decoder's whole state: a plain record, copyable, no resources.
struct TelDecoder {
    uint16_t state;  // a TelState
    int pos;         // bytes of the pending line
    // line[0] is the spare byte for the echo mark, the pending line starts at
    // line[1]; 90 bytes after the spare one hold the longest line (88) with
    // room to spare, and notices (at most 14 bytes) are built in place.
    unsigned char line[1 + 90];
};
static_assert(sizeof(TelDecoder::line) >= 1 + TEL_LINE_TEXT, "the spare byte and the longest text line");

// Puts the decoder into its start state: NORMAL, no line pending.
void TelDecoderInit(TelDecoder* dec);

// Decodes n bytes of the stream (n may be 0), calling sink as lines,
// refusals and echo changes come out.
void TelDecoderFeed(TelDecoder* dec, const unsigned char* data, size_t n, TelSink* sink);

// A quiet second passed: decodes LF if a line is pending, then 0x04 LF, through
// the same machine as received bytes (so the state decides what comes out).
void TelDecoderIdle(TelDecoder* dec, TelSink* sink);

// The stream ended: delivers the pending line if there is one; when failed,
// then delivers the notice 0x05 "E" and the decimal error (with "-" if
// negative). Leaves the decoder in its start state.
void TelDecoderEnd(TelDecoder* dec, TelSink* sink, bool failed, int error);

// The name of Telnet command code, "?" for a code the module does not name.
const char* TelCommandName(int code);

// The code of the named command (letters of name compared without case), or
// -1 for a name the module does not know.
int TelCommandCode(const char* name);
