// Kestrow: shows the live state of an ADSL router in a small window.
#include <cstdio>
#include <cstring>

#include "ui/kestrow.h"

#ifndef KESTROW_VERSION
// Must stay a string literal: the --version branch joins it to its neighbours at compile time.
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
  // An escape byte 0x1b comes out as '?', so an argument cannot send control sequences to the
  // terminal; a two-byte UTF-8 character gives two '?'.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(arg); *p; ++p)
    fputc(*p >= 0x20 && *p < 0x7f ? *p : '?', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* first = argv[1];
    if (argc == 2 && strcmp(first, "--help") == 0) return fputs(kHelp, stdout) < 0 ? 1 : 0;
    if (argc == 2 && strcmp(first, "--version") == 0) return printf("kestrow " KESTROW_VERSION "\n") < 0 ? 1 : 0;
    // A known option gets this far only with argc above 2, so argv[2] exists: `--help x` reports
    // x, and `x --help` reports x too, as the first argument.
    bool known = strcmp(first, "--help") == 0 || strcmp(first, "--version") == 0;
    fputs("kestrow: unknown argument '", stderr);
    PutArgument(known ? argv[2] : first);
    fprintf(stderr, "'\n%s", kUsage);
    // Usage errors exit with 2, apart from the 1 of failed output.
    return 2;
  }
  return KestrowMain();
}
