// The settings dialog's SSH key file: shown only where the router is reached over
// SSH, chosen with a file chooser that starts in ~/.ssh, kept in the profile's
// SSHKEY, refused with a message (the dialog and everything typed staying) when it
// is no private key that can be read; and a key chosen there logs in to a real
// OpenSSH server whose forced command is the simulator.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sshd.h"
#include "status/transport.h"
#include "ui/dialog.h"
#include "ui_fixture.h"

namespace {

template <typename W>
W* Item(QDialog* d, unsigned id) { return d->findChild<W*>(QString::number(id)); }

// The file `name` of the folder `dir` as text.
std::string In(const std::string& dir, const char* name) { return dir + "/" + name; }

}  // namespace

class SshKeyDialogTest : public ProgramTest {
 protected:
  // `transport_line`: appended to the profile's SETTING ("" none). A router type
  // "cli-ssh" (the key = value console over SSH) is among the definitions.
  void StartWith(const std::string& transport_line, const std::string& address = DeadAddress()) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data);
    routers_ = std::string(data) + "/kestrow/routers";
    std::filesystem::create_directories(routers_);
    std::ifstream in(std::string(KESTROW_SOURCE_ROUTERS) + "/cli-keyvalue.toml");
    std::ofstream out(routers_ + "/cli-ssh.toml");
    for (std::string line; std::getline(in, line);)
      out << (line.rfind("transport = ", 0) == 0 ? "transport = \"ssh\"" : line) << "\n";
    out.close();
    // A home of its own, whose ~/.ssh holds a key pair.
    home_ = dir_ + "/home";
    std::filesystem::create_directories(home_ + "/.ssh");
    ASSERT_TRUE(MakeKey(keys_, "id"));
    std::filesystem::copy_file(keys_.File("id"), In(home_, ".ssh/id_test"));
    std::filesystem::copy_file(keys_.File("id.pub"), In(home_, ".ssh/id_test.pub"));
    const char* home = std::getenv("HOME");
    old_home_ = home ? home : "";
    setenv("HOME", home_.c_str(), 1);
    WriteProfile(address, [](Settings* s) {
      std::strcpy(s->password, "sesame");
      s->log = 1;
    });
    if (!transport_line.empty()) std::ofstream(kProfileName, std::ios::app) << transport_line << "\n";
    Start();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    if (!old_home_.empty()) setenv("HOME", old_home_.c_str(), 1);
    std::filesystem::remove_all(routers_);
  }
  bool Run(const std::function<void(QDialog*)>& act) { return RunMenuDialog(IDM_SETTINGS, act); }
  // The key file the profile on disk names, read as the reader reads it.
  std::string ProfileKey() { return TransportFromProfile(kProfileName, nullptr, nullptr).key_file; }
  static int TypeIndex(QDialog* d, const char* type) { return Item<QComboBox>(d, IDC_ROUTERTYPE)->findText(type); }

  TempDir keys_{"kestrow-ui-keys"};
  std::string routers_, home_, old_home_;
};

