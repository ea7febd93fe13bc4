// kestrow-history-shot: opens the History window on a history file and saves a
// picture of it, for the documentation and the headless demo. Runs on any Qt
// platform; without a display use QT_QPA_PLATFORM=offscreen.
//
//   kestrow-history-shot HISTORY OUT.png [--span hour|day|week|month|year] [--now SECONDS]
#include <time.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/history/historywnd.h"
#include "ui/pm/winsys_qt.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrow-history-shot HISTORY OUT.png [--span hour|day|week|month|year] [--now SECONDS]\n");
    return 2;
  }
  HistorySpan span = HistorySpan::kDay;
  int64_t now = time(nullptr);
  static const char* const kNames[] = {"hour", "day", "week", "month", "year"};
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--span")) {
      for (int k = 0; k < 5; ++k) {
        if (!std::strcmp(argv[i + 1], kNames[k])) span = static_cast<HistorySpan>(k);
      }
    } else if (!std::strcmp(argv[i], "--now")) {
      now = std::atoll(argv[i + 1]);
    }
  }
  WinInitialize(0);
  History* store = HistoryOpen(argv[1], now, true);
  HistoryWindow* window = nullptr;
  HistoryWindowShow(&window, store, nullptr, 0, now);
  if (!window) {
    std::fprintf(stderr, "kestrow-history-shot: the window did not open\n");
    return 1;
  }
  HistoryWindowSetSpan(window, span, now);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == kHistoryWindowTitle && w->isVisible()) top = w;
  }
  bool saved = top && top->grab().save(QString::fromLocal8Bit(argv[2]));
  HistoryWindowClose(&window);
  QApplication::processEvents();
  HistoryClose(store, now);
  if (!saved) {
    std::fprintf(stderr, "kestrow-history-shot: cannot save %s\n", argv[2]);
    return 1;
  }
  return 0;
}
