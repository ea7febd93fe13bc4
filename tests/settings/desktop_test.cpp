// The settings store on a real desktop: saves through symbolic links, a failed
// save said on stderr and at the next start, one Kestrow per profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/instance.h"
#include "settings/save_note.h"
#include "settings/settings.h"
#include "settings_fixture.h"
#include "readonly_place.h"
#include "test_support.h"

namespace {

using namespace settings_test;
namespace fs = std::filesystem;

// Runs the save, load, note and lock functions against real files, links and processes in a
// temporary directory. Dropping root, capping the file size and mounting read-only happen in
// forked children, so the test process keeps its own rights and limits; results come back as an
// exit status, a pipe's bytes or files. The link tests look into the directory in the middle of a
// save, the note tests follow a failure from stderr to the message taken later, and the lock tests
// need a second process that holds the lock until it is killed.
constexpr uid_t kNobody = 65534;   // who a root test run saves as to meet permission bits

Settings Sample() {
  Settings s;
  SetDefaultSettings(&s, 1920);
  // Clears what the default left behind the new text, because SameRecord compares the whole
  // record, bytes after a text's end included.
  memset(s.router_address, 0, sizeof s.router_address);
  memcpy(s.router_address, "127.0.0.1", 9);
  s.log = 1;
  s.on_top = 1;
  return s;
}

bool SameRecord(const Settings& a, const Settings& b) { return memcmp(&a, &b, sizeof a) == 0; }

bool IsLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it and never report one. A path that is not
  // there gives false.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}



// ---------------------------------------------------------------------------
// Saving through symbolic links: the link stays, its target is replaced.

struct LinkCase {
  const char* name;
  const char* link_text;   // what the profile link holds ("@" stands for the test directory)
  const char* hop;         // an intermediate link "real/hop" -> "Kestrow.INI", or null
  // When false, the profile link dangles and the save has to create the file it names.
  bool target_exists;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// In the chain, the profile link leads to real/hop, whose text "Kestrow.INI" is resolved against
// real and not against the test directory.
const LinkCase kLinkCases[] = {
  {"AbsoluteLink", "@/real/Kestrow.INI", nullptr, true},
  {"RelativeLink", "real/Kestrow.INI", nullptr, true},
  {"ChainOfLinks", "real/hop", "Kestrow.INI", true},
  {"LinkToAFileNotThereYet", "real/Kestrow.INI", nullptr, false},
};

// The caller fills in the two directories; CountTemporaries fills in the two counts.
struct TempSeen {
  std::string dir_, real_;
  size_t in_dir = 0, in_real = 0;
};

void CountTemporaries(SaveStep step, void* ctx) {
  // The temporary exists only during the save, so it is counted at the step that has just created
  // it; the check after the save expects none.
  if (step != kSaveCreated) return;
  auto* t = static_cast<TempSeen*>(ctx);
  t->in_dir = Temporaries(t->dir_).size();
  t->in_real = Temporaries(t->real_).size();
}

class SaveThroughLink : public TempDir, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SaveThroughLink, ReplacesTheTargetAndKeepsTheLink) {
  const LinkCase& c = GetParam();
  const std::string real = dir_ + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string target = real + "/" + kProfileName;
  // The mode is 0644 and the address differs from Sample's, so the later checks can tell a
  // replaced file (0600, new address) from an untouched one. The [KEPT] lines must survive in
  // front.
  if (c.target_exists) WriteFile(target, "[KEPT]\nA=1\n[SETTING]\nROUTERIP=\"127.0.0.9\"\n", 0644);
  if (c.hop) {
    ASSERT_EQ(symlink(c.hop, (real + "/hop").c_str()), 0);
  }
  std::string text = c.link_text;
  if (text[0] == '@') text = dir_ + text.substr(1);
  ASSERT_EQ(symlink(text.c_str(), Path().c_str()), 0);

  Settings s = Sample();
  TempSeen seen{dir_, real};
  ASSERT_EQ(SaveSettingsSteps(&s, Path().c_str(), CountTemporaries, &seen), 0);
  EXPECT_EQ(seen.in_real, 1u) << "the temporary belongs beside the target";
  EXPECT_EQ(seen.in_dir, 0u);