// Only a router reached over SSH shows the key file; one chosen with Browse...
// (which opens in ~/.ssh) is saved as SSHKEY, read back at the next opening,
// and handed to the reader; the other settings are kept with it.
TEST_F(SshKeyDialogTest, ShownForSshChosenWithBrowseAndKept) {
  StartWith("");
  const std::string key = In(home_, ".ssh/id_test");
  bool hidden_for_builtin = false, shown_for_ssh = false;
  QString started_in, chosen;
  ASSERT_TRUE(Run([&](QDialog* d) {
    auto* field = Item<QLineEdit>(d, IDC_KEYFILE);
    ASSERT_NE(field, nullptr);
    hidden_for_builtin = !field->isVisible() && !Item<QPushButton>(d, IDC_KEYBROWSE)->isVisible();
    Item<QComboBox>(d, IDC_ROUTERTYPE)->setCurrentIndex(TypeIndex(d, "cli-ssh"));
    shown_for_ssh = field->isVisible() && Item<QPushButton>(d, IDC_KEYBROWSE)->isVisible();
    Item<QLineEdit>(d, IDC_USER)->setText("admin");
    OnDialog([&](QDialog* chooser) {
      auto* files = qobject_cast<QFileDialog*>(chooser);
      ASSERT_NE(files, nullptr);
      started_in = files->directory().absolutePath();
      // The file's name typed into the chooser, as a user does, and Open.
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(key));
      QMetaObject::invokeMethod(files, "accept");
    }, d);
    Item<QPushButton>(d, IDC_KEYBROWSE)->click();   // returns once the chooser has ended
    chosen = field->text();
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_EQ(chosen.toStdString(), key);
  EXPECT_TRUE(hidden_for_builtin);
  EXPECT_TRUE(shown_for_ssh);
  EXPECT_EQ(started_in.toStdString(), std::filesystem::canonical(home_ + "/.ssh").string());
  EXPECT_EQ(ProfileKey(), key);
  const auto target_key = RouterTargetKeyFile(&app_->target);
  ASSERT_TRUE(target_key);
  EXPECT_EQ(*target_key, key);
  // The rest of the settings went to the profile beside it.
  Settings back;
  SetDefaultSettings(&back, 1024);
  ASSERT_EQ(LoadSettings(&back, kProfileName), 0);
  EXPECT_STREQ(back.password, "sesame");
  EXPECT_EQ(back.log, 1u);
  EXPECT_EQ(std::string(back.router_type, strnlen(back.router_type, kTextSize)), "cli-ssh");
  // The next opening shows it; emptied, it is a password login and the key leaves the profile.
  QString shown;
  ASSERT_TRUE(Run([&](QDialog* d) {
    shown = Item<QLineEdit>(d, IDC_KEYFILE)->text();
    Item<QLineEdit>(d, IDC_KEYFILE)->clear();
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_EQ(shown.toStdString(), key);
  EXPECT_EQ(ProfileKey(), "");
  EXPECT_EQ(ReadFileText(kProfileName).find("SSHKEY"), std::string::npos) << ReadFileText(kProfileName);
  EXPECT_EQ(*RouterTargetKeyFile(&app_->target), "");
}

// A profile that asks for SSH shows the key file with the built-in console too,
// even where no router definition is found.
TEST_F(SshKeyDialogTest, TheProfilesSshShowsItForTheBuiltInConsole) {
  StartWith("TRANSPORT=\"ssh\"");
  std::filesystem::remove_all(routers_);   // no definitions: the dialog still has the key file
  bool shown = false;
  ASSERT_TRUE(Run([&](QDialog* d) {
    shown = Item<QComboBox>(d, IDC_ROUTERTYPE)->currentIndex() == 0 && Item<QLineEdit>(d, IDC_KEYFILE)->isVisible();
    Item<QLineEdit>(d, IDC_KEYFILE)->setText(QString::fromStdString(In(home_, ".ssh/id_test")));
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_TRUE(shown);
  EXPECT_EQ(ProfileKey(), In(home_, ".ssh/id_test"));
  EXPECT_NE(ReadFileText(kProfileName).find("TRANSPORT=\"ssh\"\n"), std::string::npos) << ReadFileText(kProfileName);
}

struct BadKeyCase {
  const char* name;
  const char* file;    // in the home folder
  const char* said;    // a part of the message
};
void PrintTo(const BadKeyCase& c, std::ostream* os) { *os << c.name; }

class SshKeyRefused : public SshKeyDialogTest, public ::testing::WithParamInterface<BadKeyCase> {};

// A key file that cannot be used is said at OK, naming it; the dialog stays with
// everything as typed, nothing is stored, and OK then takes the rest.
TEST_P(SshKeyRefused, SaysSoAndKeepsTheDialog) {
  const BadKeyCase& c = GetParam();
  StartWith("TRANSPORT=\"ssh\"");
  std::ofstream(In(home_, "notes.txt")) << "not a key\n";
  const std::string before = ReadFileText(kProfileName);
  const std::string path = In(home_, c.file);
  QString said, address_after, key_after;
  ASSERT_TRUE(Run([&](QDialog* d) {
    Item<QLineEdit>(d, IDC_ROUTERIP)->setText("127.0.0.1:2222");
    Item<QLineEdit>(d, IDC_KEYFILE)->setText(QString::fromStdString(path));
    OnDialog([&, d](QDialog* box) {
      if (auto* m = qobject_cast<QMessageBox*>(box)) said = m->text();
      box->close();
      QTimer::singleShot(0, d, [&, d] {
        address_after = Item<QLineEdit>(d, IDC_ROUTERIP)->text();
        key_after = Item<QLineEdit>(d, IDC_KEYFILE)->text();
        EXPECT_EQ(ReadFileText(kProfileName), before) << "nothing stored while the dialog stays";
        Item<QLineEdit>(d, IDC_KEYFILE)->clear();
        Item<QPushButton>(d, DID_OK)->click();
      });
    }, d);
    Item<QPushButton>(d, DID_OK)->click();
  }));
  EXPECT_TRUE(said.contains(QString::fromStdString(path))) << said.toStdString();
  EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
  EXPECT_TRUE(said.contains("Nothing was changed")) << said.toStdString();
  EXPECT_EQ(address_after, "127.0.0.1:2222");
  EXPECT_EQ(key_after.toStdString(), path);
  EXPECT_STREQ(RouterTargetAddress(&app_->target).c_str(), "127.0.0.1:2222");
  EXPECT_EQ(ProfileKey(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, SshKeyRefused,
                         ::testing::Values(BadKeyCase{"Missing", "nothing-here", "cannot be read: No such file"},
                                           BadKeyCase{"Folder", ".ssh", "cannot be read"},
                                           BadKeyCase{"PublicKey", ".ssh/id_test.pub", "is a public key"},
                                           BadKeyCase{"NotAKey", "notes.txt", "is not an SSH private key"}),
                         [](const auto& info) { return std::string(info.param.name); });

// End to end: the server takes the client key but not the console's password, so
// the gadget is refused until the key is chosen in Settings, and then logs in
// over SSH up to the status screen at once.
TEST_F(SshKeyDialogTest, AKeyChosenInSettingsLogsIn) {
  ASSERT_TRUE(MakeKey(keys_, "host"));
  const std::string record = In(dir_, "received");
  Sshd sshd;
  ASSERT_TRUE(sshd.Start(keys_, keys_.File("host"), "not-the-console-password", keys_.File("id.pub"),
                         {"--password", "sesame", "--steady", "--ip", "203.0.113.7", "--record", record}));
  const std::string known = In(dir_, "known_hosts");
  std::ofstream(known) << sshd.KnownHostsLine(keys_.File("host.pub"));
  StartWith("TRANSPORT=\"ssh\"\nSSHKNOWNHOSTS=\"" + known + "\"", sshd.address());
  ASSERT_TRUE(WaitFor([&] { return ReadLinkValues(&app_->link).state == ReaderState::kWrongPassword; }, 15000))
      << ReadLinkValues(&app_->link).status;
  ASSERT_TRUE(Run([&](QDialog* d) {
    Item<QLineEdit>(d, IDC_KEYFILE)->setText(QString::fromStdString(In(home_, ".ssh/id_test")));
    Item<QPushButton>(d, DID_OK)->click();
  }));
  ASSERT_TRUE(WaitFor([&] { return std::strcmp(ReadLinkValues(&app_->link).ip, "203.0.113.7") == 0; }, 15000))
      << ReadLinkValues(&app_->link).status << "\n" << ReadFileText(record);
  EXPECT_EQ(ReadLinkValues(&app_->link).state, ReaderState::kLive);
  EXPECT_NE(ReadFileText(record).find("1\r\n"), std::string::npos) << "the status screen was asked for";
}
