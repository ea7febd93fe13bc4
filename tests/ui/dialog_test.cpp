// The settings and about dialogs, driven through real widgets.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "telnet/peer.h"
#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

// The key goes to the widget with the focus, as a user's would.
void KeyOnFocus(QDialog* d, Qt::Key key) {
  QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, key);
}

// Controls carry their numeric id, in decimal, as object name; the tests find check boxes, groups
// and buttons the same way.
QLineEdit* Field(QDialog* d, unsigned id) { return d->findChild<QLineEdit*>(QString::number(id)); }

// 25 letters, six more than the address field keeps.
constexpr char k25[] = "abcdefghijklmnopqrstuvwxy";

}  // namespace

class SetupDialogTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    WriteProfile(DeadAddress(), [](Settings* s) {
      std::strcpy(s->password, "sesame");
      s->log = 1;
    });
    Start();
    std::lock_guard<std::mutex> g(app_->settings_lock);
    before_ = app_->settings;
  }
  // Opens the settings dialog from the menu command and runs `act` in it;
  // returns whether the dialog ended.
  bool Run(const std::function<void(QDialog*)>& act) {
    bool ran = false;
    OnDialog([&](QDialog* d) {
      ran = true;
      act(d);
    });
    QTimer bound;   // ends with this call, so it never hides a later test's dialog
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      if (auto* d = QApplication::activeModalWidget()) d->hide();  // fails below
    });
    bound.start(kWaitMs);
    WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_SETTINGS, CMDSRC_MENU), 0);
    return ran && QApplication::activeModalWidget() == nullptr;
  }
  bool Unchanged() {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    return std::memcmp(&before_, &app_->settings, sizeof before_) == 0;
  }
  Settings before_;
};

TEST_F(SetupDialogTest, ShowsTheSettingsWithHiddenPasswordAndTemplateTabOrder) {
  ASSERT_TRUE(Run([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Kestrow Setup");
    EXPECT_EQ(Field(d, IDC_ROUTERIP)->text().toStdString(), before_.router_address);
    QLineEdit* pass = Field(d, IDC_PASSWORD);
    EXPECT_EQ(pass->text(), "sesame");
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pass->displayText().indexOf("sesame"), -1);
    auto* log = d->findChild<QCheckBox*>(QString::number(IDC_LOGGING));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isChecked());
    EXPECT_EQ(log->text(), "Logging on");
    EXPECT_EQ(d->findChild<QGroupBox*>(QString::number(IDC_GRP_ROUTER))->title(), "Router IP-Address");
    EXPECT_EQ(d->findChild<QGroupBox*>(QString::number(IDC_GRP_PASS))->title(), "Router Telnet Password");
    // Tab order is template order: 211, 212, 210, OK, Cancel.
    const unsigned order[] = {IDC_ROUTERIP, IDC_PASSWORD, IDC_LOGGING, DID_OK, DID_CANCEL, IDC_ROUTERIP};
    QWidget* w = Field(d, IDC_ROUTERIP);
    for (size_t i = 1; i < std::size(order); i++) {
      w = w->nextInFocusChain();
      while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
      EXPECT_EQ(w->objectName(), QString::number(order[i])) << "tab stop " << i;
    }
    // OK is the default button; the focused button is Enter's otherwise.
    for (auto* b : d->findChildren<QPushButton*>()) {
      EXPECT_EQ(b->isDefault(), b->objectName() == QString::number(DID_OK)) << b->text().toStdString();
      EXPECT_TRUE(b->autoDefault()) << b->text().toStdString();
    }
    // The entry field is not hidden behind its group box.
    QWidget* field = Field(d, IDC_ROUTERIP);
    EXPECT_EQ(d->childAt(field->geometry().center()), field);
    d->findChild<QPushButton*>(QString::number(DID_CANCEL))->click();
  }));
  EXPECT_TRUE(Unchanged());
}

