// Kestrow: shows the live state of an ADSL router in a small window.
#include <climits>
#include <cstdio>
#include <cstring>

#include "settings/instance.h"
#include "ui/kestrow.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "0.0"
#endif

namespace {

const char kUsage[] = "Usage: kestrow [--help | --version]\n";
const char kHelp[] =
    "Usage: kestrow [--help | --version]\n"
    "Shows the live state of an ADSL router, read over Telnet, in a small window.\n"
    "\n"
    "Kestrow keeps its profile Kestrow.INI (router address, password, window\n"
    "place, font, scales, switches) and its disconnect log Router.Log in the\n"
    "current directory; one Kestrow runs per directory. Right-click the window\n"
    "for its menu.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// Writes `arg` to stderr with every byte outside printable ASCII as '?'.
void PutArgument(const char* arg) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(arg); *p; ++p)
    fputc(*p >= 0x20 && *p < 0x7f ? *p : '?', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* first = argv[1];
    if (argc == 2 && strcmp(first, "--help") == 0) return fputs(kHelp, stdout) < 0 ? 1 : 0;
    if (argc == 2 && strcmp(first, "--version") == 0) return printf("kestrow " KESTROW_VERSION "\n") < 0 ? 1 : 0;
    bool known = strcmp(first, "--help") == 0 || strcmp(first, "--version") == 0;
    fputs("kestrow: unknown argument '", stderr);
    PutArgument(known ? argv[2] : first);
    fprintf(stderr, "'\n%s", kUsage);
    return 2;
  }
  // One Kestrow per profile: the lock is held until the process ends.
  int lock_fd = -1;
  long holder = 0;
  int rc = LockProfile(kProfileName, &lock_fd, &holder);
  if (rc == EWOULDBLOCK) {
    char lock[PATH_MAX];
    if (ProfileLockPath(kProfileName, lock, sizeof lock) != 0) snprintf(lock, sizeof lock, "%s.lock", kProfileName);
    fprintf(stderr, "kestrow: %s in this directory is in use by another Kestrow", kProfileName);
    if (holder > 0) fprintf(stderr, " (process %ld)", holder);
    fprintf(stderr, "; this one ends. The lock is %s.\n", lock);
    return 1;
  }
  if (rc != 0)
    fprintf(stderr, "kestrow: cannot lock %s (%s); running without a guard against a second Kestrow\n",
            kProfileName, strerror(rc));
  return KestrowMain();
}
