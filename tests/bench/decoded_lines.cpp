// DecodedRouterLines: the decoder's output over a generated stream.
#include "decoded_lines.h"

#include "router_stream.h"
#include "telnet/decoder.h"

namespace {

// Copies each delivered line by pointer and length, so a NUL byte inside it would be kept; the
// vector belongs to the caller and must outlive the decoding.
struct Collect final : TelSink {
    std::vector<std::string>* out;
    explicit Collect(std::vector<std::string>* o) : out(o) {}
    bool TakeEchoMark() override { return false; }
    void Line(const unsigned char* line, int n) override {
        out->emplace_back(reinterpret_cast<const char*>(line), static_cast<size_t>(n));
    }
    void Refuse(unsigned char) override {}
    void Echo(bool) override {}
};

}  // namespace

std::vector<std::string> DecodedRouterLines(size_t target, uint32_t seed) {
    const std::string s = MakeRouterStream(target, seed);
    std::vector<std::string> lines;
    Collect sink(&lines);
    TelDecoder dec;
    TelDecoderInit(&dec);
    TelDecoderFeed(&dec, reinterpret_cast<const unsigned char*>(s.data()), s.size(), &sink);
    TelDecoderEnd(&dec, &sink, false, 0);
    return lines;
}

std::vector<std::string> Row7Lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // The prefix is four bytes, ESC, '[', '7' and ';', so a fragment of row 17 is skipped. compare
    // stops at the end of a shorter line, which then does not match.
    for (const std::string& l : lines)
        if (l.compare(0, 4, "\x1b[7;") == 0) out.push_back(l);
    return out;
}
