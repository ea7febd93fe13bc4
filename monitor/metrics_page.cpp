// /metrics: the published samples and facts with the process figures.
#include "monitor/metrics_page.h"

#include "monitor/fleet.h"
#include "monitor/process.h"
#include "monitor/report.h"

std::string MetricsPage(Fleet* fleet) {
  ProcessStats process;
  std::string problem;
  const bool have_process = ReadProcessStats(&process, &problem);
  return RenderMetrics(*FleetPublished(fleet), FleetFacts(fleet), have_process ? &process : nullptr);
}
