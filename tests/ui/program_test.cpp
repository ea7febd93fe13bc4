// The real program as a user starts it: its command line, and one Kestrow per
// profile. Each run has its own temporary directory and a profile whose router
// address is on 127.0.0.1; the window runs on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kBoundMs = 20000;   // bound on every wait for the program

// The directory of this test binary, where the program is built too.
std::string BinDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return fs::path(buf).parent_path().string();
}

// One run of bin/kestrow in `cwd`, stdout and stderr into files there.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { Kill(); }

  bool Start(const std::string& cwd, const std::vector<std::string>& args, const std::string& tag) {
    cwd_ = cwd;
    tag_ = tag;
    std::vector<std::string> all = {BinDir() + "/kestrow"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The screenshot after each repaint tells that the window is up and the
    // loop running (signals end it as Quit does from then on).
    std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + cwd + "/state",
                                         "XDG_CONFIG_HOME=" + cwd + "/config",
                                         "KESTROW_SCREENSHOT=" + Shot()};
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "QT_QPA_PLATFORM=", 16) && strncmp(*e, "XDG_STATE_HOME=", 15) &&
          strncmp(*e, "XDG_CONFIG_HOME=", 16) && strncmp(*e, "DISPLAY=", 8) &&
          strncmp(*e, "KESTROW_SCREENSHOT=", 19))
        env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd_.c_str());
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // Waits for the exit; its status (exit code, or 128 + signal), -1 when still running.
  int Wait(int timeout_ms = kBoundMs) {
    int code = -1;
    PollUntil([&] {
      int st;
      if (pid_ <= 0 || waitpid(pid_, &st, WNOHANG) != pid_) return false;
      pid_ = -1;
      code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }, timeout_ms, 20);
    return code;
  }
  bool Running() {
    int st;
    return pid_ > 0 && waitpid(pid_, &st, WNOHANG) == 0;
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  std::string Out() const { return cwd_ + "/" + tag_ + ".out"; }
  std::string Err() const { return cwd_ + "/" + tag_ + ".err"; }
  std::string Shot() const { return cwd_ + "/" + tag_ + ".png"; }
  // True once the window has been painted, within the bound.
  bool Painted() {
    return PollUntil([&] {
      std::error_code ec;
      auto n = fs::file_size(Shot(), ec);
      return !ec && n > 0;
    }, kBoundMs);
  }

 private:
  pid_t pid_ = -1;
  std::string cwd_, tag_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-program-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(fs::exists(BinDir() + "/kestrow")) << "build the program first";
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }
  // A profile whose router is on loopback, at a port where nothing listens.
  void WriteProfile() {
    Settings s;
    SetDefaultSettings(&s, 1024);
    memset(s.router_address, 0, sizeof s.router_address);
    memcpy(s.router_address, "127.0.0.1:9", 11);
    ASSERT_EQ(SaveSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* out;   // the start of stdout
  const char* err;   // the whole of stderr
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

const ArgsCase kArgsCases[] = {
  {"Help", {"--help"}, 0, "Usage: kestrow [--help | --version]\nShows the live state", ""},
  {"Version", {"--version"}, 0, "kestrow " KESTROW_VERSION "\n", ""},
  {"Unknown", {"--verbose"}, 2, "", "kestrow: unknown argument '--verbose'\nUsage: kestrow [--help | --version]\n"},
  {"ShortHelpIsNotAnOption", {"-h"}, 2, "", "kestrow: unknown argument '-h'\nUsage: kestrow [--help | --version]\n"},
  {"Empty", {""}, 2, "", "kestrow: unknown argument ''\nUsage: kestrow [--help | --version]\n"},
  {"HelpWithMore", {"--help", "--version"}, 2, "",
   "kestrow: unknown argument '--version'\nUsage: kestrow [--help | --version]\n"},
  {"ControlBytesShownAsQuestionMarks", {"\x1b]0;x\x07"}, 2, "",
   "kestrow: unknown argument '?]0;x?'\nUsage: kestrow [--help | --version]\n"},
};

class CommandLine : public ProgramTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CommandLine, AnswersWithoutStartingTheGadget) {
  const ArgsCase& c = GetParam();
  Program p;
  ASSERT_TRUE(p.Start(dir_, c.args, "run"));
  ASSERT_EQ(p.Wait(), c.exit_code) << ReadFileText(p.Err());
  EXPECT_EQ(ReadFileText(p.Out()).rfind(c.out, 0), 0u) << ReadFileText(p.Out());
  EXPECT_EQ(ReadFileText(p.Err()), c.err);
  EXPECT_FALSE(fs::exists(dir_ + "/" + kProfileName)) << "the gadget ran and saved a profile";
  EXPECT_FALSE(fs::exists(dir_ + "/" + kProfileName + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(Args, CommandLine, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(ProgramTest, SecondStartOnAProfileInUseEndsAndLeavesTheFirstAlone) {
  WriteProfile();
  const std::string lock = dir_ + "/" + kProfileName + ".lock";
  Program first;
  ASSERT_TRUE(first.Start(dir_, {}, "first"));
  const std::string first_pid = std::to_string(first.pid()) + "\n";
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(lock) == first_pid; }, kBoundMs))
      << "the first did not take the lock: " << ReadFileText(first.Err());

  Program second;
  ASSERT_TRUE(second.Start(dir_, {}, "second"));
  EXPECT_EQ(second.Wait(), 1);
  const std::string said = ReadFileText(second.Err());
  EXPECT_NE(said.find("in use by another Kestrow (process " + std::to_string(first.pid()) + ")"),
            std::string::npos) << said;
  EXPECT_TRUE(first.Running()) << "the first must go on";
  EXPECT_EQ(ReadFileText(lock), first_pid);

  // A first that was killed outright keeps no one out.
  first.Kill();
  Program third;
  ASSERT_TRUE(third.Start(dir_, {}, "third"));
  const std::string third_pid = std::to_string(third.pid()) + "\n";
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(lock) == third_pid; }, kBoundMs))
      << ReadFileText(third.Err());
  ASSERT_TRUE(third.Painted()) << ReadFileText(third.Err());
  EXPECT_TRUE(third.Running());
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0) << ReadFileText(third.Err());
}

}  // namespace
