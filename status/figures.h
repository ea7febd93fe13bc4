// The line quality figures a router may show besides the seven rows: SNR margin,
// attenuation, attainable and actual sync rate, error counters and resyncs, per
// direction where the router gives one. One table says what each figure is (its
// stable name, unit, kind and scale); every consumer (the panel's details, the
// history, CSV, the monitor's metrics) asks the table, none lists the figures itself.
//
// A figure the router does not show is kFigureNone, never 0: "not shown" and
// "shown as 0" are different truths.
#pragma once

#include <cstdint>
#include <string_view>

enum class Figure : uint8_t {
  kSnrMarginDown,      // dB, in tenths
  kSnrMarginUp,
  kAttenuationDown,    // dB, in tenths
  kAttenuationUp,
  kAttainableDown,     // kilobits per second
  kAttainableUp,
  kSyncDown,           // the actual sync rate, kilobits per second
  kSyncUp,
  kCrcDown,            // counters since the router's last resync or reboot
  kCrcUp,
  kFecDown,
  kFecUp,
  kErroredSeconds,
  kResyncs,            // resyncs the router counted since it started
  kLast = kResyncs,    // a new figure goes before this line and into kFigures
};

constexpr int kFigureCount = static_cast<int>(Figure::kLast) + 1;

// The figure is not shown by the router (or has not been read yet).
constexpr int64_t kFigureNone = INT64_MIN;

// What a figure's value counts.
enum class FigureUnit : uint8_t {
  kTenthDb,     // tenths of a decibel: 65 is 6.5 dB
  kKbps,        // kilobits per second
  kCount,       // a count of events
  kSeconds,     // a count of seconds
};

// What kind of series a figure is: a reading that goes up and down, or a counter
// that only grows until the router resets it (at a resync or a reboot).
enum class FigureKind : uint8_t { kGauge, kCounter };

struct FigureTraits {
  Figure      figure;     // its index in kFigures
  const char* name;       // stable machine name: metrics, JSON, CSV, the history's column
  const char* label;      // short English label for the panel's details ("SNR margin down")
  FigureUnit  unit;
  FigureKind  kind;
};

inline constexpr FigureTraits kFigures[] = {
    {Figure::kSnrMarginDown,   "snr_margin_down",   "SNR margin down",   FigureUnit::kTenthDb, FigureKind::kGauge},
    {Figure::kSnrMarginUp,     "snr_margin_up",     "SNR margin up",     FigureUnit::kTenthDb, FigureKind::kGauge},
    {Figure::kAttenuationDown, "attenuation_down",  "Attenuation down",  FigureUnit::kTenthDb, FigureKind::kGauge},
    {Figure::kAttenuationUp,   "attenuation_up",    "Attenuation up",    FigureUnit::kTenthDb, FigureKind::kGauge},
    {Figure::kAttainableDown,  "attainable_down",   "Attainable down",   FigureUnit::kKbps,    FigureKind::kGauge},
    {Figure::kAttainableUp,    "attainable_up",     "Attainable up",     FigureUnit::kKbps,    FigureKind::kGauge},
    {Figure::kSyncDown,        "sync_down",         "Sync rate down",    FigureUnit::kKbps,    FigureKind::kGauge},
    {Figure::kSyncUp,          "sync_up",           "Sync rate up",      FigureUnit::kKbps,    FigureKind::kGauge},
    {Figure::kCrcDown,         "crc_down",          "CRC errors down",   FigureUnit::kCount,   FigureKind::kCounter},
    {Figure::kCrcUp,           "crc_up",            "CRC errors up",     FigureUnit::kCount,   FigureKind::kCounter},
    {Figure::kFecDown,         "fec_down",          "FEC corrections down", FigureUnit::kCount, FigureKind::kCounter},
    {Figure::kFecUp,           "fec_up",            "FEC corrections up",   FigureUnit::kCount, FigureKind::kCounter},
    {Figure::kErroredSeconds,  "errored_seconds",   "Errored seconds",   FigureUnit::kSeconds, FigureKind::kCounter},
    {Figure::kResyncs,         "resyncs",           "Resyncs",           FigureUnit::kCount,   FigureKind::kCounter},
};

// True when kFigures holds every figure once, each at its own index.
constexpr bool FiguresInOrder() {
  if (sizeof kFigures / sizeof kFigures[0] != kFigureCount) return false;
  for (int i = 0; i < kFigureCount; ++i) {
    if (static_cast<int>(kFigures[i].figure) != i) return false;
  }
  return true;
}
static_assert(FiguresInOrder(), "kFigures has one entry per Figure, in enum order");

// The figures as last read: kFigureNone for each the router does not show.
struct LineFigures {
  int64_t value[kFigureCount];
};

// Sets every figure of `f` to kFigureNone.
inline void LineFiguresClear(LineFigures* f) {
  for (int64_t& v : f->value) v = kFigureNone;
}

// The entry of `figure`.
inline const FigureTraits& FigureTraitsOf(Figure figure) { return kFigures[static_cast<int>(figure)]; }

// The entry whose stable name is `name`; null when no figure has it.
inline const FigureTraits* FigureTraitsNamed(std::string_view name) {
  for (const FigureTraits& f : kFigures)
    if (name == f.name) return &f;
  return nullptr;
}
