// The real program as a user starts it, under Xvfb: its command line, one
// Kestrow per profile, a profile that could not be saved said at the next
// start, and the display killed under a running gadget. Each run has its own
// temporary directory and a profile whose router address is on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "settings/settings.h"
#include "sim_process.h"
#include "sshd.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kBoundMs = 60000;   // bound on every wait for the program: generous, for a loaded machine


// `args` as the argv of a new process (the strings must outlive it).
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs `args` (a few seconds at most) and returns its stdout; empty on failure.
std::string Capture(const std::vector<std::string>& args, const std::string& display) {
  std::string cmd = "env DISPLAY=" + display;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// An Xvfb of its own on a display number it picks, 1024x768.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { Kill(); }
  bool Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client goes, and
    // refuses the next program's connection while it does.
    std::vector<std::string> all = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv = Argv(all);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], fds[1]);   // clears close-on-exec in the child
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    char c;
    while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (rc != 0 || number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }
  // The first window named exactly `name`, or empty.
  std::string Window(const std::string& name) const {
    std::string out = Capture({"xdotool", "search", "--name", "^" + name + "$"}, display_);
    return out.substr(0, out.find('\n'));
  }
  void Xdo(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    Capture(all, display_);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One run of bin/kestrow in `cwd`, stdout and stderr into files there.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { Kill(); }

  // `lang`: the LANG it runs with, the other locale variables unset, so that no
  // run depends on the language of the shell that started the tests.
  bool Start(const std::string& cwd, const std::vector<std::string>& args, const std::string& tag,
             const std::string& display, const std::string& lang = "C.UTF-8") {
    cwd_ = cwd;
    tag_ = tag;
    std::vector<std::string> all = wrapper;
    all.push_back(TestBinDir() + "/kestrow");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Argv(all);
    // The screenshot after each repaint tells that the window is up and the
    // loop running (signals end it as Quit does from then on).
    // A runtime directory as a desktop session has one (Qt warns on stderr without it).
    const std::string runtime = cwd + "/runtime";
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> env_text = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "XDG_STATE_HOME=" + cwd + "/state",
                                         "XDG_CONFIG_HOME=" + cwd + "/config", "XDG_RUNTIME_DIR=" + runtime,
                                         "KESTROW_SCREENSHOT=" + Shot(), "LANG=" + lang};
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "QT_QPA_PLATFORM=", 16) && strncmp(*e, "XDG_STATE_HOME=", 15) &&
          strncmp(*e, "XDG_CONFIG_HOME=", 16) && strncmp(*e, "XDG_RUNTIME_DIR=", 16) && strncmp(*e, "DISPLAY=", 8) &&
          strncmp(*e, "KESTROW_SCREENSHOT=", 19) && strncmp(*e, "LANG=", 5) && strncmp(*e, "LANGUAGE=", 9) &&
          strncmp(*e, "LC_", 3))
        env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, (run_dir.empty() ? cwd_ : run_dir).c_str());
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
  // Set before Start: a command that runs the program (its arguments follow),
  // and the directory it runs in when not the one its files go to.
  std::vector<std::string> wrapper;
  std::string run_dir;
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
  // Each test has a display of its own: what one test's programs and key
  // presses leave on a display (its focus, its windows' ids) cannot reach the next.
  void SetUp() override {
    x_ = std::make_unique<XServer>();
    ASSERT_TRUE(x_->Start()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrow-program-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(fs::exists(TestBinDir() + "/kestrow")) << "build the program first";
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }
  // A profile whose router is on loopback, by default at a port where nothing listens.
  void WriteProfile(const std::string& path = "", int32_t x = 100, int32_t y = 100,
                    const std::string& router = "127.0.0.1:9") {
    Settings s;
    SetDefaultSettings(&s, 1024);
    memset(s.router_address, 0, sizeof s.router_address);
    memcpy(s.router_address, router.data(), std::min(router.size(), sizeof s.router_address - 1));
    s.placement.x = x;
    s.placement.y = y;
    ASSERT_EQ(SaveSettings(&s, (path.empty() ? dir_ + "/" + kProfileName : path).c_str()), 0);
  }
  // The notes of failed saves the runs left, with their texts.
  std::string Notes() {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/state/kestrow", ec))
      out += " " + e.path().filename().string() + "=" + ReadFileText(e.path().string());
    return out;
  }
  bool Start(Program* p, const std::string& tag, const std::vector<std::string>& args = {},
             const std::string& lang = "C.UTF-8") {
    return p->Start(dir_, args, tag, x_->display(), lang);
  }
  // Presses `key` in the window named `title` once it is there, until it is
  // gone; false when it did not come, or did not go, within the bound.
  bool Confirm(const std::string& title, const std::string& key = "Return") {
    std::string w;
    if (!PollUntil([&] { return !(w = x_->Window(title)).empty(); }, kBoundMs, 50)) return false;
    return PollUntil([&] {
      x_->Xdo({"windowfocus", w});
      x_->Xdo({"key", "--window", w, key});
      return x_->Window(title).empty();
    }, kBoundMs, 200);
  }
  std::string dir_;
  std::unique_ptr<XServer> x_;
};

