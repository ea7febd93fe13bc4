// The gadget in the user's language: run by ctest once with LANG=de_DE.UTF-8,
// once with only LC_MESSAGES German (German suites), and once with a language
// that has no translation (the English fallback). The placeholders of
// WinFormatText and the status texts' table do not depend on the language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "status/state.h"
#include "ui/details.h"
#include "ui/dialog.h"
#include "ui/kestrow.h"
#include "ui/notify/policy.h"
#include "ui/panel.h"
#include "ui/pm/winsys_qt.h"
#include "ui/resources.h"
#include "ui_fixture.h"

#ifndef KESTROW_TRANSLATIONS_FROM_BIN
#error "KESTROW_TRANSLATIONS_FROM_BIN: the translations' directory relative to the test's (tests/ui/CMakeLists.txt)"
#endif

namespace {

// The layer told what the gadget tells it about its texts, once for the run.
void LoadGadgetTranslations() {
  // The braces zero the options that are not set below, so the layer gets no stray values.
  WinLayerOptions o{};
  o.text_context = "Kestrow";
  // Adjacent literals join at compile time, so the macro has to expand to a quoted string, not to
  // a bare path.
  o.translations = KESTROW_TRANSLATIONS_FROM_BIN "/kestrow";
  WinInitialize(0, o);
}

// The texts of menu 30 as the layer shows them.
std::set<std::string> MenuTexts(HWND owner) {
  // A set folds items with the same text into one, so a size taken from it counts different texts,
  // not menu items.
  std::set<std::string> texts;
  HWND menu = WinLoadMenu(owner, &kKestrowResources, IDM_POPUP);
  // If the menu's widget is no QMenu the set stays empty, and the callers' counts then fail
  // instead of the loop using a null pointer.
  if (auto* m = qobject_cast<QMenu*>(WinQtWidget(menu)))
    for (QAction* a : m->actions())
      if (!a->isSeparator()) texts.insert(a->text().remove(u'&').toStdString());   // without the mnemonics' marks
  // The texts were copied into std::string above, so they outlive the menu and its actions.
  WinDestroyWindow(menu);
  return texts;
}

// The window class needs a procedure; this one hands every message to the default handling, so the
// test window adds no behaviour of its own.
MRESULT Plain(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

// A frame whose client has the gadget's font, for measuring and menus.
class LanguageTest : public ::testing::Test {
 protected:
  // GoogleTest calls this before the first test of each suite built on the fixture, so the
  // translations are set up before any SetUp creates a window.
  static void SetUpTestSuite() { LoadGadgetTranslations(); }
  void SetUp() override {
    WinRegisterClass(0, "LanguageTest", Plain, 0, 0);
    ULONG fcf = FCF_DLGBORDER;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "LanguageTest", "t", 0, nullptr, 0, &client_);
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests can use client_
    // without checking it again.
    ASSERT_NE(client_, nullptr);
    const char font[] = "10.DejaVu Sans Mono";
    // The size counts the ending zero: 19 characters make 20 bytes. MeasurePanel and Width are
    // both given this client, so panel and texts are measured in the same font.
    WinSetPresParam(client_, PP_FONTNAMESIZE, sizeof font, font);
  }
  void TearDown() override { WinDestroyWindow(frame_); }
  LONG Width(const char* text) {
    HPS hps = WinGetPS(client_);
    // The length is in bytes, not characters: "Über" counts as 5, because its first letter takes
    // two bytes in UTF-8.
    LONG w = GpiQueryTextWidth(hps, LONG(std::strlen(text)), text);
    WinReleasePS(hps);
    return w;
  }
  HWND frame_ = nullptr, client_ = nullptr;
};

LinkValues Values(ReaderState state, const char* status) {
  LinkValues v{};
  v.state = state;
  // A status longer than the field is cut and still ends in a zero; the other members keep the
  // zeros from the braces above.
  std::snprintf(v.status, sizeof v.status, "%s", status);
  return v;
}

std::string Shown(const LinkValues& v) {
  // ShownStatus gets no size, so the buffer must have kShownStatusSize bytes. The text is returned
  // as a std::string because the buffer ends with this call.
  char out[kShownStatusSize];
  ShownStatus(v, out);
  return out;
}

// ---- German ----

using GermanTest = LanguageTest;

TEST_F(GermanTest, MenuItemsAreGerman) {
  std::set<std::string> texts = MenuTexts(client_);
  for (const char* want : {"Trennen", "Einstellungen", "Schriftart...", "Verlauf...", "Router.Log öffnen",
                           "Benachrichtigen", "Skalen zurücksetzen", "Immer im Vordergrund", "Beim Anmelden starten",
                           "Leitungsdetails...", "Über", "Beenden"})
    EXPECT_EQ(texts.count(want), 1u) << want;
  EXPECT_EQ(texts.count("Settings"), 0u);
  // Twelve different texts were each found above, so a set of exactly twelve leaves no room for an
  // item still in English.
  EXPECT_EQ(texts.size(), 12u);
}

// The figures' labels in the tooltip and the Line Details dialog are German, their values as read.
TEST_F(GermanTest, FigureLabelsAreGerman) {
  LinkValues v{};
  v.state = ReaderState::kLive;
  // Clearing comes first so that only the two figures set next count as known; the exact texts
  // below would show any further one.
  LineFiguresClear(&v.figures);
  // This figure is held in tenths: 79 is shown as 7.9 dB, while the resync count below is shown as
  // it stands.
  v.figures.value[static_cast<int>(Figure::kSnrMarginDown)] = 79;
  v.figures.value[static_cast<int>(Figure::kResyncs)] = 2;
  // The lines are appended to what the buffer holds, so it must start as an empty string. Each
  // line brings its own leading line break, and the result is the number of lines added.
  char tip[kFigureLinesSize] = "";
  EXPECT_EQ(AppendFigureLines(v, tip, sizeof tip), 2);
  EXPECT_STREQ(tip, "\nSNR-Marge Downstream: 7.9 dB\nNeusynchronisierungen: 2");
  char labels[kFigureLinesSize], values[kFigureLinesSize];
  // Unlike the tooltip, the columns have line breaks only between rows. Label and value of a
  // figure stand on the same row of their two texts, so both need the same number of lines.
  EXPECT_EQ(FormatFigureColumns(v, labels, values), 2);
  EXPECT_STREQ(labels, "SNR-Marge Downstream\nNeusynchronisierungen");
  EXPECT_STREQ(values, "7.9 dB\n2");
}

struct StatusCase {
  ReaderState state;
  const char* status;   // as the reader has it
  const char* shown;    // as the panel shows it
};

TEST_F(GermanTest, TheReaderTextsAreGermanTheRoutersStayAsSent) {
  const StatusCase cases[] = {
      {ReaderState::kConnecting, kStatusConnecting, "Verbinde Router..."},
      {ReaderState::kLoggingIn, kStatusSendPass, "Sende Passwort..."},
      {ReaderState::kNoRouter, kStatusNoRouter, "Kein Router"},
      {ReaderState::kRefused, kStatusRefused, "Router lehnt ab"},
      {ReaderState::kWrongPassword, kStatusWrongPassword, "Falsches Passwort"},
      {ReaderState::kPasswordWait, kStatusKeyringLocked, "Schlüsselbund zu"},
      {ReaderState::kStale, "No Update 15s", "Kein Update 15s"},
      {ReaderState::kStale, "No Update 99999999s", "Kein Update 99999999s"},
      // The router's own status, whatever it reads, is not ours to translate.
      {ReaderState::kLive, "Up", "Up"},
      {ReaderState::kLive, kStatusNoRouter, kStatusNoRouter},
      {ReaderState::kLive, "No Update 15s", "No Update 15s"},
      // A text no table knows stays as it is.
      {ReaderState::kClosed, "something else", "something else"},
      {ReaderState::kStale, "No Update 15", "No Update 15"},
  };
  // The state decides along with the text: "No Update 15s" becomes German under kStale but is kept
  // under kLive, where the words are the router's.
  for (const StatusCase& c : cases) EXPECT_EQ(Shown(Values(c.state, c.status)), c.shown) << c.status;
}

TEST_F(GermanTest, EveryTranslatedTextFitsThePanel) {
  PanelSize size = MeasurePanel(client_);
  const LONG border = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  // The labels end before the value column.
  for (const char* label : {"Tx [kb/s]:", "Rx [kb/s]:", "Uptime:", "IP Addr:", "Status:"}) {
    const char* shown = WinText("Panel", label);
    // An empty text has no width and would pass the fit check below unnoticed.
    EXPECT_STRNE(shown, "") << label;
    EXPECT_LT(2 + Width(shown), size.value_column) << shown;
  }
  EXPECT_STREQ(WinText("Panel", "Uptime:"), "Laufzeit:");
  // Every status text ends inside the border.
  char shown[kShownStatusSize];
  for (const char* source : kShownStatusSources) {
    // kClosed stands in for the reader's own states here; under kLive the text would come back
    // untranslated.
    ShownStatus(Values(ReaderState::kClosed, source), shown);
    EXPECT_STRNE(shown, source) << "no German for " << source;
    // A value starts at value_column, so its right end is that column plus its width, which may
    // reach the inner edge of the border but not pass it.
    EXPECT_LE(size.value_column + Width(shown), size.cx - border) << shown;
  }
  // The stale text grows with its number of seconds, so it is measured apart from the fixed texts,
  // with eight digits.
  ShownStatus(Values(ReaderState::kStale, "No Update 99999999s"), shown);
  EXPECT_LE(size.value_column + Width(shown), size.cx - border) << shown;
}

TEST_F(GermanTest, NotificationsAreGerman) {
  NotifyPolicy p;
  NotifyPolicyInit(&p);
  OutageEvent start{};
  start.kind = OutageEventKind::kStarted;
  start.cause = OutageCause::kLineDrop;
  start.start = 1000;
  // The body expected below drops the seconds: 1:02:07 reads as 1 h 2 min.
  std::strcpy(start.uptime_before, "1:02:07");
  Notice down = NotifyOutageEvent(&p, start, true);
  ASSERT_TRUE(down.show);
  EXPECT_STREQ(down.summary, "Leitung getrennt");
  EXPECT_STREQ(down.body, "Leitungsabbruch. Die Leitung war 1 h 2 min lang verbunden.");
  // Copied from the start event, so both describe the same outage, and passed through the same
  // policy after it. The 75 seconds of downtime read as 1 min 15 s.
  OutageEvent end = start;
  end.kind = OutageEventKind::kEnded;
  end.downtime = 75;
  Notice up = NotifyOutageEvent(&p, end, true);
  ASSERT_TRUE(up.show);
  EXPECT_STREQ(up.summary, "Leitung wieder da nach 1 min 15 s");
}

TEST_F(GermanTest, LayerAndTitlesAreGerman) {
  EXPECT_STREQ(WinText("Kestrow", "Kestrow is already running"), "Kestrow läuft bereits");
  EXPECT_STREQ(WinText("Kestrow", "Kestrow History"), "Kestrow-Verlauf");
  // The first argument is the context a text is looked up in; "winsys" holds this text apart from
  // the gadget's own under "Kestrow".
  EXPECT_STREQ(WinText("winsys", "Error"), "Fehler");
  // The frame's title is a resource text: translated by the layer.
  HWND client = nullptr;
  ULONG fcf = FCF_DLGBORDER;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "LanguageTest", "Kestrow History", 0, nullptr, 0, &client);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(WinQtWidget(frame)->windowTitle().toStdString(), "Kestrow-Verlauf");
  WinDestroyWindow(frame);
}

