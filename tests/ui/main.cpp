// Window suites: Qt on the offscreen platform unless told otherwise, no session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/pm/winsys.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The program talks to the session bus (the keyring, notifications): never to
  // the desktop's own from a test. A suite that needs a bus starts its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrow-tests-have-no-session-bus", 1);
  ::testing::InitGoogleTest(&argc, argv);
  WinInitialize(0);
  return RUN_ALL_TESTS();
}