// ---------------------------------------------------------------------------

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* out;   // the start of stdout
  const char* err;   // the whole of stderr
  bool locks = false;   // the profile's lock was taken (before the capture is opened)
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

#define USAGE "Usage: kestrow [-h | --help | --version | --capture FILE]\n"
const ArgsCase kArgsCases[] = {
  {"Help", {"--help"}, 0, USAGE "Shows the live state", ""},
  {"ShortHelp", {"-h"}, 0, USAGE "Shows the live state", ""},
  {"Version", {"--version"}, 0, "kestrow " KESTROW_VERSION "\n", ""},
  {"Unknown", {"--verbose"}, 2, "", "kestrow: unknown argument '--verbose'\n" USAGE},
  {"ShortUnknown", {"-v"}, 2, "", "kestrow: unknown argument '-v'\n" USAGE},
  {"Empty", {""}, 2, "", "kestrow: unknown argument ''\n" USAGE},
  {"HelpWithMore", {"--help", "--version"}, 2, "", "kestrow: unknown argument '--version'\n" USAGE},
  {"ShortHelpWithMore", {"-h", "x"}, 2, "", "kestrow: unknown argument 'x'\n" USAGE},
  {"ControlBytesShownAsQuestionMarks", {"\x1b]0;x\x07"}, 2, "", "kestrow: unknown argument '?]0;x?'\n" USAGE},
  {"CaptureWithoutFile", {"--capture"}, 2, "", "kestrow: --capture needs a file\n" USAGE},
  {"CaptureWithMore", {"--capture", "c.txt", "x"}, 2, "", "kestrow: unknown argument 'x'\n" USAGE},
  {"CaptureNotWritable", {"--capture", "/nonexistent/c.txt"}, 1, "",
   "kestrow: cannot write the capture '/nonexistent/c.txt': No such file or directory\n", true},
};
#undef USAGE

class CommandLine : public ProgramTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CommandLine, AnswersWithoutStartingTheGadget) {
  const ArgsCase& c = GetParam();
  Program p;
  ASSERT_TRUE(Start(&p, "run", c.args));
  ASSERT_EQ(p.Wait(), c.exit_code) << ReadFileText(p.Err());
  EXPECT_EQ(ReadFileText(p.Out()).rfind(c.out, 0), 0u) << ReadFileText(p.Out());
  EXPECT_EQ(ReadFileText(p.Err()), c.err);
  EXPECT_FALSE(fs::exists(dir_ + "/" + kProfileName)) << "the gadget ran and saved a profile";
  EXPECT_EQ(fs::exists(dir_ + "/" + kProfileName + ".lock"), c.locks);
}

