// Fuzz target for the HTTP side's web config reader: the whole input is the
// YAML text of a web config, mapped by ParseWebConfigText as "/srv/web.yml"
// (nothing is read: the text is the whole input).
//
// Per input:
//   - a config or an error, never both: on success the error stays empty; on
//     failure the record is as it was and the error is "/srv/web.yml:LINE:
//     problem" or "/srv/web.yml: problem", LINE within the input's lines;
//   - an error holds no control character (they are written as "\xNN");
//   - an accepted config with TLS has both files, absolute (relative ones
//     under /srv/), without NUL, and their lines within the input; without
//     TLS it has neither;
//   - every accepted user has a name, unique, without ':' or NUL, and a hash
//     of bcrypt's form;
//   - mapping the same text again gives the same result.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "monitor/webconfig.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

const std::string kPath = "/srv/web.yml";

struct Outcome {
    bool ok;
    WebConfig web;
    std::string error;
};

Outcome Map(std::string_view text) {
    Outcome o{false, WebConfig{}, ""};
    o.web.cert_file = "untouched";
    o.ok = ParseWebConfigText(kPath, text, &o.web, &o.error);
    return o;
}

// The error's line: "PATH:LINE: problem" gives LINE, "PATH: problem" 0.
unsigned long ErrorLine(const std::string& error) {
    CHECK(error.compare(0, kPath.size(), kPath) == 0);
    const size_t at = kPath.size();
    CHECK(error.size() > at + 2 && error[at] == ':');
    if (error[at + 1] == ' ') return 0;
    size_t end = at + 1;
    while (end < error.size() && error[end] >= '0' && error[end] <= '9') ++end;
    CHECK(end > at + 1 && end - at - 1 <= 9);
    CHECK(error.compare(end, 2, ": ") == 0);
    const unsigned long line = std::stoul(error.substr(at + 1, end - at - 1));
    CHECK(line >= 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    const Outcome first = Map(text);
    if (first.ok) {
        CHECK(first.error.empty());
        const WebConfig& w = first.web;
        if (w.tls) {
            for (const std::string* f : {&w.cert_file, &w.key_file}) {
                CHECK(!f->empty() && (*f)[0] == '/');
                CHECK(f->find('\0') == std::string::npos);
            }
            CHECK(w.cert_line >= 1 && static_cast<size_t>(w.cert_line) <= lines);
            CHECK(w.key_line >= 1 && static_cast<size_t>(w.key_line) <= lines);
        } else {
            CHECK(w.cert_file.empty() && w.key_file.empty());
        }
        CHECK(w.cert_pem.empty() && w.key_pem.empty());   // the text alone reads no file
        std::set<std::string> names;
        for (const WebUser& u : w.users) {
            CHECK(!u.name.empty() && u.name.find(':') == std::string::npos && u.name.find('\0') == std::string::npos);
            CHECK(names.insert(u.name).second);
            CHECK(IsBcryptHash(u.hash));
        }
    } else {
        CHECK(!first.error.empty());
        CHECK(first.web.cert_file == "untouched" && first.web.users.empty() && !first.web.tls);
        CHECK(ErrorLine(first.error) <= lines);
        for (unsigned char c : first.error) CHECK(c >= 0x20 && c != 0x7f);
    }
    const Outcome again = Map(text);
    CHECK(again.ok == first.ok && again.error == first.error && again.web.tls == first.web.tls &&
          again.web.cert_file == first.web.cert_file && again.web.key_file == first.web.key_file &&
          again.web.users.size() == first.web.users.size());
    return 0;
}
