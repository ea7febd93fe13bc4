// The monitor's inputs: TOML configs good and broken (the error text checked),
// password files and their permissions, systemd credentials, the gadget's profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitor/config.h"
#include "monitor_support.h"

namespace {

// A directory with password files of every kind the cases name.
// A password of 63 bytes, the longest one kept.
constexpr char kLongest[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!";
// sizeof counts the closing NUL, so 26 + 10 + 26 + 1 characters give sizeof 64 and a length of 63.
// If kPasswordMax changes, the build stops here, before long.pw and max.pw cease to sit on either
// side of the limit.
static_assert(sizeof kLongest - 1 == kPasswordMax);

// Shared fixture for the config and profile tests. GoogleTest builds a new object for each test,
// so a test may overwrite m.toml or add files without affecting another. BrokenConfigs and
// ProfileInputs derive from it to run their tables against the same files.
class ConfigInputs : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case is judged against a
  // folder that is only half filled.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(WriteFileMode(dir_ / "pw", "secret\n", 0600));
    ASSERT_TRUE(WriteFileMode(dir_ / "crlf.pw", "s3cr3t\r\n", 0400));
    // These two differ from pw only in mode: 0644 lets others read the file and 0640 lets the
    // group. The BrokenConfigs rows expect both to be refused, with the mode quoted in the
    // message.
    ASSERT_TRUE(WriteFileMode(dir_ / "open.pw", "secret\n", 0644));
    ASSERT_TRUE(WriteFileMode(dir_ / "group.pw", "secret\n", 0640));
    ASSERT_TRUE(WriteFileMode(dir_ / "long.pw", std::string(kLongest) + "@\n", 0600));   // 64 bytes
    ASSERT_TRUE(WriteFileMode(dir_ / "max.pw", std::string(kLongest) + "\n", 0600));    // 63 bytes
    ASSERT_TRUE(WriteFileMode(dir_ / "twolines.pw", "abc\ndef\n", 0600));
    // The folder serves twice: as the credentials directory, and as the password_file that is not
    // a regular file in PasswordFileIsDirectory.
    ASSERT_EQ(mkdir((dir_ / "creds").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileMode(dir_ / "creds/home", "fromcred\n", 0400));
  }

  // Loads `text` as m.toml; true on success.
  bool Load(const std::string& text, std::vector<RouterConfig>* out, std::string* error,
            const char* creds = nullptr) {
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns bool.
    EXPECT_TRUE(WriteFileMode(dir_ / "m.toml", text, 0644));
    ConfigEnv env;
    // Only the pointer is stored, so the caller's string has to live until the load returns. A
    // temporary such as (dir_ / "creds").c_str() in the call does, since it lasts to the end of
    // the full expression. Null stands for an unset credentials directory.
    env.credentials_dir = creds;
    return LoadConfigFile(dir_ / "m.toml", env, out, error);
  }

  // Relative password, key and capture paths in m.toml are resolved against this directory, and
  // the loader's messages begin with its path.
  TempDir dir_;
};

// Two tables that differ wherever a default or a path rule applies: a relative against an absolute
// password file, LF against CR LF, and log with its default path against a log_path with no log
// key.
TEST_F(ConfigInputs, GoodConfigGivesEveryRouterWithItsPassword) {
  std::vector<RouterConfig> r;
  std::string error;
  ASSERT_TRUE(Load("# two sites\n"
                   "[[router]]\n"
                   "name = \"home\"\n"
                   "address = \"127.0.0.1:2323\"\n"
                   "password_file = \"pw\"\n"
                   "log = true\n"
                   "\n"
                   "[[router]]\n"
                   "name = \"shop-2.lan\"\n"
                   "address = \"localhost\"\n"
                   "password_file = \"" + (dir_ / "crlf.pw") + "\"\n"
                   "log_path = \"logs/shop.log\"\n",
                   &r, &error))
      << error;
  // Fatal, because the lines below index both entries and would read past the end of a shorter
  // vector.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "home");
  EXPECT_EQ(r[0].address, "127.0.0.1:2323");
  EXPECT_STREQ(r[0].password.text, "secret");   // relative to the config's directory, line end gone
  EXPECT_TRUE(r[0].log);
  // With no log_path the file name is made from the router's name: "home" gives "Router-home.Log".
  // Unlike password_file, it is not joined to the config's directory.
  EXPECT_EQ(r[0].log_path, "Router-home.Log");
  EXPECT_EQ(r[1].name, "shop-2.lan");
  EXPECT_STREQ(r[1].password.text, "s3cr3t");   // CR LF gone; mode 0400 is fine
  // Giving a log_path does not switch logging on; without the log key it stays off.
  EXPECT_FALSE(r[1].log);
  EXPECT_EQ(r[1].log_path, "logs/shop.log");
}

// The first router sets every SSH key and a capture, the second none, so one load shows both the
// path rules and the defaults, and that nothing carries over from one table to the next.
TEST_F(ConfigInputs, SshRoutersTakeTheirKeysAndFilesBesideTheConfig) {
  std::vector<RouterConfig> r;
  std::string error;
  ASSERT_TRUE(Load("[[router]]\nname = \"a\"\naddress = \"127.0.0.1\"\npassword_file = \"pw\"\n"
                   "transport = \"ssh\"\nuser = \"admin\"\nknown_hosts = \"kh\"\nkey_file = \"/keys/id\"\n"
                   "capture = \"a.capture\"\n"
                   "[[router]]\nname = \"b\"\naddress = \"127.0.0.1\"\npassword_file = \"pw\"\n",
                   &r, &error))
      << error;
  ASSERT_EQ(r.size(), 2u);
  // Fatal, since the checks that follow dereference ssh.
  ASSERT_NE(r[0].ssh, nullptr);
  EXPECT_EQ(r[0].ssh->kind, TransportKind::kSsh);
  EXPECT_STREQ(r[0].ssh->user, "admin");
  // A relative known_hosts is joined to the config's directory, while the absolute key_file two
  // lines above in the result is kept as written.
  EXPECT_EQ(r[0].ssh->known_hosts, dir_ / "kh");
  EXPECT_STREQ(r[0].ssh->key_file, "/keys/id");
  EXPECT_EQ(r[0].capture, dir_ / "a.capture");
  // Without a transport key there are no SSH settings at all: the pointer is null rather than
  // pointing to an entry of another kind. Code that uses ssh has to test it first.
  EXPECT_EQ(r[1].ssh, nullptr);
  EXPECT_EQ(r[1].capture, "");
}

// One config text is loaded with and without a credentials directory, so the environment alone
// decides the outcome; a third load has the directory but names a file that is not in it.
TEST_F(ConfigInputs, CredentialIsReadFromTheCredentialsDirectory) {
  std::vector<RouterConfig> r;
  std::string error;
  const std::string text =
      "[[router]]\nname = \"home\"\naddress = \"127.0.0.1:2323\"\npassword_credential = \"home\"\n";
  ASSERT_TRUE(Load(text, &r, &error, (dir_ / "creds").c_str())) << error;
  EXPECT_STREQ(r[0].password.text, "fromcred");

  EXPECT_FALSE(Load(text, &r, &error, nullptr));
  EXPECT_NE(error.find("m.toml:4: password_credential needs $CREDENTIALS_DIRECTORY"), std::string::npos) << error;

  EXPECT_FALSE(Load("[[router]]\nname = \"home\"\naddress = \"h\"\npassword_credential = \"other\"\n", &r,
                    &error, (dir_ / "creds").c_str()));
  EXPECT_NE(error.find("m.toml:4: cannot read credential"), std::string::npos) << error;
}

// Compares the two ways in: ParseConfigText on a string and LoadConfigFile on the same text in a
// file. They must agree field by field, or a text checked through one could mean something else
// through the other.
TEST_F(ConfigInputs, TextIsMappedAsTheConfigItNamesWithoutReadingIt) {
  const std::string text = "[[router]]\nname = \"home\"\naddress = \"127.0.0.1:2323\"\npassword_file = \"pw\"\n";
  std::vector<RouterConfig> from_text, from_file;
  std::string error;
  // No file of that name: only its directory is used, for the password file.
  ASSERT_TRUE(ParseConfigText(dir_ / "absent.toml", text, ConfigEnv{}, &from_text, &error)) << error;
  // Load writes m.toml, not absent.toml, so the file named in the call above still does not exist
  // for the call further down.
  ASSERT_TRUE(Load(text, &from_file, &error)) << error;
  ASSERT_EQ(from_text.size(), 1u);
  ASSERT_EQ(from_file.size(), 1u);
  EXPECT_EQ(from_text[0].name, from_file[0].name);
  EXPECT_EQ(from_text[0].address, from_file[0].address);
  EXPECT_EQ(from_text[0].log_path, from_file[0].log_path);
  EXPECT_STREQ(from_text[0].password.text, "secret");

  EXPECT_FALSE(ParseConfigText(dir_ / "absent.toml", text + "port = 1\n", ConfigEnv{}, &from_text, &error));
  EXPECT_EQ(error, dir_ / "absent.toml" + ":5: unknown key \"port\" in [[router]]");
}

// Host names as long as DNS allows and bracketed IPv6 addresses load: the
// monitor's addresses are not held to the profile's 19-character field.
TEST_F(ConfigInputs, LongHostNamesAndIPv6AddressesLoad) {
  // Two labels of 63 characters, the DNS limit for one label, plus the dot and ".example.net" make
  // 139 characters, or 144 with the port: well below the 261 at which an address is refused.
  const std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + ".example.net";
  // Each element is spelled as a std::string because a braced list in a range-for needs one common
  // type; a bare literal beside host + ":2323" would not compile.
  for (const std::string& address : {std::string("shop.example.net:2323"), host + ":2323", std::string("[::1]:2323")}) {
    std::vector<RouterConfig> r;
    std::string error;
    ASSERT_TRUE(Load("[[router]]\nname = \"a\"\naddress = \"" + address + "\"\npassword_file = \"pw\"\n", &r, &error,
                     "/nonexistent-creds"))
        << address << ": " << error;
    ASSERT_EQ(r.size(), 1u);
    // The address is kept exactly as written, brackets and port included; nothing is split off or
    // normalised at this stage.
    EXPECT_EQ(r[0].address, address);
  }
}

// One row of the refusal table: the text to load and a fragment its message must contain. The
// fragment leaves out the temporary directory, whose path is not known when the table is written.
struct BadConfig {
  // Also used as the test's name, so it must be unique in the table and hold only letters, digits
  // or underscores, as GoogleTest demands.
  const char* what;
  const char* text;
  const char* error;   // expected inside the message, after "<dir>/"
};
// GoogleTest finds this by the argument's type and prints the row's name in place of the struct's
// contents, which include whole config texts.
void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class BrokenConfigs : public ConfigInputs, public ::testing::WithParamInterface<BadConfig> {};

// Checks what holds for every refusal, whatever its cause: the message starts with the file's
// path, contains the row's fragment, shows no password and no control character, and the caller's
// list is left alone.
TEST_P(BrokenConfigs, NameFileLineAndProblem) {
  std::vector<RouterConfig> r;
  // A marker entry put in before the load. A loader that cleared the list first, or appended
  // routers as it parsed, would be caught by the last two checks.
  r.resize(1);
  r[0].name = "untouched";
  std::string error;
  EXPECT_FALSE(Load(GetParam().text, &r, &error, "/nonexistent-creds"));
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(error.rfind(dir_.path() + "/", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << "got: " << error;
  // "secret" is the content of pw and also the value in the PasswordOnCommandLineKey row, so a
  // message that quoted either the file or an unknown key's value would fail here.
  EXPECT_EQ(error.find("secret"), std::string::npos) << "a password in a message: " << error;
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, pass the >= 0x20
  // test; as a signed char they would be negative and fail it.
  for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "a control character in: " << error;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "untouched");
}

#define ROUTER "[[router]]\nname = \"home\"\naddress = \"127.0.0.1:2323\"\n"

// A log path longer than a watch takes is refused, not taken and then left
// without a log unsaid.
TEST_F(ConfigInputs, ALogPathTooLongForTheWatchIsRefused) {
  const std::string text = ROUTER "password_file = \"pw\"\nlog_path = \"" + std::string(4096, 'l') + "\"\n";
  std::vector<RouterConfig> r;
  std::string error;
  EXPECT_FALSE(Load(text, &r, &error, "/nonexistent-creds"));
  EXPECT_NE(error.find("m.toml:5: log_path must be 1 to 4095 bytes"), std::string::npos) << error;
  EXPECT_TRUE(Load(ROUTER "password_file = \"pw\"\nlog_path = \"" + std::string(4095, 'l') + "\"\n", &r, &error,
                   "/nonexistent-creds"))
      << error;
}

const BadConfig kBadConfigs[] = {
    {"Syntax", "[[router]\nname = \"x\"\n", "m.toml:1: "},
    {"UnterminatedString", ROUTER "password_file = \"pw\n", "m.toml:4: "},
    {"Empty", "", "m.toml: no [[router]] table"},
    {"UnknownTopKey", "listen = \"0.0.0.0:1\"\n" ROUTER "password_file = \"pw\"\n", "m.toml:1: unknown key \"listen\""},
    {"RouterNotTables", "router = 1\n", "m.toml:1: router must be written as [[router]] tables"},
    {"NoName", "[[router]]\naddress = \"h\"\npassword_file = \"pw\"\n", "m.toml:1: [[router]] has no name"},
    {"NoAddress", "# c\n[[router]]\nname = \"a\"\npassword_file = \"pw\"\n", "m.toml:2: router \"a\" has no address"},
    {"NameNotString", "[[router]]\nname = 7\n", "m.toml:2: name must be a string"},
    {"NameWithSpace", "[[router]]\nname = \"a b\"\n", "m.toml:2: name \"a b\" must be 1 to 63"},
    {"NameEmpty", "[[router]]\nname = \"\"\n", "m.toml:2: name \"\" must be 1 to 63"},
    // Control characters in a quoted value are escaped: the message stays one line.
    {"NameWithTerminalEscape", "[[router]]\nname = \"a\\u001b[2J\\u007f\"\n", "m.toml:2: name \"a\\x1b[2J\\x7f\" must be 1 to 63"},
    {"KeyWithLineBreak", ROUTER "\"pw\\nm.toml:1: fine\" = 1\n", "m.toml:4: unknown key \"pw\\x0am.toml:1: fine\" in [[router]]"},
    {"NameTooLong", "[[router]]\nname = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n", "must be 1 to 63"},
    {"DuplicateName", ROUTER "password_file = \"pw\"\n" ROUTER "password_file = \"pw\"\n",
     "m.toml:5: router name \"home\" is used twice"},
    {"CaptureUsedTwice", ROUTER "password_file = \"pw\"\ncapture = \"c\"\n"
     "[[router]]\nname = \"b\"\naddress = \"127.0.0.1:2324\"\npassword_file = \"pw\"\ncapture = \"c\"\n",
     "m.toml:6: router \"b\": its capture is router \"home\"'s already"},
    {"AddressTooLong", "[[router]]\nname = \"a\"\naddress = \"hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh\"\n", "m.toml:3: address \"hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh\": longer than 261 characters"},
    {"AddressNotAHost", "[[router]]\nname = \"a\"\naddress = \"router box\"\n", "m.toml:3: address \"router box\": not a host name"},
    {"AddressPortZero", "[[router]]\nname = \"a\"\naddress = \"h:0\"\n", "m.toml:3: address \"h:0\": the port after ':'"},
    {"AddressPortText", "[[router]]\nname = \"a\"\naddress = \"h:telnet\"\n", "the port after ':' must be a number"},
    {"AddressNoHost", "[[router]]\nname = \"a\"\naddress = \":23\"\n", "no host before the ':'"},
    {"UnknownRouterKey", ROUTER "pasword_file = \"pw\"\n", "m.toml:4: unknown key \"pasword_file\" in [[router]]"},
    {"PasswordOnCommandLineKey", ROUTER "password = \"secret\"\n", "m.toml:4: unknown key \"password\" in [[router]]"},
    {"LogNotBool", ROUTER "password_file = \"pw\"\nlog = \"yes\"\n", "m.toml:5: log must be true or false"},
    {"LogPathEmpty", ROUTER "password_file = \"pw\"\nlog_path = \"\"\n", "m.toml:5: log_path must be 1 to 4095 bytes"},

    {"NoPassword", ROUTER, "m.toml:1: router \"home\" has no password_file or password_credential"},
    {"BothPasswords", ROUTER "password_file = \"pw\"\npassword_credential = \"home\"\n",
     "m.toml:5: router \"home\" has both password_file and password_credential"},
    {"PasswordFileOtherReadable", ROUTER "password_file = \"open.pw\"\n",
     "m.toml:4: permissions 0644 for password file"},
    {"PasswordFileGroupReadable", ROUTER "password_file = \"group.pw\"\n",
     "m.toml:4: permissions 0640 for password file"},
    {"PasswordFileMissing", ROUTER "password_file = \"none.pw\"\n", "m.toml:4: cannot read password file"},
    {"PasswordFileIsDirectory", ROUTER "password_file = \"creds\"\n", "is not a regular file"},
    {"PasswordTooLong", ROUTER "password_file = \"long.pw\"\n", "m.toml:4: password file"},
    {"PasswordTwoLines", ROUTER "password_file = \"twolines.pw\"\n", "a NUL or a line end inside it"},
    {"CredentialWithSlash", ROUTER "password_credential = \"../pw\"\n", "m.toml:4: password_credential \"../pw\" must be a plain file name"},
    {"CredentialMissing", ROUTER "password_credential = \"home\"\n", "m.toml:4: cannot read credential /nonexistent-creds/home"},
    // A NUL written as "\u0000" would cut the host or file name the program uses.
    {"AddressWithNul", "[[router]]\nname = \"a\"\naddress = \"127.0.0.1\\u0000x\"\n",
     "m.toml:3: address must not hold a NUL character"},
    {"LogPathWithNul", ROUTER "password_file = \"pw\"\nlog_path = \"a.Log\\u0000b\"\n",
     "m.toml:5: log_path must not hold a NUL character"},
    {"PasswordFileWithNul", ROUTER "password_file = \"pw\\u0000x\"\n",
     "m.toml:4: password_file must not hold a NUL character"},
    {"CredentialWithNul", ROUTER "password_credential = \"home\\u0000x\"\n",
     "m.toml:4: password_credential must not hold a NUL character"},
    // SSH: the monitor asks no one about a router's key, so it must be known.
    {"TransportUnknown", ROUTER "password_file = \"pw\"\ntransport = \"rlogin\"\n",
     "m.toml:5: transport \"rlogin\" must be \"telnet\" or \"ssh\""},
    {"SshWithoutKnownHosts", ROUTER "password_file = \"pw\"\ntransport = \"ssh\"\n",
     "m.toml:1: router \"home\" has transport \"ssh\" but no known_hosts file"},
    {"SshKeysForTelnet", ROUTER "password_file = \"pw\"\nknown_hosts = \"kh\"\n",
     "m.toml:1: router \"home\": key_file and known_hosts are for transport \"ssh\""},
    {"CaptureEmpty", ROUTER "password_file = \"pw\"\ncapture = \"\"\n", "m.toml:5: capture must be 1 to 1023 bytes"},
    {"TransportNotString", ROUTER "password_file = \"pw\"\ntransport = 22\n", "m.toml:5: transport must be a string"},
};
#undef ROUTER

// ValuesIn copies the array, and the lambda turns each row's name into the test's name, so a
// failing row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, BrokenConfigs, ::testing::ValuesIn(kBadConfigs),
                         [](const ::testing::TestParamInfo<BadConfig>& i) { return std::string(i.param.what); });

// Failures before any text is parsed: a path that does not exist and one that is a directory. With
// no line to point to, the message goes from the path straight to the reason.
TEST_F(ConfigInputs, ConfigThatCannotBeReadSaysWhy) {
  std::vector<RouterConfig> r;
  std::string error;
  ConfigEnv env;
  EXPECT_FALSE(LoadConfigFile(dir_ / "missing.toml", env, &r, &error));
  EXPECT_EQ(error, dir_ / "missing.toml" + ": cannot read config: No such file or directory");
  EXPECT_FALSE(LoadConfigFile(dir_.path(), env, &r, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Calls the reader directly, without a config around it, so the problem text and the state of the
// Secret after a failure can both be seen.
TEST_F(ConfigInputs, PasswordFileTooLongIsNamedWithoutItsContent) {
  Secret s;
  std::string problem;
  EXPECT_FALSE(ReadPasswordFile(dir_ / "long.pw", &s, &problem));
  EXPECT_NE(problem.find("longer than 63 bytes"), std::string::npos) << problem;
  // The first 21 characters of the password. Searching for a beginning rather than the whole also
  // catches a message that quotes a shortened copy.
  EXPECT_EQ(problem.find("abcdefghijklmnopqrstu"), std::string::npos);
  // After a refusal the Secret must be empty, not hold the first 63 bytes: a cut password would
  // look valid to a caller and be sent to the router.
  EXPECT_EQ(s.text[0], '\0');
}

// As long as routers take: 63 bytes are read whole, not cut.
TEST_F(ConfigInputs, PasswordOf63BytesIsReadWhole) {
  Secret s;
  std::string problem;
  ASSERT_TRUE(ReadPasswordFile(dir_ / "max.pw", &s, &problem)) << problem;
  // The comparison runs to the terminating NUL, so losing just the final "!" would fail.
  EXPECT_STREQ(s.text, kLongest);
}

// One profile text with its expected outcome. The error field also picks the branch in
// GadgetProfile: null runs the checks on the loaded router, anything else those on the message.
struct ProfileCase {
  const char* what;
  const char* text;
  const char* error;   // null: loads
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.what; }

// Derives from ConfigInputs for its directory; the profile is written there, and the password
// comes from the profile itself, not from the .pw files.
class ProfileInputs : public ConfigInputs, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileInputs, GadgetProfile) {
  const std::string path = dir_ / "Kestrow.INI";
  ASSERT_TRUE(WriteFileMode(path, GetParam().text, 0600));
  std::vector<RouterConfig> r;
  std::string error;
  // The result is kept in a variable so that one call serves both branches.
  bool ok = LoadProfileRouter(path, nullptr, &r, &error);
  if (!GetParam().error) {
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(r.size(), 1u);
    // A profile has no name key, so the address doubles as the router's name.
    EXPECT_EQ(r[0].name, "127.0.0.1:2323");
    EXPECT_EQ(r[0].address, "127.0.0.1:2323");
    EXPECT_STREQ(r[0].password.text, "pw42");
    EXPECT_TRUE(r[0].log);
    // The log lies beside the profile, with its full path, whereas a log path from a TOML config
    // stays relative.
    EXPECT_EQ(r[0].log_path, dir_ / "Router.Log");
  } else {
    EXPECT_FALSE(ok);
    // Messages about a profile carry the path but no line number, so ": " follows the path
    // directly.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}

// The Good row must match the values written out in GadgetProfile, which are not part of the
// table. A row holds one fragment, so two rows use the same profile to check two parts of one
// message. PasswordInOtherApplication shows that a PASS counts only under [SETTING], and BadPort
// uses 99999, above the highest port, 65535.
const ProfileCase kProfiles[] = {
    {"Good", "[SETTING]\nROUTERIP=\"127.0.0.1:2323\"\nPASS=\"pw42\"\nLOG=01000000\n", nullptr},
    {"NoAddress", "[SETTING]\nPASS=\"pw42\"\n", "the profile has no ROUTERIP"},
    {"NoPassword", "[SETTING]\nROUTERIP=\"127.0.0.1:2323\"\n", "the profile has no PASS"},
    {"PasswordInOtherApplication", "[OTHER]\nPASS=\"pw42\"\n[SETTING]\nROUTERIP=\"127.0.0.1\"\n",
     "the profile has no PASS"},
    {"BlankPasswordMeansKeyring",
     "[SETTING]\nROUTERIP=\"127.0.0.1:2323\"\nPASS=0000000000000000000000000000000000000000\n",
     "the router password is in the desktop keyring"},
    {"BlankPasswordSaysWhatToDoInstead",
     "[SETTING]\nROUTERIP=\"127.0.0.1:2323\"\nPASS=0000000000000000000000000000000000000000\n",
     "a password_file (mode 0600) or a systemd credential"},
    {"BadPort", "[SETTING]\nROUTERIP=\"192.0.2.1:99999\"\nPASS=\"pw42\"\n", "ROUTERIP \"192.0.2.1:99999\": the port"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProfileInputs, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<ProfileCase>& i) { return std::string(i.param.what); });

TEST_F(ConfigInputs, MissingProfileSaysSo) {
  std::vector<RouterConfig> r;
  std::string error;
  EXPECT_FALSE(LoadProfileRouter(dir_ / "Kestrow.INI", nullptr, &r, &error));
  EXPECT_EQ(error, dir_ / "Kestrow.INI" + ": cannot read profile: No such file or directory");
}

}  // namespace

// The gadget's profile as its saver writes it for values longer than the
// fixed keys hold: the monitor reads them whole from the long keys.
TEST_F(ConfigInputs, GadgetProfileWithLongValues) {
  const std::string path = dir_ / "Kestrow.INI";
  // 63 + 1 + 63 + 13 = 140 characters, far beyond the profile's 19-character address field.
  const std::string address = std::string(63, 'a') + "." + std::string(63, 'b') + ".example:2323";
  Settings s;
  // Settings is a plain local, so it is filled with defaults before anything else; the address and
  // password follow, so that they are the values saved.
  SetDefaultSettings(&s, 0);
  SetText(s.router_address, address.c_str());
  SetText(s.password, kLongest);
  // Writing with SaveSettings instead of a literal text ties the two sides together: a key renamed
  // or split differently in the saver but not in the loader fails in this test.
  ASSERT_EQ(SaveSettings(&s, path.c_str()), 0);
  std::vector<RouterConfig> r;
  std::string error;
  ASSERT_TRUE(LoadProfileRouter(path, nullptr, &r, &error)) << error;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].address, address);
  EXPECT_STREQ(r[0].password.text, kLongest);
}

// The shipped example, with its files where this test keeps them: it loads
// as it stands, the 21-character host name and port included.
TEST_F(ConfigInputs, ShippedExampleLoads) {
  // Read from the source tree through a path fixed at build time, so the file users get is the one
  // tested, not a copy.
  std::string text = ReadFileText(KESTROW_SOURCE_DIR "/contrib/kestrow-monitor.toml");
  // Keeps the test honest if the example is edited: without this address the load could succeed
  // and no longer cover a name and port of 21 characters.
  ASSERT_NE(text.find("address = \"shop.example.net:2323\""), std::string::npos);
  const std::string etc = "/etc/kestrow/";
  // Without this check a changed path in the example would leave the loop below with nothing to
  // replace, and the load would look for files in the machine's own /etc.
  ASSERT_NE(text.find(etc), std::string::npos);
  // Each round searches from the start and replaces one occurrence, so /etc/kestrow/x becomes x in
  // the test's directory. dir_ / "" supplies the path with its final slash. The loop ends because
  // the replacement does not contain the text searched for.
  for (size_t at; (at = text.find(etc)) != std::string::npos;) text.replace(at, etc.size(), dir_ / "");
  ASSERT_TRUE(WriteFileMode(dir_ / "shop.pass", std::string(kLongest) + "\n", 0600));
  // The credential's file name is home.pass, so the creds/home made in SetUp would not do.
  ASSERT_TRUE(WriteFileMode(dir_ / "creds/home.pass", "fromcred\n", 0400));
  std::vector<RouterConfig> r;
  std::string error;
  ConfigEnv env;
  // A named string, because env keeps only the pointer; c_str() of a temporary would dangle before
  // ParseConfigText reads it.
  const std::string creds = dir_ / "creds";
  env.credentials_dir = creds.c_str();
  // The edited text is parsed from memory. The path is there for messages and relative names only,
  // and no file is written under it.
  ASSERT_TRUE(ParseConfigText(dir_ / "kestrow-monitor.toml", text, env, &r, &error)) << error;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "home");
  // The two routers cover both password sources: this one the credentials directory, the second a
  // password file of the greatest length.
  EXPECT_STREQ(r[0].password.text, "fromcred");
  EXPECT_EQ(r[1].name, "shop");
  EXPECT_EQ(r[1].address, "shop.example.net:2323");
  EXPECT_STREQ(r[1].password.text, kLongest);
}