INSTANTIATE_TEST_SUITE_P(Args, CommandLine, ::testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, HelpNamesEveryFileItKeeps) {
  Program p;
  ASSERT_TRUE(Start(&p, "help", {"--help"}));
  ASSERT_EQ(p.Wait(), 0) << ReadFileText(p.Err());
  const std::string out = ReadFileText(p.Out());
  for (const char* file : {kProfileName, "Kestrow.INI.lock", "Router.Log", "Kestrow.History",
                           "autostart/kestrow.desktop", "XDG_STATE_HOME/kestrow"})
    EXPECT_NE(out.find(file), std::string::npos) << file << " is not named in:\n" << out;
}

// ---------------------------------------------------------------------------

TEST_F(ProgramTest, SecondStartOnAProfileInUseEndsAndLeavesTheFirstAlone) {
  WriteProfile();
  const std::string lock = dir_ + "/" + kProfileName + ".lock";
  Program first;
  ASSERT_TRUE(Start(&first, "first"));
  const std::string first_pid = std::to_string(first.pid()) + "\n";
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(lock) == first_pid; }, kBoundMs))
      << "the first did not take the lock: " << ReadFileText(first.Err());
  ASSERT_TRUE(first.Painted()) << ReadFileText(first.Err());

  Program second;
  ASSERT_TRUE(Start(&second, "second"));
  // It says so in a message box, and on stderr for a terminal.
  ASSERT_TRUE(Confirm("Kestrow is already running")) << ReadFileText(second.Err());
  EXPECT_EQ(second.Wait(), 1);
  const std::string said = ReadFileText(second.Err());
  EXPECT_NE(said.find("in use by another Kestrow (process " + std::to_string(first.pid()) + ")"),
            std::string::npos) << said;
  EXPECT_TRUE(first.Running()) << "the first must go on";
  EXPECT_EQ(ReadFileText(lock), first_pid);

  // A first that was killed outright keeps no one out.
  first.Kill();
  Program third;
  ASSERT_TRUE(Start(&third, "third"));
  const std::string third_pid = std::to_string(third.pid()) + "\n";
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(lock) == third_pid; }, kBoundMs))
      << ReadFileText(third.Err());
  ASSERT_TRUE(third.Painted()) << ReadFileText(third.Err());
  EXPECT_TRUE(third.Running());
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0) << ReadFileText(third.Err());
}

TEST_F(ProgramTest, InGermanTheMenuDialogsAndMessagesAreGermanAndStderrStaysEnglish) {
  WriteProfile();
  Program first;
  ASSERT_TRUE(Start(&first, "first", {}, "de_DE.UTF-8"));
  ASSERT_TRUE(first.Painted()) << ReadFileText(first.Err());
  // The menu at the window, its second item (Settings) chosen with the keyboard.
  std::string panel;
  ASSERT_TRUE(PollUntil([&] { return !(panel = x_->Window("Kestrow")).empty(); }, kBoundMs, 50));
  const std::string pid = std::to_string(first.pid());
  auto shown = [&] {   // the program's visible windows
    std::string out = Capture({"xdotool", "search", "--onlyvisible", "--pid", pid}, x_->display());
    return size_t(std::count(out.begin(), out.end(), '\n'));
  };
  const size_t before = shown();
  ASSERT_TRUE(PollUntil([&] {
    x_->Xdo({"mousemove", "--window", panel, "20", "20", "click", "3"});
    return PollUntil([&] { return shown() > before; }, 2000, 50);
  }, kBoundMs, 100)) << "the menu did not open";
  x_->Xdo({"key", "Down", "Down", "Return"});
  ASSERT_TRUE(Confirm("Kestrow-Einstellungen", "Escape"))
      << Capture({"xdotool", "search", "--name", ".", "getwindowname", "%@"}, x_->display());

  // A second Kestrow on the profile says why it ends in a German message box.
  Program second;
  ASSERT_TRUE(Start(&second, "second", {}, "de_DE.UTF-8"));
  // ("ä" as any bytes: xdotool reads window names in the C locale.)
  ASSERT_TRUE(Confirm("Kestrow l.+uft bereits"))
      << ReadFileText(second.Err()) << "\nwindows: "
      << Capture({"xdotool", "search", "--name", ".", "getwindowname", "%@"}, x_->display());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(ReadFileText(second.Err()).find("in use by another Kestrow"), std::string::npos)
      << ReadFileText(second.Err());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << ReadFileText(first.Err());
  // The profile's keys do not change with the language.
  EXPECT_NE(ReadFileText(dir_ + "/" + kProfileName).find("ROUTERIP="), std::string::npos);
}

