// The History window's worker: one thread, owned by the window, that runs the
// span queries and writes the CSV exports off the window thread. Results wait in
// the worker until the window thread takes them. No Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"

// What a span shows, as read from the store.
struct HistorySpanData {
  uint64_t id = 0;                      // the load it answers
  HistorySpan span = HistorySpan::kDay;
  int64_t from = 0, now = 0;            // the span is [from, now)
  int64_t step = 60;                    // seconds per chart point
  std::vector<HistorySample> samples;
  std::vector<HistoryFigurePoint> figures;   // the line quality figures shown; mostly none
  std::vector<HistoryOutage> outages;
  HistoryTotals totals{};
};

// The totals of a span, read again at a tick while the span's chart stays as it was.
struct HistoryTotalsData {
  uint64_t id = 0;                      // the request it answers
  HistorySpan span = HistorySpan::kDay;
  int64_t now = 0;                      // a tick's time; the span is the one that ends
                                        // with that second, [now + 1 - its length, now + 1)
  HistoryTotals totals{};
};

// Reads the span `span` ending at `now` from `store` into `out` (what a load does).
void HistoryReadSpan(History* store, HistorySpan span, int64_t now, HistorySpanData* out);

enum class HistoryExport { kOutages, kSamples };

// An export: what the window showed, and where it goes.
struct HistoryExportJob {
  uint64_t id = 0;                      // set by HistoryWorkerExport
  HistoryExport what = HistoryExport::kOutages;
  std::string path;
  std::vector<HistoryOutage> outages;
  std::vector<HistorySample> samples;
  std::vector<HistoryFigurePoint> figures;   // written beside the samples
  int64_t step = 60;
};

struct HistoryExportDone {
  uint64_t id = 0;
  bool ok = false;
  std::string path;
  std::string error;                    // one line when !ok
};

// Writes the job's outages or samples as CSV to its path. False with `error` set.
bool HistoryWriteExport(const HistoryExportJob& job, std::string* error);

struct HistoryWorker;

// Starts the worker's thread on `store`. `ready` is called on the worker's thread
// each time a result can be taken; it must only hand the news on (post to the
// window thread), never take the result or touch the window itself.
HistoryWorker* HistoryWorkerStart(History* store, std::function<void()> ready);
// Lets the job under way finish, drops those not started, joins the thread and
// frees the worker. Null does nothing.
void HistoryWorkerStop(HistoryWorker* w);
// Asks for the span ending at `now`; a load asked for earlier and not started yet
// is dropped. Returns the load's id (increasing from 1).
uint64_t HistoryWorkerLoad(HistoryWorker* w, HistorySpan span, int64_t now);
// Asks for the totals of the span ending with the second `now` (a tick's, whose
// events are in them); totals asked for earlier and not
// started yet are dropped. Returns the request's id (from the same count as loads).
uint64_t HistoryWorkerTotals(HistoryWorker* w, HistorySpan span, int64_t now);
// Queues an export; returns its id.
uint64_t HistoryWorkerExport(HistoryWorker* w, HistoryExportJob job);
// Takes the newest finished load not taken yet. False when there is none.
bool HistoryWorkerTakeLoad(HistoryWorker* w, HistorySpanData* out);
// Takes the newest finished totals not taken yet. False when there are none.
bool HistoryWorkerTakeTotals(HistoryWorker* w, HistoryTotalsData* out);
// Takes the oldest finished export not taken yet. False when there is none.
bool HistoryWorkerTakeExport(HistoryWorker* w, HistoryExportDone* out);
// For tests: `hook` runs on the worker's thread before each job, outside its lock.
void HistoryWorkerSetHook(HistoryWorker* w, std::function<void()> hook);
