// The History window's chart: Tx and Rx over the span, outages shaded. Internal
// to ui/history/ (Qt types).
#pragma once

#include <cstdint>
#include <string>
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
                      const std::vector<HistorySample>& samples, const std::vector<HistoryOutage>& outages);
// Shows a line quality figure of the router instead of the rates: the points of
// `figures` of figure `down` and of `up` (gauges in tenths of a dB), as two lines
// in dB named by `down_name` and `up_name`, with `outages` shaded, on [from, to).
void HistoryChartShowFigures(HistoryChart* c, HistorySpan span, int64_t from, int64_t to,
                             const std::vector<HistoryFigurePoint>& figures, Figure down, Figure up,
                             const char* down_name, const char* up_name, const std::vector<HistoryOutage>& outages);
// The names of the two lines as shown, "Tx [kb/s]" and "Rx [kb/s]" for the rates.
void HistoryChartLineNames(const HistoryChart* c, std::string* first, std::string* second);
// Points of each rate line.
int HistoryChartPoints(const HistoryChart* c);
// Outages shaded.
int HistoryChartMarks(const HistoryChart* c);
