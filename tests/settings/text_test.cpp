// Fixed texts: the one copy rule, its truncation, and the secret that wipes itself.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "settings/text.h"

namespace {

struct CopyCase {
  const char* src;
  const char* kept;   // what a 6-byte buffer holds afterwards
  bool fits;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << '"' << (c.src ? c.src : "(null)") << '"'; }

class CopyTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTable, CutsToTheBufferAndAlwaysEndsInANul) {
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(SetText(buf, GetParam().src), GetParam().fits);
  EXPECT_STREQ(buf, GetParam().kept);
  FixedText<6> t;
  EXPECT_EQ(t.Set(GetParam().src), GetParam().fits);
  EXPECT_STREQ(t.c_str(), GetParam().kept);
  EXPECT_EQ(t.empty(), GetParam().kept[0] == '\0');
}

INSTANTIATE_TEST_SUITE_P(Texts, CopyTable,
                         ::testing::Values(CopyCase{"", "", true}, CopyCase{nullptr, "", true},
                                           CopyCase{"abc", "abc", true}, CopyCase{"abcde", "abcde", true},
                                           CopyCase{"abcdef", "abcde", false},
                                           CopyCase{"abcdefghijklmnop", "abcde", false}));

// A buffer of one byte holds only the NUL; a copy onto itself keeps the text.
TEST(FixedText, SmallestBufferAndSelfCopy) {
  char one[1] = {'x'};
  EXPECT_FALSE(SetText(one, "a"));
  EXPECT_EQ(one[0], '\0');
  EXPECT_TRUE(SetText(one, ""));
  FixedText<8> t;
  t.Set("route");
  EXPECT_TRUE(t.Set(t.c_str()));
  EXPECT_STREQ(t.c_str(), "route");
  FixedText<8> copy = t;
  EXPECT_STREQ(copy.c_str(), "route");
}

// Set wipes what the secret held before: no byte of a longer old password stays
// behind the new one's NUL.
TEST(SecretText, SetWipesTheOldContent) {
  SecretText<20> s;
  ASSERT_TRUE(s.Set("a-long-old-password"));
  ASSERT_TRUE(s.Set("ab"));
  EXPECT_STREQ(s.c_str(), "ab");
  for (size_t i = 2; i < sizeof s.text; ++i) EXPECT_EQ(s.text[i], '\0') << i;
  EXPECT_FALSE(s.Set("twenty-one-characters"));
  EXPECT_STREQ(s.c_str(), "twenty-one-characte");
  s.Clear();
  for (char c : s.text) EXPECT_EQ(c, '\0');
}

// A secret leaves nothing in its storage when it dies, and a copy is a copy.
TEST(SecretText, DestructionWipesTheStorage) {
  using Secret = SecretText<20>;
  alignas(Secret) unsigned char storage[sizeof(Secret)];
  Secret* s = new (storage) Secret;
  s->Set("hunter2");
  {
    Secret copy(*s);
    EXPECT_STREQ(copy.c_str(), "hunter2");
    Secret assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.c_str(), "hunter2");
  }
  EXPECT_STREQ(s->c_str(), "hunter2");
  s->~Secret();
  for (unsigned char b : storage) EXPECT_EQ(b, 0u);
}

}  // namespace
