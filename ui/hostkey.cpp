// The SSH host key question: a router whose key is not known yet is trusted only
// when the user says so, having seen the key's fingerprint.
#include <cstring>

#include "settings/files.h"
#include "ssh/ssh.h"
#include "ui/kestrow.h"

RouterTransport GadgetTransport(const char* profile_path) {
  char own[kTransportPathSize];
  char user[kTransportPathSize];
  const bool have_own = UserDirectory("XDG_CONFIG_HOME", ".config", "kestrow/known_hosts", own, sizeof own) == 0;
  const bool have_user = UserDirectory("", ".ssh", "known_hosts", user, sizeof user) == 0;
  return TransportFromProfile(profile_path, have_own ? own : nullptr, have_user ? user : nullptr);
}

void AskHostKey(KestrowApp* app, HWND hwnd) {
  if (app->asking_host_key) return;   // the box runs the ticks that come meanwhile
  char fingerprint[kSshFingerprintSize];
  char entry[kSshEntrySize];
  if (!ReadHostKeyQuestion(&app->link, fingerprint, entry)) return;
  if (std::strcmp(entry, app->host_key_asked) == 0) return;   // asked once; the Settings' OK asks again
  std::memcpy(app->host_key_asked, entry, sizeof entry);
  app->asking_host_key = true;
  char text[kSshFingerprintSize + 512];   // the fingerprint and the words around it
  const char* args[] = {fingerprint};
  const char* pattern = WIN_TEXT_NOOP("Kestrow",
                                      "The router's SSH key is not known yet. Its fingerprint is\n%1\n\n"
                                      "Trust this key and connect?");
  WinFormatTextIn(text, sizeof text, "Kestrow", pattern, args, 1);
  const ULONG answer =
      WinMessageBox(HWND_DESKTOP, hwnd, text, WinText("Kestrow", "Kestrow: Router Key"), 0, MB_YESNO | MB_ICONQUESTION);
  app->asking_host_key = false;
  if (answer != MBID_YES) return;
  const int error = SshTrustHostKey(app->transport.known_hosts, entry);
  if (error != 0) {
    const char* problem_args[] = {app->transport.known_hosts, std::strerror(error)};
    const char* problem = WIN_TEXT_NOOP("Kestrow", "The key could not be kept: cannot write %1 (%2)");
    WinFormatTextIn(text, sizeof text, "Kestrow", problem, problem_args, 2);
    WinMessageBox(HWND_DESKTOP, hwnd, text, WinText("Kestrow", "Kestrow: Router Key"), 0, MB_OK | MB_ICONHAND);
    return;
  }
  RestartStatusConnection(&app->link);
}