// A dialog that only ends.
MRESULT EndingDlg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Any command or a close ends the dialog, which lets the modal WinDlgBox call in the test below
  // return.
  if (msg == WM_COMMAND || msg == WM_CLOSE) {
    WinDismissDlg(hwnd, 1);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The texts of `d`'s controls, each with whether it fits its control.
std::vector<std::pair<std::string, bool>> ControlTexts(QDialog* d) {
  std::vector<std::pair<std::string, bool>> out;
  // The search goes through all levels of children. Widgets of classes not handled below leave the
  // text empty and are not listed, so the contents of entry fields are not measured.
  for (QWidget* w : d->findChildren<QWidget*>()) {
    QString text;
    int room = w->width();
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text = g->title();
      room -= 2 * w->fontMetrics().averageCharWidth();   // the frame's corners
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      text = c->text();
      room -= c->iconSize().width() + 2 * w->fontMetrics().averageCharWidth();   // the box and its gap
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      text = b->text();
      room -= w->fontMetrics().averageCharWidth();   // the button's frame
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
    }
    // Measured in the control's own font as one line; a mnemonic's & in the text is counted too,
    // which makes the need slightly larger, never smaller.
    const int need = w->fontMetrics().horizontalAdvance(text);
    if (!text.isEmpty())
      out.emplace_back(text.toStdString() + " (" + std::to_string(need) + " px in " + std::to_string(room) + ")",
                       need <= room);
  }
  return out;
}