  ASSERT_TRUE(IsLink(Path())) << "the link was replaced by a file";
  // readlink writes no terminating zero; the zeroed buffer and the size less one supply it.
  char held[PATH_MAX] = {};
  ASSERT_GT(readlink(Path().c_str(), held, sizeof held - 1), 0);
  EXPECT_EQ(std::string(held), text);
  EXPECT_EQ(ModeOf(target), 0600u);
  if (c.target_exists) {
    EXPECT_EQ(ReadFile(target).rfind("[KEPT]\nA=1\n", 0), 0u) << ReadFile(target);
  }
  Settings back;
  SetDefaultSettings(&back, 1920);
  EXPECT_EQ(LoadSettings(&back, Path().c_str()), 0);
  EXPECT_TRUE(SameRecord(back, s));
  EXPECT_TRUE(Temporaries(real).empty());
}

INSTANTIATE_TEST_SUITE_P(Links, SaveThroughLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempDir, LinkLoopIsRefusedAndChangesNothing) {
  // The profile links to b and b back to the profile, so following them never reaches a file.
  ASSERT_EQ(symlink("b", Path().c_str()), 0);
  ASSERT_EQ(symlink(kProfileName, Path("b").c_str()), 0);
  Settings s = Sample();
  EXPECT_EQ(SaveSettings(&s, Path().c_str()), ELOOP);
  EXPECT_TRUE(IsLink(Path()));
  EXPECT_TRUE(IsLink(Path("b")));
  EXPECT_TRUE(Temporaries(dir_).empty());
}

// ---------------------------------------------------------------------------
// A failed save: one line on stderr, a note, and the note taken once.

class SaveNoteTest : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // Only the path is set: the state directory does not exist until a note needs it, which
    // GoodSaveAndMissingProfileStaySilent relies on.
    state_ = dir_ + "/state";
    env_ = std::make_unique<EnvVar>("XDG_STATE_HOME", state_);
  }
  void TearDown() override {
    env_.reset();
    TempDir::TearDown();
  }
  std::string state_;
  std::unique_ptr<EnvVar> env_;
};

