// The settings dialog's router type: with router definitions found it lists the
// built-in console first and then each type, shows the user name field for a
// type that logs in with one, refuses OK without that name, and hands what is
// chosen to the profile and the reader.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "status/definition.h"
#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

template <typename W>
W* Item(QDialog* d, unsigned id) { return d->findChild<W*>(QString::number(id)); }

}  // namespace

class RouterTypeDialogTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The bundled definitions in this run's user folder of them.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data);
    routers_ = std::string(data) + "/kestrow/routers";
    std::filesystem::create_directories(routers_);
    for (const char* f : {"cli-keyvalue.toml", "cli-table.toml"})
      std::filesystem::copy_file(std::string(KESTROW_SOURCE_ROUTERS) + "/" + f, routers_ + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
    ProgramTest::SetUp();
    WriteProfile(DeadAddress(), [](Settings* s) { std::strcpy(s->password, "sesame"); });
    Start();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    std::filesystem::remove_all(routers_);
  }
  bool Run(const std::function<void(QDialog*)>& act) { return RunMenuDialog(IDM_SETTINGS, act); }
  std::string routers_;
};

TEST_F(RouterTypeDialogTest, ListsTheTypesAndKeepsTheChoiceWithItsUserName) {
  QStringList listed;
  bool user_hidden_at_first = false, user_shown_for_keyvalue = false, user_hidden_for_table = false;
  QString said;
  ASSERT_TRUE(Run([&](QDialog* d) {
    auto* types = Item<QComboBox>(d, IDC_ROUTERTYPE);
    ASSERT_NE(types, nullptr);
    for (int i = 0; i < types->count(); ++i) listed << types->itemText(i);
    auto* user = Item<QLineEdit>(d, IDC_USER);
    user_hidden_at_first = types->currentIndex() == 0 && !user->isVisible();
    types->setCurrentIndex(2);
    user_hidden_for_table = !user->isVisible();
    types->setCurrentIndex(1);
    user_shown_for_keyvalue = user->isVisible();
    // OK without the user name: a message, and the dialog stays.
    OnDialog([&](QDialog* box) {
      if (auto* m = qobject_cast<QMessageBox*>(box)) said = m->text();
      box->close();
      QTimer::singleShot(0, d, [d, user] {
        user->setText("admin");
        Item<QPushButton>(d, DID_OK)->click();
      });
    }, d);
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_EQ(listed, (QStringList{"Built-in menu console", "cli-keyvalue", "cli-table"}));
  EXPECT_TRUE(user_hidden_at_first);
  EXPECT_TRUE(user_hidden_for_table);
  EXPECT_TRUE(user_shown_for_keyvalue);
  EXPECT_TRUE(said.contains("logs in with a user name")) << said.toStdString();
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    EXPECT_EQ(std::string(app_->settings.router_type, strnlen(app_->settings.router_type, kTextSize)), "cli-keyvalue");
    EXPECT_EQ(std::string(app_->settings.router_user, strnlen(app_->settings.router_user, kTextSize)), "admin");
  }
  const std::string profile = ReadFileText(kProfileName);
  EXPECT_NE(profile.find("\nROUTERTYPE="), std::string::npos) << profile;
  const auto def = RouterTargetDefinition(&app_->target);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "cli-keyvalue");
  EXPECT_STREQ(RouterTargetUser(&app_->target).c_str(), "admin");

  // Back to the built-in console: the profile loses the keys.
  ASSERT_TRUE(Run([&](QDialog* d) {
    Item<QComboBox>(d, IDC_ROUTERTYPE)->setCurrentIndex(0);
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_EQ(ReadFileText(kProfileName).find("ROUTERTYPE="), std::string::npos);
  const auto builtin = RouterTargetDefinition(&app_->target);
  EXPECT_TRUE(!builtin || builtin.get() == &BuiltinDefinition()) << "the built-in console";
}