TEST_F(GermanTest, DialogsAreGermanAndTheirTextsFitTheirControls) {
  struct DialogCase {
    ULONG id;
    const char* title;
    const char* text;   // one of its controls' texts
  };
  const DialogCase cases[] = {
      {IDD_SETUP, "Kestrow-Einstellungen", "Telnet-Passwort des Routers"},
      {IDD_ABOUT, "Über Kestrow", "ADSL-Routerstatus auf einen Blick"},
  };
  for (const DialogCase& c : cases) {
    std::string title;
    std::vector<std::pair<std::string, bool>> texts;
    // Set up before WinDlgBox, which does not return while the dialog is open. The captured locals
    // are filled during that call and checked after it.
    OnDialog([&](QDialog* d) {
      title = d->windowTitle().toStdString();
      texts = ControlTexts(d);
      d->close();
    });
    QTimer::singleShot(kWaitMs, [] {
      if (auto* d = QApplication::activeModalWidget()) d->hide();  // bound, fails below
    });
    WinDlgBox(HWND_DESKTOP, client_, EndingDlg, &kKestrowResources, c.id, nullptr);
    EXPECT_EQ(title, c.title);
    bool found = false;
    for (const auto& [text, fits] : texts) {
      EXPECT_TRUE(fits) << "cut: " << text;
      // ControlTexts adds the measured widths after " (", so the search includes that mark: a
      // longer text that merely begins with the same words does not match.
      found = found || text.rfind(std::string(c.text) + " (", 0) == 0;
    }
    EXPECT_TRUE(found) << c.text;
  }
}

