// The line quality figures in the gadget: their labels in the user's language,
// the lines the panel's tooltip and the Line Details dialog show, and that
// dialog, which follows the tick while it is open. Only the figures the router
// shows appear, and only while its status screen is live; a router that shows
// none adds nothing to the tooltip.
#pragma once

#include <cstddef>

#include "status/status.h"
#include "ui/pm/winsys.h"

struct KestrowApp;

// The labels of kFigures, in its order, marked for translation in the context
// "Figures" (each is kFigures[i].label).
extern const char* const kFigureLabelSources[kFigureCount];

// Room for one figure's line: a translated label (up to about 30 characters of
// up to 4 bytes), ": ", and a value with its unit (a 64-bit number and "kb/s").
constexpr int kFigureLineSize = 160;
// Room for every figure's line, one after the other.
constexpr int kFigureLinesSize = kFigureCount * kFigureLineSize;

// The figures `v` shows, in the order of kFigures, as two columns of lines ("\n"
// between): their labels in the user's language into `labels`, their values
// with units ("7.9 dB", "11999 kb/s", "40") into `values`; each kFigureLinesSize
// bytes. Returns how many figures; both are "" for none.
int FormatFigureColumns(const LinkValues& v, char* labels, char* values);
// The figures `v` shows as "\nLabel: value unit" each, appended to the text in
// `out` (of `cap` bytes, always NUL-terminated, cut when full). Returns how many.
int AppendFigureLines(const LinkValues& v, char* out, size_t cap);

// "Line Details...": the dialog listing the figures the router shows now.
void RunLineDetails(KestrowApp* app, HWND client);
// The tick's call: an open Line Details dialog shows `v`.
void UpdateLineDetails(KestrowApp* app, const LinkValues& v);
MRESULT DetailsDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
