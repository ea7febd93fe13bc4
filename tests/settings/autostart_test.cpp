// The autostart entry: written and removed in a temporary XDG_CONFIG_HOME,
// refused for paths an entry cannot carry, and read back by a real
// desktop-entry launcher (gio launch, from libglib2.0-bin).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "settings/autostart.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace {

using namespace settings_test;
namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME into a temporary directory and drives the autostart functions against it,
// so that what they write can be read back as files. Path, check and write calls give 0 or a
// positive errno, while formatting gives a positive number on success and a negated errno on
// refusal. Refused writes are followed by a check that no entry exists. Two parameterized suites
// reuse the fixture: one feeds in paths that must be refused, the other has gio launch start a
// script from the written entry and compares the arguments it got.
class Autostart : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // The directory is named here but not created, so the first write has to make it and its
    // autostart subdirectory.
    config_ = std::make_unique<EnvVar>("XDG_CONFIG_HOME", dir_ + "/config");
    entry_ = dir_ + "/config/autostart/kestrow.desktop";
  }
  void TearDown() override {
    config_.reset();
    TempDir::TearDown();
  }
  std::unique_ptr<EnvVar> config_;
  std::string entry_;
};

TEST_F(Autostart, WrittenAndRemovedInTheConfigDirectory) {
  char path[PATH_MAX];
  ASSERT_EQ(AutostartEntryPath(path, sizeof path), 0);
  EXPECT_EQ(std::string(path), entry_);
  const std::string first = dir_ + "/kestrow-desktop", second = dir_ + "/other-launcher";
  WriteFile(first, "#!/bin/sh\n", 0755);
  WriteFile(second, "#!/bin/sh\n", 0755);
  ASSERT_EQ(WriteAutostartEntry(first.c_str(), "/home/u/router one"), 0);
  EXPECT_EQ(ModeOf(dir_ + "/config/autostart"), 0700u);
  EXPECT_EQ(ModeOf(entry_), 0644u);
  const std::string text = ReadFile(entry_);
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
  // The space in the directory is deliberate: without the quotes it would split into two
  // arguments. TryExec holds one bare path and takes no quotes.
  EXPECT_NE(text.find("\nExec=\"" + first + "\" \"/home/u/router one\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=" + first + "\n"), std::string::npos) << text;
  // Written again over the old one: still one entry, no temporaries.
  ASSERT_EQ(WriteAutostartEntry(second.c_str(), nullptr), 0);
  // The line must end right after the launcher's closing quote: a null directory adds no second
  // argument, not even an empty one.
  EXPECT_NE(ReadFile(entry_).find("\nExec=\"" + second + "\"\n"), std::string::npos) << ReadFile(entry_);
  EXPECT_TRUE(Temporaries(dir_ + "/config/autostart").empty());
  ASSERT_EQ(RemoveAutostartEntry(), 0);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(RemoveAutostartEntry(), 0) << "removing what is not there is no error";
}

