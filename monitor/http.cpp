// The HTTP side over libmicrohttpd: one internal thread on epoll serves every
// connection, so a slow or idle client holds a slot, never a worker. The
// listening socket is bound here (for a plain "cannot listen" message) and
// handed over. Connections are counted in the library's connection callback,
// on that same thread; those past the limits are answered 503 and closed, and
// a few slots past the limits let that answer reach them before the library's
// own hard limit closes further ones unanswered.
#include "monitor/http.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <libdeflate.h>

#include "monitor/fleet.h"
#include "monitor/metrics_page.h"
#include "monitor/webconfig.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0"
#endif

namespace {

constexpr int kRefusalSlots = 8;          // connections past the limits that still get their 503
constexpr int kListenBacklog = 64;        // pending accepts; the thread takes them at once
constexpr size_t kConnectionMemory = 32 * 1024;   // per connection: request line and headers fit in it
constexpr int kLogEveryS = 60;            // at most one line a minute about refusals and TLS failures
constexpr int kGzipLevel = 1;             // the fastest: metrics text shrinks about tenfold even so
constexpr size_t kAuthCacheMax = 1024;    // remembered credential checks, each 32 bytes; cleared when full
// Failed bcrypt checks an address may cost in a minute from its first; past
// them its new credentials are refused unchecked (429) until the minute is over, so that
// guessing cannot keep the one thread busy. Credentials already checked good
// still pass. About 10 x 50 ms of a core a minute at bcrypt's cost 10.
constexpr int kFailedChecksPerMinute = 10;
constexpr size_t kFailureAddressesMax = 4096;   // addresses whose failures are counted; forgotten when full
constexpr char kRealm[] = "kestrow-monitor";
constexpr char kAllow[] = "GET, HEAD";

using Digest = std::array<unsigned char, 32>;   // SHA-256

// One connection's record, kept by the library as its socket context.
struct Conn {
  std::string address;   // the client's address in binary (4 or 16 bytes): the per-address key
  bool over = false;     // past a limit when it came: answered 503
  const char* why = "";  // which limit
};

// A rate limit for log lines, and what it held back.
struct LogLimit {
  int64_t last_s = -kLogEveryS;
  uint64_t held = 0;
};

int64_t NowS() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// Writes "kestrow-monitor: HTTP: text" unless `limit` held one back in the last minute.
void LogLimited(LogLimit* limit, const std::string& text) {
  int64_t now = NowS();
  if (now - limit->last_s < kLogEveryS) {
    ++limit->held;
    return;
  }
  std::string more = limit->held ? " (and " + std::to_string(limit->held) + " more like it in the last minute)" : "";
  std::fprintf(stderr, "kestrow-monitor: HTTP: %s%s\n", text.c_str(), more.c_str());
  limit->last_s = now;
  limit->held = 0;
}

}  // namespace

struct MetricsServer {
  Fleet* fleet = nullptr;
  HttpOptions opts;
  int cap = 0;
  MHD_Daemon* daemon = nullptr;
  // From here on touched by the library's one thread only.
  int open = 0;
  std::map<std::string, int> per_address;
  LogLimit refusals, library;
  std::string start_log;            // the library's messages while it starts
  std::atomic<bool> starting{true};   // set by the starting thread, read by the library's
  std::unique_ptr<crypt_data> crypt;   // crypt_r's work area (about 32 kB)
  std::set<Digest> auth_good, auth_bad;
  struct Failures {
    int64_t since_s = 0;  // NowS() at the first failure counted
    int count = 0;
  };
  std::map<std::string, Failures> auth_failures;   // by client address (Conn::address)
};

