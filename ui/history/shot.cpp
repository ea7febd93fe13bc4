// kestrow-history-shot: opens the History window on a history file and saves a
// picture of it, for the documentation and the headless demo. Runs on any Qt
// platform; without a display use QT_QPA_PLATFORM=offscreen.
//
//   kestrow-history-shot HISTORY OUT.png [--span hour|day|week|month|year] [--now SECONDS]
//                        [--switch-runs N]
//
// With --switch-runs it also times a span switch in the window (the store's
// queries, the table and the chart, and the repaint), N times for each span, and
// prints the median and the worst (make bench uses it on a generated year).
#include <time.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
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
  int runs = 0;
  static const char* const kNames[] = {"hour", "day", "week", "month", "year"};
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--span")) {
      for (int k = 0; k < 5; ++k) {
        if (!std::strcmp(argv[i + 1], kNames[k])) span = static_cast<HistorySpan>(k);
      }
    } else if (!std::strcmp(argv[i], "--now")) {
      now = std::atoll(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--switch-runs")) {
      runs = std::max(0, std::atoi(argv[i + 1]));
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
  for (int k = 0; k < 5 && runs > 0; ++k) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      HistoryWindowSetSpan(window, static_cast<HistorySpan>((k + 1) % 5), now);   // from another span
      QApplication::processEvents();
      auto t0 = std::chrono::steady_clock::now();
      HistoryWindowSetSpan(window, static_cast<HistorySpan>(k), now);
      QApplication::processEvents();   // the chart and the table repaint
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("window: span %-5s switch median %.1f ms, worst %.1f ms (%d runs)\n", kNames[k], ms[ms.size() / 2],
                ms.back(), runs);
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
