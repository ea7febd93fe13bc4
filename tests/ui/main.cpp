// Window suites: Qt on the offscreen platform unless told otherwise, no session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/pm/winsys.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No session bus: the programs these suites start must not notify the desktop
  // of whoever runs them (the notification suites bring a bus of their own).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/kestrow-tests-have-no-session-bus", 1);
  ::testing::InitGoogleTest(&argc, argv);
  WinInitialize(0);
  return RUN_ALL_TESTS();
}
