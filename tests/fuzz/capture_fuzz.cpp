// Fuzz target for session captures: the masking writer and the reader.
//
// Input layout: byte 0 chooses what the rest is, by its value modulo 2:
//   0  a capture's text, read as a file would be (CaptureParse);
//   1  a session to write: a length byte (length % 8) and that many bytes of
//      the password, then chunks: per chunk a length byte (length % 64) and
//      that many bytes, any bytes; missing bytes read as 0.
//
// Invariants:
//   - reading never fails but with "LINE: what", and what it accepts has times
//     that never run backwards and marker offsets in order within the bytes;
//   - writing: the text made (CaptureMask over the chunks, then the end) is
//     one line of printable ASCII; it reads back, each marker standing for the
//     password, as exactly the bytes fed; no stretch between markers holds the
//     password; nothing is held back at the end.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Bytes(size_t n) {
        std::string out;
        while (n-- > 0) out += static_cast<char>(Byte());
        return out;
    }
};

void Read(const std::string& text) {
    std::vector<CaptureSession> sessions;
    std::string error;
    if (!CaptureParse(text, &sessions, &error)) {
        CHECK(!error.empty() && error[0] >= '0' && error[0] <= '9' && error.find(": ") != std::string::npos);
        return;
    }
    for (const CaptureSession& s : sessions) {
        int64_t last = 0;
        for (const CaptureEntry& e : s.entries) {
            CHECK(e.ms >= last);
            last = e.ms;
            size_t previous = 0;
            for (size_t m : e.markers) {
                CHECK(m >= previous && m <= e.bytes.size());
                previous = m;
            }
        }
    }
}

void Write(Input* in) {
    const std::string password = in->Bytes(in->Byte() % 8);
    const char* secrets[] = {password.c_str()};
    const char* markers[] = {kCapturePasswordMarker};
    const size_t secret_len = password.find('\0') == std::string::npos ? password.size() : password.find('\0');
    const std::string secret = password.substr(0, secret_len);
    std::string fed, held, text;
    while (in->at < in->size) {
        const std::string chunk = in->Bytes(in->Byte() % 64);
        fed += chunk;
        CaptureMask(secrets, markers, 1, &held, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(),
                    false, &text);
    }
    CaptureMask(secrets, markers, 1, &held, nullptr, 0, true, &text);
    CHECK(held.empty());
    for (char c : text) CHECK(c >= 0x20 && c < 0x7f);
    CaptureEntry entry;
    CHECK(CaptureUnescape(text.data(), text.size(), &entry));
    std::string back;
    size_t from = 0;
    for (size_t m : entry.markers) {
        const std::string stretch = entry.bytes.substr(from, m - from);
        CHECK(secret.empty() || stretch.find(secret) == std::string::npos);
        back += stretch + secret;
        from = m;
    }
    const std::string tail = entry.bytes.substr(from);
    CHECK(secret.empty() || tail.find(secret) == std::string::npos);
    back += tail;
    CHECK(back == fed);
    CHECK(!secret.empty() || entry.markers.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    if (data[0] % 2 == 0) {
        Read(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        Write(&in);
    }
    return 0;
}
