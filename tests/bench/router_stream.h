// A generated router status stream: what a router's status screen sends while
// it keeps redrawing itself, for the throughput benchmarks. Deterministic for a
// given seed, so every run and every parser sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Shape of a generated stream, counted while it was made.
struct RouterStreamInfo {
    size_t fragments = 0;   // cursor-addressed fragments (ESC [ r ; c H text)
    size_t long_lines = 0;  // plain lines longer than one decoded line (88 bytes)
    size_t requests = 0;    // IAC DO / DONT / WILL / WONT option requests
    size_t commands = 0;    // other IAC commands (NOP, GA, AYT, escaped 255)
};

// About `target` bytes (never fewer, at most one screen refresh more) of
// status screen refreshes: rows 7 and 11 in several fragments each, other
// rows now and then, CR LF and CR NUL line ends, a few high (line-drawing)
// bytes, option requests and commands between refreshes, and a long menu
// line every few dozen refreshes.
std::string MakeRouterStream(size_t target, uint32_t seed, RouterStreamInfo* info = nullptr);
