// kestrow-history-shot: opens the History window on a history file and saves a
// picture of it, for the documentation and the headless demo. Runs on any Qt
// platform; without a display use QT_QPA_PLATFORM=offscreen.
//
//   kestrow-history-shot HISTORY OUT.png [--span hour|day|week|month|year] [--now SECONDS]
//                        [--switch-runs N]
//
// With --switch-runs it also times a span switch in the window (the worker's
// queries, then on the window thread the table, the chart and the repaint), N times
// for each span, and prints the median and the worst, and the longest the window
// thread was kept from its events during a switch (a zero-interval timer's
// longest gap; make bench uses it on a generated year).
#include <time.h>

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "ui/history/historywnd.h"
#include "ui/pm/winsys_qt.h"

#ifndef KESTROW_TRANSLATIONS_FROM_BIN
#error "KESTROW_TRANSLATIONS_FROM_BIN is the translations' directory relative to the program's (ui/CMakeLists.txt)"
#endif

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
  // The window in the user's language, as the program shows it.
  WinLayerOptions layer{};
  layer.text_context = "Kestrow";
  layer.translations = KESTROW_TRANSLATIONS_FROM_BIN "/kestrow";
  WinInitialize(0, layer);
  History* store = HistoryOpen(argv[1], now, true);
  HistoryWindow* window = nullptr;
  HistoryWindowShow(&window, store, nullptr, 0, now);
  if (!window) {
    std::fprintf(stderr, "kestrow-history-shot: the window did not open\n");
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  auto ms_between = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  // The stall meter: fires whenever the window thread is free for its events.
  Clock::time_point last_free = Clock::now();
  double stall = 0;
  QTimer meter;
  meter.setInterval(0);
  QObject::connect(&meter, &QTimer::timeout, [&] {
    Clock::time_point t = Clock::now();
    stall = std::max(stall, ms_between(last_free, t));
    last_free = t;
  });
  double worst_stall = 0;
  for (int k = 0; k < 5 && runs > 0; ++k) {
    std::vector<double> ms, stalls;
    for (int r = 0; r < runs; ++r) {
      HistoryWindowSetSpan(window, static_cast<HistorySpan>((k + 1) % 5), now);   // from another span
      HistoryWindowWait(window, 60000);
      QApplication::processEvents();
      stall = 0;
      auto t0 = last_free = Clock::now();
      meter.start();
      HistoryWindowSetSpan(window, static_cast<HistorySpan>(k), now);
      HistoryWindowWait(window, 60000);
      QApplication::processEvents();   // the chart and the table repaint
      auto t1 = Clock::now();
      meter.stop();
      ms.push_back(ms_between(t0, t1));
      stalls.push_back(std::max(stall, ms_between(last_free, t1)));
    }
    std::sort(ms.begin(), ms.end());
    std::sort(stalls.begin(), stalls.end());
    worst_stall = std::max(worst_stall, stalls.back());
    std::printf("window: span %-5s switch median %.1f ms, worst %.1f ms; window thread held at most"
                " %.1f ms (median of runs %.1f) (%d runs)\n",
                kNames[k], ms[ms.size() / 2], ms.back(), stalls.back(), stalls[stalls.size() / 2], runs);
  }
  if (runs > 0) {
    std::printf("window: summary: the window thread held at most %.1f ms in a span switch (%s 16 ms)\n",
                worst_stall, worst_stall <= 16.0 ? "target met: within" : "TARGET MISSED: over");
  }
  HistoryWindowSetSpan(window, span, now);
  HistoryWindowWait(window, 60000);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QString::fromUtf8(WinText("Kestrow", kHistoryWindowTitle)) && w->isVisible()) top = w;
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
