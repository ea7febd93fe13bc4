// Where the router password is kept: the revision rules that decide when a save
// may blank PASS, and the profile's bytes in either case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/password.h"
#include "settings/profile.h"
#include "test_support.h"

namespace {

constexpr int kPassField = 3;   // index of "PASS" in kFieldKeys

class PasswordProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-password-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    SetDefaultSettings(&s_, 1920);
    std::memset(s_.router_address, 0, kTextSize);
    std::memcpy(s_.router_address, "127.0.0.1:2323", 14);
    std::memset(s_.password, 0, kTextSize);
    std::memcpy(s_.password, "s3cret", 6);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/" + kProfileName; }

  Settings s_;
  std::string dir_;
};

// The profile's lines, each with its LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// "PASS=" and the hex of the 20 bytes `pass` (a shorter text padded with zeros).
std::string PassLine(const char* pass) {
  static const char kHex[] = "0123456789abcdef";
  char field[kTextSize] = {};
  std::memcpy(field, pass, strnlen(pass, kTextSize - 1));
  std::string line = "PASS=";
  for (unsigned char b : field) {
    line += kHex[b >> 4];
    line += kHex[b & 0xF];
  }
  return line + "\n";
}

}  // namespace

TEST(PasswordHomeRules, BlankOnlyWhatTheKeyringConfirmed) {
  // Each step: what happens, then whether a save blanks PASS and the key the
  // keyring's entry is known under.
  enum Op { kChange, kStoreCurrent, kStoreStale, kForgetKnown, kForgetOther };
  struct Step {
    Op op;
    const char* address;
    bool in_keyring;
    const char* key;
  };
  const Step steps[] = {
      {kChange, nullptr, false, ""},                        // a change before anything was stored
      {kStoreCurrent, "10.0.0.1", true, "10.0.0.1"},        // the keyring took the current password
      {kChange, nullptr, false, "10.0.0.1"},                // the user changed it: the file holds it again
      {kStoreStale, "10.0.0.2", false, "10.0.0.2"},         // an older write answered late: not current
      {kStoreCurrent, "10.0.0.2", true, "10.0.0.2"},
      {kForgetOther, "10.0.0.1", true, "10.0.0.2"},         // deleting another entry changes nothing
      {kForgetKnown, "10.0.0.2", false, ""},                // the entry is gone: the file holds it again
  };
  PasswordHome h;
  PasswordHomeInit(&h);
  EXPECT_FALSE(PasswordInKeyring(&h));
  uint32_t previous = h.revision;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& st = steps[i];
    switch (st.op) {
      case kChange: previous = h.revision; PasswordChanged(&h); break;
      case kStoreCurrent: PasswordStored(&h, h.revision, st.address); break;
      case kStoreStale: PasswordStored(&h, previous, st.address); break;
      case kForgetKnown:
      case kForgetOther: PasswordForgotten(&h, st.address); break;
    }
    EXPECT_EQ(PasswordInKeyring(&h), st.in_keyring) << "step " << i;
    EXPECT_STREQ(h.keyring_key, st.key) << "step " << i;
  }
}

TEST(PasswordHomeRules, RevisionWrapNeverRevivesAnOldConfirmation) {
  struct Case {
    uint32_t revision, confirmed;
  };
  // Confirmed at the last revision before the wrap, and confirmed at the
  // revision the wrap lands on (1).
  for (Case c : {Case{UINT32_MAX, UINT32_MAX}, Case{UINT32_MAX, 1}}) {
    PasswordHome h;
    PasswordHomeInit(&h);
    h.revision = c.revision;
    h.confirmed = c.confirmed;
    uint32_t next = PasswordChanged(&h);
    EXPECT_NE(next, 0u);
    EXPECT_FALSE(PasswordInKeyring(&h)) << c.revision << "/" << c.confirmed;
  }
}

TEST(PasswordHomeRules, LongKeysAreCutToTheField) {
  PasswordHome h;
  PasswordHomeInit(&h);
  // A host name as long as DNS allows is kept whole; anything longer than the
  // field is cut to it.
  const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                           std::string(61, 'd') + ":65535";
  PasswordStored(&h, h.revision, name.c_str());
  EXPECT_EQ(std::string(h.keyring_key), name);
  const std::string longer(kAddressSize + 5, 'k');
  PasswordStored(&h, h.revision, longer.c_str());
  EXPECT_EQ(std::string(h.keyring_key), longer.substr(0, kAddressSize - 1));
  EXPECT_EQ(h.keyring_key[kAddressSize - 1], '\0');
}

TEST_F(PasswordProfile, PassKeepsItsKeyPlaceAndWidthInEitherStore) {
  // The same record saved twice over a profile with a line of someone else's
  // before and after ours: once with the password still in the file, once
  // with the keyring holding it. Only the PASS line's value may differ.
  const std::string foreign = "[OTHER]\nX=1\n";
  struct Case {
    bool in_keyring;
    const char* stored;
  };
  std::vector<std::string> saved[2];
  const Case cases[] = {{false, "s3cret"}, {true, ""}};
  for (int i = 0; i < 2; ++i) {
    {
      FILE* f = fopen(Path().c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(foreign.c_str(), f);
      fclose(f);
    }
    PasswordHome h;
    PasswordHomeInit(&h);
    if (cases[i].in_keyring) PasswordStored(&h, h.revision, s_.router_address);
    ASSERT_EQ(SaveSettingsHome(&s_, &h, Path().c_str()), 0);
    EXPECT_STREQ(s_.password, "s3cret") << "the live record keeps the password";

    std::string text = ReadFileText(Path());
    saved[i] = Lines(text);
    ASSERT_GE(saved[i].size(), 2u + kFieldCount);
    EXPECT_EQ(saved[i][0] + saved[i][1], foreign) << "foreign lines stay in front";
    EXPECT_EQ(saved[i][3 + kPassField], PassLine(cases[i].stored)) << "PASS, full width, in place";

    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Settings back;
    SetDefaultSettings(&back, 1920);
    ASSERT_EQ(LoadSettings(&back, Path().c_str()), 0);
    EXPECT_EQ(PasswordIsBlank(&back), cases[i].in_keyring);
    EXPECT_STREQ(back.password, cases[i].stored);
    EXPECT_STREQ(back.router_address, s_.router_address);
  }
  ASSERT_EQ(saved[0].size(), saved[1].size());
  for (size_t l = 0; l < saved[0].size(); ++l) {
    if (l == 3 + kPassField) continue;
    EXPECT_EQ(saved[0][l], saved[1][l]) << "line " << l;
  }
}

TEST_F(PasswordProfile, BlankTellsTheKeyringMarkFromAClearPassword) {
  struct Case {
    const char* profile;
    bool blank;
    const char* password;
  };
  const Case cases[] = {
      {"[SETTING]\nPASS=\"7093\"\n", false, "7093"},                       // a clear, quoted PASS
      {"[SETTING]\nPASS=3730393300\n", false, "7093"},                     // a clear, short hex PASS
      {"[SETTING]\nPASS=0000000000000000000000000000000000000000\n", true, ""},   // the keyring mark
      {"[SETTING]\nPASS=00\n", true, ""},                                  // a short empty PASS reads the same
  };
  for (const Case& c : cases) {
    FILE* f = fopen(Path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.profile, f);
    fclose(f);
    Settings s;
    SetDefaultSettings(&s, 1920);
    ASSERT_EQ(LoadSettings(&s, Path().c_str()), 0);
    EXPECT_EQ(PasswordIsBlank(&s), c.blank) << c.profile;
    EXPECT_STREQ(s.password, c.password) << c.profile;
  }
}
