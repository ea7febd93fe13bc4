// SSH as the reader's transport, against a real OpenSSH server on 127.0.0.1 whose
// forced command is the router simulator: logins, host keys, and the reader live.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "sshd.h"
#include "ssh/ssh.h"
#include "status/status.h"
#include "status/transport.h"

namespace {

const int kHang = 15000;   // ms: generous bound for what comes in a second or two
const char* kPassword = "kestrow-Test-7";

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(MakeKey(dir_, "host"));
    ASSERT_TRUE(MakeKey(dir_, "other_host"));
    ASSERT_TRUE(MakeKey(dir_, "client"));
    LinkStatusInit(&ls_);
  }
  void TearDown() override {
    if (reader_.joinable()) {
      EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
      reader_.join();
    }
  }

  bool StartServer(const std::vector<std::string>& sim_args = {"--password", kPassword, "--steady", "--tx", "12",
                                                                "--rx", "34", "--ip", "203.0.113.9"}) {
    return sshd_.Start(dir_, dir_.File("host"), kPassword, dir_.File("client.pub"), sim_args);
  }
  // A known-hosts file that trusts `pub` for the server.
  std::string Trusting(const char* name, const char* pub) {
    const std::string path = dir_.File(name);
    std::ofstream(path) << sshd_.KnownHostsLine(dir_.File(pub));
    return path;
  }
  // Opens the server directly; the error.
  SshOpenError Open(const SshLogin& login, SshOpenResult* r) {
    SshLink* link = SshOpen(sshd_.address().c_str(), login, kHang, nullptr, nullptr, nullptr, r);
    SshClose(link);
    return r->error;
  }
  // The reader over SSH with `t`.
  void StartReader(const RouterTransport& t, const char* password) {
    RouterTargetSet(&target_, sshd_.address().c_str(), password);
    config_.timing.quiet_ms = 50;
    config_.transport = t;
    reader_ = std::thread(StatusReader, &ls_, config_);
  }
  bool WaitState(ReaderState state) {
    return PollUntil([&] { return ReadLinkValues(&ls_).state == state; }, kHang);
  }
  RouterTransport Ssh(const std::string& known_hosts, const char* key_file = "") {
    RouterTransport t;
    t.kind = TransportKind::kSsh;
    std::snprintf(t.known_hosts, sizeof t.known_hosts, "%s", known_hosts.c_str());
    std::snprintf(t.key_file, sizeof t.key_file, "%s", key_file);
    return t;
  }

  TempDir dir_{"kestrow-ssh"};
  Sshd sshd_;
  RouterTarget target_;   // before ls_: it outlives the reader
  LinkStatus ls_;
  ReaderConfig config_{&target_};
  std::thread reader_;
};

// ---- logins: the reader reaches the status screen, or says why not ----------------