namespace {

void StopServer(MetricsServer* s) {
  if (!s) return;
  if (s->daemon) MHD_stop_daemon(s->daemon);
  delete s;
}

// The library's messages: kept while it starts, then logged at a limited rate.
void LibraryLog(void* cls, const char* fmt, va_list ap) {
  auto* s = static_cast<MetricsServer*>(cls);
  char text[512];   // the library's messages are one short line
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (s->starting) {
    s->start_log += (s->start_log.empty() ? "" : "; ") + line;
    return;
  }
  LogLimited(&s->library, line);
}

// The client's address of `c` as text for a log line.
std::string AddressText(const std::string& raw) {
  char text[INET6_ADDRSTRLEN];   // the longest form inet_ntop writes
  int family = raw.size() == 4 ? AF_INET : AF_INET6;
  if (raw.size() != 4 && raw.size() != 16) return "?";
  return inet_ntop(family, raw.data(), text, sizeof text) ? text : "?";
}

// Counts connections as they come and go, and marks those past the limits.
void OnConnection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
  auto* s = static_cast<MetricsServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new Conn;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const sockaddr* sa = info ? info->client_addr : nullptr;
    if (sa && sa->sa_family == AF_INET)
      conn->address.assign(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr), 4);
    else if (sa && sa->sa_family == AF_INET6)
      conn->address.assign(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr), 16);
    ++s->open;
    int mine = ++s->per_address[conn->address];
    if (s->open > s->cap) {
      conn->over = true;
      conn->why = "connections open, the most allowed (--web.max-connections)";
    } else if (mine > s->opts.max_per_address) {
      conn->over = true;
      conn->why = "connections open from this address, the most allowed (--web.max-connections-per-address)";
    }
    if (conn->over)
      LogLimited(&s->refusals, "refused a connection from " + AddressText(conn->address) + " with 503: " +
                                   std::to_string(conn->over && s->open > s->cap ? s->cap : s->opts.max_per_address) +
                                   " " + conn->why);
    *socket_context = conn;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* conn = static_cast<Conn*>(*socket_context);
    if (!conn) return;
    --s->open;
    auto it = s->per_address.find(conn->address);
    if (it != s->per_address.end() && --it->second <= 0) s->per_address.erase(it);
    delete conn;
    *socket_context = nullptr;
  }
}

// Queues `body` with `status` and `type`, and the headers of `extra` (name, value pairs).
MHD_Result Answer(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                  std::initializer_list<std::pair<const char*, const char*>> extra = {}, bool close = false) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  for (const auto& [name, value] : extra) MHD_add_response_header(r, name, value);
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result rc = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return rc;
}

// Queues `body` as Answer does, handing the text itself to the response rather
// than a copy: the /metrics page is some 2 kB a router, 20 MB at 10 000.
MHD_Result AnswerTaken(MHD_Connection* c, unsigned status, std::string body, const char* type,
                       std::initializer_list<std::pair<const char*, const char*>> extra) {
  auto* kept = new std::string(std::move(body));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      kept->size(), kept->data(), [](void* text) { delete static_cast<std::string*>(text); }, kept);
  if (!r) {
    delete kept;
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  for (const auto& [name, value] : extra) MHD_add_response_header(r, name, value);
  MHD_Result rc = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return rc;
}

// `text` compressed in the gzip format; false when it cannot be. libdeflate
// compresses a whole buffer at once, half again as fast as zlib at its fastest
// level (the 20 MB page of 10 000 routers in 16 ms, not 27).
bool Gzip(const std::string& text, std::string* out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kGzipLevel);
  if (!c) return false;
  // Room for the worst case, left unwritten (a string would zero all of it, as
  // large as the page): only the pages the compressed text needs become resident.
  const size_t bound = libdeflate_gzip_compress_bound(c, text.size());
  std::unique_ptr<char[]> packed(new (std::nothrow) char[bound]);
  const size_t n = packed ? libdeflate_gzip_compress(c, text.data(), text.size(), packed.get(), bound) : 0;
  libdeflate_free_compressor(c);
  if (n == 0) return false;
  out->assign(packed.get(), n);
  return true;
}

Digest CredentialDigest(const std::string& user, const char* password, const std::string& hash) {
  std::string all = user + '\0' + password + '\0' + hash;
  Digest d{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, all.data(), all.size(), d.data());
  return d;
}