// ---- Without a translation for the language ----

using FallbackTest = LanguageTest;

// The translations are set up as for the German suite; with none for the language, each lookup
// must give back its source text, not an empty one.
TEST_F(FallbackTest, EverythingStaysEnglish) {
  std::set<std::string> texts = MenuTexts(client_);
  EXPECT_EQ(texts.count("Settings"), 1u);
  EXPECT_EQ(texts.count("Quit"), 1u);
  EXPECT_STREQ(WinText("Panel", "Uptime:"), "Uptime:");
  EXPECT_EQ(Shown(Values(ReaderState::kNoRouter, kStatusNoRouter)), kStatusNoRouter);
  EXPECT_EQ(Shown(Values(ReaderState::kStale, "No Update 15s")), "No Update 15s");
  EXPECT_STREQ(WinText("Kestrow", "Kestrow is already running"), "Kestrow is already running");
}

// ---- Any language ----

TEST(StatusSourcesTest, TheTableHoldsEveryTextOfTheReaderAndNothingElse) {
  std::set<std::string> reader = {kStatusKeyring, kStatusKeyringLocked, kStatusKeyringFailed, kStatusNotSetUp};
  // States with an empty text have no fixed wording, so the table needs no entry for them.
  for (const ReaderStateTraits& t : kReaderStates)
    if (t.text[0]) reader.insert(t.text);
  std::set<std::string> table(std::begin(kShownStatusSources), std::end(kShownStatusSources));
  EXPECT_EQ(table, reader);
  // Equal sets alone would not show a text listed twice, since a set folds repeats; the count
  // does.
  EXPECT_EQ(table.size(), size_t(kShownStatusTexts)) << "no text twice";
  // The stale pattern gives what FormatStaleText writes.
  char stale[kTextSize];
  FormatStaleText(stale, 15);
  char filled[kTextSize];
  const char* args[] = {"15"};
  // A negative result means the text was cut or refused, and comparing it would say nothing. The
  // comparison fails when only one of the two wordings is changed.
  ASSERT_GE(WinFormatText(filled, sizeof filled, kStaleStatusPattern, args, 1), 0);
  EXPECT_STREQ(filled, stale);
}

