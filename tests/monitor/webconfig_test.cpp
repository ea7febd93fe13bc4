// The HTTP side's pure parts: the web config reader (good files, and broken
// ones with their FILE:LINE and problem), bcrypt hash forms, Accept-Encoding,
// the connection cap from the descriptor limit, and readiness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/http.h"
#include "monitor/webconfig.h"
#include "monitor_support.h"
#include "web_support.h"

namespace {

// Feeds literal inputs to the web config reader and the HTTP helpers and compares results and
// messages, with no server started. ParseWebConfigText takes its text from memory, so those cases
// need no files, while LoadWebConfigFile runs on a temporary directory with a certificate made by
// openssl. kHash ties the suites together: it has bcrypt's form ($2y$, cost 10, 53 characters) and
// serves as a valid user entry, as the text no error may show, and as the base the malformed
// hashes are made from.
const std::string kHash = "$2y$10$abcdefghijklmnopqrstuOABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

TEST(WebConfigText, GoodFileGivesTlsAndUsers) {
  WebConfig w;
  std::string error;
  // The path only names the config in messages and gives the directory for relative paths; the
  // text itself is the second argument.
  ASSERT_TRUE(ParseWebConfigText("/etc/kestrow/web.yml",
                                 "tls_server_config:\n  cert_file: server.crt\n  key_file: /keys/server.key\n"
                                 "  client_auth_type: NoClientCert\n"
                                 "basic_auth_users:\n  alice: " + kHash + "\n  bob: '" + kHash + "'\n",
                                 &w, &error))
      << error;
  EXPECT_TRUE(w.tls);
  EXPECT_EQ(w.cert_file, "/etc/kestrow/server.crt");   // relative to the config's directory
  EXPECT_EQ(w.key_file, "/keys/server.key");
  // Lines count from 1 and are kept with the paths, because a file that cannot be read is found
  // only at loading, whose message must still name the line of its key.
  EXPECT_EQ(w.cert_line, 2);
  EXPECT_EQ(w.key_line, 3);
  ASSERT_EQ(w.users.size(), 2u);
  EXPECT_EQ(w.users[0].name, "alice");
  EXPECT_EQ(w.users[1].name, "bob");
  // Bob's hash is in single quotes in the YAML, so equality here shows that the quotes are not
  // kept as part of the value.
  EXPECT_EQ(w.users[1].hash, kHash);
}

TEST(WebConfigText, EmptyFileOrUsersAloneNeedNoTls) {
  struct { const char* text; size_t users; } cases[] = {{"", 0}, {"# nothing\n", 0}, {"basic_auth_users:\n", 0}};
  for (const auto& c : cases) {
    WebConfig w;
    // Set beforehand, so the check below proves that a successful parse clears old values rather
    // than leaving what the caller had.
    w.tls = true;
    std::string error;
    ASSERT_TRUE(ParseWebConfigText("w.yml", c.text, &w, &error)) << c.text << ": " << error;
    EXPECT_FALSE(w.tls) << c.text;
    EXPECT_EQ(w.users.size(), c.users) << c.text;
  }
}

struct BadWeb {
  // Becomes the test's name, so it must be unique and hold only letters and digits; "NotYaml" is
  // also compared in the test body, so renaming that row changes how its error is checked.
  const char* what;
  std::string text;
  const char* error;   // the whole message after "w.yml"
};

// Must stay below kHash: both are built at start-up in order of definition, and some rows append
// the hash to their text. In NulInPath the YAML escape turns into a NUL only once parsed, so the
// input itself holds none. ControlCharInUser gets past the name check and fails on its hash, with
// the tab shown as \x09.
const BadWeb kBadWeb[] = {
    {"NotYaml", "tls_server_config: [\n", ":2: not YAML: "},
    {"TopIsAList", "- a\n- b\n", ":1: expected tls_server_config and basic_auth_users at the top"},
    {"UnknownKey", "# c\nweb_server: 1\n", ":2: unknown key web_server (known: tls_server_config, basic_auth_users)"},
    {"KeyTwice", "basic_auth_users:\nbasic_auth_users:\n", ":2: basic_auth_users is given twice"},
    {"TlsWithoutKey", "tls_server_config:\n  cert_file: c.pem\n", ":2: tls_server_config: both cert_file and key_file are needed"},
    {"TlsNotAMap", "tls_server_config: yes\n", ":1: tls_server_config: expected cert_file and key_file under it"},
    {"EmptyCertPath", "tls_server_config:\n  cert_file: ''\n  key_file: k\n", ":2: tls_server_config: cert_file: the path is empty"},
    {"CertPathList", "tls_server_config:\n  cert_file: [a]\n  key_file: k\n", ":2: tls_server_config: cert_file: expected a text"},
    {"NulInPath", "tls_server_config:\n  cert_file: \"a\\0b\"\n  key_file: k\n",
     ":2: tls_server_config: cert_file: holds a NUL character"},
    {"ClientCerts", "tls_server_config:\n  cert_file: c\n  key_file: k\n  client_auth_type: RequireAndVerifyClientCert\n",
     ":4: tls_server_config: client_auth_type: \"RequireAndVerifyClientCert\" is not supported; client certificates are not asked for (NoClientCert)"},
    {"MinVersion", "tls_server_config:\n  min_version: TLS13\n",
     ":2: tls_server_config: min_version is not supported; GnuTLS' default protocol versions and ciphers apply"},
    {"TlsUnknown", "tls_server_config:\n  certfile: c\n",
     ":2: unknown key tls_server_config: certfile (known: cert_file, key_file, client_auth_type)"},
    {"UsersAList", "basic_auth_users:\n  - alice\n", ":2: basic_auth_users: expected USER: BCRYPT-HASH lines under it"},
    {"PlainPassword", "basic_auth_users:\n  alice: secret\n",
     ":2: basic_auth_users: user \"alice\": not a bcrypt hash ($2y$, $2b$ or $2a$, a cost, 53 characters; e.g. from htpasswd -nBC 10 USER)"},
    {"UserTwice", "basic_auth_users:\n  alice: " + kHash + "\n  alice: " + kHash + "\n",
     ":3: basic_auth_users: user \"alice\" is given twice"},
    {"ColonInUser", "basic_auth_users:\n  \"a:b\": " + kHash + "\n",
     ":2: basic_auth_users: user \"a:b\": a user name cannot hold ':' in basic auth"},
    {"ControlCharInUser", "basic_auth_users:\n  \"a\\tb\": x\n",
     ":2: basic_auth_users: user \"a\\x09b\": not a bcrypt hash ($2y$, $2b$ or $2a$, a cost, 53 characters; e.g. from htpasswd -nBC 10 USER)"},
    {"HttpServerConfig", "http_server_config:\n  http2: false\n", ":1: http_server_config is not supported"},
};

class WebConfigBroken : public ::testing::TestWithParam<BadWeb> {};

TEST_P(WebConfigBroken, NamesFileLineAndProblem) {
  WebConfig w;
  // A marker that a refused text must leave in place, even where the reader had already met a good
  // cert_file before the bad line.
  w.cert_file = "untouched";
  std::string error;
  ASSERT_FALSE(ParseWebConfigText("w.yml", GetParam().text, &w, &error));
  EXPECT_EQ(w.cert_file, "untouched");
  const std::string want = std::string("w.yml") + GetParam().error;
  // After "not YAML: " comes the YAML parser's own wording, so only the part before it is
  // compared; the other rows must match in full.
  if (std::string(GetParam().what) == "NotYaml") EXPECT_EQ(error.compare(0, want.size(), want), 0) << error;
  else EXPECT_EQ(error, want);
  // Matters for rows such as UserTwice and ColonInUser, whose text holds a well-formed hash that
  // the message could have quoted.
  EXPECT_EQ(error.find(kHash), std::string::npos) << "a hash is not shown";
}

INSTANTIATE_TEST_SUITE_P(Table, WebConfigBroken, ::testing::ValuesIn(kBadWeb),
                         [](const ::testing::TestParamInfo<BadWeb>& i) { return std::string(i.param.what); });

TEST(WebConfigFile, CertificateAndKeyAreReadAndChecked) {
  TempDir dir;
  std::string out;
  ASSERT_TRUE(MakeSelfSignedCert(dir, &out)) << out;
  ASSERT_TRUE(WriteFileMode(dir / "web.yml", "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n", 0600));
  WebConfig w;
  std::string error;
  ASSERT_TRUE(LoadWebConfigFile(dir / "web.yml", &w, &error)) << error;
  EXPECT_NE(w.cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(w.key_pem.find("PRIVATE KEY"), std::string::npos);

  // Each text replaces web.yml beside the good certificate and key. Swapping the two files gives a
  // mismatch reported at the cert_file line, and "." exists but is a directory, so it is refused
  // as not a regular file.
  struct { const char* text; std::string error; } cases[] = {
      {"tls_server_config:\n  cert_file: cert.pem\n  key_file: missing.pem\n",
       ":3: key_file: cannot read " + (dir / "missing.pem") + ": No such file or directory"},
      {"tls_server_config:\n  cert_file: key.pem\n  key_file: cert.pem\n",
       ":2: cert_file " + (dir / "key.pem") + " and key_file " + (dir / "cert.pem") + " are not a PEM certificate and its key: "},
      {"tls_server_config:\n  cert_file: .\n  key_file: key.pem\n", ":2: cert_file: cannot read " + (dir / ".") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileMode(dir / "web.yml", c.text, 0600));
    WebConfig bad;
    ASSERT_FALSE(LoadWebConfigFile(dir / "web.yml", &bad, &error)) << c.text;
    const std::string want = (dir / "web.yml") + c.error;
    // Only the start is compared, since the mismatch message goes on with a reason that is not
    // fixed here.
    EXPECT_EQ(error.compare(0, want.size(), want), 0) << error << "\nwanted: " << want;
  }
  // No line number is expected: the config itself could not be read, so there is no line to blame.
  ASSERT_FALSE(LoadWebConfigFile(dir / "none.yml", &w, &error));
  EXPECT_EQ(error, (dir / "none.yml") + ": cannot read the web config: No such file or directory");
}

TEST(BcryptForm, OnlyWhatCryptChecks) {
  // A hash fresh from libcrypt guards against a form check stricter than what the library really
  // produces.
  const std::string made = BcryptHash("pw");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(IsBcryptHash(made));
  EXPECT_TRUE(IsBcryptHash(kHash));
  std::string a = kHash, b = kHash, c = kHash, d = kHash;
  a[2] = 'x';             // $2x$ is not one crypt(3) takes for new hashes
  b.replace(4, 2, "03");  // below the least cost
  c.replace(4, 2, "32");  // above the most
  d[20] = '+';            // not of bcrypt's base-64
  // kHash is 60 characters long, so the cut to 59 and the added "x" miss the length by one on
  // either side.
  for (const std::string& h : {a, b, c, d, kHash.substr(0, 59), kHash + "x", std::string("$1$abc$def")})
    EXPECT_FALSE(IsBcryptHash(h)) << h;
}

// A weight of zero refuses a coding however it is written, names match in either case, and
// "x-gzip" and "gzipped" catch a mere substring search.
TEST(HttpHeaders, AcceptEncodingGzip) {
  struct { const char* header; bool gzip; } cases[] = {
      {"gzip", true},         {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"*", true},
      {"identity", false},    {"br", false},               {"gzip;q=0", false},            {"gzip; q=0.000", false},
      {"x-gzip", false},      {"", false},                 {"deflate, *;q=0", false},      {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

// With 256 descriptors a quarter is 64, below the 128 wanted; with 1024 it is 256, so 128 stands.
// A quarter of 3 rounds down to 0 and is raised to 1, as is a wanted 0. A quarter of 2^40 does not
// fit an int, so it must be compared before it is narrowed.
TEST(HttpLimits, CapIsAQuarterOfTheDescriptorsAtMost) {
  struct { int wanted; unsigned long long fds; int cap; } cases[] = {
      {128, 1024, 128}, {128, 256, 64}, {500, 20000, 500}, {128, 3, 1}, {0, 1024, 1}, {65536, 1ULL << 40, 65536},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpConnectionCap(c.wanted, c.fds), c.cap) << c.wanted << " " << c.fds;
}

TEST(HttpReady, EveryRouterFullOrFailed) {
  // The empty braces zero the samples, so failed and trying are not full and differ only in their
  // state.
  NamedSample full{}, failed{}, trying{};
  full.sample.full = true;
  failed.sample.values.state = ReaderState::kRefused;
  trying.sample.values.state = ReaderState::kConnecting;
  EXPECT_TRUE(EveryRouterTried({}, 0));
  EXPECT_FALSE(EveryRouterTried({}, 1)) << "no sample yet";
  EXPECT_TRUE(EveryRouterTried({full, failed}, 2));
  // The second argument is the number of routers configured: one good sample out of two is not
  // enough, because the other router has not reported yet.
  EXPECT_FALSE(EveryRouterTried({full}, 2));
  EXPECT_FALSE(EveryRouterTried({full, trying}, 2));
  EXPECT_FALSE(EveryRouterTried({trying}, 1));
}

}  // namespace
