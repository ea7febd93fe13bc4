// Defaults, and the profile store on disk: bounded reading, atomic saving.
#include "settings/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/files.h"
#include "settings/profile.h"

#ifndef KESTROW_DEFAULT_PASSWORD
#error "KESTROW_DEFAULT_PASSWORD comes from the build configuration (settings/CMakeLists.txt)"
#endif
static_assert(sizeof(KESTROW_DEFAULT_PASSWORD) <= kPasswordSize,
              "the default password must fit its field with its NUL");

namespace {

constexpr size_t kIoChunk = 4096;        // one read of the old file, one write of the new
constexpr uint32_t kAllFields = (1u << kKeyCount) - 1;   // every key, the long ones too

// Reports a finished step of a save to the hook, when there is one.
void Step(SaveStepHook hook, void* ctx, SaveStep step) {
  if (hook) hook(step, ctx);
}

// Buffered writes to the new profile; the first error sticks in `err`.
struct Output {
  int    fd;
  char   buf[kIoChunk];
  size_t len;
  int    err;
  SaveStepHook hook;
  void*  ctx;
};

// Writes out what is buffered; a write error is kept in o->err.
void Flush(Output* o) {
  size_t done = 0;
  while (done < o->len && o->err == 0) {
    ssize_t n = write(o->fd, o->buf + done, o->len - done);
    if (n < 0) {
      if (errno != EINTR) o->err = errno;
      continue;
    }
    done += static_cast<size_t>(n);
    Step(o->hook, o->ctx, kSaveWrote);
  }
  o->len = 0;
}

// Appends n bytes to the output, flushing whenever the buffer fills.
void Put(Output* o, const char* p, size_t n) {
  while (n > 0 && o->err == 0) {
    size_t part = sizeof o->buf - o->len;
    if (part > n) part = n;
    memcpy(o->buf + o->len, p, part);
    o->len += part;
    p += part;
    n -= part;
    if (o->len == sizeof o->buf) Flush(o);
  }
}

// Merges the old profile's lines with the record (or with one text key) while
// copying them out.
struct Merge {
  Output*         out;
  const Settings* s;     // the record whose keys are written; null: only `text_key`
  bool     in_setting;   // the application opened last in the output is "SETTING"
  uint32_t written;      // bit per key: its line is out (or, for a long key not needed, left out)
  size_t   kept;         // bytes of old lines copied
  bool     full;         // kKeepMax reached: the rest of the old file is dropped
  const char* text_key = nullptr;   // SaveProfileText's key, and its text ("": dropped)
  const char* text = nullptr;
  bool     text_written = false;
};

// Whether everything of ours is out.
bool AllWritten(const Merge* m) {
  return (m->s == nullptr || m->written == kAllFields) && (m->text_key == nullptr || m->text_written);
}

// Writes the record's line for one field and marks it written.
void PutField(Merge* m, int field) {
  char line[kFieldLineMax];
  int n = FormatFieldLine(m->s, field, line, sizeof line);
  if (n > 0) Put(m->out, line, static_cast<size_t>(n));
  m->written |= 1u << field;
}

// Writes the text key's line (none for an empty text) and marks it written.
void PutText(Merge* m) {
  if (m->text[0] != '\0') {
    Put(m->out, m->text_key, strlen(m->text_key));
    Put(m->out, "=\"", 2);
    Put(m->out, m->text, strlen(m->text));
    Put(m->out, "\"\n", 2);
  }
  m->text_written = true;
}

// Writes the lines of the fields not written yet, in field order.
void PutMissing(Merge* m) {
  if (m->s != nullptr)
    for (int f = 0; f < kKeyCount; ++f)
      if (!(m->written & (1u << f))) PutField(m, f);
  if (m->text_key != nullptr && !m->text_written) PutText(m);
}

// One line of the old profile into the new: a key of ours becomes the
// record's value (once), other lines are copied up to kKeepMax bytes.
void MergeLine(void* ctx, const char* line, size_t len) {
  Merge* m = static_cast<Merge*>(ctx);
  if (m->full) return;
  ProfileLine pl = ClassifyLine(line, len);
  if (m->in_setting && pl.kind == LineKind::kKey) {
    if (m->text_key != nullptr && pl.name_len == strlen(m->text_key) &&
        memcmp(pl.name, m->text_key, pl.name_len) == 0) {   // the text key: its new value, once
      if (!m->text_written) PutText(m);
      return;
    }
    int field = m->s != nullptr ? FieldOfKey(pl) : -1;
    if (field >= 0) {                     // ours: the record's value, once
      if (!(m->written & (1u << field))) PutField(m, field);
      return;
    }
  }
  if (len + 1 > kKeepMax - m->kept) {
    m->full = true;
    return;
  }
  if (pl.kind == LineKind::kApplication) {
    if (m->in_setting) PutMissing(m);     // our keys end the first "SETTING"
    m->in_setting = IsSettingApplication(pl);
  }
  Put(m->out, line, len);
  Put(m->out, "\n", 1);
  m->kept += len + 1;
}

// Copies the old profile at `path` through `m`, within kScanMax. A missing or
// unreadable old file, or one that is not a regular file, contributes nothing.
void MergeOldProfile(const char* path, Merge* m) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st;
  LineSplitter sp;
  LineSplitterInit(&sp);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[kIoChunk];
    while (!m->full && m->out->err == 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!LineSplitterFeed(&sp, buf, static_cast<size_t>(n), MergeLine, m)) break;
    }
    LineSplitterFinish(&sp, MergeLine, m);
  }
  close(fd);
}

}  // namespace