TEST_F(ProgramTest, ProfileNotSavedIsSaidOnStderrAndOnceAtTheNextStart) {
  // The profile is a link into a directory that is gone by the time the first
  // run ends: the save at the end cannot be done.
  const std::string profile = dir_ + "/" + kProfileName;
  ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0700), 0);
  WriteProfile(dir_ + "/elsewhere/Kestrow.INI");
  ASSERT_EQ(symlink("elsewhere/Kestrow.INI", profile.c_str()), 0);
  Program first;
  ASSERT_TRUE(Start(&first, "first"));
  ASSERT_TRUE(first.Painted()) << ReadFileText(first.Err());
  ASSERT_EQ(rename((dir_ + "/elsewhere").c_str(), (dir_ + "/away").c_str()), 0);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  const std::string said = ReadFileText(first.Err());
  const std::string line = "kestrow: could not save the settings to " + profile + ": " + strerror(ENOENT) + "\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;

  ASSERT_EQ(rename((dir_ + "/away").c_str(), (dir_ + "/elsewhere").c_str()), 0);
  ASSERT_EQ(unlink((dir_ + "/elsewhere/Kestrow.INI").c_str()), 0);
  WriteProfile(dir_ + "/elsewhere/Kestrow.INI");   // the next run reads one, written by this test
  Program second;
  ASSERT_TRUE(Start(&second, "second"));
  ASSERT_TRUE(Confirm("Kestrow: settings not saved"))
      << "first said: " << said << "second said: " << ReadFileText(second.Err()) << "notes:" << Notes()
      << "\nwindows: " << Capture({"xdotool", "search", "--name", ".", "getwindowname", "%@"}, x_->display());
  ASSERT_TRUE(second.Painted()) << ReadFileText(second.Err());
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0) << ReadFileText(second.Err());
  struct stat st;
  ASSERT_EQ(lstat(profile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
  EXPECT_NE(ReadFileText(dir_ + "/elsewhere/Kestrow.INI").find("[SETTING]"), std::string::npos)
      << "saved through the link this time";

  Program third;
  ASSERT_TRUE(Start(&third, "third"));
  ASSERT_TRUE(third.Painted()) << ReadFileText(third.Err());
  EXPECT_TRUE(x_->Window("Kestrow: settings not saved").empty()) << "said once only";
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(), 0) << ReadFileText(third.Err());
}

