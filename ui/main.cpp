// Kestrow: shows the live state of an ADSL router in a small window.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "ui/kestrow.h"

#ifndef KESTROW_VERSION
// Must stay a string literal: the --version branch joins it to its neighbours at compile time.
#define KESTROW_VERSION "0.0"
#endif

namespace {

const char kUsage[] = "Usage: kestrow [-h | --help | --version | --capture FILE]\n";
const char kHelp[] =
    "Usage: kestrow [-h | --help | --version | --capture FILE]\n"
    "Shows the live state of an ADSL router, read over Telnet, in a small window.\n"
    "Right-click the window, or press Shift+F10 or the Menu key, for its menu.\n"
    "\n"
    "Kestrow keeps its files in the current directory; one Kestrow runs per\n"
    "directory:\n"
    "  Kestrow.INI       the profile: router address, password (unless the\n"
    "                    desktop's keyring holds it), window place, font,\n"
    "                    scales, switches\n"
    "  Kestrow.INI.lock  keeps a second Kestrow off the profile\n"
    "  Router.Log        the disconnect log, one line per drop of the line\n"
    "  Kestrow.History   the link history (SQLite) the History window shows\n"
    "Elsewhere: the autostart entry $XDG_CONFIG_HOME/autostart/kestrow.desktop\n"
    "(\"Start at Login\"; ~/.config by default), and a note of a profile that\n"
    "could not be saved in $XDG_STATE_HOME/kestrow (~/.local/state).\n"
    "\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --capture FILE  write every session with the router to FILE (mode 0600),\n"
    "                  both ways with their times, the password and user name\n"
    "                  replaced by a marker; kestrow-routersim --replay FILE plays\n"
    "                  it back\n";

// True for the two spellings of the help option.
bool IsHelp(const char* arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

// Writes `arg` to stderr with every byte outside printable ASCII as '?'.
void PutArgument(const char* arg) {
  // An escape byte 0x1b comes out as '?', so an argument cannot send control sequences to the
  // terminal; a two-byte UTF-8 character gives two '?'.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(arg); *p; ++p)
    fputc(*p >= 0x20 && *p < 0x7f ? *p : '?', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* first = argv[1];
    if (argc == 2 && IsHelp(first)) return fputs(kHelp, stdout) < 0 ? 1 : 0;
    if (argc == 2 && strcmp(first, "--version") == 0) return printf("kestrow " KESTROW_VERSION "\n") < 0 ? 1 : 0;
    const bool capture = strcmp(first, "--capture") == 0;
    if (capture && argc == 3) return KestrowMain(argv[2]);
    if (capture && argc == 2) {
      fprintf(stderr, "kestrow: --capture needs a file\n%s", kUsage);
      return 2;
    }
    // The first argument that is not understood: after an option's own, the next one.
    const char* unknown = capture ? argv[3] : IsHelp(first) || strcmp(first, "--version") == 0 ? argv[2] : first;
    fputs("kestrow: unknown argument '", stderr);
    PutArgument(unknown);
    fprintf(stderr, "'\n%s", kUsage);
    return 2;
  }
  // One heap for every thread: the gadget's few threads allocate little and
  // rarely, and each further arena of glibc's would keep pages of its own
  // (about 40 kB resident each) for the life of the process.
  mallopt(M_ARENA_MAX, 1);
  return KestrowMain();
}
