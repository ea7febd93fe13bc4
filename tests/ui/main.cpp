// Window suites: Qt on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/pm/winsys.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  WinInitialize(0);
  return RUN_ALL_TESTS();
}
