// A line quality figure's value as people read it.
#include "status/figure_text.h"

std::string FigureValueText(Figure figure, int64_t value) {
  if (FigureTraitsOf(figure).unit != FigureUnit::kTenthDb) return std::to_string(value);
  // The magnitude as unsigned, so that INT64_MIN + 1 and the like need no negation overflow.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return (value < 0 ? "-" : "") + std::to_string(mag / 10) + "." + std::to_string(mag % 10);
}

const char* FigureUnitText(FigureUnit unit) {
  switch (unit) {
    case FigureUnit::kTenthDb: return "dB";
    case FigureUnit::kKbps: return "kb/s";
    case FigureUnit::kSeconds: return "s";
    case FigureUnit::kCount: return "";
  }
  return "";
}