TEST_F(ProgramTest, DisplayKilledUnderTheGadgetKeepsTheLastDrag) {
  XServer own;
  ASSERT_TRUE(own.Start());
  WriteProfile("", 200, 300);
  Program p;
  ASSERT_TRUE(p.Start(dir_, {}, "run", own.display()));
  ASSERT_TRUE(p.Painted()) << ReadFileText(p.Err());
  std::string w;
  ASSERT_TRUE(PollUntil([&] { return !(w = own.Window("Kestrow")).empty(); }, kBoundMs, 50));
  int x = 0, y = 0, cx = 0, cy = 0;
  auto geometry = [&] {
    std::string out = Capture({"xdotool", "getwindowgeometry", "--shell", w}, own.display());
    const char* at = strstr(out.c_str(), "X=");
    return at && sscanf(at, "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &cx, &cy) == 4;
  };
  ASSERT_TRUE(geometry());
  const int x0 = x, y0 = y;
  own.Xdo({"mousemove", std::to_string(x0 + 10), std::to_string(y0 + 10)});
  own.Xdo({"mousedown", "1"});
  own.Xdo({"mousemove", std::to_string(x0 + 60), std::to_string(y0 + 30)});
  own.Xdo({"mousemove", std::to_string(x0 + 130), std::to_string(y0 + 50)});
  own.Xdo({"mouseup", "1"});
  ASSERT_TRUE(PollUntil([&] { return geometry() && x == x0 + 120 && y == y0 + 40; }, kBoundMs, 50))
      << "the drag did not move the window: " << x << "," << y;

  own.Kill();
  EXPECT_GE(p.Wait(), 0) << "the gadget outlived its display";
  Settings saved;
  SetDefaultSettings(&saved, 0);
  ASSERT_EQ(LoadSettings(&saved, (dir_ + "/" + kProfileName).c_str()), 0);
  EXPECT_EQ(saved.placement.x, x) << ReadFileText(p.Err());
  EXPECT_EQ(saved.placement.y, 768 - y - cy) << "bottom-up, on the 768 pixels high screen";
  EXPECT_EQ(saved.placement.cx, cx);
}

// A switch flipped from the menu is in the profile while the gadget runs, so a
// kill -9 a moment later loses nothing.
TEST_F(ProgramTest, SwitchFromTheMenuIsSavedAtOnceAndSurvivesKill9) {
  WriteProfile();   // NOTIFY on, as the defaults have it
  const std::string profile = dir_ + "/" + kProfileName;
  Program p;
  ASSERT_TRUE(Start(&p, "run"));
  ASSERT_TRUE(p.Painted()) << ReadFileText(p.Err());
  std::string w;
  ASSERT_TRUE(PollUntil([&] { return !(w = x_->Window("Kestrow")).empty(); }, kBoundMs, 50));
  auto notify = [&] {
    Settings s;
    SetDefaultSettings(&s, 0);
    s.notify = 7;   // neither value a save writes
    LoadSettings(&s, profile.c_str());
    return s.notify;
  };
  ASSERT_EQ(notify(), 1u);
  // The menu at the pointer; "Notify" is its sixth item (Disconnect, Settings,
  // Font..., History..., Open Router.Log, Notify).
  x_->Xdo({"mousemove", "--window", w, "20", "20"});
  x_->Xdo({"click", "3"});
  ASSERT_TRUE(PollUntil([&] {
    return !Capture({"xdotool", "search", "--onlyvisible", "--class", "kestrow"}, x_->display()).empty();
  }, kBoundMs, 50));
  for (int i = 0; i < 6; i++) x_->Xdo({"key", "Down"});
  x_->Xdo({"key", "Return"});
  EXPECT_TRUE(PollUntil([&] { return notify() == 0u; }, kBoundMs, 20))
      << "the switch is not in the profile while the gadget runs: " << ReadFileText(profile);
  p.Kill();   // SIGKILL: no save on the way out
  EXPECT_EQ(notify(), 0u) << ReadFileText(profile);
}

// The gadget on a read-only file system (its directory bound read-only onto
// itself in a mount namespace of its own): the disconnect log that cannot be
// written is said in a message box once, with the reason of the call that
// failed, and so are the lock and the save on standard error.
TEST_F(ProgramTest, ReadOnlyPlaceIsSaidWithItsReason) {
  if (std::system("/usr/bin/unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (needs root or CAP_SYS_ADMIN)";
  const std::string ro = dir_ + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0700), 0);
  WriteProfile(ro + "/" + kProfileName);
  {
    Settings s;
    SetDefaultSettings(&s, 1024);
    ASSERT_EQ(LoadSettings(&s, (ro + "/" + kProfileName).c_str()), 0);
    s.log = 1;
    ASSERT_EQ(SaveSettings(&s, (ro + "/" + kProfileName).c_str()), 0);
  }
  Program p;
  p.wrapper = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
               "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && cd \"$0\" && exec \"$@\"",
               ro};
  p.run_dir = ro;
  ASSERT_TRUE(Start(&p, "run"));
  ASSERT_TRUE(Confirm("Kestrow: Router.Log")) << "no word of the log that cannot be written: " << ReadFileText(p.Err());
  ASSERT_TRUE(p.Painted()) << ReadFileText(p.Err());
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  const std::string said = ReadFileText(p.Err());
  const std::string erofs = strerror(EROFS);
  EXPECT_NE(said.find(std::string("cannot lock ") + kProfileName + ".lock (" + erofs + ")"), std::string::npos) << said;
  EXPECT_NE(said.find("could not save the settings to " + ro + "/" + kProfileName + ": " + erofs), std::string::npos)
      << said;
  EXPECT_EQ(said.find(strerror(ENOENT)), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(ro + "/Router.Log"));
}