struct FormatCase {
  const char* name;
  const char* pattern;
  int count;
  // The room given to WinFormatText, ending zero included: "eins" fits in 5 bytes and is cut to
  // "ein" in 4.
  LONG size;
  const char* out;
  // The bytes written without the ending zero, or -1 when the text had to be cut.
  LONG result;
};

TEST(FormatTextTest, FillsPlaceholdersAndCutsAtCharacters) {
  // The third argument takes two bytes. After "ab" a size of 4 leaves one byte besides the ending
  // zero, so the whole character is dropped; a size of 5 takes it and gives 4.
  const char* args[] = {"eins", "zwei", "ä"};
  const FormatCase cases[] = {
      {"in order", "%1 and %2", 2, 64, "eins and zwei", 13},
      {"reordered", "%2, %1", 2, 64, "zwei, eins", 10},
      {"twice", "%1%1", 1, 64, "einseins", 8},
      {"past the count stays", "%1 %3", 2, 64, "eins %3", 7},
      {"percent", "100%% %1", 1, 64, "100% eins", 9},
      {"lone percent", "50% off", 0, 64, "50% off", 7},
      {"trailing percent", "%", 0, 64, "%", 1},
      {"%0 is no placeholder", "%0", 1, 64, "%0", 2},
      {"exact fit", "%1", 1, 5, "eins", 4},
      {"one short", "%1", 1, 4, "ein", -1},
      {"cut before a two-byte character", "ab%3", 3, 4, "ab", -1},
      {"whole two-byte character", "ab%3", 3, 5, "abä", 4},
  };
  for (const FormatCase& c : cases) {
    char out[64];
    // Filled with a nonzero byte so that the ending zero must come from WinFormatText; a zeroed
    // buffer would hide a missing one.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(WinFormatText(out, c.size, c.pattern, args, c.count), c.result) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
  char out[4] = "abc";
  // With no room at all not even an ending zero can be written, so only the result is checked.
  EXPECT_EQ(WinFormatText(out, 0, "x", nullptr, 0), -1);
  EXPECT_EQ(WinFormatText(out, sizeof out, nullptr, nullptr, 0), -1);
  // The refused null pattern still empties the buffer, which held "abc" before.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(WinFormatText(out, sizeof out, "%1", nullptr, 1), 2) << "no arguments: the placeholder stays";
  EXPECT_STREQ(out, "%1");
}

}  // namespace