struct NoteCase {
  const char* name;
  bool read_only_dir;   // else: files over 1 KiB refused (EFBIG), as a full disk refuses
  // Also the child's expected exit status, so it has to fit in 8 bits.
  int error;
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class FailedSave : public SaveNoteTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(FailedSave, IsSaidOnceNowAndOnceAtTheNextStart) {
  const NoteCase& c = GetParam();
  const std::string profile = dir_ + "/place/" + kProfileName;
  ASSERT_EQ(mkdir((dir_ + "/place").c_str(), 0700), 0);
  // Unknown lines kept by the save make the new profile larger than 1 KiB.
  std::string old = "[SETTING]\nROUTERIP=\"127.0.0.9\"\n[OTHER]\n";
  // Ten lines of 64 bytes and thirty of 65 make 2590 bytes, well over the 1024-byte limit set in
  // the child.
  for (int i = 0; i < 40; ++i) old += "K" + std::to_string(i) + "=" + std::string(60, 'v') + "\n";
  WriteFile(profile, old, 0600);
  const std::string err_path = dir_ + "/stderr";
  FILE* err = fopen(err_path.c_str(), "w");
  ASSERT_NE(err, nullptr);
  // Root passes permission bits, so a root run has to save as another user to get EACCES.
  const bool drop_root = c.read_only_dir && geteuid() == 0;
  if (drop_root) {
    // Owned by the user the save runs as, so only the mode bits stop it.
    ASSERT_EQ(chown((dir_ + "/place").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(profile.c_str(), kNobody, kNobody), 0);
    // The child also makes the state directory for the note, which lies directly in dir_, so it
    // must be able to write there.
    ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
  }
  if (c.read_only_dir) {
    // Reading and entering stay allowed, but no file can be created or renamed in the directory.
    ASSERT_EQ(chmod((dir_ + "/place").c_str(), 0500), 0);
  }

  Settings s = Sample();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: after setuid the process may no longer change it. 250 matches neither
    // expected error, so a failed drop shows up in the status check.
    if (drop_root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(250);
    if (!c.read_only_dir) {
      // By default this signal kills the process at the size limit; ignored, the write fails with
      // EFBIG instead. The limit holds for the note and the stderr file too, but both are short.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {1024, 1024};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The errno travels as the exit status. _exit flushes no stdio buffers, so the line must have
    // reached the file before SaveSettingsOrSay returns.
    _exit(SaveSettingsOrSay(&s, profile.c_str(), err));
  }
  fclose(err);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.error);
  // Gives write permission back so that the directory can be emptied at the end.
  chmod((dir_ + "/place").c_str(), 0700);
  EXPECT_EQ(ReadFile(profile), old) << "a failed save leaves the old profile";

  const std::string said = ReadFile(err_path);
  EXPECT_EQ(said, "kestrow: could not save the settings to " + profile + ": " + strerror(c.error) + "\n");

  char msg[kSaveNoteMessageSize];
  ASSERT_TRUE(TakeSaveNote(profile.c_str(), msg, sizeof msg));
  EXPECT_NE(strstr(msg, profile.c_str()), nullptr) << msg;
  EXPECT_NE(strstr(msg, strerror(c.error)), nullptr) << msg;
  EXPECT_FALSE(TakeSaveNote(profile.c_str(), msg, sizeof msg)) << "said once only";
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedSave,
                         ::testing::Values(NoteCase{"DirectoryReadOnly", true, EACCES},
                                           NoteCase{"DiskRefusesTheWrite", false, EFBIG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveNoteTest, GoodSaveAndMissingProfileStaySilent) {
  char msg[kSaveNoteMessageSize];
  EXPECT_FALSE(TakeSaveNote(Path().c_str(), msg, sizeof msg)) << "no profile, no note: no message";
  const std::string err_path = dir_ + "/stderr";
  FILE* err = fopen(err_path.c_str(), "w");
  ASSERT_NE(err, nullptr);
  Settings s = Sample();
  EXPECT_EQ(SaveSettingsOrSay(&s, Path().c_str(), err), 0);
  fclose(err);
  EXPECT_EQ(ReadFile(err_path), "");
  EXPECT_FALSE(TakeSaveNote(Path().c_str(), msg, sizeof msg));
  EXPECT_FALSE(fs::exists(state_ + "/kestrow")) << "nothing is left in the state directory";
}

TEST_F(SaveNoteTest, NoteBelongsToItsProfileAndItsDirectory) {
  const std::string a = dir_ + "/a/" + kProfileName, b = dir_ + "/b/" + kProfileName;
  // The directory a does not exist yet: leaving a note does not need the profile or its directory.
  ASSERT_EQ(LeaveSaveNote(a.c_str(), ENOSPC), 0);
  char note[PATH_MAX];
  ASSERT_EQ(SaveNotePath(a.c_str(), note, sizeof note), 0);
  EXPECT_EQ(std::string(note).rfind(state_ + "/kestrow/unsaved-", 0), 0u) << note;
  EXPECT_EQ(ModeOf(note), 0600u);
  EXPECT_EQ(ModeOf(state_ + "/kestrow"), 0700u);
  char msg[kSaveNoteMessageSize];
  // Asking for another profile must not use up a's note, which is still taken below.
  EXPECT_FALSE(TakeSaveNote(b.c_str(), msg, sizeof msg));

  // The profile named relative to the current directory is the same profile.
  ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0700), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((dir_ + "/a").c_str()), 0);
  bool taken = TakeSaveNote(kProfileName, msg, sizeof msg);
  // The current directory belongs to the whole process, so it is restored before the result is
  // asserted; a failure there cannot leave later tests in a removed directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(taken);
  EXPECT_NE(strstr(msg, strerror(ENOSPC)), nullptr) << msg;
}

TEST_F(SaveNoteTest, NoteThatCannotBeLeftIsSaidToo) {
  // A plain file at this path makes the note fail with ENOTDIR, while the missing profile
  // directory makes the save fail with ENOENT. The save's error is the one returned.
  WriteFile(state_, "a file where the state directory belongs");
  const std::string profile = dir_ + "/missing/" + kProfileName;
  const std::string err_path = dir_ + "/stderr";
  FILE* err = fopen(err_path.c_str(), "w");
  ASSERT_NE(err, nullptr);
  Settings s = Sample();
  EXPECT_EQ(SaveSettingsOrSay(&s, profile.c_str(), err), ENOENT);
  fclose(err);
  char note[PATH_MAX];
  ASSERT_EQ(SaveNotePath(profile.c_str(), note, sizeof note), 0);
  EXPECT_EQ(ReadFile(err_path),
            "kestrow: could not save the settings to " + profile + ": " + strerror(ENOENT) + "\n" +
                "kestrow: could not leave a note of it for the next start at " + note + ": " +
                strerror(ENOTDIR) + "\n");
}

// ---------------------------------------------------------------------------
// One Kestrow per profile.

// A child that takes the lock, reports the result through a pipe, and waits.
struct LockHolder {
  // -1 means there is no child to end. The destructor's test for a positive value matters, as kill
  // with -1 would signal every process it may.
  pid_t pid = -1;
  ~LockHolder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts the child; returns LockProfile's result in it, or -1.
  int Start(const std::string& profile) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      close(fds[0]);
      int fd;
      long holder;
      int rc = LockProfile(profile.c_str(), &fd, &holder);
      (void)!write(fds[1], &rc, sizeof rc);
      // Never returns into the test code: the open descriptor keeps the lock until the process is
      // killed.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early gives end of file, and so -1,
    // instead of a read that waits forever.
    close(fds[1]);
    int rc = -1;
    if (read(fds[0], &rc, sizeof rc) != sizeof rc) rc = -1;
    close(fds[0]);
    return rc;
  }
};

TEST_F(TempDir, SecondLockRefusedWhileHeldAndTakenAfterSigkill) {
  LockHolder first;
  ASSERT_EQ(first.Start(Path()), 0);
  char lock[PATH_MAX];
  ASSERT_EQ(ProfileLockPath(Path().c_str(), lock, sizeof lock), 0);
  EXPECT_EQ(std::string(lock), Path() + ".lock");
  EXPECT_EQ(ModeOf(lock), 0600u);

  int fd = -1;
  long holder = 0;
  EXPECT_EQ(LockProfile(Path().c_str(), &fd, &holder), EWOULDBLOCK);
  EXPECT_EQ(fd, -1);
  // The holder writes its id after taking the lock: wait for it to be there.
  EXPECT_TRUE(PollUntil([&] {
    // Each try is refused again while the child lives; it is repeated only to read the holder's id
    // afresh.
    LockProfile(Path().c_str(), &fd, &holder);
    return holder == first.pid;
  }, 10000)) << "holder " << holder << ", first " << first.pid;

  kill(first.pid, SIGKILL);
  // Waiting makes sure the child is gone and its descriptors are closed before the lock is tried
  // again.
  ASSERT_EQ(waitpid(first.pid, nullptr, 0), first.pid);
  // Keeps the destructor from signalling an id that is already reaped and may be reused.
  first.pid = -1;
  ASSERT_EQ(LockProfile(Path().c_str(), &fd, &holder), 0) << "a killed holder keeps nobody out";
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ReadFile(lock), std::to_string(getpid()) + "\n");
  int again = -1;
  // A second open in the same process is refused as well, which a lock owned by the process as a
  // whole would not do.
  EXPECT_EQ(LockProfile(Path().c_str(), &again, &holder), EWOULDBLOCK) << "held by this process now";
  close(fd);
  ASSERT_EQ(LockProfile(Path().c_str(), &again, &holder), 0) << "closing releases it";
  close(again);
}

