// The address splitter: "host", "host:port", "[v6]", "[v6]:port" and a bare
// IPv6 literal, checked as text only (no look-up, no socket).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "telnet/connection.h"
#include "telnet/telnet.h"

namespace {

constexpr int kDefaultPort = 23;
constexpr size_t kLabelMax = 63;  // the longest DNS label
// The longest IPv6 literal with a scope: INET6_ADDRSTRLEN (46, with its NUL)
// and "%" and an interface name of up to 15 characters (IFNAMSIZ - 1).
constexpr size_t kLiteralMax = INET6_ADDRSTRLEN + 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the port in [text, end): decimal 1..65535, leading zeros allowed.
bool ParsePort(const char* text, const char* end, int* out) {
    if (text == end) return false;
    long value = 0;
    for (const char* p = text; p < end; ++p) {
        if (!IsDigit(*p)) return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    *out = static_cast<int>(value);
    return true;
}

// Whether [text, end) is an IPv6 literal, optionally with "%scope" (letters,
// digits, '.', '_', '-').
bool IsIpv6Literal(const char* text, const char* end) {
    const size_t len = static_cast<size_t>(end - text);
    if (len == 0 || len >= kLiteralMax) return false;
    const char* percent = static_cast<const char*>(std::memchr(text, '%', len));
    const char* address_end = percent != nullptr ? percent : end;
    if (percent != nullptr) {
        if (percent + 1 == end) return false;
        for (const char* p = percent + 1; p < end; ++p)
            if (!IsAlnum(*p) && *p != '.' && *p != '_' && *p != '-') return false;
    }
    char literal[kLiteralMax];
    std::memcpy(literal, text, static_cast<size_t>(address_end - text));
    literal[address_end - text] = 0;
    in6_addr ignored{};
    return inet_pton(AF_INET6, literal, &ignored) == 1;
}

// Whether [text, end) is a host name or a dotted IPv4 address: labels of 1..63
// letters, digits, '-' or '_' split by single dots (one trailing dot allowed),
// at most TEL_HOST_MAX characters; digits and dots alone must be a dotted IPv4
// address.
bool IsHostName(const char* text, const char* end) {
    const char* last = end;
    if (last > text && last[-1] == '.') --last;  // the root of a fully qualified name
    const size_t len = static_cast<size_t>(last - text);
    if (len == 0 || static_cast<size_t>(end - text) > static_cast<size_t>(TEL_HOST_MAX)) return false;
    bool numeric = true;
    size_t label = 0;
    for (const char* p = text; p < last; ++p) {
        if (*p == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!IsAlnum(*p) && *p != '-' && *p != '_') return false;
        if (!IsDigit(*p)) numeric = false;
        if (++label > kLabelMax) return false;
    }
    if (label == 0) return false;
    if (!numeric) return true;
    if (last != end) return false;  // "1.2.3.4." is neither an address nor a name
    char dotted[INET_ADDRSTRLEN];
    if (len >= sizeof dotted) return false;
    std::memcpy(dotted, text, len);
    dotted[len] = 0;
    in_addr ignored{};
    return inet_pton(AF_INET, dotted, &ignored) == 1;
}

}  // namespace

bool TelSplitAddress(const char* text, char* host, size_t host_size, int default_port, int* port) {
    if (text == nullptr || host == nullptr || port == nullptr || host_size == 0) return false;
    if (default_port < 0 || default_port > 65535) return false;
    const char* end = text;
    for (; *end != 0; ++end) {
        const unsigned char c = static_cast<unsigned char>(*end);
        if (c <= ' ' || c == 0x7f) return false;  // spaces and control characters
    }
    const char* host_begin = text;
    const char* host_end = nullptr;
    const char* port_text = nullptr;  // after the ':' of a port, or null
    if (*text == '[') {
        const char* close = static_cast<const char*>(std::memchr(text, ']', static_cast<size_t>(end - text)));
        if (close == nullptr) return false;
        host_begin = text + 1;
        host_end = close;
        if (!IsIpv6Literal(host_begin, host_end)) return false;
        if (close + 1 != end) {
            if (close[1] != ':') return false;
            port_text = close + 2;
        }
    } else {
        if (std::memchr(text, '[', static_cast<size_t>(end - text)) != nullptr ||
            std::memchr(text, ']', static_cast<size_t>(end - text)) != nullptr)
            return false;
        const char* colon = std::strchr(text, ':');
        if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr) {
            // Two colons or more: a bare IPv6 literal, which cannot carry a port.
            if (!IsIpv6Literal(text, end)) return false;
            host_end = end;
        } else {
            host_end = colon != nullptr ? colon : end;
            if (colon != nullptr) port_text = colon + 1;
            if (!IsHostName(host_begin, host_end)) return false;
        }
    }
    const size_t len = static_cast<size_t>(host_end - host_begin);
    if (len == 0 || len > static_cast<size_t>(TEL_HOST_MAX) || len >= host_size) return false;
    int use_port = default_port;
    if (port_text != nullptr && !ParsePort(port_text, end, &use_port)) return false;
    std::memcpy(host, host_begin, len);
    host[len] = 0;
    *port = use_port;
    return true;
}

bool TelSplitHost(const char* text, int port, char* host, size_t host_size, int* port_out) {
    if (port < 0 || port > 65535) return false;
    int in_text = 0;
    if (!TelSplitAddress(text, host, host_size, kDefaultPort, &in_text)) return false;
    *port_out = port != 0 ? port : in_text;
    return true;
}