enum class Auth { kGood, kBad, kThrottled };

// Whether `user` and `password`, from client `address`, match a user of the
// web config. Each pair is checked with bcrypt once; the outcome is remembered
// under a SHA-256 of the pair and the hash, never the password itself. An
// address past kFailedChecksPerMinute gets kThrottled for pairs not yet known.
Auth Authorized(MetricsServer* s, const std::string& address, const char* user, const char* password) {
  const std::vector<WebUser>& users = s->opts.web->users;
  const WebUser* found = nullptr;
  for (const WebUser& u : users)
    if (u.name == user) found = &u;
  // An unknown user costs the same bcrypt as a known one.
  const std::string& hash = found ? found->hash : users.front().hash;
  Digest d = CredentialDigest(user, password, hash);
  if (found && s->auth_good.count(d)) return Auth::kGood;
  if (s->auth_bad.count(d)) return Auth::kBad;
  const int64_t now = NowS();
  if (s->auth_failures.size() >= kFailureAddressesMax) s->auth_failures.clear();
  MetricsServer::Failures& f = s->auth_failures[address];
  if (f.count == 0 || now - f.since_s >= 60) f = {now, 0};
  if (f.count >= kFailedChecksPerMinute) return Auth::kThrottled;
  if (!s->crypt) {
    s->crypt = std::make_unique<crypt_data>();
    std::memset(s->crypt.get(), 0, sizeof(crypt_data));
  }
  const char* got = crypt_r(password, hash.c_str(), s->crypt.get());
  bool ok = found && got && std::strlen(got) == hash.size();
  unsigned diff = 0;
  for (size_t i = 0; ok && i < hash.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ hash[i]);
  ok = ok && diff == 0;
  std::set<Digest>& cache = ok ? s->auth_good : s->auth_bad;
  if (cache.size() >= kAuthCacheMax) cache.clear();
  cache.insert(d);
  if (!ok) ++f.count;
  return ok ? Auth::kGood : Auth::kBad;
}

