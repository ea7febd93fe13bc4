// The "Kestrow History" window: a frame made through the layer, its client
// holding Qt widgets (a Qt Charts chart, a table, the totals), refreshed once a
// minute while it is open, its totals at every tick of the panel.
// ui/history/chart.cpp draws the chart. The store's
// queries and the exports run on the window's worker (ui/history/worker.cpp);
// their results come back to the window thread as queued calls on `receiver`.
#include "ui/history/historywnd.h"

#include <algorithm>
#include <time.h>

#include <QGuiApplication>
#include <QScreen>
#include <QCursor>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPixmapCache>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChartView>

#include <cstdio>
#include <cstring>
#include <memory>

#include "history/csv.h"
#include "ui/history/chart.h"
#include "ui/history/worker.h"
#include "ui/pm/winsys_qt.h"

namespace {

constexpr const char* kHistoryClass = "KestrowHistory";
constexpr ULONG kRefreshTimer = 1;
constexpr ULONG kRefreshMs = 60000;   // the store takes a minute's samples at a time
constexpr int kWidth = 760, kHeight = 560, kMinWidth = 480, kMinHeight = 360;

struct SpanChoice {
  HistorySpan span;
  const char* label;
};
// The window's texts are translated in the context "History".
QString Tr(const char* text) { return QCoreApplication::translate("History", text); }

constexpr SpanChoice kSpans[] = {{HistorySpan::kHour, QT_TRANSLATE_NOOP("History", "Last hour")},
                                 {HistorySpan::kDay, QT_TRANSLATE_NOOP("History", "Last day")},
                                 {HistorySpan::kWeek, QT_TRANSLATE_NOOP("History", "Last week")},
                                 {HistorySpan::kMonth, QT_TRANSLATE_NOOP("History", "Last month")},
                                 {HistorySpan::kYear, QT_TRANSLATE_NOOP("History", "Last year")}};

// The table's cause: the tracker's name (status/outage.cpp) translated, a
// watching gap's after "not watched: ".
QString CauseText(OutageCause cause) {
  static const char* const kCauses[] = {QT_TRANSLATE_NOOP("History", "line drop"),
                                        QT_TRANSLATE_NOOP("History", "router unreachable"),
                                        QT_TRANSLATE_NOOP("History", "connection ended"),
                                        QT_TRANSLATE_NOOP("History", "line down"),
                                        QT_TRANSLATE_NOOP("History", "wrong password")};
  const char* name = OutageCauseName(cause);
  QString text = QString::fromLatin1(name);
  for (const char* c : kCauses)
    if (std::strcmp(c, name) == 0) text = Tr(c);
  return OutageCauseIsLine(cause) ? text : QCoreApplication::translate("History", "not watched: %1").arg(text);
}

// The outages table: five text columns over rows built by the window.
class OutageModel : public QAbstractTableModel {
 public:
  using Row = std::array<QString, 5>;
  explicit OutageModel(QObject* parent) : QAbstractTableModel(parent) {}
  void SetRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const std::vector<Row>& Rows() const { return rows_; }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return rows_[size_t(index.row())][size_t(index.column())];
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    static const char* const kNames[] = {
        QT_TRANSLATE_NOOP("History", "Start"), QT_TRANSLATE_NOOP("History", "End"),
        QT_TRANSLATE_NOOP("History", "Downtime"), QT_TRANSLATE_NOOP("History", "Uptime before"),
        QT_TRANSLATE_NOOP("History", "Cause")};
    if (role != Qt::DisplayRole || o != Qt::Horizontal || section < 0 || section > 4) return {};
    return Tr(kNames[section]);
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace

struct HistoryWindow {
  HistoryWindow** slot = nullptr;
  History* store = nullptr;
  HWND frame = nullptr;
  HWND client = nullptr;
  HistorySpan span = HistorySpan::kDay;
  int64_t now = 0;

