// The files under contrib/: the systemd unit through systemd-analyze verify.
// (The Prometheus rules and their unit tests run through promtool as CTest
// tests of their own.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "monitor_support.h"

namespace {

// Runs `cmd` through the shell with its output in `out`; the exit status.
int RunShell(const std::string& cmd, const std::string& out) {
  int rc = std::system((cmd + " > " + out + " 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// systemd-analyze verify, which also looks up the unit's Documentation= man
// pages: in the build's own (MANPATH), or not at all when they are not built.
#ifdef KESTROW_MAN_DIR
const std::string kVerify = "MANPATH=" KESTROW_MAN_DIR " systemd-analyze verify ";
#else
const std::string kVerify = "systemd-analyze verify --man=no ";
#endif

TEST(SystemdUnit, VerifiesCleanWithTheBuiltMonitor) {
  if (RunShell("systemd-analyze --version", "/dev/null") != 0)
    GTEST_SKIP() << "systemd-analyze cannot run here (Debian package systemd)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string unit = ReadFileText(KESTROW_SOURCE_DIR "/contrib/systemd/kestrow-monitor.service.in");
  ASSERT_NE(unit.find("@KESTROW_MONITOR_PATH@"), std::string::npos);
  unit = std::regex_replace(unit, std::regex("@KESTROW_MONITOR_PATH@"), KESTROW_MONITOR);
  unit = std::regex_replace(unit, std::regex("@KESTROW_MONITOR_CONFIG@"), "/etc/kestrow/monitor.toml");
  unit = std::regex_replace(unit, std::regex("@KESTROW_CONFIG_DIR@"), "/etc/kestrow");
  EXPECT_FALSE(std::regex_search(unit, std::regex("@[A-Z_]+@"))) << "a placeholder the build fills in is left: " << unit;
  for (const char* want : {"Type=notify\n", "WatchdogSec=", "DynamicUser=yes\n", "StateDirectory=kestrow-monitor\n",
                           "ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "ExecReload=/bin/kill -HUP $MAINPID\n"})
    EXPECT_NE(unit.find(want), std::string::npos) << want;
  const std::string path = dir / "kestrow-monitor.service";
  ASSERT_TRUE(WriteFileMode(path, unit, 0644));
  const std::string out = dir / "verify.txt";
  EXPECT_EQ(RunShell(kVerify + path, out), 0) << ReadFileText(out);
  // verify only warns about settings it does not understand; any word about our unit is a fault.
  EXPECT_EQ(ReadFileText(out).find("kestrow-monitor.service"), std::string::npos) << ReadFileText(out);

  // The check itself catches a broken unit.
  ASSERT_TRUE(WriteFileMode(path, std::regex_replace(unit, std::regex("Type=notify"), "Type=notfy"), 0644));
  RunShell(kVerify + path, out);
  EXPECT_NE(ReadFileText(out).find("kestrow-monitor.service"), std::string::npos);
}

}  // namespace
