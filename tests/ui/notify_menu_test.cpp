// The popup menu's "Notify" switch: its check mark shows the NOTIFY setting,
// choosing it flips the setting, and the profile keeps the choice.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <fstream>

#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

// Each row gives a start state and a number of choices, and `saved` is that state flipped once per
// choice. StoredOffTurnsOn starts unchecked, is chosen once and ends as 1.
struct NotifyMenuCase {
  const char* name;
  const char* notify_line;   // the NOTIFY line of the profile; null: none
  bool checked;              // the check mark at start
  int choices;               // how often "Notify" is chosen
  uint32_t saved;            // NOTIFY in the profile afterwards
};
void PrintTo(const NotifyMenuCase& c, std::ostream* os) { *os << c.name; }

class NotifyMenu : public ProgramTest, public ::testing::WithParamInterface<NotifyMenuCase> {
 protected:
  // Opens the popup menu and returns its "Notify" item.
  QAction* NotifyItem() {
    // Sent, not posted: the handler has run by the time the call returns, so the popup can be
    // looked up at once.
    WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return nullptr;
    // The item is found by the command id in its data, so a changed label fails the text check in
    // the test, not this search.
    for (QAction* a : menu->actions())
      if (a->data().toUInt() == IDM_NOTIFY) return a;
    return nullptr;
  }
  static void ClosePopup() {
    if (QWidget* w = QApplication::activePopupWidget()) w->close();
  }
};

TEST_P(NotifyMenu, CheckMarkFollowsTheSwitchAndTheProfileKeepsIt) {
  const NotifyMenuCase& c = GetParam();
  {
    // The block closes the stream, which flushes the profile to disk before Start().
    std::ofstream p(kProfileName);
    p << "[SETTING]\nROUTERIP=\"" << DeadAddress() << "\"\n";
    if (c.notify_line) p << c.notify_line << "\n";
  }
  Start();
  QAction* item = NotifyItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "&Notify");
  EXPECT_TRUE(item->isCheckable());
  EXPECT_EQ(item->isChecked(), c.checked);
  // Each round opens a fresh popup and reads `before` from it, so the check holds whether or not
  // an earlier choice has been handled yet.
  for (int i = 0; i < c.choices; ++i) {
    item = NotifyItem();
    ASSERT_NE(item, nullptr);
    const bool before = item->isChecked();
    item->trigger();
    EXPECT_EQ(item->isChecked(), before) << "a click alone does not change the mark";
    ClosePopup();
  }
  // Queued behind the choices, so the loop works through them before the quit ends it.
  WinPostMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_QUIT, CMDSRC_MENU), 0);
  ASSERT_TRUE(RunLoop()) << "the message loop did not end";
  EXPECT_EQ(app_->settings.notify, c.saved);
  item = NotifyItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->isChecked(), c.saved != 0) << "the next popup shows the new state";
  ClosePopup();
  // The profile is read back after Stop(), into a separate Settings, so the result cannot come
  // from the program's own memory.
  Stop();

  Settings back;
  SetDefaultSettings(&back, 1000);
  back.notify = 77;   // anything the profile does not replace shows
  ASSERT_EQ(LoadSettings(&back, kProfileName), 0);
  EXPECT_EQ(back.notify, c.saved);
}

TEST_F(ProgramTest, MenuCheckMarksAreSetByTheProgramOnly) {
  WriteProfile(DeadAddress());
  Start();
  WinSendMsg(app_->client, WM_CONTEXTMENU, 0, 0);
  ASSERT_NE(app_->menu, nullptr);
  // The result says whether the mark could be set, not what it now is: clearing it gives TRUE as
  // well.
  EXPECT_TRUE(WinCheckMenuItem(app_->menu, IDM_NOTIFY, FALSE));
  EXPECT_FALSE(WinIsMenuItemChecked(app_->menu, IDM_NOTIFY));
  EXPECT_TRUE(WinCheckMenuItem(app_->menu, IDM_NOTIFY, TRUE));
  EXPECT_TRUE(WinIsMenuItemChecked(app_->menu, IDM_NOTIFY));
  EXPECT_FALSE(WinCheckMenuItem(app_->menu, 0, TRUE)) << "separators have no mark";
  EXPECT_FALSE(WinCheckMenuItem(app_->menu, 9999, TRUE));
  EXPECT_FALSE(WinIsMenuItemChecked(app_->menu, IDM_ABOUT));
  EXPECT_FALSE(WinCheckMenuItem(nullptr, IDM_NOTIFY, TRUE));
  if (QWidget* w = QApplication::activePopupWidget()) w->close();
}

// ChosenTwiceIsAsBefore goes from on to off and back to on, so 1 is saved; a lost or doubled
// choice would leave 0.
INSTANTIATE_TEST_SUITE_P(
    Switch, NotifyMenu,
    ::testing::Values(NotifyMenuCase{"ProfileWithoutTheKeyMeansOn", nullptr, true, 1, 0},
                      NotifyMenuCase{"StoredOffTurnsOn", "NOTIFY=00000000", false, 1, 1},
                      NotifyMenuCase{"ChosenTwiceIsAsBefore", "NOTIFY=01000000", true, 2, 1},
                      NotifyMenuCase{"NotChosenKeepsItOn", nullptr, true, 0, 1}),
    [](const ::testing::TestParamInfo<NotifyMenuCase>& i) { return std::string(i.param.name); });

}  // namespace