struct DialogEnd {
  const char* name;
  // Runs inside the open dialog, after all three controls have been changed.
  std::function<void(QDialog*)> end;
  bool stores;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one the fixture already has.
class SetupEndTest : public SetupDialogTest, public ::testing::WithParamInterface<DialogEnd> {};

TEST_P(SetupEndTest, OnlyOkStores) {
  ASSERT_TRUE(Run([&](QDialog* d) {
    QLineEdit* address = Field(d, IDC_ROUTERIP);
    address->clear();
    address->setFocus();
    QTest::keyClicks(address, k25);
    Field(d, IDC_PASSWORD)->setText("another");
    QTest::mouseClick(d->findChild<QCheckBox*>(QString::number(IDC_LOGGING)), Qt::LeftButton);
    GetParam().end(d);
  }));
  if (!GetParam().stores) {
    EXPECT_TRUE(Unchanged());
    return;
  }
  EXPECT_STREQ(app_->settings.router_address, k25);  // whole, not cut to the profile's 19
  EXPECT_STREQ(app_->settings.password, "another");
  EXPECT_EQ(app_->settings.log, 0u);
  EXPECT_EQ(std::memcmp(&before_.placement, &app_->settings.placement, sizeof before_.placement), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, SetupEndTest, ::testing::Values(
    DialogEnd{"Ok", [](QDialog* d) { d->findChild<QPushButton*>(QString::number(DID_OK))->click(); }, true},
    DialogEnd{"Cancel", [](QDialog* d) { d->findChild<QPushButton*>(QString::number(DID_CANCEL))->click(); }, false},
    DialogEnd{"Esc", [](QDialog* d) { KeyOnFocus(d, Qt::Key_Escape); }, false},
    DialogEnd{"SystemMenuClose", [](QDialog* d) { d->close(); }, false},
    DialogEnd{"EnterInTheAddress", [](QDialog* d) { QTest::keyClick(Field(d, IDC_ROUTERIP), Qt::Key_Return); }, true},
    DialogEnd{"EnterInThePassword", [](QDialog* d) { QTest::keyClick(Field(d, IDC_PASSWORD), Qt::Key_Return); },
              true}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest values there are: kept whole, spaces around the address dropped.
struct KeptCase {
  const char* name;
  QString address;        // as typed
  QString password;
  std::string address_kept;
  std::string password_kept;
};

// A host name as long as DNS allows (253 characters) with a port.
std::string LongestName() {
  return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
}
std::string Utf8E(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "\xc3\xa9";
  return s;
}

class SetupKeepsTest : public SetupDialogTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(SetupKeepsTest, ValuesAsTyped) {
  ASSERT_TRUE(Run([&](QDialog* d) {
    Field(d, IDC_ROUTERIP)->setText(GetParam().address);
    Field(d, IDC_PASSWORD)->setText(GetParam().password);
    d->findChild<QPushButton*>(QString::number(DID_OK))->click();
  }));
  EXPECT_EQ(std::string(app_->settings.router_address), GetParam().address_kept);
  EXPECT_EQ(std::string(app_->settings.password), GetParam().password_kept);
  // The reader is given them whole too.
  EXPECT_EQ(std::string(RouterTargetAddress(&app_->target).c_str()), GetParam().address_kept);
  EXPECT_EQ(std::string(RouterTargetPassword(&app_->target).c_str()), GetParam().password_kept);
}

INSTANTIATE_TEST_SUITE_P(Values, SetupKeepsTest, ::testing::Values(
    KeptCase{"LongestHostNameAndPort", QString::fromStdString(LongestName() + ":65535"), QString(63, 'p'),
             LongestName() + ":65535", std::string(63, 'p')},
    KeptCase{"ReadmeExample", "shop.example.net:2323", "x", "shop.example.net:2323", "x"},
    KeptCase{"Ipv6Literal", "[::1]:2323", "x", "[::1]:2323", "x"},
    KeptCase{"SpacesAroundDropped", "  127.0.0.1:2323\t ", " pass word ", "127.0.0.1:2323", " pass word "},
    KeptCase{"TwoByteCharacters", QString(12, QChar(0xE9)), QString(31, QChar(0xE9)), Utf8E(12), Utf8E(31)}),
    [](const auto& info) { return std::string(info.param.name); });

// A value too long to keep is refused in a message box; the dialog stays with
// the texts as typed, and nothing is stored until it fits.
struct RefusedCase {
  const char* name;
  QString address;
  QString password;
  const char* says;
};

class SetupRefusesTest : public SetupDialogTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SetupRefusesTest, TooLongWithAMessage) {
  QString said;
  bool stayed = false;
  ASSERT_TRUE(Run([&](QDialog* d) {
    Field(d, IDC_ROUTERIP)->setText(GetParam().address);
    Field(d, IDC_PASSWORD)->setText(GetParam().password);
    OnDialog([&](QDialog* box) {
      if (auto* m = qobject_cast<QMessageBox*>(box)) said = m->text();
      box->close();
      QTimer::singleShot(0, d, [&, d] {
        stayed = d->isVisible() && Field(d, IDC_ROUTERIP)->text() == GetParam().address &&
                 Field(d, IDC_PASSWORD)->text() == GetParam().password;
        d->findChild<QPushButton*>(QString::number(DID_CANCEL))->click();
      });
    }, d);
    d->findChild<QPushButton*>(QString::number(DID_OK))->click();
  }));
  EXPECT_TRUE(said.contains(GetParam().says)) << said.toStdString();
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(Unchanged());
}

INSTANTIATE_TEST_SUITE_P(Values, SetupRefusesTest, ::testing::Values(
    RefusedCase{"Address262", QString::fromStdString(LongestName() + "eee:65535"), "x", "longer than the 261"},
    RefusedCase{"Password64", "127.0.0.1", QString(64, 'p'), "longer than 63 bytes"},
    RefusedCase{"Password32TwoByteCharacters", "127.0.0.1", QString(32, QChar(0xE9)), "longer than 63 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored password that is not UTF-8 (an older profile from another code page)
// cannot be shown byte for byte; OK without editing it must keep it as it was.
TEST_F(SetupDialogTest, OkKeepsAFieldTheUserDidNotEdit) {
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    // Cleared first so that the bytes behind the new, shorter text are known; the check at the end
    // compares the whole field.
    std::memset(app_->settings.password, 0, kTextSize);
    // 0x84 cannot stand alone in UTF-8, so a trip through the widget's text and back would not
    // give the same byte.
    std::strcpy(app_->settings.password, "pa\x84ss");
    before_ = app_->settings;
  }
  ASSERT_TRUE(Run([&](QDialog* d) {
    QTest::mouseClick(d->findChild<QCheckBox*>(QString::number(IDC_LOGGING)), Qt::LeftButton);
    d->findChild<QPushButton*>(QString::number(DID_OK))->click();
  }));
  EXPECT_EQ(std::memcmp(app_->settings.password, before_.password, kTextSize), 0);
  EXPECT_STREQ(app_->settings.router_address, before_.router_address);
  EXPECT_EQ(app_->settings.log, 0u);  // the edited check box is stored
}

TEST_F(SetupDialogTest, EnterOnTheFocusedCancelCancels) {
  ASSERT_TRUE(Run([&](QDialog* d) {
    Field(d, IDC_ROUTERIP)->setText("127.0.0.1:1");
    auto* cancel = d->findChild<QPushButton*>(QString::number(DID_CANCEL));
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
  }));
  EXPECT_TRUE(Unchanged());
}

struct AboutEnd {
  const char* name;
  std::function<void(QDialog*)> end;
};
void PrintTo(const AboutEnd& c, std::ostream* os) { *os << c.name; }

class AboutDialogTest : public SetupDialogTest, public ::testing::WithParamInterface<AboutEnd> {};

TEST_P(AboutDialogTest, EndsOnEachWayAndUsesTheDesktopsFont) {
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    std::strcpy(app_->settings.font, "23.DejaVu Sans Mono");
  }
  ApplyStoredFont(app_, app_->client);   // the panel's font, which the about box does not take
  bool ran = false;
  OnDialog([&](QDialog* d) {
    ran = true;
    EXPECT_EQ(d->windowTitle(), "About Kestrow");
    // The first line names the platform the program runs on.
    QStringList lines;
    for (QLabel* l : d->findChildren<QLabel*>())
      if (!l->text().isEmpty()) lines << l->text();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), "Kestrow for Linux");
    EXPECT_EQ(d->font(), QApplication::font(d)) << "the desktop's font, not the panel's";
    EXPECT_NE(QFontInfo(d->font()).pointSize(), 23);
    GetParam().end(d);
  });
  QTimer bound;   // ends with the test: a dialog that did not end fails below
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [] {
    if (auto* m = QApplication::activeModalWidget()) m->hide();
  });
  bound.start(kWaitMs);
  WinSendMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_ABOUT, CMDSRC_MENU), 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(bound.isActive()) << "the about box did not end";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutDialogTest, ::testing::Values(
    AboutEnd{"Ok", [](QDialog* d) { d->findChild<QPushButton*>(QString::number(DID_OK))->click(); }},
    AboutEnd{"Enter", [](QDialog* d) { KeyOnFocus(d, Qt::Key_Return); }},
    AboutEnd{"KeypadEnter", [](QDialog* d) { KeyOnFocus(d, Qt::Key_Enter); }},
    AboutEnd{"Escape", [](QDialog* d) { KeyOnFocus(d, Qt::Key_Escape); }},
    AboutEnd{"Close", [](QDialog* d) { d->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDialogTest, TickAndPostedMessagesGoOnWhileADialogIsOpen) {
  EventCounter ticks(QEvent::Timer);
  ASSERT_TRUE(Run([&](QDialog* d) {
    Client()->installEventFilter(&ticks);
    // Posted inside the dialog's loop: the about box opens over the settings.
    WinPostMsg(app_->client, WM_COMMAND, MPFROM2SHORT(IDM_ABOUT, CMDSRC_MENU), 0);
    OnDialog([d](QDialog* about) {
      EXPECT_EQ(about->windowTitle(), "About Kestrow");
      QTimer::singleShot(1500, about, [about, d] {
        about->close();
        QTimer::singleShot(0, d, [d] { d->close(); });
      });
    }, d);
  }));
  Client()->removeEventFilter(&ticks);
  EXPECT_GE(ticks.count, 1) << "the one-second tick goes on while dialogs are open";
  EXPECT_TRUE(Unchanged());
}

// OK with a new router address ends the back-off wait and connects there at once.
TEST_F(SetupDialogTest, OkWithANewAddressConnectsAtOnce) {
  // A router that hangs up at once, twice: the pause before the next attempt is now 4 s.
  Peer first(0, 3 * kWaitMs);
  {
    std::lock_guard<std::mutex> g(app_->settings_lock);
    std::snprintf(app_->settings.router_address, kTextSize, "%s", first.address().c_str());
  }
  PublishRouterTarget(app_);
  RestartStatusConnection(&app_->link);
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(first.Accept()) << i;
    first.Close();
  }
  Peer second(0, 2500);
  ASSERT_TRUE(Run([&](QDialog* d) {
    Field(d, IDC_ROUTERIP)->setText(QString::fromStdString(" " + second.address()));
    d->findChild<QPushButton*>(QString::number(DID_OK))->click();
  }));
  EXPECT_TRUE(second.Accept()) << "no connection within 2.5 s of OK";
  ASSERT_TRUE(second.Send("Password:\r\n"));   // the password goes out when it is asked for
  EXPECT_EQ(second.Read(std::strlen("sesame\r\n")), "sesame\r\n");
}

// A first start: no profile. Settings opens by itself over a reader that has
// no address and waits ("Not Set Up"); no profile is written. OK gives the
// reader the address chosen and writes the profile; Cancel leaves no profile,
// and the next start is a first one again.
class FirstStartTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstStartTest, OpensSettingsAndConnectsOnlyAfterOk) {
  const bool ok = GetParam();
  Peer router(0, kWaitMs);
  bool ran = false, waited = false;
  OnDialog([&](QDialog* d) {
    ran = true;
    EXPECT_EQ(d->windowTitle(), "Kestrow Setup");
    waited = std::string(ReadLinkValues(&app_->link).status) == kStatusNotSetUp &&
             RouterTargetAddress(&app_->target).empty() && !std::filesystem::exists(kProfileName);
    Field(d, IDC_ROUTERIP)->setText(QString::fromStdString(router.address()));
    Field(d, IDC_PASSWORD)->setText("sesame");
    d->findChild<QPushButton*>(QString::number(ok ? DID_OK : DID_CANCEL))->click();
    WinPostMsg(nullptr, WM_QUIT, 0, 0);   // back from the message loop that opened it
  });
  Start();
  ASSERT_TRUE(RunLoop()) << "Settings did not open by itself";
  ASSERT_TRUE(ran);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(waited) << "the reader was given an address, or a profile was written, before OK";
  if (!ok) {
    EXPECT_EQ(std::string(ReadLinkValues(&app_->link).status), kStatusNotSetUp);
    EXPECT_TRUE(RouterTargetAddress(&app_->target).empty());
    Stop();
    EXPECT_FALSE(std::filesystem::exists(kProfileName)) << "nothing was chosen to keep";
    return;
  }
  EXPECT_TRUE(router.Accept()) << "no connection after OK";
  EXPECT_EQ(std::string(RouterTargetAddress(&app_->target).c_str()), router.address());
  Settings saved;
  SetDefaultSettings(&saved, 0);
  ASSERT_EQ(LoadSettings(&saved, kProfileName), 0) << "the profile is written at OK";
  EXPECT_EQ(std::string(saved.router_address), router.address());
  EXPECT_STREQ(saved.password, "sesame");
}

INSTANTIATE_TEST_SUITE_P(Ends, FirstStartTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Ok" : "Cancel"); });
