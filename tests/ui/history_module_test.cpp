// The History window's module as the program loads it: opened, closed, unloaded
// once its window has been closed for a while (Qt Charts leaves the process), and
// loaded again for the next "History...".
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>

#include "history_fixture.h"
#include "test_support.h"
#include "ui/history/module.h"

namespace {

// Whether /proc/self/maps maps a file whose name holds `name`.
bool Mapped(const char* name) { return ReadFileText("/proc/self/maps").find(name) != std::string::npos; }

int VisibleHistoryWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Kestrow History" && w->isVisible()) ++n;
  }
  return n;
}

using HistoryModuleTest = HistoryDir;

TEST_F(HistoryModuleTest, ClosedWindowUnloadsTheModuleAndTheNextOpenLoadsIt) {
  History* store = HistoryOpen(Path().c_str(), kT0);
  ASSERT_TRUE(HistoryRecording(store)) << HistoryProblem(store);
  const std::string dir = HistoryModuleDir();
  ASSERT_FALSE(Mapped(kHistoryModuleName));
  ASSERT_FALSE(Mapped("libQt6Charts"));
  HistoryModule m;
  HistoryWindow* slot = nullptr;
  int64_t t = 1000000;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string error;
    ASSERT_TRUE(HistoryModuleShow(&m, dir.c_str(), &slot, store, nullptr, 0, kT0, &error)) << error;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(VisibleHistoryWindows(), 1);
    EXPECT_TRUE(Mapped("libQt6Charts"));
    // Open: kept, however long.
    HistoryModuleRelease(&m, &slot, t);
    HistoryModuleRelease(&m, &slot, t + 10 * kHistoryUnloadAfterMs);
    EXPECT_NE(m.handle, nullptr);

    HistoryModuleClose(&m, &slot);
    EXPECT_TRUE(PollUntil([&] { QApplication::processEvents(); return slot == nullptr; }, 5000));
    EXPECT_EQ(VisibleHistoryWindows(), 0);
    // Closed: kept for kHistoryUnloadAfterMs from when it was first seen closed.
    t += 20 * kHistoryUnloadAfterMs;
    HistoryModuleRelease(&m, &slot, t);
    HistoryModuleRelease(&m, &slot, t + kHistoryUnloadAfterMs - 1);
    EXPECT_NE(m.handle, nullptr);
    EXPECT_TRUE(Mapped(kHistoryModuleName));
    HistoryModuleRelease(&m, &slot, t + kHistoryUnloadAfterMs);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_FALSE(Mapped(kHistoryModuleName));
    EXPECT_FALSE(Mapped("libQt6Charts"));
    QApplication::processEvents();   // the panel's events go on after the unload
  }
  HistoryClose(store, kT0 + 1);
}

}  // namespace
