// The line quality figures in the gadget: tooltip lines and the Line Details dialog.
#include "ui/details.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "status/figure_text.h"
#include "ui/dialog.h"
#include "ui/kestrow.h"
#include "ui/resources.h"

const char* const kFigureLabelSources[kFigureCount] = {
    WIN_TEXT_NOOP("Figures", "SNR margin down"),      WIN_TEXT_NOOP("Figures", "SNR margin up"),
    WIN_TEXT_NOOP("Figures", "Attenuation down"),     WIN_TEXT_NOOP("Figures", "Attenuation up"),
    WIN_TEXT_NOOP("Figures", "Attainable down"),      WIN_TEXT_NOOP("Figures", "Attainable up"),
    WIN_TEXT_NOOP("Figures", "Sync rate down"),       WIN_TEXT_NOOP("Figures", "Sync rate up"),
    WIN_TEXT_NOOP("Figures", "CRC errors down"),      WIN_TEXT_NOOP("Figures", "CRC errors up"),
    WIN_TEXT_NOOP("Figures", "FEC corrections down"), WIN_TEXT_NOOP("Figures", "FEC corrections up"),
    WIN_TEXT_NOOP("Figures", "Errored seconds"),      WIN_TEXT_NOOP("Figures", "Resyncs"),
};

namespace {

// Appends `text` to the NUL-terminated `out` of `cap` bytes, cut at a character
// boundary when it does not fit.
void Append(char* out, size_t cap, const char* text) {
  size_t have = std::strlen(out);
  size_t n = std::strlen(text);
  if (have + 1 >= cap) return;
  if (n > cap - 1 - have) {
    n = cap - 1 - have;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;   // not inside a character
  }
  std::memcpy(out + have, text, n);
  out[have + n] = '\0';
}

// The value of figure `f` with its unit: "7.9 dB", "40".
std::string ValueWithUnit(const FigureTraits& f, int64_t value) {
  std::string text = FigureValueText(f.figure, value);
  const char* unit = FigureUnitText(f.unit);
  if (unit[0]) text = text + " " + unit;
  return text;
}

// The value of figure `f` as shown: the router's while its status screen is
// live; kFigureNone otherwise (a stale screen's figures are no longer the line's).
int64_t ShownValue(const LinkValues& v, const FigureTraits& f) {
  return v.state == ReaderState::kLive ? v.figures.value[static_cast<int>(f.figure)] : kFigureNone;
}

// The label of `f` in the user's language.
const char* LabelOf(const FigureTraits& f) { return WinText("Figures", kFigureLabelSources[static_cast<int>(f.figure)]); }

// Shows `v` in the dialog `dlg`: the two columns, or a word that there is nothing.
void ShowFigures(HWND dlg, const LinkValues& v) {
  char labels[kFigureLinesSize], values[kFigureLinesSize];
  if (FormatFigureColumns(v, labels, values) == 0) {
    std::snprintf(labels, sizeof labels, "%s", WinText("Kestrow", "The router shows no\nline quality figures."));
  }
  WinSetWindowText(WinWindowFromID(dlg, IDC_DETAIL_LABELS), labels);
  WinSetWindowText(WinWindowFromID(dlg, IDC_DETAIL_VALUES), values);
}

}  // namespace

int FormatFigureColumns(const LinkValues& v, char* labels, char* values) {
  labels[0] = values[0] = '\0';
  int n = 0;
  for (const FigureTraits& f : kFigures) {
    const int64_t value = ShownValue(v, f);
    if (value == kFigureNone) continue;
    if (n++ > 0) {
      Append(labels, kFigureLinesSize, "\n");
      Append(values, kFigureLinesSize, "\n");
    }
    Append(labels, kFigureLinesSize, LabelOf(f));
    Append(values, kFigureLinesSize, ValueWithUnit(f, value).c_str());
  }
  return n;
}

int AppendFigureLines(const LinkValues& v, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  int n = 0;
  for (const FigureTraits& f : kFigures) {
    const int64_t value = ShownValue(v, f);
    if (value == kFigureNone) continue;
    ++n;
    Append(out, cap, "\n");
    Append(out, cap, LabelOf(f));
    Append(out, cap, ": ");
    Append(out, cap, ValueWithUnit(f, value).c_str());
  }
  return n;
}

void RunLineDetails(KestrowApp* app, HWND client) {
  if (app->details) return;   // one at a time; it is modal, so this is a menu opened over it
  WinDlgBox(HWND_DESKTOP, client, DetailsDlgProc, &kKestrowResources, IDD_DETAILS, app);
  app->details = nullptr;
}

void UpdateLineDetails(KestrowApp* app, const LinkValues& v) {
  if (app->details) ShowFigures(app->details, v);
}

MRESULT DetailsDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      auto* app = reinterpret_cast<KestrowApp*>(mp2);
      app->details = hwnd;
      ShowFigures(hwnd, ReadLinkValues(&app->link));
      return 0;
    }
    case WM_COMMAND:   // OK, Enter, and Esc (which arrives as Cancel) end it
      if (SHORT1FROMMP(mp1) == DID_OK || SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 1);
      return 0;
    case WM_CLOSE:
      WinDismissDlg(hwnd, 1);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}
