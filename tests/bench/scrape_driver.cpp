// kestrow_scrape_driver: a small fixed run of the scraper for callgrind.
// Decodes a generated router stream, then hands every line to ScrapeLine
// inside ScrapeLines (the function callgrind is told to count), and prints
// the number of lines and of row 7 fragments scraped, so that a script can
// divide the instruction count by them.
//
// Usage: kestrow_scrape_driver [all|row7]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoded_lines.h"
#include "status/scraper.h"

// Not inlined and not static, so that callgrind's --toggle-collect finds it.
__attribute__((noinline)) unsigned ScrapeLines(ScrapeState* st, const std::vector<std::string>& lines) {
    unsigned changed = 0;
    for (const std::string& l : lines) changed |= ScrapeLine(st, l.data(), l.size());
    return changed;
}

int main(int argc, char** argv) {
    const bool row7 = argc > 1 && std::strcmp(argv[1], "row7") == 0;
    const std::vector<std::string> all = DecodedRouterLines(64 << 10, 0x73637270);
    const std::vector<std::string> lines = row7 ? Row7Lines(all) : all;
    ScrapeState st;
    ScrapeInit(&st);
    const unsigned changed = ScrapeLines(&st, lines);
    std::printf("lines %zu changed 0x%x status %s tx %d rx %d uptime %s ip %s\n", lines.size(), changed, st.status,
                st.tx_rate, st.rx_rate, st.uptime, st.ip);
    return 0;
}