const char kLanding[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>kestrow-monitor</title></head>\n"
    "<body>\n<h1>kestrow-monitor</h1>\n<p>Watches ADSL routers over Telnet and serves their state for "
    "Prometheus.</p>\n<ul>\n"
    "<li><a href=\"metrics\">/metrics</a>: the routers' metrics in the Prometheus text format</li>\n"
    "<li><a href=\"-/healthy\">/-/healthy</a>: 200 while the process runs</li>\n"
    "<li><a href=\"-/ready\">/-/ready</a>: 200 once the config is loaded and every router has had its first "
    "attempt</li>\n"
    "<li><a href=\"healthz\">/healthz</a>: 200 while the process runs</li>\n"
    "</ul>\n<p>Version " KESTROW_VERSION "</p>\n</body>\n</html>\n";

enum class Page { kNone, kLanding, kMetrics, kHealthz, kHealthy, kReady };

Page PageOf(const char* url) {
  static const std::pair<const char*, Page> pages[] = {{"/", Page::kLanding},       {"/metrics", Page::kMetrics},
                                                       {"/healthz", Page::kHealthz}, {"/-/healthy", Page::kHealthy},
                                                       {"/-/ready", Page::kReady}};
  for (const auto& [path, page] : pages)
    if (std::strcmp(url, path) == 0) return page;
  return Page::kNone;
}

// Whether the request announces a body (a Content-Length above 0, or chunks).
bool HasBody(MHD_Connection* c) {
  const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const char* chunks = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  return chunks || (length && std::strspn(length, "0") != std::strlen(length));
}

// Every request. One with a body is answered on the first call, before any of
// the body is read: none is ever wanted, so it is left unread and the
// connection closed. One without is answered on the second call, once the
// library has the whole request, which keeps the connection open for the next.
MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                     size_t*, void** request_context) {
  auto* s = static_cast<MetricsServer*>(cls);
  constexpr char kText[] = "text/plain; charset=utf-8";
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  const Conn* conn = info ? static_cast<const Conn*>(info->socket_context) : nullptr;
  static char seen;   // a mark for "called once": its address, never its value
  if (*request_context == nullptr && !(conn && conn->over) && !HasBody(c)) {
    *request_context = &seen;
    return MHD_YES;
  }
  if (conn && conn->over)
    return Answer(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                  std::string("too many connections: ") + conn->why + "; try again later\n", kText,
                  {{MHD_HTTP_HEADER_RETRY_AFTER, "1"}}, true);
  if (s->opts.web && !s->opts.web->users.empty()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    Auth auth = user && password ? Authorized(s, conn ? conn->address : std::string(), user, password) : Auth::kBad;
    bool ok = auth == Auth::kGood;
    if (password) {
      std::memset(password, 0, std::strlen(password));
      MHD_free(password);
    }
    if (user) MHD_free(user);
    if (auth == Auth::kThrottled) {
      LogLimited(&s->refusals, "too many wrong credentials from " + AddressText(conn ? conn->address : "") +
                                   " in a minute; new ones refused unchecked (429) until it is over");
      return Answer(c, MHD_HTTP_TOO_MANY_REQUESTS, "too many wrong credentials from this address; wait a minute\n",
                    kText, {{MHD_HTTP_HEADER_RETRY_AFTER, "60"}});
    }
    if (!ok) {
      static const char kDenied[] = "Unauthorized\n";
      MHD_Response* r = MHD_create_response_from_buffer(sizeof kDenied - 1, const_cast<char*>(kDenied),
                                                        MHD_RESPMEM_PERSISTENT);
      if (!r) return MHD_NO;
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, kText);
      MHD_Result rc = MHD_queue_basic_auth_fail_response(c, kRealm, r);
      MHD_destroy_response(r);
      return rc;
    }
  }
  Page page = PageOf(url);
  if (page == Page::kNone) return Answer(c, MHD_HTTP_NOT_FOUND, "not found; see / for the endpoints\n", kText);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return Answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, std::string(method) + " is not served here; use GET or HEAD\n", kText,
                  {{MHD_HTTP_HEADER_ALLOW, kAllow}});
  switch (page) {
    case Page::kLanding:
      return Answer(c, MHD_HTTP_OK, kLanding, "text/html; charset=utf-8");
    case Page::kHealthz:
      return Answer(c, MHD_HTTP_OK, "ok\n", kText);
    case Page::kHealthy:
      return Answer(c, MHD_HTTP_OK, "kestrow-monitor is healthy.\n", kText);
    case Page::kReady:
      if (!s->opts.ready || s->opts.ready->load(std::memory_order_acquire))
        return Answer(c, MHD_HTTP_OK, "kestrow-monitor is ready.\n", kText);
      return Answer(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                    "kestrow-monitor is not ready: not every router has had its first attempt yet.\n", kText);
    case Page::kMetrics: {
      constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
      std::string text = MetricsPage(s->fleet);
      const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
      std::string packed;
      if (accept && AcceptsGzip(accept) && Gzip(text, &packed))
        return AnswerTaken(c, MHD_HTTP_OK, std::move(packed), kMetricsType,
                           {{MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip"}, {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
      return AnswerTaken(c, MHD_HTTP_OK, std::move(text), kMetricsType, {{MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
    }
    case Page::kNone:
      break;
  }
  return MHD_NO;
}

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A listening socket on host:port, non-blocking; -1 with `error` set.
int Listen(const std::string& host, int port, int* bound_port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string where = "cannot listen on " + Bracketed(host) + ":" + std::to_string(port) + ": ";
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    *error = where + gai_strerror(rc);
    return -1;
  }
  int fd = -1, e = 0;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      e = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      e = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) {
    *error = where + std::strerror(e);
    if (e == EADDRINUSE) *error += " (another program, or another kestrow-monitor, uses it; pick one with --listen)";
    return -1;
  }
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len);
  *bound_port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return fd;
}

}  // namespace

std::string ParseListen(const std::string& text, std::string* host, int* port) {
  // The last colon is the separator, since an IPv6 literal has colons of its own: "[::1]:9623"
  // splits into "[::1]" and "9623".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return "expected ADDRESS:PORT, e.g. 127.0.0.1:9623";
  std::string h = text.substr(0, colon), p = text.substr(colon + 1);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return "an IPv6 address goes in brackets: [::1]:9623";
    h = h.substr(1, h.size() - 2);
  }
  // The length and digit tests come first so that std::stol never sees text it would throw on;
  // "99999" gets through to it and fails the range test.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(p) > 65535)
    return "the port must be a number from 0 to 65535";
  *host = h;
  *port = static_cast<int>(std::stol(p));
  return "";
}

