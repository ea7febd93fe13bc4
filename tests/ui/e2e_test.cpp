// End to end: the real program under Xvfb, in a temporary directory, against
// kestrow-routersim on 127.0.0.1, driven with xdotool like a user would.
// The screenshot of the panel showing the simulator's values is kept as
// build/test-artifacts/e2e-panel.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "history_fixture.h"
#include "settings/settings.h"
#include "status/status.h"
#include "test_support.h"
#include "ui/panel.h"
#include "ui/pm/winsys_qt.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr int kWaitS = 15;   // bound on each wait

// A child process with optional stdout capture; killed at the end if still running.
struct Child {
  pid_t pid = -1;
  int out = -1;   // read end of its stdout, when captured
  ~Child() { Kill(); }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
  // Waits for the exit; returns the exit code, or -1 when it did not end in time.
  int Wait(int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int st;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
};

// Starts `args` in `cwd` with `env_add` added; stdout captured or dropped,
// stderr appended to `err` (dropped when empty).
bool Spawn(Child* c, const std::vector<std::string>& args, const std::vector<std::string>& env_add,
           const std::string& cwd, bool capture, int keep_fd = -1, const std::string& err = "") {
  int pipefd[2] = {-1, -1};
  if (capture && pipe2(pipefd, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (capture) dup2(pipefd[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (!capture) dup2(devnull, 1);
    int errfd = err.empty() ? devnull : open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(errfd < 0 ? devnull : errfd, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    for (const auto& e : env_add) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  c->pid = pid;
  if (capture) {
    close(pipefd[1]);
    c->out = pipefd[0];
  }
  return true;
}

// Reads one line from `fd` within the bound.
std::string ReadLine(int fd) {
  std::string s;
  auto end = Clock::now() + std::chrono::seconds(kWaitS);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (Clock::now() < end) {
    char ch;
    ssize_t n = read(fd, &ch, 1);
    if (n == 1) {
      if (ch == '\n') return s;
      s += ch;
    } else if (n == 0) {
      return s;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return s;
}

// Checks `ok` every 100 ms until it holds or `seconds` pass.
bool Eventually(const std::function<bool()>& ok, int seconds = kWaitS) {
  return PollUntil(ok, seconds * 1000, 100);
}


class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("kestrow-e2e");
    ASSERT_FALSE(dir_.empty());
    bin_ = TestBinDir();
    artifacts_ = fs::path(bin_).parent_path() / "test-artifacts";
    fs::create_directories(artifacts_);
    ASSERT_TRUE(fs::exists(bin_ + "/kestrow")) << "build the program first";
    ASSERT_TRUE(fs::exists(bin_ + "/kestrow-routersim"));

    // Xvfb on a display number it picks itself. -noreset: by default the
    // server resets whenever its last client leaves (each xdotool run, the
    // program at Quit), and a client connecting during a reset is refused.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_TRUE(Spawn(&xvfb_, {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                               "-dpi", "96", "-nolisten", "tcp", "-noreset"}, {}, "", false, fds[1]));
    close(fds[1]);
    std::string display = ReadLine(fds[0]);
    close(fds[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start (is it installed? scripts/install-deps.sh)";
    display_ = "DISPLAY=:" + display;

    ASSERT_TRUE(Spawn(&sim_, {bin_ + "/kestrow-routersim", "--port", "0", "--steady", "--tx", "64", "--rx",
                              "1024", "--ip", "203.0.113.7", "--record", dir_ + "/router-input"},
                      {}, dir_, true, -1, dir_ + "/routersim.err"));
    port_ = ReadLine(sim_.out);
    ASSERT_FALSE(port_.empty());

    Settings s;
    SetDefaultSettings(&s, kScreenW);
    std::string address = "127.0.0.1:" + port_;
    std::memset(s.router_address, 0, sizeof s.router_address);
    std::memcpy(s.router_address, address.data(), address.size());
    std::strcpy(s.font, "10.DejaVu Sans Mono");
    s.log = 1;
    s.placement.x = 100;
    s.placement.y = 100;
    ASSERT_EQ(SaveSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);
  }
  void TearDown() override {
    kestrow_.Kill();
    sim_.Kill();
    xvfb_.Kill();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  // With `wayland_session`, the program sees a Wayland session with XWayland
  // beside it and no platform asked for; it still places itself, through X11.
  void StartProgram(const std::string& shot, bool wayland_session = false) {
    std::vector<std::string> env = {display_, "KESTROW_SCREENSHOT=" + shot};
    if (wayland_session) {
      env.insert(env.end(), {"QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=kestrow-test-no-such-display",
                             "XDG_SESSION_TYPE=wayland"});
    } else {
      env.push_back("QT_QPA_PLATFORM=xcb");
    }
    ASSERT_TRUE(Spawn(&kestrow_, {bin_ + "/kestrow"}, env, dir_, false, -1, dir_ + "/kestrow.err"));
    ASSERT_TRUE(Eventually([&] { return !Window().empty(); })) << "no window named Kestrow";
  }
  // Where the program saves its screenshots (in the temporary directory).
  std::string Shot(const char* name = "live.png") const { return dir_ + "/" + name; }

  // Runs a command on the test's display; its stdout.
  std::string Run(const std::vector<std::string>& args) {
    Child c;
    if (!Spawn(&c, args, {display_}, dir_, true)) return "";
    std::string out, line;
    fcntl(c.out, F_SETFL, 0);
    char buf[256];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    c.Wait(kWaitS);
    return out;
  }
  std::string Window() {
    std::string out = Run({"xdotool", "search", "--onlyvisible", "--name", "^Kestrow$"});
    return out.substr(0, out.find('\n'));
  }
  // How many windows of the program are mapped (its panel, its open menu).
  int VisibleWindows() {
    std::string out = Run({"xdotool", "search", "--onlyvisible", "--class", "^kestrow$"});
    return int(std::count(out.begin(), out.end(), '\n'));
  }
  // The window's X position and size (origin top left).
  bool Geometry(int* x, int* y, int* w, int* h) {
    std::string out = Run({"xdotool", "getwindowgeometry", "--shell", Window()});
    return std::sscanf(std::strstr(out.c_str(), "X=") ? std::strstr(out.c_str(), "X=") : "", "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d",
                       x, y, w, h) == 4;
  }
  // Starts openbox on the test's display into *wm; false when it did not come up.
  bool StartOpenbox(Child* wm) {
    return Spawn(wm, {"openbox", "--sm-disable"}, {display_}, dir_, false, -1, dir_ + "/openbox.err") &&
           Eventually([&] {
             return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
           });
  }
  void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    Run(all);
  }
  Settings SavedProfile() {
    Settings s;
    SetDefaultSettings(&s, 0);
    EXPECT_EQ(LoadSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);
    return s;
  }

  std::string dir_, bin_, display_, port_;
  fs::path artifacts_;
  Child xvfb_, sim_, kestrow_;
};

// Whether the router recorded in `record` got the disconnect line: a second "1"
// line after the login's "24" CR LF "1" CR LF; option refusals (IAC and two
// bytes) may come in between.
bool GotDisconnect(const std::string& record) {
  std::string in = ReadFileText(record), text;
  for (size_t i = 0; i < in.size(); i++) {
    if (static_cast<unsigned char>(in[i]) == 0xFF) i += 2;
    else text += in[i];
  }
  return text.find("24\r\n1\r\n1\r\n") != std::string::npos;
}

bool Green(QRgb p) { return qGreen(p) > 100 && qRed(p) < 60 && qBlue(p) < 60; }

// Columns of `img` that hold ink between the baseline at bottom-up `y` and
// `ascent` above it, in [x0, x1): the shape of the text written there.
std::vector<int> InkColumns(const QImage& img, int y, int ascent, int x0, int x1) {
  std::vector<int> cols;
  int base = img.height() - y;
  for (int x = x0; x < x1 && x < img.width(); x++)
    for (int row = std::max(0, base - ascent); row < base; row++)
      if (Green(img.pixel(x, row))) {
        cols.push_back(x);
        break;
      }
  return cols;
}

// What the panel must look like with the simulator's steady values, drawn by
// the panel code itself on a window of the same font, offscreen.
struct Expected {
  QImage img;
  LONG line_height, value_column, ascent;
};

MRESULT ExpectedProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    auto* v = static_cast<LinkValues*>(WinQueryWindowPtr(hwnd, QWL_USER));
    static Settings s{};
    static std::mutex lock;
    s.placement.cx = WinQtWidget(hwnd)->window()->width();
    s.tx_max = v->tx_rate;
    s.rx_max = v->rx_rate;
    PanelSize size = MeasurePanel(hwnd);
    RECTL update;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &update);
    DrawPanel(hps, update, *v, &s, &lock, size.line_height, size.value_column);
    WinEndPaint(hps);
    return 0;
  }
  if (msg == WM_CREATE) WinSetWindowPtr(hwnd, QWL_USER, reinterpret_cast<void*>(mp1));
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

Expected DrawExpected(LinkValues* v) {
  WinRegisterClass(0, "Expected", ExpectedProc, 0, 0);
  HWND client;
  ULONG fcf = FCF_DLGBORDER;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Expected", "expected", WS_VISIBLE, nullptr, 0, &client, v);
  const char font[] = "10.DejaVu Sans Mono";
  WinSetPresParam(client, PP_FONTNAMESIZE, sizeof font, font);
  FONTMETRICS fm;
  HPS probe = WinGetPS(client);
  GpiQueryFontMetrics(probe, sizeof fm, &fm);
  WinReleasePS(probe);
  PanelSize size = MeasurePanel(client);
  WinSetWindowPos(frame, HWND_TOP, 0, 0, size.cx, size.cy, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  Expected e{WinQtWidget(frame)->grab().toImage().convertToFormat(QImage::Format_RGB32), size.line_height,
             size.value_column, fm.lMaxAscender};
  WinDestroyWindow(frame);
  return e;
}

}  // namespace

TEST_F(EndToEndTest, ShowsTheRouterLogsADropSavesOnQuitAndReopensThere) {
  StartProgram(Shot());
  int x, y, w, h;
  ASSERT_TRUE(Geometry(&x, &y, &w, &h));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(kScreenH - y - h, 100) << "opens at the stored lower-left corner";

  // The panel shows the simulator's values: the rows with steady values look
  // exactly as the panel code draws those values.
  LinkValues v{};
  std::strcpy(v.status, "Up");
  std::strcpy(v.ip, "203.0.113.7");
  v.tx_rate = 64 * 8;
  v.rx_rate = 1024 * 8;
  Expected want = DrawExpected(&v);
  ASSERT_EQ(want.img.width(), w);
  ASSERT_EQ(want.img.height(), h);
  const int rows[] = {0, 2, 5, 6};  // Tx, Rx, IP address, status; the uptime moves on
  const LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  QImage got;
  bool same = Eventually([&] {
    got = QImage(QString::fromStdString(Shot())).convertToFormat(QImage::Format_RGB32);
    if (got.size() != want.img.size()) return false;
    for (int row : rows) {
      int yb = int(b + 3 + row * want.line_height);  // in frame pixels from the bottom
      if (InkColumns(got, yb, int(want.ascent), 0, w) != InkColumns(want.img, yb, int(want.ascent), 0, w)) return false;
    }
    return true;
  });
  std::string kept = (artifacts_ / "e2e-panel.png").string();
  got.save(QString::fromStdString(kept));
  EXPECT_TRUE(same) << "the screenshot " << kept << " does not show the simulator's values";
  // And the uptime row holds a value too.
  EXPECT_FALSE(InkColumns(got, int(b + 3 + 4 * want.line_height), int(want.ascent), int(b + want.value_column), w).empty());

  // The uptime row of the saved screenshot, so that waits can follow the
  // program's ticks: the uptime moves on once a second, and each value shown
  // is a repaint after the window saw it.
  const int uptime_base = h - int(b + 3 + 4 * want.line_height);  // Qt row of the baseline
  const QRect uptime_row(int(b + want.value_column), std::max(0, uptime_base - int(want.ascent)),
                         w - int(b + want.value_column), int(want.ascent));
  // Waits until the uptime row has shown `n` different values.
  auto uptime_moves_on = [&](int n) {
    std::vector<QImage> seen;
    return Eventually([&] {
      QImage img = QImage(QString::fromStdString(Shot())).convertToFormat(QImage::Format_RGB32);
      if (img.size() != want.img.size()) return false;
      QImage row = img.copy(uptime_row);
      if (std::find(seen.begin(), seen.end(), row) == seen.end()) seen.push_back(row);
      return int(seen.size()) >= n;
    });
  };

  // A double click sends the disconnect line; the simulator drops the link and
  // the drop makes exactly one line in Router.Log. First let a tick see the
  // live uptime (a drop is measured against the uptime of the tick before):
  // three uptimes shown are two seconds, which hold a tick.
  ASSERT_TRUE(uptime_moves_on(3)) << "the uptime does not move on";
  const std::string log = dir_ + "/Router.Log";
  Xdo({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2)});
  auto disconnected = [&] { return GotDisconnect(dir_ + "/router-input"); };
  Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_TRUE(Eventually(disconnected)) << "the router did not receive the disconnect line of one double click";
  EXPECT_TRUE(Eventually([&] { return fs::exists(log); })) << "no drop logged";
  // The link comes back and its uptime moves on again: three more values
  // shown (the zero uptime while down, then the new uptimes) span ticks that
  // would have logged a second line.
  EXPECT_TRUE(uptime_moves_on(3)) << "the uptime does not move on after the drop";
  std::string entries = ReadFileText(log);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 1) << entries;
  EXPECT_TRUE(entries.ends_with("\r\n"));

  // Drag it 100 right and 50 up, then Quit from the popup menu.
  Xdo({"mousemove", std::to_string(x + 10), std::to_string(y + 10)});
  Xdo({"mousedown", "1"});
  Xdo({"mousemove", std::to_string(x + 60), std::to_string(y - 15)});
  Xdo({"mousemove", std::to_string(x + 110), std::to_string(y - 40)});
  Xdo({"mouseup", "1"});
  ASSERT_TRUE(Eventually([&] {
    int nx, ny, nw, nh;
    return Geometry(&nx, &ny, &nw, &nh) && nx == x + 100 && ny == y - 50;
  })) << "the drag did not move the window";
  Xdo({"mousemove", std::to_string(x + 100 + w / 2), std::to_string(y - 50 + h / 2)});
  Xdo({"click", "3"});
  // The menu is a second visible window of the program.
  ASSERT_TRUE(Eventually([&] { return VisibleWindows() >= 2; })) << "the right click opened no menu";
  Xdo({"key", "Up", "Return"});  // the last item: Quit
  EXPECT_EQ(kestrow_.Wait(kWaitS), 0) << "Quit did not end the program with 0";

  Settings saved = SavedProfile();
  EXPECT_EQ(saved.placement.x, 200);
  EXPECT_EQ(saved.placement.y, 150);
  EXPECT_EQ(saved.placement.cx, w);
  EXPECT_EQ(saved.tx_max, 64 * 8);
  EXPECT_EQ(saved.rx_max, 1024 * 8);
  EXPECT_STREQ(saved.font, "10.DejaVu Sans Mono");

  // The next start, this time as in a Wayland session, opens at the saved
  // place; SIGTERM ends it like Quit.
  StartProgram(Shot("reopened.png"), true);
  ASSERT_TRUE(Geometry(&x, &y, &w, &h));
  EXPECT_EQ(x, 200);
  EXPECT_EQ(kScreenH - y - h, 150);
  // A screenshot is taken from the message loop, which runs once start-up,
  // the signal handlers included, is done.
  ASSERT_TRUE(Eventually([&] { return fs::exists(Shot("reopened.png")); })) << "the reopened window never painted";
  kill(kestrow_.pid, SIGTERM);
  EXPECT_EQ(kestrow_.Wait(kWaitS), 0);
  EXPECT_EQ(SavedProfile().placement.x, 200);
}

// The link history: a drop (the disconnect command) and the router closing the
// session give a line-drop and a connection-ended outage in Kestrow.History, the
// history holds exactly one drop event per Router.Log line, and "History..." opens
// the History window.
TEST_F(EndToEndTest, HistoryHoldsTheDropsAndTheClosedConnection) {
  Child sim;
  ASSERT_TRUE(Spawn(&sim, {bin_ + "/kestrow-routersim", "--port", "0", "--steady", "--close-after", "14",
                           "--record", dir_ + "/history-input"},
                    {}, dir_, true, -1, dir_ + "/routersim-history.err"));
  std::string port = ReadLine(sim.out);
  ASSERT_FALSE(port.empty());
  Settings s = SavedProfile();
  std::string address = "127.0.0.1:" + port;
  std::memset(s.router_address, 0, sizeof s.router_address);
  std::memcpy(s.router_address, address.data(), address.size());
  ASSERT_EQ(SaveSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);

  StartProgram(Shot());
  const std::string log = dir_ + "/Router.Log";
  int x, y, w, h;
  ASSERT_TRUE(Geometry(&x, &y, &w, &h));
  Xdo({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2)});
  // A double click drops the link.
  auto dropped = [&] { return GotDisconnect(dir_ + "/history-input"); };
  ASSERT_TRUE(Eventually([&] { return ReadFileText(dir_ + "/history-input").find("24\r\n1\r\n") != std::string::npos; }));
  for (int attempt = 0; attempt < 3 && !dropped(); attempt++) {  // a loaded machine may split the clicks
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    Eventually(dropped, 3);
  }
  ASSERT_TRUE(dropped()) << "the router did not receive the disconnect line";
  // Wait for the drop in Router.Log and for the second login, which follows the
  // router closing the first session.
  auto logins = [&] {
    std::string in = ReadFileText(dir_ + "/history-input");
    size_t n = 0;
    for (size_t at = 0; (at = in.find("24\r\n1\r\n", at)) != std::string::npos; at += 7) ++n;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return !ReadFileText(log).empty() && logins() >= 2; }, 40))
      << "no drop logged or no second login";

  // "History..." from the popup menu loads the window's module and opens it: the
  // fourth item from the top (Disconnect, Settings, Font..., History...).
  auto history_window = [&] {
    return !Run({"xdotool", "search", "--onlyvisible", "--name", "^Kestrow History$"}).empty();
  };
  for (int attempt = 0; attempt < 3 && !history_window(); attempt++) {  // the menu may come late on a loaded machine
    Xdo({"click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Xdo({"key", "Down", "Down", "Down", "Down", "Return"});
    Eventually(history_window, 5);
  }
  EXPECT_TRUE(history_window()) << "no window named Kestrow History; " << ReadFileText(dir_ + "/kestrow.err");
  kill(kestrow_.pid, SIGTERM);
  ASSERT_EQ(kestrow_.Wait(kWaitS), 0);

  std::string entries = ReadFileText(log);
  long lines = std::count(entries.begin(), entries.end(), '\n');
  RawDb raw(dir_ + "/Kestrow.History", SQLITE_OPEN_READONLY);
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(lines, 1) << entries;
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 1"), lines) << entries;
  EXPECT_GE(raw.Int("SELECT count(*) FROM outages WHERE cause = 1"), 1);
  EXPECT_GE(raw.Int("SELECT count(*) FROM outages WHERE cause = 3"), 1);
  EXPECT_GE(raw.Int("SELECT count(*) FROM events WHERE kind = 4 AND a = 'Router Closed'"), 1);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 6"), 1);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM events WHERE kind = 7"), 1);
  // Each drop's uptime before it is the one its Router.Log line names.
  EXPECT_NE(entries.find(raw.Text("SELECT a FROM events WHERE kind = 1 ORDER BY rowid LIMIT 1") + "\r\n"),
            std::string::npos);
}

// A drag with the pointer (xdotool's real button and motions) moves the window
// itself while the button is down, under a window manager that moves it (its
// own move) and without one (the window follows the pointer itself); Esc puts
// it back. Where it ends is in the profile at once, before Kestrow ends.
struct DragWay {
  const char* name;
  bool window_manager;
  bool cancel;
};

class EndToEndDragTest : public EndToEndTest, public ::testing::WithParamInterface<DragWay> {};

TEST_P(EndToEndDragTest, TheWindowFollowsThePointer) {
  const DragWay& way = GetParam();
  Child wm;
  if (way.window_manager) {
    ASSERT_TRUE(StartOpenbox(&wm)) << "openbox did not start: " << ReadFileText(dir_ + "/openbox.err");
  }
  StartProgram(Shot());
  ASSERT_TRUE(Eventually([&] { return fs::exists(Shot()); })) << "the window never painted";
  int x, y, w, h;
  ASSERT_TRUE(Geometry(&x, &y, &w, &h));
  auto at = [&](int want_x, int want_y) {
    int ax, ay, aw, ah;
    return Eventually([&] { return Geometry(&ax, &ay, &aw, &ah) && ax == want_x && ay == want_y; }, 5);
  };
  const int px = x + w / 2, py = y + h / 2;
  Xdo({"mousemove", std::to_string(px), std::to_string(py)});
  Xdo({"mousedown", "1"});
  // The window is where the pointer took it while the button is still down.
  for (auto [dx, dy] : {std::pair{20, 10}, std::pair{60, 40}, std::pair{110, 70}}) {
    Xdo({"mousemove", std::to_string(px + dx), std::to_string(py + dy)});
    int gx = 0, gy = 0, gw, gh;
    EXPECT_TRUE(at(x + dx, y + dy)) << "during the drag: " << (Geometry(&gx, &gy, &gw, &gh), gx) << "," << gy
                                    << ", wanted " << x + dx << "," << y + dy;
  }
  if (way.cancel) Xdo({"key", "Escape"});
  Xdo({"mouseup", "1"});
  const int end_x = way.cancel ? x : x + 110, end_y = way.cancel ? y : y + 70;
  EXPECT_TRUE(at(end_x, end_y)) << "after the drag";
  // The profile's placement is bottom-up, from the screen's lower left corner.
  EXPECT_TRUE(Eventually([&] {
    Settings s = SavedProfile();
    return s.placement.x == end_x && s.placement.y == kScreenH - (end_y + h);
  })) << "saved at " << SavedProfile().placement.x << "," << SavedProfile().placement.y;
}

INSTANTIATE_TEST_SUITE_P(Ways, EndToEndDragTest, ::testing::Values(
    DragWay{"WindowManagersMove", true, false},
    DragWay{"WindowManagersMoveCancelledWithEsc", true, true},
    DragWay{"OwnMove", false, false},
    DragWay{"OwnMoveCancelledWithEsc", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A move Kestrow did not make (the window manager's keyboard move or modifier
// drag, another program's request such as xdotool's here; without a window
// manager the X server's) is kept in the profile as a drag's is.
class EndToEndOtherMoveTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndToEndOtherMoveTest, IsKeptInTheProfile) {
  Child wm;
  if (GetParam()) {
    ASSERT_TRUE(StartOpenbox(&wm)) << "openbox did not start: " << ReadFileText(dir_ + "/openbox.err");
  }
  StartProgram(Shot());
  ASSERT_TRUE(Eventually([&] { return fs::exists(Shot()); })) << "the window never painted";
  int x, y, w, h;
  ASSERT_TRUE(Geometry(&x, &y, &w, &h));
  const int to_x = x - 130, to_y = y - 90;
  Xdo({"windowmove", Window(), std::to_string(to_x), std::to_string(to_y)});
  int ax = 0, ay = 0, aw, ah;
  ASSERT_TRUE(Eventually([&] { return Geometry(&ax, &ay, &aw, &ah) && ax == to_x && ay == to_y; }, 5))
      << "at " << ax << "," << ay;
  EXPECT_TRUE(Eventually([&] {
    Settings s = SavedProfile();
    return s.placement.x == to_x && s.placement.y == kScreenH - (to_y + h);
  })) << "saved at " << SavedProfile().placement.x << "," << SavedProfile().placement.y;
}

INSTANTIATE_TEST_SUITE_P(Ways, EndToEndOtherMoveTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WindowManager" : "NoWindowManager"); });

// A reboot of the router is one moment: Router.Log's time of it is the second
// the history's line-drop outage starts and its drop event is recorded.
TEST_F(EndToEndTest, ARebootIsOneMomentInRouterLogAndTheHistory) {
  Child sim;
  ASSERT_TRUE(Spawn(&sim, {bin_ + "/kestrow-routersim", "--port", "0", "--steady", "--reboot-after", "6",
                           "--down-for", "1", "--uptime", "5000"},
                    {}, dir_, true, -1, dir_ + "/routersim-reboot.err"));
  std::string port = ReadLine(sim.out);
  ASSERT_FALSE(port.empty());
  Settings s = SavedProfile();
  std::string address = "127.0.0.1:" + port;
  std::memset(s.router_address, 0, sizeof s.router_address);
  std::memcpy(s.router_address, address.data(), address.size());
  ASSERT_EQ(SaveSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);

  StartProgram(Shot());
  const std::string log = dir_ + "/Router.Log";
  ASSERT_TRUE(Eventually([&] { return !ReadFileText(log).empty(); }, 60)) << "no reboot logged";
  kill(kestrow_.pid, SIGTERM);
  ASSERT_EQ(kestrow_.Wait(kWaitS), 0);

  // "YYYY/MM/DD HH:MM:SS UPTIME" in local time, the first line.
  const std::string entries = ReadFileText(log);
  struct tm local{};
  ASSERT_NE(strptime(entries.c_str(), "%Y/%m/%d %H:%M:%S", &local), nullptr) << entries;
  local.tm_isdst = -1;
  const long logged = long(mktime(&local));
  RawDb raw(dir_ + "/Kestrow.History", SQLITE_OPEN_READONLY);
  EXPECT_EQ(raw.Int("SELECT started FROM outages WHERE cause = 1 ORDER BY started LIMIT 1"), logged) << entries;
  EXPECT_EQ(raw.Int("SELECT t FROM events WHERE kind = 1 ORDER BY t LIMIT 1"), logged) << entries;
  // Before it, the connection the reboot ended: a watching gap, not the line.
  EXPECT_GE(raw.Int("SELECT count(*) FROM outages WHERE cause = 3 AND started <= " + std::to_string(logged)), 1);
}

// A drop of 3 s in the history the gadget keeps. The menu console, seen every
// second, gives it from the moment the drop was seen for the 3 s (its session
// closed by the router later, so that the gadget's second login shows the
// outage over). On a command console the gadget reads every 5 s, the line-drop
// outage ends when the router's uptime says the line came up, before the
// reading that shows it up, and starts before the reading that saw the drop, in
// the middle of what bounds its start: off from the 3 s by at most half the
// time between two readings, and a second of rounding. Router.Log and the
// history give the uptimes as H:MM:SS.
struct DropConsole {
  const char* name;
  const char* style;     // kestrow-routersim --style
  const char* type;      // the profile's router type
  const char* user;      // its user name
  const char* command;   // what the gadget sends for each reading (the menu console: for each login)
  int more;              // how many more of them after the drop was logged show its outage over
};

class EndToEndDropLengthTest : public EndToEndTest, public ::testing::WithParamInterface<DropConsole> {};

TEST_P(EndToEndDropLengthTest, ADropOfThreeSecondsEndsWhenTheRouterSaysTheLineCameUp) {
  const DropConsole& c = GetParam();
  const std::string data = dir_ + "/data";
  fs::create_directories(data + "/kestrow/routers");
  for (const char* f : {"cli-keyvalue.toml", "cli-table.toml"})
    fs::copy_file(std::string(KESTROW_SOURCE_ROUTERS) + "/" + f, data + "/kestrow/routers/" + f);
  Child sim;
  std::vector<std::string> args = {bin_ + "/kestrow-routersim", "--port", "0", "--steady", "--style", c.style,
                                   "--user", "admin", "--uptime", "5000", "--drop-after", "12", "--down-for", "3",
                                   "--record", dir_ + "/drop-input"};
  if (c.type[0] == '\0') args.insert(args.end(), {"--close-after", "20"});
  ASSERT_TRUE(Spawn(&sim, args, {}, dir_, true, -1, dir_ + "/routersim-drop.err"));
  std::string port = ReadLine(sim.out);
  ASSERT_FALSE(port.empty());
  Settings s = SavedProfile();
  std::string address = "127.0.0.1:" + port;
  std::memset(s.router_address, 0, sizeof s.router_address);
  std::memcpy(s.router_address, address.data(), address.size());
  std::snprintf(s.router_type, sizeof s.router_type, "%s", c.type);
  std::snprintf(s.router_user, sizeof s.router_user, "%s", c.user);
  ASSERT_EQ(SaveSettings(&s, (dir_ + "/" + kProfileName).c_str()), 0);

  std::vector<std::string> env = {display_, "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=" + data};
  ASSERT_TRUE(Spawn(&kestrow_, {bin_ + "/kestrow"}, env, dir_, false, -1, dir_ + "/kestrow.err"));
  auto asked = [&] {
    const std::string in = ReadFileText(dir_ + "/drop-input");
    size_t n = 0;
    for (size_t at = 0; (at = in.find(c.command, at)) != std::string::npos; at += std::strlen(c.command)) ++n;
    return n;
  };
  const std::string log = dir_ + "/Router.Log";
  ASSERT_TRUE(Eventually([&] { return !ReadFileText(log).empty(); }, 60))
      << "no drop logged; " << ReadFileText(dir_ + "/kestrow.err");
  // Two more readings asked for: the one after the drop's has been read and
  // ticked; on the menu console, another login after the link was up again.
  const size_t at_drop = asked();
  ASSERT_TRUE(Eventually([&] { return asked() >= at_drop + c.more; }, 30)) << "the readings stopped";
  kill(kestrow_.pid, SIGTERM);
  ASSERT_EQ(kestrow_.Wait(kWaitS), 0);

  const std::regex clock("[0-9]+:[0-5][0-9]:[0-5][0-9]");
  const std::string entries = ReadFileText(log);
  EXPECT_TRUE(std::regex_match(entries, std::regex("[0-9/]{10} [0-9:]{8} [0-9]+:[0-5][0-9]:[0-5][0-9]\r\n")))
      << entries;
  RawDb raw(dir_ + "/Kestrow.History", SQLITE_OPEN_READONLY);
  ASSERT_EQ(raw.Int("SELECT count(*) FROM outages WHERE cause IN (1, 4)"), 1) << entries;
  ASSERT_EQ(raw.Int("SELECT count(*) FROM outages WHERE cause = 1 AND ended IS NOT NULL"), 1);
  EXPECT_TRUE(std::regex_match(raw.Text("SELECT uptime_before FROM outages WHERE cause = 1"), clock));
  EXPECT_TRUE(std::regex_match(raw.Text("SELECT b FROM events WHERE kind = 1"), clock));
  const long started = raw.Int("SELECT started FROM outages WHERE cause = 1");
  const long length = raw.Int("SELECT ended - started FROM outages WHERE cause = 1");
  const long dropped = raw.Int("SELECT t FROM events WHERE kind = 1");
  // A reading that showed the line down came with the drop: the status went to "Down" then.
  const bool seen_down =
      raw.Int("SELECT count(*) FROM events WHERE kind = 2 AND b = 'Down' AND abs(t - " + std::to_string(dropped) +
              ") <= 1") > 0;
  std::printf("%s: a 3 s drop lasted %ld s in the history (%s)\n", c.name, length,
              seen_down ? "a reading showed it down" : "no reading showed it down");
  RecordProperty("outage_seconds", static_cast<int>(length));
  if (c.type[0] == '\0') {   // the screen: as it always was, from the first update showing it down
    EXPECT_LE(started, dropped);
    EXPECT_NEAR(length, 3, 1);
    return;
  }
  EXPECT_LT(started, dropped) << "it starts before the reading that saw the drop";
  EXPECT_NEAR(length, 3, 4.5);
  if (seen_down) {
    const long up_again = raw.Int("SELECT t FROM events WHERE kind = 2 AND a = 'Down' AND b = 'Up'");
    EXPECT_LT(started + length, up_again) << "it ends when the line came up, before the reading that shows it up";
  } else {
    EXPECT_LT(started + length, dropped) << "it ends when the line came up, before the reading that shows it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, EndToEndDropLengthTest,
    ::testing::Values(DropConsole{"Menu", "menu", "", "", "24\r\n1\r\n", 1},
                      DropConsole{"KeyValue", "kv", "cli-keyvalue", "admin", "adsl info", 2},
                      DropConsole{"Table", "table", "cli-table", "", "show dsl", 2}),
    [](const ::testing::TestParamInfo<DropConsole>& i) { return std::string(i.param.name); });