TEST_F(Autostart, ALauncherNotInstalledIsRefusedAndNoEntryWritten) {
  const std::string missing = dir_ + "/libexec/kestrow-desktop", plain = dir_ + "/not-executable";
  WriteFile(plain, "#!/bin/sh\n", 0644);
  EXPECT_EQ(CheckAutostartLauncher(missing.c_str()), ENOENT);
  EXPECT_EQ(WriteAutostartEntry(missing.c_str(), "/home/u"), ENOENT);
  EXPECT_EQ(CheckAutostartLauncher(nullptr), ENOENT);
  if (geteuid() != 0) {   // root may run any file
    EXPECT_EQ(CheckAutostartLauncher(plain.c_str()), EACCES);
    EXPECT_EQ(WriteAutostartEntry(plain.c_str(), "/home/u"), EACCES);
  }
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(Autostart, RelativeOrEmptyConfigHomeMeansHomeConfig) {
  EnvVar home("HOME", dir_ + "/home");
  for (const char* value : {"", "relative/config"}) {
    // Overrides the fixture's value for one turn of the loop; HOME points into the test directory,
    // so the fallback does too.
    EnvVar config("XDG_CONFIG_HOME", value);
    char path[PATH_MAX];
    ASSERT_EQ(AutostartEntryPath(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir_ + "/home/.config/autostart/kestrow.desktop") << "'" << value << "'";
  }
}

TEST_F(Autostart, ExecQuotesAsTheDesktopEntryRulesAsk) {
  char text[kAutostartEntryMax];
  ASSERT_GT(FormatAutostartEntry("/o p/\"q\"$`\\", nullptr, text, sizeof text), 0);
  EXPECT_NE(strstr(text, "\nExec=\"/o p/\\\\\"q\\\\\"\\\\$\\\\`\\\\\\\\\"\n"), nullptr) << text;
  // TryExec gets the string rule alone: the final backslash is doubled, while the quotes, $, ` and
  // the space stay as they are.
  EXPECT_NE(strstr(text, "\nTryExec=/o p/\"q\"$`\\\\\n"), nullptr) << text;
}

struct RefusedLauncher {
  const char* name;
  const char* path;
  int error;
};
void PrintTo(const RefusedLauncher& c, std::ostream* os) { *os << c.name; }

class AutostartRefuses : public Autostart, public ::testing::WithParamInterface<RefusedLauncher> {};

// Each path is tried in both roles, first as the launcher and then as the directory argument.
TEST_P(AutostartRefuses, PathsAnEntryCannotCarry) {
  const RefusedLauncher& c = GetParam();
  char text[kAutostartEntryMax];
  EXPECT_EQ(FormatAutostartEntry(c.path, nullptr, text, sizeof text), -c.error);
  EXPECT_EQ(WriteAutostartEntry(c.path, nullptr), c.error);
  // The same for the profile's directory, with a launcher that is there.
  const std::string launcher = dir_ + "/kestrow-desktop";
  WriteFile(launcher, "#!/bin/sh\n", 0755);
  // The launcher is valid now, so the refusal can come only from the directory. An empty directory
  // is an error, unlike nullptr, which means no argument.
  EXPECT_EQ(FormatAutostartEntry(launcher.c_str(), c.path, text, sizeof text), -c.error);
  EXPECT_EQ(WriteAutostartEntry(launcher.c_str(), c.path), c.error);
  EXPECT_FALSE(fs::exists(entry_));
}

// EINVAL is for paths that are not absolute, EILSEQ for content an entry cannot hold. The newline
// case would otherwise add an Exec line of its own, and % starts a field code in Exec.
INSTANTIATE_TEST_SUITE_P(
    Launchers, AutostartRefuses,
    ::testing::Values(RefusedLauncher{"Relative", "libexec/kestrow-desktop", EINVAL},
                      RefusedLauncher{"Empty", "", EINVAL},
                      RefusedLauncher{"Newline", "/opt/a\nExec=/bin/false", EILSEQ},
                      RefusedLauncher{"Tab", "/opt/a\tb", EILSEQ},
                      RefusedLauncher{"NotUtf8", "/opt/\xff/launch", EILSEQ},
                      RefusedLauncher{"OverlongUtf8", "/opt/\xc0\xaf/launch", EILSEQ},
                      RefusedLauncher{"Surrogate", "/opt/\xed\xa0\x80/launch", EILSEQ},
                      RefusedLauncher{"CutUtf8", "/opt/\xc3", EILSEQ},
                      RefusedLauncher{"Percent", "/opt/per%cent%f/launch", EILSEQ}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Autostart, TooLongForItsBufferIsRefused) {
  char text[64];
  // The first two lines take 33 bytes, Exec 27 and TryExec 28: 88 already, too many for 64.
  EXPECT_EQ(FormatAutostartEntry("/opt/kestrow/launch", nullptr, text, sizeof text), -ENAMETOOLONG);
  char longer[512];
  ASSERT_GT(FormatAutostartEntry("/opt/kestrow/launch", nullptr, longer, sizeof longer), 0);
  EXPECT_EQ(FormatAutostartEntry("/opt/kestrow/launch", ("/" + std::string(400, 'd')).c_str(), longer, sizeof longer),
            -ENAMETOOLONG) << "the directory counts";
}

// Directory names that need quoting; each holds a launcher that the real
// desktop-entry launcher (gio launch) must start from the written entry, with
// that directory as its argument.
const char* const kOddDirectories[] = {
  "plain",          "with space",     "double\"quote", "single'quote", "dollar$HOME",
  "back`tick`",     "back\\slash",    "tilde~home",   "semi;colon&amp|pipe",
  "star*?#hash",    "(paren)<angle>", "caf\xc3\xa9",   "two  spaces ",
};

class AutostartLaunch : public Autostart, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutostartLaunch, RealLauncherStartsTheNamedProgram) {
  const std::string odd = dir_ + "/" + GetParam();
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  const std::string launcher = odd + "/kestrow-desktop";
  const std::string ran = dir_ + "/ran";
  // The script writes to a .part file and renames it, so the poll below cannot see a half-written
  // result. It reports $0, $1 and the argument count.
  WriteFile(launcher, "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$1\" $# > '" + ran + ".part'; mv '" + ran + ".part' '" +
                          ran + "'\n", 0755);
  ASSERT_EQ(WriteAutostartEntry(launcher.c_str(), odd.c_str()), 0);

  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY gio launch '" + entry_ + "' >'" + dir_ +
                          "/gio.out' 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << ReadFile(dir_ + "/gio.out") << ReadFile(entry_);
  // gio may return before the script has finished, so its result is waited for.
  EXPECT_TRUE(PollUntil([&] { return fs::exists(ran); }, 20000)) << ReadFile(entry_);
  EXPECT_EQ(ReadFile(ran), launcher + "|" + odd + "|1")   // the directory, its one argument
      << "ran: " << ReadFile(ran) << "\nentry:\n" << ReadFile(entry_);
}

// Test names may not hold spaces or punctuation, so the index stands in: Case4 is "dollar$HOME".
INSTANTIATE_TEST_SUITE_P(OddPaths, AutostartLaunch, ::testing::ValuesIn(kOddDirectories),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