struct LoginCase {
  const char* name;
  bool password_login;   // the router password logs in (needs sshd to check passwords)
  bool key_login;        // the client key logs in
  const char* password;
  ReaderState want;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class SshLogins : public SshTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SshLogins, ReachesTheStatusScreenOrSaysWhy) {
  const LoginCase& c = GetParam();
  if (c.password_login && !Sshd::PasswordsWork()) GTEST_SKIP() << "sshd checks passwords only as root here";
  ASSERT_TRUE(StartServer());
  const std::string known = Trusting("known_hosts", "host.pub");
  StartReader(Ssh(known, c.key_login ? dir_.File("client").c_str() : ""), c.password);
  ASSERT_TRUE(WaitState(c.want)) << ReadLinkValues(&ls_).status;
  const LinkValues v = ReadLinkValues(&ls_);
  if (c.want == ReaderState::kLive) {
    ASSERT_TRUE(PollUntil([&] { return std::strcmp(ReadLinkValues(&ls_).ip, "203.0.113.9") == 0; }, kHang));
    EXPECT_STREQ(ReadLinkValues(&ls_).status, "Up");
    EXPECT_EQ(ReadLinkValues(&ls_).tx_rate, 96);
    EXPECT_EQ(ReadLinkValues(&ls_).rx_rate, 272);
  } else {
    EXPECT_STREQ(v.status, ReaderStateText(c.want));
    EXPECT_STREQ(v.ip, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SshLogins,
    ::testing::Values(LoginCase{"password", true, false, kPassword, ReaderState::kLive},
                      // The key logs in; the console's own prompt still takes the password.
                      LoginCase{"key", false, true, kPassword, ReaderState::kLive},
                      LoginCase{"wrong_password", true, false, "guess", ReaderState::kWrongPassword},
                      // No key, no password: nothing the server takes.
                      LoginCase{"nothing_to_log_in_with", false, false, "", ReaderState::kWrongPassword}),
    [](const auto& info) { return std::string(info.param.name); });

// A key file set on the target (the Settings dialog's) rules over the reader's
// configured one from the next attempt on; "" is a password login. The server
// takes another password than the console's, so only the key logs in over SSH.
struct TargetKeyCase {
  const char* name;
  bool configured_key;   // the reader's transport has the client key
  bool target_key;       // the target is given the client key, else ""
  ReaderState want;
};

void PrintTo(const TargetKeyCase& c, std::ostream* os) { *os << c.name; }

class SshTargetKey : public SshTest, public ::testing::WithParamInterface<TargetKeyCase> {};

TEST_P(SshTargetKey, RulesOverTheConfiguredOne) {
  const TargetKeyCase& c = GetParam();
  ASSERT_TRUE(sshd_.Start(dir_, dir_.File("host"), "not-the-console-password", dir_.File("client.pub"),
                          {"--password", kPassword, "--steady"}));
  const std::string known = Trusting("known_hosts", "host.pub");
  RouterTargetSetKeyFile(&target_, c.target_key ? dir_.File("client") : "");
  StartReader(Ssh(known, c.configured_key ? dir_.File("client").c_str() : ""), kPassword);
  ASSERT_TRUE(WaitState(c.want)) << ReadLinkValues(&ls_).status;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SshTargetKey,
    ::testing::Values(TargetKeyCase{"chosen_key_logs_in", false, true, ReaderState::kLive},
                      TargetKeyCase{"chosen_password_login", true, false, ReaderState::kWrongPassword}),
    [](const auto& info) { return std::string(info.param.name); });

// What a file chosen as the private key is, told from its first line alone.
TEST(SshKeyFile, IsToldFromItsFirstLine) {
  TempDir dir("kestrow-keyfile");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(MakeKey(dir, "id"));
  std::ofstream(dir.File("pem")) << "-----BEGIN RSA PRIVATE KEY-----\r\nMIIE\r\n";
  std::ofstream(dir.File("text")) << "-----BEGIN CERTIFICATE-----\nMIIB\n";
  std::ofstream(dir.File("empty")) << "";
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string path;
    SshKeyFileCheck want;
    int error;
  } cases[] = {
      {"openssh private key", dir.File("id"), SshKeyFileCheck::kOk, 0},
      {"pem private key, CR LF", dir.File("pem"), SshKeyFileCheck::kOk, 0},
      {"its public key", dir.File("id.pub"), SshKeyFileCheck::kPublicKey, 0},
      {"a certificate", dir.File("text"), SshKeyFileCheck::kNotAKey, 0},
      {"empty", dir.File("empty"), SshKeyFileCheck::kNotAKey, 0},
      {"missing", dir.File("missing"), SshKeyFileCheck::kUnreadable, ENOENT},
      {"a folder", dir.File("folder"), SshKeyFileCheck::kNotAFile, EISDIR},
      {"a device", "/dev/null", SshKeyFileCheck::kNotAFile, EINVAL},
  };
  for (const auto& c : cases) {
    int error = -1;
    EXPECT_EQ(SshCheckKeyFile(c.path.c_str(), &error), c.want) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// ---- host keys ----------------------------------------------------------------------

// An unknown key is refused with its fingerprint (the one ssh-keygen gives) and the
// line that would trust it; a changed one is refused outright; and either says so.
TEST_F(SshTest, UnknownAndChangedHostKeysAreRefused) {
  ASSERT_TRUE(StartServer());
  const std::string client = dir_.File("client");
  const std::string elsewhere = dir_.File("elsewhere_known_hosts");   // the key filed under another host
  std::ofstream(elsewhere) << "[127.0.0.2]:22 " << ReadFileText(dir_.File("host.pub"));
  struct Case {
    const char* name;
    std::string known_hosts;
    SshOpenError want;
  } cases[] = {
      {"no file", dir_.File("missing_known_hosts"), SshOpenError::kHostKeyUnknown},
      {"the key under another host", elsewhere, SshOpenError::kHostKeyUnknown},
      {"another key for this host", Trusting("changed_known_hosts", "other_host.pub"), SshOpenError::kHostKeyChanged},
      {"this key", Trusting("good_known_hosts", "host.pub"), SshOpenError::kOk},
  };
  for (const Case& c : cases) {
    SshOpenResult r;
    const SshLogin login{nullptr, nullptr, client.c_str(), nullptr, c.known_hosts.c_str(), nullptr};
    EXPECT_EQ(Open(login, &r), c.want) << c.name << ": " << SshOpenErrorName(r.error);
    EXPECT_EQ(r.fingerprint, FingerprintOf(dir_.File("host.pub"))) << c.name;
    EXPECT_EQ(r.entry[0] != '\0', c.want == SshOpenError::kHostKeyUnknown) << c.name;
  }
}

// A key refused in the reader is shown, asked about, and once accepted (written to
// the file) trusted: the next attempt reaches the status screen. A changed key is
// never asked about.
TEST_F(SshTest, AnAcceptedHostKeyIsWrittenAndThenTrusted) {
  ASSERT_TRUE(StartServer());
  const std::string own = dir_.File("kestrow/known_hosts");
  StartReader(Ssh(own, dir_.File("client").c_str()), kPassword);
  ASSERT_TRUE(WaitState(ReaderState::kHostKeyUnknown)) << ReadLinkValues(&ls_).status;
  EXPECT_STREQ(ReadLinkValues(&ls_).status, kStatusHostKeyUnknown);
  char fingerprint[kSshFingerprintSize];
  char entry[kSshEntrySize];
  ASSERT_TRUE(ReadHostKeyQuestion(&ls_, fingerprint, entry));
  EXPECT_EQ(fingerprint, FingerprintOf(dir_.File("host.pub")));
  ASSERT_EQ(SshTrustHostKey(own.c_str(), entry), 0);
  struct stat st{};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RestartStatusConnection(&ls_);
  ASSERT_TRUE(WaitState(ReaderState::kLive)) << ReadLinkValues(&ls_).status;
  EXPECT_FALSE(ReadHostKeyQuestion(&ls_, fingerprint, entry));

  // The same file against a server with another key: refused, and not asked about.
  EXPECT_TRUE(StopStatusReaderWait(&ls_, kHang));
  reader_.join();
  sshd_.Stop();
  Sshd other;
  ASSERT_TRUE(other.Start(dir_, dir_.File("other_host"), kPassword, dir_.File("client.pub"), {}));
  std::ofstream(own) << other.KnownHostsLine(dir_.File("host.pub"));   // the old key, for the new server
  LinkStatusInit(&ls_);
  RouterTargetSet(&target_, other.address().c_str(), kPassword);
  config_.transport = Ssh(own, dir_.File("client").c_str());
  reader_ = std::thread(StatusReader, &ls_, config_);
  ASSERT_TRUE(WaitState(ReaderState::kHostKeyChanged)) << ReadLinkValues(&ls_).status;
  EXPECT_FALSE(ReadHostKeyQuestion(&ls_, fingerprint, entry));
}

// The profile's keys choose the transport; anything not understood is Telnet.
TEST(Transport, TheProfileChoosesIt) {
  TempDir dir("kestrow-transport");
  struct Case {
    const char* name;
    const char* profile;
    TransportKind kind;
    const char* known_hosts;
    const char* user;
  } cases[] = {
      {"none", "[SETTING]\nROUTERIP=\"127.0.0.1\"\n", TransportKind::kTelnet, "/own", ""},
      {"telnet", "[SETTING]\nTRANSPORT=\"telnet\"\n", TransportKind::kTelnet, "/own", ""},
      {"ssh", "[SETTING]\nTRANSPORT=\"ssh\"\nSSHUSER=\"admin\"\n", TransportKind::kSsh, "/own", "admin"},
      {"ssh with a file", "[SETTING]\nTRANSPORT=\"ssh\"\nSSHKNOWNHOSTS=\"/k\"\n", TransportKind::kSsh, "/k", ""},
      {"unknown word", "[SETTING]\nTRANSPORT=\"SSH2\"\n", TransportKind::kTelnet, "/own", ""},
      {"other application", "[OTHER]\nTRANSPORT=\"ssh\"\nSSHUSER=\"x\"\n", TransportKind::kTelnet, "/own", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("Kestrow.INI");
    std::ofstream(path) << c.profile;
    const RouterTransport t = TransportFromProfile(path.c_str(), "/own", "/user");
    EXPECT_EQ(t.kind, c.kind) << c.name;
    EXPECT_STREQ(t.known_hosts, c.known_hosts) << c.name;
    EXPECT_STREQ(t.user, c.user) << c.name;
  }
}

}  // namespace
