// The line quality figures as metrics and JSON fields.
#include "monitor/figure_metrics.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "monitor/report.h"
#include "status/figures.h"

namespace {

// A figure's name split into its family and direction: "snr_margin_down" is
// family "snr_margin", direction "down"; "resyncs" has none ("").
struct FigureFamily {
  std::string base;
  const char* direction;
};

FigureFamily FamilyOf(const FigureTraits& f) {
  const size_t n = std::strlen(f.name);
  for (const char* dir : {"down", "up"}) {
    const size_t d = std::strlen(dir);
    if (n > d + 1 && f.name[n - d - 1] == '_' && std::strcmp(f.name + n - d, dir) == 0)
      return {std::string(f.name, n - d - 1), dir};
  }
  return {f.name, ""};
}

// The metric's name of a figure: kestrow_router_, its family and its unit.
std::string MetricName(const FigureTraits& f) {
  std::string name = "kestrow_router_" + FamilyOf(f).base;
  if (f.kind == FigureKind::kCounter) return name + "_total";
  // Rates in bytes per second, the base unit Prometheus asks for (promtool's
  // lint refuses bits), as the transmit and receive rates are.
  return name + (f.unit == FigureUnit::kTenthDb ? "_db" : "_bytes_per_second");
}

// The label without its direction ("SNR margin down" gives "SNR margin").
std::string LabelBase(const FigureTraits& f) {
  std::string label = f.label;
  for (const char* dir : {" down", " up"}) {
    const size_t d = std::strlen(dir);
    if (label.size() > d && label.compare(label.size() - d, d, dir) == 0) return label.substr(0, label.size() - d);
  }
  return label;
}

std::string HelpOf(const FigureTraits& f) {
  const bool directed = FamilyOf(f).direction[0] != '\0';
  std::string help = LabelBase(f);
  if (f.kind == FigureKind::kCounter) {
    help += directed ? " the router counts, per direction" : " the router counts";
    help += ": the monitor's own total since it started watching (the first reading, then each increase; a "
            "reading lower than the one before is the router's counter started again from 0, at a resync or "
            "reboot, and adds all it shows).";
  } else {
    help += directed ? " the router shows, per direction, " : " the router shows, ";
    help += f.unit == FigureUnit::kTenthDb ? "in decibels." : "in bytes per second (its kb/s times 125).";
    help += " Only while its status screen is live.";
  }
  return help;
}

// The value of figure `f` in `s` as exposition text; false: no series.
bool FigureText(const WatchSample& s, const FigureTraits& f, char* text, size_t cap) {
  const int i = static_cast<int>(f.figure);
  if (f.kind == FigureKind::kCounter) {
    const FigureTotals& t = s.figure_totals;
    if (!FigureTotalsSeen(t, f.figure)) return false;
    std::snprintf(text, cap, "%" PRIu64, t.total[i]);
    return true;
  }
  const int64_t v = s.values.figures.value[i];
  if (!s.live || v == kFigureNone) return false;
  if (f.unit == FigureUnit::kTenthDb) {
    std::snprintf(text, cap, "%.1f", static_cast<double>(v) / 10.0);
    return true;
  }
  if (v < 0 || v > INT64_MAX / 125) return false;   // no rate is negative or that large
  std::snprintf(text, cap, "%" PRId64, v * 125);
  return true;
}

}  // namespace

void AppendFigureMetrics(std::string* out, const std::vector<NamedSample>& routers,
                         const std::vector<std::string>& labels) {
  char text[32];   // a 64-bit integer or a tenth of a dB
  // The figures of one family follow each other in kFigures (down, then up).
  for (int first = 0; first < kFigureCount;) {
    const std::string name = MetricName(kFigures[first]);
    int end = first + 1;
    while (end < kFigureCount && MetricName(kFigures[end]) == name) ++end;
    bool header = false;
    for (size_t r = 0; r < routers.size(); ++r) {
      for (int k = first; k < end; ++k) {
        const FigureTraits& f = kFigures[k];
        if (!FigureText(routers[r].sample, f, text, sizeof text)) continue;
        if (!header) {
          const std::string help = HelpOf(f);
          *out += "# HELP " + name + ' ' + help + "\n# TYPE " + name +
                  (f.kind == FigureKind::kCounter ? " counter\n" : " gauge\n");
          header = true;
        }
        *out += name;
        *out += "{router=\"";
        *out += labels[r];
        const char* dir = FamilyOf(f).direction;
        if (dir[0]) {
          *out += "\",direction=\"";
          *out += dir;
        }
        *out += "\"} ";
        *out += text;
        *out += '\n';
      }
    }
    first = end;
  }
}

std::vector<FigureJsonField> FigureJsonFields(const WatchSample& s) {
  std::vector<FigureJsonField> fields;
  char text[32];
  for (const FigureTraits& f : kFigures) {
    const int i = static_cast<int>(f.figure);
    std::string key = f.name;
    if (f.kind == FigureKind::kCounter) {
      if (!FigureText(s, f, text, sizeof text)) continue;
      key += "_total";
    } else {
      const int64_t v = s.values.figures.value[i];
      if (!s.live || v == kFigureNone) continue;
      if (f.unit == FigureUnit::kTenthDb) {
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v) / 10.0);
        key += "_db";
      } else {
        std::snprintf(text, sizeof text, "%" PRId64, v);
        key += "_kbps";
      }
    }
    fields.push_back({key, text});
  }
  return fields;
}
