// Router status stream generator; see router_stream.h.
#include "router_stream.h"

#include <cstdio>

namespace {

// A small fixed PRNG (xorshift32): the same bytes on every platform.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

void Cursor(std::string* out, int row, int col) {
    char buf[16];  // ESC [ and two numbers of at most 3 digits, ';', 'H'
    const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
    out->append(buf, static_cast<size_t>(n));
}

void Fragment(std::string* out, RouterStreamInfo* info, int row, int col, const char* text) {
    Cursor(out, row, col);
    out->append(text);
    ++info->fragments;
}

// One refresh of the status screen. The figures move a little each time.
void Refresh(std::string* out, Rng* rng, RouterStreamInfo* info, uint32_t tick) {
    char text[48];
    static const char* const kStatus[] = {"Up", "Up", "Up", "Down", "Training"};
    // Row 7: port, status, mode, up/down margins, tx and rx figures, uptime.
    Fragment(out, info, 7, 3, "1");
    std::snprintf(text, sizeof text, "%-8s", kStatus[rng->Below(5)]);  // padded over the last one
    Fragment(out, info, 7, 8, text);
    Fragment(out, info, 7, 18, "G.dmt");
    std::snprintf(text, sizeof text, "%2u", 6 + rng->Below(20));
    Fragment(out, info, 7, 27, text);
    std::snprintf(text, sizeof text, "%2u", 4 + rng->Below(20));
    Fragment(out, info, 7, 31, text);
    std::snprintf(text, sizeof text, "%6u", rng->Below(1200));
    Fragment(out, info, 7, 35, text);
    std::snprintf(text, sizeof text, "%6u", rng->Below(8200));
    Fragment(out, info, 7, 44, text);
    std::snprintf(text, sizeof text, "%u:%02u:%02u", tick / 3600, tick / 60 % 60, tick % 60);
    Fragment(out, info, 7, 53, text);
    // Row 11: the WAN address, sometimes redrawn in two pieces.
    Fragment(out, info, 11, 3, "WAN IP:");
    if (rng->Below(4) == 0) {
        Fragment(out, info, 11, 12, "10.0.");
        Fragment(out, info, 11, 17, "0.138");
    } else {
        Fragment(out, info, 11, 12, "10.0.0.138");
    }
    // Other rows: counters and the menu prompt, not scraped.
    const int others = static_cast<int>(rng->Below(4));
    for (int i = 0; i < others; ++i) {
        std::snprintf(text, sizeof text, "%8u", rng->Next() % 100000000u);
        Fragment(out, info, 13 + static_cast<int>(rng->Below(8)), 10 + static_cast<int>(rng->Below(50)), text);
    }
    // Frame characters of some router firmware: high bytes, dropped by the client.
    if (rng->Below(8) == 0) {
        Cursor(out, 5, 1);
        out->append(40, '\xc4');
        ++info->fragments;
    }
    Fragment(out, info, 22, 1, "Press ESC or Ctrl-C to exit ...");
    out->append(rng->Below(2) ? "\r\n" : std::string("\r\0", 2));
}

// Option requests and commands a router sends between refreshes.
void Negotiation(std::string* out, Rng* rng, RouterStreamInfo* info) {
    static const unsigned char kRequests[][3] = {
        {255, 253, 24},  // DO TERMINAL-TYPE
        {255, 253, 31},  // DO NAWS
        {255, 251, 1},   // WILL ECHO
        {255, 251, 3},   // WILL SUPPRESS-GO-AHEAD
        {255, 254, 1},   // DONT ECHO
        {255, 252, 1},   // WONT ECHO
    };
    static const unsigned char kCommands[][2] = {
        {255, 241},  // NOP
        {255, 249},  // GA
        {255, 246},  // AYT
        {255, 255},  // an escaped 255 in the data
    };
    const auto& r = kRequests[rng->Below(6)];
    out->append(reinterpret_cast<const char*>(r), 3);
    ++info->requests;
    if (rng->Below(2) == 0) {
        const auto& c = kCommands[rng->Below(4)];
        out->append(reinterpret_cast<const char*>(c), 2);
        ++info->commands;
    }
}

// A menu or banner line longer than one decoded line.
void LongLine(std::string* out, Rng* rng, RouterStreamInfo* info) {
    const size_t n = 100 + rng->Below(120);
    for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char>(' ' + rng->Below(95)));
    out->append("\r\n");
    ++info->long_lines;
}

}  // namespace

std::string MakeRouterStream(size_t target, uint32_t seed, RouterStreamInfo* info) {
    RouterStreamInfo local;
    if (info == nullptr) info = &local;
    *info = RouterStreamInfo{};
    Rng rng{seed != 0 ? seed : 1};
    std::string out;
    out.reserve(target + 1024);
    for (uint32_t tick = 0; out.size() < target; ++tick) {
        Refresh(&out, &rng, info, tick);
        if (rng.Below(4) == 0) Negotiation(&out, &rng, info);
        if (rng.Below(40) == 0) LongLine(&out, &rng, info);
    }
    return out;
}
