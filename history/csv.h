// RFC 4180 CSV of the history: fields, rows, and the two exports. No Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"

// Appends `field` to `row`, after a comma unless the row is empty: in double quotes,
// with each quote doubled, when it holds a comma, a quote, CR or LF; as it is otherwise.
void CsvAppendField(std::string* row, std::string_view field, bool first);
// Ends `row` with CR LF, the record separator.
void CsvEndRow(std::string* row);

// The outages as CSV: a header row, then one row per outage in the order given;
// its last column, `of`, says "line" for an outage of the line and "watching"
// for a time Kestrow could not see the router.
// Times are local "YYYY-MM-DD HH:MM:SS+HH:MM" with their offset from UTC, empty
// outside the years 0000 to 9999; an
// open outage has an empty end.
std::string HistoryOutagesCsv(const std::vector<HistoryOutage>& outages);
// The samples as CSV: a header row, then one row per point.
std::string HistorySamplesCsv(const std::vector<HistorySample>& samples, int64_t step);
// The same with the line quality figures of the span (HistoryFigures, same step):
// after the samples' columns one column per figure shown anywhere in `figures`,
// named as in kFigures and in their order, empty in a row where it was not shown.
// dB figures are written in dB with one decimal ("7.9", FigureValueText), rates
// in kb/s, counters as the point's increase. Without figures the columns are the samples' alone.
std::string HistorySamplesCsv(const std::vector<HistorySample>& samples,
                              const std::vector<HistoryFigurePoint>& figures, int64_t step);

// Writes `text` to `path` through a file beside it that is renamed over it, so that a
// failed export never leaves half a file. False with `error` set (one line) on failure.
bool HistoryWriteText(const char* path, const std::string& text, std::string* error);