  QComboBox* spans = nullptr;
  QLabel* chart_label = nullptr;        // "Chart:", with `charts`
  QComboBox* charts = nullptr;          // rates or a figure; shown when figures are stored
  HistoryChartOf chart_wanted = HistoryChartOf::kRates;   // the user's choice
  HistoryChartOf chart_of = HistoryChartOf::kRates;       // what is on the chart
  int64_t from = 0;                     // the span shown is [from, to)
  int64_t to = 0;
  QLabel* problem = nullptr;
  HistoryChart chart;
  QLabel* totals = nullptr;
  OutageModel* model = nullptr;

  std::vector<HistoryOutage> outages;   // of the span shown
  std::vector<HistorySample> samples;
  std::vector<HistoryFigurePoint> figures;   // the line quality figures of the span, if any
  int64_t step = 60;

  HistoryWorker* worker = nullptr;
  std::unique_ptr<QObject> receiver;    // results are delivered to it; goes after the worker
  uint64_t wanted = 0;                  // the newest load asked for
  uint64_t shown = 0;                   // the load on screen
  uint64_t totals_wanted = 0;           // the newest totals asked for at a tick
  uint64_t totals_shown = 0;            // the request whose totals are on screen (a load's or a tick's)
};

namespace {

// Local time as "YYYY-MM-DD HH:MM:SS".
QString LocalText(int64_t t) {
  time_t secs = static_cast<time_t>(t);
  tm local{};
  char buf[32];   // 19 characters for four-digit years
  if (!localtime_r(&secs, &local) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return QString::fromLatin1(buf);
}

// The line's figures over the watched time, and the time not watched beside them.
QString TotalsText(const HistoryTotals& t) {
  QString avail = t.availability < 0 ? QStringLiteral("-") : QString::number(t.availability, 'f', 3) + " %";
  return QCoreApplication::translate("History", "Drops: %1    Outages: %2    Down: %3 (longest %4)    Availability: %5    Unwatched: %6")
      .arg(t.drops)
      .arg(t.outages)
      .arg(QString::fromStdString(HistoryDurationText(t.downtime)))
      .arg(QString::fromStdString(HistoryDurationText(t.longest)))
      .arg(avail)
      .arg(QString::fromStdString(HistoryDurationText(t.unwatched)));
}


// The chart's choices, in the order of HistoryChartOf: what each shows, and its lines.
struct ChartChoice {
  HistoryChartOf of;
  const char* label;
  Figure down, up;                      // for a figure
  const char* down_name;                // the lines' names
  const char* up_name;
};
constexpr ChartChoice kCharts[] = {
    {HistoryChartOf::kRates, QT_TRANSLATE_NOOP("History", "Rates"), Figure::kSyncDown, Figure::kSyncUp, "", ""},
    {HistoryChartOf::kSnrMargin, QT_TRANSLATE_NOOP("History", "SNR margin"), Figure::kSnrMarginDown,
     Figure::kSnrMarginUp, QT_TRANSLATE_NOOP("History", "SNR margin down [dB]"),
     QT_TRANSLATE_NOOP("History", "SNR margin up [dB]")},
    {HistoryChartOf::kAttenuation, QT_TRANSLATE_NOOP("History", "Attenuation"), Figure::kAttenuationDown,
     Figure::kAttenuationUp, QT_TRANSLATE_NOOP("History", "Attenuation down [dB]"),
     QT_TRANSLATE_NOOP("History", "Attenuation up [dB]")},
};

// Whether the span shown holds either figure of `c`.
bool Stored(const HistoryWindow* w, const ChartChoice& c) {
  for (const HistoryFigurePoint& p : w->figures) {
    if (p.figure == c.down || p.figure == c.up) return true;
  }
  return false;
}

// Draws the chart of the span shown: the rates, or the figure chosen when the
// span holds it; the line's outages shaded (the watching's gaps are in the table).
void DrawChart(HistoryWindow* w) {
  std::vector<HistoryOutage> line;
  for (const HistoryOutage& o : w->outages) {
    if (OutageCauseIsLine(o.cause)) line.push_back(o);
  }
  const ChartChoice& c = kCharts[int(w->chart_wanted)];
  if (c.of != HistoryChartOf::kRates && Stored(w, c)) {
    w->chart_of = c.of;
    HistoryChartShowFigures(&w->chart, w->span, w->from, w->to, w->figures, c.down, c.up,
                            Tr(c.down_name).toUtf8().constData(), Tr(c.up_name).toUtf8().constData(), line);
  } else {
    w->chart_of = HistoryChartOf::kRates;
    HistoryChartShow(&w->chart, w->span, w->from, w->to, w->samples, line);
  }
  // The choice only when there is a figure to choose.
  bool any = false;
  for (const ChartChoice& k : kCharts) any = any || (k.of != HistoryChartOf::kRates && Stored(w, k));
  w->chart_label->setVisible(any);
  w->charts->setVisible(any);
}

// Asks the worker for the span ending at w->now; Show puts it on screen.
void Load(HistoryWindow* w) { w->wanted = HistoryWorkerLoad(w->worker, w->span, w->now); }

// Puts a finished load on screen (the window thread's part of a span switch).
void Show(HistoryWindow* w, HistorySpanData* d) {
  w->shown = d->id;
  w->totals_shown = d->id;
  w->step = d->step;
  w->samples = std::move(d->samples);
  w->figures = std::move(d->figures);
  w->outages = std::move(d->outages);

  std::vector<OutageModel::Row> rows;
  rows.reserve(w->outages.size());
  for (const HistoryOutage& o : w->outages) {
    QString end = o.end < 0 ? QCoreApplication::translate("History", "going on") : LocalText(o.end);
    if (o.ended_offline) end += QCoreApplication::translate("History", " (Kestrow not running)");
    rows.push_back({LocalText(o.start), end, QString::fromStdString(HistoryDurationText(o.downtime)),
                    QString::fromUtf8(o.uptime_before), CauseText(o.cause)});
  }
  w->model->SetRows(std::move(rows));
  w->totals->setText(TotalsText(d->totals));
  QString problem = QString::fromUtf8(HistoryProblem(w->store));
  w->problem->setText(problem);
  w->problem->setVisible(!problem.isEmpty());
  // The chart's bands are the line's outages; the watching's gaps are in the table.
  w->from = d->from;
  w->to = d->now;
  DrawChart(w);
}

// On the window thread, when the worker has news: shows the newest load if it is
// the one asked for last (an older one is dropped, a newer is on its way), then
// the tick's totals if they are newer than those shown and of the span on screen,
// and says why an export failed.
void TakeResults(HistoryWindow* w) {
  HistorySpanData d;
  if (HistoryWorkerTakeLoad(w->worker, &d) && d.id == w->wanted) Show(w, &d);
  HistoryTotalsData t;
  if (HistoryWorkerTakeTotals(w->worker, &t) && t.id == w->totals_wanted && t.id > w->totals_shown &&
      t.span == w->span && w->shown == w->wanted) {
    w->totals_shown = t.id;
    w->totals->setText(TotalsText(t.totals));
  }
  HistoryExportDone done;
  while (HistoryWorkerTakeExport(w->worker, &done)) {
    if (!done.ok) {
      QMessageBox::warning(WinQtWidget(w->frame), QString::fromUtf8(WinText("Kestrow", kHistoryWindowTitle)), QString::fromLocal8Bit(done.error.c_str()));
    }
  }
}

// "Export CSV...": asks what and where, then writes it.
void ExportWithChooser(HistoryWindow* w, HistoryExport what) {
  QWidget* top = WinQtWidget(w->frame);
  QString name = what == HistoryExport::kOutages ? "Kestrow-outages.csv" : "Kestrow-samples.csv";
  QString path = QFileDialog::getSaveFileName(top, QCoreApplication::translate("History", "Export CSV"),
                                              QDir::home().filePath(name),
                                              QCoreApplication::translate("History", "CSV files (*.csv);;All files (*)"));
  if (path.isEmpty()) return;
  HistoryExportJob job;
  job.what = what;
  job.path = path.toLocal8Bit().constData();
  if (what == HistoryExport::kOutages) job.outages = w->outages;
  else {
    job.samples = w->samples;
    job.figures = w->figures;
  }
  job.step = w->step;
  HistoryWorkerExport(w->worker, std::move(job));
}

// Builds the widgets inside the client.
void Build(HistoryWindow* w) {
  QWidget* client = WinQtWidget(w->client);
  client->setAttribute(Qt::WA_OpaquePaintEvent, false);
  client->setAutoFillBackground(true);
  auto* box = new QVBoxLayout(client);

  auto* bar = new QHBoxLayout;
  w->spans = new QComboBox(client);
  for (const SpanChoice& c : kSpans) w->spans->addItem(Tr(c.label));
  auto* exporter = new QPushButton(QCoreApplication::translate("History", "Export CSV..."), client);
  auto* menu = new QMenu(exporter);
  QObject::connect(menu->addAction(QCoreApplication::translate("History", "Outages...")), &QAction::triggered,
                   [w] { ExportWithChooser(w, HistoryExport::kOutages); });
  QObject::connect(menu->addAction(QCoreApplication::translate("History", "Samples of the span...")),
                   &QAction::triggered, [w] { ExportWithChooser(w, HistoryExport::kSamples); });
  exporter->setMenu(menu);
  bar->addWidget(new QLabel(QCoreApplication::translate("History", "Span:"), client));
  bar->addWidget(w->spans);
  w->chart_label = new QLabel(QCoreApplication::translate("History", "Chart:"), client);
  w->charts = new QComboBox(client);
  for (const ChartChoice& c : kCharts) w->charts->addItem(Tr(c.label));
  w->chart_label->setVisible(false);
  w->charts->setVisible(false);
  bar->addWidget(w->chart_label);
  bar->addWidget(w->charts);
  bar->addStretch(1);
  bar->addWidget(exporter);
  box->addLayout(bar);

  w->problem = new QLabel(client);
  // A palette, not a style sheet: a style sheet would put a style-sheet style on the
  // application that stays for the rest of the run.
  QPalette red = w->problem->palette();
  red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
  w->problem->setPalette(red);
  w->problem->setWordWrap(true);
  box->addWidget(w->problem);

  box->addWidget(HistoryChartCreate(&w->chart, client), 3);
  w->totals = new QLabel(client);
  box->addWidget(w->totals);

  auto* table = new QTableView(client);
  w->model = new OutageModel(table);
  table->setModel(w->model);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  box->addWidget(table, 2);

  w->spans->setCurrentIndex(int(w->span));
  QObject::connect(w->spans, &QComboBox::activated, [w](int i) {
    if (i >= 0 && i < int(std::size(kSpans))) HistoryWindowSetSpan(w, kSpans[i].span, time(nullptr));
  });
  QObject::connect(w->charts, &QComboBox::activated, [w](int i) {
    if (i >= 0 && i < int(std::size(kCharts))) HistoryWindowSetChart(w, kCharts[i].of);
  });
}

MRESULT HistoryWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* w = static_cast<HistoryWindow*>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (msg == WM_CREATE) {
    w = reinterpret_cast<HistoryWindow*>(mp1);
    WinSetWindowPtr(hwnd, QWL_USER, w);
    w->client = hwnd;
    Build(w);
    WinStartTimer(0, hwnd, kRefreshTimer, kRefreshMs);
    return 0;
  }
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_TIMER:
      HistoryWindowSetSpan(w, w->span, time(nullptr));
      return 0;
    case WM_PAINT:
      return 0;   // the widgets inside paint themselves
    case WM_CLOSE: {
      // Closes this window only, never the program. The close comes from inside the
      // frame's own close event, so the frame goes once that event is done.
      QWidget* top = WinQtWidget(w->frame);
      top->hide();
      HWND frame = w->frame;
      QMetaObject::invokeMethod(top, [frame] { WinDestroyWindow(frame); }, Qt::QueuedConnection);
      return 0;
    }
    case WM_DESTROY:
      WinStopTimer(0, hwnd, kRefreshTimer);
      WinSetWindowPtr(hwnd, QWL_USER, nullptr);
      if (w->slot) *w->slot = nullptr;
      HistoryWorkerStop(w->worker);   // the query under way ends first
      w->receiver.reset();            // with the results it was still to be given
      HistoryReleaseMemory(w->store);
      delete w;
      // The style's pictures of the window's controls (the panel draws none),
      // so that what the window drew goes with it.
      QPixmapCache::clear();
      // The threads of Qt's pool that the window's painting started (image
      // conversions of the chart) would end after 30 s idle, when the module's
      // unload has already given back the pages their ending reads in again.
      QThreadPool::globalInstance()->waitForDone();
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

namespace {

// Room kept around the window on its screen for the frame a window manager
// adds: 8 pixels of border each side, and a title bar of up to 40 above.
constexpr int kBorderRoom = 8, kTitleRoom = 40;
constexpr int kFrameRoomX = 2 * kBorderRoom, kFrameRoomY = kTitleRoom + kBorderRoom;

// Sizes `top` to its usual size, or to what fits the work area of the screen
// under the pointer when that is smaller (never below its minimum), and
// centres it there.
void FitToScreen(QWidget* top) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    top->resize(kWidth, kHeight);
    return;
  }
  const QRect area = screen->availableGeometry();
  const int w = std::max(kMinWidth, std::min(kWidth, area.width() - kFrameRoomX));
  const int h = std::max(kMinHeight, std::min(kHeight, area.height() - kFrameRoomY));
  top->resize(w, h);
  top->move(area.left() + std::max(kBorderRoom, (area.width() - w) / 2),
            area.top() + std::max(kTitleRoom, (area.height() - h) / 2));
}

}  // namespace

void HistoryWindowShow(HistoryWindow** slot, History* store, HMODULE module, ULONG icon, int64_t now) {
  if (*slot) {
    QWidget* top = WinQtWidget((*slot)->frame);
    top->showNormal();
    top->raise();
    top->activateWindow();
    return;
  }
  if (!WinRegisterClass(0, kHistoryClass, HistoryWndProc, 0, 0)) return;
  auto* w = new HistoryWindow;
  w->slot = slot;
  w->store = store;
  w->now = now;
  w->receiver = std::make_unique<QObject>();
  QObject* receiver = w->receiver.get();
  w->worker = HistoryWorkerStart(store, [receiver, w] {
    QMetaObject::invokeMethod(receiver, [w] { TakeResults(w); }, Qt::QueuedConnection);
  });
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_TASKLIST;
  HWND client = nullptr;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kHistoryClass, kHistoryWindowTitle, WS_VISIBLE,
                                  module, icon, &client, w);
  if (!frame || !client) {
    if (frame) {
      WinDestroyWindow(frame);
    } else {
      HistoryWorkerStop(w->worker);
      delete w;
    }
    return;
  }
  w->frame = frame;
  *slot = w;
  // The layer's frames are small and fixed; this one is an ordinary window the
  // user moves and resizes, with the window manager's title bar.
  QWidget* top = WinQtWidget(frame);
  top->setWindowFlags(Qt::Window);
  top->setMinimumSize(kMinWidth, kMinHeight);
  top->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  FitToScreen(top);
  Load(w);
  top->show();
  top->raise();
  top->activateWindow();
}

void HistoryWindowClose(HistoryWindow** slot) {
  if (*slot) WinDestroyWindow((*slot)->frame);
}

void HistoryWindowSetSpan(HistoryWindow* w, HistorySpan span, int64_t now) {
  w->span = span;
  w->now = now;
  if (w->spans->currentIndex() != int(span)) w->spans->setCurrentIndex(int(span));
  Load(w);
}

void HistoryWindowSetChart(HistoryWindow* w, HistoryChartOf what) {
  w->chart_wanted = what;
  if (w->charts->currentIndex() != int(what)) w->charts->setCurrentIndex(int(what));
  if (w->shown != 0) DrawChart(w);   // before the first load there is nothing to draw
}

bool HistoryWindowExport(HistoryWindow* w, HistoryExport what, const char* path, std::string* error) {
  HistoryExportJob job;
  job.what = what;
  job.path = path;
  job.outages = w->outages;
  job.samples = w->samples;
  job.figures = w->figures;
  job.step = w->step;
  return HistoryWriteExport(job, error);
}

void HistoryWindowTick(HistoryWindow* w, int64_t now) {
  if (HistoryWindowLoading(w)) return;   // the load's own totals are on their way
  w->totals_wanted = HistoryWorkerTotals(w->worker, w->span, now);
}

bool HistoryWindowLoading(const HistoryWindow* w) { return w->shown != w->wanted; }

namespace {
// Whether a load or the tick's totals asked for last is not on screen yet.
bool Pending(const HistoryWindow* w) {
  return HistoryWindowLoading(w) || (w->totals_wanted > w->totals_shown && w->totals_wanted > w->wanted);
}
}  // namespace

bool HistoryWindowWait(HistoryWindow* w, int timeout_ms) {
  bool expired = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&expired] { expired = true; });
  timer.start(timeout_ms);
  while (Pending(w) && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !Pending(w);
}