int HttpConnectionCap(int wanted, unsigned long long fds) {
  unsigned long long quarter = fds / 4;
  unsigned long long cap = wanted < 1 ? 1 : static_cast<unsigned long long>(wanted);
  if (cap > quarter) cap = quarter;
  return cap < 1 ? 1 : static_cast<int>(cap);
}

bool AcceptsGzip(std::string_view header) {
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(',', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(at, end - at);
    at = end + 1;
    size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi), params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    coding = trim(coding);
    params = trim(params);
    std::string lower(coding);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower != "gzip" && lower != "*") continue;
    // q=0, q=0.0, q=0.000: refused; any other weight accepts.
    if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
      std::string_view q = trim(params.substr(2));
      bool zero = !q.empty() && q[0] == '0' && q.find_first_not_of("0.", 0) == std::string_view::npos;
      if (zero) continue;
    }
    return true;
  }
  return false;
}

bool EveryRouterTried(const std::vector<NamedSample>& samples, size_t routers) {
  if (samples.size() < routers) return false;
  for (const NamedSample& s : samples)
    if (!s.sample.full && !ReaderStateFailed(s.sample.values.state)) return false;
  return true;
}

std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> StartMetricsServer(
    Fleet* fleet, const HttpOptions& opts, int* bound_port, int* cap, std::string* error) {
  std::unique_ptr<MetricsServer, void (*)(MetricsServer*)> s(new MetricsServer, StopServer);
  s->fleet = fleet;
  s->opts = opts;
  rlimit lim{};
  unsigned long long fds = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  s->cap = HttpConnectionCap(opts.max_connections, fds);
  const bool tls = opts.web && opts.web->tls;
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    *error = "this libmicrohttpd has no TLS: serving HTTPS needs one built with GnuTLS";
    return {nullptr, StopServer};
  }
  int fd = Listen(opts.host, opts.port, bound_port, error);
  if (fd < 0) return {nullptr, StopServer};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG | (tls ? MHD_USE_TLS : 0);
  MHD_OptionItem tls_options[] = {
      {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, tls ? const_cast<char*>(opts.web->cert_pem.c_str()) : nullptr},
      {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, tls ? const_cast<char*>(opts.web->key_pem.c_str()) : nullptr},
      {MHD_OPTION_END, 0, nullptr}};
  MetricsServer* raw = s.get();
  raw->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &OnRequest, raw,
      MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_EXTERNAL_LOGGER, &LibraryLog, raw,
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, raw,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(raw->cap + kRefusalSlots),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(opts.max_per_address + kRefusalSlots),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(opts.idle_timeout_s),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_ARRAY, tls_options,
      MHD_OPTION_END);
  if (!raw->daemon) {
    close(fd);
    *error = "cannot serve on " + Bracketed(opts.host) + ":" + std::to_string(*bound_port) + ": " +
             (raw->start_log.empty() ? std::string("libmicrohttpd did not start") : raw->start_log);
    return {nullptr, StopServer};
  }
  raw->starting = false;
  *cap = raw->cap;
  return s;
}