// ---------------------------------------------------------------------------

// A router on loopback that never answers: it takes the connection and says
// nothing, or (`accepts` false) its queue is full and it never accepts, so the
// handshake of the gadget's connection is never answered.
class MuteRouter {
 public:
  explicit MuteRouter(bool accepts) : accepts_(accepts) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, accepts ? 4 : 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (accepts) return;
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port_ = 0;
  }
  ~MuteRouter() {
    for (int fd : {peer_, filler_, fd_})
      if (fd >= 0) close(fd);
  }
  int port() const { return port_; }
  // True once the gadget's connection came (at once for a router that never accepts).
  bool Reached(int timeout_ms) {
    if (!accepts_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    peer_ = accept(fd_, nullptr, nullptr);
    return peer_ >= 0;
  }

 private:
  bool accepts_;
  int fd_ = -1, filler_ = -1, peer_ = -1;
  int port_ = 0;
};

// The escaped text of every entry a capture has of what went to the router, in
// order: what the client sent, however its writes were split into entries.
std::string SentInCapture(const std::string& text) {
  std::string sent;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');   // after the milliseconds
    if (space != std::string::npos && line.compare(space, 3, " > ") == 0) sent += line.substr(space + 3);
  }
  return sent;
}

// --capture: the sessions of a run are in the file, mode 0600, what the gadget
// typed among them, and the file is whole once the gadget has ended.
TEST_F(ProgramTest, CaptureHoldsTheSessionOfTheRun) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--steady"}));
  WriteProfile("", 100, 100, sim.address());
  const std::string capture = dir_ + "/run.capture";
  Program p;
  ASSERT_TRUE(Start(&p, "run", {"--capture", capture}));
  // The menu choices went out: the status screen was asked for.
  ASSERT_TRUE(PollUntil([&] { return SentInCapture(ReadFileText(capture)).find("24\\r\\n1\\r\\n") != std::string::npos; },
                        kBoundMs, 50))
      << ReadFileText(capture) << ReadFileText(p.Err());
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << ReadFileText(p.Err());
  const std::string text = ReadFileText(capture);
  EXPECT_EQ(text.rfind("kestrow-capture 1\nsession\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  struct stat st{};
  ASSERT_EQ(stat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second Kestrow with --capture on a profile in use is refused before it opens
// the capture: the first one's file keeps what it holds and goes on growing.
TEST_F(ProgramTest, ASecondCaptureOnAProfileInUseLeavesTheFirstsFileAlone) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--steady"}));
  WriteProfile("", 100, 100, sim.address());
  const std::string capture = dir_ + "/run.capture";
  Program first;
  ASSERT_TRUE(Start(&first, "first", {"--capture", capture}));
  std::string before;
  ASSERT_TRUE(PollUntil([&] { return SentInCapture(before = ReadFileText(capture)).find("24\\r\\n1\\r\\n") != std::string::npos; },
                        kBoundMs, 50))
      << before << ReadFileText(first.Err());
  Program second;
  ASSERT_TRUE(Start(&second, "second", {"--capture", capture}));
  ASSERT_TRUE(Confirm("Kestrow is already running")) << ReadFileText(second.Err());
  EXPECT_EQ(second.Wait(), 1);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << ReadFileText(first.Err());
  const std::string after = ReadFileText(capture);
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << after;
  std::vector<CaptureSession> sessions;
  std::string error;
  EXPECT_TRUE(CaptureParse(after, &sessions, &error)) << error << "\n" << after;
  EXPECT_EQ(after.substr(after.size() - 4), "end\n");
}

// Over SSH, a router whose key is not known yet is asked about with the key's
// fingerprint; Yes writes the key to the profile's known-hosts file, and the
// gadget logs in with it at once.
TEST_F(ProgramTest, AnAcceptedSshKeyIsWrittenAndTrusted) {
  TempDir keys("kestrow-program-ssh");
  ASSERT_TRUE(MakeKey(keys, "host"));
  ASSERT_TRUE(MakeKey(keys, "client"));
  const std::string record = dir_ + "/received";
  Sshd sshd;
  ASSERT_TRUE(sshd.Start(keys, keys.File("host"), "", keys.File("client.pub"), {"--record", record}));
  WriteProfile("", 100, 100, sshd.address());
  const std::string known = dir_ + "/kh/known_hosts";
  {
    std::ofstream profile(dir_ + "/" + kProfileName, std::ios::app);
    profile << "TRANSPORT=\"ssh\"\nSSHKEY=\"" << keys.File("client") << "\"\nSSHKNOWNHOSTS=\"" << known << "\"\n";
  }
  Program p;
  ASSERT_TRUE(Start(&p, "run"));
  std::string w;
  ASSERT_TRUE(PollUntil([&] { return !(w = x_->Window("Kestrow: Router Key")).empty(); }, kBoundMs, 50))
      << ReadFileText(p.Err());
  EXPECT_FALSE(fs::exists(known)) << "nothing is written before the answer";
  ASSERT_TRUE(Confirm("Kestrow: Router Key", "y"));
  // The key, once, in the file; then the login, up to the status screen's "1".
  ASSERT_TRUE(PollUntil([&] { return ReadFileText(record).find("1\r\n") != std::string::npos; }, kBoundMs, 50))
      << ReadFileText(record) << ReadFileText(p.Err());
  EXPECT_EQ(ReadFileText(known), sshd.KnownHostsLine(keys.File("host.pub")));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << ReadFileText(p.Err());
}

class QuitWithAMuteRouter : public ProgramTest, public ::testing::WithParamInterface<bool> {};

// Quit (SIGTERM ends the gadget as Quit does) does not wait for a router that
// never answers, whether it is in the middle of the connect or logged in to one
// that says nothing: the reader is stopped and joined, the settings are saved, and
// the exit is clean. docs/performance.md has the time it takes.
TEST_P(QuitWithAMuteRouter, EndsAtOnce) {
  MuteRouter router(GetParam());
  ASSERT_GT(router.port(), 0);
  WriteProfile("", 100, 100, "127.0.0.1:" + std::to_string(router.port()));
  Program p;
  ASSERT_TRUE(Start(&p, "run"));
  ASSERT_TRUE(p.Painted()) << ReadFileText(p.Err());
  ASSERT_TRUE(router.Reached(kBoundMs));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << ReadFileText(p.Err());
  EXPECT_EQ(ReadFileText(p.Err()).find("kestrow:"), std::string::npos) << ReadFileText(p.Err());
}

INSTANTIATE_TEST_SUITE_P(Routers, QuitWithAMuteRouter, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Accepts" : "MidConnect"); });

}  // namespace