void HistoryWindowSetWorkerHook(HistoryWindow* w, std::function<void()> hook) {
  HistoryWorkerSetHook(w->worker, std::move(hook));
}

HistoryWindowView HistoryWindowQuery(const HistoryWindow* w) {
  HistoryWindowView v{};
  v.span = w->span;
  for (const OutageModel::Row& r : w->model->Rows()) {
    v.rows.push_back({r[0].toStdString(), r[1].toStdString(), r[2].toStdString(), r[3].toStdString(),
                      r[4].toStdString()});
  }
  v.totals = w->totals->text().toStdString();
  v.problem = w->problem->text().toStdString();
  v.chart_points = HistoryChartPoints(&w->chart);
  v.chart_choice = !w->charts->isHidden();
  v.chart_of = w->chart_of;
  std::string first, second;
  HistoryChartLineNames(&w->chart, &first, &second);
  v.chart_lines = first + "; " + second;
  v.outage_marks = HistoryChartMarks(&w->chart);
  QWidget* top = WinQtWidget(w->frame);
  v.visible = top && top->isVisible();
  v.loading = HistoryWindowLoading(w);
  return v;
}

std::string HistoryDurationText(int64_t s) {
  if (s < 0) s = 0;
  char buf[48];   // the widest: "106751991167300 d 15 h"
  if (s < 60) std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
  else if (s < 3600) std::snprintf(buf, sizeof buf, "%lld min %lld s", static_cast<long long>(s / 60),
                                   static_cast<long long>(s % 60));
  else if (s < 86400) std::snprintf(buf, sizeof buf, "%lld h %02lld min", static_cast<long long>(s / 3600),
                                    static_cast<long long>(s % 3600 / 60));
  else std::snprintf(buf, sizeof buf, "%lld d %lld h", static_cast<long long>(s / 86400),
                     static_cast<long long>(s % 86400 / 3600));
  return buf;
}

// The entry points of the module build (kestrow-history-window.so), found by name.
extern "C" void KestrowHistoryWindowShow(HistoryWindow** slot, History* store, HMODULE module, ULONG icon,
                                         int64_t now) {
  HistoryWindowShow(slot, store, module, icon, now);
}
extern "C" void KestrowHistoryWindowClose(HistoryWindow** slot) { HistoryWindowClose(slot); }
extern "C" void KestrowHistoryWindowTick(HistoryWindow* w, int64_t now) { HistoryWindowTick(w, now); }