void SetDefaultSettings(Settings* s, int32_t screen_width) {
  memset(s, 0, sizeof *s);
  s->placement.flags = kPlaceSize | kPlaceMove | kPlaceShow;
  s->placement.cx = 355;
  s->placement.cy = 220;
  int64_t x = static_cast<int64_t>(screen_width) - 355;   // no overflow for any width
  s->placement.x = static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : x);
  s->placement.y = 26;
  memcpy(s->router_address, "192.168.1.1", sizeof "192.168.1.1");
  memcpy(s->password, KESTROW_DEFAULT_PASSWORD, sizeof KESTROW_DEFAULT_PASSWORD);
  s->tx_max = 1;
  s->rx_max = 1;
  s->log = 0;
  s->notify = 1;   // a profile without NOTIFY means on
  s->on_top = 0;
  s->autostart = 0;
}

void ResetScales(Settings* s) {
  s->tx_max = 1;
  s->rx_max = 1;
}

int LoadSettings(Settings* s, const char* path) {
  if (!s) return EINVAL;
  int err = 0;
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
  if (fd < 0) {
    err = path ? errno : EINVAL;
    TerminateTexts(s);
    return err;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  ProfileReader r;
  ProfileReaderInit(&r);
  if (err == 0) {
    char buf[kIoChunk];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      if (!ProfileReaderFeed(&r, buf, static_cast<size_t>(n))) break;
    }
  }
  close(fd);
  ProfileReaderFinish(&r, s);
  return err;
}

int SaveSettings(const Settings* s, const char* path) {
  return SaveSettingsSteps(s, path, nullptr, nullptr);
}

namespace {

// The save behind SaveSettingsSteps and SaveProfileText: the old profile merged
// with `m`'s record or text key into a new file that replaces it.
int SaveMerged(Merge m, const char* path, SaveStepHook hook, void* ctx) {
  if (!path || !*path) return EINVAL;
  char target[PATH_MAX];   // the file behind any links: it is the one replaced
  char dir[PATH_MAX];
  char tmp[PATH_MAX];
  int err = FollowLinks(path, target, sizeof target);
  if (err != 0) return err;
  path = target;
  if (!DirectoryOf(path, dir, sizeof dir)) return ENAMETOOLONG;
  int fd = CreateTempBeside(path, tmp, sizeof tmp, &err);
  if (fd < 0) return err;

  // The mode given to open is narrowed by the umask; set it whole.
  if (fchmod(fd, 0600) != 0) goto fail;
  Step(hook, ctx, kSaveCreated);
  {
    Output out;
    out.fd = fd;
    out.len = 0;
    out.err = 0;
    out.hook = hook;
    out.ctx = ctx;
    m.out = &out;
    MergeOldProfile(path, &m);
    if (!AllWritten(&m)) {
      if (!m.in_setting) Put(&out, "[SETTING]\n", 10);
      PutMissing(&m);
    }
    Flush(&out);
    if (out.err != 0) {
      errno = out.err;
      goto fail;
    }
  }
  if (fsync(fd) != 0) goto fail;
  Step(hook, ctx, kSaveSynced);
  {
    int rc = close(fd);
    fd = -1;
    if (rc != 0) goto fail;
  }
  Step(hook, ctx, kSaveClosed);
  if (rename(tmp, path) != 0) goto fail;
  Step(hook, ctx, kSaveRenamed);
  SyncDirectory(dir);
  Step(hook, ctx, kSaveDirSynced);
  return 0;

fail:
  err = errno;
  if (fd >= 0) close(fd);
  unlink(tmp);
  return err;
}

// Whether `key` is a name SaveProfileText writes: 1 to 20 letters, digits and '_'.
bool TextKeyName(const char* key) {
  const size_t n = key ? strlen(key) : 0;
  if (n == 0 || n > 20) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = key[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

int SaveSettingsSteps(const Settings* s, const char* path, SaveStepHook hook, void* ctx) {
  if (!s) return EINVAL;
  Merge m = {nullptr, s, false, 0, 0, false};
  return SaveMerged(m, path, hook, ctx);
}

int SaveProfileText(const char* path, const char* key, const char* text) {
  if (!TextKeyName(key) || text == nullptr || strlen(text) > kProfileTextMax || strpbrk(text, "\r\n") != nullptr)
    return EINVAL;
  Merge m = {nullptr, nullptr, false, 0, 0, false};
  m.text_key = key;
  m.text = text;
  m.text_written = text[0] == '\0';   // nothing to add: an old line is only dropped
  return SaveMerged(m, path, nullptr, nullptr);
}
