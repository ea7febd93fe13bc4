// Window suites: Qt on the offscreen platform unless told otherwise, no session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "ui/pm/winsys.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifndef KESTROW_TEST_KEEPS_LANGUAGE
  // The program's texts in English whatever the language of the shell that
  // runs the tests; the translation suites set theirs from ctest.
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
  setenv("LANG", "C.UTF-8", 1);
#endif
  // The program talks to the session bus (the keyring, notifications): never to
  // the desktop's own from a test. A suite that needs a bus starts its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrow-tests-have-no-session-bus", 1);
  // The notes of failed saves and the autostart entry go to a directory of
  // this run, never to the user's own.
  const char* tmp = std::getenv("TMPDIR");
  std::string xdg = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrow-ui-xdg-XXXXXX";
  if (!mkdtemp(xdg.data())) return 2;
  setenv("XDG_STATE_HOME", (xdg + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (xdg + "/config").c_str(), 1);
  // Router definitions are looked for here, never in the user's own folder.
  setenv("XDG_DATA_HOME", (xdg + "/data").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  WinInitialize(0);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(xdg, ec);
  return rc;
}
