// The History window's chart: Tx and Rx over the span, outages shaded. Internal
// to ui/history/ (Qt types).
#pragma once

#include <cstdint>
#include <vector>

#include "history/history.h"

class QWidget;
class QChart;
class QChartView;
class QLineSeries;
class QAreaSeries;
class QDateTimeAxis;
class QValueAxis;

struct HistoryChart {
  QChartView* view = nullptr;
  QChart* chart = nullptr;
  QLineSeries* tx = nullptr;
  QLineSeries* rx = nullptr;
  QLineSeries* down_edge = nullptr;     // the outline of the shaded outages
  QAreaSeries* down = nullptr;          // every outage, as a band at least 3 pixels wide
  QDateTimeAxis* time = nullptr;
  QValueAxis* rate = nullptr;
  int marks = 0;                        // outages shaded
};

// Makes the chart and its view inside `parent`; returns the view.
QWidget* HistoryChartCreate(HistoryChart* c, QWidget* parent);
// Shows the mean rates of `samples` and shades `outages`, on [from, to).
void HistoryChartShow(HistoryChart* c, HistorySpan span, int64_t from, int64_t to,
                      const std::vector<HistorySample>& samples, const std::vector<HistoryOutage>& outages,
                      int64_t step);
// Points of each rate line.
int HistoryChartPoints(const HistoryChart* c);
// Outages shaded.
int HistoryChartMarks(const HistoryChart* c);