TEST_F(TempDir, TwoLinksToOneProfileShareItsLock) {
  ASSERT_EQ(mkdir(Path("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("b").c_str(), 0700), 0);
  const std::string via_a = dir_ + "/a/" + kProfileName, via_b = dir_ + "/b/" + kProfileName;
  ASSERT_EQ(symlink(Path().c_str(), via_a.c_str()), 0);
  // One link is absolute and the other relative, and the profile itself does not exist: the lock
  // has to follow both links to the same target path.
  ASSERT_EQ(symlink(("../" + std::string(kProfileName)).c_str(), via_b.c_str()), 0);
  int fd = -1, other = -1;
  long holder = 0;
  ASSERT_EQ(LockProfile(via_a.c_str(), &fd, &holder), 0);
  EXPECT_EQ(LockProfile(via_b.c_str(), &other, &holder), EWOULDBLOCK);
  EXPECT_TRUE(fs::exists(Path() + ".lock"));
  close(fd);
}

}  // namespace

// On a read-only file system the lock and the save say so, not that a file is
// missing (the lock's fallback to a read-only open finds no lock file there).
TEST_F(TempDir, ReadOnlyPlaceGivesItsReason) {
  Settings s;
  SetDefaultSettings(&s, 1024);
  // Saved while the place is still writable, so the later errors cannot come from a missing
  // profile.
  ASSERT_EQ(SaveSettings(&s, Path().c_str()), 0);
  // The lambda runs in the child, where changes to variables are lost to the test; both results
  // therefore come back as text.
  const std::string got = OnReadOnlyPlace(dir_, [&] {
    int fd = -1;
    long holder = 0;
    const int lock = LockProfile(Path().c_str(), &fd, &holder);
    const int save = SaveSettings(&s, Path().c_str());
    return std::string("lock=") + std::strerror(lock) + " save=" + std::strerror(save);
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;
  const std::string erofs = std::strerror(EROFS);
  EXPECT_EQ(got, "lock=" + erofs + " save=" + erofs);
}
