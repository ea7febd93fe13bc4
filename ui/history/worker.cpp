// The History window's worker thread: a slot for the newest load asked for, one for
// the newest totals, a queue of exports, and the finished results, under one lock.
#include "ui/history/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "history/csv.h"

struct HistoryWorker {
  History* store = nullptr;
  std::function<void()> ready;

  std::mutex lock;                      // guards everything below
  std::condition_variable wake;         // a job was asked for, or stop
  bool stop = false;
  uint64_t next_id = 0;
  std::optional<HistorySpanData> load;  // asked for, not started (only span, now, id set)
  std::optional<HistoryTotalsData> totals;   // asked for, not started (only span, now, id set)
  std::deque<HistoryExportJob> exports;
  std::optional<HistorySpanData> loaded;   // the newest finished load, not taken
  std::optional<HistoryTotalsData> counted;   // the newest finished totals, not taken
  std::deque<HistoryExportDone> exported;
  std::function<void()> hook;

  std::thread thread;
};

void HistoryReadSpan(History* store, HistorySpan span, int64_t now, HistorySpanData* out) {
  int64_t secs = HistorySpanSeconds(span);
  out->span = span;
  out->now = now;
  out->from = now - secs;
  out->step = HistoryResolution(secs);
  HistorySamples(store, out->from, now, out->step, &out->samples);
  HistoryFigures(store, out->from, now, out->step, &out->figures);
  HistoryOutages(store, out->from, now, now, &out->outages);
  HistoryTotalsOf(store, out->from, now, now, &out->totals);
}

bool HistoryWriteExport(const HistoryExportJob& job, std::string* error) {
  std::string text = job.what == HistoryExport::kOutages ? HistoryOutagesCsv(job.outages)
                                                         : HistorySamplesCsv(job.samples, job.figures, job.step);
  return HistoryWriteText(job.path.c_str(), text, error);
}

namespace {

// The thread: takes a load before totals and totals before an export, runs it,
// keeps the result, says so.
void Run(HistoryWorker* w) {
  std::unique_lock<std::mutex> g(w->lock);
  for (;;) {
    w->wake.wait(g, [w] { return w->stop || w->load || w->totals || !w->exports.empty(); });
    if (w->stop) return;
    std::optional<HistorySpanData> load;
    std::optional<HistoryTotalsData> totals;
    std::optional<HistoryExportJob> job;
    if (w->load) {
      load.swap(w->load);
    } else if (w->totals) {
      totals.swap(w->totals);
    } else {
      job = std::move(w->exports.front());
      w->exports.pop_front();
    }
    std::function<void()> hook = w->hook;
    g.unlock();
    if (hook) hook();
    HistoryExportDone done;
    if (load) {
      HistoryReadSpan(w->store, load->span, load->now, &*load);
    } else if (totals) {
      // Through the tick's own second: the tick wrote its events at `now`.
      const int64_t to = totals->now + 1;
      HistoryTotalsOf(w->store, to - HistorySpanSeconds(totals->span), to, totals->now, &totals->totals);
    } else {
      done.id = job->id;
      done.path = job->path;
      done.ok = HistoryWriteExport(*job, &done.error);
    }
    g.lock();
    if (load) w->loaded = std::move(load);
    else if (totals) w->counted = std::move(totals);
    else w->exported.push_back(std::move(done));
    g.unlock();
    w->ready();
    g.lock();
  }
}

}  // namespace

HistoryWorker* HistoryWorkerStart(History* store, std::function<void()> ready) {
  auto* w = new HistoryWorker;
  w->store = store;
  w->ready = std::move(ready);
  w->thread = std::thread(Run, w);
  return w;
}

void HistoryWorkerStop(HistoryWorker* w) {
  if (!w) return;
  {
    std::lock_guard<std::mutex> g(w->lock);
    w->stop = true;
  }
  w->wake.notify_one();
  // Joined without the lock, which Run needs to finish; calling this from ready or the hook would
  // make the thread join itself.
  w->thread.join();
  delete w;
}

uint64_t HistoryWorkerLoad(HistoryWorker* w, HistorySpan span, int64_t now) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(w->lock);
    id = ++w->next_id;
    HistorySpanData d;
    d.id = id;
    d.span = span;
    d.now = now;
    // A load already running is not cancelled: its result still arrives, under its lower id.
    w->load = std::move(d);
  }
  w->wake.notify_one();
  return id;
}

uint64_t HistoryWorkerTotals(HistoryWorker* w, HistorySpan span, int64_t now) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(w->lock);
    id = ++w->next_id;
    HistoryTotalsData d;
    d.id = id;
    d.span = span;
    d.now = now;
    w->totals = d;
  }
  w->wake.notify_one();
  return id;
}

uint64_t HistoryWorkerExport(HistoryWorker* w, HistoryExportJob job) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(w->lock);
    id = ++w->next_id;
    job.id = id;
    w->exports.push_back(std::move(job));
  }
  w->wake.notify_one();
  return id;
}

bool HistoryWorkerTakeLoad(HistoryWorker* w, HistorySpanData* out) {
  std::lock_guard<std::mutex> g(w->lock);
  if (!w->loaded) return false;
  *out = std::move(*w->loaded);
  // A moved-from optional still holds a value, so without the reset the next take would succeed
  // with emptied data.
  w->loaded.reset();
  return true;
}

bool HistoryWorkerTakeTotals(HistoryWorker* w, HistoryTotalsData* out) {
  std::lock_guard<std::mutex> g(w->lock);
  if (!w->counted) return false;
  *out = *w->counted;
  w->counted.reset();
  return true;
}

bool HistoryWorkerTakeExport(HistoryWorker* w, HistoryExportDone* out) {
  std::lock_guard<std::mutex> g(w->lock);
  if (w->exported.empty()) return false;
  *out = std::move(w->exported.front());
  w->exported.pop_front();
  return true;
}

void HistoryWorkerSetHook(HistoryWorker* w, std::function<void()> hook) {
  std::lock_guard<std::mutex> g(w->lock);
  w->hook = std::move(hook);
}
